/*
 * P-256 scalar arithmetic modulo the group order n, constant time, for the
 * ECDSA equations: Montgomery multiplication with R = 2^256 in eight 32-bit
 * words (word-serial, one reduction word per step), and inversion by
 * Fermat's little theorem, a^(n-2), with fixed 4-bit windows over the
 * public exponent. Inputs and results are canonical (below n); the
 * Montgomery form never leaves this file.
 */
#include "bignum/mont_column.h"
#include "ec/p256.h"

using basalt_mont::add_product;
using basalt_mont::column;
using basalt_mont::shift_out;

extern "C" {

/* -n^-1 mod 2^32. */
static const uint32_t kNInv = 0xee00bc4fu;
/* R^2 mod n. */
static const uint32_t kRR[8] = {0xbe79eea2, 0x83244c95, 0x49bd6fa6, 0x4699799c,
                                0x2b6bec59, 0x2845b239, 0xf3d95620, 0x66e12d94};
/* R mod n = 2^256 - n, the Montgomery form of 1. */
static const uint32_t kOne[8] = {0x039cdaaf, 0x0c46353d, 0x58e8617b, 0x43190552,
                                 0x00000000, 0x00000000, 0xffffffff, 0x00000000};
/* n - 2, the inversion exponent. */
static const uint32_t kNMinus2[8] = {0xfc63254f, 0xf3b9cac2, 0xa7179e84, 0xbce6faad,
                                     0xffffffff, 0xffffffff, 0x00000000, 0xffffffff};

/* r = a b R^-1 mod n for a, b below n, by product scanning: column k sums
 * a[i] b[k-i] and m[i] n[k-i]; in the low columns m[k] is chosen so that
 * the column's low word vanishes. */
static void mont_mul(uint32_t r[8], const uint32_t a[8], const uint32_t b[8]) {
    uint32_t m[8], t[9];
    column acc = {0, 0};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
#pragma GCC unroll 8
        for (int i = 0; i < k; ++i) {
            add_product(acc, a[i], b[k - i]);
            add_product(acc, m[i], p256_n[k - i]);
        }
        add_product(acc, a[k], b[0]);
        m[k] = static_cast<uint32_t>(acc.lo) * kNInv;
        add_product(acc, m[k], p256_n[0]);
        shift_out(acc);  // zero by the choice of m[k]
    }
#pragma GCC unroll 8
    for (int k = 8; k < 15; ++k) {
#pragma GCC unroll 8
        for (int i = k - 7; i < 8; ++i) {
            add_product(acc, a[i], b[k - i]);
            add_product(acc, m[i], p256_n[k - i]);
        }
        t[k - 8] = shift_out(acc);
    }
    t[7] = shift_out(acc);
    t[8] = static_cast<uint32_t>(acc.lo);
    // t < 2n: one conditional subtraction.
    uint32_t less[8];
    const uint32_t borrow = p256_sub_words(less, t, p256_n);
    const uint32_t take = vsup_ct_mask_bit(t[8] | (borrow ^ 1u));
    for (int i = 0; i < 8; ++i) r[i] = (t[i] & ~take) | (less[i] & take);
}

void p256_sc_add(p256_scalar *r, const p256_scalar *a, const p256_scalar *b) {
    p256_mod_add_words(r->w, a->w, b->w, p256_n);
}

void p256_sc_mul(p256_scalar *r, const p256_scalar *a, const p256_scalar *b) {
    uint32_t t[8];
    mont_mul(t, a->w, b->w);  // a b R^-1
    mont_mul(r->w, t, kRR);   // a b
}

void p256_sc_inv(p256_scalar *r, const p256_scalar *a) {
    // powers[i] = a^i in Montgomery form.
    uint32_t powers[16][8];
    for (int i = 0; i < 8; ++i) powers[0][i] = kOne[i];
    mont_mul(powers[1], a->w, kRR);
    for (int i = 2; i < 16; ++i) mont_mul(powers[i], powers[i - 1], powers[1]);

    // The exponent is public: its digits may steer the loop.
    uint32_t acc[8];
    for (int i = 0; i < 8; ++i) acc[i] = kOne[i];
    for (int digit = 63; digit >= 0; --digit) {
        for (int s = 0; s < 4; ++s) mont_mul(acc, acc, acc);
        const uint32_t d = (kNMinus2[digit / 8] >> (4 * (digit % 8))) & 0xfu;
        if (d != 0) mont_mul(acc, acc, powers[d]);
    }
    const uint32_t one[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    mont_mul(r->w, acc, one);
    vesk_SW_memset(powers, 0, sizeof powers);
    vesk_SW_memset(acc, 0, sizeof acc);
}

uint32_t p256_sc_is_zero(const p256_scalar *a) {
    uint32_t any = 0;
    for (int i = 0; i < 8; ++i) any |= a->w[i];
    return vsup_ct_mask_zero(any);
}

void p256_sc_from_fe(p256_scalar *r, const p256_fe *x) {
    // x < p < 2n.
    uint32_t less[8];
    for (int i = 0; i < 8; ++i) r->w[i] = x->w[i];
    const uint32_t borrow = p256_sub_words(less, r->w, p256_n);
    vsup_ct_copy_words(r->w, less, 8, ~vsup_ct_mask_bit(borrow));
}

}  // extern "C"
