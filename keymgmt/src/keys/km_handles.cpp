// The operation-handle table and the velocity table (km_handles.h).
//
// An entry is free while its handle is 0. Handles are drawn from the
// platform's random source; a draw that gives 0 or a handle already in the
// table is drawn again, so a lookup never confuses two operations.
#include "km_handles.h"

#include "km_alg_table.h"
#include "km_errors.h"
#include "km_log.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// Bounds the retries, so a random source that keeps giving zero or taken values ends in a logged
// failure instead of an endless loop.
constexpr uint32_t kHandleDraws = 4;

typedef struct km_handle_entry_t {
    km_u64_t handle;
    uint32_t word0;
    uint32_t word1;
    // Dropping the entry doesn't free this record; km_end_operation does that.
    km_operation_t *operation;
} km_handle_entry_t;

// The key id lives in the two words (low, high).
typedef struct km_velocity_entry_t {
    km_u64_t handle;
    uint32_t word0;
    uint32_t word1;
    // Owned by the entry: emptying the entry wipes and frees it, so a pointer got from
    // km_lookup_velocity must not be used after a purge or removal.
    km_velocity_checks_t *checks;
} km_velocity_entry_t;

km_handle_entry_t g_handles[KM_HANDLE_TABLE_ENTRIES];
km_velocity_entry_t g_velocity[KM_HANDLE_TABLE_ENTRIES];

// Handle 0 would match any free entry, which is why draw_handle rules out 0 itself.
bool handle_taken(uint64_t handle) {
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        if (g_handles[i].handle == handle || g_velocity[i].handle == handle) return true;
    }
    return false;
}

// A fresh non-zero handle that no entry of either table carries, or 0.
uint64_t draw_handle(const char *caller) {
    for (uint32_t attempt = 0; attempt < kHandleDraws; ++attempt) {
        uint8_t bytes[8] = {0};
        const uint32_t got = km_platform_prng_getdata(bytes, sizeof bytes);
        if (got != sizeof bytes) {
            vesk_log_printf(VESK_LOG_ERROR, "%s: km_platform_prng_getdata failed: %u", caller, (unsigned)got);
            return 0;
        }
        const uint64_t handle = km_get_u64le(bytes);
        mem_fill(bytes, 0, sizeof bytes);
        if (handle != 0 && !handle_taken(handle)) return handle;
    }
    vesk_log_printf(VESK_LOG_ERROR, "%s: no usable handle drawn", caller);
    return 0;
}

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// Words 0x55667788 and 0x11223344 give 0x1122334455667788.
uint64_t velocity_key(const km_velocity_entry_t *e) { return (uint64_t)e->word0 | ((uint64_t)e->word1 << 32); }

// Harmless on a free entry, whose checks pointer is null; km_clear_handles relies on this.
void empty_velocity_entry(km_velocity_entry_t *e) {
    if (e->checks != nullptr) {
        mem_fill(e->checks, 0, sizeof *e->checks);
        km_free(e->checks);
    }
    e->handle = 0;
    e->word0 = 0;
    e->word1 = 0;
    e->checks = nullptr;
}

void empty_handle_entry(km_handle_entry_t *e) {
    e->handle = 0;
    e->word0 = 0;
    e->word1 = 0;
    e->operation = nullptr;
}

}  // namespace

VESK_BEGIN_C

uint64_t km_add_handle(uint32_t word0, uint32_t word1, km_operation_t *operation) {
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        if (g_handles[i].handle != 0) continue;
        // Drawn only once a free slot is found, so a full table costs no random bytes. On a 0
        // return the table holds nothing and the operation stays with the caller.
        const uint64_t handle = draw_handle(__func__);
        if (handle == 0) return 0;
        g_handles[i].handle = handle;
        g_handles[i].word0 = word0;
        g_handles[i].word1 = word1;
        g_handles[i].operation = operation;
        return handle;
    }
    vesk_log_printf(VESK_LOG_ERROR, "free handle not found");
    return 0;
}

km_operation_t *km_lookup_handle(uint64_t handle) {
    // Free entries carry handle 0, so 0 is turned away before the scan could match one.
    if (handle == 0) return nullptr;
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        if (g_handles[i].handle == handle) return g_handles[i].operation;
    }
    return nullptr;
}

void km_remove_handle(uint64_t handle) {
    if (handle == 0) return;
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        if (g_handles[i].handle == handle) empty_handle_entry(&g_handles[i]);
    }
}

void km_end_operation(km_operation_t *operation) {
    if (operation == nullptr) return;
    // By pointer as well as by handle: no entry may outlive its record.
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        if (g_handles[i].operation == operation) empty_handle_entry(&g_handles[i]);
    }
    km_remove_handle(operation->operationHandle);
    // The algorithm is read from the record and abort works on it, so both come before the free. A
    // failed abort is only logged; the record is freed regardless, and the caller's pointer is
    // dead afterwards.
    const km_alg_ops_t *ops = km_get_alg_ops(operation->keyblob.teeParams.algorithm.value);
    if (ops != nullptr && ops->abort != nullptr) {
        const int32_t ret = ops->abort(operation);
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    }
    km_operation_free(operation);
}

// Doesn't look for an entry the key already has; a second one would be hidden behind the first in
// km_lookup_velocity. On 0 the caller still owns checks and must free it.
uint64_t km_add_handle_velocity(uint64_t key_id, km_velocity_checks_t *checks) {
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        if (g_velocity[i].handle != 0) continue;
        const uint64_t handle = draw_handle(__func__);
        if (handle == 0) return 0;
        g_velocity[i].handle = handle;
        g_velocity[i].word0 = (uint32_t)key_id;
        g_velocity[i].word1 = (uint32_t)(key_id >> 32);
        g_velocity[i].checks = checks;
        return handle;
    }
    vesk_log_printf(VESK_LOG_ERROR, "%s: free handle not found", __func__);
    return 0;
}

km_velocity_checks_t *km_lookup_velocity(uint64_t key_id) {
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        // The handle test matters: a free entry has both words 0 and would otherwise pass for key
        // id 0.
        if (g_velocity[i].handle != 0 && velocity_key(&g_velocity[i]) == key_id) return g_velocity[i].checks;
    }
    return nullptr;
}

void km_purge_velocity(uint64_t now) {
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        km_velocity_entry_t *e = &g_velocity[i];
        if (e->handle == 0 || e->checks == nullptr) continue;
        const km_velocity_checks_t *c = e->checks;
        // A use count is only ever kept by its record.
        if (c->has_use_limit || c->time_last_op == 0 || now < c->time_last_op) continue;
        // The skip above for now < time_last_op keeps this unsigned subtraction from wrapping.
        // With an interval of 5000 and a last use at 12000, the record stays at 16999 and goes at
        // 17000.
        if (now - c->time_last_op >= c->min_interval_ms) empty_velocity_entry(e);
    }
}

void km_remove_velocity(uint64_t key_id) {
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        if (g_velocity[i].handle != 0 && velocity_key(&g_velocity[i]) == key_id) empty_velocity_entry(&g_velocity[i]);
    }
}

void km_inherit_velocity(uint64_t old_key_id, uint64_t new_key_id, uint8_t old_blob_lives) {
    km_velocity_entry_t *old_entry = nullptr;
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES && old_entry == nullptr; ++i) {
        if (g_velocity[i].handle != 0 && velocity_key(&g_velocity[i]) == old_key_id && g_velocity[i].checks != nullptr)
            old_entry = &g_velocity[i];
    }
    if (old_entry == nullptr || old_key_id == new_key_id) return;
    // Stays null both when the old blob is dead and when allocation fails; either way control
    // falls through to the move below.
    km_velocity_checks_t *copy =
        old_blob_lives ? static_cast<km_velocity_checks_t *>(km_zalloc(sizeof *copy)) : nullptr;
    if (copy != nullptr) {
        *copy = *old_entry->checks;
        copy->keyId = new_key_id;
        // On success the table owns the copy. On failure it is wiped and freed here, and the old
        // record moves instead.
        if (km_add_handle_velocity(new_key_id, copy) != 0) return;
        mem_fill(copy, 0, sizeof *copy);
        km_free(copy);
    }
    // The old blob is dead, or there is no room for a second record: the
    // new blob must not start afresh, so the record moves to it.
    old_entry->word0 = (uint32_t)new_key_id;
    old_entry->word1 = (uint32_t)(new_key_id >> 32);
    old_entry->checks->keyId = new_key_id;
}

// Lets a caller walk the table by index; an index past the end also gives 0.
uint64_t km_velocity_key_at(uint32_t index) {
    if (index >= KM_HANDLE_TABLE_ENTRIES || g_velocity[index].handle == 0) return 0;
    return velocity_key(&g_velocity[index]);
}

void km_end_all_operations(void) {
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        // Saved first, because emptying the entry clears the pointer. Free entries yield null,
        // which km_end_operation ignores.
        km_operation_t *operation = g_handles[i].operation;
        empty_handle_entry(&g_handles[i]);
        km_end_operation(operation);
    }
}

void km_clear_handles(void) {
    km_end_all_operations();
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) empty_velocity_entry(&g_velocity[i]);
}

VESK_END_C
