/*
 * Montgomery squaring: the same value as vesk_SW_mont_mul(out, a, a), with
 * each cross product a[i] a[j] (i < j) computed once and doubled, so a
 * squaring costs about 1.5 w^2 multiply-accumulates against 2 w^2 for a
 * product. Exponentiations are mostly squarings.
 */
#include "bignum/bigint.h"
#include "bignum/mont_column.h"
#include "core/sw_support.h"

extern "C" {

void vesk_SW_mont_sqr_core(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu,
                              uint32_t *m) {
    basalt_mont::sqr_core(out, a, N, w, mu, m);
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
