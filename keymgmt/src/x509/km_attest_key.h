/*
 * The provisioned attestation keys as the certificate writer signs with
 * them: a read-only view of the key image (km_attestation_key_blob_t, as
 * the attestation-key object stores it) and the RSA and ECDSA signers of a
 * to-be-signed certificate.
 *
 * Image layout (little-endian; fields not listed are zero):
 *
 *   0 magic 0x00A11381, 4 version 1, 8 algorithm (1 RSA, 3 EC)
 *   RSA: 12 modulus (512), 524 its length, 528 public exponent (512),
 *        1040 its length, 1060 private exponent (512), 1572 its length
 *   EC:  12 X (64), 76 its length, 80 Y (64), 144 its length,
 *        164 private scalar (512), 676 its length
 *   the chain record after the key (RSA 1576, EC 680): u32 chain offset
 *   (always 1588), u32 chain length, u32 certificate count; the chain from
 *   1588
 */
#ifndef KM_ATTEST_KEY_H
#define KM_ATTEST_KEY_H

#include "km_params.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_ATTEST_KEY_MAGIC = 0x00A11381,
    KM_ATTEST_KEY_VERSION = 1,
    KM_ATTEST_KEY_HEADER_SIZE = 1588,
    KM_ATTEST_RSA_MODULUS_AT = 12,
    KM_ATTEST_RSA_MODULUS_LEN_AT = 524,
    KM_ATTEST_RSA_EXPONENT_AT = 528,
    KM_ATTEST_RSA_EXPONENT_LEN_AT = 1040,
    KM_ATTEST_RSA_PRIVATE_AT = 1060,
    KM_ATTEST_RSA_PRIVATE_LEN_AT = 1572,
    KM_ATTEST_RSA_FIELD_SIZE = 512,
    KM_ATTEST_EC_X_AT = 12,
    KM_ATTEST_EC_X_LEN_AT = 76,
    KM_ATTEST_EC_Y_AT = 80,
    KM_ATTEST_EC_Y_LEN_AT = 144,
    KM_ATTEST_EC_PRIVATE_AT = 164,
    KM_ATTEST_EC_PRIVATE_LEN_AT = 676,
    KM_ATTEST_EC_FIELD_SIZE = 64,
    KM_ATTEST_EC_PRIVATE_FIELD_SIZE = 512,
    KM_ATTEST_RSA_CHAIN_RECORD_AT = 1576,
    KM_ATTEST_EC_CHAIN_RECORD_AT = 680,
};

typedef struct km_attest_rsa_key_t {
    const uint8_t *modulus;
    uint32_t modulus_length;
    const uint8_t *public_exponent;
    uint32_t public_exponent_length;
    const uint8_t *private_exponent;
    uint32_t private_exponent_length;
} km_attest_rsa_key_t;

typedef struct km_attest_ec_key_t {
    const uint8_t *x;
    uint32_t x_length;
    const uint8_t *y;
    uint32_t y_length;
    const uint8_t *private_key;
    uint32_t private_key_length;
} km_attest_ec_key_t;

/* r and s of an ECDSA signature, big-endian, each in its own km_zalloc
 * block the caller frees. */
typedef struct km_ecdsa_sig_t {
    uint8_t *r;
    uint32_t r_length;
    uint8_t *s;
    uint32_t s_length;
} km_ecdsa_sig_t;

/* Views into an image: 0, or KM_ERROR_INVALID_KEY_BLOB for an image that is
 * too short, of another magic, version or algorithm, or whose lengths pass
 * their fields. */
int32_t km_attest_rsa_key_view(const km_buffer_t *image, km_attest_rsa_key_t *out);
int32_t km_attest_ec_key_view(const km_buffer_t *image, km_attest_ec_key_t *out);

/* PKCS#1 v1.5 with SHA-256 over data into signature (capacity *signature_len,
 * at least the modulus length); *signature_len the length written. */
int32_t sign_rsa_tbscert(const km_attest_rsa_key_t *key, const uint8_t *data, uint32_t data_len,
                         uint8_t *signature, uint32_t *signature_len);

/* ECDSA with SHA-256 over data; r and s each as long as the private value. */
int32_t sign_ecc_tbscert(const km_attest_ec_key_t *key, const uint8_t *data, uint32_t data_len,
                         km_ecdsa_sig_t *signature);

VESK_END_C

#endif
