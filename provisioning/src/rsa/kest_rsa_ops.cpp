/*
 * RSA encryption and decryption of one block: kest's padding around the
 * library's raw key operation, run in the mode of the key's type (0 public,
 * 1 private). The padded block is wiped before it is freed.
 */
#include "kest.h"
#include "kest_keys.h"
#include "kest_rsa.h"
#include "vesk/basalt_stubs.h"

namespace {

constexpr uint32_t kFail = 1;
constexpr uint32_t kNoMemory = 5;
constexpr uint32_t kInvalid = 6;
constexpr uint32_t kInputLength = 4098;

bool usable(const vesk_rsa_key *key, const uint8_t *in, const uint8_t *out, const uint32_t *out_len) {
    return in != nullptr && out != nullptr && out_len != nullptr && key != nullptr && key->n != nullptr &&
           key->n->used >= 0 && key->n->used <= static_cast<int32_t>(VESK_BIGINT_LIMBS);
}

// The modulus's bit length (the modulus is public).
uint32_t modulus_bits(const vesk_bigint *n) {
    for (int32_t i = n->used - 1; i >= 0; --i) {
        const uint32_t top = n->limbs[i];
        if (top == 0) continue;
        return 32u * static_cast<uint32_t>(i) + 32u - static_cast<uint32_t>(__builtin_clz(top));
    }
    return 0;
}

}  // namespace

VESK_BEGIN_C

uint32_t ce_rsa_encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                        const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
    if (!usable(key, in, out, out_len)) return kInvalid;
    if (padding != KEST_RSA_PAD_PKCS1 && padding != KEST_RSA_PAD_OAEP) return kFail;
    const uint32_t k = vesk_SW_BIGINT_unsigned_bin_size(key->n);
    const uint32_t bits = modulus_bits(key->n);
    if (k > *out_len) {
        *out_len = k;
        return kFail;
    }
    if (k < KEST_RSA_MIN_K || in_len > k - KEST_RSA_MIN_K) return kFail;
    uint8_t *block = static_cast<uint8_t *>(malloc(k));
    if (block == nullptr) return kFail;
    uint32_t capacity = k;
    uint32_t r;
    if (padding == KEST_RSA_PAD_OAEP)
        r = oaep == nullptr ? kFail : Kest_OaepEncode(oaep, bits, in, in_len, block, &capacity);
    else
        r = Kest_Pkcs1Encode(bits, in, in_len, block, &capacity);
    if (r == 0) r = vesk_SW_RSA_exptmod(key, block, k, out, out_len, key->type);
    kest_wipe_free(block, k);
    return r == 0 ? 0u : kFail;
}

uint32_t ce_rsa_decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                        const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
    if (!usable(key, in, out, out_len)) return kInvalid;
    if (padding != KEST_RSA_PAD_PKCS1 && padding != KEST_RSA_PAD_OAEP) return kInvalid;
    const uint32_t k = vesk_SW_BIGINT_unsigned_bin_size(key->n);
    if (k < KEST_RSA_MIN_K || in_len != k) return kInputLength;
    uint8_t *block = static_cast<uint8_t *>(malloc(k));
    if (block == nullptr) return kNoMemory;
    uint32_t block_len = k;
    uint32_t r = vesk_SW_RSA_exptmod(key, in, k, block, &block_len, key->type);
    if (r == 0 && block_len != k) r = kFail;
    if (r == 0) {
        if (padding == KEST_RSA_PAD_OAEP)
            r = oaep == nullptr ? kInvalid : Kest_OaepDecode(oaep, block, k, out, out_len);
        else
            r = Kest_Pkcs1Decode(block, k, k, out, out_len);
    }
    kest_wipe_free(block, k);
    return r;
}

VESK_END_C
