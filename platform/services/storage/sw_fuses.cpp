#include "services/storage/sw_fuses.h"

#include <vector>

#include "kernel/kernel.h"
#include "services/storage/sector_store.h"
#include "vesk/storage.h"

namespace vesk::storage {

namespace {

constexpr size_t kBitmapSize = SwFuses::kFuses / 8;
constexpr int32_t kMediumFailed = -1;

// The fuse bitmap; all intact when the file does not exist yet.
bool load(const std::filesystem::path &file, std::vector<uint8_t> &bits) {
    bits.assign(kBitmapSize, 0);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return !ec;
    auto bytes = read_file(file);
    if (!bytes || bytes->size() != kBitmapSize) return false;
    bits = *bytes;
    return true;
}

}  // namespace

int32_t SwFuses::query(uint32_t fuse, uint8_t *blown, uint32_t blown_len) {
    std::lock_guard<std::mutex> lk(m_);
    if (fuse >= kFuses || blown == nullptr || blown_len == 0) return VESK_STOR_ERR_BAD;
    if (file_.empty()) return kMediumFailed;
    if (auto d = k_.faults.on_call("fuse:query"); d.fail) return *d.fail;
    std::vector<uint8_t> bits;
    if (!load(file_, bits)) return kMediumFailed;
    *blown = (bits[fuse / 8] >> (fuse % 8)) & 1;
    return VESK_STOR_OK;
}

int32_t SwFuses::blow(uint32_t fuse) {
    std::lock_guard<std::mutex> lk(m_);
    if (fuse >= kFuses) return VESK_STOR_ERR_BAD;
    if (file_.empty()) return kMediumFailed;
    if (auto d = k_.faults.on_call("fuse:blow"); d.fail) return *d.fail;
    std::vector<uint8_t> bits;
    if (!load(file_, bits)) return kMediumFailed;
    const uint8_t bit = static_cast<uint8_t>(1u << (fuse % 8));
    if (bits[fuse / 8] & bit) return VESK_STOR_OK;
    bits[fuse / 8] |= bit;
    if (!k_.faults.write_survives("fuse:blow")) return VESK_STOR_OK;
    return write_file_atomic(file_, bits) ? VESK_STOR_OK : kMediumFailed;
}

}  // namespace vesk::storage
