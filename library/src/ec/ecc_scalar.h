/*
 * The pieces of the scalar multiplication that its secret and public
 * roads share (ecc_scalar_mul.cpp): the table of odd multiples of a point,
 * the recoding of a scalar into odd signed digits, and the reads of table
 * entries, constant-time or direct. See ecc_scalar_mul.cpp for the method.
 */
#ifndef BASALT_ECC_SCALAR_H
#define BASALT_ECC_SCALAR_H

#include "ec/ecc_base.h"
#include "ec/ecc_jacobian.h"

namespace ostra_scalar {

constexpr uint32_t kMaxDigits = 140;  // (551 + 4) / 4 rounded up, and one spare
constexpr uint32_t kEntries = 8;      // P, 3P, ..., 15P

struct affine_table {
    uint32_t x[kEntries + 1][OSTRA_LIMBS];  // entry 8 is 16P
    uint32_t y[kEntries + 1][OSTRA_LIMBS];
};

struct recoded {
    int32_t digit[kMaxDigits];
    uint32_t count;
    uint32_t odd;      // mask: k is odd
    uint32_t negative; // mask: k is nearer n than 0 (sigma = -1)
};

// Eight affine entries, entry e's x at base + e stride and its y y_off
// further on: a row of the fixed-base table or an affine_table.
struct entries {
    const uint32_t *base;
    uint32_t stride, y_off;
    const uint32_t *x(uint32_t e) const { return base + e * stride; }
    const uint32_t *y(uint32_t e) const { return base + e * stride + y_off; }
};

void wipe_table(affine_table *t);
// T = P, 3P, ..., 15P, 16P made affine with one blinded inversion.
int32_t build_table(ostra_curve_ops *c, affine_table *t, const ostra_point *P, bool public_scalar);
// k as odd digits; 0 or -1 (count 0).
int32_t recode(recoded *r, const uint32_t *k, const vesk_ecc_ctx *ctx, uint32_t flags);
entries entries_of(const affine_table *t);
// Row i of a fixed-base table.
entries base_row(const ostra_base_table *bt, uint32_t i);
// (x, y) = d P from the entries, d odd in [-15, 15], read in constant time
// from entry `start` on.
void lookup_ct(const ostra_curve_ops *c, const entries &t, int32_t d, uint32_t start, uint32_t *x, uint32_t *y);
// The same for a public d, as a point with Z = 1.
void lookup_public(const ostra_curve_ops *c, const entries &t, int32_t d, ostra_point *out);
void affine_point(const ostra_curve_ops *c, ostra_point *out, const uint32_t *x, const uint32_t *y);
// -sigma (15 + k mod 2) P, the correction that turns J P into k P, from
// the window table or from the fixed-base table.
void correction_point(const ostra_curve_ops *c, const affine_table *t, const recoded *r, ostra_point *out);
void base_correction(const ostra_curve_ops *c, const ostra_base_table *bt, const recoded *r, ostra_point *out);

}  // namespace ostra_scalar

#endif
