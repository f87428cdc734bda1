/*
 * Word arrays: addition, subtraction, comparison, shifts, products and the
 * small remainder. Words are u32, least significant first; every operation
 * reads and writes exactly the counts it is given and keeps no sign.
 *
 * These serve public values and set-up steps (the blinding, key generation,
 * the prime test); they may branch on the values. The exponentiations' inner
 * products are the Montgomery kernels, which do not.
 */
#include "bignum/bigint.h"

extern "C" {

uint32_t vesk_SW_words_add(uint32_t *r, const uint32_t *a, const uint32_t *b, uint32_t n) {
    uint64_t c = 0;
    for (uint32_t i = 0; i < n; ++i) {
        c += static_cast<uint64_t>(a[i]) + b[i];
        r[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    return static_cast<uint32_t>(c);
}

uint32_t vesk_SW_words_add_to(uint32_t *a, const uint32_t *b, uint32_t w) { return vesk_SW_words_add(a, a, b, w); }

int32_t vesk_SW_words_sub_from(uint32_t *a, const uint32_t *b, uint32_t w) {
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < w; ++i) {
        uint64_t d = static_cast<uint64_t>(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    return borrow ? -1 : 0;
}

uint32_t vesk_SW_words_sub_word(uint32_t *a, uint32_t w, uint32_t v) {
    for (uint32_t i = 0; i < w; ++i) {
        uint32_t old = a[i];
        a[i] = old - v;
        if (old >= v) return 0;
        v = 1;
    }
    return 1;
}

int32_t vesk_SW_words_cmp(const uint32_t *a, const uint32_t *b, uint32_t w) {
    for (uint32_t i = w; i-- > 0;) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

int32_t vesk_SW_words_top_bit(const uint32_t *a, uint32_t w) {
    if (w >= VESK_BIGINT_LIMBS + 1) return -2;
    for (uint32_t i = w; i-- > 0;) {
        if (a[i] != 0) return static_cast<int32_t>(32 * i + 31 - static_cast<uint32_t>(__builtin_clz(a[i])));
    }
    return -1;
}

uint32_t vesk_SW_words_shl(uint32_t *r, const uint32_t *a, uint32_t n, uint32_t s) {
    uint32_t ws = s / 32, bs = s % 32;
    if (ws >= n) {
        for (uint32_t i = 0; i < n; ++i) r[i] = 0;
        return 0;
    }
    uint32_t out = bs ? a[n - 1 - ws] >> (32 - bs) : 0;
    // Top down, so r may be a.
    for (uint32_t i = n; i-- > ws;) {
        uint32_t v = a[i - ws] << bs;
        if (bs && i > ws) v |= a[i - ws - 1] >> (32 - bs);
        r[i] = v;
    }
    for (uint32_t i = 0; i < ws; ++i) r[i] = 0;
    return out;
}

uint32_t vesk_SW_words_shr(uint32_t *r, const uint32_t *a, uint32_t n, uint32_t s) {
    uint32_t ws = s / 32, bs = s % 32;
    if (ws >= n) {
        for (uint32_t i = 0; i < n; ++i) r[i] = 0;
        return 0;
    }
    uint32_t out = bs ? a[ws] & ((1u << bs) - 1) : 0;
    // Bottom up, so r may be a.
    for (uint32_t i = 0; i + ws < n; ++i) {
        uint32_t v = a[i + ws] >> bs;
        if (bs && i + ws + 1 < n) v |= a[i + ws + 1] << (32 - bs);
        r[i] = v;
    }
    for (uint32_t i = n - ws; i < n; ++i) r[i] = 0;
    return out;
}

void vesk_SW_words_mul(uint32_t *r, const uint32_t *a, uint32_t n, const uint32_t *b, uint32_t m) {
    for (uint32_t i = 0; i < n + m; ++i) r[i] = 0;
    for (uint32_t j = 0; j < m; ++j) {
        uint32_t bj = b[j];
        if (bj == 0) continue;
        uint64_t c = 0;
        for (uint32_t i = 0; i < n; ++i) {
            c += static_cast<uint64_t>(a[i]) * bj + r[i + j];
            r[i + j] = static_cast<uint32_t>(c);
            c >>= 32;
        }
        r[n + j] = static_cast<uint32_t>(c);
    }
}

uint32_t vesk_SW_words_mod_small(const uint32_t *a, uint32_t v, uint32_t w) {
    if (w == 0 || v == 0) return 0;
    uint32_t rem = 0;
    for (uint32_t i = w; i-- > 0;) vesk_SW_div_2by1(rem, a[i], v, &rem);
    return rem;
}

}  // extern "C"
