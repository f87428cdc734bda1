/*
 * OAEP padding (RFC 8017, 7.1) over k' = ceil(modBits/8) bytes:
 *
 *   EM = 00 || maskedSeed (hLen) || maskedDB (k' - hLen - 1)
 *   DB = lHash || 00..00 || 01 || M
 *   maskedDB = DB ^ MGF1(seed), maskedSeed = seed ^ MGF1(maskedDB)
 *
 * The OAEP identifier picks the label hash L (which gives hLen) and the
 * MGF1 hash G separately. lHash of an absent label comes from a table of
 * empty-string digests.
 *
 * Decoding runs in constant time: the leading byte, lHash, the padding and
 * the separator are judged with masks into one verdict, and the message is
 * moved into place by fixed passes, so an attacker learns nothing from the
 * time a bad block takes (Manger's attack). Only the verdict, returned,
 * depends on the block.
 */
#include "hash/hash_core.h"
#include "rsa/rsa.h"
#include "core/sw_support.h"

namespace {

struct empty_digest {
    uint8_t bytes[BASALT_HASH_MAX_DIGEST];
};

// Digests of the empty string, by hash identifier 2..7.
const empty_digest kEmptyDigest[6] = {
    {{0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55, 0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8,
      0x07, 0x09}},
    {{0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
      0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55}},
    {{0xd1, 0x4a, 0x02, 0x8c, 0x2a, 0x3a, 0x2b, 0xc9, 0x47, 0x61, 0x02, 0xbb, 0x28, 0x82,
      0x34, 0xc4, 0x15, 0xa2, 0xb0, 0x1f, 0x82, 0x8e, 0xa6, 0x2a, 0xc5, 0xb3, 0xe4, 0x2f}},
    {{0x38, 0xb0, 0x60, 0xa7, 0x51, 0xac, 0x96, 0x38, 0x4c, 0xd9, 0x32, 0x7e, 0xb1, 0xb1, 0xe3, 0x6a,
      0x21, 0xfd, 0xb7, 0x11, 0x14, 0xbe, 0x07, 0x43, 0x4c, 0x0c, 0xc7, 0xbf, 0x63, 0xf6, 0xe1, 0xda,
      0x27, 0x4e, 0xde, 0xbf, 0xe7, 0x6f, 0x65, 0xfb, 0xd5, 0x1a, 0xd2, 0xf1, 0x48, 0x98, 0xb9, 0x5b}},
    {{0xcf, 0x83, 0xe1, 0x35, 0x7e, 0xef, 0xb8, 0xbd, 0xf1, 0x54, 0x28, 0x50, 0xd6, 0x6d, 0x80, 0x07,
      0xd6, 0x20, 0xe4, 0x05, 0x0b, 0x57, 0x15, 0xdc, 0x83, 0xf4, 0xa9, 0x21, 0xd3, 0x6c, 0xe9, 0xce,
      0x47, 0xd0, 0xd1, 0x3c, 0x5d, 0x85, 0xf2, 0xb0, 0xff, 0x83, 0x18, 0xd2, 0x87, 0x7e, 0xec, 0x2f,
      0x63, 0xb9, 0x31, 0xbd, 0x47, 0x41, 0x7a, 0x81, 0xa5, 0x38, 0x32, 0x7a, 0xf9, 0x27, 0xda, 0x3e}},
    {{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e}},
};

constexpr uint32_t kFirstId = 2, kLastId = 11;

bool known_id(uint32_t id) { return id >= kFirstId && id <= kLastId; }

// A failed hash step: 5 when memory ran out, else 1.
uint32_t hash_failure(int32_t rc) {
    return rc == static_cast<int32_t>(SW_CRYPTO_ERR_NO_MEMORY) ? SW_RSA_ERR_NO_MEMORY : SW_RSA_FAILURE;
}

// lHash under hash L into out (hLen bytes).
uint32_t label_digest(uint32_t L, const uint8_t *label, uint32_t label_len, uint8_t *out, uint32_t h_len) {
    if (label == nullptr) {
        vesk_SW_memcpy(out, kEmptyDigest[L - SW_HASH_ALG_SHA1].bytes, h_len);
        return SW_RSA_SUCCESS;
    }
    int32_t rc = vesk_SW_Hash_Digest(L, label, label_len, out, h_len);
    return rc == 0 ? static_cast<uint32_t>(SW_RSA_SUCCESS) : hash_failure(rc);
}

// The modulus must hold 00, seed, lHash and the 01 separator.
bool fits_hash(uint32_t k, uint32_t h_len) { return static_cast<uint64_t>(k) >= 2ull * h_len + 2; }

void xor_into(uint8_t *dst, const uint8_t *mask, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) dst[i] ^= mask[i];
}

}  // namespace

extern "C" {

uint32_t vesk_SW_RSA_oaep_label_hash(uint32_t oaep_id) {
    if (!known_id(oaep_id)) return 0;
    return oaep_id <= SW_HASH_ALG_MD5 ? oaep_id : oaep_id - (SW_HASH_ALG_MD5 - SW_HASH_ALG_SHA1);
}

uint32_t vesk_SW_RSA_oaep_mgf1_hash(uint32_t oaep_id) {
    if (!known_id(oaep_id)) return 0;
    return oaep_id < SW_HASH_ALG_MD5 ? oaep_id : static_cast<uint32_t>(SW_HASH_ALG_SHA1);
}

uint32_t vesk_SW_RSA_oaep_encode(const uint8_t *msg, uint32_t len, const uint8_t *label, uint32_t label_len,
                                 uint32_t mod_bits, uint32_t oaep_id, uint8_t *out, uint32_t *capacity) {
    if ((msg == nullptr && len != 0) || mod_bits == 0 || out == nullptr || capacity == nullptr) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    if (!known_id(oaep_id)) return SW_RSA_ERR_INVALID_ARG;
    const uint32_t k = (mod_bits + 7) / 8;
    if (*capacity < k) return SW_RSA_ERR_MSG_TOO_LONG;
    const uint32_t L = vesk_SW_RSA_oaep_label_hash(oaep_id), G = vesk_SW_RSA_oaep_mgf1_hash(oaep_id);
    const uint32_t h_len = vesk_SW_RSA_digest_len(L);
    if (!fits_hash(k, h_len) || static_cast<uint64_t>(len) + 2ull * h_len + 2 > k) return SW_RSA_ERR_MSG_TOO_LONG;

    const uint32_t db_len = k - h_len - 1;
    uint8_t *seed = out + 1, *db = out + 1 + h_len;
    void *mem = nullptr;
    vesk_SW_alloc(&mem, db_len);
    if (mem == nullptr) return SW_RSA_ERR_NO_MEMORY;
    uint8_t *mask = static_cast<uint8_t *>(mem);

    // DB = lHash || PS || 01 || M
    uint32_t rc = label_digest(L, label, label_len, db, h_len);
    if (rc == SW_RSA_SUCCESS) {
        const uint32_t ps_len = db_len - h_len - 1 - len;
        vesk_SW_memset(db + h_len, 0, ps_len);
        db[h_len + ps_len] = 0x01;
        vesk_SW_memcpy(db + h_len + ps_len + 1, msg, len);
        if (vesk_SW_random(seed, h_len) != 0) rc = SW_RSA_FAILURE;
    }
    if (rc == SW_RSA_SUCCESS) {
        int32_t m = static_cast<int32_t>(vesk_SW_RSA_mgf1(G, seed, h_len, mask, db_len));
        if (m == 0) {
            xor_into(db, mask, db_len);
            m = static_cast<int32_t>(vesk_SW_RSA_mgf1(G, db, db_len, mask, h_len));
        }
        if (m == 0) {
            xor_into(seed, mask, h_len);
        } else {
            rc = hash_failure(m);
        }
    }
    out[0] = 0x00;
    if (rc == SW_RSA_SUCCESS) {
        *capacity = k;
    } else {
        vesk_SW_memset(out, 0, k);
    }
    vesk_SW_wipe_free(mask, db_len);
    return rc;
}

uint32_t vesk_SW_RSA_oaep_decode(const uint8_t *block, uint32_t len, const uint8_t *label, uint32_t label_len,
                                 uint32_t mod_bits, uint32_t oaep_id, uint8_t *out, uint32_t *capacity) {
    if (block == nullptr || len == 0 || mod_bits == 0 || out == nullptr || capacity == nullptr) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    if (!known_id(oaep_id)) return SW_RSA_ERR_INVALID_ARG;
    const uint32_t k = (mod_bits + 7) / 8;
    const uint32_t L = vesk_SW_RSA_oaep_label_hash(oaep_id), G = vesk_SW_RSA_oaep_mgf1_hash(oaep_id);
    const uint32_t h_len = vesk_SW_RSA_digest_len(L);
    if (*capacity < k || !fits_hash(k, h_len) || len != k) return SW_RSA_FAILURE;

    const uint32_t db_len = k - h_len - 1;
    void *mem = nullptr;
    vesk_SW_alloc(&mem, k);
    if (mem == nullptr) return SW_RSA_ERR_NO_MEMORY;
    uint8_t *seed = static_cast<uint8_t *>(mem), *db = seed + h_len;
    const uint8_t *masked_seed = block + 1, *masked_db = block + 1 + h_len;
    uint8_t l_hash[BASALT_HASH_MAX_DIGEST];

    uint32_t rc = SW_RSA_SUCCESS;
    if (vesk_SW_RSA_mgf1(G, masked_db, db_len, seed, h_len) != 0) rc = SW_RSA_FAILURE;
    if (rc == SW_RSA_SUCCESS) {
        xor_into(seed, masked_seed, h_len);
        if (vesk_SW_RSA_mgf1(G, seed, h_len, db, db_len) != 0) rc = SW_RSA_FAILURE;
    }
    if (rc == SW_RSA_SUCCESS) {
        xor_into(db, masked_db, db_len);
        rc = label_digest(L, label, label_len, l_hash, h_len);
    }
    if (rc == SW_RSA_SUCCESS) {
        // Constant time from here to the end: no branch on db or block[0].
        uint32_t bad = vsup_ct_mask_nonzero(vesk_SW_ct_compare(l_hash, db, h_len));
        bad |= vsup_ct_mask_nonzero(block[0]);
        uint32_t found = 0, separator = 0;
        for (uint32_t i = h_len; i < db_len; ++i) {
            const uint32_t one = vsup_ct_mask_eq(db[i], 0x01);
            const uint32_t zero = vsup_ct_mask_eq(db[i], 0x00);
            separator = vsup_ct_select(~found & one, i, separator);
            bad |= ~found & ~one & ~zero;
            found |= one;
        }
        bad |= ~found;
        const uint32_t good = ~bad;
        const uint32_t message_len = db_len - 1 - separator;
        vesk_SW_ct_shift_left(db, db_len, separator + 1);
        vesk_SW_ct_copy_prefix(out, db, db_len - h_len - 1, message_len, good);
        *capacity = vsup_ct_select(good, message_len, *capacity);
        rc = vsup_ct_select(good, SW_RSA_SUCCESS, SW_RSA_FAILURE);
    }
    vesk_SW_memset(l_hash, 0, sizeof l_hash);
    vesk_SW_wipe_free(mem, k);
    return rc;
}

}  // extern "C"
