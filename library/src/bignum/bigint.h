/*
 * The library's big-number layer, shared by the RSA code, key generation
 * and the generic curve code:
 *
 *   - numbers (vesk_bigint): conversions, lifetime, byte length, comparisons
 *     (bigint.cpp, bigint_bytes.cpp);
 *   - signed whole-number arithmetic on numbers for key generation
 *     (bigint_signed.cpp, bigint_divide.cpp);
 *   - word arrays: u32 words, least significant first, with an explicit count
 *     and no sign (bigint_words.cpp, bigint_words_div.cpp);
 *   - the Montgomery kit over a w-word odd modulus N with R = 2^(32w) and
 *     mu = -N^-1 mod 2^32 (mont_kit.cpp, mont_square.cpp);
 *   - exponentiations: the public one (mont_exp.cpp) and the blinded private
 *     one with a constant-time exponentiation (mont_private.cpp, and
 *     mont_avx2.cpp on processors with AVX2), under the raw key operation
 *     (rsa_exptmod.cpp);
 *   - the probable-prime test (prime_test.cpp).
 *
 * Naming: number operations read vesk_SW_BIGINT_<verb>, word-array ones
 * vesk_SW_words_<verb>, Montgomery ones vesk_SW_mont_<verb>.
 *
 * Results: the number operations return the RSA codes (0, 1, 4, 5, 6, 8) or
 * the small failure codes listed with each; the word-level and Montgomery
 * operations return 0 or -1. None of them keeps a pointer beyond the call,
 * and only vesk_SW_BIGINT_init and vesk_SW_RSA_public_op allocate.
 */
#ifndef BASALT_BIGINT_H
#define BASALT_BIGINT_H

#include "basalt/sw_types.h"
#include "support/ct.h"

VESK_BEGIN_C

/* Longest magnitude of a number in bytes and in words. */
#define VESK_BIGINT_BYTES 516u
/* Longest modulus of the Montgomery kit: a number plus the three words the
 * private operation's blinding adds. */
#define VESK_SW_MONT_MAX_WORDS 132u
/* Longest dividend of vesk_SW_words_mod (and divisor of vesk_SW_words_divmod),
 * and longest dividend of vesk_SW_words_divmod. */
#define VESK_SW_MOD_MAX_WORDS 141u
#define VESK_SW_DIVMOD_MAX_WORDS (2u * VESK_SW_MONT_MAX_WORDS + 8u)
/* Size of the public operation's workspace: four 129-word buffers. */
#define VESK_SW_MONT_WS_BYTES (4u * VESK_BIGINT_LIMBS * 4u)
#define VESK_SW_SMALL_PRIME_COUNT 2048u

/* ---- Numbers ---------------------------------------------------------- */

/* 0; 6 NULL number or bytes, or no bytes; 4 more than 516 bytes. */
uint32_t vesk_SW_BIGINT_read_unsigned_bin(vesk_bigint *a, const uint8_t *bytes, uint32_t len);
/* Hexadecimal text only (radix 16): 0; 6 NULL, a leading "-" or an empty
 * text; 8 another radix or a non-hexadecimal character. */
uint32_t vesk_SW_BIGINT_read_radix(vesk_bigint *a, const char *text, uint32_t radix);
/* 0 with a zeroed number; 5 no memory (*out = NULL); 6 NULL address. */
uint32_t vesk_SW_BIGINT_init(vesk_bigint **out);
/* Does not clear: callers that held secrets wipe the 524 bytes first. */
void vesk_SW_BIGINT_free(vesk_bigint *a);
/* Byte length of the magnitude; 0 for NULL. */
uint32_t vesk_SW_BIGINT_unsigned_bin_size(const vesk_bigint *a);
/* 8 x the byte length. */
uint32_t vesk_SW_BIGINT_modulus_bits(const vesk_bigint *a);
/* Big-endian bytes into out, two digits a byte, an odd count taking an
 * implied leading zero nibble: 0; 1 bad character; 6 missing argument. */
uint32_t vesk_SW_BIGINT_hex_to_bytes(uint8_t *out, uint32_t capacity, const char *text, uint32_t *count);
/* The byte length's worth of big-endian bytes (no leading zero byte): 0;
 * 5 capacity exhausted (the leading bytes are written); 6 bad number. */
uint32_t vesk_SW_BIGINT_to_unsigned_bin(const vesk_bigint *a, uint8_t *out, const uint32_t *capacity);
/* 1, 0 or -1 as abs(a) compares with abs(b). */
int32_t vesk_SW_BIGINT_cmp_mag(const vesk_bigint *a, const vesk_bigint *b);
/* 1, 0 or -1 as the signed a compares with w. */
int32_t vesk_SW_BIGINT_cmp_word(const vesk_bigint *a, uint32_t w);
/* 0 equal, 1 different, in time that depends on len only. */
uint32_t vesk_SW_ct_compare(const uint8_t *a, const uint8_t *b, uint32_t len);

/* ---- Signed arithmetic (results normalised; r may be an operand) ------- *
 * Counts outside 0..129 are refused; words at and above `used` are read as
 * zero. Failures leave the destination unspecified. */

/* Lowers `used` past zero top words, clears the words above it and the sign
 * of a zero. */
void vesk_SW_BIGINT_normalise(vesk_bigint *a);

uint32_t vesk_SW_BIGINT_lshift_words(vesk_bigint *a, uint32_t k);
uint32_t vesk_SW_BIGINT_rshift_words(vesk_bigint *a, uint32_t k);
uint32_t vesk_SW_BIGINT_add_mag(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_sub_mag(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_add(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_sub(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_mul(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_mul_word(const vesk_bigint *a, uint32_t w, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_lshift_bits(const vesk_bigint *a, uint32_t s, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_rshift_bits(const vesk_bigint *a, uint32_t s, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_half(const vesk_bigint *a, vesk_bigint *r);
/* Truncating: a = q x b + r, r with a's sign; q and r may be NULL. */
uint32_t vesk_SW_BIGINT_divmod(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *q, vesk_bigint *r);
/* The remainder carried to b's sign: in [0, b) for a positive b. */
uint32_t vesk_SW_BIGINT_mod(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_gcd(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
uint32_t vesk_SW_BIGINT_lcm(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);
/* a^-1 mod b in [0, b) for a positive b; 1 when there is none. */
uint32_t vesk_SW_BIGINT_invmod(const vesk_bigint *a, const vesk_bigint *b, vesk_bigint *r);

/* ---- Word arrays ------------------------------------------------------ */

/* r = a + b over n words (r may be a or b); the carry out. */
uint32_t vesk_SW_words_add(uint32_t *r, const uint32_t *a, const uint32_t *b, uint32_t n);
/* a += b; the carry out. */
uint32_t vesk_SW_words_add_to(uint32_t *a, const uint32_t *b, uint32_t w);
/* a -= b; -1 on a borrow out, else 0. */
int32_t vesk_SW_words_sub_from(uint32_t *a, const uint32_t *b, uint32_t w);
/* a -= v with the borrow carried up; 1 when it runs out of the top word. */
uint32_t vesk_SW_words_sub_word(uint32_t *a, uint32_t w, uint32_t v);
/* 1, 0 or -1 comparing from the top word down (not constant-time). */
int32_t vesk_SW_words_cmp(const uint32_t *a, const uint32_t *b, uint32_t w);
/* Index of the top set bit; -1 for zero; -2 when w is 130 or more. */
int32_t vesk_SW_words_top_bit(const uint32_t *a, uint32_t w);
/* r = a << s over n words (r may be a); the bits shifted out of the top
 * word, in the low bits. */
uint32_t vesk_SW_words_shl(uint32_t *r, const uint32_t *a, uint32_t n, uint32_t s);
/* r = a >> s over n words (r may be a); the bits shifted out of the bottom
 * word, in the low bits. */
uint32_t vesk_SW_words_shr(uint32_t *r, const uint32_t *a, uint32_t n, uint32_t s);
/* r (n + m words) = a x b; r must not overlap a or b. */
void vesk_SW_words_mul(uint32_t *r, const uint32_t *a, uint32_t n, const uint32_t *b, uint32_t m);
/* q (n words, may be a) = a / v; the remainder. v = 0 or n = 0 gives 0. */
uint32_t vesk_SW_words_div_word(uint32_t *q, const uint32_t *a, uint32_t n, uint32_t v);
/* q (u words) and r (v words), either may be NULL, zeroed first:
 * a = q x b + r. -1 for a zero divisor, a divisor of more than 141
 * significant words or a dividend of more than 264 words. */
int32_t vesk_SW_words_divmod(uint32_t *q, uint32_t *r, const uint32_t *a, uint32_t u, const uint32_t *b, uint32_t v);
/* out (v words) = a (u words) mod m; -1 for a zero m or u above 141. */
int32_t vesk_SW_words_mod(uint32_t *out, const uint32_t *a, uint32_t u, const uint32_t *m, uint32_t v);
/* a mod v for a divisor of 16 bits; 0 when w is 0 or v is 0. */
uint32_t vesk_SW_words_mod_small(const uint32_t *a, uint32_t v, uint32_t w);

/* ---- Montgomery kit (w up to 132 words) -------------------------------- */

/* v^-1 mod 2^32 for an odd v. */
uint32_t vesk_SW_mont_word_inverse(uint32_t v);
/* out = a x b x R^-1, partly reduced: the exact value (a b + M N) / R, less N
 * when that does not fit w words. 0 (the -1 of a failed correction cannot
 * occur: with w-word operands the value is below R + N). out may be a or b. */
int32_t vesk_SW_mont_mul(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *N, uint32_t w,
                         uint32_t mu);
/* vesk_SW_mont_mul(out, a, a, ...), in about three quarters of its time. */
int32_t vesk_SW_mont_sqr(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu);
/* out = a x R^-1 mod N, fully reduced. */
int32_t vesk_SW_mont_from(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu);
/* As vesk_SW_mont_from without the final subtraction (out may equal N). */
int32_t vesk_SW_mont_redc(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu);
/* out = a x R mod N, fully reduced; -1 (after computing it) when N's top
 * word is below 0x20000000. */
int32_t vesk_SW_mont_to(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w);

/* The product kernels behind the kit, for the exponentiations: m is a
 * w-word scratch that ends up holding values derived from the operands (the
 * caller wipes it). Branch-free in the operands' values, and they report
 * nothing, so that no result derived from a secret is returned. */
void vesk_SW_mont_mul_core(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *N, uint32_t w,
                           uint32_t mu, uint32_t *m);
void vesk_SW_mont_sqr_core(uint32_t *out, const uint32_t *a, const uint32_t *N, uint32_t w, uint32_t mu,
                           uint32_t *m);

/* ---- Exponentiations -------------------------------------------------- */

/* The public operation's workspace: four 129-word buffers in one block. */
typedef struct vesk_SW_mont_ws {
    uint32_t *acc0;
    uint32_t *acc1;
    uint32_t *sq;
    uint32_t *scratch;
} vesk_SW_mont_ws;

/* out = base^exponent mod modulus (public values). 0; 1 refused or failed;
 * 5 no memory. out's used becomes the modulus's used. */
uint32_t vesk_SW_RSA_public_op(vesk_bigint *out, vesk_bigint *base, const vesk_bigint *exponent,
                               const vesk_bigint *modulus);
/* out = message^d mod n with a blinded modulus and message; 0 or 1. */
uint32_t vesk_SW_RSA_private_op(vesk_bigint *out, vesk_bigint *message, const vesk_bigint *d,
                                const vesk_bigint *n);
/* Word-level public exponentiation: sliding windows for exponents of up to
 * 256 bits, vesk_SW_mont_exp_ct beyond. 0 or -1; refusals (w below 2, base
 * not below N, N's top word below 0x40000000, an exponent of 130 words or
 * more, an even N) leave out untouched. */
int32_t vesk_SW_mont_exp(uint32_t *out, const uint32_t *base, const uint32_t *e, const uint32_t *N, uint32_t w,
                         uint32_t ew, const vesk_SW_mont_ws *ws);
/* out (w words) = m^d mod n through r1 x n, with m + r2 x n: 0 or -1. The
 * exponentiation kernel is chosen once per call (the fastest the processor
 * runs); the _on form takes the one given (VESK_SW_MONT_KERNEL_*, a kernel
 * the processor runs). */
int32_t vesk_SW_RSA_blinded_exp(uint32_t *out, const uint32_t *m, const uint32_t *d, const uint32_t *n, uint32_t w,
                                uint32_t dw);
int32_t vesk_SW_RSA_blinded_exp_on(uint32_t kernel, uint32_t *out, const uint32_t *m, const uint32_t *d,
                                   const uint32_t *n, uint32_t w, uint32_t dw);
/* out = x^e mod N with a secret e: the same products in the same order
 * whatever e's value (fixed windows over all 32 ew bits, 4 bits wide for
 * moduli of up to 70 words and 3 for larger ones to keep the table small,
 * table read in constant time). x below N; 0 or -1 (out cleared): an even
 * N, or N's top word below 0x20000000. Runs on AVX2 where the processor has
 * it. */
int32_t vesk_SW_mont_exp_ct(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                            uint32_t ew);
/* The implementations behind it: word-serial products on any processor,
 * and 27-bit digits in 64-bit vector lanes (mont_lanes.h): four to a
 * vector on AVX2, two on SSE2 or NEON (the _vector kernel). */
int32_t vesk_SW_mont_exp_ct_portable(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N,
                                     uint32_t w, uint32_t ew);
int32_t vesk_SW_mont_exp_ct_avx2(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                                 uint32_t ew);
int32_t vesk_SW_mont_exp_ct_vector(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N, uint32_t w,
                                 uint32_t ew);
/* 1 when the processor and the system run AVX2 code, else 0. */
uint32_t vesk_SW_mont_avx2_available(void);
/* The fastest kernel this processor runs, one of the codes below (the
 * vector one is SSE2 on x86, NEON on ARM). */
enum {
    VESK_SW_MONT_KERNEL_WORDS = 0,
    VESK_SW_MONT_KERNEL_VECTOR = 1,
    VESK_SW_MONT_KERNEL_AVX2 = 2,
};
uint32_t vesk_SW_mont_vector_kernel(void);

/* The raw key operation (slot C10): in_len big-endian bytes through the
 * public (mode 0) or private (mode 1) operation, out = exactly k bytes with
 * *out_len = k. 0; 1 failed; 4 output shorter than k (k written back) or
 * more than 516 input bytes; 5 no memory; 6 invalid argument or key. */
uint32_t vesk_SW_RSA_exptmod(const vesk_rsa_key *key, const uint8_t *in, uint32_t in_len, uint8_t *out,
                             uint32_t *out_len, uint32_t mode);

/* ---- Prime test ------------------------------------------------------- */

typedef struct vesk_SW_prime_table {
    uint16_t p[VESK_SW_SMALL_PRIME_COUNT];
} vesk_SW_prime_table;

/* The 2048 smallest odd primes, 3 to 17881, increasing. */
extern const vesk_SW_prime_table vesk_SW_small_primes;

/* 0 when a is even, w is 0 or a table prime divides a; else a mod 17881. */
uint32_t vesk_SW_prime_trial_division(const uint32_t *a, uint32_t w);
/* 0 with *verdict 1 (probable prime) or 0 (composite); 1 (verdict 0) when
 * the test cannot run to a verdict. */
uint32_t vesk_SW_prime_test(const vesk_bigint *number, uint32_t rounds, uint32_t *verdict);

/* ---- Word helpers of the exponentiations and divisions ---------------- */

/* Bits index x width up to (index + 1) x width - 1 of the ew-word exponent e
 * (zero past its end), for width 1 to 8: a window of a fixed-window
 * exponentiation. Reads words at public positions and never branches on
 * their values. */
static inline uint32_t vesk_SW_exponent_window(const uint32_t *e, uint32_t ew, uint32_t index, uint32_t width) {
    uint32_t bit = index * width, k = bit / 32, s = bit % 32;
    uint32_t v = k < ew ? e[k] >> s : 0;
    if (s + width > 32 && k + 1 < ew) v |= e[k + 1] << (32 - s);
    return v & ((1u << width) - 1);
}

/* Quotient of (hi x 2^32 + lo) by d, remainder into *rem; needs hi < d, so
 * the quotient fits a word (one divide instruction where there is one). */
static inline uint32_t vesk_SW_div_2by1(uint32_t hi, uint32_t lo, uint32_t d, uint32_t *rem) {
#if defined(__i386__) || defined(__x86_64__)
    uint32_t q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    *rem = r;
    return q;
#else
    uint64_t n = ((uint64_t)hi << 32) | lo;
    *rem = (uint32_t)(n % d);
    return (uint32_t)(n / d);
#endif
}

VESK_END_C

#endif
