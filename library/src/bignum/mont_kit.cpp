/*
 * Montgomery arithmetic over a w-word odd modulus N, R = 2^(32w),
 * mu = -N^-1 mod 2^32: the word inverse, the product, the conversions into
 * and out of Montgomery form.
 *
 * The product is only partly reduced: the exact value T = (a b + M N) / R,
 * where M in [0, R) is the one multiple that makes the sum divisible by R,
 * and T - N when T does not fit w words. That value does not depend on how
 * it is computed, so the kernel here (product scanning, see mont_column.h)
 * gives what a word-serial loop gives, also for operands at or above N.
 * Squaring has its own kernel in mont_square.cpp.
 */
#include "bignum/bigint.h"
#include "bignum/mont_column.h"
#include "core/sw_support.h"

using basalt_mont::column;

extern "C" {

uint32_t vesk_SW_mont_word_inverse(uint32_t v) {
    // Bit by bit: fix bit j of v x x whenever it is set.
    uint32_t x = 1;
    for (uint32_t j = 1; j < 32; ++j) {
        if (((v * x) >> j) & 1u) x += 1u << j;
    }
    return x;
}

void vesk_SW_mont_mul_core(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *N, uint32_t w,
                              uint32_t mu, uint32_t *m) {
    basalt_mont::mul_core(out, a, b, N, w, mu, m);
}

int32_t vesk_SW_mont_mul(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *N, uint32_t w,
                         uint32_t mu) {
    if (w == 0) return 0;
    if (w > VESK_SW_MONT_MAX_WORDS) return -1;
    uint32_t m[VESK_SW_MONT_MAX_WORDS];
    vesk_SW_mont_mul_core(out, a, b, N, w, mu, m);
    vesk_SW_memset(m, 0, 4 * w);
    // The correction never fails (see subtract_if_carry).
    return 0;
}

int32_t vesk_SW_mont_redc(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu) {
    if (w == 0) return 0;
    if (w > VESK_SW_MONT_MAX_WORDS) return -1;
    // (a + M N) / R < N + 1: w words suffice for the result, and the
    // column accumulator carries the rest.
    uint32_t m[VESK_SW_MONT_MAX_WORDS];
    column c = {0, 0};
    for (uint32_t k = 0; k < w; ++k) {
        c.lo += a[k];
        c.hi += c.lo < a[k];
        basalt_mont::reduce_low_column(c, m, N, k, mu);
    }
    for (uint32_t k = w; k < 2 * w - 1; ++k) {
        uint32_t i0 = k - w + 1;
        basalt_mont::add_dot(c, m + i0, N + (w - 1), w - i0);
        out[k - w] = basalt_mont::shift_out(c);
    }
    out[w - 1] = basalt_mont::shift_out(c);
    vesk_SW_memset(m, 0, 4 * w);
    return 0;
}

int32_t vesk_SW_mont_from(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu) {
    int32_t rc = vesk_SW_mont_redc(out, a, N, w, mu);
    if (rc != 0 || w == 0) return rc;
    // out is at most N: subtract N once unless out is below it, without a
    // branch on the value.
    uint32_t t[VESK_SW_MONT_MAX_WORDS];
    uint32_t borrow = 0;
    for (uint32_t j = 0; j < w; ++j) {
        uint64_t d = static_cast<uint64_t>(out[j]) - N[j] - borrow;
        t[j] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    uint32_t keep = vsup_ct_mask_bit(borrow);  // all ones: out < N
    for (uint32_t j = 0; j < w; ++j) out[j] = (out[j] & keep) | (t[j] & ~keep);
    vesk_SW_memset(t, 0, 4 * w);
    return 0;
}

int32_t vesk_SW_mont_to(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w) {
    if (w == 0 || w > VESK_SW_MONT_MAX_WORDS) return -1;
    // a x R mod N by long division of the 2w-word a x R.
    uint32_t t[2 * VESK_SW_MONT_MAX_WORDS];
    for (uint32_t j = 0; j < w; ++j) {
        t[j] = 0;
        t[w + j] = a[j];
    }
    int32_t rc = vesk_SW_words_divmod(nullptr, out, t, 2 * w, N, w);
    vesk_SW_memset(t, 0, 8 * w);
    if (N[w - 1] < 0x20000000u) rc = -1;
    return rc;
}

}  // extern "C"
