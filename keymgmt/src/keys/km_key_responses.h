/*
 * Responses of the key commands that are not key blobs (the blob writers
 * serializeGenKey, serializeImportKey and serializeUpgradeKey are in
 * km_keyblob.h). Little-endian; the status at offset 0 belongs to the
 * dispatcher; every writer first fills the whole response with zeros.
 *
 *   command                  min  layout
 *   GET_KEY_CHARACTERISTICS  419  8 u32 24, 12 u32 395, 24 the blob header
 *                                 with its parameter fields only (HAL major
 *                                 below 2; from 2 on nothing is written)
 *   BEGIN                     40  4 u32 40, 8 u64 handle, 16 u32 algorithm,
 *                                 20 nonce (16 bytes, zero-padded), 36 u32
 *                                 nonce length (ENCRYPT with a nonce only)
 *   UPDATE                    20  4 u32 20 + n, 8 u32 20, 12 u32 n,
 *                                 16 u32 input consumed, 20 output
 *   FINISH                    16  4 u32 16 + n, 8 u32 16, 12 u32 n, 16 output
 *   EXPORT_KEY                20  8 u32 algorithm, 12 u32 20, 16 u32 n,
 *                                 20 exported key
 *
 * A response below its minimum fails with KM_ERROR_INSUFFICIENT_BUFFER_SPACE.
 * The prepare steps check the minimum and hand out the exact room after
 * the fixed fields; the complete steps refuse a length beyond that room.
 */
#ifndef KM_KEY_RESPONSES_H
#define KM_KEY_RESPONSES_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_GET_CHARACTERISTICS_RSP_MIN = 419,
    KM_GET_CHARACTERISTICS_HEADER_AT = 24,
    KM_BEGIN_RSP_SIZE = 40,
    KM_BEGIN_NONCE_MAX = 16,
    KM_UPDATE_RSP_MIN = 20,
    KM_FINISH_RSP_MIN = 16,
    KM_EXPORT_RSP_MIN = 20,
};

int32_t serializeGetCharacteristics(uint8_t *response, uint32_t response_len, km_operation_t *operation);

/* BEGIN: zero, check, algorithm and (ENCRYPT) nonce; then the handle. */
int32_t km_begin_response_prepare(uint8_t *response, uint32_t response_len, const km_operation_t *operation);
void km_begin_response_complete(uint8_t *response, uint64_t handle);

/* UPDATE, FINISH and EXPORT_KEY: *output and *room are the area after the
 * fixed fields. */
int32_t km_update_response_prepare(uint8_t *response, uint32_t response_len, uint8_t **output, uint32_t *room);
int32_t km_update_response_complete(uint8_t *response, uint32_t response_len, uint32_t output_len,
                                    uint32_t input_consumed);
int32_t km_finish_response_prepare(uint8_t *response, uint32_t response_len, uint8_t **output, uint32_t *room);
int32_t km_finish_response_complete(uint8_t *response, uint32_t response_len, uint32_t output_len);
int32_t km_export_response_prepare(uint8_t *response, uint32_t response_len, uint8_t **output, uint32_t *room);
int32_t km_export_response_complete(uint8_t *response, uint32_t response_len, uint32_t algorithm,
                                    uint32_t export_len);

VESK_END_C

#endif
