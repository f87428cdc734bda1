/*
 * Finding the fixed-base table of a loaded curve (see ecc_base.h): the
 * curve's p, a, b, n and G must equal a record's limb for limb, and the
 * point must be the context's own G in Montgomery form. Everything compared
 * is public, so the comparisons may stop early.
 */
#include "ec/ecc_base.h"

namespace {

bool same(const uint32_t *x, const uint32_t *y, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

}  // namespace

extern "C" const ostra_base_table *ostra_base_for(const vesk_ecc_ctx *ctx, const ostra_point *P) {
    if (ctx == nullptr || P == nullptr || P->flags != OSTRA_POINT_Z_ONE) return nullptr;
    const uint32_t L = static_cast<uint32_t>(ctx->p_mod.limbs);
    const uint32_t Ln = static_cast<uint32_t>(ctx->n_mod.limbs);
    if (!same(P->X, ctx->g_mont.X, L) || !same(P->Y, ctx->g_mont.Y, L) || !same(P->Z, ctx->g_mont.Z, L)) return nullptr;
    for (const ostra_base_table &t : ostra_base_tables) {
        if (t.limbs != L || Ln > OSTRA_LIMBS) continue;
        if (same(t.p, ctx->p, OSTRA_LIMBS) && same(t.a, ctx->a, OSTRA_LIMBS) && same(t.b, ctx->b, OSTRA_LIMBS) &&
            same(t.n, ctx->n, OSTRA_LIMBS) && same(t.gx, ctx->g.x.limbs, OSTRA_LIMBS) &&
            same(t.gy, ctx->g.y.limbs, OSTRA_LIMBS))
            return &t;
    }
    return nullptr;
}
