/*
 * Montgomery products, division, powers and square roots modulo a curve
 * modulus.
 *
 * Two inversions live here: ostra_mod_div, the binary extended GCD, whose
 * running time follows the bits of its operands and which therefore only
 * sees public values (signature verification, point tables); and
 * ostra_mont_inverse_ct, a^(m-2) with fixed windows over the public
 * exponent, for everything derived from a secret scalar.
 */
#include "bignum/bigint.h"
#include "ec/ecc_field.h"
#include "ec/ecc_ostra.h"

namespace {

inline uint32_t limbs_of(const ostra_modulus *rec) { return static_cast<uint32_t>(rec->limbs); }

inline bool usable(const ostra_modulus *rec) { return ostra_modulus_ready(rec) != 0; }

inline bool odd(const uint32_t *a) { return (a[0] & 1u) != 0; }

// x = (x + (m when x is odd)) / 2, on a signed public value.
int32_t halve_mod(uint32_t *x, const ostra_modulus *rec) {
    // An odd x plus the odd m is even, so the shift drops no bit and the result is still x / 2
    // modulo m: with m = 7, x = -3 becomes 4 and then 2, and 2 x 2 = 4 = -3 mod 7.
    int32_t rc = 0;
    if (odd(x)) rc |= ostra_add_multiple(x, x, 1, rec);
    rc |= ostra_half(x, x, rec);
    return rc;
}

bool is_negative(const uint32_t *a, uint32_t L) { return (a[L - 1] >> 31) != 0; }

}  // namespace

extern "C" {

// Writes a b / R mod m, so two operands in Montgomery form give a product in that form. An out
// that is also an operand is refused, which is why callers below go through a second buffer and
// copy back.
int32_t ostra_mont_mul(uint32_t *out, const uint32_t *a, const uint32_t *b, const ostra_modulus *rec) {
    if (out == a || out == b || rec == nullptr || rec->limbs > OSTRA_LIMBS || rec->limbs == 0 || rec->m == nullptr)
        return -1;
    const uint32_t L = limbs_of(rec);
    // The kernel reads limbs as unsigned, so a negative operand would count as a huge positive
    // one. The OR catches either sign bit; the product is still computed and only the return code
    // reports it, without a branch on the values.
    const uint32_t negative = vsup_ct_mask_bit((a[L - 1] | b[L - 1]) >> 31);
    int32_t rc = vesk_SW_mont_mul(out, a, b, rec->m, L, 0u - rec->mont);
    return rc | ostra_fail_if(negative);
}

int32_t ostra_from_mont(uint32_t *out, const uint32_t *a, const ostra_modulus *rec) {
    if (rec == nullptr || rec->limbs == 0 || rec->limbs > OSTRA_LIMBS || rec->m == nullptr) return -1;
    const uint32_t L = limbs_of(rec);
    const uint32_t negative = vsup_ct_mask_bit(a[L - 1] >> 31);
    int32_t rc = vesk_SW_mont_from(out, a, rec->m, L, 0u - rec->mont);
    return rc | ostra_fail_if(negative);
}

// Computes x / b mod m, or 1 / b when x is null. Throughout, x1 b = u x and x2 b = v x modulo m,
// so whichever of u and v reaches 1 has the quotient beside it. With m = 7, b = 3, x = 1: v goes
// 7, 4, 2, 1 while x2 goes 0, -1, 3, 5, and 3 x 5 = 15 = 1 mod 7. A zero or negative b returns 1
// and leaves out unwritten.
int32_t ostra_mod_div(uint32_t *out, const uint32_t *x, const uint32_t *b, const ostra_modulus *rec) {
    if (!usable(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    if (ostra_is_zero(b, rec) || is_negative(b, L)) return 1;
    uint32_t u[OSTRA_LIMBS], v[OSTRA_LIMBS], x1[OSTRA_LIMBS], x2[OSTRA_LIMBS];
    ostra_copy(u, b, L);
    ostra_copy(v, rec->m, L);
    for (uint32_t i = 0; i < L; ++i) {
        x1[i] = x != nullptr ? x[i] : (i == 0);
        x2[i] = 0;
    }
    int32_t rc = 0;
    bool done = ostra_is_one(u, rec) || ostra_is_one(v, rec);
    for (uint32_t round = 0; !done && rc == 0; ++round) {
        // Each subtraction of two odd values leaves an even one, so every later round halves at
        // least once. u and v together hold fewer than 64 L bits, which keeps a normal run well
        // under this cap.
        if (round >= 128 * L) {
            rc = -1;
            break;
        }
        while (!odd(u) && rc == 0) {
            rc |= ostra_half(u, u, rec);
            rc |= halve_mod(x1, rec);
        }
        while (!odd(v) && rc == 0) {
            rc |= ostra_half(v, v, rec);
            rc |= halve_mod(x2, rec);
        }
        uint32_t t[OSTRA_LIMBS];
        rc |= ostra_sub(t, v, u, rec);
        if (rc != 0) break;
        if (ostra_is_zero(t, rec)) {
            rc = -1;  // gcd(b, m) is not one
            break;
        }
        // The smaller value is taken from the larger, so u and v stay positive. x1 and x2 follow
        // the same step and may turn negative, which the signed top limb allows.
        if (is_negative(t, L)) {
            rc |= ostra_sub(u, u, v, rec);
            rc |= ostra_sub(x1, x1, x2, rec);
        } else {
            ostra_copy(v, t, L);
            rc |= ostra_sub(x2, x2, x1, rec);
        }
        done = ostra_is_one(u, rec) || ostra_is_one(v, rec);
    }
    if (rc != 0) {
        for (uint32_t i = 0; i < L; ++i) x1[i] = x2[i] = (i == 0);
    }
    // The chosen coefficient can be negative or above m, hence the reduction. The limbs above L
    // are then cleared because range checks such as ostra_check_range read all of them.
    rc |= ostra_canonical(out, ostra_is_one(u, rec) ? x1 : x2, rec);
    for (uint32_t i = L; i < OSTRA_LIMBS; ++i) out[i] = 0;
    return rc;
}

// By Fermat a^(m-2) is the inverse when m is prime. Both a and the result are in Montgomery form;
// a must be non-negative and below 4096 m, as the field products require.
int32_t ostra_mont_inverse_ct(uint32_t *out, const uint32_t *a, const ostra_modulus *rec) {
    if (!usable(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    ostra_field f;
    ostra_field_init(&f, rec);
    // The exponent m - 2 is public: its windows may steer the products.
    uint32_t e[OSTRA_LIMBS];
    ostra_copy(e, rec->m, L);
    vesk_SW_words_sub_word(e, L, 2);
    uint32_t table[16][OSTRA_LIMBS];
    // R mod m is 1 in Montgomery form, so table[i] holds a^i from i = 0 on.
    ostra_copy(table[0], rec->r, L);
    ostra_copy(table[1], a, L);
    for (uint32_t i = 2; i < 16; ++i) fe_mul(&f, table[i], table[i - 1], a);
    const int32_t top = ostra_top_bit(e, L);
    uint32_t acc[OSTRA_LIMBS];
    int32_t digit_at = top / 4;
    // Four divides 32, so a window never straddles two limbs: digit 9 starts at bit 36, which is
    // limb 1, shift 4.
    auto digit = [&](int32_t d) { return (e[(4 * d) >> 5] >> ((4 * d) & 31)) & 15u; };
    ostra_copy(acc, table[digit(digit_at)], L);
    for (int32_t d = digit_at - 1; d >= 0; --d) {
        for (int s = 0; s < 4; ++s) fe_sqr(&f, acc, acc);
        const uint32_t w = digit(d);
        if (w != 0) fe_mul(&f, acc, acc, table[w]);
    }
    int32_t rc = ostra_canonical(out, acc, rec);
    // 0 has no inverse (and gives 0).
    rc |= ostra_fail_if(0u - ostra_is_zero(out, rec));
    for (uint32_t i = L; i < OSTRA_LIMBS; ++i) out[i] = 0;
    ostra_wipe(table, sizeof table);
    ostra_wipe(acc, sizeof acc);
    ostra_field_wipe(&f);
    return rc;
}

// Square and multiply from the top bit down, with base and result in Montgomery form. Leading zero
// bits only square 1, so bits may exceed the exponent's length; bits = 0 gives 1. For e = 5 and
// bits = 3, acc runs base, base^2, base^5. It branches on e, which must therefore be public.
int32_t ostra_mod_pow(uint32_t *out, const uint32_t *base, const uint32_t *e, uint32_t bits,
                      const ostra_modulus *rec) {
    if (!usable(rec) || bits >= 0x80000000u) return -1;
    const uint32_t L = limbs_of(rec);
    uint32_t acc[OSTRA_LIMBS], sq[OSTRA_LIMBS];
    ostra_copy(acc, rec->r, L);
    int32_t rc = 0;
    for (uint32_t i = bits; i-- > 0;) {
        rc |= ostra_mont_mul(sq, acc, acc, rec);
        if ((e[i >> 5] >> (i & 31)) & 1u)
            rc |= ostra_mont_mul(acc, sq, base, rec);
        else
            ostra_copy(acc, sq, L);
    }
    ostra_copy(out, acc, L);
    ostra_wipe(acc, sizeof acc);
    ostra_wipe(sq, sizeof sq);
    return rc;
}

// Euler's criterion with h = (m - 1) / 2: mode 0 looks for a non-residue, any other mode for a
// residue. With m = 7, h = 3: z = 3 gives 27 = -1 and z = 2 gives 8 = 1.
int32_t ostra_find_nonresidue(uint32_t *out, uint32_t mode, const ostra_modulus *rec) {
    if (!usable(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    const uint32_t bits = static_cast<uint32_t>(rec->bits);
    uint32_t h[OSTRA_LIMBS], z[OSTRA_LIMBS] = {}, zm[OSTRA_LIMBS], r[OSTRA_LIMBS], one[OSTRA_LIMBS];
    int32_t rc = ostra_shift_right(h, rec->m, 1, rec);
    rc |= ostra_canonical(one, rec->r, rec);
    for (int draw = 0; draw < 256 && rc == 0; ++draw) {
        if (ostra_random_below(z, 2, rec) != 0) return -1;
        // z in Montgomery form, then z^h: -1 (in Montgomery form) for a
        // non-residue.
        int32_t step = ostra_mont_mul(zm, z, rec->r2, rec);
        step |= ostra_mod_pow(r, zm, h, bits - 1, rec);
        // Negating turns -1 into 1, so one comparison serves both modes. The reduction after it is
        // needed because the comparison is limb by limb.
        if (mode == 0) step |= ostra_sub(r, rec->m, r, rec);
        step |= ostra_canonical(r, r, rec);
        if (step != 0) return -1;
        if (ostra_compare(r, one, rec, OSTRA_CMP_EARLY_EXIT) == 0) {
            ostra_copy(out, zm, L);
            return 0;
        }
    }
    return -1;
}

// Takes and returns Montgomery form; which of the two roots comes out is not controlled. Returns
// -2 when no root is found and -1 when the arithmetic fails. Its loops and comparisons depend on
// a, so a must be public.
int32_t ostra_sqrt(uint32_t *out, const uint32_t *a, const vesk_ecc_ctx *ctx) {
    const ostra_modulus *rec = &ctx->p_mod;
    if (!usable(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    uint32_t one[OSTRA_LIMBS], e[OSTRA_LIMBS], r[OSTRA_LIMBS], t[OSTRA_LIMBS], c[OSTRA_LIMBS], b[OSTRA_LIMBS],
        x[OSTRA_LIMBS];
    int32_t rc = ostra_canonical(one, rec->r, rec);
    int32_t result = 0;
    if ((ctx->p[0] & 3u) == 3u) {
        // r = a^((p + 1) / 4), and r^2 must give a back.
        ostra_copy(e, ctx->p, L);
        uint32_t carry = 1;  // p + 1 stays within L limbs: p leaves 24 bits spare
        for (uint32_t i = 0; i < L; ++i) {
            const uint64_t s = static_cast<uint64_t>(e[i]) + carry;
            e[i] = static_cast<uint32_t>(s);
            carry = static_cast<uint32_t>(s >> 32);
        }
        rc |= ostra_shift_right(e, e, 2, rec);
        rc |= ostra_mod_pow(r, a, e, static_cast<uint32_t>(rec->bits), rec);
        rc |= ostra_mont_mul(t, r, r, rec);
        // The difference may be negative or a nonzero multiple of p, so it is reduced before the
        // zero test. With p = 7 the exponent is 2: a = 2 gives r = 4 and 16 = 2, while a = 3 gives
        // r = 2 and 4 is not 3.
        rc |= ostra_sub(t, t, a, rec);
        rc |= ostra_canonical(t, t, rec);
        if (rc == 0 && !ostra_is_zero(t, rec)) result = -2;
    } else {
        // Tonelli-Shanks with p - 1 = 2^s Q and c = z^Q from the context.
        const uint32_t s = static_cast<uint32_t>(ostra_low_bit_from(ctx->p, L, 1));
        uint32_t q[OSTRA_LIMBS];
        // p = 2^s Q + 1, so the shift drops the 1 and leaves Q: 13 >> 2 = 3.
        rc |= ostra_shift_right(q, ctx->p, s, rec);
        ostra_copy(e, q, L);
        rc |= ostra_shift_right(e, e, 1, rec);  // (Q - 1) / 2, Q being odd
        rc |= ostra_mod_pow(x, a, e, static_cast<uint32_t>(rec->bits), rec);
        // One power yields both r = a^((Q + 1) / 2) and t = a^Q. From here r^2 = a t holds, so r
        // is a root once t is 1.
        rc |= ostra_mont_mul(r, x, a, rec);
        rc |= ostra_mont_mul(t, x, r, rec);
        ostra_copy(c, ctx->sqrt_c, L);
        uint32_t M = s;
        for (uint32_t round = 0; rc == 0 && result == 0; ++round) {
            uint32_t tc[OSTRA_LIMBS];
            rc |= ostra_canonical(tc, t, rec);
            if (ostra_compare(tc, one, rec, OSTRA_CMP_EARLY_EXIT) == 0) break;
            // M falls in every round, so a run starting at s ends before s + 2 rounds.
            if (round >= s + 2 || round >= 578) {
                result = -2;
                break;
            }
            // Least i below M with t^(2^i) = 1; none: a is not a square.
            uint32_t i = 0;
            bool found = false;
            uint32_t sq[OSTRA_LIMBS];
            ostra_copy(sq, tc, L);
            while (!found && i + 1 < M) {
                rc |= ostra_mont_mul(b, sq, sq, rec);
                rc |= ostra_canonical(sq, b, rec);
                ++i;
                found = ostra_compare(sq, one, rec, OSTRA_CMP_EARLY_EXIT) == 0;
            }
            if (!found) {
                result = -2;
                break;
            }
            // b = c^(2^(M - i - 1)). Multiplying r by b and t by b^2 keeps r^2 = a t and lowers
            // the order of t. With p = 13, a = 10, c = 8: r = 9, t = 12, i = 1, b = 8, then t = 12
            // x 12 = 1 and r = 72 = 7, and 49 = 10 mod 13.
            ostra_copy(b, c, L);
            for (uint32_t j = 0; j + i + 1 < M; ++j) {
                rc |= ostra_mont_mul(sq, b, b, rec);
                ostra_copy(b, sq, L);
            }
            M = i;
            rc |= ostra_mont_mul(c, b, b, rec);
            rc |= ostra_mont_mul(sq, t, c, rec);
            ostra_copy(t, sq, L);
            rc |= ostra_mont_mul(sq, r, b, rec);
            ostra_copy(r, sq, L);
        }
    }
    if (rc != 0 || result != 0) {
        for (uint32_t i = 0; i < OSTRA_LIMBS; ++i) out[i] = 0;
        return result != 0 ? result : -1;
    }
    rc = ostra_canonical(out, r, rec);
    for (uint32_t i = L; i < OSTRA_LIMBS; ++i) out[i] = 0;
    return rc;
}

}  // extern "C"
