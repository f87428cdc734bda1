/*
 * The rollback table: area 2 of the key-management partition, 1536 key ids
 * of rollback-resistant keys (u64 little-endian, 0 marks a free entry, 64
 * entries per 512-byte sector):
 *
 *   area 2 sector   0            1             ...   23
 *                   entries 0-63 entries 64-127      entries 1472-1535
 *
 * The whole area is cached on first use. A change is written first and
 * reaches the cache only once its sector write succeeded, so the cache
 * never holds what the device does not. Key id 0 is never a key: it
 * matches no entry and cannot be added.
 *
 * While replay-protected storage is not available every operation answers
 * 0 at once (keys then carry no rollback protection).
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

constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kEntriesPerSector = KM_RPMB_SECTOR_SIZE / kEntrySize;
constexpr uint32_t kNoEntry = 0xffffffffu;

constexpr int32_t kNotPresent = KM_ERROR_INVALID_KEY_BLOB;         // -33
constexpr int32_t kNoMemory = KM_ERROR_MEMORY_ALLOCATION_FAILED;   // -41
constexpr int32_t kTableFull = KM_ERROR_KEY_MAX_OPS_EXCEEDED;      // -56
constexpr int32_t kBadKeyId = KM_ERROR_INVALID_ARGUMENT;           // -38

uint8_t *g_rollback_cache = nullptr;

uint64_t entry_at(uint32_t index) { return km_get_u64le(g_rollback_cache + index * kEntrySize); }

// First entry equal to key_id (key_id 0 never matches: 0 marks free entries).
uint32_t find_entry(uint64_t key_id) {
    if (key_id == 0) return kNoEntry;
    for (uint32_t i = 0; i < KM_ROLLBACK_ENTRIES; ++i)
        if (entry_at(i) == key_id) return i;
    return kNoEntry;
}

uint32_t find_free(void) {
    for (uint32_t i = 0; i < KM_ROLLBACK_ENTRIES; ++i)
        if (entry_at(i) == 0) return i;
    return kNoEntry;
}

// Loads area 2 into the cache once; a failed read leaves no cache.
int32_t rpmb_alloc_read(void) {
    if (g_rollback_cache != nullptr) return 0;
    uint8_t *cache = static_cast<uint8_t *>(malloc(KM_ROLLBACK_BYTES));
    if (cache == nullptr) {
        KM_LOG_FAILURE(kNoMemory);
        return kNoMemory;
    }
    const int32_t ret = km_rpmb_read_sectors(KM_AREA_ROLLBACK, cache, KM_ROLLBACK_BYTES, 0);
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        free(cache);
        return ret;
    }
    g_rollback_cache = cache;
    return 0;
}

// Writes entry `index` as `value` through a copy of its sector; the cache
// takes the value only when the write succeeded.
int32_t store_entry(uint32_t index, uint64_t value) {
    const uint32_t sector = index / kEntriesPerSector;
    uint8_t copy[KM_RPMB_SECTOR_SIZE];
    memcpy(copy, g_rollback_cache + sector * KM_RPMB_SECTOR_SIZE, sizeof copy);
    km_put_u64le(copy + (index % kEntriesPerSector) * kEntrySize, value);
    const int32_t ret = km_rpmb_write_sectors(KM_AREA_ROLLBACK, copy, sizeof copy, sector);
    if (ret != 0) return ret;
    km_put_u64le(g_rollback_cache + index * kEntrySize, value);
    return 0;
}

}  // namespace

VESK_BEGIN_C

int32_t km_check_key_id_rpmb(uint64_t key_id) {
    if (!km_storage_available) return 0;
    const int32_t ret = rpmb_alloc_read();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    if (find_entry(key_id) == kNoEntry) {
        vesk_log_printf(VESK_LOG_ERROR, "key id not present %s: %llu", __func__, (unsigned long long)key_id);
        return kNotPresent;
    }
    vesk_log_printf(VESK_LOG_ERROR, "key_id in %s: %llu", __func__, (unsigned long long)key_id);
    return 0;
}

int32_t km_add_key_id_rpmb(uint64_t key_id) {
    if (!km_storage_available) return 0;
    if (key_id == 0) {
        KM_LOG_FAILURE(kBadKeyId);
        return kBadKeyId;
    }
    int32_t ret = rpmb_alloc_read();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    const uint32_t index = find_free();
    if (index == kNoEntry) {
        KM_LOG_FAILURE(kTableFull);
        return kTableFull;
    }
    ret = store_entry(index, key_id);
    if (ret != 0) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t km_delete_key_id_rpmb(uint64_t key_id) {
    if (!km_storage_available) return 0;
    int32_t ret = rpmb_alloc_read();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    const uint32_t index = find_entry(key_id);
    if (index == kNoEntry) {
        vesk_log_printf(VESK_LOG_ERROR, "key id not present in %s: %llu", __func__, (unsigned long long)key_id);
        return kNotPresent;
    }
    ret = store_entry(index, 0);
    if (ret != 0) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t km_delete_all_keys_rpmb(void) {
    if (!km_storage_available) return 0;
    uint8_t *zeros = static_cast<uint8_t *>(malloc(KM_ROLLBACK_BYTES));
    if (zeros == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", "rpmb_alloc", (unsigned)__LINE__, (int)kNoMemory);
        return kNoMemory;
    }
    const int32_t ret = km_rpmb_write_sectors(KM_AREA_ROLLBACK, zeros, KM_ROLLBACK_BYTES, 0);
    // Success: the zeroed area becomes the cache. Failure: some sectors may
    // have been written, so the cache is dropped and the next use reads the
    // area again.
    km_rollback_free_cache();
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        free(zeros);
        return ret;
    }
    g_rollback_cache = zeros;
    return 0;
}

uint32_t km_rollback_holds_key_id(uint64_t key_id) {
    if (!km_storage_available || rpmb_alloc_read() != 0) return 0;
    return find_entry(key_id) != kNoEntry ? 1u : 0u;
}

uint64_t km_rollback_cached_entry(uint32_t index) {
    if (g_rollback_cache == nullptr || index >= KM_ROLLBACK_ENTRIES) return 0;
    return entry_at(index);
}

uint32_t km_rollback_cache_present(void) { return g_rollback_cache != nullptr ? 1 : 0; }

void km_rollback_free_cache(void) {
    if (g_rollback_cache == nullptr) return;
    mem_fill(g_rollback_cache, 0, KM_ROLLBACK_BYTES);
    free(g_rollback_cache);
    g_rollback_cache = nullptr;
}

VESK_END_C
