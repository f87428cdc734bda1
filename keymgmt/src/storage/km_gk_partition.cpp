/*
 * The Gatekeeper partition (0x474B3232, 24 sectors; layout in km_rpmb.h):
 * the header with the provisioning-success flag and the 184 per-user
 * records, cached whole on first use.
 *
 * Loading rewrites the header (magic, bytes 4 to 11 cleared, the flag kept)
 * and forgets every record's last-failure time. While replay-protected
 * storage is not available the cache starts zeroed and lives in memory
 * only; the storage gate drops such a cache when storage becomes available,
 * so it never overwrites the records on the device.
 *
 * Record changes are made in the cache by the caller (through the
 * gk_rpmb_rec_* accessors) and written back one sector at a time.
 */
#include <string.h>

#include "km_bytes.h"
#include "km_errors.h"
#include "km_log.h"
#include "km_rpmb.h"
#include "km_state.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kMagicOffset = 0;
constexpr uint32_t kClearedFrom = 4;
constexpr uint32_t kClearedLen = 8;
constexpr uint32_t kProvisionedOffset = 12;
constexpr uint32_t kRecordsOffset = KM_RPMB_SECTOR_SIZE;
constexpr uint32_t kRecordsPerSector = KM_RPMB_SECTOR_SIZE / GK_RECORD_SIZE;

// Record fields.
constexpr uint32_t kFailures = 0;
constexpr uint32_t kLastFailure = 4;
constexpr uint32_t kSecureUserId = 12;
constexpr uint32_t kUserId = 20;
constexpr uint32_t kSignatureStored = 24;
constexpr uint32_t kSignature = 28;

constexpr int32_t kNoMemory = KM_ERROR_MEMORY_ALLOCATION_FAILED;  // -41
constexpr int32_t kBadRecord = KM_ERROR_INVALID_ARGUMENT;         // -38
constexpr int32_t kNoSuchUser = -1;

uint8_t *g_gk_cache = nullptr;

gk_rpmb_data *record_at(uint32_t index) {
    return reinterpret_cast<gk_rpmb_data *>(g_gk_cache + kRecordsOffset + index * GK_RECORD_SIZE);
}

int32_t write_all_sectors(void) {
    if (!km_storage_available) return 0;
    return km_gk_partition_write(0, GK_PARTITION_SECTORS, g_gk_cache);
}

int32_t write_header_sector(void) {
    if (!km_storage_available) return 0;
    return km_gk_partition_write(0, 1, g_gk_cache);
}

void release_cache(void) {
    mem_fill(g_gk_cache, 0, GK_PARTITION_BYTES);
    free(g_gk_cache);
    g_gk_cache = nullptr;
}

}  // namespace

VESK_BEGIN_C

int32_t gk_rpmb_init(void) {
    if (g_gk_cache != nullptr) return 0;
    g_gk_cache = static_cast<uint8_t *>(malloc(GK_PARTITION_BYTES));
    if (g_gk_cache == nullptr) {
        KM_LOG_FAILURE(kNoMemory);
        return kNoMemory;
    }
    if (!km_storage_available) return 0;

    int32_t ret = km_gk_partition_read(0, GK_PARTITION_SECTORS, g_gk_cache);
    if (ret == 0) {
        km_put_u32le(g_gk_cache + kMagicOffset, GK_PARTITION_ID);
        memset(g_gk_cache + kClearedFrom, 0, kClearedLen);
        ret = km_gk_partition_write(0, 1, g_gk_cache);
    }
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        release_cache();
        return ret;
    }
    for (uint32_t i = 0; i < GK_RECORD_COUNT; ++i) gk_rpmb_rec_set_last_failure_ms(record_at(i), 0);
    return 0;
}

gk_rpmb_data *gk_get_rpmb_data_uid(uint32_t user_id) {
    const int32_t ret = gk_rpmb_init();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return nullptr;
    }
    for (uint32_t i = 0; i < GK_RECORD_COUNT; ++i) {
        gk_rpmb_data *r = record_at(i);
        if (gk_rpmb_rec_user_id(r) == user_id && gk_rpmb_rec_secure_user_id(r) != 0) return r;
    }
    for (uint32_t i = 0; i < GK_RECORD_COUNT; ++i) {
        gk_rpmb_data *r = record_at(i);
        if (gk_rpmb_rec_secure_user_id(r) == 0) return r;
    }
    return nullptr;
}

gk_rpmb_data *gk_get_rpmb_data(uint64_t secure_user_id) {
    const int32_t ret = gk_rpmb_init();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return nullptr;
    }
    if (secure_user_id == 0) return nullptr;  // 0 marks free records, never a user
    for (uint32_t i = 0; i < GK_RECORD_COUNT; ++i) {
        gk_rpmb_data *r = record_at(i);
        if (gk_rpmb_rec_secure_user_id(r) == secure_user_id) return r;
    }
    return nullptr;
}

int32_t gk_rpmb_record_index(const gk_rpmb_data *record) {
    if (g_gk_cache == nullptr || record == nullptr) return -1;
    const uintptr_t first = reinterpret_cast<uintptr_t>(g_gk_cache + kRecordsOffset);
    const uintptr_t at = reinterpret_cast<uintptr_t>(record);
    if (at < first) return -1;
    const uintptr_t offset = at - first;
    if (offset % GK_RECORD_SIZE != 0 || offset / GK_RECORD_SIZE >= GK_RECORD_COUNT) return -1;
    return static_cast<int32_t>(offset / GK_RECORD_SIZE);
}

int32_t rpmb_sync_sector(const gk_rpmb_data *record) {
    const int32_t index = gk_rpmb_record_index(record);
    if (index < 0) {
        KM_LOG_FAILURE(kBadRecord);
        return kBadRecord;
    }
    if (!km_storage_available) return 0;
    const uint32_t sector = 1 + static_cast<uint32_t>(index) / kRecordsPerSector;
    const int32_t ret = km_gk_partition_write(sector, 1, g_gk_cache + sector * KM_RPMB_SECTOR_SIZE);
    if (ret != 0) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t gk_modify_rpmb_data(gk_rpmb_data *record) {
    const int32_t ret = gk_rpmb_init();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    return rpmb_sync_sector(record);
}

int32_t gk_delete_rpmb_data_uid(uint32_t user_id) {
    const int32_t ret = gk_rpmb_init();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    for (uint32_t i = 0; i < GK_RECORD_COUNT; ++i) {
        gk_rpmb_data *r = record_at(i);
        if (gk_rpmb_rec_user_id(r) != user_id || gk_rpmb_rec_secure_user_id(r) == 0) continue;
        mem_fill(r->bytes, 0, GK_RECORD_SIZE);
        return rpmb_sync_sector(r);
    }
    return kNoSuchUser;
}

int32_t gk_delete_all_rpmb_data(void) {
    const int32_t ret = gk_rpmb_init();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    mem_fill(g_gk_cache + kRecordsOffset, 0, GK_RECORD_COUNT * GK_RECORD_SIZE);
    const int32_t written = write_all_sectors();
    if (written != 0) KM_LOG_FAILURE(written);
    return written;
}

int32_t remove_redundant_entries(const gk_rpmb_data *record) {
    if (gk_rpmb_record_index(record) < 0) {
        KM_LOG_FAILURE(kBadRecord);
        return kBadRecord;
    }
    const uint32_t user_id = gk_rpmb_rec_user_id(record);
    const uint64_t keep = gk_rpmb_rec_secure_user_id(record);
    uint32_t cleared = 0;
    for (uint32_t i = 0; i < GK_RECORD_COUNT; ++i) {
        gk_rpmb_data *r = record_at(i);
        const uint64_t sid = gk_rpmb_rec_secure_user_id(r);
        if (gk_rpmb_rec_user_id(r) != user_id || sid == 0 || sid == keep) continue;
        mem_fill(r->bytes, 0, GK_RECORD_SIZE);
        ++cleared;
    }
    if (cleared == 0) return 0;
    const int32_t written = write_all_sectors();
    if (written != 0) KM_LOG_FAILURE(written);
    return written;
}

int32_t sfs_rpmb_set(void) {
    int32_t ret = gk_rpmb_init();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    km_put_u32le(g_gk_cache + kProvisionedOffset, 1);
    ret = write_header_sector();
    if (ret != 0) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t sfs_rpmb_get(uint32_t *flag) {
    if (flag == nullptr) return kBadRecord;
    const int32_t ret = gk_rpmb_init();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    *flag = km_get_u32le(g_gk_cache + kProvisionedOffset);
    return 0;
}

uint32_t gk_rpmb_cache_present(void) { return g_gk_cache != nullptr ? 1 : 0; }

void gk_rpmb_free_cache(void) {
    if (g_gk_cache != nullptr) release_cache();
}

uint32_t gk_rpmb_rec_failure_count(const gk_rpmb_data *r) { return km_get_u32le(r->bytes + kFailures); }
uint64_t gk_rpmb_rec_last_failure_ms(const gk_rpmb_data *r) { return km_get_u64le(r->bytes + kLastFailure); }
uint64_t gk_rpmb_rec_secure_user_id(const gk_rpmb_data *r) { return km_get_u64le(r->bytes + kSecureUserId); }
uint32_t gk_rpmb_rec_user_id(const gk_rpmb_data *r) { return km_get_u32le(r->bytes + kUserId); }
uint32_t gk_rpmb_rec_signature_stored(const gk_rpmb_data *r) { return km_get_u32le(r->bytes + kSignatureStored); }
const uint8_t *gk_rpmb_rec_signature(const gk_rpmb_data *r) { return r->bytes + kSignature; }

void gk_rpmb_rec_set_failure_count(gk_rpmb_data *r, uint32_t v) { km_put_u32le(r->bytes + kFailures, v); }
void gk_rpmb_rec_set_last_failure_ms(gk_rpmb_data *r, uint64_t v) { km_put_u64le(r->bytes + kLastFailure, v); }
void gk_rpmb_rec_set_secure_user_id(gk_rpmb_data *r, uint64_t v) { km_put_u64le(r->bytes + kSecureUserId, v); }
void gk_rpmb_rec_set_user_id(gk_rpmb_data *r, uint32_t v) { km_put_u32le(r->bytes + kUserId, v); }
void gk_rpmb_rec_set_signature_stored(gk_rpmb_data *r, uint32_t v) { km_put_u32le(r->bytes + kSignatureStored, v); }
void gk_rpmb_rec_set_signature(gk_rpmb_data *r, const uint8_t *signature32) {
    memcpy(r->bytes + kSignature, signature32, GK_SIGNATURE_SIZE);
}

VESK_END_C
