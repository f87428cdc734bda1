/*
 * P-256 keys: random scalars, key pairs and public-key validation.
 *
 * A random scalar takes 32 bytes from the random source per candidate
 * (words 0..7, each read little-endian) and keeps the first candidate in
 * [1, n-1]; a rejection reveals only that a candidate, never used, was out
 * of range.
 */
#include "ec/p256.h"
#include "support/endian.h"

extern "C" {

int32_t p256_random_scalar(p256_scalar *k) {
    uint8_t bytes[32];
    int32_t rc = 0;
    for (;;) {
        if (vesk_SW_random(bytes, sizeof bytes) != SW_CRYPTO_SUCCESS) {
            rc = -1;
            break;
        }
        uint32_t any = 0;
        for (int i = 0; i < 8; ++i) {
            k->w[i] = vsup_load_le32(bytes + 4 * i);
            any |= k->w[i];
        }
        const uint32_t usable = ~vsup_ct_mask_zero(any) & p256_below_words(k->w, p256_n);
        if (vsup_ct_declassify(usable)) break;
    }
    vesk_SW_memset(bytes, 0, sizeof bytes);
    if (rc != 0) vesk_SW_memset(k, 0, sizeof *k);
    return rc;
}

int32_t p256_keypair(p256_scalar *d, p256_xy *pub) {
    if (p256_random_scalar(d) != 0) return -1;
    p256_jacobian point;
    p256_base_mul(&point, d);
    p256_jac_to_affine(pub, &point);  // finite: 0 < d < n
    vesk_SW_memset(&point, 0, sizeof point);
    return 0;
}

uint32_t p256_public_key_check(p256_xy *out, const p256_affine *q) {
    if (q->infinity != 0) return 0;
    if (p256_elem_below(&q->x, p256_p) == 0 || p256_elem_below(&q->y, p256_p) == 0) return 0;
    for (int i = 0; i < 8; ++i) {
        out->x.w[i] = q->x.w[i];
        out->y.w[i] = q->y.w[i];
    }
    return p256_on_curve(out) != 0 ? 1u : 0u;
}

}  // extern "C"
