#include "services/storage/storage_listener.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "services/storage/sector_store.h"
#include "vesk/storage.h"

namespace vesk::storage {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFirstHandle = 0x100;
constexpr uint32_t kMaxSectorSize = 0x10000;
constexpr size_t kInfoRequest = 28;
constexpr size_t kInfoReply = 44;
constexpr size_t kIoRequest = 24;
constexpr size_t kReadHeader = 20;
constexpr size_t kWriteReply = 20;
constexpr size_t kListRequest = 28;
constexpr size_t kListReply = 616;
constexpr size_t kListHeader = 16;
constexpr size_t kListEntry = 40;
constexpr size_t kListMax = (kListReply - kListHeader) / kListEntry;
constexpr char kDeviceFile[] = "device";

uint32_t get_u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void put_u32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

std::string guid_name(const Guid &guid) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : guid) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Guid guid_at(const uint8_t *p) {
    Guid g;
    std::memcpy(g.data(), p, g.size());
    return g;
}

fs::path storage_dir(const kernel::Kernel &k) { return k.config().state_dir / "storage"; }

std::optional<StorageDeviceSpec> load_spec(const fs::path &dir, const Guid &guid) {
    if (dir.empty()) return std::nullopt;
    auto bytes = read_file(dir / guid_name(guid) / kDeviceFile);
    if (!bytes) return std::nullopt;
    StorageDeviceSpec spec;
    spec.guid = guid;
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    std::string key;
    while (in >> key) {
        uint64_t a = 0, b = 0;
        if (!(in >> a) || a > 0xffffffffu) return std::nullopt;
        if (key == "sectors") {
            spec.sectors = static_cast<uint32_t>(a);
        } else if (key == "sector_size") {
            spec.sector_size = static_cast<uint32_t>(a);
        } else if (key == "max_message") {
            spec.max_message = static_cast<uint32_t>(a);
        } else if (key == "versions") {
            spec.versions = static_cast<uint32_t>(a);
        } else if (key == "partition") {
            if (!(in >> b) || b > 0xffffffffu) return std::nullopt;
            spec.partitions.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        } else {
            return std::nullopt;
        }
    }
    if (spec.sectors == 0 || spec.sector_size == 0 || spec.sector_size > kMaxSectorSize) return std::nullopt;
    return spec;
}

// A reply header {cmd, word, status} in the first 12 bytes.
void reply_header(uint8_t *rsp, uint32_t cmd, uint32_t second, uint32_t status) {
    put_u32(rsp, cmd);
    put_u32(rsp + 4, second);
    put_u32(rsp + 8, status);
}

}  // namespace

uint32_t StorageListener::handle_for(const Guid &guid) {
    for (size_t i = 0; i < handles_.size(); ++i)
        if (handles_[i] == guid) return kFirstHandle + static_cast<uint32_t>(i);
    handles_.push_back(guid);
    return kFirstHandle + static_cast<uint32_t>(handles_.size() - 1);
}

const Guid *StorageListener::guid_for(uint32_t handle) const {
    if (handle < kFirstHandle || handle - kFirstHandle >= handles_.size()) return nullptr;
    return &handles_[handle - kFirstHandle];
}

int32_t StorageListener::serve(kernel::App &caller, const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
    std::lock_guard<std::mutex> lk(m_);
    if (req.size() < 16 || rsp == nullptr) return VESK_INVOKE_ERROR;
    const uint32_t cmd = get_u32(req.data());
    k_.record({caller.name(), static_cast<int32_t>(VESK_LISTENER_STORAGE),
               {cmd, get_u32(req.data() + 4), get_u32(req.data() + 8), get_u32(req.data() + 12)},
               ""});
    switch (cmd) {
    case VESK_STOR_CMD_DEVICE_INFO:
        return device_info(req, rsp, len);
    case VESK_STOR_CMD_READ:
        return read(req, rsp, len);
    case VESK_STOR_CMD_WRITE:
        return write(req, rsp, len);
    case VESK_STOR_CMD_PARTITION_LIST:
        return list(req, rsp, len);
    default:
        return VESK_INVOKE_ERROR;
    }
}

int32_t StorageListener::device_info(const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
    if (req.size() < kInfoRequest || len < kInfoReply) return VESK_INVOKE_ERROR;
    std::memset(rsp, 0, kInfoReply);
    len = kInfoReply;
    const uint32_t version = get_u32(req.data() + 4);
    const Guid guid = guid_at(req.data() + 12);
    auto spec = load_spec(dir_, guid);
    if (!spec) {
        reply_header(rsp, VESK_STOR_CMD_DEVICE_INFO, version, kStorStatusNoDevice);
        return 0;
    }
    const bool speaks = (version == 1 || version == 2) && (spec->versions & (1u << (version - 1))) != 0;
    const uint32_t answered = speaks ? version : (spec->versions & 2) != 0 ? 2 : (spec->versions & 1) != 0 ? 1 : 0;
    reply_header(rsp, VESK_STOR_CMD_DEVICE_INFO, answered, kStorStatusOk);
    put_u32(rsp + 12, spec->sectors);
    put_u32(rsp + 16, spec->max_message);
    put_u32(rsp + 20, handle_for(guid));
    if (answered == 2) put_u32(rsp + 24, spec->sector_size);
    return 0;
}

int32_t StorageListener::read(const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
    if (req.size() < kIoRequest || len < kReadHeader) return VESK_INVOKE_ERROR;
    std::memset(rsp, 0, kReadHeader);
    const uint32_t first = get_u32(req.data() + 8);
    const uint32_t n = get_u32(req.data() + 12);
    auto answer = [&](uint32_t status) {
        reply_header(rsp, VESK_STOR_CMD_READ, 0, status);
        len = kReadHeader;
        return 0;
    };
    const Guid *guid = guid_for(get_u32(req.data() + 4));
    auto spec = guid ? load_spec(dir_, *guid) : std::nullopt;
    if (!spec) return answer(kStorStatusNoDevice);
    if (n == 0 || first >= spec->sectors || n > spec->sectors - first) return answer(kStorStatusOutside);
    const uint64_t data_len = static_cast<uint64_t>(n) * spec->sector_size;
    if (data_len + kReadHeader > spec->max_message) return answer(kStorStatusTooLarge);
    if (data_len + kReadHeader > len) return answer(kStorStatusMalformed);
    const SectorStore store(dir_ / guid_name(*guid), spec->sector_size);
    for (uint32_t i = 0; i < n; ++i)
        if (!store.read(first + i, rsp + kReadHeader + static_cast<size_t>(i) * spec->sector_size))
            return answer(kStorStatusMediumFailed);
    reply_header(rsp, VESK_STOR_CMD_READ, 0, kStorStatusOk);
    put_u32(rsp + 12, static_cast<uint32_t>(data_len));
    put_u32(rsp + 16, kReadHeader);
    len = kReadHeader + static_cast<size_t>(data_len);
    return 0;
}

int32_t StorageListener::write(const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
    if (req.size() < kIoRequest || len < kWriteReply) return VESK_INVOKE_ERROR;
    std::memset(rsp, 0, kWriteReply);
    len = kWriteReply;
    const uint32_t first = get_u32(req.data() + 8);
    const uint32_t n = get_u32(req.data() + 12);
    const uint32_t data_len = get_u32(req.data() + 16);
    const uint32_t data_off = get_u32(req.data() + 20);
    auto answer = [&](uint32_t status) {
        reply_header(rsp, VESK_STOR_CMD_WRITE, 0, status);
        return 0;
    };
    const Guid *guid = guid_for(get_u32(req.data() + 4));
    auto spec = guid ? load_spec(dir_, *guid) : std::nullopt;
    if (!spec) return answer(kStorStatusNoDevice);
    if (req.size() > spec->max_message) return answer(kStorStatusTooLarge);
    if (n == 0 || first >= spec->sectors || n > spec->sectors - first) return answer(kStorStatusOutside);
    if (static_cast<uint64_t>(n) * spec->sector_size != data_len || data_off < kIoRequest ||
        data_off > req.size() || req.size() - data_off < data_len)
        return answer(kStorStatusMalformed);
    const SectorStore store(dir_ / guid_name(*guid), spec->sector_size);
    for (uint32_t i = 0; i < n; ++i) {
        if (!k_.faults.write_survives("listener:0x2001")) continue;
        if (!store.write(first + i, req.data() + data_off + static_cast<size_t>(i) * spec->sector_size))
            return answer(kStorStatusMediumFailed);
    }
    return answer(kStorStatusOk);
}

int32_t StorageListener::list(const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
    if (req.size() < kListRequest || len < kListReply) return VESK_INVOKE_ERROR;
    std::memset(rsp, 0, kListReply);
    len = kListReply;
    put_u32(rsp, VESK_STOR_CMD_PARTITION_LIST);
    auto spec = load_spec(dir_, guid_at(req.data() + 12));
    if (!spec) {
        put_u32(rsp + 4, kStorStatusNoDevice);
        return 0;
    }
    put_u32(rsp + 8, static_cast<uint32_t>(spec->partitions.size()));
    put_u32(rsp + 12, kListHeader);
    for (size_t i = 0; i < spec->partitions.size() && i < kListMax; ++i) {
        uint8_t *e = rsp + kListHeader + i * kListEntry;
        std::snprintf(reinterpret_cast<char *>(e), 32, "partition %08x", spec->partitions[i].first);
        put_u32(e + 32, spec->partitions[i].first);
        put_u32(e + 36, spec->partitions[i].second);
    }
    return 0;
}

void create_storage_device(const kernel::Kernel &k, const StorageDeviceSpec &spec) {
    std::ostringstream out;
    out << "sectors " << spec.sectors << "\nsector_size " << spec.sector_size << "\nmax_message "
        << spec.max_message << "\nversions " << spec.versions << "\n";
    for (const auto &[id, sectors] : spec.partitions) out << "partition " << id << " " << sectors << "\n";
    const std::string text = out.str();
    write_file_atomic(storage_dir(k) / guid_name(spec.guid) / kDeviceFile,
                      std::vector<uint8_t>(text.begin(), text.end()));
}

std::optional<StorageDeviceSpec> load_storage_device(const kernel::Kernel &k, const Guid &guid) {
    return load_spec(storage_dir(k), guid);
}

std::vector<uint8_t> read_storage_sector(const kernel::Kernel &k, const Guid &guid, uint32_t sector) {
    auto spec = load_storage_device(k, guid);
    if (!spec || sector >= spec->sectors) return {};
    std::vector<uint8_t> bytes(spec->sector_size);
    if (!SectorStore(storage_dir(k) / guid_name(guid), spec->sector_size).read(sector, bytes.data())) return {};
    return bytes;
}

bool write_storage_sector(const kernel::Kernel &k, const Guid &guid, uint32_t sector,
                          const std::vector<uint8_t> &bytes) {
    auto spec = load_storage_device(k, guid);
    if (!spec || sector >= spec->sectors || bytes.size() != spec->sector_size) return false;
    return SectorStore(storage_dir(k) / guid_name(guid), spec->sector_size).write(sector, bytes.data());
}

}  // namespace vesk::storage
