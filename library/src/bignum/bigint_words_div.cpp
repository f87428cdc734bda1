/*
 * Word-array division: by one word, and long division of a u-word dividend
 * by a v-word divisor (Knuth's algorithm D: both operands normalised by the
 * same left shift, each quotient word estimated from the top two remainder
 * words and corrected against the divisor's second word, one add-back when
 * the multiply-subtract goes negative).
 *
 * Division serves the blinding's reductions, the conversion into Montgomery
 * form and key generation; its running time depends on the values.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"

namespace {

// Long division of the normalised remainder rem (u + 1 words, top word the
// shifted-out bits) by the normalised divisor d (v >= 2 words, top bit set).
// rem ends holding the normalised remainder in its low v words; q receives
// u - v + 1 quotient words when given.
void long_divide(uint32_t *rem, uint32_t u, const uint32_t *d, uint32_t v, uint32_t *q) {
    const uint32_t dtop = d[v - 1], dnext = d[v - 2];
    for (uint32_t j = u - v + 1; j-- > 0;) {
        uint32_t hi = rem[j + v], lo = rem[j + v - 1];
        uint32_t qhat, rhat;
        bool rhat_fits = true;  // rhat < 2^32, so the second-word test is meaningful
        if (hi >= dtop) {
            // hi equals dtop here (the remainder stays below d x 2^32).
            qhat = 0xffffffffu;
            uint64_t r = ((static_cast<uint64_t>(hi) << 32) | lo) - static_cast<uint64_t>(qhat) * dtop;
            rhat_fits = (r >> 32) == 0;
            rhat = static_cast<uint32_t>(r);
        } else {
            qhat = vesk_SW_div_2by1(hi, lo, dtop, &rhat);
        }
        // At most two corrections bring qhat within one of the true digit.
        for (int k = 0; k < 2 && rhat_fits; ++k) {
            uint64_t lhs = static_cast<uint64_t>(qhat) * dnext;
            uint64_t rhs = (static_cast<uint64_t>(rhat) << 32) | rem[j + v - 2];
            if (lhs <= rhs) break;
            --qhat;
            uint64_t r = static_cast<uint64_t>(rhat) + dtop;
            rhat_fits = (r >> 32) == 0;
            rhat = static_cast<uint32_t>(r);
        }
        // rem[j .. j+v] -= qhat x d
        uint64_t mul_carry = 0;
        uint32_t borrow = 0;
        for (uint32_t i = 0; i < v; ++i) {
            mul_carry += static_cast<uint64_t>(qhat) * d[i];
            uint64_t diff = static_cast<uint64_t>(rem[j + i]) - static_cast<uint32_t>(mul_carry) - borrow;
            rem[j + i] = static_cast<uint32_t>(diff);
            borrow = static_cast<uint32_t>(diff >> 63);
            mul_carry >>= 32;
        }
        uint64_t diff = static_cast<uint64_t>(rem[j + v]) - mul_carry - borrow;
        rem[j + v] = static_cast<uint32_t>(diff);
        if (diff >> 63) {
            // Went negative: add the divisor back once.
            --qhat;
            uint64_t c = 0;
            for (uint32_t i = 0; i < v; ++i) {
                c += static_cast<uint64_t>(rem[j + i]) + d[i];
                rem[j + i] = static_cast<uint32_t>(c);
                c >>= 32;
            }
            rem[j + v] += static_cast<uint32_t>(c);
        }
        if (q != nullptr) q[j] = qhat;
    }
}

uint32_t significant(const uint32_t *a, uint32_t n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_words_div_word(uint32_t *q, const uint32_t *a, uint32_t n, uint32_t v) {
    if (v == 0 || n == 0) return 0;
    uint32_t rem = 0;
    // Top down, so q may be a.
    for (uint32_t i = n; i-- > 0;) q[i] = vesk_SW_div_2by1(rem, a[i], v, &rem);
    return rem;
}

int32_t vesk_SW_words_divmod(uint32_t *q, uint32_t *r, const uint32_t *a, uint32_t u, const uint32_t *b, uint32_t v) {
    for (uint32_t i = 0; q != nullptr && i < u; ++i) q[i] = 0;
    for (uint32_t i = 0; r != nullptr && i < v; ++i) r[i] = 0;
    if (u > VESK_SW_DIVMOD_MAX_WORDS) return -1;
    uint32_t vb = significant(b, v);
    if (vb == 0 || vb > VESK_SW_MOD_MAX_WORDS) return -1;
    uint32_t ua = significant(a, u);
    if (ua < vb || (ua == vb && vesk_SW_words_cmp(a, b, vb) < 0)) {
        for (uint32_t i = 0; r != nullptr && i < ua; ++i) r[i] = a[i];
        return 0;
    }
    if (vb == 1) {
        uint32_t rem = 0;
        for (uint32_t i = ua; i-- > 0;) {
            uint32_t qi = vesk_SW_div_2by1(rem, a[i], b[0], &rem);
            if (q != nullptr) q[i] = qi;
        }
        if (r != nullptr) r[0] = rem;
        return 0;
    }
    // Normalise so that the divisor's top bit is set.
    uint32_t shift = static_cast<uint32_t>(__builtin_clz(b[vb - 1]));
    uint32_t d[VESK_SW_MOD_MAX_WORDS];
    uint32_t rem[VESK_SW_DIVMOD_MAX_WORDS + 1];
    vesk_SW_words_shl(d, b, vb, shift);
    rem[ua] = vesk_SW_words_shl(rem, a, ua, shift);
    long_divide(rem, ua, d, vb, q);
    if (r != nullptr) vesk_SW_words_shr(r, rem, vb, shift);
    // The remainder and the dividend may be secret (key generation, the
    // blinded message).
    vesk_SW_memset(rem, 0, sizeof rem);
    vesk_SW_memset(d, 0, sizeof d);
    return 0;
}

int32_t vesk_SW_words_mod(uint32_t *out, const uint32_t *a, uint32_t u, const uint32_t *m, uint32_t v) {
    if (u > VESK_SW_MOD_MAX_WORDS || v > VESK_SW_MOD_MAX_WORDS) return -1;
    uint32_t q[VESK_SW_MOD_MAX_WORDS];
    uint32_t r[VESK_SW_MOD_MAX_WORDS];
    int32_t rc = vesk_SW_words_divmod(q, r, a, u, m, v);
    for (uint32_t i = 0; i < v; ++i) out[i] = r[i];
    vesk_SW_memset(q, 0, sizeof q);
    vesk_SW_memset(r, 0, sizeof r);
    return rc;
}

}  // extern "C"
