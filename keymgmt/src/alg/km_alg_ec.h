/*
 * What the EC entry's key handling (km_alg_ec_keys.cpp) and its operations
 * (km_alg_ec_ops.cpp) share: the curve table, the curve contexts every
 * operation loads fresh and wipes, and the layout of EC key material.
 *
 * EC key material (keyblob.keyMaterial; also what IMPORT_KEY takes; u32
 * little-endian; D = (bits + 7) / 8: 28, 32, 48 and 66 bytes):
 *
 *   0  key size in bits        4  offset of d (28)        8  length of d (D)
 *   12 offset of X (28 + D)    16 length of X (D)         20 offset of Y (28 + 2D)
 *   24 length of Y (D)         28 d, X, Y: unsigned big-endian, D bytes each
 *
 * The secret part is d.
 */
#ifndef KM_ALG_EC_H
#define KM_ALG_EC_H

#include "basalt/sw_types.h"
#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_EC_HEADER_SIZE = 28,
    KM_EC_CURVES = 4,
    /* Value types of the curve library's byte conversions. */
    KM_EC_VALUE_X = 1,
    KM_EC_VALUE_Y = 2,
    KM_EC_VALUE_PRIVATE = 6,
    KM_EC_VALUE_R = 8,
    KM_EC_VALUE_S = 9,
};

typedef struct km_ecc_curve_t {
    const char *p, *a, *b, *gx, *gy, *n; /* hexadecimal text */
    uint32_t bits;
    uint32_t curve_id; /* the ecCurve parameter's value */
    uint32_t cofactor;
    const uint8_t *oid; /* DER content of the curve's object identifier */
    uint32_t oid_length;
} km_ecc_curve_t;

/* The entries whose bits or curve id match, or NULL. */
const km_ecc_curve_t *km_ecc_curve_by_bits(uint32_t bits);
const km_ecc_curve_t *km_ecc_curve_by_id(uint32_t curve_id);
uint32_t km_ecc_curve_bytes(const km_ecc_curve_t *curve);

/* A fresh context of the curve in a new block: 0, -41, or the init's -1
 * (*ctx NULL). km_ecc_context_release wipes and frees it (NULL ignored). */
int32_t km_ecc_context_load(const km_ecc_curve_t *curve, vesk_ecc_ctx **ctx);
void km_ecc_context_release(vesk_ecc_ctx *ctx);

/* Pointers into EC key material. */
typedef struct km_ec_material_t {
    const km_ecc_curve_t *curve;
    const uint8_t *d;
    const uint8_t *x;
    const uint8_t *y;
    uint32_t length; /* D, of each */
} km_ec_material_t;

/* Material of the layout above on a known curve: 0; a field outside the
 * material KM_ERROR_INVALID_INPUT_LENGTH; no curve for word 0, or a value
 * not D bytes long, KM_ERROR_INVALID_KEY_BLOB; shorter than the header
 * KM_ERROR_INSUFFICIENT_BUFFER_SPACE. */
int32_t km_ec_material_view(const uint8_t *material, uint32_t size, km_ec_material_t *out);

/* Reconciles keySize and ecCurve (setting the one absent) and gives the
 * curve. */
int32_t km_is_key_size_valid(km_operation_t *operation, const km_ecc_curve_t **curve);

int32_t ecc_generate(km_operation_t *operation);
int32_t ecc_import(uint32_t key_format, km_operation_t *operation, const uint8_t *key, uint32_t key_len);
int32_t ecc_export(uint32_t key_format, km_operation_t *operation, uint8_t *output, uint32_t capacity,
                   uint32_t *output_len);
int32_t ecc_encrypt_decrypt_secret(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                   uint8_t *tag, uint32_t tag_len);
int32_t ecc_get_cert_key_info(km_operation_t *operation, struct x509CertKeyInfo_t *out);
int32_t ecc_get_cert_sig_alg(km_operation_t *operation, struct x509SigAlg_t *out);
int32_t ecc_is_public_operation(km_operation_t *operation, uint8_t *is_public);
int32_t ecc_begin(km_operation_t *operation);
int32_t ecc_update(km_operation_t *operation, const uint8_t *input, uint32_t input_len, uint8_t *output,
                   uint32_t *output_len, uint32_t *input_consumed);
int32_t ecc_finish(km_operation_t *operation, const uint8_t *input, uint32_t input_len, const uint8_t *signature,
                   uint32_t signature_len, uint8_t *output, uint32_t *output_len);
int32_t ecc_abort(km_operation_t *operation);

VESK_END_C

#endif
