/*
 * One parser per request layout of tessera's key commands, and the list
 * parsers they run. Offsets are from the start of the request; (o, l) is a
 * u32 offset and a u32 length, list a u32 list offset and a u32 count:
 *
 *   command                  min  after the command id at 0
 *   GENERATE_KEY              12  4 list
 *   IMPORT_KEY                24  4 key format, 8 list, 16 key material (o, l)
 *   GET_KEY_CHARACTERISTICS   28  4 blob (o, l), 12 client id (o, l), 20 application data (o, l)
 *   EXPORT_KEY                32  4 blob (o, l), 12 export format, 16 client id, 24 application data
 *   DELETE_KEY                12  4 blob (o, l)
 *   BEGIN                     24  4 purpose, 8 blob (o, l), 16 list
 *   UPDATE                    28  4 u64 handle, 12 list, 20 input (o, l)
 *   FINISH                    36  4 u64 handle, 12 list, 20 input (o, l), 28 signature (o, l)
 *   ABORT                     12  4 u64 handle
 *   UPGRADE                   20  4 blob (o, l), 12 list
 *   ATTEST                    92  4 blob (o, l), 12 list, 20 and 56 two 36-byte date records
 *   CONFIGURE                 12  4 list
 *   PROVISION_DEVICE_IDS      12  4 list
 *
 * A request shorter than its minimum fails with
 * KM_ERROR_INSUFFICIENT_BUFFER_SPACE before anything else is read. The
 * variable fields are then taken in the order of the table, each after the
 * one before (km_params.h); a field after a list lies after the list's
 * entries and after every value taken from the list. Optional fields
 * (client id, application data, UPDATE and FINISH input, FINISH signature)
 * are absent when their offset is 0 (the UPDATE input also when its length
 * is 0); an absent field does not move the cursor.
 *
 * Every parser returns 0 or the first error; what it copied into the
 * operation before the error stays there and is freed with the operation.
 * Every list a parser accepts is logged with km_dump_params.
 */
#ifndef KM_REQUEST_PARSERS_H
#define KM_REQUEST_PARSERS_H

#include "km_operation.h"
#include "km_params.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_GENKEY_HEADER = 12,
    KM_IMPORT_HEADER = 24,
    KM_GET_CHARACTERISTICS_HEADER = 28,
    KM_EXPORT_HEADER = 32,
    KM_DELETE_HEADER = 12,
    KM_BEGIN_HEADER = 24,
    KM_UPDATE_HEADER = 28,
    KM_FINISH_HEADER = 36,
    KM_ABORT_HEADER = 12,
    KM_UPGRADE_HEADER = 20,
    KM_ATTEST_HEADER = 92,
    KM_CONFIGURE_HEADER = 12,
    KM_DEVICE_IDS_HEADER = 12,

    KM_ATTEST_DATE_SIZE = 36,
    KM_ATTEST_CHALLENGE_MAX = 128,
    KM_DEVICE_ID_DIGEST_SIZE = 64,
    KM_AUTH_TIMEOUT_MAX_SECONDS = 4294967, /* the largest whose milliseconds fit in u32 */
};

/* Steps the parsers share: the root-of-trust record into the operation and
 * then the key blob (deserializeKeyBlobCommon with decrypt and check); a
 * request that is a fixed header of `header` bytes and one list at 4. */
int32_t km_request_load_key(km_operation_t *operation, const km_slice_t *blob, uint32_t decrypt, uint32_t check);
int32_t km_request_take_single_list(const uint8_t *request, uint32_t request_len, uint32_t header,
                                    km_param_list_t *list);

/* Key parameters of GENERATE_KEY and IMPORT_KEY into the key's parameters. */
int32_t parseGenImportKey(km_param_list_t *list, km_operation_t *operation);

/* List parsers of the other commands. */
int32_t parseBeginInputs(km_param_list_t *list, km_operation_t *operation);
int32_t parseOperationInputs(km_param_list_t *list, km_operation_t *operation);
int32_t parseUpgradeInputs(km_param_list_t *list, km_operation_t *operation);
int32_t parseAttestInputs(km_param_list_t *list, km_operation_t *operation);
int32_t parseAttestDeviceIdInputs(km_param_list_t *list, km_operation_t *operation);

int32_t deserializeGenKey(const uint8_t *request, uint32_t request_len, km_operation_t *operation);

/* Also returns the key material (a slice of the request) and the format. */
int32_t deserializeImportKey(const uint8_t *request, uint32_t request_len, km_operation_t *operation,
                             km_slice_t *key_material, uint32_t *key_format);

/* Client id and application data become the operation's application id and
 * data; the blob is read with decryption and the checks. */
int32_t deserializeGetCharacteristics(const uint8_t *request, uint32_t request_len, km_operation_t *operation);
int32_t deserializeExport(const uint8_t *request, uint32_t request_len, km_operation_t *operation,
                          uint32_t *export_format);

/* The blob is read without decryption and without the checks. */
int32_t deserializeDelete(const uint8_t *request, uint32_t request_len, km_operation_t *operation);

int32_t deserializeBegin(const uint8_t *request, uint32_t request_len, km_operation_t *operation);

/* UPDATE, FINISH and ABORT find their operation by handle
 * (KM_ERROR_INVALID_OPERATION_HANDLE when none); the operation found is
 * returned whether or not a later step fails, NULL when none was found. */
int32_t deserializeUpdate(const uint8_t *request, uint32_t request_len, km_operation_t **operation,
                          km_slice_t *input);
int32_t deserializeFinish(const uint8_t *request, uint32_t request_len, km_operation_t **operation,
                          km_slice_t *input, km_slice_t *signature);
int32_t deserializeAbort(const uint8_t *request, uint32_t request_len, km_operation_t **operation);

/* The steps of UPDATE (signature NULL) and FINISH after the handle lookup:
 * list, parseOperationInputs, then input and signature. */
int32_t deserializeOperationBody(const uint8_t *request, uint32_t request_len, km_operation_t *operation,
                                 km_slice_t *input, km_slice_t *signature);

/* The blob is read with decryption and without the checks. */
int32_t deserializeUpgrade(const uint8_t *request, uint32_t request_len, km_operation_t *operation);

/* Also returns the two date records, copied verbatim. */
int32_t deserializeAttest(const uint8_t *request, uint32_t request_len, km_operation_t *operation,
                          uint8_t not_before[KM_ATTEST_DATE_SIZE], uint8_t not_after[KM_ATTEST_DATE_SIZE]);

/* Builds and logs CONFIGURE's list; the handler checks its entries. */
int32_t deserializeConfigure(const uint8_t *request, uint32_t request_len, km_param_list_t *list);

/* Each device identifier becomes its 64-byte HMAC-SHA512 digest in the
 * operation; the identifier itself is not kept. */
int32_t deserializeDeviceIdProvisioning(const uint8_t *request, uint32_t request_len, km_operation_t *operation);

VESK_END_C

#endif
