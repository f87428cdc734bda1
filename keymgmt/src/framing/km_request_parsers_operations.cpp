// Request parsers of the operation commands (layouts in
// km_request_parsers.h):
//
//   BEGIN    blob; list (parseBeginInputs); purpose; root of trust; blob read
//   UPDATE   handle lookup; list (parseOperationInputs); input
//   FINISH   handle lookup; list (parseOperationInputs); input; signature
//   ABORT    handle lookup
//
// Within one list every operation parameter may be given once; BEGIN fills
// a fresh record, so a second value of a parameter is refused with the
// code of that parameter. Handles are logged in full (64 bits).
#include "km_dispatch.h"
#include "km_handles.h"
#include "km_log.h"
#include "km_request_parsers.h"
#include "vesk/mem.h"

namespace {

int32_t set_once(km_opt_u32_t *field, uint32_t value, int32_t repeated) {
    if (field->present) return repeated;
    field->present = 1;
    field->value = value;
    return KM_ERROR_OK;
}

// The 69-byte auth token of a list; a second one in the same list, or one
// of another length, is refused.
int32_t take_auth_token(km_param_list_t *list, const km_param_t *entry, uint8_t *seen, km_operation_t *op) {
    if (*seen || km_param_data_length(entry) != KM_AUTH_TOKEN_SIZE) return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    km_slice_t token = {nullptr, 0};
    const int32_t ret = km_list_fetch(list, entry, &token);
    if (ret != KM_ERROR_OK) return ret;
    memcpy_bounded(op->authToken, sizeof op->authToken, token.data, token.data_length);
    *seen = 1;
    return KM_ERROR_OK;
}

int32_t take_mac_length(const km_param_t *entry, km_alg_context_t *alg) {
    if (alg->tag.data_length != 0) return KM_ERROR_INVALID_MAC_LENGTH;
    alg->tag.data_length = km_param_u32(entry);
    vesk_log_printf(VESK_LOG_ERROR, "\"operation->algCtx.tag.data_length: %u\"", alg->tag.data_length);
    return KM_ERROR_OK;
}

int32_t take_associated_data(km_param_list_t *list, const km_param_t *entry, km_alg_context_t *alg) {
    if (alg->aadClosed) return KM_ERROR_INVALID_TAG;
    km_buffer_t copy = {nullptr, 0};
    const int32_t ret = km_list_copy_bytes(list, entry, &copy);
    if (ret != KM_ERROR_OK) return ret;
    km_buffer_release(&alg->aad);  // data not yet fed is replaced, never leaked
    alg->aad = copy;
    return KM_ERROR_OK;
}

int32_t take_handle(const uint8_t *request, km_operation_t **found) {
    const uint64_t handle = km_get_u64le(request + 4);
    vesk_log_printf(VESK_LOG_ERROR, "\"operation_handle: %llu\"", (unsigned long long)handle);
    *found = km_lookup_handle(handle);
    return *found != nullptr ? KM_ERROR_OK : KM_ERROR_INVALID_OPERATION_HANDLE;
}

}  // namespace

VESK_BEGIN_C

int32_t parseBeginInputs(km_param_list_t *list, km_operation_t *operation) {
    km_alg_context_t *alg = &operation->algCtx;
    uint8_t token_seen = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const km_param_t *entry = &list->entries[i];
        int32_t ret = KM_ERROR_OK;
        switch (km_param_tag(entry)) {
        case KM_TAG_APPLICATION_ID:
            ret = km_list_copy_once(list, entry, &operation->applicationId, KM_ERROR_INVALID_KEY_BLOB);
            break;
        case KM_TAG_APPLICATION_DATA:
            ret = km_list_copy_once(list, entry, &operation->applicationData, KM_ERROR_INVALID_KEY_BLOB);
            break;
        case KM_TAG_BLOCK_MODE: ret = set_once(&alg->mode, km_param_u32(entry), KM_ERROR_UNSUPPORTED_BLOCK_MODE); break;
        case KM_TAG_DIGEST: ret = set_once(&alg->digest, km_param_u32(entry), KM_ERROR_UNSUPPORTED_DIGEST); break;
        case KM_TAG_PADDING:
            ret = set_once(&alg->padding, km_param_u32(entry), KM_ERROR_UNSUPPORTED_PADDING_MODE);
            break;
        case KM_TAG_MAC_LENGTH: ret = take_mac_length(entry, alg); break;
        case KM_TAG_USER_ID: ret = set_once(&operation->userId, km_param_u32(entry), KM_ERROR_INVALID_USER_ID); break;
        case KM_TAG_NONCE: ret = km_list_copy_once(list, entry, &alg->nonce, KM_ERROR_INVALID_NONCE); break;
        case KM_TAG_AUTH_TOKEN: ret = take_auth_token(list, entry, &token_seen, operation); break;
        default: break;
        }
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return ret;
        }
    }
    return KM_ERROR_OK;
}

int32_t deserializeBegin(const uint8_t *request, uint32_t request_len, km_operation_t *operation) {
    if (request_len < KM_BEGIN_HEADER) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, KM_BEGIN_HEADER, request_len);
    km_slice_t blob = {nullptr, 0};
    km_param_list_t list;
    uint32_t list_offset = 0;
    int32_t ret = km_request_fetch_pair(&cursor, 8, &blob);
    if (ret == KM_ERROR_OK) ret = km_request_take_list(&cursor, 16, &list, &list_offset);
    if (ret == KM_ERROR_OK) ret = parseBeginInputs(&list, operation);
    if (ret != KM_ERROR_OK) return ret;

    operation->algCtx.purpose.present = 1;
    operation->algCtx.purpose.value = km_get_u32le(request + 4);
    vesk_log_printf(VESK_LOG_ERROR, "\"operation->algCtx.purpose: %u\"", operation->algCtx.purpose.value);
    km_dump_params(list.entries, list.count);
    return km_request_load_key(operation, &blob, 1, 1);
}

int32_t parseOperationInputs(km_param_list_t *list, km_operation_t *operation) {
    uint8_t token_seen = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const km_param_t *entry = &list->entries[i];
        const uint32_t tag = km_param_tag(entry);
        int32_t ret = KM_ERROR_OK;
        switch (tag) {
        case KM_TAG_AUTH_TOKEN: ret = take_auth_token(list, entry, &token_seen, operation); break;
        case KM_TAG_ASSOCIATED_DATA: ret = take_associated_data(list, entry, &operation->algCtx); break;
        default: vesk_log_printf(VESK_LOG_ERROR, "\"tag: %u\"", tag); break;
        }
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return ret;
        }
    }
    return KM_ERROR_OK;
}

int32_t deserializeOperationBody(const uint8_t *request, uint32_t request_len, km_operation_t *operation,
                                 km_slice_t *input, km_slice_t *signature) {
    const uint32_t header = signature != nullptr ? KM_FINISH_HEADER : KM_UPDATE_HEADER;
    *input = km_slice_t{nullptr, 0};
    if (signature != nullptr) *signature = km_slice_t{nullptr, 0};
    if (request_len < header) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, header, request_len);
    km_param_list_t list;
    uint32_t list_offset = 0;
    int32_t ret = km_request_take_list(&cursor, 12, &list, &list_offset);
    if (ret == KM_ERROR_OK) ret = parseOperationInputs(&list, operation);
    if (ret != KM_ERROR_OK) return ret;
    km_dump_params(list.entries, list.count);

    km_request_skip_list(&cursor, list_offset, &list);
    ret = km_request_fetch_optional(&cursor, 20, signature == nullptr, input);
    if (ret == KM_ERROR_OK && signature != nullptr) ret = km_request_fetch_optional(&cursor, 28, 0, signature);
    return ret;
}

int32_t deserializeUpdate(const uint8_t *request, uint32_t request_len, km_operation_t **operation,
                          km_slice_t *input) {
    *operation = nullptr;
    if (request_len < KM_UPDATE_HEADER) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    const int32_t ret = take_handle(request, operation);
    if (ret != KM_ERROR_OK) return ret;
    return deserializeOperationBody(request, request_len, *operation, input, nullptr);
}

int32_t deserializeFinish(const uint8_t *request, uint32_t request_len, km_operation_t **operation,
                          km_slice_t *input, km_slice_t *signature) {
    *operation = nullptr;
    if (request_len < KM_FINISH_HEADER) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    const int32_t ret = take_handle(request, operation);
    if (ret != KM_ERROR_OK) return ret;
    return deserializeOperationBody(request, request_len, *operation, input, signature);
}

int32_t deserializeAbort(const uint8_t *request, uint32_t request_len, km_operation_t **operation) {
    *operation = nullptr;
    if (request_len < KM_ABORT_HEADER) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    return take_handle(request, operation);
}

VESK_END_C
