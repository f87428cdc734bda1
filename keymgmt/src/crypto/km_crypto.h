/*
 * tessera's crypto adapter for digests, HMAC, AES and key derivation: the
 * one road from the key-management code to the library's hash, HMAC and
 * cipher records and to the platform's device-bound derivation. The RSA,
 * big-number and curve half of the adapter lives elsewhere.
 *
 * The adapter keeps no state. The operation-bound calls keep their library
 * handles in the caller's km_operation_t (algCtx.hashCtx, hmacCtx,
 * cipherCtx) and read the key size, key material, block mode and digest
 * from it; the one-shot calls take plain buffers.
 *
 * Keymaster to library translation:
 *
 *   digest (algCtx.digest)    1 MD5  2 SHA1  3 SHA-224  4 SHA-256  5 SHA-384  6 SHA-512
 *   library hash id           7      2       4          3          5          6
 *   (digest 0 and anything above 6: KM_ERROR_UNSUPPORTED_DIGEST)
 *
 *   block mode (algCtx.mode)  1 ECB  2 CBC  3 CTR  32 GCM   (else KM_ERROR_UNSUPPORTED_BLOCK_MODE)
 *   library mode              0      1      2      3
 *
 *   AES key size (bits)       128 AES128, 192 AES192, 256 AES256 (else KM_ERROR_UNSUPPORTED_KEY_SIZE)
 *
 * Results come from two spaces, and callers treat any non-zero value as a
 * failure:
 *   - the library's small positive codes, passed through unchanged: km_hash,
 *     km_hmac, the operation-bound hash and HMAC calls, KM2_SW_UpdateAAD and
 *     the library steps of KM2_Cipher_keyBlob;
 *   - negative Keymaster codes: the AES adapters (a library failure c comes
 *     back as -c), the mode and key-size checks, the digest check, and -1
 *     for a failed device derivation or unpadding.
 *
 * Names: km_<family>_<verb> for the one-shot and operation-bound digests,
 * km2_hmac_<verb> for the operation-bound HMAC, KM2_SW_<step> for the
 * operation-bound AES steps, as the rest of tessera calls them.
 */
#ifndef KM_CRYPTO_H
#define KM_CRYPTO_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

/* Byte order: each reverses the bytes of its value (the processor is
 * little-endian; big-endian fields are the auth token's and the RSA
 * public exponent's). */
uint64_t km_to_be64(uint64_t value);
uint32_t km_to_be32(uint32_t value);
uint64_t km_from_be64(uint64_t value);
uint32_t km_from_be32(uint32_t value);

/* One-shot digest of data into out (out_len bytes of room). The context is
 * always released, also after a failed init. */
int32_t km_hash(uint32_t digest, const void *data, uint32_t data_len, void *out, uint32_t out_len);

/* One-shot HMAC of data under key into out. */
int32_t km_hmac(uint32_t digest, const void *data, uint32_t data_len, const void *key, uint32_t key_len, void *out,
                uint32_t out_len);

/* Running digest of an operation (algCtx.digest, algCtx.hashCtx). A failed
 * update releases the handle; finish releases it in every case. */
int32_t km_hash_init(km_operation_t *operation);
int32_t km_hash_update(km_operation_t *operation, const void *data, uint32_t len);
int32_t km_hash_finish(km_operation_t *operation, void *out, uint32_t out_len);
void km_hash_free(km_operation_t *operation);

/* Running HMAC of an operation (algCtx.digest, algCtx.hmacCtx, the key
 * material as the key). A failed init leaves no handle; final releases the
 * handle in every case. */
int32_t km2_hmac_init(km_operation_t *operation);
int32_t km2_hmac_update(km_operation_t *operation, const void *data, uint32_t len);
int32_t km2_hmac_final(km_operation_t *operation, void *out, uint32_t out_len);
void km2_hmac_free(km_operation_t *operation);

/* Operation-bound AES (teeParams.keySize, algCtx.mode, algCtx.cipherCtx).
 * SW_CIPHER_PARAM_MODE is never taken from the caller: KM2_SW_SetParam
 * sends the operation's block mode translated, KM2_SW_GetParam translates
 * the library's mode back. KM2_SW_UpdateData sets algCtx.aadClosed (the
 * AE-data flag) before it feeds the library. */
int32_t KM2_SW_CipherInit(km_operation_t *operation);
int32_t KM2_SW_SetParam(km_operation_t *operation, uint32_t param, const void *value, uint32_t value_len);
int32_t KM2_SW_GetParam(km_operation_t *operation, uint32_t param, void *value, uint32_t value_len);
int32_t KM2_SW_UpdateAAD(km_operation_t *operation, const void *data, uint32_t len);
int32_t KM2_SW_CipherData(km_operation_t *operation, const void *in, uint32_t in_len, void *out, uint32_t out_len);
int32_t KM2_SW_UpdateData(km_operation_t *operation, const void *in, uint32_t in_len, void *out, uint32_t out_len);
int32_t KM2_SW_FinalData(km_operation_t *operation, const void *in, uint32_t in_len, void *out, uint32_t out_len);
int32_t KM2_SW_CipherDeInit(km_operation_t *operation);

enum {
    KM_CIPHER_ENCRYPT = 0,
    KM_CIPHER_DECRYPT = 1,
};

/* One-shot AES-GCM of data in place under a 16-, 24- or 32-byte key; the
 * IV is also the associated data. Encryption writes tag_len bytes of tag,
 * decryption checks them. A decryption that fails leaves the data wiped.
 * KM_ERROR_UNSUPPORTED_KEY_SIZE, KM_ERROR_INVALID_ARGUMENT (a direction
 * other than KM_CIPHER_ENCRYPT or KM_CIPHER_DECRYPT),
 * KM_ERROR_SECURE_HW_COMMUNICATION_FAILED (no library context), or a
 * library code. */
int32_t KM2_Cipher_keyBlob(uint32_t direction, const void *key, uint32_t key_len, const void *iv, uint32_t iv_len,
                           void *tag, uint32_t tag_len, void *data, uint32_t data_len);

/* PKCS#7 block padding. pad appends 1..16 bytes at buffer + *len (the
 * caller provides 16 bytes of room) and returns 0; unpad takes a non-zero
 * multiple of 16 and returns 0 or -1 (a bad pad, with *len possibly already
 * shortened). */
int32_t km_pkcs7_pad(uint8_t *buffer, uint32_t *len);
int32_t km_pkcs7_unpad(uint8_t *buffer, uint32_t *len);

/* The library's key derivation from the platform's device key, arguments
 * and result (0, -1, -3) unchanged. */
int32_t km_platform_kdf(const void *key, uint32_t key_len, const void *label, uint32_t label_len,
                        const void *context, uint32_t context_len, void *out, uint32_t out_len);

/* The device-bound derivation of the platform's ICrypto service
 * (operation 2), opened for this call alone and released afterwards: 0,
 * or -1 with the output wiped. */
int32_t km_device_kdf(const void *input, uint32_t input_len, void *out, uint32_t out_len);

/* Random bytes from the platform: the number delivered. */
uint32_t km_random_bytes(void *buffer, uint32_t len);

VESK_END_C

#endif
