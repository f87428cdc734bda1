/*
 * The column accumulator under the Montgomery product kernels, and under
 * the P-256 field and scalar products (ec/p256_field.cpp, p256_scalar.cpp).
 *
 * The kernels scan products column by column (product scanning): column k
 * sums every a[i] x b[k-i] and m[i] x N[k-i] into a three-word accumulator,
 * so each output word is written once and the inner loops are plain
 * 32 x 32 -> 64 multiply-accumulates. Trip counts depend only on the word
 * count and nothing branches on the values, so the kernels take the same
 * time for every operand.
 */
#ifndef BASALT_MONT_COLUMN_H
#define BASALT_MONT_COLUMN_H

#include <stdint.h>

#include "support/ct.h"

namespace basalt_mont {

// Three words: lo holds the low two, hi the third.
struct column {
    uint64_t lo;
    uint32_t hi;
};

inline void add_product(column &c, uint32_t x, uint32_t y) {
    uint64_t p = static_cast<uint64_t>(x) * y;
    c.lo += p;
    c.hi += c.lo < p;
}

// c += x[0] y[0] + x[1] y[-1] + ... over n terms (y walks down).
inline void add_dot(column &c, const uint32_t *x, const uint32_t *y, uint32_t n) {
    uint64_t lo = c.lo;
    uint32_t hi = c.hi;
#pragma GCC unroll 4
    for (uint32_t t = 0; t < n; ++t) {
        uint64_t p = static_cast<uint64_t>(x[t]) * y[-static_cast<int32_t>(t)];
        lo += p;
        hi += lo < p;
    }
    c.lo = lo;
    c.hi = hi;
}

// Low word out, the rest down one word.
inline uint32_t shift_out(column &c) {
    uint32_t w = static_cast<uint32_t>(c.lo);
    c.lo = (c.lo >> 32) | (static_cast<uint64_t>(c.hi) << 32);
    c.hi = 0;
    return w;
}

// Column k < w of the reduction: adds m[0..k-1] x N[k..1], picks m[k] so
// that the low word becomes zero, and drops that word.
inline void reduce_low_column(column &c, uint32_t *m, const uint32_t *N, uint32_t k, uint32_t mu) {
    add_dot(c, m, N + k, k);
    uint32_t mk = static_cast<uint32_t>(c.lo) * mu;
    m[k] = mk;
    add_product(c, mk, N[0]);
    shift_out(c);
}

// out -= N when carry is set, without branching on it. With w-word
// operands the value before the correction is below R + N, so the
// subtraction's borrow always cancels the carry: the correction cannot fail.
inline void subtract_if_carry(uint32_t *out, const uint32_t *N, uint32_t w, uint32_t carry) {
    uint32_t mask = vsup_ct_mask_bit(carry);
    uint32_t borrow = 0;
    for (uint32_t j = 0; j < w; ++j) {
        uint64_t d = static_cast<uint64_t>(out[j]) - (N[j] & mask) - borrow;
        out[j] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
}

}  // namespace basalt_mont

#endif
