/*
 * Operation-bound AES: the steps the AES back end takes on the library's
 * cipher record, with the operation naming the key size (teeParams.keySize)
 * and the block mode (algCtx.mode) and holding the library context
 * (algCtx.cipherCtx) from KM2_SW_CipherInit to KM2_SW_CipherDeInit.
 *
 * Every failure is logged and answered with the library's code negated
 * (a Keymaster-style negative result), except KM2_SW_UpdateAAD, which
 * passes the library's result through. The block-mode and key-size checks
 * answer KM_ERROR_UNSUPPORTED_BLOCK_MODE and KM_ERROR_UNSUPPORTED_KEY_SIZE
 * without reaching the library.
 */
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "vesk/basalt_stubs.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kModeValueSize = 4;

int32_t negated(uint32_t library_result) { return -static_cast<int32_t>(library_result); }

// The library algorithm for the operation's key size, or false (logged).
bool cipher_alg_of(const km_operation_t *operation, uint32_t *alg) {
    const uint32_t bits = operation->keyblob.teeParams.keySize.value;
    switch (bits) {
    case 128: *alg = SW_CIPHER_ALG_AES128; return true;
    case 192: *alg = SW_CIPHER_ALG_AES192; return true;
    case 256: *alg = SW_CIPHER_ALG_AES256; return true;
    default:
        vesk_log_printf(VESK_LOG_ERROR, "Unsupported key size: %u", (unsigned)bits);
        return false;
    }
}

// Keymaster block mode to library mode and back.
bool library_mode_of(uint32_t km_mode, uint32_t *mode) {
    switch (km_mode) {
    case KM_MODE_ECB: *mode = SW_CIPHER_MODE_ECB; return true;
    case KM_MODE_CBC: *mode = SW_CIPHER_MODE_CBC; return true;
    case KM_MODE_CTR: *mode = SW_CIPHER_MODE_CTR; return true;
    case KM_MODE_GCM: *mode = SW_CIPHER_MODE_GCM; return true;
    default: return false;
    }
}

bool km_mode_of(uint32_t library_mode, uint32_t *mode) {
    switch (library_mode) {
    case SW_CIPHER_MODE_ECB: *mode = KM_MODE_ECB; return true;
    case SW_CIPHER_MODE_CBC: *mode = KM_MODE_CBC; return true;
    case SW_CIPHER_MODE_CTR: *mode = KM_MODE_CTR; return true;
    case SW_CIPHER_MODE_GCM: *mode = KM_MODE_GCM; return true;
    default: return false;
    }
}

typedef uint32_t (*data_step_fn)(vesk_SW_cipher_ctx *, const vesk_iovec *, uint32_t, vesk_SW_iovec_list *);

// One data step over one input and one output descriptor.
int32_t run_data_step(km_operation_t *operation, data_step_fn step, const char *failure, const void *in,
                      uint32_t in_len, void *out, uint32_t out_len) {
    vesk_iovec input = {const_cast<void *>(in), in_len};
    vesk_iovec output = {out, out_len};
    vesk_SW_iovec_list list = {&output, 1};
    const uint32_t ret = step(operation->algCtx.cipherCtx, &input, 1, &list);
    if (ret == 0) return KM_ERROR_OK;
    vesk_log_printf(VESK_LOG_ERROR, "%s", failure);
    return negated(ret);
}

}  // namespace

VESK_BEGIN_C

int32_t KM2_SW_CipherInit(km_operation_t *operation) {
    uint32_t alg = 0;
    if (!cipher_alg_of(operation, &alg)) return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    const uint32_t ret = vesk_SW_Cipher_Init(&operation->algCtx.cipherCtx, alg);
    if (ret == 0) return KM_ERROR_OK;
    vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_Cipher_Init failed");
    return negated(ret);
}

int32_t KM2_SW_SetParam(km_operation_t *operation, uint32_t param, const void *value, uint32_t value_len) {
    uint8_t mode_value[kModeValueSize];
    if (param == SW_CIPHER_PARAM_MODE) {
        uint32_t mode = 0;
        if (!library_mode_of(operation->algCtx.mode.value, &mode)) return KM_ERROR_UNSUPPORTED_BLOCK_MODE;
        km_put_u32le(mode_value, mode);
        value = mode_value;
        value_len = kModeValueSize;
    }
    const uint32_t ret = vesk_SW_Cipher_SetParam(operation->algCtx.cipherCtx, param, value, value_len);
    if (ret == 0) return KM_ERROR_OK;
    vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_Cipher_SetParam failed");
    return negated(ret);
}

int32_t KM2_SW_GetParam(km_operation_t *operation, uint32_t param, void *value, uint32_t value_len) {
    const uint32_t ret = vesk_SW_Cipher_GetParam(operation->algCtx.cipherCtx, param, value, value_len);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_Cipher_GetParam failed");
        return negated(ret);
    }
    if (param != SW_CIPHER_PARAM_MODE) return KM_ERROR_OK;
    uint8_t *bytes = static_cast<uint8_t *>(value);
    uint32_t mode = 0;
    if (value_len < kModeValueSize || !km_mode_of(km_get_u32le(bytes), &mode)) return KM_ERROR_UNSUPPORTED_BLOCK_MODE;
    km_put_u32le(bytes, mode);
    return KM_ERROR_OK;
}

int32_t KM2_SW_UpdateAAD(km_operation_t *operation, const void *data, uint32_t len) {
    return static_cast<int32_t>(vesk_SW_AE_UpdateAAD(operation->algCtx.cipherCtx, data, len));
}

int32_t KM2_SW_CipherData(km_operation_t *operation, const void *in, uint32_t in_len, void *out, uint32_t out_len) {
    return run_data_step(operation, vesk_SW_CipherData, "vesk_SW_CipherData failed", in, in_len, out, out_len);
}

int32_t KM2_SW_UpdateData(km_operation_t *operation, const void *in, uint32_t in_len, void *out, uint32_t out_len) {
    operation->algCtx.aadClosed = 1;
    return run_data_step(operation, vesk_SW_AE_UpdateData, "vesk_SW_AE_UpdateData failed", in, in_len, out,
                         out_len);
}

int32_t KM2_SW_FinalData(km_operation_t *operation, const void *in, uint32_t in_len, void *out, uint32_t out_len) {
    return run_data_step(operation, vesk_SW_AE_FinalData, "vesk_SW_AE_FinalData failed", in, in_len, out, out_len);
}

// The library wipes and frees the context but leaves the caller's pointer;
// it is cleared here so that nothing reaches the freed block.
int32_t KM2_SW_CipherDeInit(km_operation_t *operation) {
    uint32_t alg = 0;
    if (!cipher_alg_of(operation, &alg)) return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    const uint32_t ret = vesk_SW_Cipher_DeInit(&operation->algCtx.cipherCtx, alg);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_Cipher_DeInit failed: %d", (int)ret);
        return negated(ret);
    }
    operation->algCtx.cipherCtx = nullptr;
    return KM_ERROR_OK;
}

VESK_END_C
