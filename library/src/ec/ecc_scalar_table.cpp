/*
 * The shared pieces of the scalar multiplication (ecc_scalar.h): the
 * window table of P's odd multiples, the recoding into odd digits, and
 * the table reads. Nothing here branches on a secret: the constant-time
 * read scans every entry under masks.
 */
#include "ec/ecc_scalar.h"
#include "core/sw_support.h"

namespace ostra_scalar {

namespace {

// -sigma (15 + k mod 2) P, the correction that turns J P into k P, from
// 15 P and 16 P.
void correction_from(const ostra_curve_ops *c, const uint32_t *x15, const uint32_t *y15, const uint32_t *x16,
                     const uint32_t *y16, const recoded *r, ostra_point *out) {
    const uint32_t L = c->f.L;
    uint32_t x[OSTRA_LIMBS], y[OSTRA_LIMBS], neg[OSTRA_LIMBS];
    ostra_copy(x, x15, L);
    ostra_copy(y, y15, L);
    vsup_ct_copy_words(x, x16, L, r->odd);
    vsup_ct_copy_words(y, y16, L, r->odd);
    ostra_neg(neg, y, &c->ctx->p_mod);
    vsup_ct_copy_words(y, neg, L, ~r->negative);
    affine_point(c, out, x, y);
    ostra_wipe(x, sizeof x);
    ostra_wipe(y, sizeof y);
    ostra_wipe(neg, sizeof neg);
}

}  // namespace

void wipe_table(affine_table *t) { ostra_wipe(t, sizeof *t); }

// T = P, 3P, ..., 15P, 16P made affine with one blinded inversion.
int32_t build_table(ostra_curve_ops *c, affine_table *t, const ostra_point *P, bool public_scalar) {
    const vesk_ecc_ctx *ctx = c->ctx;
    const ostra_modulus *p = &ctx->p_mod;
    ostra_field *f = &c->f;
    const uint32_t L = f->L;
    ostra_point T[kEntries + 1], twice;
    int32_t rc = 0;
    vesk_SW_memcpy(&T[0], P, sizeof T[0]);
    rc |= ostra_point_double(&twice, P, ctx);
    for (uint32_t i = 1; i < kEntries; ++i) rc |= ostra_point_add(&T[i], &T[i - 1], &twice, ctx);
    rc |= ostra_point_add(&T[kEntries], &T[kEntries - 1], P, ctx);

    // Prefix products of the Z, one inversion of the last (blinded by a
    // random lambda), then back down the chain.
    uint32_t prefix[kEntries + 1][OSTRA_LIMBS], lambda[OSTRA_LIMBS] = {}, inv[OSTRA_LIMBS], zi[OSTRA_LIMBS],
        zz[OSTRA_LIMBS], s[OSTRA_LIMBS];
    for (uint32_t i = 0; i <= kEntries; ++i) {
        rc |= (T[i].flags & OSTRA_POINT_INFINITY) ? -1 : 0;
        if (i == 0)
            ostra_copy(prefix[0], T[0].Z, L);
        else
            fe_mul(f, prefix[i], prefix[i - 1], T[i].Z);
    }
    rc |= ostra_random_below(lambda, 1, p);
    fe_mul(f, s, prefix[kEntries], lambda);
    rc |= ostra_mod_div(inv, p->r2, s, p) != 0 ? -1 : 0;
    fe_mul(f, s, inv, lambda);
    ostra_copy(inv, s, L);
    for (uint32_t i = kEntries + 1; i-- > 0;) {
        if (i > 0) {
            fe_mul(f, zi, inv, prefix[i - 1]);
            fe_mul(f, s, inv, T[i].Z);
            ostra_copy(inv, s, L);
        } else {
            ostra_copy(zi, inv, L);
        }
        fe_sqr(f, zz, zi);
        fe_mul(f, s, T[i].X, zz);
        rc |= ostra_canonical(t->x[i], s, p);
        fe_mul(f, zz, zz, zi);
        fe_mul(f, s, T[i].Y, zz);
        rc |= ostra_canonical(t->y[i], s, p);
    }
    if (!public_scalar) {
        ostra_wipe(T, sizeof T);
        ostra_wipe(&twice, sizeof twice);
        ostra_wipe(prefix, sizeof prefix);
        ostra_wipe(lambda, sizeof lambda);
        ostra_wipe(inv, sizeof inv);
        ostra_wipe(zi, sizeof zi);
        ostra_wipe(zz, sizeof zz);
        ostra_wipe(s, sizeof s);
    }
    return rc;
}

int32_t recode(recoded *r, const uint32_t *k, const vesk_ecc_ctx *ctx, uint32_t flags) {
    const ostra_modulus *n = &ctx->n_mod;
    const uint32_t L = static_cast<uint32_t>(n->limbs);
    uint32_t near[OSTRA_LIMBS] = {}, J[OSTRA_LIMBS + 1] = {};
    int32_t rc = ostra_reduce(near, k, n, OSTRA_RED_NEAREST);
    r->negative = vsup_ct_mask_bit(near[L - 1] >> 31);
    r->odd = vsup_ct_mask_bit(k[0]);
    // J = k + sigma (15 + k mod 2), over L limbs and one spare.
    const uint32_t c = 15u + (k[0] & 1u);
    int64_t carry = static_cast<int32_t>((c ^ r->negative) - r->negative);
    for (uint32_t i = 0; i < L; ++i) {
        carry += k[i];
        J[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    J[L] = static_cast<uint32_t>(carry);
    const int32_t top = (flags & OSTRA_MUL_OWN_DIGITS) ? ostra_top_bit(J, L + 1) : ostra_top_bit(n->m, L);
    r->count = static_cast<uint32_t>(top + 4) / 4;
    if (top < 0 || r->count > kMaxDigits || r->count > 8 * L) {
        r->count = 0;
        rc = -1;
    }
    // Odd digits: an even nibble borrows one from the nibble above.
    uint32_t even_above = 0;
    for (uint32_t i = r->count; i-- > 0;) {
        const uint32_t v = (J[i >> 3] >> (4 * (i & 7))) & 15u;
        const uint32_t even = 1u - (v & 1u);
        r->digit[i] = static_cast<int32_t>(v + even) - 16 * static_cast<int32_t>(even_above);
        even_above = even;
    }
    ostra_wipe(near, sizeof near);
    ostra_wipe(J, sizeof J);
    return rc;
}

entries entries_of(const affine_table *t) {
    return {&t->x[0][0], OSTRA_LIMBS, static_cast<uint32_t>(&t->y[0][0] - &t->x[0][0])};
}

entries base_row(const ostra_base_table *bt, uint32_t i) {
    const uint32_t L = bt->limbs;
    return {bt->entries + static_cast<size_t>(i) * kEntries * 2 * L, 2 * L, L};
}

// (x, y) = d P from the entries, d odd in [-15, 15]: every entry is read,
// from entry `start` on, and the wanted one kept by mask.
void lookup_ct(const ostra_curve_ops *c, const entries &t, int32_t d, uint32_t start, uint32_t *x, uint32_t *y) {
    const uint32_t L = c->f.L;
    const uint32_t sign = vsup_ct_barrier(static_cast<uint32_t>(d >> 31));
    const uint32_t magnitude = (static_cast<uint32_t>(d) ^ sign) - sign;
    const uint32_t index = (magnitude - 1) >> 1;
    for (uint32_t i = 0; i < L; ++i) x[i] = y[i] = 0;
    for (uint32_t j = 0; j < kEntries; ++j) {
        const uint32_t e = (start + j) & (kEntries - 1);
        const uint32_t take = vsup_ct_mask_eq(e, index);
        const uint32_t *ex = t.x(e), *ey = t.y(e);
        for (uint32_t i = 0; i < L; ++i) {
            x[i] |= ex[i] & take;
            y[i] |= ey[i] & take;
        }
    }
    uint32_t neg[OSTRA_LIMBS];
    ostra_neg(neg, y, &c->ctx->p_mod);
    vsup_ct_copy_words(y, neg, L, sign);
    ostra_wipe(neg, sizeof neg);
}

void affine_point(const ostra_curve_ops *c, ostra_point *out, const uint32_t *x, const uint32_t *y) {
    const uint32_t L = c->f.L;
    vesk_SW_memset(out, 0, sizeof *out);
    ostra_copy(out->X, x, L);
    ostra_copy(out->Y, y, L);
    ostra_copy(out->Z, c->ctx->p_r, L);
    out->flags = OSTRA_POINT_Z_ONE;
}

void lookup_public(const ostra_curve_ops *c, const entries &t, int32_t d, ostra_point *out) {
    const uint32_t index = static_cast<uint32_t>((d < 0 ? -d : d) - 1) / 2;
    affine_point(c, out, t.x(index), t.y(index));
    if (d < 0) ostra_neg(out->Y, out->Y, &c->ctx->p_mod);
}

void correction_point(const ostra_curve_ops *c, const affine_table *t, const recoded *r, ostra_point *out) {
    correction_from(c, t->x[kEntries - 1], t->y[kEntries - 1], t->x[kEntries], t->y[kEntries], r, out);
}

// With the fixed-base table: 15 G is row 0's last entry, 16 G row 1's first.
void base_correction(const ostra_curve_ops *c, const ostra_base_table *bt, const recoded *r, ostra_point *out) {
    const entries r0 = base_row(bt, 0), r1 = base_row(bt, 1);
    correction_from(c, r0.x(kEntries - 1), r0.y(kEntries - 1), r1.x(0), r1.y(0), r, out);
}

}  // namespace ostra_scalar
