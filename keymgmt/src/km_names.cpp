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
#include "vesk/runtime.h"

namespace {

// One row of a lookup table. The name points at a string literal, so rows own nothing and a
// returned name stays valid for the life of the program.
struct id_name {
    uint32_t id;
    const char *name;
};

// The answer for an id that has no row. Because a miss gives this text and not a null pointer,
// callers can hand the result straight to a %s format.
const char kInvalid[] = "INVALID";

// Rows are found by id, so their order does not affect the result. A row here only supplies a
// printable name and does not make a command available; a command without one is still named, as
// INVALID.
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

// Tag types: the top four bits of a tag.
enum : uint32_t {
    kTypeInvalid = 0,
    kTypeEnum = 1,
    kTypeEnumRep = 2,
    kTypeUint = 3,
    kTypeUintRep = 4,
    kTypeUlong = 5,
    kTypeDate = 6,
    kTypeBool = 7,
    kTypeBignum = 8,
    kTypeBytes = 9,
    kTypeUlongRep = 10,
};

constexpr uint32_t tag(uint32_t type, uint32_t number) { return (type << 28) | number; }

const id_name kTagNames[] = {
    {tag(kTypeEnumRep, 1), "PURPOSE"},
    {tag(kTypeEnum, 2), "ALGORITHM"},
    {tag(kTypeUint, 3), "KEY_SIZE"},
    {tag(kTypeEnumRep, 4), "BLOCK_MODE"},
    {tag(kTypeEnumRep, 5), "DIGEST"},
    {tag(kTypeEnumRep, 6), "PADDING"},
    {tag(kTypeBool, 7), "CALLER_NONCE"},
    {tag(kTypeUint, 8), "MIN_MAC_LENGTH"},
    {tag(kTypeUlong, 200), "RSA_PUBLIC_EXPONENT"},
    {tag(kTypeEnum, 301), "BLOB_USAGE_REQUIREMENTS"},
    {tag(kTypeBool, 302), "BOOTLOADER_ONLY"},
    {tag(kTypeDate, 400), "ACTIVE_DATETIME"},
    {tag(kTypeDate, 401), "KM_TAG_ORIGINATION_EXPIRE_DATETIME"},
    {tag(kTypeDate, 402), "KM_TAG_USAGE_EXPIRE_DATETIME"},
    {tag(kTypeUint, 403), "KM_TAG_MIN_SECONDS_BETWEEN_OPS"},
    {tag(kTypeUint, 404), "KM_TAG_MAX_USES_PER_BOOT"},
    {tag(kTypeBool, 500), "KM_TAG_ALL_USERS"},
    {tag(kTypeUint, 501), "KM_TAG_USER_ID"},
    {tag(kTypeUlongRep, 502), "USER_SECURE_ID"},
    {tag(kTypeBool, 503), "KM_TAG_NO_AUTH_REQUIRED"},
    {tag(kTypeEnum, 504), "KM_TAG_USER_AUTH_TYPE"},
    {tag(kTypeUint, 505), "KM_TAG_AUTH_TIMEOUT"},
    {tag(kTypeBool, 600), "KM_TAG_ALL_APPLICATIONS"},
    {tag(kTypeBytes, 601), "KM_TAG_APPLICATION_ID"},
    {tag(kTypeBytes, 700), "KM_TAG_APPLICATION_DATA"},
    {tag(kTypeDate, 701), "KM_TAG_CREATION_DATETIME"},
    {tag(kTypeEnum, 702), "KM_TAG_ORIGIN"},
    {tag(kTypeBool, 703), "KM_TAG_ROLLBACK_RESISTANT"},
    {tag(kTypeBytes, 704), "KM_TAG_ROOT_OF_TRUST"},
    {tag(kTypeUint, 705), "KM_TAG_OS_VERSION"},
    {tag(kTypeUint, 706), "KM_TAG_OS_PATCHLEVEL"},
    {tag(kTypeBytes, 707), "KM_TAG_UNIQUE_ID"},
    {tag(kTypeBytes, 708), "KM_TAG_ATTESTATION_CHALLENGE"},
    {tag(kTypeBytes, 709), "KM_TAG_ATTESTATION_APPLICATION_ID"},
    {tag(kTypeBytes, 710), "KM_TAG_ATTESTATION_ID_BRAND"},
    {tag(kTypeBytes, 711), "KM_TAG_ATTESTATION_ID_DEVICE"},
    {tag(kTypeBytes, 712), "KM_TAG_ATTESTATION_ID_PRODUCT"},
    {tag(kTypeBytes, 713), "KM_TAG_ATTESTATION_ID_SERIAL"},
    {tag(kTypeBytes, 714), "KM_TAG_ATTESTATION_ID_IMEI"},
    {tag(kTypeBytes, 715), "KM_TAG_ATTESTATION_ID_MEID"},
    {tag(kTypeBytes, 716), "KM_ATTESTATION_ID_MANUFACTURER"},
    {tag(kTypeBytes, 717), "KM_ATTESTATION_ID_MODEL"},
    {tag(kTypeBytes, 1000), "KM_TAG_ASSOCIATED_DATA"},
    {tag(kTypeBytes, 1001), "KM_TAG_NONCE"},
    {tag(kTypeBytes, 1002), "KM_TAG_AUTH_TOKEN"},
    {tag(kTypeUint, 1003), "KM_TAG_MAC_LENGTH"},
    {tag(kTypeBool, 1004), "KM_TAG_RESET_SINCE_ID_ROTATION"},
    {tag(kTypeBool, 11000), "KM_TAG_SOTER_IS_FROM_SOTER"},
    {tag(kTypeBool, 11001), "KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_ATTK_WHEN_GET_PUBLIC_KEY"},
    {tag(kTypeBool, 11002), "KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_COMMON_KEY_WHEN_GET_PUBLIC_KEY"},
    {tag(kTypeBytes, 11003), "KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY"},
    {tag(kTypeBool, 11004), "KM_TAG_SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY"},
    {tag(kTypeBool, 11005), "KM_TAG_SOTER_IS_SECMSG_FID_COUNTER_SIGNED_WHEN_SIGN"},
    {tag(kTypeBool, 11006), "KM_TAG_SOTER_USE_NEXT_ATTK"},
    {tag(kTypeUint, 11007), "KM_TAG_SOTER_UID"},
    {tag(kTypeBytes, 11008), "KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY_BLOB"},
};

// Adding or removing a row breaks the build until the number here is changed too. Only the row
// count is checked: a repeated id or a name paired with the wrong constant still compiles.
static_assert(sizeof kCommandNames / sizeof kCommandNames[0] == 41, "34 table rows and 7 names without a row");
static_assert(sizeof kTagNames / sizeof kTagNames[0] == 56, "56 named tags");

// Linear scan shared by both tables. The first matching row wins, so a second row with the same id
// would never be reached. The count is passed separately because the array decays to a pointer and
// loses its size.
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

// Expects the whole tag word as read from the entry. Masking off the type nibble first would make
// typed tags miss their rows.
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
        switch (t >> 28) {
        case kTypeEnum:
        case kTypeEnumRep:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_ENUM: tag = %s, value = %u\"", name, km_get_u32le(value));
            break;
        case kTypeUint:
        case kTypeUintRep:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_UINT: tag = %s, value = %u\"", name, km_get_u32le(value));
            break;
        case kTypeUlong:
        case kTypeUlongRep:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_ULONG: tag = %s, value = %llu\"", name,
                            (unsigned long long)km_get_u64le(value));
            break;
        case kTypeDate:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_DATE: tag = %s, value = %llu\"", name,
                            (unsigned long long)km_get_u64le(value));
            break;
        case kTypeBool:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_BOOL: tag = %s, value = %u\"", name, (unsigned)value[0]);
            break;
        case kTypeBignum:
        case kTypeBytes:
            vesk_log_printf(VESK_LOG_ERROR, "\"KM_BIGNUM/ KM_BYTES: tag = %s\"", name);
            break;
        case kTypeInvalid:
            vesk_log_printf(VESK_LOG_ERROR, "\"default or invalid tag\"");
            break;
        default:
            vesk_log_printf(VESK_LOG_ERROR, "\"default or invalid tags\"");
            break;
        }
    }
}

VESK_END_C
