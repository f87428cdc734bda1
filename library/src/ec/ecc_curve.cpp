/*
 * The curve context (y^2 = x^3 + a x + b over a prime field, with its base
 * point and group order) and the conversions of points into and out of the
 * internal Jacobian form, Montgomery form modulo p.
 *
 * A context is cleared up to its ECIES descriptor, bound to its own
 * buffers, filled from six texts and set up once; every operation then only
 * reads it. Import refuses coordinates at or above p and, for (x, y), a
 * point off the curve; a refused import leaves G in its output so that no
 * half-built point is ever used.
 */
#include <stddef.h>

#include "ec/ecc_field.h"
#include "ec/ecc_ostra.h"
#include "core/sw_support.h"

namespace {

inline uint32_t p_limbs(const vesk_ecc_ctx *ctx) { return static_cast<uint32_t>(ctx->p_mod.limbs); }

// Compares pointers as well as capacity: a context duplicated byte for byte still points into the
// buffers of the one it came from, so it is refused here instead of computing with another
// context's moduli.
bool bound_to_own(const ostra_modulus *rec, const uint32_t *m, const uint32_t *r, const uint32_t *r2) {
    return rec->capacity == OSTRA_LIMBS && rec->m == m && rec->r == r && rec->r2 == r2;
}

// The test lets the normalising functions run in place, since memcpy on overlapping objects is
// undefined.
void copy_point(ostra_point *out, const ostra_point *in) {
    if (out != in) vesk_SW_memcpy(out, in, sizeof *out);
}

// rhs = x^3 + a x + b for X in Montgomery form, lazily reduced.
void curve_rhs(ostra_field *f, uint32_t *rhs, const uint32_t *X, const vesk_ecc_ctx *ctx) {
    // Evaluated as (x^2 + a) x + b, one squaring and one multiplication. The caller has to
    // canonicalise the result or test a difference for zero; its limbs are not fit for direct
    // comparison.
    uint32_t t[OSTRA_LIMBS];
    fe_sqr(f, t, X);
    fe_add(f, t, t, ctx->a_mont);  // x^2 + a
    fe_mul(f, rhs, t, X);          // x^3 + a x
    fe_add(f, rhs, rhs, ctx->b_mont);
    ostra_wipe(t, sizeof t);
}

}  // namespace

extern "C" {

// state becomes 1 as soon as load has bound the buffers, before any text is read, so it does not
// show that setup succeeded. Whoever loads a curve must also keep load's return code.
int32_t ostra_curve_ready(const vesk_ecc_ctx *ctx) {
    return ctx != nullptr && ctx->state == 1 && bound_to_own(&ctx->p_mod, ctx->p, ctx->p_r, ctx->p_r2) &&
           bound_to_own(&ctx->n_mod, ctx->n, ctx->n_r, ctx->n_r2) && ostra_modulus_ready(&ctx->p_mod) &&
           ostra_modulus_ready(&ctx->n_mod) && ctx->p_mod.mont != 0 && ctx->n_mod.mont != 0;
}

// Bad arguments return before the context is touched. After that every step runs even if an
// earlier one failed, and the failures collect in rc, so the old curve is gone even when the
// result is -1.
int32_t ostra_curve_load(vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b, const char *gx,
                         const char *gy, const char *n, uint64_t cofactor, uint32_t radix) {
    if (ctx == nullptr || p == nullptr || a == nullptr || b == nullptr || gx == nullptr || gy == nullptr ||
        n == nullptr || (radix != 10 && radix != 16))
        return -1;
    // The descriptor at the end belongs to ECIES and survives a reload.
    vesk_SW_memset(ctx, 0, offsetof(vesk_ecc_ctx, ecies));
    // Binding has to follow the clearing, which would erase the pointers, and both it and state
    // have to precede setup, which refuses an unbound context.
    int32_t rc = ostra_modulus_bind(&ctx->p_mod, OSTRA_LIMBS, ctx->p, ctx->p_r, ctx->p_r2);
    rc |= ostra_modulus_bind(&ctx->n_mod, OSTRA_LIMBS, ctx->n, ctx->n_r, ctx->n_r2);
    ctx->state = 1;
    const uint32_t unbounded = 0xffffffffu;  // the texts end with their zero
    rc |= ostra_load_value(ctx->p, p, unbounded, radix);
    rc |= ostra_load_value(ctx->a, a, unbounded, radix);
    rc |= ostra_load_value(ctx->b, b, unbounded, radix);
    rc |= ostra_load_value(ctx->g.x.limbs, gx, unbounded, radix);
    rc |= ostra_load_value(ctx->g.y.limbs, gy, unbounded, radix);
    rc |= ostra_load_value(ctx->n, n, unbounded, radix);
    rc |= ostra_curve_setup(ctx, cofactor);
    return rc;
}

// Derives the moduli's constants, the Montgomery forms and the square-root constant from the plain
// p, a, b, G and n, which must already be in place.
int32_t ostra_curve_setup(vesk_ecc_ctx *ctx, uint64_t cofactor) {
    if (ctx == nullptr || ctx->state != 1 || !bound_to_own(&ctx->p_mod, ctx->p, ctx->p_r, ctx->p_r2) ||
        !bound_to_own(&ctx->n_mod, ctx->n, ctx->n_r, ctx->n_r2))
        return -1;
    int32_t rc = ostra_modulus_setup(&ctx->p_mod, 0);
    rc |= ostra_modulus_setup(&ctx->n_mod, 0);
    ctx->cofactor = cofactor;
    // Nothing below is meaningful over a modulus that did not set up.
    if (rc != 0 || !ostra_modulus_ready(&ctx->p_mod) || !ostra_modulus_ready(&ctx->n_mod)) return -1;
    const ostra_modulus *p = &ctx->p_mod;
    const uint32_t L = p_limbs(ctx);
    rc |= ostra_check_below(ctx->a, p);
    rc |= ostra_check_below(ctx->b, p);
    rc |= ostra_check_below(ctx->g.x.limbs, p);
    rc |= ostra_check_below(ctx->g.y.limbs, p);
    // Multiplying by r2 = R^2 mod p enters Montgomery form, as the product is divided by R once.
    // With p = 11 and R = 16, r2 is 3, and a = 4 gives 4 * 3 / 16 = 9 mod 11, which is 4 * 16 mod
    // 11. p must therefore be set up first.
    rc |= ostra_mont_mul(ctx->a_mont, ctx->a, p->r2, p);
    rc |= ostra_mont_mul(ctx->b_mont, ctx->b, p->r2, p);
    rc |= ostra_mont_mul(ctx->g_mont.X, ctx->g.x.limbs, p->r2, p);
    rc |= ostra_mont_mul(ctx->g_mont.Y, ctx->g.y.limbs, p->r2, p);
    ostra_copy(ctx->g_mont.Z, p->r, L);
    // Exactly this flag and nothing else: ostra_base_for compares the whole flags word before it
    // looks for a fixed-base table.
    ctx->g_mont.flags = OSTRA_POINT_Z_ONE;
    switch (ctx->p[0] & 3u) {
    case 1: {
        // Writes p - 1 as q * 2^s with q odd. Bit 0 of p is set and bit 1 clear, so the next set
        // bit is s, and shifting p drops the 1 by itself. For p = 41 (101001 in binary) s is 3 and
        // q is 5, whose length is 6 - 3 = 3 bits. The constant is a nonresidue raised to q.
        const uint32_t s = static_cast<uint32_t>(ostra_low_bit_from(ctx->p, L, 1));
        uint32_t q[OSTRA_LIMBS] = {}, z[OSTRA_LIMBS] = {};
        rc |= ostra_shift_right(q, ctx->p, s, p);
        rc |= ostra_find_nonresidue(z, 0, p);
        if (rc == 0) rc |= ostra_mod_pow(ctx->sqrt_c, z, q, static_cast<uint32_t>(p->bits) - s, p);
        break;
    }
    // Here v^((p + 1) / 4) is a root of a square v, so no constant is needed.
    case 3:
        ostra_wipe_words(ctx->sqrt_c, OSTRA_LIMBS);
        break;
    // An even p cannot be the field's prime.
    default:
        rc = -1;
        break;
    }
    if (cofactor == 0) rc = -1;
    return rc;
}

// Writes (1, 1, 0) with ones in Montgomery form, which satisfies the Jacobian equation Y^2 = X^3 +
// a X Z^4 + b Z^6.
void ostra_point_set_infinity(ostra_point *pt, const vesk_ecc_ctx *ctx) {
    vesk_SW_memset(pt, 0, sizeof *pt);
    ostra_copy(pt->X, ctx->p_r, p_limbs(ctx));
    ostra_copy(pt->Y, ctx->p_r, p_limbs(ctx));
    pt->flags = OSTRA_POINT_INFINITY;
}

// Bits 1 to 3 of mode choose how y is obtained, and bit 0 is the wanted parity of y. Infinity is
// accepted before mode or coordinates are looked at, so a caller that cannot use it must refuse it
// first, as ostra_ecdsa_verify does.
int32_t ostra_point_import(ostra_point *out, const vesk_ecc_point *in, const vesk_ecc_ctx *ctx, uint32_t mode) {
    if (ctx->p_mod.limbs > OSTRA_LIMBS || !ostra_modulus_ready(&ctx->p_mod)) {
        copy_point(out, &ctx->g_mont);
        return -1;
    }
    if (in->flags & VESK_ECC_POINT_INFINITY) {
        ostra_point_set_infinity(out, ctx);
        return 0;
    }
    const ostra_modulus *p = &ctx->p_mod;
    const uint32_t L = p_limbs(ctx);
    vesk_SW_memset(out, 0, sizeof *out);
    // Without the range check x and x + p would name the same point.
    int32_t rc = ostra_check_below(in->x.limbs, p);
    rc |= ostra_mont_mul(out->X, in->x.limbs, p->r2, p);
    ostra_copy(out->Z, p->r, L);
    out->flags = OSTRA_POINT_Z_ONE;
    switch (mode & 0x0eu) {
    case OSTRA_IMPORT_XY:
        rc |= ostra_check_below(in->y.limbs, p);
        rc |= ostra_mont_mul(out->Y, in->y.limbs, p->r2, p);
        if (rc == 0 && !ostra_on_curve(out, ctx)) rc = -1;
        break;
    case OSTRA_IMPORT_X:
    case OSTRA_IMPORT_PARITY: {
        // The extra flag also keeps such a point, even G itself, from matching in ostra_base_for.
        out->flags = OSTRA_POINT_Z_ONE | OSTRA_POINT_Y_DERIVED;
        ostra_field f;
        ostra_field_init(&f, p);
        uint32_t rhs[OSTRA_LIMBS];
        curve_rhs(&f, rhs, out->X, ctx);
        rc |= ostra_canonical(rhs, rhs, p);
        if (rc == 0) rc |= ostra_sqrt(out->Y, rhs, ctx);
        if (rc == 0 && (mode & 0x0eu) == OSTRA_IMPORT_PARITY) {
            uint32_t plain[OSTRA_LIMBS];
            rc |= ostra_from_mont(plain, out->Y, p);
            // The roots y and p - y of a nonzero square have opposite parity because p is odd: for
            // p = 11, 4 pairs with 7. Parity is read from the plain value, since the low bit of
            // the Montgomery form says nothing about it.
            if ((plain[0] & 1u) != (mode & 1u)) rc |= ostra_neg(out->Y, out->Y, p);
        }
        ostra_field_wipe(&f);
        break;
    }
    default:
        rc = -1;
        break;
    }
    if (rc != 0) copy_point(out, &ctx->g_mont);
    return rc;
}

// Z is not divided out, so the point must have been normalised first.
int32_t ostra_point_export(vesk_ecc_point *out, const ostra_point *in, const vesk_ecc_ctx *ctx) {
    // Chosen by mask: the flags of a product of a secret scalar are secret.
    vesk_SW_memset(out, 0, sizeof *out);
    const uint32_t inf = vsup_ct_mask_bit(in->flags >> 6), affine = vsup_ct_mask_bit(in->flags >> 5);
    int32_t rc = ostra_from_mont(out->x.limbs, in->X, &ctx->p_mod);
    rc |= ostra_from_mont(out->y.limbs, in->Y, &ctx->p_mod);
    for (uint32_t i = 0; i < OSTRA_LIMBS; ++i) {
        out->x.limbs[i] &= ~inf;
        out->y.limbs[i] &= ~inf;
    }
    out->flags = VESK_ECC_POINT_INFINITY & inf;
    // A finite point without the Z-is-one flag gives -1. For infinity ~inf is 0, which clears any
    // error, and the result is 0 with zero coordinates.
    return (rc | ostra_fail_if(~affine)) & static_cast<int32_t>(~inf);
}

// Tests the affine equation, which holds for X and Y only while Z is one; any other point,
// infinity included, yields 0.
uint32_t ostra_on_curve(const ostra_point *pt, const vesk_ecc_ctx *ctx) {
    if (!(pt->flags & OSTRA_POINT_Z_ONE) || !ostra_modulus_ready(&ctx->p_mod)) return 0;
    ostra_field f;
    ostra_field_init(&f, &ctx->p_mod);
    uint32_t lhs[OSTRA_LIMBS], rhs[OSTRA_LIMBS];
    fe_sqr(&f, lhs, pt->Y);
    curve_rhs(&f, rhs, pt->X, ctx);
    // The two sides may differ by a multiple of p, so their difference is tested for zero modulo
    // p.
    fe_sub(&f, lhs, lhs, rhs);
    const uint32_t zero = fe_zero_mask(&f, lhs);
    ostra_field_wipe(&f);
    return zero & 1u;
}

int32_t ostra_neg(uint32_t *out, const uint32_t *y, const ostra_modulus *p) { return ostra_sub(out, p->m, y, p); }

void ostra_point_select(ostra_point *out, const ostra_point *candidate, uint32_t bit) {
    const uint32_t mask = vsup_ct_mask_bit(bit);
    // One run of words crosses from X into the following members, so their order and adjacency in
    // ostra_point must not change.
    vsup_ct_copy_words(out->X, candidate->X, 3 * OSTRA_LIMBS + 1, mask);  // X, Y, Z and flags: 55 words
}

// Clears the record's width, or the full width if the record is null or too wide; higher limbs
// keep their contents.
void ostra_point_wipe(ostra_point *pt, const ostra_modulus *rec) {
    const uint32_t L = rec != nullptr && rec->limbs <= OSTRA_LIMBS ? static_cast<uint32_t>(rec->limbs) : OSTRA_LIMBS;
    ostra_wipe_words(pt->X, L);
    ostra_wipe_words(pt->Y, L);
    ostra_wipe_words(pt->Z, L);
    pt->flags = 0;
}

// Branches on the infinity flag, unlike ostra_point_normalise_ct, which suits points from secret
// scalars.
int32_t ostra_point_normalise(ostra_point *out, const ostra_point *in, const vesk_ecc_ctx *ctx) {
    copy_point(out, in);
    const ostra_modulus *p = &ctx->p_mod;
    const uint32_t L = p_limbs(ctx);
    if (in->flags & OSTRA_POINT_INFINITY) {
        ostra_wipe_words(out->Z, OSTRA_LIMBS);
        return 0;
    }
    ostra_field f;
    ostra_field_init(&f, p);
    uint32_t z[OSTRA_LIMBS], z2[OSTRA_LIMBS], t[OSTRA_LIMBS];
    // in->Z holds Z R, so R^2 / (Z R) = R / Z is already the inverse in Montgomery form.
    int32_t rc = ostra_mod_div(z, p->r2, in->Z, p);
    fe_sqr(&f, z2, z);
    // x = X / Z^2 and y = Y / Z^3. Each input coordinate is read before its output is written, so
    // out may equal in.
    fe_mul(&f, t, in->X, z2);
    rc |= ostra_canonical(out->X, t, p);
    fe_mul(&f, z2, z2, z);
    fe_mul(&f, t, in->Y, z2);
    rc |= ostra_canonical(out->Y, t, p);
    ostra_copy(out->Z, p->r, L);
    out->flags |= OSTRA_POINT_Z_ONE;
    ostra_field_wipe(&f);
    return rc;
}

int32_t ostra_point_normalise_ct(ostra_point *out, const ostra_point *in, const vesk_ecc_ctx *ctx) {
    copy_point(out, in);
    const ostra_modulus *p = &ctx->p_mod;
    const uint32_t L = p_limbs(ctx);
    ostra_field f;
    ostra_field_init(&f, p);
    // Infinity is a zero Z or the flag; it is chosen by mask at the end.
    const uint32_t inf = fe_zero_mask(&f, in->Z) | vsup_ct_mask_bit(in->flags >> 6);
    uint32_t z[OSTRA_LIMBS], z2[OSTRA_LIMBS], t[OSTRA_LIMBS];
    // A zero Z has no inverse; the mask drops that expected failure for infinity and keeps it for
    // other points.
    int32_t rc = ostra_mont_inverse_ct(z, in->Z, p) & static_cast<int32_t>(~inf);
    fe_sqr(&f, z2, z);
    fe_mul(&f, t, in->X, z2);
    rc |= ostra_canonical(out->X, t, p);
    fe_mul(&f, z2, z2, z);
    fe_mul(&f, t, in->Y, z2);
    rc |= ostra_canonical(out->Y, t, p);
    ostra_copy(out->Z, p->r, L);
    // Infinity ends as (1, 1, 0), the form ostra_point_set_infinity writes, whatever the
    // arithmetic above left.
    vsup_ct_copy_words(out->X, p->r, L, inf);
    vsup_ct_copy_words(out->Y, p->r, L, inf);
    for (uint32_t i = 0; i < L; ++i) out->Z[i] &= ~inf;
    out->flags = ((in->flags | OSTRA_POINT_Z_ONE) & ~inf) | (OSTRA_POINT_INFINITY & inf);
    // These values derive from Z, which can depend on a secret scalar.
    ostra_wipe(z, sizeof z);
    ostra_wipe(z2, sizeof z2);
    ostra_wipe(t, sizeof t);
    ostra_field_wipe(&f);
    return rc;
}

}  // extern "C"
