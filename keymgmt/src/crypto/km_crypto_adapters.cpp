// The result-mapping adapters in front of the library's RSA, big-number and
// curve stubs (km_crypto_pk.h): each passes its arguments on unchanged and
// maps the stub's result into tessera's result space.
#include "km_crypto_pk.h"
#include "vesk/basalt_stubs.h"

namespace {

// A positive library result r becomes -r; 0 (and anything that is already
// negative as a signed word) stays.
int32_t negate(uint32_t result) {
    // The cast comes before the sign test, so a library word with its top bit set is already
    // negative and is returned as it is: 7 becomes -7, 0xFFFFFFFF stays -1. Only positive values
    // are negated, so the negation can't overflow, and callers never see a result above 0.
    const int32_t r = static_cast<int32_t>(result);
    return r > 0 ? -r : r;
}

// Drops the library's code: 5 comes back as -1 here, where negate would give -5. Words that are
// negative when read as signed become -1 too, so a caller learns that the call failed but not why.
int32_t minus_one(uint32_t result) { return result != 0 ? -1 : 0; }

}  // namespace

VESK_BEGIN_C

int32_t km2_util_rsa_keypair_generate(vesk_rsa_key *key, uint32_t mod_len, const uint8_t *e, uint32_t e_len) {
    return negate(vesk_SW_RSA_keypair_generate(key, mod_len, e, e_len));
}

// The length is 16 bits wide, so a larger value is cut down at the call, before this function sees
// it: 65546 would arrive as 10. A caller holding a wider length has to check its range first.
int32_t km2_util_rsa_pkcs8_parse(const uint8_t *der, uint16_t der_len, vesk_pkcs8_key *out) {
    return negate(vesk_SW_RSA_pkcs8_parse(der, der_len, out));
}

// sig_len is a pointer here and a plain value in km2_util_rsa_verify. The adapter neither reads
// nor checks it, so whatever the library requires of it on entry is up to the caller.
int32_t km2_util_rsa_sign(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                          const uint8_t *digest, uint32_t digest_len, uint8_t *sig, uint32_t *sig_len) {
    return negate(vesk_SW_RSA_sign(key, padding, pss, hash, digest, digest_len, sig, sig_len));
}

// Acceptance is the result 0, so compare it with 0 and don't use it as a truth value.
int32_t km2_util_rsa_verify(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss,
                            uint32_t hash, const uint8_t *digest, uint32_t digest_len, const uint8_t *sig,
                            uint32_t sig_len) {
    return negate(vesk_SW_RSA_verify(key, padding, pss, hash, digest, digest_len, sig, sig_len));
}

int32_t km2_util_rsa_encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
    return negate(vesk_SW_RSA_encrypt(key, padding, oaep, in, in_len, out, out_len));
}

int32_t km2_util_rsa_decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
    return negate(vesk_SW_RSA_decrypt(key, padding, oaep, in, in_len, out, out_len));
}

// km2_rsa_init_key hands this negated code on to its caller, while km2_util_check_msg_gt_modulus
// replaces it with a Keymaster code.
int32_t km2_BIGINT_read_unsigned_bin(vesk_bigint *a, const uint8_t *bytes, uint32_t len) {
    return negate(vesk_SW_BIGINT_read_unsigned_bin(a, bytes, len));
}

// Callers test the pointer for null as well as the result, and give the number back through
// km2_bigint_release or km2_bigint_wipe_free.
int32_t km2_util_init_s_bigint(vesk_bigint **out) { return negate(vesk_SW_BIGINT_init(out)); }

int32_t km2_util_rsa_exptmod(const vesk_rsa_key *key, const uint8_t *in, uint32_t in_len, uint8_t *out,
                             uint32_t *out_len, uint32_t mode) {
    return negate(vesk_SW_RSA_exptmod(key, in, in_len, out, out_len, mode));
}

// From here on the library's code is collapsed: a failure 3 is -3 from
// km2_BIGINT_read_unsigned_bin but -1 from this reader.
int32_t km2_BIGINT_read_radix(vesk_bigint *a, const char *text, uint32_t radix) {
    return minus_one(vesk_SW_BIGINT_read_radix(a, text, radix));
}

// The public half comes first here, while km_ecc_keypair_generate takes the private half first.
int32_t km_p256_keypair_generate(p256_affine *pub, p256_elem *priv) {
    return minus_one(vesk_SW_ECC_keypair_generate(pub, priv));
}

int32_t km_p256_ecdh(p256_affine *shared, const p256_elem *priv, const p256_affine *peer) {
    return minus_one(vesk_SW_ECC_ECDH_shared_key_derive(shared, priv, peer));
}

// Both inputs have the same type, so swapping e and d would compile without a warning; keep the
// order.
int32_t km_p256_ecdsa_sign(const p256_elem *e, const p256_elem *d, p256_signature *sig) {
    return minus_one(vesk_SW_ECC_ECDSA_sign(e, d, sig));
}

int32_t km_p256_ecdsa_verify(const p256_elem *e, const p256_affine *q, const p256_signature *sig) {
    return minus_one(vesk_SW_ECC_ECDSA_verify(e, q, sig));
}

// A yes-or-no answer and not a status: any non-zero library result becomes 1. The usual test of
// non-zero as failure must not be applied to it.
int32_t km_p256_point_on_curve(const p256_affine *point) { return vesk_SW_ECC_point_on_curve(point) != 0 ? 1 : 0; }

// Sets up the context that the generic curve calls below take, so it has to succeed before they
// are used. km_ecc_bigval_less_than and km_ecc_string_to_bigval take no context.
int32_t km_ecc_init(vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b, const char *gx, const char *gy,
                    const char *n, uint32_t cofactor) {
    return minus_one(vesk_SW_GENERIC_ECC_init(ctx, p, a, b, gx, gy, n, cofactor));
}

int32_t km_ecdsa_sign(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_bigval *priv,
                      vesk_ecc_signature *sig, vesk_ecc_ctx *ctx) {
    return minus_one(vesk_SW_GENERIC_ECC_ECDSA_sign(digest, digest_len, priv, sig, ctx));
}

int32_t km_ecdsa_verify(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_point *pub,
                        const vesk_ecc_signature *sig, vesk_ecc_ctx *ctx) {
    return minus_one(vesk_SW_GENERIC_ECC_ECDSA_verify(digest, digest_len, pub, sig, ctx));
}

int32_t km_ecdh_shared_key_derive(vesk_ecc_bigval *shared, const vesk_ecc_bigval *priv, const vesk_ecc_point *peer,
                                  vesk_ecc_ctx *ctx) {
    return minus_one(vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(shared, priv, peer, ctx));
}

int32_t km_ecc_keypair_generate(vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx) {
    return minus_one(vesk_SW_GENERIC_ECC_keypair_generate(priv, pub, ctx));
}

int32_t km_ecc_pubkey_from_privkey(const vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx) {
    return minus_one(vesk_SW_GENERIC_ECC_pubkey_from_privkey(priv, pub, ctx));
}

int32_t km_ecc_binary_to_bigval(vesk_ecc_bigval *out, const uint8_t *bytes, uint32_t len, vesk_ecc_ctx *ctx,
                                uint32_t type) {
    return minus_one(vesk_SW_GENERIC_ECC_binary_to_bigval(out, bytes, len, ctx, type));
}

// len goes in by value, so the caller gets no written length back and has to know the output size
// beforehand.
int32_t km_ecc_bigval_to_binary(uint8_t *out, uint32_t len, const vesk_ecc_bigval *v, vesk_ecc_ctx *ctx,
                                uint32_t type) {
    return minus_one(vesk_SW_GENERIC_ECC_bigval_to_binary(out, len, v, ctx, type));
}

// The answer is 0 or -1, never 1, unlike km_p256_point_on_curve; test it against 0.
int32_t km_ecc_bigval_less_than(const vesk_ecc_bigval *a, const vesk_ecc_bigval *b, const ostra_modulus *m) {
    return minus_one(vesk_SW_GENERIC_ECC_bigval_less_than(a, b, m));
}

int32_t km_ecc_string_to_bigval(vesk_ecc_bigval *out, const void *src, uint32_t len, uint32_t radix) {
    return minus_one(vesk_SW_GENERIC_ECC_string_to_bigval(out, src, len, radix));
}

VESK_END_C
