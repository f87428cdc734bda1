/*
 * EMSA-PSS (RFC 8017, 9.1) with emBits = modBits - 1 and one hash for the
 * message hash, the MGF1 mask and H:
 *
 *   EM = maskedDB (emLen - hLen - 1) || H (hLen) || BC
 *   DB = 00..00 || 01 || salt,   H = Hash(00 x 8 || digest || salt)
 *   maskedDB = DB ^ MGF1(H), top 8 emLen - emBits bits of EM cleared
 *
 * The digest is taken as given (its length is not checked against hLen).
 * Verification comes in two forms: with the salt length given, and with
 * the salt length recovered from the position of the 01 separator (salts
 * under 16 bytes are then refused). Everything here is public data, so
 * the checks may branch; the final comparison of H is constant-time all
 * the same.
 *
 * Lengths are summed in 64 bits, so an oversized salt length fails the
 * size checks instead of wrapping.
 */
#include "hash/hash_core.h"
#include "rsa/rsa.h"
#include "core/sw_support.h"

namespace {

constexpr uint32_t kZeroPrefix = 8;
constexpr uint32_t kMinRecoveredSalt = 16;

bool known_hash(uint32_t hash) { return hash >= SW_HASH_ALG_SHA1 && hash <= SW_HASH_ALG_MD5; }

uint32_t hash_failure(int32_t rc) {
    return rc == static_cast<int32_t>(SW_CRYPTO_ERR_NO_MEMORY) ? SW_RSA_ERR_NO_MEMORY : SW_RSA_FAILURE;
}

// Hash(00 x 8 || digest || salt) into h (hLen bytes). 0, 1 or 5.
uint32_t hash_m_prime(uint32_t hash, const uint8_t *digest, uint32_t len, const uint8_t *salt, uint32_t salt_len,
                      uint8_t *h) {
    const uint8_t zeros[kZeroPrefix] = {0};
    vesk_SW_hash_ctx *ctx = nullptr;
    int32_t rc = static_cast<int32_t>(vesk_SW_Hash_Init(&ctx, hash));
    if (rc == 0) rc = vesk_SW_Hash_UpdateBuf(ctx, zeros, sizeof zeros);
    if (rc == 0) rc = vesk_SW_Hash_UpdateBuf(ctx, digest, len);
    if (rc == 0) rc = vesk_SW_Hash_UpdateBuf(ctx, salt, salt_len);
    if (rc == 0) rc = vesk_SW_Hash_FinalBuf(ctx, h, vesk_SW_RSA_digest_len(hash));
    vesk_SW_Hash_DeInit(&ctx);
    return rc == 0 ? static_cast<uint32_t>(SW_RSA_SUCCESS) : hash_failure(rc);
}

// Byte 0 of EM keeps only its low 8 - (8 emLen - emBits) bits.
uint8_t top_mask(uint32_t em_len, uint32_t em_bits) { return static_cast<uint8_t>(0xffu >> (8 * em_len - em_bits)); }

// The checks common to both verifications: the trailer, the top bits, and
// DB unmasked into db (emLen - hLen - 1 bytes, at least 1). 0, 1, 5 or 4096.
uint32_t unmask_db(const uint8_t *em, uint32_t em_len, uint32_t em_bits, uint32_t hash, uint8_t *db) {
    const uint32_t h_len = vesk_SW_RSA_digest_len(hash);
    const uint32_t db_len = em_len - h_len - 1;
    if (em[em_len - 1] != 0xbc) return SW_RSA_ERR_VERIFY_MISMATCH;
    if ((em[0] & ~top_mask(em_len, em_bits)) != 0) return SW_RSA_ERR_VERIFY_MISMATCH;
    uint32_t m = vesk_SW_RSA_mgf1(hash, em + db_len, h_len, db, db_len);
    if (m != 0) return hash_failure(static_cast<int32_t>(m));
    for (uint32_t i = 0; i < db_len; ++i) db[i] ^= em[i];
    db[0] &= top_mask(em_len, em_bits);
    return SW_RSA_SUCCESS;
}

// H' over the salt at the end of db, compared with H. 0, 1, 5 or 4096.
uint32_t check_h(const uint8_t *digest, uint32_t len, const uint8_t *db, uint32_t db_len, uint32_t salt_len,
                 const uint8_t *h, uint32_t hash) {
    uint8_t h2[BASALT_HASH_MAX_DIGEST];
    uint32_t rc = hash_m_prime(hash, digest, len, db + db_len - salt_len, salt_len, h2);
    if (rc == SW_RSA_SUCCESS && vesk_SW_ct_compare(h2, h, vesk_SW_RSA_digest_len(hash)) != 0) {
        rc = SW_RSA_ERR_VERIFY_MISMATCH;
    }
    vesk_SW_memset(h2, 0, sizeof h2);
    return rc;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_RSA_pss_encode(const uint8_t *digest, uint32_t len, uint32_t salt_len, uint32_t mod_bits,
                                uint32_t hash, uint8_t *out, uint32_t *capacity) {
    if ((digest == nullptr && len != 0) || !known_hash(hash) || out == nullptr || capacity == nullptr) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    const uint32_t h_len = vesk_SW_RSA_digest_len(hash);
    const uint64_t needed = static_cast<uint64_t>(salt_len) + h_len + 2;
    if (mod_bits < 2) return SW_RSA_ERR_MSG_TOO_LONG;
    const uint32_t em_bits = mod_bits - 1, em_len = (em_bits + 7) / 8;
    if (*capacity < em_len || *capacity < needed || em_len < needed) return SW_RSA_ERR_MSG_TOO_LONG;

    const uint32_t db_len = em_len - h_len - 1;
    uint8_t *db = out, *h = out + db_len;
    uint8_t *mask = vesk_SW_RSA_alloc_bytes(db_len);
    if (mask == nullptr) return SW_RSA_ERR_NO_MEMORY;
    // DB = PS || 01 || salt, the salt drawn straight into its place.
    uint8_t *salt = db + db_len - salt_len;
    vesk_SW_memset(db, 0, db_len - salt_len);
    db[db_len - salt_len - 1] = 0x01;
    uint32_t rc = salt_len != 0 && vesk_SW_random(salt, salt_len) != 0 ? SW_RSA_FAILURE : SW_RSA_SUCCESS;
    if (rc == SW_RSA_SUCCESS) rc = hash_m_prime(hash, digest, len, salt, salt_len, h);
    if (rc == SW_RSA_SUCCESS) {
        uint32_t m = vesk_SW_RSA_mgf1(hash, h, h_len, mask, db_len);
        if (m != 0) rc = hash_failure(static_cast<int32_t>(m));
    }
    if (rc == SW_RSA_SUCCESS) {
        for (uint32_t i = 0; i < db_len; ++i) db[i] ^= mask[i];
        db[0] &= top_mask(em_len, em_bits);
        out[em_len - 1] = 0xbc;
        *capacity = em_len;
    } else {
        vesk_SW_memset(out, 0, em_len);
    }
    vesk_SW_wipe_free(mask, db_len);
    return rc;
}

uint32_t vesk_SW_RSA_pss_verify(const uint8_t *digest, uint32_t len, const uint8_t *block, uint32_t block_len,
                                uint32_t salt_len, uint32_t mod_bits, uint32_t hash) {
    if ((digest == nullptr && len != 0) || block == nullptr || block_len == 0) return SW_RSA_ERR_INVALID_ARG;
    if (!known_hash(hash)) return SW_RSA_ERR_INVALID_ARG;
    if (mod_bits < 2) return SW_RSA_ERR_VERIFY_MISMATCH;
    const uint32_t h_len = vesk_SW_RSA_digest_len(hash);
    const uint32_t em_bits = mod_bits - 1, em_len = (em_bits + 7) / 8;
    const uint64_t needed = static_cast<uint64_t>(salt_len) + h_len + 2;
    if (em_len > block_len || block_len < needed || em_len < needed) return SW_RSA_ERR_VERIFY_MISMATCH;

    const uint32_t db_len = em_len - h_len - 1;
    uint8_t *db = vesk_SW_RSA_alloc_bytes(db_len);
    if (db == nullptr) return SW_RSA_ERR_NO_MEMORY;
    uint32_t rc = unmask_db(block, em_len, em_bits, hash, db);
    if (rc == SW_RSA_SUCCESS) {
        // PS must be all zero and the 01 stand right before the salt.
        const uint32_t separator = db_len - salt_len - 1;
        for (uint32_t i = 0; i < separator; ++i) {
            if (db[i] != 0) rc = SW_RSA_ERR_VERIFY_MISMATCH;
        }
        if (db[separator] != 0x01) rc = SW_RSA_ERR_VERIFY_MISMATCH;
    }
    if (rc == SW_RSA_SUCCESS) rc = check_h(digest, len, db, db_len, salt_len, block + db_len, hash);
    vesk_SW_wipe_free(db, db_len);
    return rc;
}

uint32_t vesk_SW_RSA_pss_verify_auto_salt(const uint8_t *digest, uint32_t len, const uint8_t *block,
                                          uint32_t block_len, uint32_t mod_bits, uint32_t hash) {
    if ((digest == nullptr && len != 0) || block == nullptr || block_len == 0) return SW_RSA_ERR_INVALID_ARG;
    if (!known_hash(hash)) return SW_RSA_ERR_INVALID_ARG;
    if (mod_bits % 8 == 1) return SW_RSA_ERR_UNSUPPORTED;
    if (mod_bits < 2) return SW_RSA_ERR_VERIFY_MISMATCH;
    const uint32_t h_len = vesk_SW_RSA_digest_len(hash);
    const uint32_t em_bits = mod_bits - 1, em_len = (em_bits + 7) / 8;
    // EM must hold at least one byte of DB besides H and the trailer.
    if (em_len > block_len || h_len > block_len || static_cast<uint64_t>(em_len) < h_len + 2ull) {
        return SW_RSA_ERR_VERIFY_MISMATCH;
    }

    const uint32_t db_len = em_len - h_len - 1;
    uint8_t *db = vesk_SW_RSA_alloc_bytes(db_len);
    if (db == nullptr) return SW_RSA_ERR_NO_MEMORY;
    uint32_t rc = unmask_db(block, em_len, em_bits, hash, db);
    uint32_t salt_len = 0;
    if (rc == SW_RSA_SUCCESS) {
        // A non-zero first byte must be the separator itself; otherwise the
        // separator is the first non-zero byte after it.
        uint32_t at = 0;
        if (db[0] == 0) {
            at = 1;
            while (at < db_len && db[at] == 0) ++at;
        }
        if (at == db_len || db[at] != 0x01) {
            rc = SW_RSA_ERR_VERIFY_MISMATCH;
        } else {
            salt_len = db_len - at - 1;
            if (salt_len < kMinRecoveredSalt) rc = SW_RSA_ERR_VERIFY_MISMATCH;
        }
    }
    if (rc == SW_RSA_SUCCESS) rc = check_h(digest, len, db, db_len, salt_len, block + db_len, hash);
    vesk_SW_wipe_free(db, db_len);
    return rc;
}

}  // extern "C"
