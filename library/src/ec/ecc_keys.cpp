/*
 * Key pairs, public keys from private keys, and ECDH on a loaded curve.
 *
 * The private key enters only the constant-time scalar multiplication and
 * the branch-free range test; results are folded into masks, so that the
 * public key computation takes no branch on the key at all. ECDH refuses
 * a private key outside [1, n - 1] before any work (a key of 0 or n would
 * give the point at infinity), and checks that the peer is on the curve
 * and, on curves with a cofactor, in the subgroup of order n.
 */
#include "ec/ecc_ostra.h"
#include "core/sw_support.h"

namespace {

// Clears the point unless ok is all ones.
void keep_if(vesk_ecc_point *q, uint32_t ok) {
    for (uint32_t i = 0; i < OSTRA_LIMBS; ++i) {
        q->x.limbs[i] &= ok;
        q->y.limbs[i] &= ok;
    }
    q->flags &= ok;
}

// Q = d G exported; the output is cleared on any failure.
int32_t public_point(const uint32_t *d, vesk_ecc_point *q, const vesk_ecc_ctx *ctx, int32_t rc) {
    ostra_point Q;
    rc |= ostra_scalar_mul(&Q, d, &ctx->g_mont, ctx, 0);
    rc |= ostra_point_export(q, &Q, ctx);
    ostra_point_wipe(&Q, nullptr);
    keep_if(q, ~vsup_ct_mask_nonzero(static_cast<uint32_t>(rc)));
    return rc;
}

}  // namespace

extern "C" {

int32_t ostra_keypair(uint32_t *d, vesk_ecc_point *q, const vesk_ecc_ctx *ctx) {
    vesk_SW_memset(q, 0, sizeof *q);
    if (!ostra_curve_ready(ctx)) return -1;
    for (uint32_t i = 0; i < OSTRA_LIMBS; ++i) d[i] = 0;
    int32_t rc = ostra_random_below(d, 1, &ctx->n_mod);
    return vsup_ct_declassify(static_cast<uint32_t>(public_point(d, q, ctx, rc))) ? -1 : 0;
}

int32_t ostra_pubkey(const uint32_t *d, vesk_ecc_point *q, const vesk_ecc_ctx *ctx) {
    vesk_SW_memset(q, 0, sizeof *q);
    if (!ostra_curve_ready(ctx)) return -1;
    // Out of range or not, the same work follows: the verdict only decides
    // whether the output is kept.
    const int32_t rc = public_point(d, q, ctx, ostra_check_range(d, 1, &ctx->n_mod));
    return vsup_ct_declassify(static_cast<uint32_t>(rc)) ? -1 : 0;
}

int32_t ostra_ecdh(uint32_t *shared, const uint32_t *d, const vesk_ecc_point *peer, const vesk_ecc_ctx *ctx,
                   uint32_t mode) {
    vesk_SW_memset(shared, 0, 4 * OSTRA_LIMBS);
    if (!ostra_curve_ready(ctx)) return -1;
    uint32_t kind = mode & 0x0eu;
    if (kind == OSTRA_IMPORT_PARITY) kind = OSTRA_IMPORT_X;  // y's sign does not change x of d P
    if (kind != OSTRA_IMPORT_XY && kind != OSTRA_IMPORT_X) return -1;
    if (vsup_ct_declassify(static_cast<uint32_t>(ostra_check_range(d, 1, &ctx->n_mod)))) return -1;

    ostra_point P, S;
    int32_t rc = ostra_point_import(&P, peer, ctx, kind);
    if (rc == 0 && ctx->cofactor != 1 && !(mode & OSTRA_ECDH_NO_ORDER_CHECK)) {
        // n P must be the point at infinity (public scalar: n itself).
        rc |= ostra_scalar_mul(&S, ctx->n, &P, ctx, OSTRA_MUL_PUBLIC);
        if (!(S.flags & OSTRA_POINT_INFINITY)) rc = -1;
    }
    if (rc != 0 || (P.flags & OSTRA_POINT_INFINITY)) {
        ostra_point_wipe(&P, nullptr);
        ostra_point_wipe(&S, nullptr);
        return -1;
    }
    vesk_ecc_point out;
    rc |= ostra_scalar_mul(&S, d, &P, ctx, 0);
    rc |= ostra_point_export(&out, &S, ctx);
    const uint32_t ok = ~vsup_ct_mask_nonzero(static_cast<uint32_t>(rc)) & ~vsup_ct_mask_bit(out.flags >> 6);
    const uint32_t L = static_cast<uint32_t>(ctx->p_mod.limbs);
    for (uint32_t i = 0; i < L; ++i) shared[i] = out.x.limbs[i] & ok;
    ostra_point_wipe(&P, nullptr);
    ostra_point_wipe(&S, nullptr);
    vesk_SW_memset(&out, 0, sizeof out);
    return vsup_ct_declassify(~ok) ? -1 : 0;
}

}  // extern "C"
