/*
 * The state kest decides once per load, and the commands that only read
 * the device: the information values and the device identity.
 *
 * The first lock (12) or unlock (17) command decides the load: locked
 * means g_nek_sst_state equals LOCKED_STATUS. Nothing but unloading undoes
 * it. A key whose flags carry bit 1 is usable only while the load is locked.
 */
#include "device_data.h"
#include "kest.h"
#include "support/endian.h"
#include "vesk/device_services.h"
#include "vesk/mem.h"

namespace {

uint32_t g_nek_sst_lock;   // 1 once the load is decided
uint32_t g_nek_sst_state;  // LOCKED_STATUS when decided as locked, else 0
uint32_t g_rpmb;           // set by command 19; only logged

constexpr uint32_t kSecurityStateBits = 0x1fu;
constexpr uint32_t kInfoFailed = 0xffffffffu;

enum { kInfoCipherSlots = 1, kInfoHmacSlots = 2, kInfoLocked = 3, kInfoSecurityState = 4 };

}  // namespace

VESK_BEGIN_C

uint32_t kest_is_locked(void) { return g_nek_sst_state == LOCKED_STATUS ? 1u : 0u; }

uint32_t kest_decide_lock_state(uint32_t lock) {
    if (g_nek_sst_lock != 0) return KEST_ERR_INPUT;
    g_nek_sst_lock = 1;
    g_nek_sst_state = lock ? LOCKED_STATUS : 0u;
    return KEST_OK;
}

uint32_t kest_lock_decided(void) { return g_nek_sst_lock; }
uint32_t kest_lock_state_word(void) { return g_nek_sst_state; }
void kest_set_rpmb(void) { g_rpmb = 1; }
uint32_t kest_rpmb(void) { return g_rpmb; }

uint32_t Kest_GetInfo(uint32_t info_type) {
    switch (info_type) {
    case kInfoCipherSlots: return kest_cipher_slots_full();
    case kInfoHmacSlots: return kest_hmac_slots_full();
    case kInfoLocked: return kest_is_locked();
    case kInfoSecurityState: {
        uint32_t state = 0;
        if (vesk_read_security_state(&state) != 0) return kInfoFailed;
        return (state & kSecurityStateBits) == 0 ? 1u : 0u;
    }
    default:
        KEST_LOG("%s:  unknown info_type (%d)", "Kest_GetInfo", static_cast<int>(info_type));
        return 0;
    }
}

// The identity's field is 16 bytes from 0x4: the low word of the device's
// 64-bit value, then zeros.
uint32_t Kest_GetDeviceId(uint8_t *field) {
    mem_fill(field, 0, 16);
    vsup_store_le32(field, vesk_device_info_read64());
    return KEST_OK;
}

VESK_END_C
