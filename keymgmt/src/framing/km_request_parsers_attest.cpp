// Request parsers of ATTEST and PROVISION_DEVICE_IDS (layouts in
// km_request_parsers.h):
//
//   ATTEST                blob; list (parseAttestInputs); root of trust;
//                         blob read; the date records at 20 and 56
//   PROVISION_DEVICE_IDS  list (parseAttestDeviceIdInputs)
//
// An attestation list that has entries must carry a challenge of at most
// 128 bytes; an empty list attests without one. Device identifiers for
// attestation are copied as given; identifiers being provisioned are kept
// only as their HMAC-SHA512 digests.
#include "km_dispatch.h"
#include "km_key_derivation.h"
#include "km_log.h"
#include "km_request_parsers.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// The kind of a device-identifier tag (brand 710 .. model 717), or -1.
int32_t device_id_kind(uint32_t tag) {
    switch (tag) {
    case KM_TAG_ATTESTATION_ID_BRAND: return KM_DEVICE_ID_BRAND;
    case KM_TAG_ATTESTATION_ID_DEVICE: return KM_DEVICE_ID_DEVICE;
    case KM_TAG_ATTESTATION_ID_PRODUCT: return KM_DEVICE_ID_PRODUCT;
    case KM_TAG_ATTESTATION_ID_SERIAL: return KM_DEVICE_ID_SERIAL;
    case KM_TAG_ATTESTATION_ID_IMEI: return KM_DEVICE_ID_IMEI;
    case KM_TAG_ATTESTATION_ID_MEID: return KM_DEVICE_ID_MEID;
    case KM_TAG_ATTESTATION_ID_MANUFACTURER: return KM_DEVICE_ID_MANUFACTURER;
    case KM_TAG_ATTESTATION_ID_MODEL: return KM_DEVICE_ID_MODEL;
    default: return -1;
    }
}

int32_t take_challenge(km_param_list_t *list, const km_param_t *entry, uint8_t *seen, km_operation_t *op) {
    if (*seen) return KM_ERROR_INVALID_ARGUMENT;
    const uint32_t length = km_param_data_length(entry);
    if (length > KM_ATTEST_CHALLENGE_MAX) return KM_ERROR_INVALID_INPUT_LENGTH;
    *seen = 1;
    if (length == 0) return KM_ERROR_OK;
    return km_list_copy_bytes(list, entry, &op->attestationChallenge);
}

int32_t take_attest_entry(km_param_list_t *list, const km_param_t *entry, uint8_t *challenge_seen,
                          km_operation_t *op) {
    const uint32_t tag = km_param_tag(entry);
    switch (tag) {
    case KM_TAG_APPLICATION_ID:
        return km_list_copy_once(list, entry, &op->applicationId, KM_ERROR_INVALID_KEY_BLOB);
    case KM_TAG_APPLICATION_DATA:
        return km_list_copy_once(list, entry, &op->applicationData, KM_ERROR_INVALID_KEY_BLOB);
    case KM_TAG_ATTESTATION_CHALLENGE: return take_challenge(list, entry, challenge_seen, op);
    case KM_TAG_ATTESTATION_APPLICATION_ID:
        return km_list_copy_once(list, entry, &op->attestationApplicationId, KM_ERROR_INVALID_KEY_BLOB);
    case KM_TAG_ATTESTATION_ID_BRAND:
    case KM_TAG_ATTESTATION_ID_DEVICE:
    case KM_TAG_ATTESTATION_ID_PRODUCT:
    case KM_TAG_ATTESTATION_ID_SERIAL:
    case KM_TAG_ATTESTATION_ID_IMEI:
    case KM_TAG_ATTESTATION_ID_MEID:
    case KM_TAG_ATTESTATION_ID_MANUFACTURER:
    case KM_TAG_ATTESTATION_ID_MODEL:
        return km_list_copy_once(list, entry, &op->deviceIds[device_id_kind(tag)], KM_ERROR_INVALID_ARGUMENT);
    case KM_TAG_RESET_SINCE_ID_ROTATION: op->resetSinceIdRotation = 1; return KM_ERROR_OK;
    default: return KM_ERROR_OK;
    }
}

// The digest buffer belongs to the operation before it is filled, so a
// failing HMAC leaves nothing behind when the operation is freed.
int32_t take_device_id_digest(km_param_list_t *list, const km_param_t *entry, km_buffer_t *digest) {
    if (digest->data != nullptr) return KM_ERROR_INVALID_ARGUMENT;
    km_slice_t identifier = {nullptr, 0};
    int32_t ret = km_list_fetch(list, entry, &identifier);
    if (ret != KM_ERROR_OK) return ret;
    digest->data = static_cast<uint8_t *>(malloc(KM_DEVICE_ID_DIGEST_SIZE));
    if (digest->data == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    digest->data_length = KM_DEVICE_ID_DIGEST_SIZE;
    return hmacVerifyDeviceId(0, identifier.data, identifier.data_length, digest->data, digest->data_length);
}

}  // namespace

VESK_BEGIN_C

int32_t parseAttestInputs(km_param_list_t *list, km_operation_t *operation) {
    if (list->entries == nullptr || list->count == 0) return KM_ERROR_OK;
    uint8_t challenge_seen = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const int32_t ret = take_attest_entry(list, &list->entries[i], &challenge_seen, operation);
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return ret;
        }
    }
    return challenge_seen ? KM_ERROR_OK : KM_ERROR_ATTESTATION_CHALLENGE_MISSING;
}

int32_t deserializeAttest(const uint8_t *request, uint32_t request_len, km_operation_t *operation,
                          uint8_t not_before[KM_ATTEST_DATE_SIZE], uint8_t not_after[KM_ATTEST_DATE_SIZE]) {
    if (request_len < KM_ATTEST_HEADER) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, KM_ATTEST_HEADER, request_len);
    km_slice_t blob = {nullptr, 0};
    km_param_list_t list;
    uint32_t list_offset = 0;
    int32_t ret = km_request_fetch_pair(&cursor, 4, &blob);
    if (ret == KM_ERROR_OK) ret = km_request_take_list(&cursor, 12, &list, &list_offset);
    if (ret == KM_ERROR_OK) ret = parseAttestInputs(&list, operation);
    if (ret != KM_ERROR_OK) return ret;
    km_dump_params(list.entries, list.count);
    ret = km_request_load_key(operation, &blob, 1, 1);
    if (ret != KM_ERROR_OK) return ret;
    memcpy_bounded(not_before, KM_ATTEST_DATE_SIZE, request + 20, KM_ATTEST_DATE_SIZE);
    memcpy_bounded(not_after, KM_ATTEST_DATE_SIZE, request + 56, KM_ATTEST_DATE_SIZE);
    return KM_ERROR_OK;
}

int32_t parseAttestDeviceIdInputs(km_param_list_t *list, km_operation_t *operation) {
    for (uint32_t i = 0; i < list->count; ++i) {
        const km_param_t *entry = &list->entries[i];
        const int32_t kind = device_id_kind(km_param_tag(entry));
        if (kind < 0) continue;
        const int32_t ret = take_device_id_digest(list, entry, &operation->deviceIds[kind]);
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return ret;
        }
    }
    return KM_ERROR_OK;
}

int32_t deserializeDeviceIdProvisioning(const uint8_t *request, uint32_t request_len, km_operation_t *operation) {
    km_param_list_t list;
    int32_t ret = km_request_take_single_list(request, request_len, KM_DEVICE_IDS_HEADER, &list);
    if (ret == KM_ERROR_OK) ret = parseAttestDeviceIdInputs(&list, operation);
    if (ret != KM_ERROR_OK) return ret;
    km_dump_params(list.entries, list.count);
    return KM_ERROR_OK;
}

VESK_END_C
