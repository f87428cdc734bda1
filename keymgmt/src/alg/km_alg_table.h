/*
 * The algorithm table: one entry per algorithm, the same twelve operations
 * in each, through which every key command reaches the algorithm-specific
 * code; the digest sizes and the key-material steps the back ends share.
 *
 * Each operation takes the command's km_operation_t and returns 0 or a
 * negative Keymaster error. An empty slot (NULL) means the algorithm has no
 * such operation; callers answer it as not supported. An algorithm whose
 * back end is not in the image has no entry: km_get_alg_ops gives NULL and
 * the key commands answer KM_ERROR_UNSUPPORTED_ALGORITHM.
 *
 * Each back end defines its entry as a const km_alg_ops_t with external
 * linkage named km_<alg>_alg_ops and lists it in km_alg_table.cpp.
 */
#ifndef KM_ALG_TABLE_H
#define KM_ALG_TABLE_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

typedef struct x509CertKeyInfo_t x509CertKeyInfo_t;
typedef struct x509SigAlg_t x509SigAlg_t;

typedef struct km_alg_ops_t {
    uint32_t algorithm; /* KM_ALGORITHM_RSA, _EC, _AES, _HMAC */
    /* Fresh key material into keyblob.keyMaterial. */
    int32_t (*generate)(km_operation_t *operation);
    /* Checks the operation's parameters against the key; prepares its state. */
    int32_t (*begin)(km_operation_t *operation);
    int32_t (*update)(km_operation_t *operation, const uint8_t *input, uint32_t input_len, uint8_t *output,
                      uint32_t *output_len, uint32_t *input_consumed);
    int32_t (*finish)(km_operation_t *operation, const uint8_t *input, uint32_t input_len, const uint8_t *signature,
                      uint32_t signature_len, uint8_t *output, uint32_t *output_len);
    /* Releases the algorithm state (library handles). */
    int32_t (*abort)(km_operation_t *operation);
    /* Key material from an imported key. */
    int32_t (*import)(uint32_t key_format, km_operation_t *operation, const uint8_t *key, uint32_t key_len);
    /* The public key; `export` itself is a reserved word. */
    int32_t (*export_key)(uint32_t key_format, km_operation_t *operation, uint8_t *output, uint32_t capacity,
                          uint32_t *output_len);
    /* *is_public := 1 when the operation uses only the public key. */
    int32_t (*is_public_operation)(km_operation_t *operation, uint8_t *is_public);
    /* Encrypts (direction 0) or decrypts (1) the secret part of the key
     * material in place: AES-GCM with the blob's IV and tag. */
    int32_t (*encrypt_decrypt_secret)(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                      uint8_t *tag, uint32_t tag_len);
    int32_t (*get_cert_key_info)(km_operation_t *operation, x509CertKeyInfo_t *out);
    int32_t (*get_cert_sig_alg)(km_operation_t *operation, x509SigAlg_t *out);
    /* Converts key material of an older blob version. */
    int32_t (*upgrade)(km_operation_t *operation);
} km_alg_ops_t;

/* The back ends' entries (km_alg_rsa_*.cpp, km_alg_ec_*.cpp, km_alg_aes.cpp,
 * km_alg_hmac.cpp). */
extern const km_alg_ops_t km_rsa_alg_ops;
extern const km_alg_ops_t km_ec_alg_ops;
extern const km_alg_ops_t km_aes_alg_ops;
extern const km_alg_ops_t km_hmac_alg_ops;

/* The entry of the algorithm, searched from the last entry to the first;
 * NULL when none matches. */
const km_alg_ops_t *km_get_alg_ops(uint32_t algorithm);

/* Digest size in bits: NONE 0, MD5 128, SHA1 160, SHA-2 224 to 512; any
 * value above SHA_2_512 gives 0. */
uint32_t km_digest_bits(uint32_t digest);

/* --- what the symmetric back ends (AES, HMAC) and the blob code share ----- */

/* value among the first min(count, capacity) of values. */
int km_alg_listed(const uint32_t *values, uint32_t count, uint32_t capacity, uint32_t value);

/* Wipes and releases the key's material; the key then holds none. */
void km_key_material_release(km_key_context_t *key);

/* len bytes from the platform generator as the key's new material (the old
 * wiped and released). caller names the back end's slot in the log. */
int32_t km_key_material_random(km_key_context_t *key, uint32_t len, const char *caller);

/* A copy of len bytes of data as the key's new material. */
int32_t km_key_material_copy(km_key_context_t *key, const uint8_t *data, uint32_t len);

/* KM_ERROR_OK when key_format is the one expected; else
 * KM_ERROR_UNSUPPORTED_KEY_FORMAT, logged for caller. */
int32_t km_key_format_only(uint32_t expected, uint32_t key_format, const char *caller);

/* 1 when EXPORT_KEY answers a SubjectPublicKeyInfo (HAL 3.1 and later),
 * 0 when it answers the algorithm's raw layout. */
int km_alg_exports_spki(void);

/* The operation's public key as a DER SubjectPublicKeyInfo in a new block
 * the caller frees, from the algorithm's certificate key info: 0; the
 * slot's or the writer's failure (an encoding the writer refused as
 * KM_ERROR_UNKNOWN_ERROR); KM_ERROR_INSUFFICIENT_BUFFER_SPACE when it is
 * longer than capacity. */
int32_t km_alg_public_key_der(km_operation_t *operation,
                              int32_t (*key_info)(km_operation_t *operation, x509CertKeyInfo_t *out),
                              uint32_t capacity, uint8_t **der, uint32_t *der_len);

/* Copies len bytes to output (capacity bytes of room) and sets *output_len:
 * KM_ERROR_OK, or KM_ERROR_UNKNOWN_ERROR (logged for caller) when they do
 * not all fit. */
int32_t km_alg_copy_out(uint8_t *output, uint32_t capacity, const uint8_t *data, uint32_t len, uint32_t *output_len,
                        const char *caller);

/* A symmetric key has no public part. */
int32_t km_alg_no_public_operation(uint8_t *is_public);

/* A library result in the key commands' space: the library's positive
 * failure codes become KM_ERROR_SECURE_HW_COMMUNICATION_FAILED. */
int32_t km_alg_library_result(int32_t ret);

/* The whole material is secret: AES-GCM over it with the blob's IV and tag. */
int32_t km_alg_encrypt_decrypt_material(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                        uint8_t *tag, uint32_t tag_len);

VESK_END_C

#endif
