/*
 * Fixed-base multiplication k * G, constant time, for key generation and
 * the ECDSA nonce point.
 *
 * k is recoded into 65 signed 4-bit digits d_i in -8..8 (Booth recoding; the
 * last digit is bit 255 alone), so k G = sum of d_i 16^i G. Row i of the
 * read-only table holds 16^i G .. 8 * 16^i G in affine form: each digit costs
 * one mixed addition and no doubling. The entry is read by scanning the
 * whole row under masks and its y negated under a mask.
 *
 * No addition doubles or cancels for k < n: the accumulator's multiple of G
 * is below 16^i in magnitude and the addend's at least 16^i, and their sum
 * and difference stay below n (the last row, reached only when bit 255 is
 * set, works out the same way). What remains is an empty accumulator and a
 * zero digit, which the masks handle.
 */
#include "ec/p256.h"

extern "C" {

/* Booth digit i: five bits from 4i - 1 up (bit -1 is 0). */
static void base_digit(const uint32_t k[8], int i, uint32_t *magnitude, uint32_t *negative) {
    const int start = 4 * i - 1;
    uint32_t v;
    if (start < 0) {
        v = (k[0] << 1) & 0x1fu;
    } else {
        const int word = start >> 5, shift = start & 31;
        uint64_t pair = k[word];
        if (word + 1 < 8) pair |= static_cast<uint64_t>(k[word + 1]) << 32;
        v = static_cast<uint32_t>(pair >> shift) & 0x1fu;
    }
    const uint32_t neg_mask = vsup_ct_mask_bit(v >> 4);
    const uint32_t up = (v >> 1) + (v & 1u);  // 0..16
    *magnitude = ((16u - up) & neg_mask) | (up & ~neg_mask);
    *negative = neg_mask;
}

static void select_entry(p256_xy *r, const p256_xy row[P256_BASE_ROW_POINTS], uint32_t magnitude) {
    for (int w = 0; w < 8; ++w) r->x.w[w] = r->y.w[w] = 0;
    for (uint32_t j = 0; j < P256_BASE_ROW_POINTS; ++j) {
        const uint32_t m = vsup_ct_mask_eq(j + 1, magnitude);
        for (int w = 0; w < 8; ++w) {
            r->x.w[w] |= row[j].x.w[w] & m;
            r->y.w[w] |= row[j].y.w[w] & m;
        }
    }
}

/* The signed table entry for digit i, and a mask for a zero digit. */
static uint32_t signed_entry(p256_xy *r, const p256_scalar *k, int i) {
    uint32_t magnitude, negative;
    p256_fe neg_y;
    base_digit(k->w, i, &magnitude, &negative);
    select_entry(r, p256_base_table[i], magnitude);
    p256_fe_neg(&neg_y, &r->y);
    p256_fe_cmov(&r->y, &neg_y, negative);
    return vsup_ct_mask_zero(magnitude);
}

void p256_base_mul(p256_jacobian *r, const p256_scalar *k) {
    const p256_fe one = {{1, 0, 0, 0, 0, 0, 0, 0}};
    p256_xy entry;
    p256_jacobian acc, sum, lifted;

    uint32_t acc_infinite = signed_entry(&entry, k, 0);
    acc.X = entry.x;
    acc.Y = entry.y;
    acc.Z = one;
    for (int i = 1; i < P256_BASE_ROWS; ++i) {
        const uint32_t entry_infinite = signed_entry(&entry, k, i);
        p256_jac_add_affine(&sum, &acc, &entry);
        lifted.X = entry.x;
        lifted.Y = entry.y;
        lifted.Z = one;
        p256_fe_cmov(&sum.X, &lifted.X, acc_infinite);
        p256_fe_cmov(&sum.Y, &lifted.Y, acc_infinite);
        p256_fe_cmov(&sum.Z, &lifted.Z, acc_infinite);
        p256_fe_cmov(&sum.X, &acc.X, entry_infinite);
        p256_fe_cmov(&sum.Y, &acc.Y, entry_infinite);
        p256_fe_cmov(&sum.Z, &acc.Z, entry_infinite);
        acc = sum;
        acc_infinite &= entry_infinite;
    }
    const p256_fe zero = {{0}};
    p256_fe_cmov(&acc.Z, &zero, acc_infinite);
    *r = acc;

    vesk_SW_memset(&entry, 0, sizeof entry);
    vesk_SW_memset(&acc, 0, sizeof acc);
    vesk_SW_memset(&sum, 0, sizeof sum);
    vesk_SW_memset(&lifted, 0, sizeof lifted);
}

}  // extern "C"
