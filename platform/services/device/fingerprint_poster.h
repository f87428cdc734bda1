// The fingerprint application as the stand-in plays it: posts a "finger"
// authentication result on the kernel's bulletin board exactly as the
// application's bio_set_auth_result would (vesk/bulletin.h's message,
// items in the client's order), under the application's name, which
// tessera reads from its property fpta_name (default "fingerprint").
//
// Tests and vesk use it to stand for a finger that has just been
// recognised for one Keymaster operation; they may name another poster or
// a posting time (milliseconds of uptime) to try what tessera refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::kernel {
class Kernel;
}

namespace vesk::services {

struct FingerResult {
    uint64_t operation_id = 0;  // the operation the finger authorises
    uint64_t finger_id = 0;     // the enrolled finger (item 2)
    uint8_t result = 1;         // 0 failed, else succeeded
    uint64_t first_value = 0;   // item 1
    std::optional<uint64_t> posted_ms;   // default: the kernel's clock now
    std::optional<std::string> poster;   // default: fpta_name, else "fingerprint"
};

// The message bio_set_auth_result writes for this result.
std::vector<uint8_t> finger_result_message(const FingerResult &r, uint64_t posted_ms);

// Posts it on the kernel's board as the poster would.
void post_finger_result(kernel::Kernel &k, const FingerResult &r);

}  // namespace vesk::services
