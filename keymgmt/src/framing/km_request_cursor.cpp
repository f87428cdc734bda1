// The increasing-offset cursor (km_params.h): every variable field of a
// request, and every BYTES value of a parameter list, is taken through
// fetchIndirectData, which refuses a field that starts before the data
// already taken, starts past the region, or runs past its end.
//
// The bounds are compared as min <= offset <= max and length <= max -
// offset, so no offset + length sum is formed before it is known to fit;
// the new minimum is computed in 64 bits all the same.
#include "km_log.h"
#include "km_params.h"

VESK_BEGIN_C

void km_cursor_init(km_serialized_blob_t *cursor, const uint8_t *base, uint32_t min, uint32_t max) {
    cursor->base = base;
    cursor->minIndirectDataOffset = min;
    cursor->maxIndirectDataOffset = max;
}

int32_t fetchIndirectData(km_serialized_blob_t *cursor, uint32_t offset, uint32_t length, km_slice_t *out) {
    const uint32_t min = cursor->minIndirectDataOffset;
    const uint32_t max = cursor->maxIndirectDataOffset;
    if (offset < min || offset > max || length > max - offset) {
        vesk_log_printf(VESK_LOG_ERROR, "blobOffset: %zu", (size_t)offset);
        vesk_log_printf(VESK_LOG_ERROR, "serializedBlob->minIndirectDataOffset: %zu", (size_t)min);
        vesk_log_printf(VESK_LOG_ERROR, "serializedBlob->maxIndirectDataOffset: %zu", (size_t)max);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    const uint64_t end = (uint64_t)offset + length;  // <= max, fits in 32 bits
    out->data = cursor->base + offset;
    out->data_length = length;
    cursor->minIndirectDataOffset = (uint32_t)end;
    return KM_ERROR_OK;
}

int32_t km_request_fetch_pair(km_serialized_blob_t *request, uint32_t pair_at, km_slice_t *out) {
    const uint8_t *pair = request->base + pair_at;
    return fetchIndirectData(request, km_get_u32le(pair), km_get_u32le(pair + 4), out);
}

int32_t km_request_fetch_optional(km_serialized_blob_t *request, uint32_t pair_at, uint32_t absent_when_empty,
                                  km_slice_t *out) {
    const uint8_t *pair = request->base + pair_at;
    const uint32_t offset = km_get_u32le(pair);
    const uint32_t length = km_get_u32le(pair + 4);
    out->data = nullptr;
    out->data_length = 0;
    if (offset == 0 || (absent_when_empty && length == 0)) return KM_ERROR_OK;
    return fetchIndirectData(request, offset, length, out);
}

VESK_END_C
