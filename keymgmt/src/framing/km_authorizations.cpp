// Key parameters of GENERATE_KEY and IMPORT_KEY into the key's
// authorisations (parseGenImportKey): one switch over the full tag, type
// nibble included; tags it does not list are skipped.
//
//   repeated tag      limit  one more gives
//   PURPOSE             5    KM_ERROR_UNSUPPORTED_PURPOSE
//   BLOCK_MODE          5    KM_ERROR_UNSUPPORTED_BLOCK_MODE
//   DIGEST              8    KM_ERROR_UNSUPPORTED_DIGEST
//   PADDING             8    KM_ERROR_UNSUPPORTED_PADDING_MODE
//   USER_SECURE_ID      5    KM_ERROR_INVALID_ARGUMENT
//
// EC_CURVE, INCLUDE_UNIQUE_ID, ALLOW_WHILE_ON_BODY and EXPORTABLE count only
// from HAL major version 2 on. AUTH_TIMEOUT arrives in seconds and is kept
// in milliseconds, so anything above 4294967 seconds is refused. The origin,
// OS version and patch level, creation date, blob-usage requirement and
// rollback resistance never come from the request.
#include "km_log.h"
#include "km_properties.h"
#include "km_request_parsers.h"
#include "km_soter.h"
#include "km_state.h"

namespace {

// The count is tested before the write, so a full array is refused with the caller's error and
// neither array nor count changes. With a limit of 5, the fifth value lands at index 4 and makes
// the count 5; the sixth returns too_many. Values are not compared, so a duplicate takes a slot of
// its own.
int32_t append_u32(uint32_t *values, uint32_t *count, uint32_t limit, uint32_t value, int32_t too_many) {
    if (*count >= limit) return too_many;
    values[(*count)++] = value;
    return KM_ERROR_OK;
}

int32_t append_u64(km_u64_t *values, uint32_t *count, uint32_t limit, uint64_t value, int32_t too_many) {
    if (*count >= limit) return too_many;
    values[(*count)++] = value;
    return KM_ERROR_OK;
}

// The present flag tells a value of 0 that was sent from a tag that was not: curve 0, for one, is
// KM_EC_CURVE_P_224. A repeated tag overwrites the field, so the last entry wins.
void set_u32(km_opt_u32_t *field, uint32_t value) {
    field->present = 1;
    field->value = value;
}

void set_u64(km_opt_u64_t *field, uint64_t value) {
    field->present = 1;
    field->value = value;
}

// The bound is tested before the multiplication, because the product must fit 32 bits: 4294967
// gives 4294967000, while 4294968 would wrap to 704 and turn a very long timeout into less than a
// second. A refused value leaves the field as it was. A timeout of 0 is still marked present, so
// validateAuthToken checks such a key at BEGIN and not per use.
int32_t set_auth_timeout(km_opt_u32_t *field, uint32_t seconds) {
    if (seconds > KM_AUTH_TIMEOUT_MAX_SECONDS) {
        vesk_log_printf(VESK_LOG_ERROR, "Integer Overflow: a=%u, b=%u", seconds, 1000u);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    set_u32(field, seconds * 1000u);
    return KM_ERROR_OK;
}

// A property that cannot be read counts as disabled. The tag is then an error and not skipped, so
// the request fails instead of yielding a key without the SOTER treatment it asked for.
int32_t take_soter_tag(km_param_list_t *list, const km_param_t *entry, km_operation_t *op) {
    uint32_t enabled = 0;
    if (get_soter_enable(&enabled) != KM_ERROR_OK || enabled == 0) {
        vesk_log_printf(VESK_LOG_ERROR, "Soter tags provided but soter disabled");
        return KM_ERROR_SOTER_DISABLED;
    }
    return parse_soter_tags_genkey(&list->blob, entry, op);
}

// Files one entry into the operation. The case labels are full tags: 0x20000001 is KM_TAG_PURPOSE,
// but 0x30000001, the same number sent as KM_UINT, reaches the default and has no effect.
int32_t take_entry(km_param_list_t *list, const km_param_t *entry, km_operation_t *op) {
    km_tee_params_t *tee = &op->keyblob.teeParams;
    km_sw_params_t *sw = &op->keyblob.swParams;
    // Before a SET_VERSION is accepted the major version is 0, so the tags guarded by this flag
    // are dropped while the request still succeeds.
    const bool hal2 = hal_major_version >= 2;

    switch (km_param_tag(entry)) {
    case KM_TAG_PURPOSE:
        return append_u32(tee->purpose, &tee->purposeCount, KM_MAX_PURPOSES, km_param_u32(entry),
                          KM_ERROR_UNSUPPORTED_PURPOSE);
    case KM_TAG_ALGORITHM: set_u32(&tee->algorithm, km_param_u32(entry)); return KM_ERROR_OK;
    case KM_TAG_KEY_SIZE: set_u32(&tee->keySize, km_param_u32(entry)); return KM_ERROR_OK;
    case KM_TAG_BLOCK_MODE:
        return append_u32(tee->blockMode, &tee->blockModeCount, KM_MAX_BLOCK_MODES, km_param_u32(entry),
                          KM_ERROR_UNSUPPORTED_BLOCK_MODE);
    case KM_TAG_DIGEST:
        return append_u32(tee->digest, &tee->digestCount, KM_MAX_DIGESTS, km_param_u32(entry),
                          KM_ERROR_UNSUPPORTED_DIGEST);
    case KM_TAG_PADDING:
        return append_u32(tee->padding, &tee->paddingCount, KM_MAX_PADDINGS, km_param_u32(entry),
                          KM_ERROR_UNSUPPORTED_PADDING_MODE);
    // The tag's presence is enough here; the entry's value is not read, unlike
    // KM_TAG_NO_AUTH_REQUIRED below.
    case KM_TAG_CALLER_NONCE: tee->callerNonce = 1; return KM_ERROR_OK;
    case KM_TAG_MIN_MAC_LENGTH: set_u32(&tee->minMacLength, km_param_u32(entry)); return KM_ERROR_OK;
    case KM_TAG_EC_CURVE:
        if (hal2) set_u32(&tee->ecCurve, km_param_u32(entry));
        return KM_ERROR_OK;
    case KM_TAG_RSA_PUBLIC_EXPONENT: set_u64(&tee->rsaPublicExponent, km_param_u64(entry)); return KM_ERROR_OK;
    case KM_TAG_INCLUDE_UNIQUE_ID:
        if (hal2) tee->includeUniqueId = 1;
        return KM_ERROR_OK;
    case KM_TAG_ACTIVE_DATETIME: set_u64(&sw->activeDateTime, km_param_u64(entry)); return KM_ERROR_OK;
    case KM_TAG_ORIGINATION_EXPIRE_DATETIME:
        set_u64(&sw->originationExpireDateTime, km_param_u64(entry));
        return KM_ERROR_OK;
    case KM_TAG_USAGE_EXPIRE_DATETIME: set_u64(&sw->usageExpireDateTime, km_param_u64(entry)); return KM_ERROR_OK;
    // Kept in seconds and without a bound, since verifyVelocity widens it to 64 bits before
    // multiplying by 1000.
    case KM_TAG_MIN_SECONDS_BETWEEN_OPS:
        set_u32(&tee->minSecondsBetweenOps, km_param_u32(entry));
        return KM_ERROR_OK;
    case KM_TAG_MAX_USES_PER_BOOT: set_u32(&tee->maxUsesPerBoot, km_param_u32(entry)); return KM_ERROR_OK;
    case KM_TAG_ALL_USERS: tee->allUsers = 1; return KM_ERROR_OK;
    case KM_TAG_USER_ID: set_u32(&sw->userId, km_param_u32(entry)); return KM_ERROR_OK;
    case KM_TAG_USER_SECURE_ID:
        return append_u64(tee->userSecureId, &tee->userSecureIdCount, KM_MAX_USER_SECURE_IDS, km_param_u64(entry),
                          KM_ERROR_INVALID_ARGUMENT);
    // A stored 1 makes validateAuthToken succeed before it looks at any token.
    case KM_TAG_NO_AUTH_REQUIRED: tee->noAuthRequired = km_param_bool(entry); return KM_ERROR_OK;
    // Used as a bit mask: validateAuthToken needs one bit in common with the token's authenticator
    // type, so 3 accepts type 1 as well as type 2.
    case KM_TAG_USER_AUTH_TYPE: set_u32(&tee->userAuthType, km_param_u32(entry)); return KM_ERROR_OK;
    case KM_TAG_AUTH_TIMEOUT: return set_auth_timeout(&tee->authTimeout, km_param_u32(entry));
    case KM_TAG_ALLOW_WHILE_ON_BODY:
        if (hal2) sw->allowWhileOnBody = km_param_bool(entry);
        return KM_ERROR_OK;
    case KM_TAG_ALL_APPLICATIONS: tee->allApplications = km_param_bool(entry); return KM_ERROR_OK;
    case KM_TAG_APPLICATION_ID:
        return km_list_copy_once(list, entry, &op->applicationId, KM_ERROR_INVALID_ARGUMENT);
    case KM_TAG_EXPORTABLE:
        if (hal2) tee->exportable = 1;
        return KM_ERROR_OK;
    case KM_TAG_APPLICATION_DATA:
        // A non-null pointer shows that an earlier entry was taken; a second one is refused, not
        // allowed to replace it.
        if (op->applicationData.data != nullptr) {
            vesk_log_printf(VESK_LOG_ERROR, "%s: operation->applicationData.data repeated", "parseGenImportKey");
            return KM_ERROR_INVALID_ARGUMENT;
        }
        return km_list_copy_bytes(list, entry, &op->applicationData);
    case KM_TAG_SOTER_IS_FROM_SOTER:
    case KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_ATTK_WHEN_GET_PUBLIC_KEY:
    case KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_COMMON_KEY_WHEN_GET_PUBLIC_KEY:
    case KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY:
    case KM_TAG_SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY:
    case KM_TAG_SOTER_IS_SECMSG_FID_COUNTER_SIGNED_WHEN_SIGN:
    case KM_TAG_SOTER_USE_NEXT_ATTK:
    case KM_TAG_SOTER_UID:
    case KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY_BLOB: return take_soter_tag(list, entry, op);
    default: return KM_ERROR_OK;
    }
}

}  // namespace

VESK_BEGIN_C

int32_t parseGenImportKey(km_param_list_t *list, km_operation_t *operation) {
    // An empty list is a success that leaves the operation untouched and skips the SOTER rules
    // below.
    if (list->entries == nullptr || list->count == 0) return KM_ERROR_OK;
    for (uint32_t i = 0; i < list->count; ++i) {
        const int32_t ret = take_entry(list, &list->entries[i], operation);
        // The first failure ends the parse, but entries already filed stay in the operation, so
        // after an error the caller must treat it as partly filled.
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return ret;
        }
    }
    // Entries may come in any order, so the SOTER rules are checked only once the whole list has
    // been filed.
    if (is_soter_key(operation)) return soter_check_key_rules(operation);
    return KM_ERROR_OK;
}

VESK_END_C
