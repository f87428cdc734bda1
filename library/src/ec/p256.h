/*
 * NIST P-256 (secp256r1, a = -3) behind the first eight curve slots: field
 * arithmetic modulo p, scalar arithmetic modulo n, Jacobian points, fixed-base
 * and variable-base scalar multiplication, ECDSA and ECDH.
 *
 * Constant time: nothing that touches a private key, a nonce or a shared
 * point branches on it or uses it as a memory index. Choices are made with
 * word masks (all ones or all zeros). A value leaves that discipline only
 * through vsup_ct_declassify, at the few points where it becomes public by
 * design: a random candidate that is rejected, an r or s that came out zero,
 * the validity of a key or of a product, each of which the caller learns from
 * the result or from the number of random draws anyway. Verification works on
 * public data only and may branch.
 *
 * Internal values are eight 32-bit words, least significant first, always
 * canonical between calls: p256_fe below p, p256_scalar below n. The callers'
 * records (p256_elem: nine words, word 8 signed) are converted at the edges
 * by p256_reduce and p256_*_to_elem.
 *
 * Naming: p256_fe_<op> field, p256_sc_<op> scalars modulo n, p256_jac_<op>
 * Jacobian points, p256_<protocol> the operations the slots call; masks are
 * the support layer's vsup_ct_<op>.
 */
#ifndef BASALT_P256_H
#define BASALT_P256_H

#include "basalt/sw_types.h"
#include "core/sw_support.h"
#include "support/ct.h"
#include "basalt/types.h"

VESK_BEGIN_C

typedef struct p256_fe {
    uint32_t w[8];
} p256_fe;

typedef struct p256_scalar {
    uint32_t w[8];
} p256_scalar;

/* Affine point without a flag: the entries of the fixed-base table. */
typedef struct p256_xy {
    p256_fe x, y;
} p256_xy;

/* x = X/Z^2, y = Y/Z^3; Z = 0 is the point at infinity. */
typedef struct p256_jacobian {
    p256_fe X, Y, Z;
} p256_jacobian;

/* ---- constants ---------------------------------------------------------- */

extern const uint32_t p256_p[8];
extern const uint32_t p256_n[8];
extern const p256_fe p256_b;
extern const p256_xy p256_g;

/* Fixed-base table: row i holds (j + 1) * 16^i * G for j = 0..7, i = 0..64. */
#define P256_BASE_ROWS 65
#define P256_BASE_ROW_POINTS 8
extern const p256_xy p256_base_table[P256_BASE_ROWS][P256_BASE_ROW_POINTS];

/* ---- word arithmetic ------------------------------------------------------
 * Masks, selects and the declassify point are support/ct.h's. */

/* r = a + b over eight words; the carry out (0 or 1). */
static inline uint32_t p256_add_words(uint32_t r[8], const uint32_t a[8], const uint32_t b[8]) {
    uint64_t c = 0;
    for (int i = 0; i < 8; ++i) {
        c += static_cast<uint64_t>(a[i]) + b[i];
        r[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    return static_cast<uint32_t>(c);
}

/* r = a - b over eight words; the borrow out (0 or 1). */
static inline uint32_t p256_sub_words(uint32_t r[8], const uint32_t a[8], const uint32_t b[8]) {
    uint32_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
        uint64_t t = static_cast<uint64_t>(a[i]) - b[i] - borrow;
        r[i] = static_cast<uint32_t>(t);
        borrow = static_cast<uint32_t>(t >> 63);
    }
    return borrow;
}

/* Mask: a < m. */
static inline uint32_t p256_below_words(const uint32_t a[8], const uint32_t m[8]) {
    uint32_t t[8];
    return vsup_ct_mask_bit(p256_sub_words(t, a, m));
}

/* (a + b) mod m and (a - b) mod m for a, b below m < 2^256. */
static inline void p256_mod_add_words(uint32_t r[8], const uint32_t a[8], const uint32_t b[8], const uint32_t m[8]) {
    uint32_t sum[8], less[8];
    const uint32_t carry = p256_add_words(sum, a, b);
    const uint32_t borrow = p256_sub_words(less, sum, m);
    // Take sum - m when the sum overflowed or is at least m.
    const uint32_t take = vsup_ct_mask_bit(carry | (borrow ^ 1u));
    for (int i = 0; i < 8; ++i) r[i] = (sum[i] & ~take) | (less[i] & take);
}

static inline void p256_mod_sub_words(uint32_t r[8], const uint32_t a[8], const uint32_t b[8], const uint32_t m[8]) {
    uint32_t diff[8], back[8];
    const uint32_t borrow = p256_sub_words(diff, a, b);
    const uint32_t add_back = vsup_ct_mask_bit(borrow);
    for (int i = 0; i < 8; ++i) back[i] = m[i] & add_back;
    p256_add_words(r, diff, back);
}

/* ---- field modulo p (p256_field.cpp) ------------------------------------ */

void p256_fe_add(p256_fe *r, const p256_fe *a, const p256_fe *b);
void p256_fe_sub(p256_fe *r, const p256_fe *a, const p256_fe *b);
void p256_fe_neg(p256_fe *r, const p256_fe *a);
void p256_fe_mul(p256_fe *r, const p256_fe *a, const p256_fe *b);
void p256_fe_sqr(p256_fe *r, const p256_fe *a);
/* a^(p-2): the inverse, and 0 for 0. */
void p256_fe_inv(p256_fe *r, const p256_fe *a);
/* r = a where mask is all ones. */
void p256_fe_cmov(p256_fe *r, const p256_fe *a, uint32_t mask);
uint32_t p256_fe_is_zero(const p256_fe *a);
uint32_t p256_fe_eq(const p256_fe *a, const p256_fe *b);

/* ---- the callers' nine-word records (p256_field.cpp) --------------------- */

/* Full reduction of a signed 288-bit record modulo m (p256_p or p256_n). */
void p256_reduce(uint32_t out[8], const p256_elem *a, const uint32_t m[8]);
/* Mask: 0 <= a < m. */
uint32_t p256_elem_below(const p256_elem *a, const uint32_t m[8]);
/* Mask: 1 <= a < n (a usable private key, a well-formed r or s). */
uint32_t p256_elem_is_nonzero_scalar(const p256_elem *a);
/* Canonical record: the eight words and word 8 zero. */
void p256_words_to_elem(p256_elem *out, const uint32_t w[8]);

/* ---- scalars modulo n (p256_scalar.cpp) --------------------------------- */

void p256_sc_add(p256_scalar *r, const p256_scalar *a, const p256_scalar *b);
/* a * b mod n. */
void p256_sc_mul(p256_scalar *r, const p256_scalar *a, const p256_scalar *b);
/* a^-1 mod n (a^(n-2)), 0 for 0. */
void p256_sc_inv(p256_scalar *r, const p256_scalar *a);
uint32_t p256_sc_is_zero(const p256_scalar *a);
/* A field element (below p) reduced modulo n. */
void p256_sc_from_fe(p256_scalar *r, const p256_fe *x);

/* ---- points (p256_point.cpp, p256_base.cpp, p256_verify_mul.cpp) ------- */

void p256_jac_double(p256_jacobian *r, const p256_jacobian *a);
/* a + b for a != +-b and neither at infinity (the callers rule those out
 * or mask them). */
void p256_jac_add(p256_jacobian *r, const p256_jacobian *a, const p256_jacobian *b);

/* The two halves of p256_jac_add, for callers that look at the projected
 * coordinates before finishing (a doubling or a cancellation shows as
 * u1 == u2). */
typedef struct p256_add_terms {
    p256_fe z1z1, z2z2, u1, u2, s1, s2;
} p256_add_terms;
void p256_jac_add_terms(p256_add_terms *t, const p256_jacobian *a, const p256_jacobian *b);
void p256_jac_add_finish(p256_jacobian *r, const p256_add_terms *t, const p256_jacobian *a, const p256_jacobian *b);
void p256_jac_add_affine(p256_jacobian *r, const p256_jacobian *a, const p256_xy *b);
/* Affine coordinates; mask all ones when a is the point at infinity (the
 * coordinates are then 0). */
uint32_t p256_jac_to_affine(p256_xy *r, const p256_jacobian *a);
/* Mask: y^2 = x^3 - 3x + b. */
uint32_t p256_on_curve(const p256_xy *a);

/* k * G for k below n, constant time; Z = 0 for k = 0. */
void p256_base_mul(p256_jacobian *r, const p256_scalar *k);
/* k * P for k below n and P a finite point on the curve, constant time;
 * Z = 0 for k = 0. */
void p256_point_mul(p256_jacobian *r, const p256_scalar *k, const p256_xy *point);
/* u1 * G + u2 * Q for public scalars and point, variable time. */
void p256_double_mul_public(p256_jacobian *r, const p256_scalar *u1, const p256_scalar *u2, const p256_xy *q);

/* ---- protocols (p256_keys.cpp, p256_ecdsa.cpp, p256_ecdh.cpp) ----------- */

/* Draws 32 bytes per candidate (words 0..7, little-endian) until one lies in
 * [1, n-1]. 0, or -1 when the random source fails. */
int32_t p256_random_scalar(p256_scalar *k);
/* A fresh key pair; 0, or -1 when the random source fails. */
int32_t p256_keypair(p256_scalar *d, p256_xy *pub);
/* Public-key validation: finite, both coordinates in [0, p), on the curve.
 * On success the canonical coordinates are in *out. 1 valid, 0 refused. */
uint32_t p256_public_key_check(p256_xy *out, const p256_affine *q);

/* 0; 1 for a private key outside [1, n-1]; -1 when the random source fails. */
int32_t p256_ecdsa_sign(p256_signature *sig, const p256_elem *e, const p256_elem *d);
/* 0 valid, 1 invalid. */
int32_t p256_ecdsa_verify(const p256_elem *e, const p256_affine *q, const p256_signature *sig);
/* 0; 1 when the peer or the private key is refused, or the product is at
 * infinity or off the curve. */
int32_t p256_ecdh(p256_affine *shared, const p256_elem *d, const p256_affine *peer);

/* ---- slots (p256_iface.cpp) --------------------------------------------- */

uint32_t vesk_SW_ECC_keypair_generate(p256_affine *pub, p256_elem *priv);
uint32_t vesk_SW_ECC_ECDH_shared_key_derive(p256_affine *shared, const p256_elem *priv, const p256_affine *peer);
uint32_t vesk_SW_ECC_ECDSA_sign(const p256_elem *e, const p256_elem *d, p256_signature *sig);
uint32_t vesk_SW_ECC_ECDSA_verify(const p256_elem *e, const p256_affine *q, const p256_signature *sig);
p256_elem *vesk_SW_ECC_binary_to_bigval(p256_elem *out, const uint8_t *bytes, uint32_t len);
int32_t vesk_SW_ECC_random_bit_flip(uint8_t *buffer, size_t len);
int32_t vesk_SW_ECC_point_on_curve(const p256_affine *point);
int32_t vesk_SW_ECC_get_random(void *buffer, uint32_t len);

VESK_END_C

#endif
