// The attestation target's device and what its seed writer shares with it:
// tessera's probe image at HAL 3.1, configured, with an RSA and an EC
// attestation key provisioned through PROVISION_ATTEST_KEY (each under a
// throwaway root made with OpenSSL), an RSA and an EC key imported to be
// attested, and the two attestation-key objects as tessera stored them.
#pragma once

#include "client/km_client.h"
#include "fuzz_device.h"

namespace vesk::fuzz {

struct Attestation {
    std::unique_ptr<FuzzDevice> dev;
    Bytes blobs[2];     // the keys to attest: RSA, EC
    Bytes objects[2];   // the stored attestation keys: RSA, EC
    static const char *const kObjectIds[2];
    Bytes provision_request;  // the PROVISION_ATTEST_KEY request that made them
};

// Made at the first call.
Attestation &attestation();

// ATTEST's parameters and validity for the target and its seeds.
km::Params attest_params();
extern const km::DateTime kAttestNotBefore, kAttestNotAfter;

// Writes an attestation-key object with the probe's hook; dies when the
// hook cannot run.
void write_attestation_object(FuzzDevice &dev, const char *id, const Bytes &content);

}  // namespace vesk::fuzz
