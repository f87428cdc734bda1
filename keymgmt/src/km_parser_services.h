/*
 * What the request parsers and the operation record call in tessera's other
 * modules: the root of trust, the key-blob reader, the operation-handle
 * lookup, the device-identifier HMAC and the SOTER key record.
 *
 * Each module that provides one of these defines it with exactly this
 * signature. Until it lands, km_parser_placeholders.cpp answers in its
 * place, always refusing: no root of trust, no blob, no running operation,
 * no device-identifier digest, no SOTER support.
 */
#ifndef KM_PARSER_SERVICES_H
#define KM_PARSER_SERVICES_H

#include "km_operation.h"
#include "vesk/types.h"

VESK_BEGIN_C

/* The current root-of-trust record with the boot's OS patch level and OS
 * version: 0, or KM_ERROR_VERIFICATION_FAILED while SET_ROT has not
 * succeeded. */
int32_t km_get_root_of_trust(km_root_of_trust_t *record, uint32_t *patch_level, uint32_t *os_version);

/* Reads the key blob into the operation's key context, decrypting the
 * material when decrypt is 1 and running the format and boot-state checks
 * when check is 1. */
int32_t deserializeKeyBlobCommon(const uint8_t *blob, uint32_t blob_len, km_operation_t *operation, uint32_t decrypt,
                                 uint32_t check);

/* The running operation registered under the handle, or NULL (also for
 * handle 0). */
km_operation_t *km_lookup_handle(uint64_t handle);

/* Mode 0 writes the 64-byte HMAC-SHA512 of the identifier into the digest
 * (digest_len at least 64); mode 1 compares. */
int32_t hmacVerifyDeviceId(uint32_t mode, const uint8_t *identifier, uint32_t identifier_len, uint8_t *digest,
                           uint32_t digest_len);

/* SOTER: one SOTER tag of a GENERATE_KEY or IMPORT_KEY list (BYTES values
 * through the list's cursor); the key rules checked after the list; the
 * test for a SOTER record with its magic; the release of what the record
 * owns (the record itself is freed by km_operation_free). */
int32_t parse_soter_tags_genkey(km_serialized_blob_t *list_cursor, const km_param_t *entry,
                                km_operation_t *operation);
int32_t soter_check_key_rules(km_operation_t *operation);
uint32_t is_soter_key(const km_operation_t *operation);
void soter_key_release(km_operation_t *operation);

/* SOTER for the RSA back end: the JSON statement a SOTER key signs in
 * place of the message (a km_zalloc text the caller frees, *text_len
 * without terminator; both cleared on failure), and the public-key
 * statement that EXPORT_KEY answers for a SOTER key, written with its
 * signature into output (*output_len 0 on failure). */
int32_t construct_soter_sign_data(km_operation_t *operation, const uint8_t *data, uint32_t data_len, char **text,
                                  uint32_t *text_len);
int32_t export_soter_key(km_operation_t *operation, const uint8_t *der, uint32_t der_len, uint8_t *output,
                         uint32_t capacity, uint32_t *output_len);

VESK_END_C

#endif
