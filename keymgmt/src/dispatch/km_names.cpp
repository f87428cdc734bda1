/*
 * Names for logging: command ids, key-parameter tags, and the one-line-per-
 * entry dump of a parameter list that every request parser logs.
 *
 * Tags are matched on the full 32-bit value, type nibble included, so a
 * number under the wrong type is "INVALID". Tags the parsers accept but
 * this table lacks (EC_CURVE, INCLUDE_UNIQUE_ID, ...) are "INVALID" too.
 */
#include "km_bytes.h"
#include "km_commands.h"
#include "km_dispatch.h"
#include "km_keymaster_defs.h"
#include "vesk/runtime.h"

namespace {

struct id_name {
    uint32_t id;
    const char *name;
};

const char kInvalid[] = "INVALID";

const id_name kCommandNames[] = {
    {KM_CMD_GET_SUPPORTED_ALGORITHMS, "GET_SUPPORTED_ALGORITHMS"},
    {KM_CMD_GET_SUPPORTED_BLOCK_MODES, "GET_SUPPORTED_BLOCK_MODES"},
    {KM_CMD_GET_SUPPORTED_DIGESTS, "GET_SUPPORTED_DIGESTS"},
    {KM_CMD_GET_SUPPORTED_IMPORT_FORMATS, "GET_SUPPORTED_IMPORT_FORMATS"},
    {KM_CMD_GET_SUPPORTED_EXPORT_FORMATS, "GET_SUPPORTED_EXPORT_FORMATS"},
    {KM_CMD_ADD_RNG_ENTROPY, "ADD_RNG_ENTROPY"},
    {KM_CMD_GENERATE_KEY, "GENERATE_KEY"},
    {KM_CMD_GET_KEY_CHARACTERISTICS, "GET_KEY_CHARACTERISTICS"},
    {KM_CMD_IMPORT_KEY, "IMPORT_KEY"},
    {KM_CMD_EXPORT_KEY, "EXPORT_KEY"},
    {KM_CMD_DELETE_KEY, "DELETE_KEY"},
    {KM_CMD_DELETE_ALL_KEYS, "DELETE_ALL_KEYS"},
    {KM_CMD_BEGIN, "BEGIN"},
    {KM_CMD_UPDATE, "UPDATE"},
    {KM_CMD_FINISH, "FINISH"},
    {KM_CMD_ABORT, "ABORT"},
    {KM_CMD_UPGRADE, "UPGRADE"},
    {KM_CMD_ATTEST, "ATTEST"},
    {KM_CMD_CONFIGURE, "CONFIGURE"},
    {KM_CMD_GET_VERSION, "GET_VERSION"},
    {KM_CMD_SET_ROT, "SET_ROT"},
    {KM_CMD_READ_KM_DEVICE_STATE, "READ_KM_DEVICE_STATE"},
    {KM_CMD_WRITE_KM_DEVICE_STATE, "WRITE_KM_DEVICE_STATE"},
    {KM_CMD_MILESTONE_CALL, "MILESTONE_CALL"},
    {KM_CMD_GET_AUTH_TOKEN_KEY, "GET_AUTH_TOKEN_KEY"},
    {KM_CMD_SECURE_WRITE_PROTECT, "SECURE_WRITE_PROTECT"},
    {KM_CMD_SET_VERSION, "SET_VERSION"},
    {KM_CMD_SET_BOOT_STATE, "SET_BOOT_STATE"},
    {KM_CMD_PROVISION_ATTEST_KEY, "PROVISION_ATTEST_KEY"},
    {KM_CMD_PROVISION_DEVICE_IDS, "PROVISION_DEVICE_IDS"},
    {KM_CMD_DESTROY_DEVICE_IDS, "DESTROY_DEVICE_IDS"},
    {KM_CMD_SET_PROVISIONING_SUCCESS, "SET_PROVISIONING_SUCCESS"},
    {KM_CMD_GK_ENROLL, "GK_ENROLL"},
    {KM_CMD_GK_VERIFY, "GK_VERIFY"},
    {KM_CMD_GK_DELETE_USER, "GK_DELETE_USER"},
    {KM_CMD_GK_DELETE_ALL_USERS, "GK_DELETE_ALL_USERS"},
    {KM_CMD_SOTER_GENERATE_ATTK, "SOTER_GENERATE_ATTK"},
    {KM_CMD_SOTER_VERIFY_ATTK, "SOTER_VERIFY_ATTK"},
    {KM_CMD_SOTER_EXPORT_ATTK_PUBLIC, "SOTER_EXPORT_ATTK_PUBLIC"},
    {KM_CMD_SOTER_GET_DEVICE_ID, "SOTER_GET_DEVICE_ID"},
    {KM_CMD_SOTER_EXPORT_SOTER, "SOTER_EXPORT_SOTER"},
};

const id_name kTagNames[] = {
    {KM_TAG_PURPOSE, "PURPOSE"},
    {KM_TAG_ALGORITHM, "ALGORITHM"},
    {KM_TAG_KEY_SIZE, "KEY_SIZE"},
    {KM_TAG_BLOCK_MODE, "BLOCK_MODE"},
    {KM_TAG_DIGEST, "DIGEST"},
    {KM_TAG_PADDING, "PADDING"},
    {KM_TAG_CALLER_NONCE, "CALLER_NONCE"},
    {KM_TAG_MIN_MAC_LENGTH, "MIN_MAC_LENGTH"},
    {KM_TAG_RSA_PUBLIC_EXPONENT, "RSA_PUBLIC_EXPONENT"},
    {KM_TAG_BLOB_USAGE_REQUIREMENTS, "BLOB_USAGE_REQUIREMENTS"},
    {KM_TAG_BOOTLOADER_ONLY, "BOOTLOADER_ONLY"},
    {KM_TAG_ACTIVE_DATETIME, "ACTIVE_DATETIME"},
    {KM_TAG_ORIGINATION_EXPIRE_DATETIME, "KM_TAG_ORIGINATION_EXPIRE_DATETIME"},
    {KM_TAG_USAGE_EXPIRE_DATETIME, "KM_TAG_USAGE_EXPIRE_DATETIME"},
    {KM_TAG_MIN_SECONDS_BETWEEN_OPS, "KM_TAG_MIN_SECONDS_BETWEEN_OPS"},
    {KM_TAG_MAX_USES_PER_BOOT, "KM_TAG_MAX_USES_PER_BOOT"},
    {KM_TAG_ALL_USERS, "KM_TAG_ALL_USERS"},
    {KM_TAG_USER_ID, "KM_TAG_USER_ID"},
    {KM_TAG_USER_SECURE_ID, "USER_SECURE_ID"},
    {KM_TAG_NO_AUTH_REQUIRED, "KM_TAG_NO_AUTH_REQUIRED"},
    {KM_TAG_USER_AUTH_TYPE, "KM_TAG_USER_AUTH_TYPE"},
    {KM_TAG_AUTH_TIMEOUT, "KM_TAG_AUTH_TIMEOUT"},
    {KM_TAG_ALL_APPLICATIONS, "KM_TAG_ALL_APPLICATIONS"},
    {KM_TAG_APPLICATION_ID, "KM_TAG_APPLICATION_ID"},
    {KM_TAG_APPLICATION_DATA, "KM_TAG_APPLICATION_DATA"},
    {KM_TAG_CREATION_DATETIME, "KM_TAG_CREATION_DATETIME"},
    {KM_TAG_ORIGIN, "KM_TAG_ORIGIN"},
    {KM_TAG_ROLLBACK_RESISTANT, "KM_TAG_ROLLBACK_RESISTANT"},
    {KM_TAG_ROOT_OF_TRUST, "KM_TAG_ROOT_OF_TRUST"},
    {KM_TAG_OS_VERSION, "KM_TAG_OS_VERSION"},
    {KM_TAG_OS_PATCHLEVEL, "KM_TAG_OS_PATCHLEVEL"},
    {KM_TAG_UNIQUE_ID, "KM_TAG_UNIQUE_ID"},
    {KM_TAG_ATTESTATION_CHALLENGE, "KM_TAG_ATTESTATION_CHALLENGE"},
    {KM_TAG_ATTESTATION_APPLICATION_ID, "KM_TAG_ATTESTATION_APPLICATION_ID"},
    {KM_TAG_ATTESTATION_ID_BRAND, "KM_TAG_ATTESTATION_ID_BRAND"},
    {KM_TAG_ATTESTATION_ID_DEVICE, "KM_TAG_ATTESTATION_ID_DEVICE"},
    {KM_TAG_ATTESTATION_ID_PRODUCT, "KM_TAG_ATTESTATION_ID_PRODUCT"},
    {KM_TAG_ATTESTATION_ID_SERIAL, "KM_TAG_ATTESTATION_ID_SERIAL"},
    {KM_TAG_ATTESTATION_ID_IMEI, "KM_TAG_ATTESTATION_ID_IMEI"},
    {KM_TAG_ATTESTATION_ID_MEID, "KM_TAG_ATTESTATION_ID_MEID"},
    {KM_TAG_ATTESTATION_ID_MANUFACTURER, "KM_ATTESTATION_ID_MANUFACTURER"},
    {KM_TAG_ATTESTATION_ID_MODEL, "KM_ATTESTATION_ID_MODEL"},
    {KM_TAG_ASSOCIATED_DATA, "KM_TAG_ASSOCIATED_DATA"},
    {KM_TAG_NONCE, "KM_TAG_NONCE"},
    {KM_TAG_AUTH_TOKEN, "KM_TAG_AUTH_TOKEN"},
    {KM_TAG_MAC_LENGTH, "KM_TAG_MAC_LENGTH"},
    {KM_TAG_RESET_SINCE_ID_ROTATION, "KM_TAG_RESET_SINCE_ID_ROTATION"},
    {KM_TAG_SOTER_IS_FROM_SOTER, "KM_TAG_SOTER_IS_FROM_SOTER"},
    {KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_ATTK_WHEN_GET_PUBLIC_KEY, "KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_ATTK_WHEN_GET_PUBLIC_KEY"},
    {KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_COMMON_KEY_WHEN_GET_PUBLIC_KEY, "KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_COMMON_KEY_WHEN_GET_PUBLIC_KEY"},
    {KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY, "KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY"},
    {KM_TAG_SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY, "KM_TAG_SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY"},
    {KM_TAG_SOTER_IS_SECMSG_FID_COUNTER_SIGNED_WHEN_SIGN, "KM_TAG_SOTER_IS_SECMSG_FID_COUNTER_SIGNED_WHEN_SIGN"},
    {KM_TAG_SOTER_USE_NEXT_ATTK, "KM_TAG_SOTER_USE_NEXT_ATTK"},
    {KM_TAG_SOTER_UID, "KM_TAG_SOTER_UID"},
    {KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY_BLOB, "KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY_BLOB"},
};

static_assert(sizeof kCommandNames / sizeof kCommandNames[0] == 41, "34 table rows and 7 names without a row");
static_assert(sizeof kTagNames / sizeof kTagNames[0] == 56, "56 named tags");

const char *lookup(const id_name *table, size_t count, uint32_t id) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].id == id) return table[i].name;
    return kInvalid;
}

}  // namespace

VESK_BEGIN_C

const char *km_cmd_name(uint32_t command_id) {
    return lookup(kCommandNames, sizeof kCommandNames / sizeof kCommandNames[0], command_id);
}

const char *km_tag_name(uint32_t tag_value) {
    return lookup(kTagNames, sizeof kTagNames / sizeof kTagNames[0], tag_value);
}

void km_dump_params(const km_param_t *entries, uint32_t count) {
    if (entries == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *entry = entries[i].bytes;
        const uint32_t t = km_get_u32le(entry);
        const uint8_t *value = entry + 4;
        const char *name = km_tag_name(t);
        switch (km_tag_type(t)) {
        case KM_ENUM:
        case KM_ENUM_REP:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_ENUM: tag = %s, value = %u\"", name, km_get_u32le(value));
            break;
        case KM_UINT:
        case KM_UINT_REP:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_UINT: tag = %s, value = %u\"", name, km_get_u32le(value));
            break;
        case KM_ULONG:
        case KM_ULONG_REP:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_ULONG: tag = %s, value = %llu\"", name,
                            (unsigned long long)km_get_u64le(value));
            break;
        case KM_DATE:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_DATE: tag = %s, value = %llu\"", name,
                            (unsigned long long)km_get_u64le(value));
            break;
        case KM_BOOL:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_BOOL: tag = %s, value = %u\"", name, (unsigned)value[0]);
            break;
        case KM_BIGNUM:
        case KM_BYTES:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_BIGNUM/ KM_BYTES: tag = %s\"", name);
            break;
        case KM_INVALID:
            vesk_log_printf(VESK_LOG_ERROR, "\"default or invalid tag\"");
            break;
        default:
            vesk_log_printf(VESK_LOG_ERROR, "\"default or invalid tags\"");
            break;
        }
    }
}

VESK_END_C
