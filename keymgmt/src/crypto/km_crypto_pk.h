/*
 * tessera's crypto adapter for RSA, big numbers and curves: the Keymaster
 * paddings and digests in the library's RSA numbers, the big-number steps
 * the RSA code needs, and one result-mapping adapter in front of each RSA,
 * big-number, curve, ECIES and DES call stub, so the key-management code
 * sees Keymaster results only. The adapter keeps no state.
 *
 * Keymaster to library translation (digest 0..6; above 6:
 * KM_ERROR_UNSUPPORTED_DIGEST before the padding is looked at):
 *
 *   digest                 0 NONE 1 MD5 2 SHA1 3 SHA-224 4 SHA-256 5 SHA-384 6 SHA-512
 *   signature hash id      1      7     2      4         3         5         6
 *   OAEP identifier        1      7     2      9         8         10        11
 *
 * so OAEP with SHA1 hashes the label and runs MGF1 with SHA-1, and every
 * other digest hashes the label with itself and runs MGF1 with SHA-1. OAEP
 * never runs with digest NONE (rsa_begin refuses it).
 *
 *   sign     1 NONE -> SW_RSA_PAD_NONE, 5 PKCS1_1_5_SIGN -> SW_RSA_PAD_PKCS1_SIGN,
 *            3 PSS -> SW_RSA_PAD_PSS {hash id, salt length}
 *   verify   as sign, but PSS -> SW_RSA_PAD_PSS_AUTO_SALT
 *   encrypt  1 NONE -> SW_RSA_PAD_NONE, 4 PKCS1_1_5_ENCRYPT -> SW_RSA_PAD_PKCS1_ENC,
 *   decrypt  2 OAEP -> SW_RSA_PAD_OAEP {OAEP id, no label}
 *   (any other padding: KM_ERROR_UNSUPPORTED_PADDING_MODE)
 *
 * Result rules of the adapters in front of the stubs:
 *   negate     a positive library result r comes back as -r, 0 unchanged
 *   minus one  any non-zero result comes back as -1 (the curve adapters)
 *   pass       the stub itself is the adapter: its result, and its
 *              default when the library is not bound, arrive unchanged
 *              (vesk_SW_BIGINT_free, vesk_SW_BIGINT_unsigned_bin_size,
 *              vesk_SW_ECC_binary_to_bigval, vesk_SW_ECC_random_bit_flip,
 *              vesk_SW_ECC_get_random, vesk_SW_ECIES_*, vesk_SW_GENERIC_ECC_deinit,
 *              vesk_SW_DES_*: callers use the stubs of vesk/basalt_stubs.h)
 * Every adapter takes its stub's arguments unchanged and in order. Some
 * have no caller in tessera yet; they are part of the layer all the same.
 */
#ifndef KM_CRYPTO_PK_H
#define KM_CRYPTO_PK_H

#include "basalt/sw_types.h"
#include "basalt/types.h"

VESK_BEGIN_C

/* ---- RSA with the Keymaster enumerations ------------------------------- */

int32_t km2_rsa_sign_hash(vesk_rsa_key *key, uint32_t padding, uint32_t digest, uint32_t salt_len,
                          const uint8_t *data, uint32_t data_len, uint8_t *signature, uint32_t *signature_len);
int32_t km2_rsa_verify_hash(vesk_rsa_key *key, uint32_t padding, uint32_t digest, uint32_t salt_len,
                            const uint8_t *data, uint32_t data_len, const uint8_t *signature,
                            uint32_t signature_len);
int32_t km2_rsa_encrypt(vesk_rsa_key *key, uint32_t padding, uint32_t digest, const uint8_t *input,
                        uint32_t input_len, uint8_t *output, uint32_t *output_len);
int32_t km2_rsa_decrypt(vesk_rsa_key *key, uint32_t padding, uint32_t digest, const uint8_t *input,
                        uint32_t input_len, uint8_t *output, uint32_t *output_len);

/* ---- Big-number steps ---------------------------------------------------- */

/* A new number holding the big-endian bytes, sign cleared: 0, or the
 * failing step's (negative) result; a number that was made stays with the
 * caller, who frees it. */
int32_t km2_rsa_init_key(vesk_bigint **number, const uint8_t *bytes, uint32_t len);

/* 0 when the message is numerically below the key's modulus;
 * KM_ERROR_INVALID_ARGUMENT when it is not; KM_ERROR_MEMORY_ALLOCATION_FAILED
 * when the temporary number was not made or not loaded. */
int32_t km2_util_check_msg_gt_modulus(const uint8_t *msg, uint32_t len, const vesk_rsa_key *key);

/* Magnitudes: 1 a greater, -1 smaller, 0 equal (zero top limbs ignored). */
int32_t km2_bigint_compare(const vesk_bigint *a, const vesk_bigint *b);

/* The number's limbs, most significant first, four big-endian bytes each
 * (the top limb's zero bytes kept): *out_len = 4 x limbs. A capacity below
 * that: -1 with *out_len = 0. */
int32_t km2_bigint_to_be_bytes(uint8_t *out, uint32_t *out_len, const vesk_bigint *number, uint32_t capacity);

/* Clears the used limbs and the count, frees the number. */
void km2_bigint_wipe_free(vesk_bigint *number);

/* Wipes the whole number record and frees it; NULL is ignored. */
void km2_bigint_release(vesk_bigint *number);

/* ---- Result-mapping adapters: RSA and big numbers (negate) --------------- */

int32_t km2_util_rsa_keypair_generate(vesk_rsa_key *key, uint32_t mod_len, const uint8_t *e, uint32_t e_len);
int32_t km2_util_rsa_pkcs8_parse(const uint8_t *der, uint16_t der_len, vesk_pkcs8_key *out);
int32_t km2_util_rsa_sign(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                          const uint8_t *digest, uint32_t digest_len, uint8_t *sig, uint32_t *sig_len);
int32_t km2_util_rsa_verify(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss,
                            uint32_t hash, const uint8_t *digest, uint32_t digest_len, const uint8_t *sig,
                            uint32_t sig_len);
int32_t km2_util_rsa_encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);
int32_t km2_util_rsa_decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);
int32_t km2_BIGINT_read_unsigned_bin(vesk_bigint *a, const uint8_t *bytes, uint32_t len);
int32_t km2_util_init_s_bigint(vesk_bigint **out);
int32_t km2_util_rsa_exptmod(const vesk_rsa_key *key, const uint8_t *in, uint32_t in_len, uint8_t *out,
                             uint32_t *out_len, uint32_t mode);

/* minus one */
int32_t km2_BIGINT_read_radix(vesk_bigint *a, const char *text, uint32_t radix);

/* ---- Curves: P-256 (minus one; the on-curve test gives 0 or 1) ----------- */

int32_t km_p256_keypair_generate(p256_affine *pub, p256_elem *priv);
int32_t km_p256_ecdh(p256_affine *shared, const p256_elem *priv, const p256_affine *peer);
int32_t km_p256_ecdsa_sign(const p256_elem *e, const p256_elem *d, p256_signature *sig);
int32_t km_p256_ecdsa_verify(const p256_elem *e, const p256_affine *q, const p256_signature *sig);
int32_t km_p256_point_on_curve(const p256_affine *point);

/* ---- Curves: the generic curve code (minus one) -------------------------- */

int32_t km_ecc_init(vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b, const char *gx, const char *gy,
                    const char *n, uint32_t cofactor);
int32_t km_ecdsa_sign(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_bigval *priv,
                      vesk_ecc_signature *sig, vesk_ecc_ctx *ctx);
int32_t km_ecdsa_verify(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_point *pub,
                        const vesk_ecc_signature *sig, vesk_ecc_ctx *ctx);
int32_t km_ecdh_shared_key_derive(vesk_ecc_bigval *shared, const vesk_ecc_bigval *priv, const vesk_ecc_point *peer,
                                  vesk_ecc_ctx *ctx);
int32_t km_ecc_keypair_generate(vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx);
int32_t km_ecc_pubkey_from_privkey(const vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx);
int32_t km_ecc_binary_to_bigval(vesk_ecc_bigval *out, const uint8_t *bytes, uint32_t len, vesk_ecc_ctx *ctx,
                                uint32_t type);
int32_t km_ecc_bigval_to_binary(uint8_t *out, uint32_t len, const vesk_ecc_bigval *v, vesk_ecc_ctx *ctx,
                                uint32_t type);
int32_t km_ecc_bigval_less_than(const vesk_ecc_bigval *a, const vesk_ecc_bigval *b, const ostra_modulus *m);
int32_t km_ecc_string_to_bigval(vesk_ecc_bigval *out, const void *src, uint32_t len, uint32_t radix);

VESK_END_C

#endif
