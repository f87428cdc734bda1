/*
 * Montgomery kernels of fixed size for the curve code: one product and one
 * square per limb count of the built-in curves (8 for P-224, 9 for P-256,
 * 13 for P-384, 18 for P-521), with every loop unrolled by the compiler;
 * any other count takes the kit's kernels for a count known at run time.
 * Same value, same constant-time shape: only the loop control is gone.
 */
#include "ec/ecc_field.h"
#include "bignum/mont_column.h"

// Complete unrolling at these sizes is the point of the file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "unroll-loops")
#endif

namespace {

template <uint32_t L>
void mul_fixed(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *N, uint32_t, uint32_t mu,
               uint32_t *m) {
    basalt_mont::mul_core(out, a, b, N, basalt_mont::fixed<L>{}, mu, m);
}

template <uint32_t L>
void sqr_fixed(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t, uint32_t mu, uint32_t *m) {
    basalt_mont::sqr_core(out, a, N, basalt_mont::fixed<L>{}, mu, m);
}

}  // namespace

void ostra_field_kernels(ostra_field *f) {
    switch (f->L) {
    case 8: f->mul = mul_fixed<8>, f->sqr = sqr_fixed<8>; break;
    case 9: f->mul = mul_fixed<9>, f->sqr = sqr_fixed<9>; break;
    case 13: f->mul = mul_fixed<13>, f->sqr = sqr_fixed<13>; break;
    case 18: f->mul = mul_fixed<18>, f->sqr = sqr_fixed<18>; break;
    default: f->mul = vesk_SW_mont_mul_core, f->sqr = vesk_SW_mont_sqr_core; break;
    }
}
