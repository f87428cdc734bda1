// The big-number layer's internal functions, as the trampoline twin hands
// them to the tests: trampoline_bigint_fill(&trampolines) fills every
// pointer. Included by the trampoline twin (where the assignments check each
// signature against the library's own declarations) and by the tests.
#pragma once

#include <stdint.h>

#include "basalt/sw_types.h"

struct vesk_SW_mont_ws;

// The tests and the twin reach each entry by its offset in this record, so both must be built from
// the same header. The fill assigns by field name, which leaves the order of the fields free.
struct BigintTrampolines {
    // Numbers
    uint32_t (*hex_to_bytes)(uint8_t *out, uint32_t capacity, const char *text, uint32_t *count);
    uint32_t (*modulus_bits)(const vesk_bigint *a);
    // The capacity is behind a const pointer, so it does not come back holding the number of bytes
    // written.
    uint32_t (*to_unsigned_bin)(const vesk_bigint *a, uint8_t *out, const uint32_t *capacity);
    int32_t (*cmp_mag)(const vesk_bigint *a, const vesk_bigint *b);
    int32_t (*cmp_word)(const vesk_bigint *a, uint32_t w);
    uint32_t (*ct_compare)(const uint8_t *a, const uint8_t *b, uint32_t len);
    // Signed arithmetic
    uint32_t (*lshift_words)(vesk_bigint *a, uint32_t k);
    // Both word shifts change their operand in place, while the bit shifts below keep it const and
    // write to r. The units differ too: with 32-bit words, k = 2 moves as far as s = 64.
    uint32_t (*rshift_words)(vesk_bigint *a, uint32_t k);
    uint32_t (*add_mag)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    uint32_t (*sub_mag)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    uint32_t (*add)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    uint32_t (*sub)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    uint32_t (*mul)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    uint32_t (*mul_word)(const vesk_bigint *a, uint32_t w, vesk_bigint *r);
    uint32_t (*lshift_bits)(const vesk_bigint *a, uint32_t s, vesk_bigint *r);
    uint32_t (*rshift_bits)(const vesk_bigint *a, uint32_t s, vesk_bigint *r);
    uint32_t (*half)(const vesk_bigint *a, vesk_bigint *r);
    uint32_t (*divmod)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *q, vesk_bigint *r);
    uint32_t (*mod)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    uint32_t (*gcd)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    uint32_t (*lcm)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    // An inverse exists only when the number and the modulus share no factor. Modulo 7 the inverse
    // of 3 is 5, as 15 = 2 * 7 + 1, while 2 has none modulo 4.
    uint32_t (*invmod)(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
    // Word arrays
    uint32_t (*words_add)(uint32_t *r, const uint32_t *a, const uint32_t *b, uint32_t n);
    // The array a is operand and destination at once, so a test that needs the old value must copy
    // it first.
    int32_t (*words_sub_from)(uint32_t *a, const uint32_t *b, uint32_t w);
    uint32_t (*words_sub_word)(uint32_t *a, uint32_t w, uint32_t v);
    int32_t (*words_cmp)(const uint32_t *a, const uint32_t *b, uint32_t w);
    int32_t (*words_top_bit)(const uint32_t *a, uint32_t w);
    uint32_t (*words_shl)(uint32_t *r, const uint32_t *a, uint32_t n, uint32_t s);
    uint32_t (*words_shr)(uint32_t *r, const uint32_t *a, uint32_t n, uint32_t s);
    // A product of n and m words can fill n + m words, for example 5 for 2 by 3. No capacity is
    // passed, so the caller must provide that room in r.
    void (*words_mul)(uint32_t *r, const uint32_t *a, uint32_t n, const uint32_t *b, uint32_t m);
    uint32_t (*words_div_word)(uint32_t *q, const uint32_t *a, uint32_t n, uint32_t v);
    int32_t (*words_divmod)(uint32_t *q, uint32_t *r, const uint32_t *a, uint32_t u, const uint32_t *b, uint32_t v);
    int32_t (*words_mod)(uint32_t *out, const uint32_t *a, uint32_t u, const uint32_t *m, uint32_t v);
    // Here v comes before w, the reverse of words_sub_word. Both are uint32_t, so swapped
    // arguments still compile.
    uint32_t (*words_mod_small)(const uint32_t *a, uint32_t v, uint32_t w);
    // Montgomery kit
    uint32_t (*mont_word_inverse)(uint32_t v);
    // Montgomery multiplication gives a * b / R modulo N, where R is 2^(32 * w), or 2^2048 for w =
    // 64. The word mu belongs to one modulus and has to change together with N.
    int32_t (*mont_mul)(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *N, uint32_t w,
                        uint32_t mu);
    int32_t (*mont_sqr)(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu);
    int32_t (*mont_from)(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu);
    int32_t (*mont_redc)(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu);
    int32_t (*mont_to)(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w);
    // Exponentiations
    uint32_t (*public_op)(vesk_bigint *out, vesk_bigint *base, const vesk_bigint *exponent,
                          const vesk_bigint *modulus);
    // The message is not const, as with the base of public_op, so callers should not count on it
    // surviving the call.
    uint32_t (*private_op)(vesk_bigint *out, vesk_bigint *message, const vesk_bigint *d, const vesk_bigint *n);
    int32_t (*mont_exp_ct)(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                           uint32_t ew);
    // The variants share the signature of mont_exp_ct, so the same inputs can go through each and
    // the outputs be compared.
    int32_t (*mont_exp_ct_portable)(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N,
                                    uint32_t w, uint32_t ew);
    int32_t (*mont_exp_ct_avx2)(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                                uint32_t ew);
    // Ask this before calling mont_exp_ct_avx2, as AVX2 instructions fault on a processor that
    // lacks them.
    uint32_t (*mont_avx2_available)(void);
    int32_t (*blinded_exp)(uint32_t *out, const uint32_t *m, const uint32_t *d, const uint32_t *n, uint32_t w,
                           uint32_t dw);
    int32_t (*blinded_exp_on)(uint32_t kernel, uint32_t *out, const uint32_t *m, const uint32_t *d,
                              const uint32_t *n, uint32_t w, uint32_t dw);
    int32_t (*mont_exp_ct_vector)(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                                uint32_t ew);
    uint32_t (*mont_vector_kernel)(void);
    // Prime test
    uint32_t (*prime_trial_division)(const uint32_t *a, uint32_t w);
    // The answer about the number arrives in verdict, separate from the return value, so a test
    // has to look at both.
    uint32_t (*prime_test)(const vesk_bigint *number, uint32_t rounds, uint32_t *verdict);
    // This is data inside the library, not a function. It carries no length and is valid only
    // while the library stays loaded.
    const uint16_t *small_primes;
};
