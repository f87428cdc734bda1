// Parameter lists of a request (km_params.h): where a list may start, how
// many entries it can hold, the list's own cursor for its BYTES values, and
// the owned copies the parsers make of those values.
//
//   request cursor:  [ header | ... taken ... | min ............ max )
//   list:                                  [ entries | data ............ )
//                                          ^ list offset >= min
//   list cursor:     base = list offset, min = 12 * count, max = end - base
//
// The entry count is checked by division, (length - offset) / 12 >= count,
// so a count as large as 0xFFFFFFFF cannot wrap a product.
#include "km_params.h"

#include "vesk/mem.h"
#include "vesk/runtime.h"

VESK_BEGIN_C

int32_t deserializeParamList(const uint8_t *request, uint32_t request_len, uint32_t list_offset, uint32_t count,
                             uint32_t remaining, km_param_list_t *out) {
    if (list_offset == 0 || count == 0) {
        out->entries = nullptr;
        out->count = 0;
        km_cursor_init(&out->blob, nullptr, 0, remaining);
        return KM_ERROR_OK;
    }
    // remaining never exceeds the request, so this is the request cursor's minimum.
    const uint32_t taken = remaining <= request_len ? request_len - remaining : request_len;
    if (list_offset < taken || list_offset >= request_len) return KM_ERROR_INVALID_INPUT_LENGTH;
    const uint32_t list_len = request_len - list_offset;
    if (list_len / KM_PARAM_SIZE < count) return KM_ERROR_INVALID_INPUT_LENGTH;

    out->entries = reinterpret_cast<const km_param_t *>(request + list_offset);
    out->count = count;
    km_cursor_init(&out->blob, request + list_offset, count * (uint32_t)KM_PARAM_SIZE, list_len);
    return KM_ERROR_OK;
}

int32_t km_request_take_list(km_serialized_blob_t *request, uint32_t pair_at, km_param_list_t *list,
                             uint32_t *list_offset) {
    const uint8_t *pair = request->base + pair_at;
    *list_offset = km_get_u32le(pair);
    const uint32_t count = km_get_u32le(pair + 4);
    const uint32_t remaining = request->maxIndirectDataOffset - request->minIndirectDataOffset;
    return deserializeParamList(request->base, request->maxIndirectDataOffset, *list_offset, count, remaining, list);
}

void km_request_skip_list(km_serialized_blob_t *request, uint32_t list_offset, const km_param_list_t *list) {
    if (list->entries == nullptr) return;
    // The list lies inside the request, so the end of its data does too.
    const uint64_t end = (uint64_t)list_offset + list->blob.minIndirectDataOffset;
    if (end > request->minIndirectDataOffset && end <= request->maxIndirectDataOffset)
        request->minIndirectDataOffset = (uint32_t)end;
}

int32_t km_list_fetch(km_param_list_t *list, const km_param_t *entry, km_slice_t *out) {
    return fetchIndirectData(&list->blob, km_param_data_offset(entry), km_param_data_length(entry), out);
}

int32_t km_buffer_copy(km_buffer_t *dst, const uint8_t *src, uint32_t len) {
    uint8_t *copy = static_cast<uint8_t *>(malloc(len != 0 ? len : 1));
    if (copy == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if (len != 0) memcpy_bounded(copy, len, src, len);
    dst->data = copy;
    dst->data_length = len;
    return KM_ERROR_OK;
}

int32_t km_list_copy_bytes(km_param_list_t *list, const km_param_t *entry, km_buffer_t *dst) {
    km_slice_t value = {nullptr, 0};
    const int32_t ret = km_list_fetch(list, entry, &value);
    if (ret != KM_ERROR_OK) return ret;
    return km_buffer_copy(dst, value.data, value.data_length);
}

int32_t km_list_copy_once(km_param_list_t *list, const km_param_t *entry, km_buffer_t *dst, int32_t repeated) {
    if (dst->data != nullptr) return repeated;
    return km_list_copy_bytes(list, entry, dst);
}

void km_buffer_release(km_buffer_t *buffer) {
    if (buffer->data != nullptr) {
        mem_fill(buffer->data, 0, buffer->data_length);
        free(buffer->data);
    }
    buffer->data = nullptr;
    buffer->data_length = 0;
}

VESK_END_C
