// tessera_keyblob: a mutated key blob, authenticated again with the probe
// image's blob MAC hook so that the checks and parsers behind the MAC see
// it, then GET_KEY_CHARACTERISTICS, BEGIN (and ABORT when it began) and
// UPGRADE on it, all through the normal-world client.
//
//   input := choice:u8 blob
//
// choice bits 0-1 are BEGIN's purpose, bits 2-3 its parameters (none, AES
// CBC with PKCS#7, SHA-256, RSA PSS with SHA-256), bit 4 gives the
// characteristics and BEGIN an application id and data.
#include <cstdio>
#include <cstdlib>

#include "client/km_client.h"
#include "fuzz_device.h"
#include "km_hooks_keyblob.h"
#include "app_setup.h"

namespace vesk::fuzz {
namespace {

using km::P;

// Where a blob carries its MAC (KM_KEYBLOB_MAC_AT, KM_KEYBLOB_MAC_SIZE),
// and where the MAC hook answers it (after three words and its result).
constexpr size_t kMacAt = 363;
constexpr size_t kMacSize = 32;
constexpr size_t kHookMacAt = 16;

// The blob's MAC as tessera computes it, over the blob with a zero MAC field.
void authenticate(FuzzDevice &dev, Bytes &blob) {
    if (blob.size() < kMacAt + kMacSize) return;
    std::fill(blob.begin() + kMacAt, blob.begin() + kMacAt + kMacSize, 0);
    Bytes req;
    put32(req, 0, KM_HOOK_BLOB_MAC);
    put32(req, 4, 0);  // compute
    put32(req, 8, static_cast<uint32_t>(blob.size()));
    req.insert(req.end(), blob.begin(), blob.end());
    put32(req, req.size(), kMacSize);
    req.resize(req.size() + kMacSize, 0);
    const Reply r = dev.send(req, kHookMacAt + kMacSize);
    if (r.u32(0) != 0 || r.u32(12) != 0) dev.die("the blob MAC hook failed");
    std::copy(r.bytes.begin() + kHookMacAt, r.bytes.end(), blob.begin() + kMacAt);
}

km::Params begin_params(unsigned which) {
    switch (which) {
        case 1: return {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadPkcs7)};
        case 2: return {P(km::kTagDigest, km::kDigestSha256), P(km::kTagMacLength, 256)};
        case 3: return {P(km::kTagDigest, km::kDigestSha256), P(km::kTagPadding, km::kPadRsaPss)};
        default: return {};
    }
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vesk::fuzz;
    using vesk::km::P;
    if (size == 0) return 0;
    FuzzDevice &dev = tessera_probe_device();
    const uint8_t choice = data[0];
    Bytes blob(data + 1, data + size);
    authenticate(dev, blob);

    vesk::km::Keymaster km(transport_of(dev));
    km.output_slack = 512;
    const Bytes app_id = {'i', 'd'}, app_data = {'d', 'a', 't', 'a'};
    const bool app = (choice & 16) != 0;
    vesk::km::KeyCharacteristics ch;
    km.get_characteristics(blob, app ? &app_id : nullptr, app ? &app_data : nullptr, &ch);

    vesk::km::Params params = begin_params((choice >> 2) & 3);
    if (app) {
        params.push_back(P(vesk::km::kTagApplicationId, app_id));
        params.push_back(P(vesk::km::kTagApplicationData, app_data));
    }
    vesk::km::BeginResult b;
    if (km.begin(choice & 3, blob, params, &b) == 0) km.abort(b.handle);

    Bytes upgraded;
    km.upgrade_key(blob, {}, &upgraded);
    return 0;
}
