// Response writers of GET_KEY_CHARACTERISTICS, BEGIN, UPDATE, FINISH and
// EXPORT_KEY (layouts in km_key_responses.h).
#include "km_key_responses.h"

#include "km_bytes.h"
#include "km_errors.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_state.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kHal2 = 2;

// Zero-fills the response, checks its minimum (a short one logged for
// writer) and hands out the room after the fixed fields.
int32_t prepare_area(uint8_t *response, uint32_t response_len, uint32_t fixed, uint8_t **output, uint32_t *room,
                     const char *writer) {
    if (response == nullptr || output == nullptr || room == nullptr) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    *output = nullptr;
    *room = 0;
    if (response_len < fixed) {
        KM_LOG_BOUND_IN(writer, fixed, "<=", response_len);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    mem_fill(response, 0, response_len);
    *output = response + fixed;
    *room = response_len - fixed;
    return KM_ERROR_OK;
}

// A back end that reports more than the room it was given is not believed.
int32_t check_written(uint32_t response_len, uint32_t fixed, uint32_t written) {
    if (response_len < fixed || written > response_len - fixed) {
        KM_LOG_BOUND(written, "<=", response_len < fixed ? 0 : response_len - fixed);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    return KM_ERROR_OK;
}

// UPDATE and FINISH: total length, where the output starts, its length.
void put_output_lengths(uint8_t *response, uint32_t fixed, uint32_t output_len) {
    km_put_u32le(response + 4, fixed + output_len);
    km_put_u32le(response + 8, fixed);
    km_put_u32le(response + 12, output_len);
}

}  // namespace

VESK_BEGIN_C

int32_t serializeGetCharacteristics(uint8_t *response, uint32_t response_len, km_operation_t *operation) {
    if (hal_major_version >= kHal2) return KM_ERROR_OK;
    if (response == nullptr || operation == nullptr) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    if (response_len < KM_GET_CHARACTERISTICS_RSP_MIN) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: rsplen less than required length rsplen: %u required_len: %u", __func__,
                        (unsigned)response_len, (unsigned)KM_GET_CHARACTERISTICS_RSP_MIN);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    mem_fill(response, 0, response_len);
    km_put_u32le(response + 8, KM_GET_CHARACTERISTICS_HEADER_AT);
    km_put_u32le(response + 12, KM_KEYBLOB_HEADER_SIZE);
    // The header is packed in a private buffer so that nothing but the
    // parameter fields ever reaches the client's memory.
    uint8_t header[KM_KEYBLOB_HEADER_SIZE];
    mem_fill(header, 0, sizeof header);
    km_keyblob_pack_params(&operation->keyblob, header);
    mem_fill(header + KM_KEYBLOB_MATERIAL_OFFSET_AT, 0, KM_KEYBLOB_HEADER_SIZE - KM_KEYBLOB_MATERIAL_OFFSET_AT);
    memcpy_bounded(response + KM_GET_CHARACTERISTICS_HEADER_AT, response_len - KM_GET_CHARACTERISTICS_HEADER_AT,
                   header, sizeof header);
    mem_fill(header, 0, sizeof header);
    return KM_ERROR_OK;
}

int32_t km_begin_response_prepare(uint8_t *response, uint32_t response_len, const km_operation_t *operation) {
    if (response == nullptr || operation == nullptr) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    if (response_len < KM_BEGIN_RSP_SIZE) {
        KM_LOG_BOUND(KM_BEGIN_RSP_SIZE, "<=", response_len);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    mem_fill(response, 0, response_len);
    km_put_u32le(response + 4, KM_BEGIN_RSP_SIZE);
    km_put_u32le(response + 16, operation->keyblob.teeParams.algorithm.value);
    const km_alg_context_t *alg = &operation->algCtx;
    if (alg->purpose.value == KM_PURPOSE_ENCRYPT && alg->nonce.data != nullptr) {
        if (alg->nonce.data_length > KM_BEGIN_NONCE_MAX) {
            KM_LOG_BOUND(alg->nonce.data_length, "<=", KM_BEGIN_NONCE_MAX);
            mem_fill(response, 0, response_len);
            return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        }
        memcpy_bounded(response + 20, KM_BEGIN_NONCE_MAX, alg->nonce.data, alg->nonce.data_length);
        km_put_u32le(response + 36, alg->nonce.data_length);
    }
    return KM_ERROR_OK;
}

void km_begin_response_complete(uint8_t *response, uint64_t handle) {
    km_put_u64le(response + 8, handle);
    vesk_log_printf(VESK_LOG_ERROR, "\"operation_handle: %zu\"", (size_t)handle);
}

int32_t km_update_response_prepare(uint8_t *response, uint32_t response_len, uint8_t **output, uint32_t *room) {
    return prepare_area(response, response_len, KM_UPDATE_RSP_MIN, output, room, __func__);
}

int32_t km_update_response_complete(uint8_t *response, uint32_t response_len, uint32_t output_len,
                                    uint32_t input_consumed) {
    const int32_t ret = check_written(response_len, KM_UPDATE_RSP_MIN, output_len);
    if (ret != KM_ERROR_OK) return ret;
    put_output_lengths(response, KM_UPDATE_RSP_MIN, output_len);
    km_put_u32le(response + 16, input_consumed);
    return KM_ERROR_OK;
}

int32_t km_finish_response_prepare(uint8_t *response, uint32_t response_len, uint8_t **output, uint32_t *room) {
    return prepare_area(response, response_len, KM_FINISH_RSP_MIN, output, room, __func__);
}

int32_t km_finish_response_complete(uint8_t *response, uint32_t response_len, uint32_t output_len) {
    const int32_t ret = check_written(response_len, KM_FINISH_RSP_MIN, output_len);
    if (ret != KM_ERROR_OK) return ret;
    put_output_lengths(response, KM_FINISH_RSP_MIN, output_len);
    vesk_log_printf(VESK_LOG_ERROR, "\"rsp->output_length: %u\"", (unsigned)output_len);
    return KM_ERROR_OK;
}

int32_t km_export_response_prepare(uint8_t *response, uint32_t response_len, uint8_t **output, uint32_t *room) {
    return prepare_area(response, response_len, KM_EXPORT_RSP_MIN, output, room, __func__);
}

int32_t km_export_response_complete(uint8_t *response, uint32_t response_len, uint32_t algorithm,
                                    uint32_t export_len) {
    const int32_t ret = check_written(response_len, KM_EXPORT_RSP_MIN, export_len);
    if (ret != KM_ERROR_OK) return ret;
    km_put_u32le(response + 8, algorithm);
    km_put_u32le(response + 12, KM_EXPORT_RSP_MIN);
    km_put_u32le(response + 16, export_len);
    vesk_log_printf(VESK_LOG_ERROR, "\"rsp->export_data_length: %u\"", (unsigned)export_len);
    return KM_ERROR_OK;
}

VESK_END_C
