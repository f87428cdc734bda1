/*
 * The field arithmetic under the point operations: Montgomery products and
 * squares by the kit's kernels, and additions and subtractions that are not
 * reduced at all.
 *
 * Why no reduction is needed: every modulus leaves at least 24 spare bits
 * in its L limbs (R = 2^(32 L) > 2^24 m). A Montgomery product of two
 * values below 4096 m is (a b + M m) / R < 2^24 m^2 / R + m < 2m, so every
 * product lands below 2m whatever its operands were, as long as they stayed
 * below 4096 m. Additions then only grow values by a few m, and a
 * subtraction adds 256 m (or 1024 m) first, always more than its
 * subtrahend can be, so every value stays non-negative and below about
 * 1100 m. The point formulas keep their outputs below 258 m. Only a zero test
 * and the final output need a canonical value.
 *
 * Nothing here branches on or indexes by a value: the kernels are
 * branch-free and the loops run over L limbs.
 */
#ifndef BASALT_ECC_FIELD_H
#define BASALT_ECC_FIELD_H

#include "bignum/bigint.h"
#include "ec/ecc_ostra.h"

struct ostra_field {
    /* The Montgomery kernels for L limbs (ecc_kernels.cpp). */
    void (*mul)(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *N, uint32_t w, uint32_t mu,
                uint32_t *m);
    void (*sqr)(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu, uint32_t *m);
    const uint32_t *m;
    uint32_t L;
    uint32_t mu; /* -m^-1 mod 2^32, what the kernels take */
    const uint32_t *one; /* R mod m */
    uint32_t offset[OSTRA_LIMBS];     /* 256 m, added before a subtraction */
    uint32_t offset_big[OSTRA_LIMBS]; /* 1024 m, for subtrahends up to that */
    uint32_t scratch[OSTRA_LIMBS]; /* the kernels' multiplier words */
};

/* Chooses f's kernels for its limb count. */
void ostra_field_kernels(ostra_field *f);

/* Reads the record's modulus; the record must be set up. */
static inline void ostra_field_init(ostra_field *f, const ostra_modulus *rec) {
    f->m = rec->m;
    f->L = static_cast<uint32_t>(rec->limbs);
    f->mu = 0u - rec->mont;
    f->one = rec->r;
    uint32_t carry = 0, carry_big = 0;
    for (uint32_t i = 0; i < f->L; ++i) {
        f->offset[i] = (rec->m[i] << 8) | carry;
        carry = rec->m[i] >> 24;
        f->offset_big[i] = (rec->m[i] << 10) | carry_big;
        carry_big = rec->m[i] >> 22;
    }
    for (uint32_t i = f->L; i < OSTRA_LIMBS; ++i) f->offset[i] = f->offset_big[i] = 0;
    ostra_field_kernels(f);
}

static inline void ostra_field_wipe(ostra_field *f) { ostra_wipe(f->scratch, sizeof f->scratch); }

static inline void fe_mul(ostra_field *f, uint32_t *out, const uint32_t *a, const uint32_t *b) {
    f->mul(out, a, b, f->m, f->L, f->mu, f->scratch);
}

static inline void fe_sqr(ostra_field *f, uint32_t *out, const uint32_t *a) {
    f->sqr(out, a, f->m, f->L, f->mu, f->scratch);
}

static inline void fe_add(const ostra_field *f, uint32_t *out, const uint32_t *a, const uint32_t *b) {
    uint64_t c = 0;
    for (uint32_t i = 0; i < f->L; ++i) {
        c += static_cast<uint64_t>(a[i]) + b[i];
        out[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
}

/* out = a + 256 m - b, for b below 256 m. */
static inline void fe_sub(const ostra_field *f, uint32_t *out, const uint32_t *a, const uint32_t *b) {
    int64_t c = 0;
    for (uint32_t i = 0; i < f->L; ++i) {
        c += static_cast<int64_t>(a[i]) + f->offset[i] - b[i];
        out[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
}

/* out = a + 1024 m - b, for b below 1024 m. */
static inline void fe_sub_big(const ostra_field *f, uint32_t *out, const uint32_t *a, const uint32_t *b) {
    int64_t c = 0;
    for (uint32_t i = 0; i < f->L; ++i) {
        c += static_cast<int64_t>(a[i]) + f->offset_big[i] - b[i];
        out[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
}

/* out = a << s for s from 1 to 7. */
static inline void fe_shl(const ostra_field *f, uint32_t *out, const uint32_t *a, uint32_t s) {
    uint32_t carry = 0;
    for (uint32_t i = 0; i < f->L; ++i) {
        uint32_t v = a[i];
        out[i] = (v << s) | carry;
        carry = v >> (32 - s);
    }
}

/* All ones when a is a multiple of m: its value out of Montgomery form is
 * canonical, so zero exactly then. */
static inline uint32_t fe_zero_mask(const ostra_field *f, const uint32_t *a) {
    uint32_t t[OSTRA_LIMBS];
    vesk_SW_mont_from(t, a, f->m, f->L, f->mu);
    uint32_t acc = 0;
    for (uint32_t i = 0; i < f->L; ++i) acc |= t[i];
    ostra_wipe(t, sizeof t);
    return ~vsup_ct_mask_nonzero(acc);
}

#endif
