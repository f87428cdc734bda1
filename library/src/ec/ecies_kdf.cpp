/*
 * The ECIES descriptor's sizes and its key-derivation functions:
 *   kdf 1    HKDF (RFC 5869) with HMAC-SHA-256, a salt of 32 zero bytes
 *            and an empty info;
 *   kdf 2-5  the counter KDF: block i = H(Z || counter), SHA-1 or SHA-256,
 *            the 4-byte counter written least significant byte first and
 *            starting at 0 (kdf 2, 3) or 1 (kdf 4, 5).
 * Every intermediate value is key material and is wiped.
 */
#include "ec/ecies.h"
#include "hash/hash_core.h"
#include "core/sw_support.h"

namespace {

// The curve field indexes this table directly from 0, and the aes field does the same for kKeySize
// and kCipherAlg. The mac field starts at 1, so its two tables are read at mac - 1.
const uint32_t kCoordSize[4] = {28, 32, 48, 66};
// Must stay in the same order as kTagSize: mac 4 reads index 3 in both, giving SHA-256 and a
// 32-byte tag.
const uint32_t kMacHash[6] = {SW_HASH_ALG_MD5,    SW_HASH_ALG_SHA1,   SW_HASH_ALG_SHA224,
                              SW_HASH_ALG_SHA256, SW_HASH_ALG_SHA384, SW_HASH_ALG_SHA512};
const uint32_t kTagSize[6] = {16, 20, 28, 32, 48, 64};
const uint32_t kKeySize[3] = {16, 24, 32};
const uint32_t kCipherAlg[3] = {SW_CIPHER_ALG_AES128, SW_CIPHER_ALG_AES192, SW_CIPHER_ALG_AES256};

// The HKDF block number is a single byte starting at 1, so 255 blocks of 32 bytes is the limit; a
// 256th would wrap the number to 0.
constexpr uint32_t kHkdfMax = 255u * 32u;

uint32_t hmac_sha256(const uint8_t *key, uint32_t key_len, const uint8_t *data, uint32_t len, uint8_t *out) {
    vesk_iovec in{const_cast<uint8_t *>(data), len};
    vesk_iovec dst{out, 32};
    vesk_SW_iovec_list list{&dst, 1};
    return vesk_SW_Hmac(key, key_len, &in, 1, &list, SW_HASH_ALG_SHA256);
}

uint32_t hkdf(const uint8_t *z, uint32_t z_len, uint8_t *out, uint32_t len) {
    if (len > kHkdfMax) return SW_CRYPTO_ERR_INVALID_ARG;
    void *mem = nullptr;
    // 32 bytes for the previous block plus one for its number. Success is judged by the pointer,
    // which is why mem starts out null.
    vesk_SW_alloc(&mem, 33);
    if (mem == nullptr) return SW_CRYPTO_ERR_NO_MEMORY;
    uint8_t *block = static_cast<uint8_t *>(mem);  // B(i - 1) || i
    uint8_t salt[32], prk[32];
    vesk_SW_memset(salt, 0, sizeof salt);
    // Extract step: the salt is the HMAC key and z the message. A failure here leaves rc set, so
    // the expand loop never starts.
    uint32_t rc = hmac_sha256(salt, sizeof salt, z, z_len, prk);
    uint32_t done = 0, prev = 0;
    for (uint32_t i = 1; rc == SW_CRYPTO_SUCCESS && done < len; ++i) {
        // In the first round prev is 0, so the number sits at block[0] and is the whole message.
        // Later rounds put it at block[32], after the previous output, for a 33-byte message.
        block[prev] = static_cast<uint8_t>(i);
        rc = hmac_sha256(prk, sizeof prk, block, prev + 1, block);
        // The last block may be cut short: len 80 takes 32, 32 and 16 bytes.
        const uint32_t take = len - done < 32 ? len - done : 32;
        vesk_SW_memcpy(out + done, block, take);
        done += take;
        prev = 32;
    }
    vesk_SW_memset(prk, 0, sizeof prk);
    vesk_SW_memset(block, 0, 33);
    vesk_SW_free(block);
    return rc == SW_CRYPTO_SUCCESS ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

uint32_t counter_kdf(uint32_t hash, uint32_t counter, const uint8_t *z, uint32_t z_len, uint8_t *out,
                     uint32_t len) {
    const uint32_t hlen = basalt_hash_digest_size(hash);
    uint8_t digest[BASALT_HASH_MAX_DIGEST], ctr[4];
    uint32_t rc = SW_CRYPTO_SUCCESS;
    // A len of 0 runs no round and succeeds with out untouched.
    for (uint32_t done = 0; rc == SW_CRYPTO_SUCCESS && done < len; done += hlen, ++counter) {
        vsup_store_le32(ctr, counter);
        vesk_SW_hash_ctx *h = nullptr;
        rc = vesk_SW_Hash_Init(&h, hash);
        // Z must go in before the counter; swapping the two updates would derive different keys.
        if (rc == SW_CRYPTO_SUCCESS) rc = static_cast<uint32_t>(vesk_SW_Hash_UpdateBuf(h, z, z_len));
        if (rc == SW_CRYPTO_SUCCESS) rc = static_cast<uint32_t>(vesk_SW_Hash_UpdateBuf(h, ctr, sizeof ctr));
        if (rc == SW_CRYPTO_SUCCESS) rc = static_cast<uint32_t>(vesk_SW_Hash_FinalBuf(h, digest, sizeof digest));
        // Runs whichever step failed, so each round releases its own context before the next
        // begins.
        vesk_SW_Hash_DeInit(&h);
        // With SHA-1 and len 50 the rounds copy 20, 20 and 10 bytes; done then reaches 60 and ends
        // the loop.
        if (rc == SW_CRYPTO_SUCCESS) vesk_SW_memcpy(out + done, digest, len - done < hlen ? len - done : hlen);
    }
    vesk_SW_memset(digest, 0, sizeof digest);
    return rc == SW_CRYPTO_SUCCESS ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

}  // namespace

extern "C" {

// Has to pass before the size functions below are called, since they index their tables unchecked;
// a mac of 0 would fall outside them.
uint32_t ecies_desc_valid(const vesk_ecies_desc *d) {
    return d->curve <= 3 && d->kdf >= 1 && d->kdf <= 5 && d->mac >= 1 && d->mac <= 6 && d->aes <= 2;
}

uint32_t ecies_coord_size(const vesk_ecies_desc *d) { return kCoordSize[d->curve]; }
uint32_t ecies_tag_size(const vesk_ecies_desc *d) { return kTagSize[d->mac - 1]; }
uint32_t ecies_key_size(const vesk_ecies_desc *d) { return kKeySize[d->aes]; }
uint32_t ecies_mac_hash(const vesk_ecies_desc *d) { return kMacHash[d->mac - 1]; }
uint32_t ecies_cipher_alg(const vesk_ecies_desc *d) { return kCipherAlg[d->aes]; }

uint32_t ecies_kdf(uint32_t kdf, const uint8_t *z, uint32_t z_len, uint8_t *out, uint32_t len) {
    switch (kdf) {
    case ECIES_KDF_HKDF_SHA256: return hkdf(z, z_len, out, len);
    case ECIES_KDF_SHA1_FROM_0: return counter_kdf(SW_HASH_ALG_SHA1, 0, z, z_len, out, len);
    case ECIES_KDF_SHA256_FROM_0: return counter_kdf(SW_HASH_ALG_SHA256, 0, z, z_len, out, len);
    // Starting at 1 shifts the stream by one block: the first block here equals the second block
    // of kdf 2.
    case ECIES_KDF_SHA1_FROM_1: return counter_kdf(SW_HASH_ALG_SHA1, 1, z, z_len, out, len);
    case ECIES_KDF_SHA256_FROM_1: return counter_kdf(SW_HASH_ALG_SHA256, 1, z, z_len, out, len);
    default: return SW_CRYPTO_ERR_INVALID_ARG;
    }
}

}  // extern "C"
