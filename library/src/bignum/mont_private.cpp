/*
 * The private exponentiation m^d mod n, blinded and in constant time.
 *
 * Blinding: two random 96-bit values r2 and r1 (r1 odd, bit 95 set) are
 * drawn for every operation; the exponentiation runs modulo n' = r1 n on
 * m' = (m + r2 n) mod n', and y mod n = m^d mod n because n divides n'. The
 * exponent itself is not blinded and no CRT values are used.
 *
 * Constant time: vesk_SW_mont_exp_ct processes every bit of d's words in
 * fixed windows of 4 bits (3 for moduli above 70 words), each four (three)
 * squarings and one product, also for a zero window, and reads the window's
 * table entry by scanning all of them with masks, so neither the sequence
 * of operations nor any address depends on d; the Montgomery kernels do not branch on values either, and y is reduced
 * modulo n by masked subtractions. It runs on AVX2 or SSE2 where the
 * processor has them (mont_lanes.h), else on the word-serial kernels here;
 * the choice is made once per operation.
 *
 * Everything stays on the stack (about 6 KB for moduli of up to 70 words,
 * the blinded 2048-bit one among them, 6.5 KB for the largest) and is wiped
 * before returning.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"

namespace {

constexpr uint32_t kMaxWords = VESK_SW_MONT_MAX_WORDS;

using exp_kernel = int32_t (*)(uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t, uint32_t);

exp_kernel kernel_for(uint32_t code) {
    switch (code) {
    case VESK_SW_MONT_KERNEL_AVX2: return vesk_SW_mont_exp_ct_avx2;
    case VESK_SW_MONT_KERNEL_VECTOR: return vesk_SW_mont_exp_ct_vector;
    default: return vesk_SW_mont_exp_ct_portable;
    }
}

// One look at the processor per operation.
exp_kernel chosen_kernel() { return kernel_for(vesk_SW_mont_vector_kernel()); }
constexpr uint32_t kBlindWords = 3;

// dst = table[index] (w words), touching every entry.
template <uint32_t Entries, uint32_t MaxWords>
void select_entry(uint32_t *dst, const uint32_t (&table)[Entries][MaxWords], uint32_t w, uint32_t index) {
    for (uint32_t j = 0; j < w; ++j) dst[j] = 0;
    for (uint32_t i = 0; i < Entries; ++i) {
        uint32_t mask = vsup_ct_mask_eq(i, index);
        const uint32_t *entry = table[i];
        for (uint32_t j = 0; j < w; ++j) dst[j] |= entry[j] & mask;
    }
}

// out (w words) = y mod n for y (W = w + 3 words) below 2^96 n, by 96
// masked shift-and-subtract steps: y derives from the secret exponent, and
// a long division would branch on it.
void reduce_blinded(uint32_t *out, uint32_t *y, const uint32_t *n, uint32_t w) {
    const uint32_t W = w + kBlindWords;
    uint32_t shifted[kMaxWords], diff[kMaxWords];
    for (uint32_t j = 0; j < W; ++j) shifted[j] = j < w ? n[j] : 0;
    vesk_SW_words_shl(shifted, shifted, W, 32 * kBlindWords - 1);
    for (uint32_t step = 0; step < 32 * kBlindWords; ++step) {
        uint32_t borrow = 0;
        for (uint32_t j = 0; j < W; ++j) {
            uint64_t d = static_cast<uint64_t>(y[j]) - shifted[j] - borrow;
            diff[j] = static_cast<uint32_t>(d);
            borrow = static_cast<uint32_t>(d >> 63);
        }
        uint32_t take = ~vsup_ct_mask_bit(borrow);  // all ones: y >= n x 2^(95 - step)
        for (uint32_t j = 0; j < W; ++j) y[j] = (diff[j] & take) | (y[j] & ~take);
        vesk_SW_words_shr(shifted, shifted, W, 1);
    }
    for (uint32_t j = 0; j < w; ++j) out[j] = y[j];
    vesk_SW_memset(diff, 0, 4 * W);
}

// Moduli of up to this many words (the blinded 2048-bit one among them)
// use 4-bit windows and a state of half the size; larger ones 3-bit
// windows, whose table is half as long.
constexpr uint32_t kSmallWords = 70;

template <uint32_t MaxWords, uint32_t Window>
struct ct_state {
    uint32_t table[1u << Window][MaxWords];
    uint32_t acc[MaxWords];
    uint32_t entry[MaxWords];
    uint32_t m[MaxWords];
};

template <uint32_t MaxWords, uint32_t Window>
int32_t exp_ct(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w, uint32_t ew,
               uint32_t mu) {
    constexpr uint32_t entries = 1u << Window;
    ct_state<MaxWords, Window> s;
    vesk_SW_memset(&s, 0, sizeof s);
    // table[i] = x^i in Montgomery form; table[0] = R mod N.
    s.entry[0] = 1;
    int32_t fail = vesk_SW_mont_to(s.table[0], s.entry, N, w);
    fail |= vesk_SW_mont_to(s.table[1], x, N, w);
    for (uint32_t i = 2; i < entries; ++i) {
        if (i % 2 == 0) {
            vesk_SW_mont_sqr_core(s.table[i], s.table[i / 2], N, w, mu, s.m);
        } else {
            vesk_SW_mont_mul_core(s.table[i], s.table[i - 1], s.table[1], N, w, mu, s.m);
        }
    }

    const uint32_t windows = (32 * ew + Window - 1) / Window;
    if (windows == 0) {
        for (uint32_t j = 0; j < w; ++j) s.acc[j] = s.table[0][j];
    } else {
        select_entry(s.acc, s.table, w, vesk_SW_exponent_window(e, ew, windows - 1, Window));
        for (uint32_t i = windows - 1; i-- > 0;) {
            for (uint32_t k = 0; k < Window; ++k) vesk_SW_mont_sqr_core(s.acc, s.acc, N, w, mu, s.m);
            select_entry(s.entry, s.table, w, vesk_SW_exponent_window(e, ew, i, Window));
            vesk_SW_mont_mul_core(s.acc, s.acc, s.entry, N, w, mu, s.m);
        }
    }
    fail |= vesk_SW_mont_from(out, s.acc, N, w, mu);
    vesk_SW_memset(&s, 0, sizeof s);
    return fail;
}

}  // namespace

extern "C" {

int32_t vesk_SW_mont_exp_ct(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                            uint32_t ew) {
    return chosen_kernel()(out, x, e, N, w, ew);
}

int32_t vesk_SW_mont_exp_ct_portable(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N,
                                     uint32_t w, uint32_t ew) {
    if (w == 0 || w > kMaxWords || ew > VESK_BIGINT_LIMBS) return -1;
    uint32_t mu = 0u - vesk_SW_mont_word_inverse(N[0]);
    // An even modulus has no Montgomery form.
    int32_t fail = N[0] * mu != 0xffffffffu ? -1 : 0;
    if (fail == 0) {
        fail = w <= kSmallWords ? exp_ct<kSmallWords, 4>(out, x, e, N, w, ew, mu)
                                : exp_ct<kMaxWords, 3>(out, x, e, N, w, ew, mu);
    }
    if (fail != 0) {
        for (uint32_t j = 0; j < w; ++j) out[j] = 0;
        return -1;
    }
    return 0;
}

}  // extern "C"

namespace {

int32_t blinded_exp(uint32_t *out, const uint32_t *m, const uint32_t *d, const uint32_t *n, uint32_t w, uint32_t dw,
                    exp_kernel kernel) {
    if (w == 0 || w > VESK_BIGINT_LIMBS || dw > VESK_BIGINT_LIMBS) return -1;
    // Four bytes at a time, r2 and r1 interleaved from their low words up.
    uint32_t r1[kBlindWords], r2[kBlindWords];
    int32_t rc = 0;
    for (uint32_t i = 0; i < kBlindWords && rc == 0; ++i) {
        if (vesk_SW_random(&r2[i], 4) != 0 || vesk_SW_random(&r1[i], 4) != 0) rc = -1;
    }
    if (rc != 0) {
        vesk_SW_memset(r1, 0, sizeof r1);
        vesk_SW_memset(r2, 0, sizeof r2);
        for (uint32_t j = 0; j < w; ++j) out[j] = 0;
        return -1;
    }
    r1[0] |= 1u;
    r1[kBlindWords - 1] |= 0x80000000u;

    const uint32_t W = w + kBlindWords;
    uint32_t blinded_n[VESK_SW_MOD_MAX_WORDS];
    uint32_t product[VESK_SW_MOD_MAX_WORDS];
    uint32_t blinded_m[kMaxWords];
    // m' = m + r2 n, n' = r1 n, both over w + 3 words.
    vesk_SW_words_mul(product, n, w, r2, kBlindWords);
    for (uint32_t j = 0; j < W; ++j) blinded_m[j] = j < w ? m[j] : 0;
    vesk_SW_words_add(blinded_m, blinded_m, product, W);
    vesk_SW_words_mul(blinded_n, n, w, r1, kBlindWords);
    rc = vesk_SW_words_mod(blinded_m, blinded_m, W, blinded_n, W);
    if (rc == 0) rc = kernel(product, blinded_m, d, blinded_n, W, dw);
    if (rc == 0) reduce_blinded(out, product, n, w);
    if (rc != 0) {
        for (uint32_t j = 0; j < w; ++j) out[j] = 0;
    }
    vesk_SW_memset(r1, 0, sizeof r1);
    vesk_SW_memset(r2, 0, sizeof r2);
    vesk_SW_memset(blinded_n, 0, sizeof blinded_n);
    vesk_SW_memset(product, 0, sizeof product);
    vesk_SW_memset(blinded_m, 0, sizeof blinded_m);
    return rc;
}

}  // namespace

extern "C" {

int32_t vesk_SW_RSA_blinded_exp(uint32_t *out, const uint32_t *m, const uint32_t *d, const uint32_t *n, uint32_t w,
                                uint32_t dw) {
    return blinded_exp(out, m, d, n, w, dw, chosen_kernel());
}

int32_t vesk_SW_RSA_blinded_exp_on(uint32_t kernel, uint32_t *out, const uint32_t *m, const uint32_t *d,
                                   const uint32_t *n, uint32_t w, uint32_t dw) {
    return blinded_exp(out, m, d, n, w, dw, kernel_for(kernel));
}

uint32_t vesk_SW_RSA_private_op(vesk_bigint *out, vesk_bigint *message, const vesk_bigint *d,
                                const vesk_bigint *n) {
    if (out == nullptr || message == nullptr || d == nullptr || n == nullptr) return SW_RSA_FAILURE;
    const int32_t limit = static_cast<int32_t>(VESK_BIGINT_LIMBS);
    if (n->used < 1 || n->used > limit || d->used < 0 || d->used > limit || message->used < 0 ||
        message->used > limit) {
        return SW_RSA_FAILURE;
    }
    const uint32_t w = static_cast<uint32_t>(n->used);
    const uint32_t mw = static_cast<uint32_t>(message->used);
    for (uint32_t j = mw; j < w; ++j) message->limbs[j] = 0;
    out->used = n->used;
    // A message with more words than n is reduced as a whole first.
    uint32_t reduced[VESK_BIGINT_LIMBS];
    const uint32_t *m = message->limbs;
    int32_t rc = 0;
    if (mw > w) {
        rc = vesk_SW_words_mod(reduced, message->limbs, mw, n->limbs, w);
        m = reduced;
    }
    if (rc == 0) rc = vesk_SW_RSA_blinded_exp(out->limbs, m, d->limbs, n->limbs, w, static_cast<uint32_t>(d->used));
    vesk_SW_memset(reduced, 0, sizeof reduced);
    if (rc != 0) {
        for (uint32_t j = 0; j < w; ++j) out->limbs[j] = 0;
        return SW_RSA_FAILURE;
    }
    return SW_RSA_SUCCESS;
}

}  // extern "C"
