/*
 * Signed whole-number arithmetic on numbers, for key generation: addition,
 * subtraction, products and shifts. Division, gcd, lcm and the inverse live
 * in bigint_divide.cpp.
 *
 * Every result is normalised (no zero top words, a zero is non-negative) and
 * limited to 129 words; an operation that would need more fails with 4 (or 1
 * where noted). Results are built in stack records, so the destination may
 * be an operand, and those records are wiped before returning.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"
#include "support/wipe.h"

namespace {

constexpr uint32_t kLimbs = VESK_BIGINT_LIMBS;

// Comes before count() wherever a refusal is possible: a negative used cast to unsigned would
// become a huge word count and run the loops off the array.
bool count_ok(const vesk_bigint *a) { return a->used >= 0 && a->used <= static_cast<int32_t>(kLimbs); }

uint32_t count(const vesk_bigint *a) { return static_cast<uint32_t>(a->used); }

// Any nonzero sign counts as negative. The result is exactly 0 or 1, so that signs can be compared
// and combined with XOR.
uint32_t negative(const vesk_bigint *a) { return a->sign != 0 ? 1u : 0u; }

// Word i of a's magnitude, zero at and above `used`.
uint32_t word(const vesk_bigint *a, uint32_t i) { return i < count(a) ? a->limbs[i] : 0; }

void copy(vesk_bigint *dst, const vesk_bigint *src) {
    if (dst != src) vesk_SW_memcpy(dst, src, sizeof *dst);
}

}  // namespace

extern "C" {

// An out-of-range used is clamped first, so the scan for zero top words stays inside the array.
void vesk_SW_BIGINT_normalise(vesk_bigint *a) {
    if (a->used < 0) a->used = 0;
    if (a->used > static_cast<int32_t>(kLimbs)) a->used = static_cast<int32_t>(kLimbs);
    while (a->used > 0 && a->limbs[a->used - 1] == 0) --a->used;
    for (uint32_t i = count(a); i < kLimbs; ++i) a->limbs[i] = 0;
    if (a->used == 0) a->sign = 0;
}

// The room is judged by used, leading zero words included, and a refusal leaves the number
// untouched.
uint32_t vesk_SW_BIGINT_lshift_words(vesk_bigint *a, uint32_t k) {
    if (!count_ok(a) || k > kLimbs - count(a)) return 1;
    uint32_t n = count(a);
    // Runs from the top down because the move is in place: with 3 words and k = 2, words 2, 1, 0
    // go to 4, 3, 2, and no word is overwritten before it is read.
    for (uint32_t i = n; i-- > 0;) a->limbs[i + k] = a->limbs[i];
    for (uint32_t i = 0; i < k; ++i) a->limbs[i] = 0;
    a->used = static_cast<int32_t>(n + k);
    vesk_SW_BIGINT_normalise(a);
    return 0;
}

// Unlike the left shift this never refuses: a bad count is clamped, and shifting out every word
// gives a zero with its sign cleared.
uint32_t vesk_SW_BIGINT_rshift_words(vesk_bigint *a, uint32_t k) {
    uint32_t n = a->used < 0 ? 0 : (a->used > static_cast<int32_t>(kLimbs) ? kLimbs : count(a));
    if (k >= n) {
        vesk_SW_memset(a, 0, sizeof *a);
        return 0;
    }
    for (uint32_t i = 0; i + k < n; ++i) a->limbs[i] = a->limbs[i + k];
    for (uint32_t i = n - k; i < n; ++i) a->limbs[i] = 0;
    a->used = static_cast<int32_t>(n - k);
    vesk_SW_BIGINT_normalise(a);
    return 0;
}

// Adds magnitudes and ignores both operand signs. r is written only on success and keeps the sign
// it had, so a signed caller sets the sign afterwards.
uint32_t vesk_SW_BIGINT_add_mag(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    if (!count_ok(a) || !count_ok(b)) return SW_RSA_ERR_SIZE;
    uint32_t n = count(a) > count(b) ? count(a) : count(b);
    vesk_bigint t;
    vesk_SW_memset(&t, 0, sizeof t);
    uint64_t c = 0;
    for (uint32_t i = 0; i < n; ++i) {
        c += static_cast<uint64_t>(word(a, i)) + word(b, i);
        t.limbs[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    uint32_t rc = 0;
    if (c != 0) {
        if (n == kLimbs) {
            rc = SW_RSA_ERR_SIZE;
        } else {
            // Two words plus a carry stay below 2^33, so the carry out can only be 1.
            t.limbs[n++] = 1;
        }
    }
    if (rc == 0) {
        t.used = static_cast<int32_t>(n);
        t.sign = r->sign;
        vesk_SW_BIGINT_normalise(&t);
        copy(r, &t);
    }
    vsup_wipe(&t, sizeof t);
    return rc;
}

// Needs abs(a) >= abs(b); otherwise it returns 1 with r untouched. As in the addition, r's
// previous sign is kept.
uint32_t vesk_SW_BIGINT_sub_mag(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    if (!count_ok(a) || !count_ok(b)) return SW_RSA_ERR_SIZE;
    uint32_t n = count(a) > count(b) ? count(a) : count(b);
    vesk_bigint t;
    vesk_SW_memset(&t, 0, sizeof t);
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A negative difference wraps modulo 2^64 and sets bit 63: 0 - 1 gives the word 0xFFFFFFFF
        // and a borrow of 1.
        uint64_t d = static_cast<uint64_t>(word(a, i)) - word(b, i) - borrow;
        t.limbs[i] = static_cast<uint32_t>(d);
        borrow = static_cast<uint32_t>(d >> 63);
    }
    // abs(a) below abs(b) has no magnitude difference.
    uint32_t rc = borrow ? 1u : 0u;
    if (rc == 0) {
        t.used = static_cast<int32_t>(n);
        t.sign = r->sign;
        vesk_SW_BIGINT_normalise(&t);
        copy(r, &t);
    }
    vsup_wipe(&t, sizeof t);
    return rc;
}

uint32_t vesk_SW_BIGINT_sub(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    // Signs are taken before r is written, since r may be a or b.
    uint32_t sa = negative(a), sb = negative(b);
    uint32_t rc, sign;
    if (sa == sb) {
        if (vesk_SW_BIGINT_cmp_mag(a, b) < 0) {
            rc = vesk_SW_BIGINT_sub_mag(b, a, r);
            // 3 - 5 becomes 5 - 3 = 2 with a's sign flipped, giving -2; likewise -3 - (-5) gives
            // 2.
            sign = sa ^ 1u;
        } else {
            rc = vesk_SW_BIGINT_sub_mag(a, b, r);
            sign = sa;
        }
    } else {
        rc = vesk_SW_BIGINT_add_mag(a, b, r);
        sign = sa;
    }
    if (rc != 0) return 1;
    // Equal operands leave a zero, which must not pick up a negative a's sign here.
    r->sign = r->used == 0 ? 0 : sign;
    return 0;
}

// With opposite signs the smaller magnitude is taken from the larger, whose sign wins: -7 + 5
// gives 2 under a's sign, so -2.
uint32_t vesk_SW_BIGINT_add(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    uint32_t sa = negative(a), sb = negative(b);
    uint32_t rc, sign;
    if (sa == sb) {
        rc = vesk_SW_BIGINT_add_mag(a, b, r);
        sign = sa;
    } else if (vesk_SW_BIGINT_cmp_mag(a, b) < 0) {
        rc = vesk_SW_BIGINT_sub_mag(b, a, r);
        sign = sb;
    } else {
        rc = vesk_SW_BIGINT_sub_mag(a, b, r);
        sign = sa;
    }
    if (rc != 0) return 1;
    r->sign = r->used == 0 ? 0 : sign;
    return 0;
}

uint32_t vesk_SW_BIGINT_mul(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    // The limit goes by the counts, not the product's real length, so zero top words in an operand
    // use up room.
    if (!count_ok(a) || !count_ok(b) || count(a) + count(b) >= kLimbs) return SW_RSA_ERR_SIZE;
    vesk_bigint t;
    vesk_SW_memset(&t, 0, sizeof t);
    vesk_SW_words_mul(t.limbs, a->limbs, count(a), b->limbs, count(b));
    t.used = a->used + b->used;
    t.sign = negative(a) ^ negative(b);
    vesk_SW_BIGINT_normalise(&t);
    copy(r, &t);
    vsup_wipe(&t, sizeof t);
    return 0;
}

uint32_t vesk_SW_BIGINT_mul_word(const vesk_bigint *a, uint32_t w, vesk_bigint *r) {
    if (!count_ok(a)) return SW_RSA_ERR_SIZE;
    uint32_t n = count(a);
    vesk_bigint t;
    vesk_SW_memset(&t, 0, sizeof t);
    uint64_t c = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The largest product plus the largest carry is (2^32 - 1) x 2^32, so the sum cannot
        // overflow and the carry fits one word.
        c += static_cast<uint64_t>(a->limbs[i]) * w;
        t.limbs[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    uint32_t rc = 0;
    if (c != 0) {
        if (n == kLimbs) {
            rc = SW_RSA_ERR_SIZE;
        } else {
            t.limbs[n++] = static_cast<uint32_t>(c);
        }
    }
    if (rc == 0) {
        t.used = static_cast<int32_t>(n);
        t.sign = negative(a);
        vesk_SW_BIGINT_normalise(&t);
        copy(r, &t);
    }
    vsup_wipe(&t, sizeof t);
    return rc;
}

uint32_t vesk_SW_BIGINT_lshift_bits(const vesk_bigint *a, uint32_t s, vesk_bigint *r) {
    if (!count_ok(a)) return SW_RSA_ERR_SIZE;
    vesk_bigint t;
    copy(&t, a);
    // Dropping zero top words first keeps them from using up the room the shift needs.
    vesk_SW_BIGINT_normalise(&t);
    // A shift of 70 moves two whole words here and the other 6 bits below. Running out of room
    // gives 1 here but 4 in the bit step.
    uint32_t rc = vesk_SW_BIGINT_lshift_words(&t, s / 32) != 0 ? 1u : 0u;
    uint32_t bs = s % 32;
    if (rc == 0 && bs != 0 && t.used > 0) {
        uint32_t n = count(&t);
        uint32_t out = vesk_SW_words_shl(t.limbs, t.limbs, n, bs);
        if (out != 0) {
            if (n == kLimbs) {
                rc = SW_RSA_ERR_SIZE;
            } else {
                t.limbs[n++] = out;
            }
        }
        t.used = static_cast<int32_t>(n);
    }
    if (rc == 0) {
        vesk_SW_BIGINT_normalise(&t);
        copy(r, &t);
    }
    vsup_wipe(&t, sizeof t);
    return rc;
}

uint32_t vesk_SW_BIGINT_rshift_bits(const vesk_bigint *a, uint32_t s, vesk_bigint *r) {
    if (!count_ok(a)) return SW_RSA_ERR_SIZE;
    vesk_bigint t;
    copy(&t, a);
    vesk_SW_BIGINT_normalise(&t);
    vesk_SW_BIGINT_rshift_words(&t, s / 32);
    if (t.used > 0) vesk_SW_words_shr(t.limbs, t.limbs, count(&t), s % 32);
    // The word shift clears the sign when nothing is left, so it is set again from a; normalising
    // then removes it from a zero.
    t.sign = negative(a);
    vesk_SW_BIGINT_normalise(&t);
    copy(r, &t);
    vsup_wipe(&t, sizeof t);
    return 0;
}

// Rounds toward zero, as the shift works on the magnitude: -7 gives -3, and -1 gives a
// non-negative 0.
uint32_t vesk_SW_BIGINT_half(const vesk_bigint *a, vesk_bigint *r) { return vesk_SW_BIGINT_rshift_bits(a, 1, r); }

}  // extern "C"
