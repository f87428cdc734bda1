/*
 * Key blobs: the only form in which a key leaves tessera. The normal world
 * stores the blob and hands it back with every later command; tessera
 * checks its MAC, its format and the boot state it was made under, and
 * decrypts its key material.
 *
 * Layout (little-endian, any alignment; 395-byte header, then the
 * material, then an optional SOTER plugin record):
 *
 *   0   magic 0x4B4D4B44, 4 high word 0, 8 minor 2, 12 major 3
 *   16  u64 keyId, 24 u32 teeParamsCount
 *   28  teeParams (purpose .. osPatchLevel, present byte + value each),
 *       268 five reserved zero bytes
 *   273 u32 swParamsCount, 277 swParams (activeDateTime .. creationDateTime)
 *   319 u32 material offset (395), 323 u32 material length
 *   327 12-byte GCM tag, 339 16-byte GCM IV of the material encryption
 *   355 u32 plugin offset, 359 u32 plugin length (0, 0 without a plugin)
 *   363 HMAC-SHA256 of the whole blob computed with these 32 bytes zero
 *   395 key material, encrypted by the algorithm's secret protection
 *
 * Protection:
 *   - MAC key: derivation type 1 of getDerivedKey (km_key_derivation.h).
 *   - Material key: the platform's device-bound derivation (not iterated)
 *     of keyId (8 bytes) || root-of-trust record (76 bytes) || type-0
 *     context tail (38 bytes), 122 bytes; for a key made with a non-empty
 *     application id or application data, followed by the SHA-256 of
 *       u8 id given || u32 id length || id || u8 data given || u32 data length || data
 *     (an empty value counts as not given). A blob opened with decryption
 *     under other values (or none) fails its GCM tag and is refused as an
 *     invalid blob; the MAC alone does not depend on them, so DELETE_KEY
 *     works without them.
 *   - AES-GCM key: the first use_128_256 / 8 bytes of the 32 derived.
 *
 * A blob that comes in is copied into secure memory before its MAC is
 * checked and is read only from that copy; a blob that goes out is built
 * and authenticated in secure memory and then copied to the response.
 */
#ifndef KM_KEYBLOB_H
#define KM_KEYBLOB_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_KEYBLOB_MAGIC = 0x4B4D4B44,
    KM_KEYBLOB_MINOR_VERSION = 2,
    KM_KEYBLOB_MAJOR_VERSION = 3,
    KM_KEYBLOB_HEADER_SIZE = 395,
    KM_KEYBLOB_KEY_ID_AT = 16,
    KM_KEYBLOB_TEE_COUNT_AT = 24,
    KM_KEYBLOB_SW_COUNT_AT = 273,
    KM_KEYBLOB_PARAMS_END = 319,
    KM_KEYBLOB_MATERIAL_OFFSET_AT = 319,
    KM_KEYBLOB_MATERIAL_LENGTH_AT = 323,
    KM_KEYBLOB_TAG_AT = 327,
    KM_KEYBLOB_TAG_SIZE = 12,
    KM_KEYBLOB_IV_AT = 339,
    KM_KEYBLOB_IV_SIZE = 16,
    KM_KEYBLOB_PLUGIN_OFFSET_AT = 355,
    KM_KEYBLOB_PLUGIN_LENGTH_AT = 359,
    KM_KEYBLOB_MAC_AT = 363,
    KM_KEYBLOB_MAC_SIZE = 32,

    /* A SOTER plugin record starts with this word and a zero word. */
    KM_KEYBLOB_SOTER_MAGIC = 0x534F5452,

    /* Response offsets of the blob writers. */
    KM_GENKEY_BLOB_OFFSET = 32,
    KM_UPGRADE_BLOB_OFFSET = 16,
};

/* The key context's parameter fields (magic .. creationDateTime, with both
 * parameter counts) packed into header[0..319); the rest of the header is
 * left as it is. The counts are those of the fields written; a repeated
 * field's count above its capacity is written as the capacity. */
void km_keyblob_pack_params(const km_key_context_t *key, uint8_t header[KM_KEYBLOB_HEADER_SIZE]);

/* The reverse: header[0..319) into the key context's parameter fields
 * (material and SOTER members untouched), with the header's trace lines.
 * KM_ERROR_INVALID_KEY_BLOB when a repeated field's count exceeds its
 * capacity (the context is then partly filled). */
int32_t km_keyblob_unpack_params(const uint8_t header[KM_KEYBLOB_HEADER_SIZE], km_key_context_t *key);

/* Whether a response of response_len bytes holds a blob at blob_offset:
 * the offset alone when material_len is NULL (the material is not known
 * yet), else also the header and material after it. KM_ERROR_OK, or
 * KM_ERROR_INSUFFICIENT_BUFFER_SPACE logged with the blob writers' texts.
 * serializeCommon runs it; key commands run it before they draw a key id. */
int32_t km_keyblob_check_room(uint32_t response_len, uint32_t blob_offset, const uint32_t *material_len);

/* Writes the operation's key as a blob at blob_offset of the response
 * (zero-filled first): *end_offset = blob_offset + blob length. */
int32_t serializeCommon(uint32_t blob_offset, uint8_t *response, uint32_t response_len, km_operation_t *operation,
                        uint32_t *end_offset, uint32_t *blob_len);

/* The three blob responses: 4 u32 offset + blob length, 8 u32 offset,
 * 12 u32 blob length, the blob at 32 (generate, import) or 16 (upgrade). */
int32_t serializeGenKey(uint8_t *response, uint32_t response_len, km_operation_t *operation);
int32_t serializeImportKey(uint8_t *response, uint32_t response_len, km_operation_t *operation);
int32_t serializeUpgradeKey(uint8_t *response, uint32_t response_len, km_operation_t *operation);

/* Reads the key blob into the operation's key context, decrypting the
 * material when decrypt is 1 and running the format and boot-state checks
 * when check is 1. */
int32_t deserializeKeyBlobCommon(const uint8_t *blob, uint32_t blob_len, km_operation_t *operation, uint32_t decrypt,
                                 uint32_t check);

/* The checks below work on a blob in secure memory; the MAC field is zero
 * while the MAC is computed and restored afterwards only when it
 * verified. */
int32_t isKm20Blob(uint8_t *blob, uint32_t blob_len);
int32_t keyBlobRequiresUpgrade(uint8_t *blob, uint32_t blob_len, uint32_t check);

/* Mode 0 computes the blob MAC into mac, mode 1 compares in constant time
 * (KM_ERROR_INVALID_KEY_BLOB on mismatch); mac_len must be 32. */
int32_t hmacVerifyKeyBlob(uint32_t mode, const uint8_t *data, uint32_t data_len, uint8_t *mac, uint32_t mac_len);

/* The algorithms' secret protection: encrypts (direction 0) or decrypts (1)
 * data in place under the operation's per-blob key. A decryption whose tag
 * does not verify answers KM_ERROR_INVALID_KEY_BLOB. */
int32_t encryptDecryptKeyBlob(uint32_t direction, uint8_t *data, uint32_t data_len, uint8_t *iv, uint32_t iv_len,
                              uint8_t *tag, uint32_t tag_len, km_operation_t *operation);

VESK_END_C

#endif
