// Request parsers of the commands that create, read, export, delete and
// upgrade keys, and of CONFIGURE (layouts in km_request_parsers.h):
//
//   GENERATE_KEY  list
//   IMPORT_KEY    list; key material after the list's data
//   GET_KEY_CHARACTERISTICS, EXPORT_KEY
//                 blob; client id; application data
//   DELETE_KEY    blob
//   UPGRADE       blob; list
//   CONFIGURE     list
//
// Commands that read a key blob first copy the root-of-trust record into
// the operation, since the blob's protection is bound to it.
#include "km_device.h"
#include "km_dispatch.h"
#include "km_keyblob.h"
#include "km_log.h"
#include "km_request_parsers.h"

namespace {

// An optional (o, l) field copied into one of the operation's buffers.
int32_t copy_optional(km_serialized_blob_t *request, uint32_t pair_at, km_buffer_t *dst) {
    km_slice_t value = {nullptr, 0};
    int32_t ret = km_request_fetch_optional(request, pair_at, 0, &value);
    if (ret != KM_ERROR_OK || value.data == nullptr) return ret;
    return km_buffer_copy(dst, value.data, value.data_length);
}

// Blob, client id and application data: GET_KEY_CHARACTERISTICS at 4, 12,
// 20; EXPORT_KEY at 4, 16, 24.
int32_t take_blob_and_client(const uint8_t *request, uint32_t request_len, uint32_t header, uint32_t client_at,
                             km_operation_t *op) {
    if (request_len < header) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, header, request_len);
    km_slice_t blob = {nullptr, 0};
    int32_t ret = km_request_fetch_pair(&cursor, 4, &blob);
    if (ret == KM_ERROR_OK) ret = copy_optional(&cursor, client_at, &op->applicationId);
    if (ret == KM_ERROR_OK) ret = copy_optional(&cursor, client_at + 8, &op->applicationData);
    if (ret == KM_ERROR_OK) ret = km_request_load_key(op, &blob, 1, 1);
    return ret;
}

}  // namespace

VESK_BEGIN_C

int32_t km_request_load_key(km_operation_t *operation, const km_slice_t *blob, uint32_t decrypt, uint32_t check) {
    uint32_t patch_level = 0;
    uint32_t os_version = 0;
    int32_t ret = km_get_root_of_trust(&operation->rootOfTrust, &patch_level, &os_version);
    if (ret != KM_ERROR_OK) return ret;
    return deserializeKeyBlobCommon(blob->data, blob->data_length, operation, decrypt, check);
}

int32_t km_request_take_single_list(const uint8_t *request, uint32_t request_len, uint32_t header,
                                    km_param_list_t *list) {
    if (request_len < header) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, header, request_len);
    uint32_t list_offset = 0;
    return km_request_take_list(&cursor, 4, list, &list_offset);
}

int32_t deserializeGenKey(const uint8_t *request, uint32_t request_len, km_operation_t *operation) {
    km_param_list_t list;
    int32_t ret = km_request_take_single_list(request, request_len, KM_GENKEY_HEADER, &list);
    if (ret == KM_ERROR_OK) ret = parseGenImportKey(&list, operation);
    if (ret != KM_ERROR_OK) return ret;
    km_dump_params(list.entries, list.count);
    return KM_ERROR_OK;
}

int32_t deserializeImportKey(const uint8_t *request, uint32_t request_len, km_operation_t *operation,
                             km_slice_t *key_material, uint32_t *key_format) {
    if (request_len < KM_IMPORT_HEADER) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, KM_IMPORT_HEADER, request_len);
    km_param_list_t list;
    uint32_t list_offset = 0;
    int32_t ret = km_request_take_list(&cursor, 8, &list, &list_offset);
    if (ret == KM_ERROR_OK) ret = parseGenImportKey(&list, operation);
    if (ret != KM_ERROR_OK) return ret;
    km_dump_params(list.entries, list.count);

    km_request_skip_list(&cursor, list_offset, &list);
    km_slice_t material = {nullptr, 0};
    ret = km_request_fetch_pair(&cursor, 16, &material);
    if (ret != KM_ERROR_OK) return ret;
    vesk_log_printf(VESK_LOG_ERROR, "\"key->data_length: %zu\"", (size_t)material.data_length);
    *key_material = material;
    *key_format = km_get_u32le(request + 4);
    return KM_ERROR_OK;
}

int32_t deserializeGetCharacteristics(const uint8_t *request, uint32_t request_len, km_operation_t *operation) {
    return take_blob_and_client(request, request_len, KM_GET_CHARACTERISTICS_HEADER, 12, operation);
}

int32_t deserializeExport(const uint8_t *request, uint32_t request_len, km_operation_t *operation,
                          uint32_t *export_format) {
    if (request_len >= KM_EXPORT_HEADER) *export_format = km_get_u32le(request + 12);
    return take_blob_and_client(request, request_len, KM_EXPORT_HEADER, 16, operation);
}

int32_t deserializeDelete(const uint8_t *request, uint32_t request_len, km_operation_t *operation) {
    if (request_len < KM_DELETE_HEADER) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, KM_DELETE_HEADER, request_len);
    km_slice_t blob = {nullptr, 0};
    int32_t ret = km_request_fetch_pair(&cursor, 4, &blob);
    if (ret != KM_ERROR_OK) return ret;
    return km_request_load_key(operation, &blob, 0, 0);
}

int32_t parseUpgradeInputs(km_param_list_t *list, km_operation_t *operation) {
    for (uint32_t i = 0; i < list->count; ++i) {
        const km_param_t *entry = &list->entries[i];
        const uint32_t tag = km_param_tag(entry);
        vesk_log_printf(VESK_LOG_ERROR, "\"params->tag: %s\"", km_tag_name(tag));
        int32_t ret = KM_ERROR_OK;
        switch (tag) {
        case KM_TAG_APPLICATION_ID:
            ret = km_list_copy_once(list, entry, &operation->applicationId, KM_ERROR_INVALID_KEY_BLOB);
            break;
        case KM_TAG_APPLICATION_DATA:
            ret = km_list_copy_once(list, entry, &operation->applicationData, KM_ERROR_INVALID_KEY_BLOB);
            break;
        default: break;
        }
        if (ret != KM_ERROR_OK) return ret;
    }
    return KM_ERROR_OK;
}

int32_t deserializeUpgrade(const uint8_t *request, uint32_t request_len, km_operation_t *operation) {
    if (request_len < KM_UPGRADE_HEADER) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, KM_UPGRADE_HEADER, request_len);
    km_slice_t blob = {nullptr, 0};
    km_param_list_t list;
    uint32_t list_offset = 0;
    int32_t ret = km_request_fetch_pair(&cursor, 4, &blob);
    if (ret == KM_ERROR_OK) ret = km_request_take_list(&cursor, 12, &list, &list_offset);
    if (ret == KM_ERROR_OK) ret = parseUpgradeInputs(&list, operation);
    if (ret != KM_ERROR_OK) return ret;
    km_dump_params(list.entries, list.count);
    return km_request_load_key(operation, &blob, 1, 0);
}

int32_t deserializeConfigure(const uint8_t *request, uint32_t request_len, km_param_list_t *list) {
    int32_t ret = km_request_take_single_list(request, request_len, KM_CONFIGURE_HEADER, list);
    if (ret != KM_ERROR_OK) return ret;
    km_dump_params(list->entries, list->count);
    return KM_ERROR_OK;
}

VESK_END_C
