/*
 * Montgomery squaring: the same value as vesk_SW_mont_mul(out, a, a), with
 * each cross product a[i] a[j] (i < j) computed once and doubled, so a
 * squaring costs about 1.5 w^2 multiply-accumulates against 2 w^2 for a
 * product. Exponentiations are mostly squarings.
 */
#include "bignum/bigint.h"
#include "bignum/mont_column.h"
#include "core/sw_support.h"

using basalt_mont::column;

namespace {

// c += 2 (a[i0] a[i1] + a[i0+1] a[i1-1] + ...) over the pairs i < j with
// i + j = k, plus a[k/2]^2 for an even k.
inline void add_square_column(column &c, const uint32_t *a, uint32_t k, uint32_t i0) {
    uint32_t i1 = k - i0;
    column cross = {0, 0};
    basalt_mont::add_dot(cross, a + i0, a + i1, (i1 - i0 + 1) / 2);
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

}  // namespace

extern "C" {

void vesk_SW_mont_sqr_core(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu,
                              uint32_t *m) {
    column c = {0, 0};
    for (uint32_t k = 0; k < w; ++k) {
        add_square_column(c, a, k, 0);
        basalt_mont::reduce_low_column(c, m, N, k, mu);
    }
    // As in the product, column k writes word k - w and later columns read
    // only higher words, so out may be a.
    for (uint32_t k = w; k < 2 * w - 1; ++k) {
        uint32_t i0 = k - w + 1;
        add_square_column(c, a, k, i0);
        basalt_mont::add_dot(c, m + i0, N + (w - 1), w - i0);
        out[k - w] = basalt_mont::shift_out(c);
    }
    out[w - 1] = basalt_mont::shift_out(c);
    basalt_mont::subtract_if_carry(out, N, w, static_cast<uint32_t>(c.lo));
}

int32_t vesk_SW_mont_sqr(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu) {
    if (w == 0) return 0;
    if (w > VESK_SW_MONT_MAX_WORDS) return -1;
    uint32_t m[VESK_SW_MONT_MAX_WORDS];
    vesk_SW_mont_sqr_core(out, a, N, w, mu, m);
    vesk_SW_memset(m, 0, 4 * w);
    return 0;
}

}  // extern "C"
