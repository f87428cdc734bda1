/*
 * Whether the device boots securely, from the platform's security state.
 * The storage gate asks it when the replay-protected device fails to
 * initialise, to decide what the failure means (km_storage_gate.cpp).
 */
#include "km_device.h"
#include "km_log.h"
#include "vesk/runtime.h"

namespace {
// Security-state bits: secure boot is on when exactly the 0x40 bit of this
// mask is set.
constexpr uint32_t kSecureBootMask = 0x67;
constexpr uint32_t kSecureBootValue = 0x40;
}  // namespace

VESK_BEGIN_C

uint32_t is_secure_boot_enabled(void) {
    uint32_t state = 0;
    const int32_t ret = vesk_read_security_state(&state);
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return 1;
    }
    return (state & kSecureBootMask) == kSecureBootValue ? 1 : 0;
}

VESK_END_C
