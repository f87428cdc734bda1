/*
 * Montgomery kernels of fixed size for the curve code: one product and one
 * square per limb count of the built-in curves (8 for P-224, 9 for P-256,
 * 13 for P-384, 18 for P-521), with every loop unrolled by the compiler;
 * any other count takes the kit's kernels for a count known at run time.
 * Same value, same constant-time shape: only the loop control is gone.
 *
 * P-521's prime p = 2^521 - 1 has its own pair, which reduces by shifts and
 * additions instead of multiplying by the modulus. With 18 limbs R = 2^576,
 * and 2^521 = 1 modulo p, so R = 2^55 and the Montgomery product of a and b
 * is a b 2^-55 mod p:
 *   - the field keeps its operands below 4096 p < 2^533 (ecc_field.h), so
 *     they fill 17 words and t = a b is below 2^1066;
 *   - v = (t mod 2^521) + (t >> 521) is t modulo p, below 2^546;
 *   - with v = q 2^55 + r, v 2^-55 = q + r 2^466 modulo p (2^-55 = 2^466),
 *     below 2^491 + 2^521 < 2 p: the bound every kernel's result keeps.
 * The result is congruent to the generic kernel's and below 2 p as it is;
 * every canonical value built from it is the same.
 */
#include "bignum/mont_column.h"
#include "ec/ecc_field.h"

// Complete unrolling at these sizes is the point of the file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3", "unroll-loops")
#endif

namespace {

using basalt_mont::column;

template <uint32_t L>
void mul_fixed(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *N, uint32_t, uint32_t mu,
               uint32_t *m) {
    basalt_mont::mul_core(out, a, b, N, basalt_mont::fixed<L>{}, mu, m);
}

template <uint32_t L>
void sqr_fixed(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t, uint32_t mu, uint32_t *m) {
    basalt_mont::sqr_core(out, a, N, basalt_mont::fixed<L>{}, mu, m);
}

constexpr uint32_t kP521Words = 17;  // words an operand below 2^533 fills
constexpr uint32_t kP521TopBits = 9;  // 521 = 16 x 32 + 9

// Column k of a b (or of a^2) over 17 words.
template <bool Square>
inline __attribute__((always_inline)) void p521_column(column &c, const uint32_t *a, const uint32_t *b, uint32_t k) {
    constexpr uint32_t W = kP521Words;
    const uint32_t i0 = k < W ? 0 : k - W + 1;
    if (Square)
        basalt_mont::add_square_column(c, a, k, i0);
    else
        basalt_mont::add_dot(c, a + i0, b + (k - i0), (k < W ? k : W - 1) - i0 + 1);
}

// out (18 words, below 2 p) = a b 2^-55 mod p. The low 17 words of a b go
// to t; from column 17 on, each column completes one word of v, written
// to out[k - 17], which later columns no longer read, so out may be a or b.
template <bool Square>
inline __attribute__((always_inline)) void p521_core(uint32_t *out, const uint32_t *a, const uint32_t *b,
                                                     uint32_t *t) {
    constexpr uint32_t W = kP521Words, S = kP521TopBits;
    column c = {0, 0};
    for (uint32_t k = 0; k < W; ++k) {
        p521_column<Square>(c, a, b, k);
        t[k] = basalt_mont::shift_out(c);
    }
    // v = (t mod 2^521) + (t >> 521): word j adds t's words 16 + j and
    // 17 + j, shifted down by 9 bits, to t's word j (9 bits of word 16).
    uint64_t carry = 0;
    uint32_t prev = t[W - 1];
    for (uint32_t k = W; k < 2 * W; ++k) {
        if (k < 2 * W - 1) p521_column<Square>(c, a, b, k);
        const uint32_t word = basalt_mont::shift_out(c);
        const uint32_t j = k - W;
        const uint32_t low = j < W - 1 ? t[j] : t[W - 1] & ((1u << S) - 1);
        carry += static_cast<uint64_t>(low) + ((prev >> S) | (word << (32 - S)));
        out[j] = static_cast<uint32_t>(carry);
        carry >>= 32;
        prev = word;
    }
    out[W] = static_cast<uint32_t>(carry) + (prev >> S);
    // out = (v >> 55) + (v mod 2^55) 2^466: 55 = 32 + 23, 466 = 14 x 32 + 18.
    const uint32_t r0 = out[0], r1 = out[1] & 0x7FFFFFu;
    for (uint32_t j = 0; j < W; ++j) out[j] = (out[j + 1] >> 23) | (j + 2 <= W ? out[j + 2] << 9 : 0);
    out[W] = 0;
    carry = static_cast<uint64_t>(out[14]) + (r0 << 18);
    out[14] = static_cast<uint32_t>(carry);
    carry = (carry >> 32) + out[15] + ((r0 >> 14) | (r1 << 18));
    out[15] = static_cast<uint32_t>(carry);
    out[16] += static_cast<uint32_t>(carry >> 32) + (r1 >> 14);
}

void mul_p521(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *, uint32_t, uint32_t,
              uint32_t *t) {
    p521_core<false>(out, a, b, t);
}

void sqr_p521(uint32_t *out, const uint32_t *a, const uint32_t *, uint32_t, uint32_t, uint32_t *t) {
    p521_core<true>(out, a, a, t);
}

// m is 2^521 - 1 over 18 limbs (a public curve parameter).
bool is_p521(const ostra_field *f) {
    if (f->L != 18 || f->m[16] != (1u << kP521TopBits) - 1 || f->m[17] != 0) return false;
    for (uint32_t i = 0; i < 16; ++i)
        if (f->m[i] != 0xFFFFFFFFu) return false;
    return true;
}

}  // namespace

void ostra_field_kernels(ostra_field *f) {
    switch (f->L) {
    case 8: f->mul = mul_fixed<8>, f->sqr = sqr_fixed<8>; break;
    case 9: f->mul = mul_fixed<9>, f->sqr = sqr_fixed<9>; break;
    case 13: f->mul = mul_fixed<13>, f->sqr = sqr_fixed<13>; break;
    case 18:
        if (is_p521(f))
            f->mul = mul_p521, f->sqr = sqr_p521;
        else
            f->mul = mul_fixed<18>, f->sqr = sqr_fixed<18>;
        break;
    default: f->mul = vesk_SW_mont_mul_core, f->sqr = vesk_SW_mont_sqr_core; break;
    }
}
