// tessera_attest: the attestation-key object ATTEST reads back (the key
// record and the chain table it copies from), as another build or damage
// may have left it, through the probe image's object hook:
//
//   input := choice:u8 object
//
// choice bit 0 picks the object (the RSA or the EC attestation key), bit 1
// the key attested (RSA or EC), bit 2 a response of 1024 bytes in place of
// 16384 (too small for most chains). The object is written as given, ATTEST
// runs, and the provisioned object is written back. Findings: the image
// dying or hanging, a sanitizer report, a failing ATTEST whose response is
// not zero after its status.
#include <cstdio>
#include <cstdlib>

#include "attest_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vesk::fuzz;
    if (size == 0) return 0;
    Attestation &a = attestation();
    FuzzDevice &dev = *a.dev;
    const uint8_t choice = data[0];
    const int object = choice & 1;
    write_attestation_object(dev, Attestation::kObjectIds[object], Bytes(data + 1, data + size));

    const Bytes req =
        vesk::km::attest_request(a.blobs[(choice >> 1) & 1], attest_params(), kAttestNotBefore, kAttestNotAfter);
    const Reply r = dev.send(req, (choice & 4) ? 1024 : 16384);
    if (r.invoke_result != 0) dev.die("invoke result " + std::to_string(r.invoke_result));
    if (r.u32(0) != 0)
        for (size_t i = 4; i < r.bytes.size(); ++i)
            if (r.bytes[i] != 0) {
                std::fprintf(stderr, "==fuzz== ATTEST failed with %d, response byte %zu is 0x%02x\n",
                             static_cast<int32_t>(r.u32(0)), i, r.bytes[i]);
                std::abort();
            }

    write_attestation_object(dev, Attestation::kObjectIds[object], a.objects[object]);
    return 0;
}
