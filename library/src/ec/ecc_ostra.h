/*
 * The generic curve library ("ostra"): arithmetic modulo an odd modulus of
 * 41 to 552 bits, the curve context, Jacobian points, the fixed-window
 * scalar multiplication, and the key, ECDSA and ECDH operations that the
 * slots of basalt_ecc_ops and ECIES run on.
 *
 * Layers, bottom up:
 *   - values: u32 limbs, least significant first, 18 per buffer; a modulus
 *     record fixes L, the limbs in use, and the top limb is signed, so a
 *     value may be negative or exceed the modulus between reductions
 *     (ecc_modulus.cpp, ecc_reduce.cpp, ecc_convert.cpp, ecc_mod_pow.cpp);
 *   - the curve context and points in Montgomery form modulo p
 *     (ecc_curve.cpp, ecc_point.cpp, ecc_scalar_mul.cpp, with the field
 *     arithmetic of ecc_field.h and the formulas of ecc_jacobian.h);
 *   - keys, ECDSA and ECDH (ecc_keys.cpp, ecc_ecdsa.cpp) and the slot
 *     entries (ecc_slots.cpp, ecc_iface.h).
 *
 * Naming: value and modulus operations read ostra_<verb>, point operations
 * ostra_point_<verb>; the slot entries keep vesk_SW_GENERIC_ECC_<verb>.
 *
 * Results: 0 on success, -1 on failure (-2 for a missing square root)
 * unless stated; callers OR a computation's results and test once. No
 * operation allocates; every temporary is an 18-limb stack buffer.
 *
 * Secrets: scalars and private keys never steer a branch or an address.
 * The branch-free comparisons and the constant-time inverse are used on
 * them; the early-exit comparison, the binary-GCD division and the
 * public-scalar multiplication only on public values.
 */
#ifndef BASALT_ECC_OSTRA_H
#define BASALT_ECC_OSTRA_H

#include "basalt/sw_types.h"
#include "support/ct.h"

VESK_BEGIN_C

#define OSTRA_LIMBS VESK_ECC_LIMBS /* every value buffer */
#define OSTRA_MAX_CAPACITY 513u

/* Setup flag: stop after the reciprocal (no R, R^2, Montgomery constant). */
#define OSTRA_SETUP_NO_MONT 4u

/* Reduction flags: 1 add m once when negative; 2 nearest quotient (result
 * near zero); 4 floor quotient (result non-negative); 3 the usual full
 * reduction to [0, m) up to a small excess. */
#define OSTRA_RED_ADD_IF_NEG 1u
#define OSTRA_RED_NEAREST 2u
#define OSTRA_RED_FLOOR 4u
#define OSTRA_RED_FULL 3u

/* ostra_compare modes. */
#define OSTRA_CMP_CT 0u
#define OSTRA_CMP_EARLY_EXIT 1u

/* Scalar multiplication flags. */
#define OSTRA_MUL_PUBLIC 0x1u     /* no randomisation, no clean-up */
#define OSTRA_MUL_OWN_DIGITS 0x100u /* digit count from the scalar, not n */

/* Point import modes. */
#define OSTRA_IMPORT_PARITY 2u /* x and the parity of y (bit 0 of the mode) */
#define OSTRA_IMPORT_XY 4u
#define OSTRA_IMPORT_X 8u
#define OSTRA_ECDH_NO_ORDER_CHECK 0x10u

/* ---- modulus records and lazy arithmetic (ecc_modulus.cpp) ---------- */

int32_t ostra_modulus_bind(ostra_modulus *rec, uintptr_t capacity, uint32_t *m, uint32_t *r, uint32_t *r2);
int32_t ostra_modulus_setup(ostra_modulus *rec, uint32_t flags);
/* 1 when rec is usable by the arithmetic: buffers present, capacity at
 * most 513, L from 1 to 18. */
int32_t ostra_modulus_ready(const ostra_modulus *rec);

int32_t ostra_add(uint32_t *out, const uint32_t *a, const uint32_t *b, const ostra_modulus *rec);
int32_t ostra_sub(uint32_t *out, const uint32_t *a, const uint32_t *b, const ostra_modulus *rec);
int32_t ostra_mul_small(uint32_t *out, const uint32_t *a, int32_t k, int32_t c, const ostra_modulus *rec);
int32_t ostra_add_multiple(uint32_t *out, const uint32_t *a, int32_t k, const ostra_modulus *rec);
int32_t ostra_shift_right(uint32_t *out, const uint32_t *a, uint32_t k, const ostra_modulus *rec);
int32_t ostra_half(uint32_t *out, const uint32_t *a, const ostra_modulus *rec);
int32_t ostra_compare(const uint32_t *a, const uint32_t *b, const ostra_modulus *rec, uint32_t mode);
uint32_t ostra_is_zero(const uint32_t *a, const ostra_modulus *rec);
uint32_t ostra_is_one(const uint32_t *a, const ostra_modulus *rec);
int32_t ostra_check_below(const uint32_t *a, const ostra_modulus *rec);
/* 0 when minimum <= a < m (branch-free), else -1. */
int32_t ostra_check_range(const uint32_t *a, uint32_t minimum, const ostra_modulus *rec);
int32_t ostra_top_bit(const uint32_t *limbs, uint32_t count);
int32_t ostra_low_bit_from(const uint32_t *limbs, uint32_t count, uint32_t start);
void ostra_wipe(void *buffer, uint32_t bytes);
void ostra_wipe_words(uint32_t *limbs, uint32_t count);
void ostra_copy(uint32_t *out, const uint32_t *a, uint32_t count);

/* ---- reductions (ecc_reduce.cpp) ------------------------------------ */

int32_t ostra_reduce(uint32_t *out, const uint32_t *a, const ostra_modulus *rec, uint32_t flags);
int32_t ostra_shift_left_reduce(uint32_t *out, const uint32_t *a, uint32_t k, int32_t c, const ostra_modulus *rec,
                                uint32_t flags);
int32_t ostra_pow2_mod(uint32_t *out, uint32_t k, const ostra_modulus *rec);
/* out (L limbs of rec, zero above) = a (count limbs, unsigned) mod m,
 * exact and in [0, m). */
int32_t ostra_reduce_long(uint32_t *out, const uint32_t *a, uint32_t count, const ostra_modulus *rec, uint32_t flags);
/* a in [0, 2^(32 L - 1)) brought into [0, m) exactly, branch-free: the
 * estimated reduction, then one conditional subtraction and one
 * conditional addition. */
int32_t ostra_canonical(uint32_t *out, const uint32_t *a, const ostra_modulus *rec);

/* ---- Montgomery products, division, powers, roots (ecc_mod_pow.cpp) - */

int32_t ostra_mont_mul(uint32_t *out, const uint32_t *a, const uint32_t *b, const ostra_modulus *rec);
int32_t ostra_from_mont(uint32_t *out, const uint32_t *a, const ostra_modulus *rec);
/* out = x / b mod m (x = none: 1 / b) by the binary extended GCD: public
 * values only. 1 for b zero or negative, -1 when b has no inverse. */
int32_t ostra_mod_div(uint32_t *out, const uint32_t *x, const uint32_t *b, const ostra_modulus *rec);
/* out = the Montgomery form of 1/a for a in Montgomery form, by Fermat's
 * little theorem with the public exponent m - 2: the same products for
 * every a (secret values). Needs a prime m; 0 gives 0 (and -1). */
int32_t ostra_mont_inverse_ct(uint32_t *out, const uint32_t *a, const ostra_modulus *rec);
int32_t ostra_mod_pow(uint32_t *out, const uint32_t *base, const uint32_t *e, uint32_t bits,
                      const ostra_modulus *rec);
int32_t ostra_find_nonresidue(uint32_t *out, uint32_t mode, const ostra_modulus *rec);
int32_t ostra_sqrt(uint32_t *out, const uint32_t *a, const vesk_ecc_ctx *ctx);

/* ---- conversions and random values (ecc_convert.cpp) ---------------- */

/* Texts are read up to a terminating zero or max_len characters. */
int32_t ostra_from_hex(uint32_t *out, const char *text, uint32_t max_len, uint32_t limbs);
int32_t ostra_from_decimal(uint32_t *out, const char *text, uint32_t max_len, uint32_t limbs);
int32_t ostra_from_bytes(uint32_t *out, const uint8_t *bytes, uint32_t limbs, uint32_t len);
int32_t ostra_to_bytes(uint8_t *out, uint32_t out_len, const uint32_t *a, uint32_t limbs);
/* len bounds the text for radix 10 and 16 and is the byte count for 256. */
int32_t ostra_load_value(uint32_t *out, const void *src, uint32_t len, uint32_t radix);
int32_t ostra_random_limbs(uint32_t *out, const ostra_modulus *rec);
int32_t ostra_random_below(uint32_t *out, uint32_t minimum, const ostra_modulus *rec);

/* ---- curve context and points (ecc_curve.cpp, ecc_point.cpp) -------- */

int32_t ostra_curve_load(vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b, const char *gx,
                         const char *gy, const char *n, uint64_t cofactor, uint32_t radix);
int32_t ostra_curve_setup(vesk_ecc_ctx *ctx, uint64_t cofactor);
/* 1 when both records are set up on the context's own buffers. */
int32_t ostra_curve_ready(const vesk_ecc_ctx *ctx);

int32_t ostra_point_import(ostra_point *out, const vesk_ecc_point *in, const vesk_ecc_ctx *ctx, uint32_t mode);
int32_t ostra_point_export(vesk_ecc_point *out, const ostra_point *in, const vesk_ecc_ctx *ctx);
int32_t ostra_point_normalise(ostra_point *out, const ostra_point *in, const vesk_ecc_ctx *ctx);
/* As ostra_point_normalise with the constant-time inverse and no branch on
 * the point's value (its infinity flag included). */
int32_t ostra_point_normalise_ct(ostra_point *out, const ostra_point *in, const vesk_ecc_ctx *ctx);
int32_t ostra_point_double(ostra_point *out, const ostra_point *in, const vesk_ecc_ctx *ctx);
int32_t ostra_point_add(ostra_point *out, const ostra_point *a, const ostra_point *b, const vesk_ecc_ctx *ctx);
int32_t ostra_point_add_ct(ostra_point *out, const ostra_point *a, const ostra_point *b, const vesk_ecc_ctx *ctx);
void ostra_point_select(ostra_point *out, const ostra_point *candidate, uint32_t bit);
int32_t ostra_neg(uint32_t *out, const uint32_t *y, const ostra_modulus *p);
uint32_t ostra_on_curve(const ostra_point *pt, const vesk_ecc_ctx *ctx);
void ostra_point_wipe(ostra_point *pt, const ostra_modulus *rec);
void ostra_point_set_infinity(ostra_point *pt, const vesk_ecc_ctx *ctx);

/* ---- scalar multiplication (ecc_scalar_mul.cpp) --------------------- */

/* out = k P for k in [0, n]; out must not be P. */
int32_t ostra_scalar_mul(ostra_point *out, const uint32_t *k, const ostra_point *P, const vesk_ecc_ctx *ctx,
                         uint32_t flags);
/* out = k1 P1 + k2 P2 for public scalars in [0, n]: the two products of
 * ostra_scalar_mul with the public flag and their sum, with the same random
 * draws, in one interleaved pass. */
int32_t ostra_scalar_mul2_public(ostra_point *out, const uint32_t *k1, const ostra_point *P1, const uint32_t *k2,
                                 const ostra_point *P2, const vesk_ecc_ctx *ctx);

/* ---- keys, ECDH and ECDSA (ecc_keys.cpp, ecc_ecdsa.cpp) ------------- */

/* d random in [1, n - 1] and Q = d G. 0 or non-zero. */
int32_t ostra_keypair(uint32_t *d, vesk_ecc_point *q, const vesk_ecc_ctx *ctx);
int32_t ostra_pubkey(const uint32_t *d, vesk_ecc_point *q, const vesk_ecc_ctx *ctx);
/* shared (18 limbs, zeroed first) = x of d peer. 0 or non-zero. */
int32_t ostra_ecdh(uint32_t *shared, const uint32_t *d, const vesk_ecc_point *peer, const vesk_ecc_ctx *ctx,
                   uint32_t mode);
/* The leftmost bits of a digest as a scalar (not reduced). */
int32_t ostra_digest_to_scalar(uint32_t *e, const uint8_t *digest, uint32_t len, const vesk_ecc_ctx *ctx);
int32_t ostra_ecdsa_sign(vesk_ecc_signature *sig, const uint32_t *e, const uint32_t *d, const vesk_ecc_ctx *ctx);
/* 0 valid, non-zero invalid or failed. */
int32_t ostra_ecdsa_verify(const uint32_t *e, const vesk_ecc_point *q, const vesk_ecc_signature *sig,
                           const vesk_ecc_ctx *ctx, uint32_t mode);

VESK_END_C

/* ---- branch-free helpers (C++ only) --------------------------------- *
 * The masks, selects and the declassify point are support/ct.h's. */
#ifdef __cplusplus

/* -1 when the mask is set, else 0: failure folded in without a branch. */
static inline int32_t ostra_fail_if(uint32_t mask) { return -static_cast<int32_t>(mask & 1u); }

#endif

#endif
