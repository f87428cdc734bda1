/*
 * What the rest of tessera asks of SOTER: its partition, the SOTER tags of
 * a new key, the SOTER key record a key blob may carry, and the two signed
 * statements of SOTER keys. The command handlers are declared with the
 * command table (km_commands.h); the attestation key itself is in
 * km_soter_attk.h.
 *
 * SOTER key record (soter_key_record_t, keyblob.soterKey, 32 bytes): the
 * key's SOTER flags, its uid and an owned copy of its common key, the key
 * blob whose key signs the public-key statement in place of the ATTK.
 *
 * SOTER plugin record, the record as a key blob stores it (little-endian),
 * at the first multiple of 8 at or after the end of the key material:
 *
 *   0   magic SOTR (0x534F5452)      4   0
 *   8   flags 1 to 5, a u32 each (0 or 1)
 *   28  uid
 *   32  common key offset from the record start: 40, or 0 for none
 *   36  common key length (0 for none)
 *   40  the common key
 */
#ifndef KM_SOTER_H
#define KM_SOTER_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_SOTER_MAGIC = 0x534F5452, /* "SOTR" */
    KM_SOTER_FLAGS = 5,
    KM_SOTER_PLUGIN_HEADER = 40,
    KM_SOTER_PLUGIN_ALIGN = 8,
};

/* tessera's SOTER results beyond the published ones (KM_ERROR_SOTER_DISABLED,
 * -10012, is with the Keymaster definitions). */
enum {
    KM_ERROR_SOTER_NO_STORAGE = -10009,  /* replay-protected storage not available */
    KM_ERROR_SOTER_NOT_SET = -10010,     /* header not valid, or the ATTK never set */
    KM_ERROR_SOTER_ATTK_INVALID = -10011, /* ATTK already there; or no copy decrypts */
};

/* Flag numbers (index + 1 in soter_key_record_t.flags). */
enum {
    KM_SOTER_FLAG_FROM_SOTER = 1,
    KM_SOTER_FLAG_SIGNED_WITH_ATTK = 2,
    KM_SOTER_FLAG_SIGNED_WITH_COMMON_KEY = 3,
    KM_SOTER_FLAG_ADD_COUNTER = 4,
    KM_SOTER_FLAG_FID_COUNTER_WHEN_SIGN = 5,
};

typedef struct soter_key_record_t {
    uint32_t magic;
    uint32_t word; /* 0 */
    uint8_t flags[KM_SOTER_FLAGS];
    uint8_t reserved[3];
    uint32_t uid;
    uint32_t key_length;
    union {
        uint8_t *data; /* km_zalloc block of key_length bytes, or NULL */
        uint64_t width;
    } key;
} soter_key_record_t;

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
/* The record of a SOTER key, or NULL. */
const soter_key_record_t *soter_record(const km_operation_t *operation);

/* The blob's plugin: the bytes a SOTER key's record adds to a blob whose
 * header and material end at blob_len (alignment included; 0 for a key
 * without one), its writer and its reader. soter_plugin_serialize writes
 * the record into blob (which has room for it), sets the header's plugin
 * fields and adds the bytes to *blob_len; it answers
 * KM_ERROR_INSUFFICIENT_BUFFER_SPACE when response_room, what the
 * response holds after the material, cannot take them. */
uint32_t soter_plugin_size(const km_operation_t *operation, uint32_t blob_len);
int32_t soter_plugin_serialize(uint8_t *blob, km_operation_t *operation, uint32_t response_room,
                               uint32_t *blob_len);
int32_t soter_plugin_deserialize(const uint8_t *plugin, uint32_t plugin_len, km_operation_t *operation);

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

#ifdef __cplusplus
static_assert(sizeof(soter_key_record_t) == 32, "the SOTER key record is 32 bytes");
#endif

#endif
