/*
 * ECDSA (FIPS 186-4) on a loaded curve: the digest as a scalar, signing
 * and verification.
 *
 * Signing never handles the nonce k or the private key d in the clear
 * more than it must: k is inverted only as k b for a random b (a
 * constant-time inverse all the same), and d enters only as d + u for a
 * random u, the u part being taken out again: s = (r (d + u) - r u + e) b /
 * (k b). Every draw is fixed in order and size: k (with the three draws of
 * its scalar multiplication), b, then u.
 *
 * Verification handles public values only and computes u1 G + u2 Q in one
 * interleaved pass.
 */
#include "ec/ecc_ostra.h"
#include "core/sw_support.h"

namespace {

constexpr int kSignAttempts = 64;  // r or s is zero with probability about 2/n

inline uint32_t n_limbs(const vesk_ecc_ctx *ctx) { return static_cast<uint32_t>(ctx->n_mod.limbs); }

// v = x of a normalised point, out of Montgomery form, reduced modulo p and
// then modulo n.
int32_t x_mod_n(uint32_t *v, const ostra_point *K, const vesk_ecc_ctx *ctx) {
    uint32_t x[OSTRA_LIMBS] = {};
    int32_t rc = ostra_from_mont(x, K->X, &ctx->p_mod);
    rc |= ostra_reduce_long(v, x, static_cast<uint32_t>(ctx->p_mod.limbs), &ctx->n_mod, 1);
    ostra_wipe(x, sizeof x);
    return rc;
}

struct sign_scratch {
    uint32_t k[OSTRA_LIMBS], km[OSTRA_LIMBS], b[OSTRA_LIMBS], bm[OSTRA_LIMBS], h[OSTRA_LIMBS], w[OSTRA_LIMBS];
    uint32_t r[OSTRA_LIMBS], rm[OSTRA_LIMBS], u[OSTRA_LIMBS], du[OSTRA_LIMBS], t[OSTRA_LIMBS], t2[OSTRA_LIMBS];
    uint32_t s[OSTRA_LIMBS];
    ostra_point K;
};

}  // namespace

extern "C" {

int32_t ostra_digest_to_scalar(uint32_t *e, const uint8_t *digest, uint32_t len, const vesk_ecc_ctx *ctx) {
    const ostra_modulus *n = &ctx->n_mod;
    if (n->capacity != OSTRA_LIMBS || n->m != ctx->n || n->r != ctx->n_r || n->r2 != ctx->n_r2) return -1;
    const uint32_t N = static_cast<uint32_t>(n->bits);
    if (N == 0 || N > 32 * OSTRA_LIMBS) return -1;
    if (static_cast<uint64_t>(len) * 8 <= N) return ostra_from_bytes(e, digest, OSTRA_LIMBS, len);
    // Only the leftmost N bits count.
    const uint32_t whole = N / 8, extra = N % 8;
    if (extra == 0) return ostra_from_bytes(e, digest, OSTRA_LIMBS, whole);
    int32_t rc = ostra_from_bytes(e, digest, OSTRA_LIMBS, whole + 1);
    const ostra_modulus all = {0, OSTRA_LIMBS, OSTRA_LIMBS, 0, nullptr, nullptr, nullptr, 0, 0, 0};
    rc |= ostra_shift_right(e, e, 8 - extra, &all);
    return rc;
}

int32_t ostra_ecdsa_sign(vesk_ecc_signature *sig, const uint32_t *e, const uint32_t *d, const vesk_ecc_ctx *ctx) {
    if (!ostra_curve_ready(ctx)) return -1;
    const ostra_modulus *n = &ctx->n_mod;
    if (vsup_ct_declassify(static_cast<uint32_t>(ostra_check_range(d, 1, n)))) return -1;
    const uint32_t L = n_limbs(ctx);
    sign_scratch z;
    vesk_SW_memset(&z, 0, sizeof z);
    // A step's failure may derive from the nonce (a product that cannot
    // happen for a key in range): it ends the signature through the
    // declassification point.
    auto failed = [](int32_t rc) { return vsup_ct_declassify(static_cast<uint32_t>(rc)) != 0; };
    int32_t rc = -1;
    for (int attempt = 0; attempt < kSignAttempts; ++attempt) {
        // The nonce and its point.
        rc = ostra_random_below(z.k, 1, n);
        rc |= ostra_scalar_mul(&z.K, z.k, &ctx->g_mont, ctx, 0);
        if (failed(rc)) {
            rc = -1;
            break;
        }
        // h = k b, then w = 1 / h; k goes as soon as h exists.
        rc = ostra_random_below(z.b, 1, n);
        if (rc != 0) break;
        rc |= ostra_mont_mul(z.km, z.k, n->r2, n);
        rc |= ostra_mont_mul(z.bm, z.b, n->r2, n);
        rc |= ostra_mont_mul(z.h, z.km, z.bm, n);  // k b in Montgomery form
        ostra_wipe(z.k, sizeof z.k);
        ostra_wipe(z.km, sizeof z.km);
        rc |= ostra_mont_inverse_ct(z.w, z.h, n);
        // r = x(K) mod n.
        rc |= x_mod_n(z.r, &z.K, ctx);
        if (failed(rc)) {
            rc = -1;
            break;
        }
        rc = -1;
        if (vsup_ct_declassify(ostra_is_zero(z.r, n))) continue;
        rc = ostra_random_below(z.u, 0, n);
        if (rc != 0) break;
        // t = r (d + u) - r u + e = e + r d.
        rc |= ostra_mont_mul(z.rm, z.r, n->r2, n);
        rc |= ostra_add(z.du, d, z.u, n);
        rc |= ostra_mont_mul(z.t, z.rm, z.du, n);
        rc |= ostra_mont_mul(z.t2, z.rm, z.u, n);
        rc |= ostra_sub(z.t, z.t, z.t2, n);
        rc |= ostra_add(z.t, z.t, e, n);
        rc |= ostra_canonical(z.t, z.t, n);
        // s = w (t b) = (e + r d) / k.
        rc |= ostra_mont_mul(z.t2, z.t, n->r2, n);
        rc |= ostra_mont_mul(z.du, z.t2, z.bm, n);
        rc |= ostra_mont_mul(z.t, z.w, z.du, n);
        rc |= ostra_from_mont(z.s, z.t, n);
        if (failed(rc)) {
            rc = -1;
            break;
        }
        rc = -1;
        if (vsup_ct_declassify(ostra_is_zero(z.s, n))) continue;
        vesk_SW_memset(sig, 0, sizeof *sig);
        ostra_copy(sig->r.limbs, z.r, L);
        ostra_copy(sig->s.limbs, z.s, L);
        rc = 0;
        break;
    }
    ostra_wipe(&z, sizeof z);
    return rc;
}

int32_t ostra_ecdsa_verify(const uint32_t *e, const vesk_ecc_point *q, const vesk_ecc_signature *sig,
                           const vesk_ecc_ctx *ctx, uint32_t mode) {
    if (!ostra_curve_ready(ctx)) return -1;
    const ostra_modulus *n = &ctx->n_mod;
    const uint32_t L = n_limbs(ctx);
    uint32_t kind = mode & 0x0eu;
    if (kind == OSTRA_IMPORT_PARITY)
        kind |= q->y.limbs[0] & 1u;
    else if (kind != OSTRA_IMPORT_XY)
        return -1;
    if (ostra_check_range(sig->r.limbs, 1, n) != 0 || ostra_check_range(sig->s.limbs, 1, n) != 0) return -1;
    if (q->flags & VESK_ECC_POINT_INFINITY) return -1;

    ostra_point Q, R;
    int32_t rc = ostra_point_import(&Q, q, ctx, kind);
    if (rc != 0) return -1;
    uint32_t w[OSTRA_LIMBS], sm[OSTRA_LIMBS], u1[OSTRA_LIMBS] = {}, u2[OSTRA_LIMBS] = {}, t[OSTRA_LIMBS],
        v[OSTRA_LIMBS];
    rc |= ostra_mont_mul(sm, sig->s.limbs, n->r2, n);
    rc |= ostra_mod_div(w, n->r2, sm, n) != 0 ? -1 : 0;  // 1/s in Montgomery form
    rc |= ostra_mont_mul(t, e, w, n);
    rc |= ostra_canonical(u1, t, n);
    rc |= ostra_mont_mul(t, sig->r.limbs, w, n);
    rc |= ostra_canonical(u2, t, n);
    rc |= ostra_scalar_mul2_public(&R, u1, &ctx->g_mont, u2, &Q, ctx);
    if (rc != 0 || (R.flags & OSTRA_POINT_INFINITY)) return -1;
    rc |= x_mod_n(v, &R, ctx);
    uint8_t got[4 * OSTRA_LIMBS], want[4 * OSTRA_LIMBS];
    rc |= ostra_to_bytes(got, 4 * L, v, L);
    rc |= ostra_to_bytes(want, 4 * L, sig->r.limbs, L);
    if (rc != 0) return -1;
    for (uint32_t i = 0; i < 4 * L; ++i)
        if (got[i] != want[i]) return 1;
    return 0;
}

}  // extern "C"
