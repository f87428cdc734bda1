/*
 * ECDSA over P-256 (FIPS 186-4, 6.4), on digests already converted to
 * elements (the leftmost 256 bits of the hash).
 *
 * Signing draws a fresh key pair (k, kG) per attempt, r = x(kG) mod n and
 * s = (e + d r) / k mod n, and draws again when r or s is 0. The private key
 * must lie in [1, n-1]. Everything that involves d or k is constant time;
 * r and s are the public output.
 *
 * Verification checks r and s in [1, n-1] and the public key (finite,
 * canonical, on the curve), then compares x(u1 G + u2 Q) mod n with r
 * without leaving Jacobian coordinates: x = X / Z^2 equals r or r + n (the
 * latter only when below p).
 */
#include "ec/p256.h"

extern "C" {

int32_t p256_ecdsa_sign(p256_signature *sig, const p256_elem *e, const p256_elem *d) {
    if (!vsup_ct_declassify(p256_elem_is_nonzero_scalar(d))) return 1;

    p256_scalar key, digest, k, k_inv, r, s, t;
    p256_xy nonce_point;
    for (int i = 0; i < 8; ++i) key.w[i] = d->w[i];
    p256_reduce(digest.w, e, p256_n);

    int32_t rc;
    for (;;) {
        if (p256_keypair(&k, &nonce_point) != 0) {
            rc = -1;
            break;
        }
        p256_sc_from_fe(&r, &nonce_point.x);
        if (vsup_ct_declassify(p256_sc_is_zero(&r))) continue;
        p256_sc_mul(&t, &key, &r);
        p256_sc_add(&t, &t, &digest);
        p256_sc_inv(&k_inv, &k);
        p256_sc_mul(&s, &t, &k_inv);
        if (vsup_ct_declassify(p256_sc_is_zero(&s))) continue;
        p256_words_to_elem(&sig->r, r.w);
        p256_words_to_elem(&sig->s, s.w);
        rc = 0;
        break;
    }
    vesk_SW_memset(&key, 0, sizeof key);
    vesk_SW_memset(&k, 0, sizeof k);
    vesk_SW_memset(&k_inv, 0, sizeof k_inv);
    vesk_SW_memset(&t, 0, sizeof t);
    vesk_SW_memset(&nonce_point, 0, sizeof nonce_point);
    return rc;
}

int32_t p256_ecdsa_verify(const p256_elem *e, const p256_affine *q, const p256_signature *sig) {
    if (!p256_elem_is_nonzero_scalar(&sig->r) || !p256_elem_is_nonzero_scalar(&sig->s)) return 1;
    p256_xy pub;
    if (!p256_public_key_check(&pub, q)) return 1;

    p256_scalar r, s, w, u1, u2, digest;
    for (int i = 0; i < 8; ++i) {
        r.w[i] = sig->r.w[i];
        s.w[i] = sig->s.w[i];
    }
    p256_reduce(digest.w, e, p256_n);
    p256_sc_inv(&w, &s);
    p256_sc_mul(&u1, &digest, &w);
    p256_sc_mul(&u2, &r, &w);

    p256_jacobian sum;
    p256_double_mul_public(&sum, &u1, &u2, &pub);
    if (p256_fe_is_zero(&sum.Z)) return 1;

    p256_fe z2, candidate, expect;
    p256_fe_sqr(&z2, &sum.Z);
    for (int i = 0; i < 8; ++i) candidate.w[i] = r.w[i];
    p256_fe_mul(&expect, &candidate, &z2);
    if (p256_fe_eq(&expect, &sum.X)) return 0;
    // r + n < p: x may have been reduced by n.
    uint32_t carry = p256_add_words(candidate.w, r.w, p256_n);
    if (carry == 0 && p256_below_words(candidate.w, p256_p)) {
        p256_fe_mul(&expect, &candidate, &z2);
        if (p256_fe_eq(&expect, &sum.X)) return 0;
    }
    return 1;
}

}  // extern "C"
