/*
 * The generic curve slots of basalt_ecc_ops: argument checks and the
 * translation of the curve library's 0 / non-zero into the slot codes.
 * The work itself is in the ostra_* layers (ecc_ostra.h).
 */
#include "ec/ecc_iface.h"
#include "ec/ecc_ostra.h"
#include "core/sw_support.h"

namespace {

// Puts the curve library behind C functions that return SW_CRYPTO codes: null pointers and zero
// lengths are turned away first, then one ostra_* call does the work and its non-zero result
// becomes SW_CRYPTO_FAILURE. The context is the shared state: init loads the curve into it, the
// signing, verifying, ECDH and key slots work on it, and deinit zeroes it. Values cross this
// interface as limb arrays, so a caller moves between bytes and limbs with the two binary
// conversions. The comparison differs from the rest in that it answers 1 or 0 instead of a status.
inline uint32_t slot_result(int32_t rc) { return rc != 0 ? SW_CRYPTO_FAILURE : SW_CRYPTO_SUCCESS; }

}  // namespace

extern "C" {

uint32_t vesk_SW_GENERIC_ECC_init(vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b, const char *gx,
                                  const char *gy, const char *n, uint32_t cofactor) {
    if (ctx == nullptr || p == nullptr || a == nullptr || b == nullptr || gx == nullptr || gy == nullptr ||
        n == nullptr)
        return SW_CRYPTO_ERR_INVALID_ARG;
    // The final 16 goes with hexadecimal parameter strings, the form in which the ECIES curve
    // table passes them.
    return slot_result(ostra_curve_load(ctx, p, a, b, gx, gy, n, cofactor, 16));
}

uint32_t vesk_SW_GENERIC_ECC_ECDSA_sign(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_bigval *priv,
                                        vesk_ecc_signature *sig, vesk_ecc_ctx *ctx) {
    if (digest == nullptr || digest_len == 0 || priv == nullptr || sig == nullptr || ctx == nullptr)
        return SW_CRYPTO_ERR_INVALID_ARG;
    uint32_t e[OSTRA_LIMBS] = {};
    // A failed conversion means an unbound context, which signing refuses.
    (void)ostra_digest_to_scalar(e, digest, digest_len, ctx);
    const int32_t rc = ostra_ecdsa_sign(sig, e, priv->limbs, ctx);
    // A failed signing leaves an all-zero signature, so no partly written r or s reaches the
    // caller. The argument errors above return before sig is touched.
    if (rc != 0) vesk_SW_memset(sig, 0, sizeof *sig);
    ostra_wipe(e, sizeof e);
    return slot_result(rc);
}

uint32_t vesk_SW_GENERIC_ECC_ECDSA_verify(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_point *pub,
                                          const vesk_ecc_signature *sig, vesk_ecc_ctx *ctx) {
    if (digest == nullptr || digest_len == 0 || pub == nullptr || sig == nullptr || ctx == nullptr)
        return SW_CRYPTO_ERR_INVALID_ARG;
    uint32_t e[OSTRA_LIMBS] = {};
    // A digest that cannot be converted gives SW_CRYPTO_ERR_OPERATION_FAILED, which keeps it apart
    // from a signature that does not verify, reported as SW_CRYPTO_FAILURE.
    if (ostra_digest_to_scalar(e, digest, digest_len, ctx) != 0) return SW_CRYPTO_ERR_OPERATION_FAILED;
    return slot_result(ostra_ecdsa_verify(e, pub, sig, ctx, OSTRA_IMPORT_XY));
}

uint32_t vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(vesk_ecc_bigval *shared, const vesk_ecc_bigval *priv,
                                                    const vesk_ecc_point *peer, vesk_ecc_ctx *ctx) {
    if (shared == nullptr || priv == nullptr || peer == nullptr || ctx == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    // The secret comes back as limbs; a caller that needs bytes for a KDF must convert it at a
    // fixed width.
    return slot_result(ostra_ecdh(shared->limbs, priv->limbs, peer, ctx, OSTRA_IMPORT_XY));
}

uint32_t vesk_SW_GENERIC_ECC_keypair_generate(vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx) {
    if (priv == nullptr || pub == nullptr || ctx == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    return slot_result(ostra_keypair(priv->limbs, pub, ctx));
}

uint32_t vesk_SW_GENERIC_ECC_pubkey_from_privkey(const vesk_ecc_bigval *priv, vesk_ecc_point *pub,
                                                 vesk_ecc_ctx *ctx) {
    if (priv == nullptr || pub == nullptr || ctx == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    return slot_result(ostra_pubkey(priv->limbs, pub, ctx));
}

uint32_t vesk_SW_GENERIC_ECC_binary_to_bigval(vesk_ecc_bigval *out, const uint8_t *bytes, uint32_t len,
                                              vesk_ecc_ctx *ctx, uint32_t type) {
    if (out == nullptr || bytes == nullptr || len == 0 || ctx == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    if (type == VESK_ECC_VALUE_DIGEST) {
        // Clears the full array first, so the conversion starts from zero just as the local e does
        // in sign and verify.
        for (uint32_t i = 0; i < OSTRA_LIMBS; ++i) out->limbs[i] = 0;
        return slot_result(ostra_digest_to_scalar(out->limbs, bytes, len, ctx));
    }
    // For the other types neither type nor ctx reaches the conversion, so the value is not
    // compared with p or n here.
    return slot_result(ostra_from_bytes(out->limbs, bytes, OSTRA_LIMBS, len));
}

uint32_t vesk_SW_GENERIC_ECC_bigval_to_binary(uint8_t *out, uint32_t len, const vesk_ecc_bigval *v,
                                              vesk_ecc_ctx *ctx, uint32_t type) {
    if (out == nullptr || len == 0 || v == nullptr || ctx == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    // The type picks the modulus whose limb count sets how much of v is converted: 4 still takes
    // p, 5 to 9 take n, and 10 has none and ends in the failure below.
    const ostra_modulus *rec = type <= 4 ? &ctx->p_mod : (type <= 9 ? &ctx->n_mod : nullptr);
    // A limb count of zero is what a context holds after deinit. The upper bound keeps the
    // conversion inside v, and the output is zeroed so that a caller ignoring the code does not
    // use stale bytes.
    if (rec == nullptr || rec->limbs == 0 || rec->limbs > OSTRA_LIMBS) {
        vesk_SW_memset(out, 0, len);
        return SW_CRYPTO_FAILURE;
    }
    return slot_result(ostra_to_bytes(out, len, v->limbs, static_cast<uint32_t>(rec->limbs)));
}

uint32_t vesk_SW_GENERIC_ECC_bigval_less_than(const vesk_ecc_bigval *a, const vesk_ecc_bigval *b,
                                              const ostra_modulus *m) {
    if (a == nullptr || b == nullptr || m == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    // A value holds 18 limbs: a longer count would read past it.
    if (m->limbs > OSTRA_LIMBS) return SW_CRYPTO_ERR_INVALID_ARG;
    // Equal values give 0. The error codes above share this return type, so callers must pass
    // valid arguments to read the result as a plain yes or no.
    return ostra_compare(a->limbs, b->limbs, m, OSTRA_CMP_EARLY_EXIT) < 0 ? 1u : 0u;
}

uint32_t vesk_SW_GENERIC_ECC_string_to_bigval(vesk_ecc_bigval *out, const void *src, uint32_t len, uint32_t radix) {
    if (out == nullptr || src == nullptr || len == 0) return SW_CRYPTO_ERR_INVALID_ARG;
    // Needs no context, so values can be parsed before a curve is loaded.
    return slot_result(ostra_load_value(out->limbs, src, len, radix));
}

uint32_t vesk_SW_GENERIC_ECC_deinit(vesk_ecc_ctx *ctx) {
    if (ctx == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    // Clears the curve along with any ECIES descriptor stored in the context, so init must run
    // again before further use.
    vesk_SW_memset(ctx, 0, sizeof *ctx);
    return SW_CRYPTO_SUCCESS;
}

}  // extern "C"
