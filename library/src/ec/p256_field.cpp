/*
 * P-256 field arithmetic modulo p = 2^256 - 2^224 + 2^192 + 2^96 - 1, in
 * eight 32-bit words, constant time. Every result is canonical (below p).
 *
 * Products are reduced with the NIST fast reduction: the upper half of a
 * 512-bit product is folded back by the word identities of p (FIPS 186-4,
 * D.2.3), summed per word in signed 64-bit accumulators, then the small
 * signed carry above 2^256 is folded twice through
 * 2^256 = 2^224 - 2^192 - 2^96 + 1 (mod p) and one conditional subtraction
 * finishes. The step counts are fixed, so the time never depends on values.
 *
 * Also here: the conversions between the callers' nine-word records and
 * canonical words.
 */
#include "bignum/mont_column.h"
#include "ec/p256.h"

using basalt_mont::add_product;
using basalt_mont::column;
using basalt_mont::shift_out;

extern "C" {

const uint32_t p256_p[8] = {0xffffffff, 0xffffffff, 0xffffffff, 0x00000000,
                            0x00000000, 0x00000000, 0x00000001, 0xffffffff};
const uint32_t p256_n[8] = {0xfc632551, 0xf3b9cac2, 0xa7179e84, 0xbce6faad,
                            0xffffffff, 0xffffffff, 0x00000000, 0xffffffff};
const p256_fe p256_b = {
    {0x27d2604b, 0x3bce3c3e, 0xcc53b0f6, 0x651d06b0, 0x769886bc, 0xb3ebbd55, 0xaa3a93e7, 0x5ac635d8}};
const p256_xy p256_g = {
    {{0xd898c296, 0xf4a13945, 0x2deb33a0, 0x77037d81, 0x63a440f2, 0xf8bce6e5, 0xe12c4247, 0x6b17d1f2}},
    {{0x37bf51f5, 0xcbb64068, 0x6b315ece, 0x2bce3357, 0x7c0f9e16, 0x8ee7eb4a, 0xfe1a7f9b, 0x4fe342e2}},
};

/* Adds t * 2^256 mod p (t small and signed) to a value held in eight words,
 * returning the new signed carry above 2^256. */
static inline __attribute__((always_inline)) int64_t fold_carry(uint32_t v[8], int64_t t) {
    int64_t acc = static_cast<int64_t>(v[0]) + t;
    v[0] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += v[1];
    v[1] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += v[2];
    v[2] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(v[3]) - t;
    v[3] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += v[4];
    v[4] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += v[5];
    v[5] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(v[6]) - t;
    v[6] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(v[7]) + t;
    v[7] = static_cast<uint32_t>(acc);
    return acc >> 32;
}

/* r = c mod p for a 512-bit c. */
static void reduce_product(p256_fe *r, const uint32_t c[16]) {
    // T + 2 S1 + 2 S2 + S3 + S4 - D1 - D2 - D3 - D4, one word at a time
    // with the signed carry running along (each word's positive and negative
    // terms summed apart, unsigned, their difference taken as signed); the
    // sum lies in (-4 * 2^256, 7 * 2^256).
    const uint64_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4], c5 = c[5], c6 = c[6], c7 = c[7];
    const uint64_t c8 = c[8], c9 = c[9], c10 = c[10], c11 = c[11], c12 = c[12], c13 = c[13], c14 = c[14], c15 = c[15];
    uint32_t v[8];
    int64_t acc = 0;
    acc += static_cast<int64_t>(c0 + c8 + c9 - (c11 + c12 + c13 + c14));
    v[0] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(c1 + c9 + c10 - (c12 + c13 + c14 + c15));
    v[1] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(c2 + c10 + c11 - (c13 + c14 + c15));
    v[2] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(c3 + 2 * (c11 + c12) + c13 - (c15 + c8 + c9));
    v[3] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(c4 + 2 * (c12 + c13) + c14 - (c9 + c10));
    v[4] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(c5 + 2 * (c13 + c14) + c15 - (c10 + c11));
    v[5] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(c6 + 3 * c14 + 2 * c15 + c13 - (c8 + c9));
    v[6] = static_cast<uint32_t>(acc);
    acc >>= 32;
    acc += static_cast<int64_t>(c7 + 3 * c15 + c8 - (c10 + c11 + c12 + c13));
    v[7] = static_cast<uint32_t>(acc);
    acc >>= 32;

    // acc is in [-4, 6]. One fold leaves a carry of -1, 0 or 1; the second
    // fold cannot carry again (the first leaves the low part far from the
    // edge whenever it carries), so v is then below 2^256 < 2p.
    const int64_t again = fold_carry(v, acc);
    fold_carry(v, again);

    uint32_t less[8];
    const uint32_t borrow = p256_sub_words(less, v, p256_p);
    vsup_ct_copy_words(v, less, 8, ~vsup_ct_mask_bit(borrow));
    for (int i = 0; i < 8; ++i) r->w[i] = v[i];
}

void p256_fe_add(p256_fe *r, const p256_fe *a, const p256_fe *b) { p256_mod_add_words(r->w, a->w, b->w, p256_p); }

void p256_fe_sub(p256_fe *r, const p256_fe *a, const p256_fe *b) { p256_mod_sub_words(r->w, a->w, b->w, p256_p); }

void p256_fe_neg(p256_fe *r, const p256_fe *a) {
    const p256_fe zero = {{0}};
    p256_mod_sub_words(r->w, zero.w, a->w, p256_p);
}

void p256_fe_mul(p256_fe *r, const p256_fe *a, const p256_fe *b) {
    // Product scanning: column k sums a[i] b[k - i], so each word of the
    // product is written once.
    uint32_t c[16];
    column acc = {0, 0};
#pragma GCC unroll 16
    for (int k = 0; k < 15; ++k) {
        const int lo = k < 8 ? 0 : k - 7, hi = k < 8 ? k : 7;
#pragma GCC unroll 8
        for (int i = lo; i <= hi; ++i) add_product(acc, a->w[i], b->w[k - i]);
        c[k] = shift_out(acc);
    }
    c[15] = static_cast<uint32_t>(acc.lo);
    reduce_product(r, c);
}

void p256_fe_sqr(p256_fe *r, const p256_fe *a) {
    // Column k: the products a[i] a[k - i] with i < k - i twice, plus the
    // square a[k/2]^2 for even k.
    uint32_t c[16];
    column acc = {0, 0};
#pragma GCC unroll 16
    for (int k = 0; k < 15; ++k) {
        const int lo = k < 8 ? 0 : k - 7;
        column twice = {0, 0};
#pragma GCC unroll 8
        for (int i = lo; 2 * i < k; ++i) add_product(twice, a->w[i], a->w[k - i]);
        // acc += 2 twice
        const uint64_t doubled = twice.lo << 1;
        acc.lo += doubled;
        acc.hi += (twice.hi << 1) + static_cast<uint32_t>(twice.lo >> 63) + (acc.lo < doubled);
        if ((k & 1) == 0) add_product(acc, a->w[k / 2], a->w[k / 2]);
        c[k] = shift_out(acc);
    }
    c[15] = static_cast<uint32_t>(acc.lo);
    reduce_product(r, c);
}

static void sqr_times(p256_fe *r, const p256_fe *a, int times) {
    p256_fe_sqr(r, a);
    for (int i = 1; i < times; ++i) p256_fe_sqr(r, r);
}

void p256_fe_inv(p256_fe *r, const p256_fe *a) {
    // a^(p-2); p-2 reads, from the top: 32 ones, 31 zeros, a one, 96 zeros,
    // 94 ones, a zero, a one. x_k below is a^(2^k - 1).
    p256_fe x2, x3, x6, x12, x15, x30, x32, t;
    p256_fe_sqr(&t, a);
    p256_fe_mul(&x2, &t, a);
    p256_fe_sqr(&t, &x2);
    p256_fe_mul(&x3, &t, a);
    sqr_times(&t, &x3, 3);
    p256_fe_mul(&x6, &t, &x3);
    sqr_times(&t, &x6, 6);
    p256_fe_mul(&x12, &t, &x6);
    sqr_times(&t, &x12, 3);
    p256_fe_mul(&x15, &t, &x3);
    sqr_times(&t, &x15, 15);
    p256_fe_mul(&x30, &t, &x15);
    sqr_times(&t, &x30, 2);
    p256_fe_mul(&x32, &t, &x2);

    sqr_times(&t, &x32, 32);
    p256_fe_mul(&t, &t, a);
    sqr_times(&t, &t, 128);
    p256_fe_mul(&t, &t, &x32);
    sqr_times(&t, &t, 32);
    p256_fe_mul(&t, &t, &x32);
    sqr_times(&t, &t, 30);
    p256_fe_mul(&t, &t, &x30);
    sqr_times(&t, &t, 2);
    p256_fe_mul(r, &t, a);
}

void p256_fe_cmov(p256_fe *r, const p256_fe *a, uint32_t mask) { vsup_ct_copy_words(r->w, a->w, 8, mask); }

uint32_t p256_fe_is_zero(const p256_fe *a) {
    uint32_t any = 0;
    for (int i = 0; i < 8; ++i) any |= a->w[i];
    return vsup_ct_mask_zero(any);
}

uint32_t p256_fe_eq(const p256_fe *a, const p256_fe *b) {
    uint32_t diff = 0;
    for (int i = 0; i < 8; ++i) diff |= a->w[i] ^ b->w[i];
    return vsup_ct_mask_zero(diff);
}

void p256_reduce(uint32_t out[8], const p256_elem *a, const uint32_t m[8]) {
    // a = low + hi * 2^256 with hi the signed word 8. low < 2^256 < 2m takes
    // one conditional subtraction; |hi| * (2^256 - m) < 2^31 * 2^224 < m, so
    // the top word enters as one modular addition or subtraction.
    uint32_t low[8], less[8], c[8], part[8], plus[8], minus[8];
    for (int i = 0; i < 8; ++i) low[i] = a->w[i];
    const uint32_t borrow = p256_sub_words(less, low, m);
    vsup_ct_copy_words(low, less, 8, ~vsup_ct_mask_bit(borrow));

    const uint32_t zero[8] = {0};
    p256_sub_words(c, zero, m);
    const uint32_t hi = a->w[8];
    const uint32_t negative = hi >> 31;
    const uint64_t magnitude = (hi ^ (0u - negative)) + negative;
    uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
        carry += magnitude * c[i];
        part[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    p256_mod_add_words(plus, low, part, m);
    p256_mod_sub_words(minus, low, part, m);
    vsup_ct_copy_words(plus, minus, 8, vsup_ct_mask_bit(negative));
    for (int i = 0; i < 8; ++i) out[i] = plus[i];
}

uint32_t p256_elem_below(const p256_elem *a, const uint32_t m[8]) {
    return vsup_ct_mask_zero(a->w[8]) & p256_below_words(a->w, m);
}

uint32_t p256_elem_is_nonzero_scalar(const p256_elem *a) {
    uint32_t any = 0;
    for (int i = 0; i < 8; ++i) any |= a->w[i];
    return p256_elem_below(a, p256_n) & ~vsup_ct_mask_zero(any);
}

void p256_words_to_elem(p256_elem *out, const uint32_t w[8]) {
    for (int i = 0; i < 8; ++i) out->w[i] = w[i];
    out->w[8] = 0;
}

}  // extern "C"
