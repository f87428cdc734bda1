/*
 * What the rest of tessera asks of SOTER: its partition, the SOTER tags of
 * a new key and the SOTER key record a key blob may carry. The command
 * handlers are declared with the command table (km_commands.h).
 *
 * Until SOTER lands, km_soter_placeholders.cpp answers each of these.
 */
#ifndef KM_SOTER_H
#define KM_SOTER_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

/* Opens (or adds) SOTER's partition when SOTER is on, after tessera's own
 * two (open_add_km_partition). */
int32_t open_soter_partition(void);

/* One SOTER tag of a GENERATE_KEY or IMPORT_KEY list (BYTES values through
 * the list's cursor); the key rules checked after the list; the test for a
 * SOTER record with its magic; the release of what the record owns (the
 * record itself is freed by km_operation_free). */
int32_t parse_soter_tags_genkey(km_serialized_blob_t *list_cursor, const km_param_t *entry,
                                km_operation_t *operation);
int32_t soter_check_key_rules(km_operation_t *operation);
uint32_t is_soter_key(const km_operation_t *operation);
void soter_key_release(km_operation_t *operation);

/* For the RSA back end: the JSON statement a SOTER key signs in place of
 * the message (a km_zalloc text the caller frees, *text_len without the
 * terminator; both cleared on failure), and the public-key statement that
 * EXPORT_KEY answers for a SOTER key, written with its signature into
 * output (*output_len 0 on failure). */
int32_t construct_soter_sign_data(km_operation_t *operation, const uint8_t *data, uint32_t data_len, char **text,
                                  uint32_t *text_len);
int32_t export_soter_key(km_operation_t *operation, const uint8_t *der, uint32_t der_len, uint8_t *output,
                         uint32_t capacity, uint32_t *output_len);

VESK_END_C

#endif
