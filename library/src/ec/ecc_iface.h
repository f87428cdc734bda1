/*
 * The generic curve entries of basalt_ecc_ops (words 11 to 23): curve
 * loading, ECDSA, ECDH, key pairs, value conversions, ECIES and the context
 * clearing. Every entry refuses a null pointer or a zero length with 16
 * (SW_CRYPTO_ERR_INVALID_ARG) before anything else, and otherwise returns 0
 * or 1 unless its comment says more.
 */
#ifndef BASALT_ECC_IFACE_H
#define BASALT_ECC_IFACE_H

#include "basalt/sw_types.h"

VESK_BEGIN_C

/* Six hexadecimal texts (each ending with a zero) and the cofactor. */
uint32_t vesk_SW_GENERIC_ECC_init(vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b, const char *gx,
                                  const char *gy, const char *n, uint32_t cofactor);
uint32_t vesk_SW_GENERIC_ECC_ECDSA_sign(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_bigval *priv,
                                        vesk_ecc_signature *sig, vesk_ecc_ctx *ctx);
/* 0 valid, 1 invalid, 21 when the digest cannot be converted. */
uint32_t vesk_SW_GENERIC_ECC_ECDSA_verify(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_point *pub,
                                          const vesk_ecc_signature *sig, vesk_ecc_ctx *ctx);
uint32_t vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(vesk_ecc_bigval *shared, const vesk_ecc_bigval *priv,
                                                    const vesk_ecc_point *peer, vesk_ecc_ctx *ctx);
uint32_t vesk_SW_GENERIC_ECC_keypair_generate(vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx);
uint32_t vesk_SW_GENERIC_ECC_pubkey_from_privkey(const vesk_ecc_bigval *priv, vesk_ecc_point *pub,
                                                 vesk_ecc_ctx *ctx);
uint32_t vesk_SW_GENERIC_ECC_binary_to_bigval(vesk_ecc_bigval *out, const uint8_t *bytes, uint32_t len,
                                              vesk_ecc_ctx *ctx, uint32_t type);
uint32_t vesk_SW_GENERIC_ECC_bigval_to_binary(uint8_t *out, uint32_t len, const vesk_ecc_bigval *v,
                                              vesk_ecc_ctx *ctx, uint32_t type);
/* 1 when a < b over the record's limb count, else 0; 16 also for a
 * record of more than 18 limbs. */
uint32_t vesk_SW_GENERIC_ECC_bigval_less_than(const vesk_ecc_bigval *a, const vesk_ecc_bigval *b,
                                              const ostra_modulus *m);
/* Radix 10 and 16: a text of at most len characters (or up to its zero);
 * 256: len big-endian bytes. */
uint32_t vesk_SW_GENERIC_ECC_string_to_bigval(vesk_ecc_bigval *out, const void *src, uint32_t len, uint32_t radix);
uint32_t vesk_SW_GENERIC_ECC_deinit(vesk_ecc_ctx *ctx);

/* ECIES: the codes of the cipher interface (0, 1, 15, 16, 17, 20, 21). */
uint32_t vesk_SW_ECIES_init(vesk_ecc_ctx *ctx, const vesk_ecies_desc *desc);
uint32_t vesk_SW_ECIES_encrypt_decrypt(vesk_ecc_ctx *ctx, void **key, uint32_t op, const uint8_t *in, uint32_t in_len,
                                       const uint8_t **label, uint32_t *label_len, uint8_t *out, uint32_t *out_len);

VESK_END_C

#endif
