/*
 * Placeholders for what waits for SOTER: its four commands, its partition,
 * its service object and the SOTER key record (km_soter.h). Each entry is
 * deleted when its real definition lands (a second definition fails the
 * link, so none can be forgotten). Until then:
 *
 *   GENERATE_ATTK, VERIFY_ATTK,
 *   EXPORT_ATTK_PUBLIC,
 *   GET_DEVICE_ID              KM_ERROR_UNIMPLEMENTED (-100), logged
 *   open_soter_partition       0: SOTER keeps no partition yet
 *   tz_app_get_service         every id: the empty object, result 1
 *   parse_soter_tags_genkey,
 *   soter_check_key_rules      KM_ERROR_SOTER_DISABLED
 *   is_soter_key               the record's magic test
 *   soter_key_release          nothing (no SOTER record owns anything yet)
 *   construct_soter_sign_data  KM_ERROR_INVALID_KEY_BLOB (no SOTER record)
 *   export_soter_key           KM_ERROR_SOTER_DISABLED
 */
#include "km_bytes.h"
#include "km_commands.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_soter.h"
#include "vesk/runtime.h"

namespace {
constexpr uint32_t kSoterMagic = 0x534F5452;  // "SOTR"
constexpr int32_t kNoService = 1;
}  // namespace

VESK_BEGIN_C

KM_UNIMPLEMENTED_COMMAND(generate_attk_key_pair)
KM_UNIMPLEMENTED_COMMAND(verify_attk_key_pair)
KM_UNIMPLEMENTED_COMMAND(export_attk_public_key)
KM_UNIMPLEMENTED_COMMAND(get_device_id)

int32_t open_soter_partition(void) { return 0; }

int32_t tz_app_get_service(uint32_t service_id, vesk_invoke_fn caller_invoke, void *caller_context,
                           vesk_invoke_arg *out_object) {
    (void)service_id;
    (void)caller_invoke;
    (void)caller_context;
    out_object->o.invoke = nullptr;
    out_object->o.context = nullptr;
    return kNoService;
}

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
