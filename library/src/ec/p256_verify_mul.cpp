/*
 * u1 G + u2 Q for signature verification. Every input is public, so this
 * runs in variable time: u2 Q by a width-5 NAF over the odd multiples Q, 3Q,
 * .., 15Q, u1 G by the fixed-base table, and additions that branch on their
 * special cases (an input at infinity, a doubling, a cancellation).
 *
 * Not for secrets: nothing here is constant time.
 */
#include "ec/p256.h"

extern "C" {

#define NAF_WIDTH 5
#define NAF_POINTS 8 /* odd multiples 1..15 */
#define NAF_MAX_DIGITS 257

static bool at_infinity(const p256_jacobian *a) { return p256_fe_is_zero(&a->Z) != 0; }

/* a + b for any a and b (add-2007-bl with its special cases). */
static void add_any(p256_jacobian *r, const p256_jacobian *a, const p256_jacobian *b) {
    if (at_infinity(a)) {
        *r = *b;
        return;
    }
    if (at_infinity(b)) {
        *r = *a;
        return;
    }
    p256_add_terms terms;
    p256_jac_add_terms(&terms, a, b);
    if (p256_fe_eq(&terms.u1, &terms.u2)) {
        if (p256_fe_eq(&terms.s1, &terms.s2)) {
            p256_jac_double(r, a);
        } else {
            *r = p256_jacobian{{{1}}, {{1}}, {{0}}};
        }
        return;
    }
    p256_jac_add_finish(r, &terms, a, b);
}

/* Width-5 NAF of k, least significant digit first; the digit count. */
static int naf_digits(int8_t digits[NAF_MAX_DIGITS], const p256_scalar *k) {
    uint32_t v[9];
    for (int i = 0; i < 8; ++i) v[i] = k->w[i];
    v[8] = 0;
    int count = 0;
    for (;;) {
        uint32_t any = 0;
        for (int i = 0; i < 9; ++i) any |= v[i];
        if (any == 0) break;
        int32_t d = 0;
        if (v[0] & 1u) {
            d = static_cast<int32_t>(v[0] & ((1u << NAF_WIDTH) - 1));
            if (d >= (1 << (NAF_WIDTH - 1))) d -= 1 << NAF_WIDTH;
            // v -= d, which clears the low NAF_WIDTH bits.
            uint64_t c;
            if (d > 0) {
                uint32_t borrow = static_cast<uint32_t>(d);
                for (int i = 0; i < 9 && borrow != 0; ++i) {
                    c = static_cast<uint64_t>(v[i]) - borrow;
                    v[i] = static_cast<uint32_t>(c);
                    borrow = static_cast<uint32_t>(c >> 63);
                }
            } else {
                uint32_t carry = static_cast<uint32_t>(-d);
                for (int i = 0; i < 9 && carry != 0; ++i) {
                    c = static_cast<uint64_t>(v[i]) + carry;
                    v[i] = static_cast<uint32_t>(c);
                    carry = static_cast<uint32_t>(c >> 32);
                }
            }
        }
        digits[count++] = static_cast<int8_t>(d);
        for (int i = 0; i < 8; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 31);
        v[8] >>= 1;
    }
    return count;
}

void p256_double_mul_public(p256_jacobian *r, const p256_scalar *u1, const p256_scalar *u2, const p256_xy *q) {
    p256_jacobian odd[NAF_POINTS], twice;
    odd[0].X = q->x;
    odd[0].Y = q->y;
    odd[0].Z = p256_fe{{1, 0, 0, 0, 0, 0, 0, 0}};
    p256_jac_double(&twice, &odd[0]);
    for (int i = 1; i < NAF_POINTS; ++i) add_any(&odd[i], &odd[i - 1], &twice);

    int8_t digits[NAF_MAX_DIGITS];
    const int count = naf_digits(digits, u2);
    p256_jacobian acc = {{{1}}, {{1}}, {{0}}}, addend;
    for (int i = count - 1; i >= 0; --i) {
        p256_jac_double(&acc, &acc);
        const int d = digits[i];
        if (d > 0) {
            add_any(&acc, &acc, &odd[(d - 1) / 2]);
        } else if (d < 0) {
            addend = odd[(-d - 1) / 2];
            p256_fe_neg(&addend.Y, &addend.Y);
            add_any(&acc, &acc, &addend);
        }
    }
    p256_jacobian first;
    p256_base_mul(&first, u1);
    add_any(r, &acc, &first);
}

}  // extern "C"
