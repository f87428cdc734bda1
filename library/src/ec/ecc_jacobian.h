/*
 * The branch-free Jacobian formulas under every point operation: doubling
 * (with the cheaper form when a = -3, as on the NIST curves) and addition,
 * general or with an affine second input. They never look at a
 * coordinate's value: a zero Z simply propagates, and the equal-point case
 * is reported as the mask of H = 0 for the caller to decide. Only the
 * public flag 0x20 (Z is one) chooses between formulas.
 *
 * Inputs stay below 258 m in X and Y and 520 m in Z, and so do the outputs
 * (see ecc_field.h); Z only ever enters products. Outputs may be an input.
 */
#ifndef BASALT_ECC_JACOBIAN_H
#define BASALT_ECC_JACOBIAN_H

#include "ec/ecc_field.h"

struct ostra_curve_ops {
    ostra_field f;
    const vesk_ecc_ctx *ctx;
    uint32_t a_minus_3; /* the curve's a is p - 3 */
};

void ostra_ops_init(ostra_curve_ops *c, const vesk_ecc_ctx *ctx);
void ostra_ops_wipe(ostra_curve_ops *c);

/* out = 2 in; the flags are in's without 0x20. */
void ostra_jac_double(ostra_curve_ops *c, ostra_point *out, const ostra_point *in);
/* out = a + (x, y, 1); the flags are a's without 0x20. Returns the mask of
 * H = 0 (the inputs have the same x); *r_zero, when given, receives the
 * mask of R = 0 (the same y as well). */
uint32_t ostra_jac_add_affine(ostra_curve_ops *c, ostra_point *out, const ostra_point *a, const uint32_t *x,
                              const uint32_t *y, uint32_t *r_zero);
/* out = a + b, either with Z one or not. Same masks. */
uint32_t ostra_jac_add(ostra_curve_ops *c, ostra_point *out, const ostra_point *a, const ostra_point *b,
                       uint32_t *r_zero);

#endif
