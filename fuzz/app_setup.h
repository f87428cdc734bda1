// What the application targets and the seed writer share: tessera's and
// kest's command ids, a client transport over a fuzz device, and the boots
// the tessera targets keep (root of trust, HAL version, CONFIGURE).
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/evp.h>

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
// Every boot has SOTER on and gets the root of trust first.
void tessera_boot_setup(FuzzDevice &dev, int hal);

// The probe image (tessera with its test hooks) on a boot of its own with
// the root of trust set, made at the first call.
FuzzDevice &tessera_probe_device();

// Key parameters of the seeds and set-ups: AES of a mode and padding
// (encrypt, decrypt, caller nonce, a 128-bit minimum MAC), HMAC-SHA256,
// P-256 ECDSA with SHA-256, RSA-1024 with every padding and SHA-256; none
// needs authentication.
km::Params aes_params(uint32_t bits, uint32_t mode, uint32_t padding);
km::Params hmac_params();
km::Params ec_params();
km::Params rsa_params();

// tessera's own EC key material (what its PKCS#8 import takes for EC): the
// curve bits, the (offset, length) of d, x and y, then the three numbers.
Bytes ec_material(EVP_PKEY *ec);

// ABORT of an operation an input left open (an unknown handle is fine).
void tessera_abort(FuzzDevice &dev, uint64_t handle);

}  // namespace vesk::fuzz
