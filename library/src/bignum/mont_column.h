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
inline __attribute__((always_inline)) void add_dot(column &c, const uint32_t *x, const uint32_t *y, uint32_t n) {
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

// The Montgomery product and square over w words, written once for a
// word count known at run time (W = uint32_t) and for one fixed at compile
// time (W = fixed<L>, which lets the compiler unroll every loop: the curve
// code's kernels). out may be a or b; m receives the multiplier words.
template <uint32_t L>
struct fixed {
    constexpr operator uint32_t() const { return L; }
};

template <class W>
inline __attribute__((always_inline)) void mul_core(uint32_t *out, const uint32_t *a, const uint32_t *b,
                                                    const uint32_t *N, W w, uint32_t mu, uint32_t *m) {
    column c = {0, 0};
    for (uint32_t k = 0; k < w; ++k) {
        add_dot(c, a, b + k, k + 1);
        reduce_low_column(c, m, N, k, mu);
    }
    // Column k writes word k - w; later columns read only higher words, so
    // out may be a or b.
    for (uint32_t k = w; k < 2 * w - 1; ++k) {
        uint32_t i0 = k - w + 1;
        add_dot(c, a + i0, b + (w - 1), w - i0);
        add_dot(c, m + i0, N + (w - 1), w - i0);
        out[k - w] = shift_out(c);
    }
    out[w - 1] = shift_out(c);
    subtract_if_carry(out, N, w, static_cast<uint32_t>(c.lo));
}

// c += 2 (a[i0] a[i1] + a[i0+1] a[i1-1] + ...) over the pairs i < j with
// i + j = k, plus a[k/2]^2 for an even k.
inline __attribute__((always_inline)) void add_square_column(column &c, const uint32_t *a, uint32_t k, uint32_t i0) {
    uint32_t i1 = k - i0;
    column cross = {0, 0};
    add_dot(cross, a + i0, a + i1, (i1 - i0 + 1) / 2);
    uint32_t hi = (cross.hi << 1) | static_cast<uint32_t>(cross.lo >> 63);
    uint64_t lo = cross.lo << 1;
    if ((k & 1u) == 0) {
        uint64_t d = static_cast<uint64_t>(a[k / 2]) * a[k / 2];
        lo += d;
        hi += lo < d;
    }
    c.lo += lo;
    c.hi += hi + (c.lo < lo);
}

template <class W>
inline __attribute__((always_inline)) void sqr_core(uint32_t *out, const uint32_t *a, const uint32_t *N, W w,
                                                    uint32_t mu, uint32_t *m) {
    column c = {0, 0};
    for (uint32_t k = 0; k < w; ++k) {
        add_square_column(c, a, k, 0);
        reduce_low_column(c, m, N, k, mu);
    }
    // As in the product, column k writes word k - w and later columns read
    // only higher words, so out may be a.
    for (uint32_t k = w; k < 2 * w - 1; ++k) {
        uint32_t i0 = k - w + 1;
        add_square_column(c, a, k, i0);
        add_dot(c, m + i0, N + (w - 1), w - i0);
        out[k - w] = shift_out(c);
    }
    out[w - 1] = shift_out(c);
    subtract_if_carry(out, N, w, static_cast<uint32_t>(c.lo));
}

}  // namespace basalt_mont

#endif
