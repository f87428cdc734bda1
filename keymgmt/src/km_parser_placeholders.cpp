/*
 * Stand-ins for the services of km_parser_services.h that other modules of
 * tessera supply: each entry here is deleted when its real definition
 * lands (a second definition fails the link, so none can be forgotten).
 * Every stand-in refuses, with the code its module gives when it has
 * nothing to offer:
 *
 *   parse_soter_tags_genkey,
 *   soter_check_key_rules      KM_ERROR_SOTER_DISABLED
 *   is_soter_key               the record's magic test
 *   soter_key_release          nothing (no SOTER record owns anything yet)
 *   construct_soter_sign_data  KM_ERROR_INVALID_KEY_BLOB (no SOTER record)
 *   export_soter_key           KM_ERROR_SOTER_DISABLED
 */
#include "km_bytes.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_parser_services.h"

namespace {
constexpr uint32_t kSoterMagic = 0x534F5452;  // "SOTR"
}

VESK_BEGIN_C

int32_t parse_soter_tags_genkey(km_serialized_blob_t *, const km_param_t *, km_operation_t *) {
    return KM_ERROR_SOTER_DISABLED;
}

int32_t soter_check_key_rules(km_operation_t *) { return KM_ERROR_SOTER_DISABLED; }

uint32_t is_soter_key(const km_operation_t *operation) {
    if (operation == nullptr || operation->keyblob.soterKey == nullptr || operation->keyblob.soterKeySize < 8)
        return 0;
    const uint8_t *record = operation->keyblob.soterKey;
    return km_get_u32le(record) == kSoterMagic && km_get_u32le(record + 4) == 0;
}

void soter_key_release(km_operation_t *) {}

int32_t construct_soter_sign_data(km_operation_t *, const uint8_t *, uint32_t, char **text, uint32_t *text_len) {
    *text = nullptr;
    *text_len = 0;
    return KM_ERROR_INVALID_KEY_BLOB;
}

int32_t export_soter_key(km_operation_t *, const uint8_t *, uint32_t, uint8_t *, uint32_t, uint32_t *output_len) {
    *output_len = 0;
    return KM_ERROR_SOTER_DISABLED;
}

VESK_END_C
