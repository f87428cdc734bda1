/*
 * Two platform questions the command layer asks around every command: the
 * crypto-engine bandwidth vote (raised while a command runs, lowered after
 * it) and whether the device boots securely (which decides what a storage
 * failure means).
 */
#include "km_dispatch.h"
#include "km_log.h"
#include "km_properties.h"
#include "vesk/runtime.h"

namespace {
const char kVoteClient[] = "KM_CE";
constexpr uint32_t kVoteClientLen = 5;
constexpr uint32_t kVoteResource = 1;
constexpr uint32_t kLevelOn = 3;
constexpr uint32_t kLevelOff = 0;

// Security-state bits: secure boot is on when exactly the 0x40 bit of this
// mask is set.
constexpr uint32_t kSecureBootMask = 0x67;
constexpr uint32_t kSecureBootValue = 0x40;
}  // namespace

VESK_BEGIN_C

void km_bandwidth_vote(uint32_t on) {
    uint32_t enabled = 1;
    get_enable_set_bandwidth(&enabled);
    if (enabled == 0) return;
    (void)vesk_set_bandwidth(kVoteClient, kVoteClientLen, kVoteResource, on ? kLevelOn : kLevelOff);
}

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
