#include "services/storage/rpmb_device.h"

#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "services/storage/sector_store.h"
#include "vesk/storage.h"

namespace vesk::storage {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDeviceHandle = 1;
constexpr int32_t kMediumFailed = -1;
constexpr char kSizeFile[] = "sectors";
constexpr char kUnusableFile[] = "unusable";

uint32_t record_value(const uint8_t *record) {
    uint32_t v;
    std::memcpy(&v, record, 4);
    return v;
}

void write_record(uint8_t *record, uint32_t value) {
    const uint32_t words[2] = {value, 0};
    std::memcpy(record, words, sizeof words);
}

void put_u32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

std::optional<uint32_t> read_size(const fs::path &dir) {
    auto bytes = read_file(dir / kSizeFile);
    if (!bytes || bytes->empty() || bytes->size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (uint8_t c : *bytes) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v == 0 || v > RpmbDevice::kCapacity) return std::nullopt;
    return static_cast<uint32_t>(v);
}

bool present(const fs::path &p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

}  // namespace

fs::path RpmbDevice::partition_dir(uint32_t id) const { return dir_ / hex32(id); }

std::string RpmbDevice::medium_name(uint32_t id) const { return dir_.filename().string() + "/" + hex32(id); }

void RpmbDevice::damaged(const std::string &what) { k_.device_failed(true, what); }
void RpmbDevice::failed(const std::string &what) { k_.device_failed(false, what); }

std::optional<int32_t> RpmbDevice::planned(const char *point) {
    auto d = k_.faults.on_call(point);
    if (d.fail) failed(std::string(point) + " answered " + std::to_string(*d.fail) + " (a planned fault)");
    return d.fail;
}

std::optional<uint32_t> RpmbDevice::size_of(uint32_t id) {
    const fs::path dir = partition_dir(id);
    if (!present(dir)) {
        damaged(medium_name(id) + " is missing");
        return std::nullopt;
    }
    auto size = read_size(dir);
    if (!size)
        damaged(medium_name(id) + "/" + kSizeFile +
                (present(dir / kSizeFile) ? " holds no sector count" : " is missing"));
    return size;
}

bool RpmbDevice::check_sectors(uint32_t id, uint32_t size) {
    const fs::path dir = partition_dir(id);
    SectorStore store(dir, kSectorSize);
    std::string problem;
    if (!store.whole() && !store.make_whole(size, &problem)) {
        failed(medium_name(id) + "/" + problem);
        return false;
    }
    uint32_t files = 0;
    std::optional<uint32_t> beyond;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto sector = parse_hex32(it->path().filename().string());
        if (!sector) continue;
        ++files;
        if (*sector >= size && (!beyond || *sector < *beyond)) beyond = *sector;
    }
    if (ec) {
        failed(medium_name(id) + " cannot be read: " + ec.message());
        return false;
    }
    const std::string miscounted = medium_name(id) + "/" + kSizeFile + " says " + std::to_string(size) +
                                   " sectors, the partition has " + std::to_string(files);
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t s = 0; s < size; ++s) {
        if (store.read(s, sector.data(), &problem)) continue;
        // Files 0 to s - 1 and nothing after them: the size is what is wrong.
        damaged(!present(dir / hex32(s)) && !beyond && files == s ? miscounted : medium_name(id) + "/" + problem);
        return false;
    }
    if (beyond) damaged(miscounted);
    return !beyond;
}

uint32_t RpmbDevice::sectors_in_use() const {
    uint64_t used = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        auto id = parse_hex32(it->path().filename().string());
        if (!id) continue;
        if (auto n = read_size(it->path())) used += *n;
    }
    return used > kCapacity ? kCapacity : static_cast<uint32_t>(used);
}

// The caller's device record holds the device handle, and the caller has
// initialised the device.
bool RpmbDevice::device_ok(kernel::App &app, const uint8_t *device) {
    if (device == nullptr || record_value(device) != kDeviceHandle) return false;
    auto it = opened_.find(&app);
    return it != opened_.end() && it->second.initialised;
}

// The partition id behind one of the caller's partition handles.
const uint32_t *RpmbDevice::partition_of(kernel::App &app, const uint8_t *record) {
    if (record == nullptr) return nullptr;
    auto it = opened_.find(&app);
    if (it == opened_.end()) return nullptr;
    auto p = it->second.partitions.find(record_value(record));
    return p == it->second.partitions.end() ? nullptr : &p->second;
}

int32_t RpmbDevice::device_init(kernel::App &app, uint32_t device_id, uint8_t *record) {
    std::lock_guard<std::mutex> lk(m_);
    if (record == nullptr || device_id != VESK_STOR_DEVICE_RPMB) return VESK_STOR_ERR_BAD;
    if (dir_.empty()) return kMediumFailed;
    if (auto fail = planned("rpmb:init")) return *fail;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) {
        failed(dir_.filename().string() + " cannot be made: " + ec.message());
        return kMediumFailed;
    }
    opened_[&app].initialised = true;
    write_record(record, kDeviceHandle);
    return VESK_STOR_OK;
}

int32_t RpmbDevice::open_partition(kernel::App &app, const uint8_t *device, uint32_t id, uint8_t *record) {
    std::lock_guard<std::mutex> lk(m_);
    if (record == nullptr || !device_ok(app, device)) return VESK_STOR_ERR_BAD;
    if (auto fail = planned("rpmb:open")) return *fail;
    if (!present(partition_dir(id))) return VESK_STOR_ERR_NO_PARTITION;
    auto size = size_of(id);
    if (!size || !check_sectors(id, *size)) return kMediumFailed;
    auto &handles = opened_[&app].partitions;
    for (const auto &[handle, held] : handles) {
        if (held == id) {
            write_record(record, handle);
            return VESK_STOR_OK;
        }
    }
    for (uint32_t h = kFirstHandle; h <= kLastHandle; ++h) {
        if (handles.count(h) != 0) continue;
        handles[h] = id;
        write_record(record, h);
        return VESK_STOR_OK;
    }
    return VESK_STOR_ERR_NO_SLOT;
}

int32_t RpmbDevice::add_partition(kernel::App &app, const uint8_t *device, uint32_t id, uint32_t sectors) {
    std::lock_guard<std::mutex> lk(m_);
    if (!device_ok(app, device) || sectors == 0) return VESK_STOR_ERR_BAD;
    if (auto fail = planned("rpmb:add")) return *fail;
    const fs::path final_dir = partition_dir(id);
    std::error_code ec;
    if (fs::exists(final_dir, ec)) return VESK_STOR_ERR_EXISTS;
    if (sectors > kCapacity - sectors_in_use()) return VESK_STOR_ERR_BAD;
    if (!k_.faults.write_survives("rpmb:write")) return VESK_STOR_OK;

    const fs::path tmp = dir_ / ("." + hex32(id) + ".new");
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp, ec);
    const std::string size = std::to_string(sectors);
    std::string problem = ec ? "cannot be made: " + ec.message() : "";
    if (!ec && !write_file_atomic(tmp / kSizeFile, std::vector<uint8_t>(size.begin(), size.end()), &problem))
        problem = std::string(kSizeFile) + " " + problem;
    if (problem.empty()) SectorStore(tmp, kSectorSize).make_whole(sectors, &problem);
    if (problem.empty()) {
        fs::rename(tmp, final_dir, ec);
        if (ec) problem = "cannot be made: " + ec.message();
    }
    if (!problem.empty()) {
        failed(medium_name(id) + " " + problem);
        fs::remove_all(tmp, ec);
        return kMediumFailed;
    }
    return VESK_STOR_OK;
}

int32_t RpmbDevice::device_info(kernel::App &app, const uint8_t *device, uint8_t *out) {
    std::lock_guard<std::mutex> lk(m_);
    if (out == nullptr || !device_ok(app, device)) return VESK_STOR_ERR_BAD;
    if (auto fail = planned("rpmb:info")) return *fail;
    std::memset(out, 0, sizeof(vesk_stor_device_info));  // the device has no GUID
    put_u32(out + offsetof(vesk_stor_device_info, device_id), VESK_STOR_DEVICE_RPMB);
    put_u32(out + offsetof(vesk_stor_device_info, sector_size), kSectorSize);
    put_u32(out + offsetof(vesk_stor_device_info, total_sectors), kCapacity);
    put_u32(out + offsetof(vesk_stor_device_info, free_sectors), kCapacity - sectors_in_use());
    return VESK_STOR_OK;
}

int32_t RpmbDevice::partition_info(kernel::App &app, const uint8_t *record, uint8_t *out) {
    std::lock_guard<std::mutex> lk(m_);
    const uint32_t *id = partition_of(app, record);
    if (out == nullptr || id == nullptr) return VESK_STOR_ERR_BAD;
    if (auto fail = planned("rpmb:info")) return *fail;
    auto size = size_of(*id);
    if (!size) return kMediumFailed;
    std::memset(out, 0, sizeof(vesk_stor_partition_info));
    put_u32(out + offsetof(vesk_stor_partition_info, device_id), VESK_STOR_DEVICE_RPMB);
    put_u32(out + offsetof(vesk_stor_partition_info, sector_size), kSectorSize);
    put_u32(out + offsetof(vesk_stor_partition_info, partition_sectors), *size);
    return VESK_STOR_OK;
}

int32_t RpmbDevice::read(kernel::App &app, const uint8_t *record, uint32_t first, uint32_t count, uint8_t *buffer) {
    std::lock_guard<std::mutex> lk(m_);
    const uint32_t *id = partition_of(app, record);
    if (buffer == nullptr || id == nullptr) return VESK_STOR_ERR_BAD;
    auto size = size_of(*id);
    if (!size) return kMediumFailed;
    if (count == 0 || first >= *size || count > *size - first) return VESK_STOR_ERR_BAD;
    auto d = k_.faults.on_call("rpmb:read");
    if (d.fail) {
        failed("rpmb:read answered " + std::to_string(*d.fail) + " (a planned fault)");
        return *d.fail;
    }
    std::vector<uint8_t> data(static_cast<size_t>(count) * kSectorSize);
    const SectorStore store(partition_dir(*id), kSectorSize);
    std::string problem;
    for (uint32_t i = 0; i < count; ++i) {
        if (!store.read(first + i, data.data() + static_cast<size_t>(i) * kSectorSize, &problem)) {
            damaged(medium_name(*id) + "/" + problem);
            return kMediumFailed;
        }
    }
    const size_t deliver = d.short_reply && *d.short_reply < data.size() ? *d.short_reply : data.size();
    std::memcpy(buffer, data.data(), deliver);
    return VESK_STOR_OK;
}

int32_t RpmbDevice::write(kernel::App &app, const uint8_t *record, uint32_t first, uint32_t count,
                          const uint8_t *buffer) {
    std::lock_guard<std::mutex> lk(m_);
    const uint32_t *id = partition_of(app, record);
    if (buffer == nullptr || id == nullptr) return VESK_STOR_ERR_BAD;
    auto size = size_of(*id);
    if (!size) return kMediumFailed;
    if (count == 0 || first >= *size || count > *size - first) return VESK_STOR_ERR_BAD;
    if (auto fail = planned("rpmb:write")) return *fail;
    // Copy first: the caller's buffer is read once, before the medium changes.
    const std::vector<uint8_t> data(buffer, buffer + static_cast<size_t>(count) * kSectorSize);
    const SectorStore store(partition_dir(*id), kSectorSize);
    std::string problem;
    for (uint32_t i = 0; i < count; ++i) {
        if (!k_.faults.write_survives("rpmb:write")) continue;
        if (!store.write(first + i, data.data() + static_cast<size_t>(i) * kSectorSize, &problem)) {
            failed(medium_name(*id) + "/" + problem);
            return kMediumFailed;
        }
    }
    return VESK_STOR_OK;
}

int32_t RpmbDevice::sync_device(kernel::App &app, const uint8_t *device) {
    std::lock_guard<std::mutex> lk(m_);
    // Every write is on the medium when its call returns: nothing to flush.
    return device_ok(app, device) ? VESK_STOR_OK : VESK_STOR_ERR_BAD;
}

int32_t RpmbDevice::sync_partition(kernel::App &app, const uint8_t *record) {
    std::lock_guard<std::mutex> lk(m_);
    return partition_of(app, record) != nullptr ? VESK_STOR_OK : VESK_STOR_ERR_BAD;
}

int32_t RpmbDevice::close_partition(kernel::App &app, const uint8_t *record) {
    std::lock_guard<std::mutex> lk(m_);
    if (partition_of(app, record) == nullptr) return VESK_STOR_ERR_BAD;
    opened_[&app].partitions.erase(record_value(record));
    return VESK_STOR_OK;
}

int32_t RpmbDevice::query(uint8_t *usable) {
    std::lock_guard<std::mutex> lk(m_);
    if (usable == nullptr) return VESK_STOR_ERR_BAD;
    if (auto fail = planned("rpmb:query")) return *fail;
    std::error_code ec;
    *usable = !dir_.empty() && !fs::exists(dir_ / kUnusableFile, ec) ? 1 : 0;
    return VESK_STOR_OK;
}

void set_rpmb_usable(const kernel::Kernel &k, bool usable) {
    if (k.config().state_dir.empty()) return;
    const fs::path marker = k.config().state_dir / "rpmb" / kUnusableFile;
    std::error_code ec;
    if (usable)
        fs::remove(marker, ec);
    else
        write_file_atomic(marker, {});
}

}  // namespace vesk::storage
