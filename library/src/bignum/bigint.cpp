/*
 * Numbers: lifetime, byte length and comparisons.
 *
 * A number is 129 words of magnitude, a word count and a sign. Words at and
 * above `used` are normally zero but nothing here relies on it, and every
 * reader skips zero top words, so numbers that keep a modulus's word count
 * (the exponentiations' results) read correctly.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"

namespace {

// Words a reader may look at: a count outside 0..129 reads the whole record.
uint32_t readable_words(const vesk_bigint *a) {
    if (a->used < 0 || a->used > static_cast<int32_t>(VESK_BIGINT_LIMBS)) return VESK_BIGINT_LIMBS;
    return static_cast<uint32_t>(a->used);
}

uint32_t significant_words(const vesk_bigint *a) {
    uint32_t n = readable_words(a);
    while (n > 0 && a->limbs[n - 1] == 0) --n;
    return n;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_BIGINT_init(vesk_bigint **out) {
    if (out == nullptr) return SW_RSA_ERR_INVALID_ARG;
    void *p = nullptr;
    vesk_SW_alloc(&p, sizeof(vesk_bigint));
    *out = static_cast<vesk_bigint *>(p);
    if (p == nullptr) return SW_RSA_ERR_NO_MEMORY;
    vesk_SW_memset(p, 0, sizeof(vesk_bigint));
    return SW_RSA_SUCCESS;
}

void vesk_SW_BIGINT_free(vesk_bigint *a) {
    if (a != nullptr) vesk_SW_free(a);
}

uint32_t vesk_SW_BIGINT_unsigned_bin_size(const vesk_bigint *a) {
    if (a == nullptr) return 0;
    uint32_t n = significant_words(a);
    if (n == 0) return 0;
    uint32_t top = a->limbs[n - 1];
    uint32_t bytes = 4;
    while ((top >> 24) == 0) {
        top <<= 8;
        --bytes;
    }
    return 4 * (n - 1) + bytes;
}

uint32_t vesk_SW_BIGINT_modulus_bits(const vesk_bigint *a) { return 8 * vesk_SW_BIGINT_unsigned_bin_size(a); }

int32_t vesk_SW_BIGINT_cmp_mag(const vesk_bigint *a, const vesk_bigint *b) {
    uint32_t na = significant_words(a);
    uint32_t nb = significant_words(b);
    if (na != nb) return na > nb ? 1 : -1;
    for (uint32_t i = na; i-- > 0;) {
        if (a->limbs[i] != b->limbs[i]) return a->limbs[i] > b->limbs[i] ? 1 : -1;
    }
    return 0;
}

int32_t vesk_SW_BIGINT_cmp_word(const vesk_bigint *a, uint32_t w) {
    if (a->sign == 1) return -1;
    if (a->used == 0 && w != 0) return -1;
    if (a->used > 1) return 1;
    if (a->limbs[0] == w) return 0;
    return a->limbs[0] > w ? 1 : -1;
}

uint32_t vesk_SW_ct_compare(const uint8_t *a, const uint8_t *b, uint32_t len) {
    if (len == 0) return 0;
    if (a == nullptr || b == nullptr) return 1;
    return vsup_ct_differ(a, b, len);
}

}  // extern "C"
