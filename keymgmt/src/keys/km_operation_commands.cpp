// Operations across requests: BEGIN, UPDATE, FINISH and ABORT.
//
// A successful BEGIN hands its record to the operation-handle table; from
// then on the record ends in exactly one of these ways, each of which
// releases the algorithm's library state through its abort and frees the
// record wiped: FINISH (always), ABORT, an UPDATE that fails at any step
// after its operation was found, DELETE_ALL_KEYS (km_end_all_operations)
// and shutdown (km_clear_handles). A failed BEGIN frees its record the same
// way and leaves the key's use count as it was.
#include "km_alg_table.h"
#include "km_commands.h"
#include "km_errors.h"
#include "km_handles.h"
#include "km_key_commands.h"
#include "km_key_responses.h"
#include "km_log.h"
#include "km_request_parsers.h"
#include "km_user_auth.h"
#include "vesk/runtime.h"

namespace {

// The algorithm entry and whether the operation is public, the first two
// steps every running operation takes.
int32_t alg_and_visibility(km_operation_t *op, const km_alg_ops_t **ops, uint8_t *is_public) {
    *is_public = 0;
    *ops = km_get_alg_ops(op->keyblob.teeParams.algorithm.value);
    if (*ops == nullptr) return KM_ERROR_UNSUPPORTED_ALGORITHM;
    if ((*ops)->is_public_operation == nullptr) return KM_ERROR_OK;
    return (*ops)->is_public_operation(op, is_public);
}

typedef int32_t (*step_auth_fn)(km_operation_t *operation, uint8_t is_public);
typedef int32_t (*step_area_fn)(uint8_t *response, uint32_t response_len, uint8_t **output, uint32_t *room);

// What UPDATE and FINISH take before the algorithm runs: its entry, the
// authorisation of the step and the response's output area.
int32_t prepare_step(km_operation_t *op, step_auth_fn authorise, step_area_fn area, uint8_t *response,
                     uint32_t response_len, const km_alg_ops_t **ops, uint8_t **output, uint32_t *room) {
    uint8_t is_public = 0;
    int32_t ret = alg_and_visibility(op, ops, &is_public);
    if (ret == KM_ERROR_OK) ret = authorise(op, is_public);
    if (ret == KM_ERROR_OK) ret = area(response, response_len, output, room);
    return ret;
}

}  // namespace

VESK_BEGIN_C

int32_t operation_begin_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                uint32_t response_len) {
    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    const km_alg_ops_t *ops = nullptr;
    uint8_t is_public = 0;
    bool auth_ran = false;
    int32_t ret = deserializeBegin(request, request_len, op);
    if (ret == KM_ERROR_OK) ret = alg_and_visibility(op, &ops, &is_public);
    if (ret == KM_ERROR_OK) ret = km_check_rollback_key_id(op, is_public);
    // No room for the answer: refused before a use is counted or a library
    // context is opened.
    if (ret == KM_ERROR_OK && response_len < KM_BEGIN_RSP_SIZE) {
        KM_LOG_BOUND(KM_BEGIN_RSP_SIZE, "<=", response_len);
        ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    if (ret == KM_ERROR_OK) {
        auth_ran = true;
        ret = user_auth_begin(op, is_public);
    }
    if (ret == KM_ERROR_OK) ret = ops->begin != nullptr ? ops->begin(op) : KM_ERROR_UNSUPPORTED_ALGORITHM;
    if (ret == KM_ERROR_OK) ret = km_begin_response_prepare(response, response_len, op);
    if (ret == KM_ERROR_OK) {
        const uint64_t handle = km_add_handle(0, 0, op);
        if (handle == 0) {
            ret = KM_ERROR_TOO_MANY_OPERATIONS;
        } else {
            op->operationHandle = handle;
            km_velocity_commit(op);
            km_begin_response_complete(response, handle);
            return KM_ERROR_OK;
        }
    }
    KM_LOG_FAILURE(ret);
    if (auth_ran) km_velocity_abandon(op);
    if (ops != nullptr && ops->abort != nullptr) ops->abort(op);
    km_operation_free(op);
    return ret;
}

int32_t operation_update_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                 uint32_t response_len) {
    km_operation_t *op = nullptr;
    km_slice_t input = {nullptr, 0};
    int32_t ret = deserializeUpdate(request, request_len, &op, &input);
    if (op == nullptr) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    const km_alg_ops_t *ops = nullptr;
    uint8_t *output = nullptr;
    uint32_t room = 0;
    if (ret == KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "\"inputBuf.data_length: %u\"", (unsigned)input.data_length);
        ret = prepare_step(op, user_auth_update, km_update_response_prepare, response, response_len, &ops, &output,
                           &room);
    }
    if (ret == KM_ERROR_OK) {
        uint32_t output_len = room;
        uint32_t consumed = 0;
        ret = ops->update != nullptr
                  ? ops->update(op, input.data, input.data_length, output, &output_len, &consumed)
                  : KM_ERROR_UNSUPPORTED_ALGORITHM;
        if (ret == KM_ERROR_OK) {
            vesk_log_printf(VESK_LOG_ERROR, "\"input_consumed: %u\"", (unsigned)consumed);
            vesk_log_printf(VESK_LOG_ERROR, "\"output_length: %u\"", (unsigned)output_len);
            if (consumed > input.data_length) {
                KM_LOG_BOUND(consumed, "<=", input.data_length);
                ret = KM_ERROR_INVALID_INPUT_LENGTH;
            }
        }
        if (ret == KM_ERROR_OK) ret = km_update_response_complete(response, response_len, output_len, consumed);
    }
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        km_end_operation(op);
    }
    return ret;
}

int32_t operation_finish_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                 uint32_t response_len) {
    km_operation_t *op = nullptr;
    km_slice_t input = {nullptr, 0};
    km_slice_t signature = {nullptr, 0};
    int32_t ret = deserializeFinish(request, request_len, &op, &input, &signature);
    if (op == nullptr) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    const km_alg_ops_t *ops = nullptr;
    uint8_t *output = nullptr;
    uint32_t room = 0;
    if (ret == KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "\"input_length: %u\"", (unsigned)input.data_length);
        vesk_log_printf(VESK_LOG_ERROR, "\"signature_length: %u\"", (unsigned)signature.data_length);
        ret = prepare_step(op, user_auth_finish, km_finish_response_prepare, response, response_len, &ops, &output,
                           &room);
    }
    if (ret == KM_ERROR_OK) {
        uint32_t output_len = room;
        ret = ops->finish != nullptr ? ops->finish(op, input.data, input.data_length, signature.data,
                                                   signature.data_length, output, &output_len)
                                     : KM_ERROR_UNSUPPORTED_ALGORITHM;
        if (ret == KM_ERROR_OK) {
            vesk_log_printf(VESK_LOG_ERROR, "\"output_length: %u\"", (unsigned)output_len);
            ret = km_finish_response_complete(response, response_len, output_len);
        }
    }
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    // Success or not, the operation is over; the abort inside releases
    // whatever the algorithm's finish did not get to.
    km_end_operation(op);
    return ret;
}

int32_t operation_abort_handler(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    km_operation_t *op = nullptr;
    int32_t ret = deserializeAbort(request, request_len, &op);
    if (op == nullptr) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    const km_alg_ops_t *ops = km_get_alg_ops(op->keyblob.teeParams.algorithm.value);
    if (ops == nullptr) ret = KM_ERROR_UNSUPPORTED_ALGORITHM;
    else if (ops->abort != nullptr) ret = ops->abort(op);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    km_remove_handle(op->operationHandle);
    km_operation_free(op);
    return ret;
}

VESK_END_C
