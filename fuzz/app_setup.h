// What the application targets and the seed writer share: tessera's and
// kest's command ids, a client transport over a fuzz device, and the boots
// the tessera targets keep (root of trust, HAL version, CONFIGURE).
#pragma once

#include <cstdint>
#include <vector>

#include "client/km_client.h"
#include "fuzz_device.h"

namespace vesk::fuzz {

// Every id of tessera's command table, then the names it answers as
// unknown (record picks index this list).
std::vector<uint32_t> tessera_command_ids();

km::Transport transport_of(FuzzDevice &dev);

// kest's command ids (record picks index this list).
std::vector<uint32_t> kest_command_ids();

// The fuzz boots: hal 0 leaves the HAL version unset, 1 sets 1.0, 2 sets
// 3.1 and CONFIGUREs with the boot's own OS version and patch level.
// Every boot gets the root of trust first.
void tessera_boot_setup(FuzzDevice &dev, int hal);

// The probe image (tessera with its test hooks) on a boot of its own with
// the root of trust set, made at the first call.
FuzzDevice &tessera_probe_device();

// ABORT of an operation an input left open (an unknown handle is fine).
void tessera_abort(FuzzDevice &dev, uint64_t handle);

}  // namespace vesk::fuzz
