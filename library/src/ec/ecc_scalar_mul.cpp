/*
 * Scalar multiplication: a fixed 4-bit signed window over a table of the
 * odd multiples P, 3P, ..., 15P (and 16P for the final correction).
 *
 * The scalar k (0 <= k <= n) is recoded into odd digits in [-15, 15]: with
 * sigma the sign of k reduced to the nearest residue modulo n, J = k +
 * sigma (15 + (k mod 2)) is odd, and its D nibbles become D odd digits
 * (D fixed by n for secret scalars). J P is then D - 1 rounds of four
 * doublings and one addition, and k P = J P - sigma (15 or 16) P.
 *
 * For a secret k nothing depends on its value: the digit count, every
 * operation and every address are the same for all k. Table entries are
 * read by scanning all eight under masks, from a random starting entry
 * per digit; the start point gets random projective coordinates and the
 * result is normalised with the constant-time inverse. The accumulator
 * never meets the table entry it is added to when P has order n (all
 * partial sums lie strictly between 15 and n - 15 before the last digit),
 * so the loop adds with the plain formula and only reports a coincidence
 * as a failure; the final correction adds in the constant-time form.
 *
 * For a public k (signature verification, the order check) the table is
 * read directly and the additions branch.
 *
 * A product by the generator of a built-in curve takes its fixed-base
 * table instead (ecc_base.h): one row per digit, so J G is D - 1 additions
 * and no doubling. Added from the lowest digit up, the partial sum before
 * digit i is an odd multiple of G below 16^i in size, never equal to or
 * the negation of the entry added, while 16^(i+1) < n: every digit but the
 * top one adds with the plain formula (a coincidence is reported as a
 * failure), the top one and the correction in the constant-time form.
 */
#include "ec/ecc_scalar.h"
#include "core/sw_support.h"

using namespace ostra_scalar;

namespace {

// Random projective coordinates for a start point: (x l^2, y l^3, l).
int32_t blinded_start(ostra_curve_ops *c, ostra_point *out, const uint32_t *x, const uint32_t *y) {
    ostra_field *f = &c->f;
    uint32_t lambda[OSTRA_LIMBS] = {}, l2[OSTRA_LIMBS];
    const int32_t rc = ostra_random_below(lambda, 1, &c->ctx->p_mod);
    vesk_SW_memset(out, 0, sizeof *out);
    fe_sqr(f, l2, lambda);
    fe_mul(f, out->X, x, l2);
    fe_mul(f, l2, l2, lambda);
    fe_mul(f, out->Y, y, l2);
    ostra_copy(out->Z, lambda, f->L);
    out->flags = 0;
    ostra_wipe(lambda, sizeof lambda);
    ostra_wipe(l2, sizeof l2);
    return rc;
}

// Random scan offsets, three bits per digit position.
struct scan_offsets {
    uint32_t bits[OSTRA_LIMBS] = {};
    uint32_t of(uint32_t i) const { return (bits[((4 * i) >> 5) % OSTRA_LIMBS] >> ((4 * i) & 31)) & 7u; }
};

// The working values of a secret product, wiped when it ends.
struct secret_work {
    scan_offsets offsets;
    uint32_t x[OSTRA_LIMBS], y[OSTRA_LIMBS];
    ostra_point v, sum;
    ~secret_work() { ostra_wipe(this, sizeof *this); }
};

// J G for a secret k over the fixed-base table, then the correction.
int32_t mul_base_secret(ostra_curve_ops *c, ostra_point *out, const ostra_base_table *bt, const recoded *r) {
    const vesk_ecc_ctx *ctx = c->ctx;
    secret_work w;
    int32_t rc = ostra_random_limbs(w.offsets.bits, &ctx->n_mod);
    lookup_ct(c, base_row(bt, 0), r->digit[0], w.offsets.of(0), w.x, w.y);
    rc |= blinded_start(c, out, w.x, w.y);
    uint32_t coincidence = 0;
    const uint32_t top = r->count - 1;
    for (uint32_t i = 1; i < top; ++i) {
        lookup_ct(c, base_row(bt, i), r->digit[i], w.offsets.of(i), w.x, w.y);
        coincidence |= ostra_jac_add_affine(c, out, out, w.x, w.y, nullptr);
    }
    rc |= ostra_fail_if(coincidence);
    lookup_ct(c, base_row(bt, top), r->digit[top], w.offsets.of(top), w.x, w.y);
    affine_point(c, &w.v, w.x, w.y);
    ostra_point_add_ct(&w.sum, out, &w.v, ctx);
    base_correction(c, bt, r, &w.v);
    ostra_point_add_ct(out, &w.sum, &w.v, ctx);
    vesk_SW_memcpy(&w.sum, out, sizeof w.sum);
    return rc | ostra_point_normalise_ct(out, &w.sum, ctx);
}

int32_t mul_secret(ostra_curve_ops *c, ostra_point *out, const affine_table *t, const recoded *r) {
    const vesk_ecc_ctx *ctx = c->ctx;
    secret_work w;
    int32_t rc = ostra_random_limbs(w.offsets.bits, &ctx->n_mod);
    const entries te = entries_of(t);
    const uint32_t top = r->count - 1;
    lookup_ct(c, te, r->digit[top], w.offsets.of(top), w.x, w.y);
    rc |= blinded_start(c, out, w.x, w.y);
    uint32_t coincidence = 0;
    for (uint32_t i = top; i-- > 0;) {
        for (int s = 0; s < 4; ++s) ostra_jac_double(c, out, out);
        lookup_ct(c, te, r->digit[i], w.offsets.of(i), w.x, w.y);
        coincidence |= ostra_jac_add_affine(c, out, out, w.x, w.y, nullptr);
    }
    rc |= ostra_fail_if(coincidence);
    correction_point(c, t, r, &w.v);
    ostra_point_add_ct(&w.sum, out, &w.v, ctx);
    return rc | ostra_point_normalise_ct(out, &w.sum, ctx);
}

// Accumulator for the public scalars: starts at infinity.
int32_t add_public(ostra_point *acc, const ostra_point *q, const vesk_ecc_ctx *ctx) {
    return ostra_point_add(acc, acc, q, ctx);
}

int32_t mul_public(ostra_curve_ops *c, ostra_point *out, const affine_table *const *tables,
                   const recoded *const *codes, uint32_t count) {
    const vesk_ecc_ctx *ctx = c->ctx;
    int32_t rc = 0;
    ostra_point q;
    ostra_point_set_infinity(out, ctx);
    const uint32_t top = codes[0]->count - 1;
    for (uint32_t j = 0; j < count; ++j) {
        lookup_public(c, entries_of(tables[j]), codes[j]->digit[top], &q);
        rc |= add_public(out, &q, ctx);
    }
    for (uint32_t i = top; i-- > 0;) {
        for (int s = 0; s < 4; ++s) rc |= ostra_point_double(out, out, ctx);
        for (uint32_t j = 0; j < count; ++j) {
            lookup_public(c, entries_of(tables[j]), codes[j]->digit[i], &q);
            rc |= add_public(out, &q, ctx);
        }
    }
    for (uint32_t j = 0; j < count; ++j) {
        correction_point(c, tables[j], codes[j], &q);
        rc |= add_public(out, &q, ctx);
    }
    return rc;
}

// out = sum made affine.
int32_t normalised(ostra_point *out, const ostra_point *sum, const vesk_ecc_ctx *ctx) {
    ostra_point copy;
    vesk_SW_memcpy(&copy, sum, sizeof copy);
    return ostra_point_normalise(out, &copy, ctx);
}

// k G for a public k over the fixed-base table: the digits' entries added
// up (branching on the public digits and sums).
int32_t mul_base_public(ostra_curve_ops *c, ostra_point *out, const ostra_base_table *bt, const recoded *r) {
    const vesk_ecc_ctx *ctx = c->ctx;
    int32_t rc = 0;
    ostra_point q;
    ostra_point_set_infinity(out, ctx);
    for (uint32_t i = 0; i < r->count; ++i) {
        lookup_public(c, base_row(bt, i), r->digit[i], &q);
        rc |= add_public(out, &q, ctx);
    }
    base_correction(c, bt, r, &q);
    rc |= add_public(out, &q, ctx);
    return rc;
}

bool usable(const vesk_ecc_ctx *ctx) { return ostra_curve_ready(ctx) != 0; }

}  // namespace

extern "C" {

int32_t ostra_scalar_mul(ostra_point *out, const uint32_t *k, const ostra_point *P, const vesk_ecc_ctx *ctx,
                         uint32_t flags) {
    if (out == P || !usable(ctx)) return -1;
    if (P->flags & OSTRA_POINT_INFINITY) {
        vesk_SW_memcpy(out, P, sizeof *out);
        return 0;
    }
    const bool public_scalar = (flags & OSTRA_MUL_PUBLIC) != 0;
    ostra_curve_ops c;
    ostra_ops_init(&c, ctx);
    recoded r;
    const ostra_base_table *bt = (flags & OSTRA_MUL_OWN_DIGITS) ? nullptr : ostra_base_for(ctx, P);
    if (bt != nullptr) {
        int32_t rc = recode(&r, k, ctx, 0);
        if (r.count != bt->digits) {
            ostra_point_set_infinity(out, ctx);
            rc = -1;
        } else if (public_scalar) {
            ostra_point sum;
            rc |= mul_base_public(&c, &sum, bt, &r);
            rc |= ostra_point_normalise(out, &sum, ctx);
        } else {
            rc |= mul_base_secret(&c, out, bt, &r);
        }
        if (!public_scalar) ostra_wipe(&r, sizeof r);
        ostra_ops_wipe(&c);
        return rc;
    }
    affine_table t;
    int32_t rc = build_table(&c, &t, P, public_scalar);
    rc |= recode(&r, k, ctx, public_scalar ? flags : flags & ~OSTRA_MUL_OWN_DIGITS);
    if (r.count == 0) {
        ostra_point_set_infinity(out, ctx);
        rc = -1;
    } else if (public_scalar) {
        const affine_table *tables[1] = {&t};
        const recoded *codes[1] = {&r};
        rc |= mul_public(&c, out, tables, codes, 1);
        rc |= normalised(out, out, ctx);
    } else {
        rc |= mul_secret(&c, out, &t, &r);
    }
    if (!public_scalar) {
        wipe_table(&t);
        ostra_wipe(&r, sizeof r);
    }
    ostra_ops_wipe(&c);
    return rc;
}

int32_t ostra_scalar_mul2_public(ostra_point *out, const uint32_t *k1, const ostra_point *P1, const uint32_t *k2,
                                 const ostra_point *P2, const vesk_ecc_ctx *ctx) {
    if (out == P1 || out == P2 || !usable(ctx)) return -1;
    if ((P1->flags | P2->flags) & OSTRA_POINT_INFINITY) {
        // A product with infinity is infinity: only the other one counts.
        const bool first = (P1->flags & OSTRA_POINT_INFINITY) == 0;
        if (!first && (P2->flags & OSTRA_POINT_INFINITY)) {
            ostra_point_set_infinity(out, ctx);
            return 0;
        }
        return ostra_scalar_mul(out, first ? k1 : k2, first ? P1 : P2, ctx, OSTRA_MUL_PUBLIC);
    }
    ostra_curve_ops c;
    ostra_ops_init(&c, ctx);
    if (const ostra_base_table *bt = ostra_base_for(ctx, P1)) {
        // k1 G from the fixed-base table, k2 P2 by windows, then the sum.
        affine_table t2;
        recoded r1, r2;
        ostra_point a, b, sum;
        int32_t rc = recode(&r1, k1, ctx, 0);
        rc |= recode(&r2, k2, ctx, 0);
        rc |= build_table(&c, &t2, P2, true);
        if (r1.count != bt->digits || r2.count == 0) {
            ostra_point_set_infinity(out, ctx);
            ostra_ops_wipe(&c);
            return -1;
        }
        const affine_table *tables[1] = {&t2};
        const recoded *codes[1] = {&r2};
        rc |= mul_base_public(&c, &a, bt, &r1);
        rc |= mul_public(&c, &b, tables, codes, 1);
        rc |= ostra_point_add(&sum, &a, &b, ctx);
        rc |= normalised(out, &sum, ctx);
        ostra_ops_wipe(&c);
        return rc;
    }
    affine_table t1, t2;
    recoded r1, r2;
    int32_t rc = build_table(&c, &t1, P1, true);
    rc |= build_table(&c, &t2, P2, true);
    rc |= recode(&r1, k1, ctx, 0);
    rc |= recode(&r2, k2, ctx, 0);
    if (r1.count == 0 || r1.count != r2.count) {
        ostra_point_set_infinity(out, ctx);
        rc = -1;
    } else {
        const affine_table *tables[2] = {&t1, &t2};
        const recoded *codes[2] = {&r1, &r2};
        rc |= mul_public(&c, out, tables, codes, 2);
        rc |= normalised(out, out, ctx);
    }
    ostra_ops_wipe(&c);
    return rc;
}

}  // extern "C"
