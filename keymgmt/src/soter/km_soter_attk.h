/*
 * The SOTER attestation key (ATTK) and its partition: validation into the
 * cache, generation, the counter, the device id, and the image the SOTER
 * service hands out (km_soter_partition.cpp).
 *
 * Partition SOTR (0x534F5452) on the replay-protected device, 20 sectors:
 *
 *   sector 0       header (below)
 *   sectors 1-16   copy i (0 to 3) in sectors 1 + 4i to 4 + 4i: 2048 bytes,
 *                  the ATTK record encrypted with AES-256-GCM (IV and tag
 *                  in its descriptor) in the first "encrypted length"
 *                  bytes, zeros after
 *   sectors 17-19  unused
 *
 * Header (little-endian):
 *
 *   0   magic SOTR    4  0    8  0    12 version 0xFF01, written last
 *   16  copies (1 to 4)       20 reserved
 *   24  u64 SOTER counter     32 the 16-byte device id
 *   48  4 x {u32 sector offset 4 x i, u32 encrypted length, IV[16], tag[16]}
 *   208 unused
 *
 * ATTK record (at most 2048 bytes): magic SOTR, 0, u32 16 (where the key
 * material starts), u32 material length, then RSA key material as in
 * km_alg_rsa.h.
 *
 * Device id (16 bytes): u32 provider 0, u32 the platform's 32-bit device
 * value byte-reversed, u64 serial from derivation type 7 (8 bytes, read
 * as a big-endian number).
 *
 * The cache (soter image) is one 2560-byte block: the header sector, then
 * the decrypted record; made by the first validation or by generation,
 * released by a failed load or store, and kept otherwise.
 */
#ifndef KM_SOTER_ATTK_H
#define KM_SOTER_ATTK_H

#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_SOTER_PARTITION_ID = 0x534F5452,
    KM_SOTER_PARTITION_SECTORS = 20,
    KM_SOTER_SECTOR_SIZE = 512,
    KM_SOTER_VERSION = 0xFF01,
    KM_SOTER_MAX_COPIES = 4,
    KM_SOTER_COPY_SECTORS = 4,
    KM_SOTER_COPY_SIZE = 2048,
    KM_SOTER_IMAGE_SIZE = KM_SOTER_SECTOR_SIZE + KM_SOTER_COPY_SIZE,
    KM_SOTER_RECORD_HEADER = 16,
    KM_SOTER_DEVICE_ID_SIZE = 16,
    KM_SOTER_ATTK_BITS = 2048,

    /* Header fields. */
    KM_SOTER_VERSION_AT = 12,
    KM_SOTER_COPIES_AT = 16,
    KM_SOTER_COUNTER_AT = 24,
    KM_SOTER_DEVICE_ID_AT = 32,
    KM_SOTER_DESCRIPTORS_AT = 48,
    KM_SOTER_DESCRIPTOR_SIZE = 40,
    KM_SOTER_IV_SIZE = 16,
    KM_SOTER_TAG_SIZE = 16,
};

/* 0 when the cache holds a valid header and ATTK record, else
 * KM_ERROR_SOTER_NO_STORAGE, KM_ERROR_SOTER_NOT_SET (the cache is kept),
 * KM_ERROR_SOTER_ATTK_INVALID, -38 for more than four copies, -41, or a
 * storage error (the cache released). */
int32_t get_validated_attk(void);

/* The ATTK's key material inside the cache after a successful
 * get_validated_attk: checked RSA material. */
const uint8_t *soter_attk_material(uint32_t *material_len);

/* Adds one to the counter and writes the header: 0 and the new value, or
 * the failure (the output untouched; after a failed write the cached
 * counter keeps its new value, so no value is handed out twice). */
int32_t soter_query_update_counter(uint64_t *counter);

/* The 16-byte device id: 0, or the derivation's failure (logged; the
 * output is zeroed first and its provider and model are set even then). */
int32_t query_device_id(uint8_t out[KM_SOTER_DEVICE_ID_SIZE]);

/* Copies the validated image into buffer (at least 2560 bytes of secure
 * memory): 0 with *out_len 2560; -38 for a buffer that is too small or is
 * normal-world memory; a validation failure as it is. */
int32_t soter_export_attk_image(uint8_t *buffer, uint32_t size, uint32_t *out_len);

/* Generation's storing step: the material goes into copies of the
 * partition and the cache. 0 or the failure (the cache released). */
int32_t store_attk(const uint8_t *material, uint32_t material_len, uint32_t copies);

/* Wipes and frees the cache. */
void soter_image_free(void);

VESK_END_C

#endif
