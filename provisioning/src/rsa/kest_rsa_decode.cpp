/*
 * Decoding of RSA blocks, PKCS#1 v1.5 (block type 2) and OAEP, and MGF1.
 *
 * The block is secret: every byte of it is read whatever the others hold,
 * every test on it becomes a mask, and only two facts ever leave through
 * the declassify point: whether the block was sound, and then the length
 * of its message (which the caller is given anyway). A failure of any
 * kind is the one code 1.
 */
#include "kest_rsa.h"
#include "support/ct.h"
#include "support/endian.h"
#include "vesk/crypto_engine.h"
#include "vesk/mem.h"

namespace {

constexpr uint32_t kFail = 1;
constexpr uint32_t kInvalid = 6;
constexpr uint32_t kMaxDigest = 32;
constexpr uint32_t kPkcs1MinPadding = 8;

// SHA-1 and SHA-256 of the empty string: the hash of an absent label.
constexpr uint8_t kEmptySha1[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                    0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
constexpr uint8_t kEmptySha256[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                                      0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                                      0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};

// A secret length made public bit by bit, once the block is known sound.
uint32_t reveal(uint32_t secret) {
    uint32_t v = 0;
    for (uint32_t bit = 0; bit < 32; ++bit) v |= vsup_ct_declassify(secret & (1u << bit)) << bit;
    return v;
}

// The message of a sound block: its last msg_len bytes.
uint32_t hand_out(uint32_t good, const uint8_t *end, uint32_t msg_len, uint8_t *out, uint32_t *out_len) {
    if (!vsup_ct_declassify(good)) return kFail;
    const uint32_t n = reveal(msg_len);
    memcpy_bounded(out, *out_len, end - n, n);
    *out_len = n;
    return 0;
}

}  // namespace

VESK_BEGIN_C

uint32_t kest_oaep_hash_length(uint32_t hash_id) {
    return hash_id == VESK_HASH_SHA1 ? 20u : hash_id == VESK_HASH_SHA256 ? 32u : 0u;
}

uint32_t kest_oaep_label_hash(const vesk_rsa_oaep_params *oaep, uint8_t *lhash) {
    const uint32_t h = kest_oaep_hash_length(oaep->hash);
    if (h == 0) return kInvalid;
    if (oaep->label == nullptr || oaep->label_len == 0) {
        memcpy_bounded(lhash, h, oaep->hash == VESK_HASH_SHA1 ? kEmptySha1 : kEmptySha256, h);
        return 0;
    }
    return vesk_hash(oaep->hash, oaep->label, oaep->label_len, lhash, h) == 0 ? 0u : kInvalid;
}

uint32_t Kest_Mgf1(uint32_t hash_id, const uint8_t *seed, uint32_t seed_len, uint8_t *out, uint32_t out_len) {
    const uint32_t h = kest_oaep_hash_length(hash_id);
    if (h == 0 || seed_len > KEST_RSA_MAX_BYTES) return kInvalid;
    uint8_t input[KEST_RSA_MAX_BYTES + 4];
    uint8_t digest[kMaxDigest];
    memcpy_bounded(input, sizeof input, seed, seed_len);
    uint32_t r = 0;
    for (uint32_t done = 0, counter = 0; r == 0 && done < out_len; done += h, ++counter) {
        vsup_store_be32(input + seed_len, counter);
        if (vesk_hash(hash_id, input, seed_len + 4, digest, h) != 0) {
            r = kInvalid;
            break;
        }
        for (uint32_t i = 0; i < h && done + i < out_len; ++i) out[done + i] ^= digest[i];
    }
    mem_fill(input, 0, sizeof input);
    mem_fill(digest, 0, sizeof digest);
    return r;
}

uint32_t Kest_Pkcs1Decode(const uint8_t *block, uint32_t block_len, uint32_t k, uint8_t *out, uint32_t *out_len) {
    if (block_len > k || block_len < KEST_RSA_MIN_K) return kFail;
    const uint32_t n = block_len;
    // 0x00 0x02, at least eight non-zero bytes, a zero, the message.
    uint32_t good = vsup_ct_mask_zero(block[0]) & vsup_ct_mask_eq(block[1], 2);
    uint32_t looking = ~0u, zero_at = 0;
    for (uint32_t i = 2; i < n; ++i) {
        const uint32_t first_zero = looking & vsup_ct_mask_zero(block[i]);
        zero_at = vsup_ct_select(first_zero, i, zero_at);
        looking &= ~first_zero;
    }
    good &= ~looking;
    good &= ~vsup_ct_mask_lt(zero_at, 2 + kPkcs1MinPadding);
    const uint32_t msg_len = n - 1 - zero_at;
    good &= vsup_ct_mask_le(msg_len, *out_len);
    return hand_out(good, block + n, msg_len, out, out_len);
}

uint32_t Kest_OaepDecode(const vesk_rsa_oaep_params *oaep, const uint8_t *block, uint32_t k, uint8_t *out,
                         uint32_t *out_len) {
    const uint32_t h = oaep != nullptr ? kest_oaep_hash_length(oaep->hash) : 0;
    if (h == 0 || k > KEST_RSA_MAX_BYTES) return kInvalid;
    if (k < 2 * h + 2) return kFail;
    uint8_t lhash[kMaxDigest], seed[kMaxDigest], db[KEST_RSA_MAX_BYTES];
    const uint32_t db_len = k - h - 1;
    uint32_t r = kest_oaep_label_hash(oaep, lhash);
    // seed = maskedSeed ^ MGF(maskedDB); DB = maskedDB ^ MGF(seed).
    memcpy_bounded(seed, sizeof seed, block + 1, h);
    memcpy_bounded(db, sizeof db, block + 1 + h, db_len);
    if (r == 0) r = Kest_Mgf1(oaep->hash, db, db_len, seed, h);
    if (r == 0) r = Kest_Mgf1(oaep->hash, seed, h, db, db_len);
    if (r == 0) {
        // Y = 0, lHash' = lHash, then zeros, 0x01 and the message.
        uint32_t good = vsup_ct_mask_zero(block[0]) & vsup_ct_mask_zero((uint32_t)ct_memcmp(db, lhash, h));
        uint32_t looking = ~0u, one_at = 0;
        for (uint32_t i = h; i < db_len; ++i) {
            const uint32_t is_one = vsup_ct_mask_eq(db[i], 1), is_zero = vsup_ct_mask_zero(db[i]);
            one_at = vsup_ct_select(looking & is_one, i, one_at);
            good &= ~(looking & ~is_one & ~is_zero);
            looking &= ~is_one;
        }
        good &= ~looking;
        const uint32_t msg_len = db_len - 1 - one_at;
        good &= vsup_ct_mask_le(msg_len, *out_len);
        r = hand_out(good, db + db_len, msg_len, out, out_len);
    }
    mem_fill(seed, 0, sizeof seed);
    mem_fill(db, 0, sizeof db);
    return r;
}

VESK_END_C
