// The algorithm table and the digest sizes (km_alg_table.h).
//
// The table lists the four back ends in their fixed order, RSA, EC, AES,
// HMAC. A row stays empty while its back end is not part of the image; its
// algorithm is then unknown to every key command.
#include "km_alg_table.h"

#include "km_keymaster_defs.h"

namespace {

// Rows in order: RSA, EC, AES, HMAC (each the back end's &km_<alg>_alg_ops).
const km_alg_ops_t *const kAlgTable[] = {
    nullptr,
    nullptr,
    &km_aes_alg_ops,
    &km_hmac_alg_ops,
};

constexpr uint32_t kAlgTableRows = sizeof kAlgTable / sizeof kAlgTable[0];

}  // namespace

VESK_BEGIN_C

const km_alg_ops_t *km_get_alg_ops(uint32_t algorithm) {
    // The test i-- > 0 compares before it decrements, so the body sees 3, 2, 1, 0 and the unsigned
    // index never wraps inside it. Empty rows are skipped before their algorithm field is read.
    for (uint32_t i = kAlgTableRows; i-- > 0;) {
        const km_alg_ops_t *entry = kAlgTable[i];
        if (entry != nullptr && entry->algorithm == algorithm) return entry;
    }
    return nullptr;
}

// Callers divide by 8 to get bytes, so SHA-2-256 gives 256 / 8 = 32. NONE and an unknown value
// both give 0, so a caller that must tell them apart has to check the digest itself.
uint32_t km_digest_bits(uint32_t digest) {
    switch (digest) {
    case KM_DIGEST_NONE: return 0;
    case KM_DIGEST_MD5: return 128;
    case KM_DIGEST_SHA1: return 160;
    case KM_DIGEST_SHA_2_224: return 224;
    case KM_DIGEST_SHA_2_256: return 256;
    case KM_DIGEST_SHA_2_384: return 384;
    case KM_DIGEST_SHA_2_512: return 512;
    default: return 0;
    }
}

VESK_END_C
