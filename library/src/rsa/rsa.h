/*
 * The library's RSA service above the big-number layer:
 *
 *   - the four padded entries (slots C3-C6): encryption and decryption with
 *     PKCS#1 v1.5 block type 2, OAEP or no padding; signing and
 *     verification with PKCS#1 v1.5 block type 1, PSS (given or recovered
 *     salt length) or no padding (rsa_ops.cpp), all over the raw key
 *     operation vesk_SW_RSA_exptmod (rsa_exptmod.cpp, declared in bigint.h);
 *   - the padding layer: PKCS#1 v1.5 (rsa_pkcs1.cpp), OAEP (rsa_oaep.cpp),
 *     PSS (rsa_pss.cpp) and MGF1 (rsa_mgf1.cpp);
 *   - PKCS#8 private-key parsing (slot C1) over a lenient DER reader
 *     (pkcs8_der.cpp, pkcs8_parse.cpp);
 *   - key generation (slot C2, rsa_keygen.cpp).
 *
 * Naming: entries and padding operations read vesk_SW_RSA_<scheme>_<verb>,
 * the DER reader vesk_SW_der_<verb>.
 *
 * Results: the entries and the padding layer return the RSA codes of
 * sw_types.h; SW_RSA_ERR_MSG_TOO_LONG and SW_RSA_ERR_VERIFY_MISMATCH never
 * leave the padding layer. PKCS#8 parsing returns the software crypto
 * codes (SW_CRYPTO_*), the DER reader its own small codes below.
 *
 * Sizes: k is the modulus's byte length and modBits = 8k (the bit length
 * rounded up to whole bytes); the padding layer works on k' = ceil(modBits/8)
 * bytes, which is k again.
 */
#ifndef BASALT_RSA_H
#define BASALT_RSA_H

#include "basalt/sw_types.h"
#include "bignum/bigint.h"
#include "core/sw_support.h"

VESK_BEGIN_C

/* ---- Hash records ------------------------------------------------------ */

/* Digest size and DER DigestInfo prefix per hash identifier 0..7; records
 * 0 and 1 (none) are empty. */
typedef struct vesk_SW_RSA_hash_record {
    uint32_t digest_len;
    uint32_t prefix_len;
    uint8_t prefix[32];
} vesk_SW_RSA_hash_record;

#define VESK_SW_RSA_HASH_RECORDS 8u
extern const vesk_SW_RSA_hash_record vesk_SW_RSA_hash_info[VESK_SW_RSA_HASH_RECORDS];

/* Digest size of identifiers 2..7, else 0. */
uint32_t vesk_SW_RSA_digest_len(uint32_t hash);

/* ---- Entries (slots C3-C6) --------------------------------------------- */

uint32_t vesk_SW_RSA_encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);
uint32_t vesk_SW_RSA_decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);
uint32_t vesk_SW_RSA_sign(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                          const uint8_t *digest, uint32_t digest_len, uint8_t *sig, uint32_t *sig_len);
uint32_t vesk_SW_RSA_verify(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss,
                            uint32_t hash, const uint8_t *digest, uint32_t digest_len, const uint8_t *sig,
                            uint32_t sig_len);

/* ---- Padding layer ----------------------------------------------------- *
 * *capacity holds the output room on entry. */

/* Block type 2 (00 02 PS 00 M, PS random and non-zero) or 1 (00 01 FF..FF 00
 * DigestInfo-prefix M) over k' bytes; *capacity = k' on success. 0; 1 short
 * random draw; 4 capacity below k' (k' written back) or a digest of the
 * wrong size; 6 argument; 8 hash identifier or block type; 4100 too long. */
uint32_t vesk_SW_RSA_pkcs1_v15_encode(const uint8_t *msg, uint32_t len, uint32_t type, uint32_t mod_bits,
                                      uint32_t hash, uint8_t *out, uint32_t *capacity);
/* Block type 2 only, in constant time: the header, separator and padding
 * length are checked with masks and the message is moved into place by
 * fixed passes, so that neither the branches nor the addresses depend on
 * the block. The block is rearranged in the process (the caller wipes it).
 * 0 with *capacity = message length; 1 bad block or message longer than
 * *capacity (output and *capacity untouched); 6 argument. */
uint32_t vesk_SW_RSA_pkcs1_v15_decode(uint8_t *block, uint32_t len, uint32_t type, uint32_t mod_bits,
                                      uint8_t *out, uint32_t *capacity);

/* OAEP identifiers 2..11 (label hash, MGF1 hash): 2 SHA-1, 3 SHA-256, 4 SHA-224,
 * 5 SHA-384, 6 SHA-512 with MGF1 over the same hash; 7 MD5, 8 SHA-256,
 * 9 SHA-224, 10 SHA-384, 11 SHA-512 with MGF1 over SHA-1. */
uint32_t vesk_SW_RSA_oaep_label_hash(uint32_t oaep_id);
uint32_t vesk_SW_RSA_oaep_mgf1_hash(uint32_t oaep_id);

/* 00 || maskedSeed || maskedDB over k' bytes, the seed drawn as one hLen-byte
 * draw. 0 (*capacity = k'); 1 short draw or hash failure; 5 no memory;
 * 6 argument; 4100 capacity below k', a modulus too small for the hash
 * (k' < 2 hLen + 2) or a message over k' - 2 hLen - 2 bytes. */
uint32_t vesk_SW_RSA_oaep_encode(const uint8_t *msg, uint32_t len, const uint8_t *label, uint32_t label_len,
                                 uint32_t mod_bits, uint32_t oaep_id, uint8_t *out, uint32_t *capacity);
/* In constant time as the PKCS#1 v1.5 decoding; the output needs k' bytes
 * of room. 0 with *capacity = message length; 1 bad block, room below k',
 * block length other than k', a modulus too small for the hash, or a hash
 * failure; 5 no memory; 6 argument. */
uint32_t vesk_SW_RSA_oaep_decode(const uint8_t *block, uint32_t len, const uint8_t *label, uint32_t label_len,
                                 uint32_t mod_bits, uint32_t oaep_id, uint8_t *out, uint32_t *capacity);

/* EMSA-PSS with emBits = modBits - 1 and one salt_len-byte draw (none for
 * an empty salt). 0 with *capacity = emLen; 1 short draw or hash failure;
 * 5 no memory; 6 argument; 4100 room or emLen below salt_len + hLen + 2. */
uint32_t vesk_SW_RSA_pss_encode(const uint8_t *digest, uint32_t len, uint32_t salt_len, uint32_t mod_bits,
                                uint32_t hash, uint8_t *out, uint32_t *capacity);
/* 0 valid; 1 hash failure; 5 no memory; 6 argument; 4096 not valid. */
uint32_t vesk_SW_RSA_pss_verify(const uint8_t *digest, uint32_t len, const uint8_t *block, uint32_t block_len,
                                uint32_t salt_len, uint32_t mod_bits, uint32_t hash);
/* The same with the salt length read from the block; salts under 16 bytes
 * are refused. 8 for modBits = 1 mod 8. */
uint32_t vesk_SW_RSA_pss_verify_auto_salt(const uint8_t *digest, uint32_t len, const uint8_t *block,
                                          uint32_t block_len, uint32_t mod_bits, uint32_t hash);

/* MGF1 (RFC 8017, B.2.1) over hash identifier 2..7. 0; 6 argument; or the
 * failing hash step's code (non-zero). */
uint32_t vesk_SW_RSA_mgf1(uint32_t hash, const uint8_t *seed, uint32_t seed_len, uint8_t *out, uint32_t out_len);

/* Replaces every zero byte, from the last to the first, by single-byte
 * draws until a non-zero one comes. 0; 1 when a draw comes back short or
 * 256 draws in a row give zero (a broken source). */
uint32_t vesk_SW_RSA_nonzero_fill(uint8_t *buf, uint32_t len);

/* ---- PKCS#8 (slot C1) and its DER reader -------------------------------- */

uint32_t vesk_SW_RSA_pkcs8_parse(const uint8_t *der, uint16_t der_len, vesk_pkcs8_key *out);

/* Results of the DER reader. */
enum {
    VESK_DER_OK = 0,
    VESK_DER_TAG_MISMATCH = 1,
    VESK_DER_NOTHING_LEFT = 2,
    VESK_DER_MALFORMED = 3,
    VESK_DER_MISSING_ARG = 4,
};

/* Tags the reader is asked for: universal ones by number (the constructed
 * bit ignored), context-specific ones as their whole first byte, 0 for any. */
enum {
    VESK_DER_ANY = 0,
    VESK_DER_INTEGER = 2,
    VESK_DER_BIT_STRING = 3,
    VESK_DER_OCTET_STRING = 4,
    VESK_DER_OID = 6,
    VESK_DER_SEQUENCE = 16,
    VESK_DER_CONTEXT_1 = 0xA1,
};

/* A window on DER bytes: `left` bytes from `p` on. An element of indefinite
 * length gets the rest of its parent as its window and `indefinite` set;
 * it ends at an end-of-contents pair 00 00 inside that window. */
typedef struct vesk_der_cursor {
    const uint8_t *p;
    uint16_t left;
    uint8_t indefinite;
} vesk_der_cursor;

/* A length at the cursor (advanced past it): 0; 3 three or more length
 * bytes, or bytes missing. *indefinite = 1 for 0x80 (then *len = 0). */
uint32_t vesk_SW_der_read_length(vesk_der_cursor *c, uint16_t *len, uint8_t *indefinite);
/* The outermost element, which must be a SEQUENCE (1 otherwise): a cursor
 * over its content, bounded by the len bytes given, and in *element_len the
 * header plus the content length it states (which may exceed len). */
uint32_t vesk_SW_der_open_sequence(const uint8_t *der, uint16_t len, vesk_der_cursor *content,
                                   uint32_t *element_len);
/* The next element of parent: 0 with a cursor over its content and the
 * parent past it (at its content for an indefinite one); 1 tag mismatch
 * (parent unchanged); 2 nothing left; 3 malformed, or an element reaching
 * beyond its parent, or an indefinite length for a tag other than
 * SEQUENCE or any. */
uint32_t vesk_SW_der_read(vesk_der_cursor *parent, uint32_t tag, vesk_der_cursor *child);
/* After a constructed child has been read through: a definite one must be
 * empty and end where the parent stands; an indefinite one must stand at
 * 00 00, which the parent then skips. 0 or 3. */
uint32_t vesk_SW_der_close(vesk_der_cursor *parent, const vesk_der_cursor *child);
/* A top-level cursor must be empty, or hold exactly 00 00 when indefinite.
 * 0 or 3. */
uint32_t vesk_SW_der_finish(const vesk_der_cursor *c);

/* ---- Key generation (slot C2) ------------------------------------------ */

/* 0; 1 the random source failed; 5 no memory; 6 argument (also modulus
 * lengths below 16 bytes or not a multiple of 8, and exponents that are
 * even or below 3). */
uint32_t vesk_SW_RSA_keypair_generate(vesk_rsa_key *key, uint32_t mod_len, const uint8_t *e, uint32_t e_len);
/* A probable prime of `bytes` bytes (a multiple of 4, at least 8) with its
 * top two bits set and e not dividing p - 1, into candidate (a whole
 * record); *minus_one = p - 1. Yields before every candidate. 0; 1 the
 * random source failed (the candidate draw, or the prime test's bases). */
uint32_t vesk_SW_RSA_gen_prime(vesk_bigint *candidate, const vesk_rsa_key *key, uint32_t bytes,
                               vesk_bigint *minus_one, const vesk_bigint *one, vesk_bigint *remainder);
/* out = d mod (prime - 1). 0; 1 a step failed; 5 no memory. */
uint32_t vesk_SW_RSA_crt_exponent(vesk_bigint *out, const vesk_bigint *d, const vesk_bigint *prime);
/* Encrypts m with e, decrypts with d (constant-time exponentiation) and
 * compares in constant time: 0 the pair works, 1 it does not, 5 no memory.
 * c and m2 are scratch records (wiped by the caller). */
uint32_t vesk_SW_RSA_keygen_selftest(const vesk_bigint *n, const vesk_bigint *e, const vesk_bigint *d,
                                     vesk_bigint *m, vesk_bigint *c, vesk_bigint *m2);

VESK_END_C

/* ---- Constant-time helpers of the decodings (C++ only) ------------------ *
 * On the masks of support/ct.h. */
#ifdef __cplusplus

/* A buffer of len bytes from the support wrappers, or null; released with
 * vesk_SW_wipe_free. */
static inline uint8_t *vesk_SW_RSA_alloc_bytes(uint32_t len) {
    void *mem = nullptr;
    vesk_SW_alloc(&mem, len);
    return static_cast<uint8_t *>(mem);
}

/* buf[0 .. len - shift) = buf[shift .. len) for a secret shift below len,
 * by one pass per bit of len: each pass moves by its power of two or keeps
 * every byte, so the addresses touched depend on len only. Bytes past
 * len - shift are left stale. */
static inline void vesk_SW_ct_shift_left(uint8_t *buf, uint32_t len, uint32_t shift) {
    for (uint32_t step = 1; step < len; step <<= 1) {
        const uint32_t take = vsup_ct_mask_nonzero(shift & step);
        for (uint32_t i = 0; i + step < len; ++i) {
            buf[i] = static_cast<uint8_t>(vsup_ct_select(take, buf[i + step], buf[i]));
        }
    }
}

/* out[j] = src[j] for j below a secret count, over count_max positions,
 * and only where mask is set; other bytes keep their value. */
static inline void vesk_SW_ct_copy_prefix(uint8_t *out, const uint8_t *src, uint32_t count_max, uint32_t count,
                                          uint32_t mask) {
    for (uint32_t j = 0; j < count_max; ++j) {
        const uint32_t take = mask & vsup_ct_mask_lt(j, count);
        out[j] = static_cast<uint8_t>(vsup_ct_select(take, src[j], out[j]));
    }
}

#endif

#endif
