/*
 * Point doubling and addition in Jacobian coordinates (x = X/Z^2,
 * y = Y/Z^3) with a general a: the branch-free formulas, the public
 * operations that handle infinity and equal points by branching, and the
 * constant-time addition that computes the doubling in every call and
 * chooses by mask.
 */
#include "ec/ecc_jacobian.h"
#include "core/sw_support.h"

namespace {

// Two formula routines, one for doubling and one for addition with a shortcut for inputs whose Z
// is one, do the field arithmetic and report zero differences as masks instead of acting on them.
// The exported operations wrap these routines: each sets up a curve-operations record, runs the
// formulas, resolves the exceptional cases and wipes the record. The public pair branches on
// infinity and on equal or opposite inputs, while the constant-time addition computes every
// candidate and selects among them. Code that calls the formula routines directly has to handle
// those cases itself.
inline uint32_t L_of(const ostra_curve_ops *c) { return c->f.L; }

// Writes L limbs of each coordinate and leaves the flags alone. Both formulas call it after their
// last coordinate read, so out may be one of the inputs.
void store(ostra_point *out, const uint32_t *X, const uint32_t *Y, const uint32_t *Z, uint32_t L) {
    ostra_copy(out->X, X, L);
    ostra_copy(out->Y, Y, L);
    ostra_copy(out->Z, Z, L);
}

// The common tail of both additions: from U1, S1, H, R and Z3 / H.
void add_tail(ostra_curve_ops *c, ostra_point *out, const uint32_t *U1, const uint32_t *S1, const uint32_t *H,
              const uint32_t *R, const uint32_t *zh) {
    ostra_field *f = &c->f;
    uint32_t HH[OSTRA_LIMBS], HHH[OSTRA_LIMBS], V[OSTRA_LIMBS], X3[OSTRA_LIMBS], Y3[OSTRA_LIMBS], Z3[OSTRA_LIMBS],
        t[OSTRA_LIMBS];
    // Worked over plain integers, adding (3, 6) and (-2, 4) with both Z = 1 gives H = -5, R = -2,
    // V = 75 and H^3 = -125. Then X3 = 4 - 25 = -21, Y3 = -2 * 96 + 750 = 558 and Z3 = -5, which
    // is the affine point (-0.84, -4.464).
    fe_sqr(f, HH, H);
    fe_mul(f, HHH, H, HH);
    fe_mul(f, V, U1, HH);
    fe_sqr(f, X3, R);
    fe_add(f, t, V, V);
    fe_add(f, t, t, HHH);
    fe_sub(f, X3, X3, t);  // R^2 - H^3 - 2 U1 H^2
    fe_sub_big(f, t, V, X3);
    fe_mul(f, Y3, R, t);
    fe_mul(f, t, S1, HHH);
    fe_sub(f, Y3, Y3, t);  // R (U1 H^2 - X3) - S1 H^3
    // H = 0 makes Z3 zero whatever the other values are, so the output is no usable sum when both
    // inputs share an x. Callers detect this through the returned mask.
    fe_mul(f, Z3, zh, H);
    store(out, X3, Y3, Z3, L_of(c));
    ostra_wipe(HH, sizeof HH);
    ostra_wipe(HHH, sizeof HHH);
    ostra_wipe(V, sizeof V);
    ostra_wipe(X3, sizeof X3);
    ostra_wipe(Y3, sizeof Y3);
    ostra_wipe(t, sizeof t);
}

}  // namespace

// The record keeps a pointer to ctx, so the context must outlive it. Pair each call with
// ostra_ops_wipe.
void ostra_ops_init(ostra_curve_ops *c, const vesk_ecc_ctx *ctx) {
    ostra_field_init(&c->f, &ctx->p_mod);
    c->ctx = ctx;
    // a = p - 3 exactly (a public curve parameter).
    uint32_t t[OSTRA_LIMBS];
    ostra_copy(t, ctx->a, c->f.L);
    uint64_t carry = 3;
    uint32_t differ = 0;
    // Adds 3 to a limb by limb and collects every bit that differs from p. If the lowest limb of a
    // is 0xfffffffe, the running value is 0x100000001: 1 is compared with p[0] and 1 carries into
    // the next limb.
    for (uint32_t i = 0; i < c->f.L; ++i) {
        carry += t[i];
        differ |= static_cast<uint32_t>(carry) ^ ctx->p[i];
        carry >>= 32;
    }
    c->a_minus_3 = differ == 0;
}

void ostra_ops_wipe(ostra_curve_ops *c) { ostra_field_wipe(&c->f); }

// Example on y^2 = x^3 - 3x + 18 over plain integers: (3, 6) with Z = 1 gives S = 432, M = 3 * 2 *
// 4 = 24, X3 = 576 - 864 = -288, Y3 = 24 * 720 - 10368 = 6912 and Z3 = 12, which is the affine
// point (-2, 4).
void ostra_jac_double(ostra_curve_ops *c, ostra_point *out, const ostra_point *in) {
    ostra_field *f = &c->f;
    const uint32_t L = L_of(c);
    const bool z_one = (in->flags & OSTRA_POINT_Z_ONE) != 0;
    uint32_t M[OSTRA_LIMBS], S[OSTRA_LIMBS], YY[OSTRA_LIMBS], X3[OSTRA_LIMBS], Y3[OSTRA_LIMBS], Z3[OSTRA_LIMBS],
        t[OSTRA_LIMBS], u[OSTRA_LIMBS];
    fe_sqr(f, YY, in->Y);
    fe_mul(f, S, in->X, YY);
    fe_shl(f, S, S, 2);  // S = 4 X Y^2
    // With a = -3, 3 X^2 + a Z^4 factors into a difference times a sum, which saves two squarings
    // when Z is not one. For Z = 1, p_r serves as Z^2 because it is one in Montgomery form.
    if (c->a_minus_3) {
        // M = 3 (X - Z^2)(X + Z^2)
        if (z_one)
            ostra_copy(t, c->ctx->p_r, L);
        else
            fe_sqr(f, t, in->Z);
        fe_add(f, u, in->X, t);
        fe_sub(f, t, in->X, t);
        fe_mul(f, M, t, u);
        fe_add(f, t, M, M);
        fe_add(f, M, M, t);
    } else {
        // M = 3 X^2 + a Z^4
        fe_sqr(f, t, in->X);
        fe_add(f, M, t, t);
        fe_add(f, M, M, t);
        if (z_one) {
            fe_add(f, M, M, c->ctx->a_mont);
        } else {
            fe_sqr(f, t, in->Z);
            fe_sqr(f, t, t);
            fe_mul(f, u, t, c->ctx->a_mont);
            fe_add(f, M, M, u);
        }
    }
    fe_sqr(f, X3, M);
    fe_add(f, t, S, S);
    fe_sub(f, X3, X3, t);  // M^2 - 2 S
    fe_sub_big(f, t, S, X3);
    fe_mul(f, Y3, M, t);
    fe_sqr(f, t, YY);
    fe_shl(f, t, t, 3);
    fe_sub(f, Y3, Y3, t);  // M (S - X3) - 8 Y^4
    // Z3 = 2 Y Z, so Y = 0 yields Z3 = 0. That case is not tested here; the callers check Z.
    if (z_one)
        fe_add(f, Z3, in->Y, in->Y);
    else {
        fe_mul(f, Z3, in->Y, in->Z);
        fe_add(f, Z3, Z3, Z3);
    }
    store(out, X3, Y3, Z3, L);
    // The new Z is generally not one, so that flag must go or later calls would skip the Z
    // scaling. An infinity flag on the input is carried over.
    out->flags = in->flags & ~OSTRA_POINT_Z_ONE;
    ostra_wipe(M, sizeof M);
    ostra_wipe(S, sizeof S);
    ostra_wipe(YY, sizeof YY);
    ostra_wipe(X3, sizeof X3);
    ostra_wipe(Y3, sizeof Y3);
    ostra_wipe(Z3, sizeof Z3);
    ostra_wipe(t, sizeof t);
    ostra_wipe(u, sizeof u);
}

// Adds the affine point (x, y) to a. The returned mask is set when both x coordinates agree, and
// r_zero, which may be null, receives the same for y. Both set means equal points; only the first
// means opposite points.
uint32_t ostra_jac_add_affine(ostra_curve_ops *c, ostra_point *out, const ostra_point *a, const uint32_t *x,
                              const uint32_t *y, uint32_t *r_zero) {
    ostra_field *f = &c->f;
    uint32_t ZZ[OSTRA_LIMBS], U1[OSTRA_LIMBS], S1[OSTRA_LIMBS], H[OSTRA_LIMBS], R[OSTRA_LIMBS], Z1[OSTRA_LIMBS],
        t[OSTRA_LIMBS];
    const uint32_t L = L_of(c);
    ostra_copy(U1, a->X, L);
    ostra_copy(S1, a->Y, L);
    ostra_copy(Z1, a->Z, L);
    // With Z1 = 1 the factors Z1^2 and Z1^3 drop out, so the coordinates are subtracted directly.
    if (a->flags & OSTRA_POINT_Z_ONE) {
        fe_sub_big(f, H, x, U1);
        fe_sub_big(f, R, y, S1);
    } else {
        fe_sqr(f, ZZ, Z1);
        fe_mul(f, H, x, ZZ);
        fe_mul(f, t, Z1, ZZ);
        fe_mul(f, R, y, t);
        fe_sub_big(f, H, H, U1);  // U2 - U1
        fe_sub_big(f, R, R, S1);  // S2 - S1
    }
    const uint32_t h_zero = fe_zero_mask(f, H);
    if (r_zero != nullptr) *r_zero = fe_zero_mask(f, R);
    const uint32_t flags = a->flags & ~OSTRA_POINT_Z_ONE;
    add_tail(c, out, U1, S1, H, R, Z1);
    out->flags = flags;
    ostra_wipe(ZZ, sizeof ZZ);
    ostra_wipe(U1, sizeof U1);
    ostra_wipe(S1, sizeof S1);
    ostra_wipe(H, sizeof H);
    ostra_wipe(R, sizeof R);
    ostra_wipe(Z1, sizeof Z1);
    ostra_wipe(t, sizeof t);
    return h_zero;
}

uint32_t ostra_jac_add(ostra_curve_ops *c, ostra_point *out, const ostra_point *a, const ostra_point *b,
                       uint32_t *r_zero) {
    // A Z of one on either side allows the cheaper mixed formula. Swapping the operands in the
    // second case only negates H and R, so the sum and both zero masks keep their meaning.
    if (b->flags & OSTRA_POINT_Z_ONE) return ostra_jac_add_affine(c, out, a, b->X, b->Y, r_zero);
    if (a->flags & OSTRA_POINT_Z_ONE) return ostra_jac_add_affine(c, out, b, a->X, a->Y, r_zero);
    ostra_field *f = &c->f;
    const uint32_t L = L_of(c);
    uint32_t Z1Z1[OSTRA_LIMBS], Z2Z2[OSTRA_LIMBS], U1[OSTRA_LIMBS], S1[OSTRA_LIMBS], H[OSTRA_LIMBS], R[OSTRA_LIMBS],
        zz[OSTRA_LIMBS], t[OSTRA_LIMBS];
    fe_sqr(f, Z1Z1, a->Z);
    fe_sqr(f, Z2Z2, b->Z);
    // Each point is scaled by the other's Z powers, X by the square and Y by the cube, so H and R
    // compare the two points over a common denominator.
    fe_mul(f, U1, a->X, Z2Z2);
    fe_mul(f, H, b->X, Z1Z1);
    fe_mul(f, t, b->Z, Z2Z2);
    fe_mul(f, S1, a->Y, t);
    fe_mul(f, t, a->Z, Z1Z1);
    fe_mul(f, R, b->Y, t);
    fe_sub(f, H, H, U1);
    fe_sub(f, R, R, S1);
    fe_mul(f, zz, a->Z, b->Z);
    const uint32_t h_zero = fe_zero_mask(f, H);
    if (r_zero != nullptr) *r_zero = fe_zero_mask(f, R);
    const uint32_t flags = a->flags & ~OSTRA_POINT_Z_ONE;
    add_tail(c, out, U1, S1, H, R, zz);
    out->flags = flags;
    (void)L;
    ostra_wipe(Z1Z1, sizeof Z1Z1);
    ostra_wipe(Z2Z2, sizeof Z2Z2);
    ostra_wipe(U1, sizeof U1);
    ostra_wipe(S1, sizeof S1);
    ostra_wipe(H, sizeof H);
    ostra_wipe(R, sizeof R);
    ostra_wipe(zz, sizeof zz);
    ostra_wipe(t, sizeof t);
    return h_zero;
}

extern "C" {

int32_t ostra_point_double(ostra_point *out, const ostra_point *in, const vesk_ecc_ctx *ctx) {
    if (in->flags & OSTRA_POINT_INFINITY) {
        if (out != in) vesk_SW_memcpy(out, in, sizeof *out);
        return 0;
    }
    ostra_curve_ops c;
    ostra_ops_init(&c, ctx);
    ostra_jac_double(&c, out, in);
    // Doubling a point with Y = 0 gives Z = 0, which is turned into the proper infinity
    // representation.
    if (fe_zero_mask(&c.f, out->Z)) ostra_point_set_infinity(out, ctx);
    ostra_ops_wipe(&c);
    return 0;
}

int32_t ostra_point_add(ostra_point *out, const ostra_point *a, const ostra_point *b, const vesk_ecc_ctx *ctx) {
    if (a->flags & OSTRA_POINT_INFINITY) {
        if (out != b) vesk_SW_memcpy(out, b, sizeof *out);
        return 0;
    }
    if (b->flags & OSTRA_POINT_INFINITY) {
        if (out != a) vesk_SW_memcpy(out, a, sizeof *out);
        return 0;
    }
    ostra_curve_ops c;
    ostra_ops_init(&c, ctx);
    // The sum goes to a local because out may be a or b, and the equal-point case still needs a
    // afterwards.
    ostra_point sum;
    uint32_t r_zero = 0;
    const uint32_t h_zero = ostra_jac_add(&c, &sum, a, b, &r_zero);
    if (h_zero && r_zero) {
        ostra_jac_double(&c, out, a);  // the same point twice
        if (fe_zero_mask(&c.f, out->Z)) ostra_point_set_infinity(out, ctx);
    } else if (h_zero) {
        ostra_point_set_infinity(out, ctx);  // a point and its negation
    } else {
        vesk_SW_memcpy(out, &sum, sizeof sum);
    }
    ostra_point_wipe(&sum, &ctx->p_mod);
    ostra_ops_wipe(&c);
    return 0;
}

int32_t ostra_point_add_ct(ostra_point *out, const ostra_point *a, const ostra_point *b, const vesk_ecc_ctx *ctx) {
    ostra_curve_ops c;
    ostra_ops_init(&c, ctx);
    ostra_point sum, twice;
    uint32_t r_zero = 0;
    // The flags say which formula applies (public); infinity inputs and the
    // equal-point case are chosen by mask.
    const uint32_t a_inf = vsup_ct_mask_bit(a->flags >> 6), b_inf = vsup_ct_mask_bit(b->flags >> 6);
    const uint32_t h_zero = ostra_jac_add(&c, &sum, a, b, &r_zero);
    ostra_jac_double(&c, &twice, a);
    // Infinite inputs are excluded because their H and R say nothing about whether the points are
    // equal.
    const uint32_t same = h_zero & r_zero & ~a_inf & ~b_inf;
    // The formulas copied flags from their inputs, an infinity bit included, so both candidates
    // start clean before the selection.
    sum.flags = 0;
    twice.flags = 0;
    ostra_point_select(&sum, &twice, same);
    // Read after the doubling may have been selected, so the Z test also catches a doubled point
    // with Y = 0.
    const uint32_t inf = (h_zero & ~r_zero & ~a_inf & ~b_inf) | fe_zero_mask(&c.f, sum.Z);
    ostra_point inf_point;
    ostra_point_set_infinity(&inf_point, ctx);
    ostra_point_select(&sum, &inf_point, inf);
    // These two selections come last so that they override whatever the formulas produced for an
    // infinite input. If both inputs are infinite, b is taken and the next mask is zero.
    ostra_point_select(&sum, b, a_inf);
    ostra_point_select(&sum, a, b_inf & ~a_inf);
    // out is written only now because the selections above still read a and b, either of which it
    // may alias.
    vesk_SW_memcpy(out, &sum, sizeof sum);
    ostra_point_wipe(&sum, &ctx->p_mod);
    ostra_point_wipe(&twice, &ctx->p_mod);
    ostra_ops_wipe(&c);
    return 0;
}

}  // extern "C"
