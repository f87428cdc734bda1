/*
 * P-256 points in Jacobian coordinates and the constant-time variable-base
 * scalar multiplication k * P (ECDH).
 *
 * Formulas (a = -3): doubling dbl-2001-b, addition add-2007-bl, mixed
 * addition madd-2007-bl. The additions are not complete: they give garbage
 * for a doubling (a = b) or an input at infinity. The multiplication below
 * never meets a doubling for 0 < k < n, and meets infinity only as an empty
 * accumulator or a zero digit, which it handles with masks.
 *
 * Multiplication: signed 5-bit windows (Booth recoding, digits -16..16)
 * from the top, five doublings per window, one addition of the digit's
 * multiple read from a 16-entry table by scanning every entry under a mask
 * and negated under a mask. The work is the same for every k.
 */
#include "ec/p256.h"

extern "C" {

void p256_jac_double(p256_jacobian *r, const p256_jacobian *a) {
    p256_fe delta, gamma, beta, alpha, t1, t2, x3, y3, z3;
    p256_fe_sqr(&delta, &a->Z);
    p256_fe_sqr(&gamma, &a->Y);
    p256_fe_mul(&beta, &a->X, &gamma);
    // alpha = 3 (X - delta)(X + delta)
    p256_fe_sub(&t1, &a->X, &delta);
    p256_fe_add(&t2, &a->X, &delta);
    p256_fe_mul(&alpha, &t1, &t2);
    p256_fe_add(&t1, &alpha, &alpha);
    p256_fe_add(&alpha, &t1, &alpha);
    // X3 = alpha^2 - 8 beta
    p256_fe_sqr(&x3, &alpha);
    p256_fe_add(&t1, &beta, &beta);
    p256_fe_add(&t1, &t1, &t1);
    p256_fe_add(&t2, &t1, &t1);
    p256_fe_sub(&x3, &x3, &t2);
    // Z3 = (Y + Z)^2 - gamma - delta
    p256_fe_add(&z3, &a->Y, &a->Z);
    p256_fe_sqr(&z3, &z3);
    p256_fe_sub(&z3, &z3, &gamma);
    p256_fe_sub(&z3, &z3, &delta);
    // Y3 = alpha (4 beta - X3) - 8 gamma^2
    p256_fe_sub(&t1, &t1, &x3);
    p256_fe_mul(&y3, &alpha, &t1);
    p256_fe_sqr(&t2, &gamma);
    p256_fe_add(&t2, &t2, &t2);
    p256_fe_add(&t2, &t2, &t2);
    p256_fe_add(&t2, &t2, &t2);
    p256_fe_sub(&y3, &y3, &t2);
    r->X = x3;
    r->Y = y3;
    r->Z = z3;
}

void p256_jac_add_terms(p256_add_terms *t, const p256_jacobian *a, const p256_jacobian *b) {
    p256_fe w;
    p256_fe_sqr(&t->z1z1, &a->Z);
    p256_fe_sqr(&t->z2z2, &b->Z);
    p256_fe_mul(&t->u1, &a->X, &t->z2z2);
    p256_fe_mul(&t->u2, &b->X, &t->z1z1);
    p256_fe_mul(&w, &b->Z, &t->z2z2);
    p256_fe_mul(&t->s1, &a->Y, &w);
    p256_fe_mul(&w, &a->Z, &t->z1z1);
    p256_fe_mul(&t->s2, &b->Y, &w);
}

void p256_jac_add_finish(p256_jacobian *r, const p256_add_terms *terms, const p256_jacobian *a,
                         const p256_jacobian *b) {
    p256_fe h, i, j, rr, v, t, x3, y3, z3;
    p256_fe_sub(&h, &terms->u2, &terms->u1);
    p256_fe_add(&t, &h, &h);
    p256_fe_sqr(&i, &t);
    p256_fe_mul(&j, &h, &i);
    p256_fe_sub(&t, &terms->s2, &terms->s1);
    p256_fe_add(&rr, &t, &t);
    p256_fe_mul(&v, &terms->u1, &i);
    // X3 = rr^2 - J - 2 V
    p256_fe_sqr(&x3, &rr);
    p256_fe_sub(&x3, &x3, &j);
    p256_fe_sub(&x3, &x3, &v);
    p256_fe_sub(&x3, &x3, &v);
    // Y3 = rr (V - X3) - 2 S1 J
    p256_fe_sub(&t, &v, &x3);
    p256_fe_mul(&y3, &rr, &t);
    p256_fe_mul(&t, &terms->s1, &j);
    p256_fe_sub(&y3, &y3, &t);
    p256_fe_sub(&y3, &y3, &t);
    // Z3 = ((Z1 + Z2)^2 - Z1Z1 - Z2Z2) H
    p256_fe_add(&t, &a->Z, &b->Z);
    p256_fe_sqr(&t, &t);
    p256_fe_sub(&t, &t, &terms->z1z1);
    p256_fe_sub(&t, &t, &terms->z2z2);
    p256_fe_mul(&z3, &t, &h);
    r->X = x3;
    r->Y = y3;
    r->Z = z3;
}

void p256_jac_add(p256_jacobian *r, const p256_jacobian *a, const p256_jacobian *b) {
    p256_add_terms terms;
    p256_jac_add_terms(&terms, a, b);
    p256_jac_add_finish(r, &terms, a, b);
}

void p256_jac_add_affine(p256_jacobian *r, const p256_jacobian *a, const p256_xy *b) {
    p256_fe z1z1, u2, s2, h, hh, i, j, rr, v, t, x3, y3, z3;
    p256_fe_sqr(&z1z1, &a->Z);
    p256_fe_mul(&u2, &b->x, &z1z1);
    p256_fe_mul(&t, &a->Z, &z1z1);
    p256_fe_mul(&s2, &b->y, &t);
    p256_fe_sub(&h, &u2, &a->X);
    p256_fe_sqr(&hh, &h);
    p256_fe_add(&i, &hh, &hh);
    p256_fe_add(&i, &i, &i);
    p256_fe_mul(&j, &h, &i);
    p256_fe_sub(&t, &s2, &a->Y);
    p256_fe_add(&rr, &t, &t);
    p256_fe_mul(&v, &a->X, &i);
    // X3 = rr^2 - J - 2 V
    p256_fe_sqr(&x3, &rr);
    p256_fe_sub(&x3, &x3, &j);
    p256_fe_sub(&x3, &x3, &v);
    p256_fe_sub(&x3, &x3, &v);
    // Y3 = rr (V - X3) - 2 Y1 J
    p256_fe_sub(&t, &v, &x3);
    p256_fe_mul(&y3, &rr, &t);
    p256_fe_mul(&t, &a->Y, &j);
    p256_fe_sub(&y3, &y3, &t);
    p256_fe_sub(&y3, &y3, &t);
    // Z3 = (Z1 + H)^2 - Z1Z1 - HH
    p256_fe_add(&z3, &a->Z, &h);
    p256_fe_sqr(&z3, &z3);
    p256_fe_sub(&z3, &z3, &z1z1);
    p256_fe_sub(&z3, &z3, &hh);
    r->X = x3;
    r->Y = y3;
    r->Z = z3;
}

uint32_t p256_jac_to_affine(p256_xy *r, const p256_jacobian *a) {
    p256_fe zinv, zinv2, t;
    p256_fe_inv(&zinv, &a->Z);  // 0 at infinity, so both coordinates become 0
    p256_fe_sqr(&zinv2, &zinv);
    p256_fe_mul(&r->x, &a->X, &zinv2);
    p256_fe_mul(&t, &zinv2, &zinv);
    p256_fe_mul(&r->y, &a->Y, &t);
    return p256_fe_is_zero(&a->Z);
}

uint32_t p256_on_curve(const p256_xy *a) {
    p256_fe lhs, rhs, t;
    p256_fe_sqr(&lhs, &a->y);
    p256_fe_sqr(&rhs, &a->x);
    p256_fe_mul(&rhs, &rhs, &a->x);
    p256_fe_add(&t, &a->x, &a->x);
    p256_fe_add(&t, &t, &a->x);
    p256_fe_sub(&rhs, &rhs, &t);
    p256_fe_add(&rhs, &rhs, &p256_b);
    return p256_fe_eq(&lhs, &rhs);
}

/* ---- variable-base multiplication --------------------------------------- */

#define WINDOW_BITS 5
#define WINDOWS 52 /* ceil(257 / 5): the top window takes bits 254 and 255 */
#define TABLE_POINTS 16

/* Booth digit of window i: its magnitude (0..16) and a sign mask. Window
 * positions are public; only the bits read are secret. */
static void booth_digit(const uint32_t k[8], int i, uint32_t *magnitude, uint32_t *negative) {
    // Six bits from 5i - 1 up; bit -1 is 0.
    const int start = WINDOW_BITS * i - 1;
    uint32_t v;
    if (start < 0) {
        v = (k[0] << 1) & 0x3fu;
    } else {
        const int word = start >> 5, shift = start & 31;
        uint64_t pair = k[word];
        if (word + 1 < 8) pair |= static_cast<uint64_t>(k[word + 1]) << 32;
        v = static_cast<uint32_t>(pair >> shift) & 0x3fu;
    }
    const uint32_t sign = v >> 5;
    const uint32_t up = (v >> 1) + (v & 1u);  // 0..32
    const uint32_t neg_mask = vsup_ct_mask_bit(sign);
    *magnitude = ((32u - up) & neg_mask) | (up & ~neg_mask);
    *negative = neg_mask;
}

static void select_point(p256_jacobian *r, const p256_jacobian table[TABLE_POINTS], uint32_t magnitude) {
    for (int w = 0; w < 8; ++w) r->X.w[w] = r->Y.w[w] = r->Z.w[w] = 0;
    for (uint32_t j = 0; j < TABLE_POINTS; ++j) {
        const uint32_t m = vsup_ct_mask_eq(j + 1, magnitude);
        for (int w = 0; w < 8; ++w) {
            r->X.w[w] |= table[j].X.w[w] & m;
            r->Y.w[w] |= table[j].Y.w[w] & m;
            r->Z.w[w] |= table[j].Z.w[w] & m;
        }
    }
}

static void cmov_point(p256_jacobian *r, const p256_jacobian *a, uint32_t mask) {
    p256_fe_cmov(&r->X, &a->X, mask);
    p256_fe_cmov(&r->Y, &a->Y, mask);
    p256_fe_cmov(&r->Z, &a->Z, mask);
}

void p256_point_mul(p256_jacobian *r, const p256_scalar *k, const p256_xy *point) {
    // table[j] = (j + 1) P. No step doubles: jP = +-P only for j = +-1 mod n.
    p256_jacobian table[TABLE_POINTS];
    table[0].X = point->x;
    table[0].Y = point->y;
    table[0].Z = p256_fe{{1, 0, 0, 0, 0, 0, 0, 0}};
    p256_jac_double(&table[1], &table[0]);
    for (int j = 2; j < TABLE_POINTS; ++j) p256_jac_add_affine(&table[j], &table[j - 1], point);

    // The accumulator holds the top windows' value A times P, the addend
    // d P with |d| <= 16. They could only coincide or cancel if 32 A = +-d
    // modulo n, which for 0 < k < n happens only with A = 0 and d = 0: the
    // cases the masks cover.
    p256_jacobian acc, addend, sum;
    p256_fe neg_y;
    uint32_t magnitude, negative;
    booth_digit(k->w, WINDOWS - 1, &magnitude, &negative);  // never negative
    select_point(&acc, table, magnitude);
    uint32_t acc_infinite = vsup_ct_mask_zero(magnitude);
    for (int i = WINDOWS - 2; i >= 0; --i) {
        for (int d = 0; d < WINDOW_BITS; ++d) p256_jac_double(&acc, &acc);
        booth_digit(k->w, i, &magnitude, &negative);
        select_point(&addend, table, magnitude);
        p256_fe_neg(&neg_y, &addend.Y);
        p256_fe_cmov(&addend.Y, &neg_y, negative);
        const uint32_t addend_infinite = vsup_ct_mask_zero(magnitude);

        p256_jac_add(&sum, &acc, &addend);
        cmov_point(&sum, &addend, acc_infinite);
        cmov_point(&sum, &acc, addend_infinite);
        acc = sum;
        acc_infinite &= addend_infinite;
    }
    const p256_fe zero = {{0}};
    p256_fe_cmov(&acc.Z, &zero, acc_infinite);
    *r = acc;

    vesk_SW_memset(&acc, 0, sizeof acc);
    vesk_SW_memset(&addend, 0, sizeof addend);
    vesk_SW_memset(&sum, 0, sizeof sum);
}

}  // extern "C"
