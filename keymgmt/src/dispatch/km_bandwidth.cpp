/*
 * The crypto-engine bandwidth vote the command layer casts around every
 * command: raised while a command runs, lowered after it, unless the
 * property enable_set_bandwidth is 0.
 */
#include "km_dispatch.h"
#include "km_properties.h"
#include "vesk/runtime.h"

namespace {
const char kVoteClient[] = "KM_CE";
constexpr uint32_t kVoteClientLen = 5;
constexpr uint32_t kVoteResource = 1;
constexpr uint32_t kLevelOn = 3;
constexpr uint32_t kLevelOff = 0;
}  // namespace

VESK_BEGIN_C

void km_bandwidth_vote(uint32_t on) {
    uint32_t enabled = 1;
    get_enable_set_bandwidth(&enabled);
    if (enabled == 0) return;
    (void)vesk_set_bandwidth(kVoteClient, kVoteClientLen, kVoteResource, on ? kLevelOn : kLevelOff);
}

VESK_END_C
