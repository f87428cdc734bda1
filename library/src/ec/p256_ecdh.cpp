/*
 * ECDH over P-256 (SP 800-56A, 5.7.1.2): the shared point d * Q.
 *
 * The peer is validated first (finite, canonical coordinates, on the curve)
 * and the private key must lie in [1, n-1]. The product is then finite and
 * on the curve by construction; both are still checked, in constant time,
 * so that a fault never hands out a wrong point.
 */
#include "ec/p256.h"

extern "C" {

int32_t p256_ecdh(p256_affine *shared, const p256_elem *d, const p256_affine *peer) {
    p256_xy q;
    if (!p256_public_key_check(&q, peer)) return 1;
    if (!vsup_ct_declassify(p256_elem_is_nonzero_scalar(d))) return 1;

    p256_scalar key;
    for (int i = 0; i < 8; ++i) key.w[i] = d->w[i];
    p256_jacobian product;
    p256_point_mul(&product, &key, &q);
    p256_xy point;
    const uint32_t infinite = p256_jac_to_affine(&point, &product);
    const uint32_t good = ~infinite & p256_on_curve(&point);

    int32_t rc = 1;
    if (vsup_ct_declassify(good)) {
        p256_words_to_elem(&shared->x, point.x.w);
        p256_words_to_elem(&shared->y, point.y.w);
        shared->infinity = 0;
        rc = 0;
    }
    vesk_SW_memset(&key, 0, sizeof key);
    vesk_SW_memset(&product, 0, sizeof product);
    vesk_SW_memset(&point, 0, sizeof point);
    return rc;
}

}  // extern "C"
