/*
 * Signed division and what key generation builds on it: the truncating
 * quotient and remainder, the remainder carried to the divisor's sign, gcd,
 * lcm and the modular inverse (extended Euclid on magnitudes).
 *
 * Same conventions as bigint_signed.cpp: normalised results, stack records
 * wiped before returning, the destination may be an operand.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"
#include "support/wipe.h"

namespace {

constexpr uint32_t kLimbs = VESK_BIGINT_LIMBS;

bool count_ok(const vesk_bigint *a) { return a->used >= 0 && a->used <= static_cast<int32_t>(kLimbs); }

uint32_t count(const vesk_bigint *a) { return static_cast<uint32_t>(a->used); }

uint32_t negative(const vesk_bigint *a) { return a->sign != 0 ? 1u : 0u; }

bool is_zero(const vesk_bigint *a) {
    for (uint32_t i = 0; i < count(a); ++i) {
        if (a->limbs[i] != 0) return false;
    }
    return true;
}

bool is_even(const vesk_bigint *a) { return a->used == 0 || (a->limbs[0] & 1u) == 0; }

void copy(vesk_bigint *dst, const vesk_bigint *src) {
    if (dst != src) vesk_SW_memcpy(dst, src, sizeof *dst);
}

bool words_zero(const uint32_t *a, uint32_t n) {
    uint32_t acc = 0;
    for (uint32_t j = 0; j < n; ++j) acc |= a[j];
    return acc == 0;
}

struct euclid_state {
    uint32_t r0[kLimbs], r1[kLimbs], m0[kLimbs], m1[kLimbs];
    uint32_t q[kLimbs], rem[kLimbs];
    uint32_t prod[2 * kLimbs];
};

}  // namespace

extern "C" {

uint32_t vesk_SW_BIGINT_divmod(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *q, vesk_bigint *r) {
    if (b->used < 1 || b->used > static_cast<int32_t>(kLimbs) || !count_ok(a)) return 1;
    if (is_zero(b)) return 1;
    vesk_bigint tq, tr;
    vesk_SW_memset(&tq, 0, sizeof tq);
    vesk_SW_memset(&tr, 0, sizeof tr);
    if (vesk_SW_BIGINT_cmp_mag(a, b) < 0) {
        // Quotient 0, remainder a.
        copy(&tr, a);
    } else {
        vesk_SW_words_divmod(tq.limbs, tr.limbs, a->limbs, count(a), b->limbs, count(b));
        tq.used = a->used;
        tq.sign = negative(a) ^ negative(b);
        tr.used = b->used;
        tr.sign = negative(a);
    }
    vesk_SW_BIGINT_normalise(&tq);
    vesk_SW_BIGINT_normalise(&tr);
    if (q != nullptr) copy(q, &tq);
    if (r != nullptr) copy(r, &tr);
    vsup_wipe(&tq, sizeof tq);
    vsup_wipe(&tr, sizeof tr);
    return 0;
}

uint32_t vesk_SW_BIGINT_mod(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    vesk_bigint t;
    uint32_t rc = vesk_SW_BIGINT_divmod(a, b, nullptr, &t);
    if (rc == 0) {
        if (negative(&t) == negative(b)) {
            copy(r, &t);
        } else if (vesk_SW_BIGINT_cmp_mag(&t, b) > 0) {
            // Larger minus smaller, under the larger one's sign.
            uint32_t sign = negative(&t);
            vesk_SW_BIGINT_sub_mag(&t, b, r);
            r->sign = r->used == 0 ? 0 : sign;
        } else {
            uint32_t sign = negative(b);
            vesk_SW_BIGINT_sub_mag(b, &t, r);
            r->sign = r->used == 0 ? 0 : sign;
        }
    } else {
        rc = 1;
    }
    vsup_wipe(&t, sizeof t);
    return rc;
}

uint32_t vesk_SW_BIGINT_gcd(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    if (!count_ok(a) || !count_ok(b)) return 1;
    vesk_bigint x, y, t;
    bool a_larger = vesk_SW_BIGINT_cmp_mag(a, b) >= 0;
    copy(&x, a_larger ? a : b);
    copy(&y, a_larger ? b : a);
    vesk_SW_BIGINT_normalise(&x);
    vesk_SW_BIGINT_normalise(&y);
    uint32_t rc = 0;
    while (rc == 0 && y.used != 0) {
        rc = vesk_SW_BIGINT_mod(&x, &y, &t);
        copy(&x, &y);
        copy(&y, &t);
    }
    if (rc == 0) copy(r, &x);
    vsup_wipe(&x, sizeof x);
    vsup_wipe(&y, sizeof y);
    vsup_wipe(&t, sizeof t);
    return rc;
}

uint32_t vesk_SW_BIGINT_lcm(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    vesk_bigint g;
    uint32_t rc = vesk_SW_BIGINT_gcd(a, b, &g);
    if (rc == 0) {
        bool a_larger = vesk_SW_BIGINT_cmp_mag(a, b) >= 0;
        const vesk_bigint *larger = a_larger ? a : b;
        const vesk_bigint *smaller = a_larger ? b : a;
        // The smaller operand is read before r (which may be it) is written.
        vesk_bigint s;
        copy(&s, smaller);
        rc = vesk_SW_BIGINT_divmod(larger, &g, &g, nullptr);
        if (rc == 0) rc = vesk_SW_BIGINT_mul(&g, &s, r);
        vsup_wipe(&s, sizeof s);
    }
    vsup_wipe(&g, sizeof g);
    return rc;
}

uint32_t vesk_SW_BIGINT_invmod(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r) {
    if (!count_ok(a) || !count_ok(b) || negative(b) || is_zero(b)) return 1;
    vesk_bigint x;
    if (vesk_SW_BIGINT_mod(a, b, &x) != 0) return 1;
    // A multiple of b has no inverse; nor has anything when both are even.
    if (x.used == 0 || (is_even(&x) && is_even(b))) {
        vsup_wipe(&x, sizeof x);
        return 1;
    }
    // Euclid on word arrays, keeping only the coefficients of x: with
    // r[i] = s[i] x mod b, s[i+1] = s[i-1] - q s[i] alternates in sign, so
    // the magnitudes add up, m[i+1] = m[i-1] + q m[i], and none exceeds b.
    euclid_state e;
    vesk_SW_memset(&e, 0, sizeof e);
    const uint32_t n = count(b);
    for (uint32_t j = 0; j < n; ++j) e.r0[j] = b->limbs[j];
    for (uint32_t j = 0; j < count(&x); ++j) e.r1[j] = x.limbs[j];
    e.m1[0] = 1;
    uint32_t index = 1;  // of r1
    uint32_t rc = 0;
    while (rc == 0 && !words_zero(e.r1, n)) {
        if (vesk_SW_words_divmod(e.q, e.rem, e.r0, n, e.r1, n) != 0) rc = 1;
        // m2 = m0 + q m1, below b when the loop is right.
        vesk_SW_words_mul(e.prod, e.m1, n, e.q, n);
        if (vesk_SW_words_add_to(e.prod, e.m0, n) != 0 || !words_zero(e.prod + n, n)) rc = 1;
        for (uint32_t j = 0; j < n; ++j) {
            e.r0[j] = e.r1[j];
            e.r1[j] = e.rem[j];
            e.m0[j] = e.m1[j];
            e.m1[j] = e.prod[j];
        }
        ++index;
    }
    // r0 is the gcd and m0 the magnitude of its coefficient, negative when
    // the coefficient's index (index - 1) is even.
    if (rc == 0 && !(e.r0[0] == 1 && words_zero(e.r0 + 1, n - 1))) rc = 1;
    if (rc == 0) {
        if (index % 2 == 1 && !words_zero(e.m0, n)) {
            for (uint32_t j = 0; j < n; ++j) e.r1[j] = b->limbs[j];
            vesk_SW_words_sub_from(e.r1, e.m0, n);
            for (uint32_t j = 0; j < n; ++j) e.m0[j] = e.r1[j];
        }
        vesk_bigint t;
        vesk_SW_memset(&t, 0, sizeof t);
        for (uint32_t j = 0; j < n; ++j) t.limbs[j] = e.m0[j];
        t.used = static_cast<int32_t>(n);
        vesk_SW_BIGINT_normalise(&t);
        copy(r, &t);
        vsup_wipe(&t, sizeof t);
    }
    vesk_SW_memset(&e, 0, sizeof e);
    vsup_wipe(&x, sizeof x);
    return rc;
}

}  // extern "C"
