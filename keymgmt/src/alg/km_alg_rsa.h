/*
 * What the RSA entry's key handling (km_alg_rsa_keys.cpp) and its
 * operations (km_alg_rsa_ops.cpp) share: the layout of RSA key material,
 * the blob-version rules, and the library key record an operation loads.
 *
 * RSA key material (the plaintext of keyblob.keyMaterial; a stored format):
 *
 *   0   header: eight entries {u32 offset, u32 length}, little-endian,
 *       offsets from the start of the material, in the order
 *       0 n, 1 e, 2 d, 3 p, 4 q, 5 qInv, 6 dP, 7 dQ
 *   64  the values, unsigned big-endian, back to back in header order
 *
 * A value the key does not have has length 0. The secret part is d and
 * the five CRT values (entries 2 to 7), one contiguous run. Material is
 * accepted only when every entry lies inside it (sums in 64 bits), no value
 * is longer than 512 bytes and the non-empty secret entries follow each
 * other without a gap.
 *
 * Blob versions (major.minor of the key blob):
 *   3.0 and older   rsa_key_upgrade keeps only n, e and d
 *   from 3.1        the CRT values serve private operations (keys of 512
 *                   bits and more with all five present)
 *   from 3.2        the CRT values are encrypted with d (older blobs
 *                   encrypt d alone)
 */
#ifndef KM_ALG_RSA_H
#define KM_ALG_RSA_H

#include "basalt/sw_types.h"
#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_RSA_HEADER_SIZE = 64,
    KM_RSA_ENTRIES = 8,
    KM_RSA_VALUE_MAX = 512,
    KM_RSA_N = 0,
    KM_RSA_E = 1,
    KM_RSA_D = 2,
    KM_RSA_P = 3,
    KM_RSA_Q = 4,
    KM_RSA_QINV = 5,
    KM_RSA_DP = 6,
    KM_RSA_DQ = 7,
    KM_RSA_MIN_CRT_BITS = 512,
};

/* One value of the material: a pointer into it and its length. */
typedef struct km_rsa_value_t {
    const uint8_t *data;
    uint32_t length;
} km_rsa_value_t;

/* KM_ERROR_OK for material of the layout above, else
 * KM_ERROR_INVALID_KEY_BLOB. */
int32_t km_rsa_material_check(const uint8_t *material, uint32_t size);

/* Entry `entry` of checked material. */
km_rsa_value_t km_rsa_material_value(const uint8_t *material, uint32_t entry);

/* Blob version at least major.minor. */
int km_rsa_blob_at_least(const km_key_context_t *key, uint32_t major, uint32_t minor);

/* 1 when the operation's private operations may use the CRT values. */
uint32_t rsa_crt_available(const km_operation_t *operation);

/* Loads a library key from material values into key (its numbers made
 * here): e, d and n, and the CRT values when crt is set. 0, or
 * KM_ERROR_MEMORY_ALLOCATION_FAILED; numbers made before a failure stay in
 * the key for rsa_free_key_values. */
int32_t km_rsa_load_numbers(vesk_rsa_key *key, const km_rsa_value_t values[KM_RSA_ENTRIES], uint32_t crt);

/* Wipes each of the key's eight numbers, frees it and clears its pointer. */
void rsa_free_key_values(vesk_rsa_key *key);

/* The operation's key record (algCtx.rsaKey): its numbers released when
 * there is one; the record itself goes with the operation. */
void rsa_release_key(km_operation_t *operation);

int32_t rsa_is_public_operation(km_operation_t *operation, uint8_t *is_public);

/* The RSA slots of the algorithm table. */
int32_t rsa_generate(km_operation_t *operation);
int32_t rsa_import(uint32_t key_format, km_operation_t *operation, const uint8_t *key, uint32_t key_len);
int32_t rsa_export(uint32_t key_format, km_operation_t *operation, uint8_t *output, uint32_t capacity,
                   uint32_t *output_len);
int32_t rsa_encrypt_decrypt_secret(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                   uint8_t *tag, uint32_t tag_len);
int32_t rsa_get_cert_key_info(km_operation_t *operation, struct x509CertKeyInfo_t *out);
int32_t rsa_get_cert_sig_alg(km_operation_t *operation, struct x509SigAlg_t *out);
int32_t rsa_key_upgrade(km_operation_t *operation);
int32_t rsa_begin(km_operation_t *operation);
int32_t rsa_update(km_operation_t *operation, const uint8_t *input, uint32_t input_len, uint8_t *output,
                   uint32_t *output_len, uint32_t *input_consumed);
int32_t rsa_finish(km_operation_t *operation, const uint8_t *input, uint32_t input_len, const uint8_t *signature,
                   uint32_t signature_len, uint8_t *output, uint32_t *output_len);
int32_t rsa_abort(km_operation_t *operation);

/* Prepares the collected message for raw RSA: right-aligned in k bytes
 * (*len becomes k), numerically below n. */
int32_t rsa_pad_none(km_operation_t *operation, uint32_t *len, const vesk_rsa_key *key);

VESK_END_C

#endif
