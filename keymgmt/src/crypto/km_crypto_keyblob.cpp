/*
 * KM2_Cipher_keyBlob: one-shot AES-GCM in place, the protection of key
 * material inside key blobs and of the SOTER attestation-key copies.
 *
 * The IV doubles as the associated data. Steps on one local library
 * context, which is released after every step from the first parameter on:
 *
 *   direction, mode GCM, key, IV      SetParam
 *   IV as associated data             AE_UpdateAAD
 *   expected tag (decryption)         SetParam TAG
 *   data in place                     AE_UpdateData
 *   empty final (checks the tag)      AE_FinalData
 *   tag out (encryption)              GetParam TAG
 *
 * A library failure is logged and returned unchanged (a positive code). A
 * decryption that fails at any step wipes the data: what the library left
 * there is unauthenticated.
 */
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "vesk/basalt_stubs.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kValueSize = 4;

bool alg_of_key_length(uint32_t key_len, uint32_t *alg) {
    switch (key_len) {
    case 16: *alg = SW_CIPHER_ALG_AES128; return true;
    case 24: *alg = SW_CIPHER_ALG_AES192; return true;
    case 32: *alg = SW_CIPHER_ALG_AES256; return true;
    default: return false;
    }
}

uint32_t set_value(vesk_SW_cipher_ctx *ctx, uint32_t param, uint32_t value) {
    uint8_t bytes[kValueSize];
    km_put_u32le(bytes, value);
    return vesk_SW_Cipher_SetParam(ctx, param, bytes, kValueSize);
}

// Logs one of the step texts above (each with one %s, the function's name).
__attribute__((format(printf, 1, 0))) uint32_t failed(const char *format, uint32_t ret) {
    vesk_log_printf(VESK_LOG_ERROR, format, "KM2_Cipher_keyBlob");
    return ret;
}

// Steps 3 to 8 on an initialised context; 0 or the failing step's result.
uint32_t run_gcm(vesk_SW_cipher_ctx *ctx, uint32_t direction, const void *key, uint32_t key_len, const void *iv,
                 uint32_t iv_len, void *tag, uint32_t tag_len, void *data, uint32_t data_len) {
    uint32_t ret = set_value(ctx, SW_CIPHER_PARAM_DIRECTION, direction);
    if (ret != 0) return failed("%s: vesk_SW_Cipher_SetParam faile for SW_CIPHER_PARAM_DIRECTION", ret);
    ret = set_value(ctx, SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_GCM);
    if (ret != 0) return failed("%s: vesk_SW_Cipher_SetParam faile for SW_CIPHER_PARAM_MODE", ret);
    ret = vesk_SW_Cipher_SetParam(ctx, SW_CIPHER_PARAM_KEY, key, key_len);
    if (ret != 0) return failed("%s: vesk_SW_Cipher_SetParam faile for SW_CIPHER_PARAM_KEY", ret);
    ret = vesk_SW_Cipher_SetParam(ctx, SW_CIPHER_PARAM_IV, iv, iv_len);
    if (ret != 0) return failed("%s: vesk_SW_Cipher_SetParam faile for SW_CIPHER_PARAM_IV", ret);
    ret = vesk_SW_AE_UpdateAAD(ctx, iv, iv_len);
    if (ret != 0) return failed("%s: vesk_SW_AE_UpdateAAD failed for SW_CIPHER_PARAM_TAG", ret);
    if (direction == KM_CIPHER_DECRYPT) {
        ret = vesk_SW_Cipher_SetParam(ctx, SW_CIPHER_PARAM_TAG, tag, tag_len);
        if (ret != 0) return failed("%s: vesk_SW_Cipher_SetParam faile for SW_CIPHER_PARAM_TAG", ret);
    }

    vesk_iovec in_place = {data, data_len};
    vesk_iovec out_place = {data, data_len};
    vesk_SW_iovec_list out_list = {&out_place, 1};
    ret = vesk_SW_AE_UpdateData(ctx, &in_place, 1, &out_list);
    if (ret != 0) return failed("%s: vesk_SW_AE_UpdateData failed", ret);

    vesk_iovec empty_in = {data, 0};
    vesk_iovec empty_out = {data, 0};
    vesk_SW_iovec_list empty_list = {&empty_out, 1};
    ret = vesk_SW_AE_FinalData(ctx, &empty_in, 1, &empty_list);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: vesk_SW_AE_FinalData failed re: %d", "KM2_Cipher_keyBlob", (int)ret);
        return ret;
    }
    if (direction == KM_CIPHER_ENCRYPT) {
        ret = vesk_SW_Cipher_GetParam(ctx, SW_CIPHER_PARAM_TAG, tag, tag_len);
        if (ret != 0) return failed("%s: vesk_SW_Cipher_GetParam faile for SW_CIPHER_PARAM_TAG", ret);
    }
    return 0;
}

}  // namespace

VESK_BEGIN_C

int32_t KM2_Cipher_keyBlob(uint32_t direction, const void *key, uint32_t key_len, const void *iv, uint32_t iv_len,
                           void *tag, uint32_t tag_len, void *data, uint32_t data_len) {
    uint32_t alg = 0;
    if (!alg_of_key_length(key_len, &alg)) {
        vesk_log_printf(VESK_LOG_ERROR, "Unsupported key size: %u", (unsigned)key_len);
        return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    }
    // Any other direction would pass through the library's AE road as a
    // plain copy and report success with nothing encrypted.
    if (direction != KM_CIPHER_ENCRYPT && direction != KM_CIPHER_DECRYPT) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: invalid direction: %u", __func__, (unsigned)direction);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    vesk_SW_cipher_ctx *ctx = nullptr;
    const uint32_t init = vesk_SW_Cipher_Init(&ctx, alg);
    if (init != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: vesk_SW_Cipher_Init: ret: %d", __func__, (int)init);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    const uint32_t ret = run_gcm(ctx, direction, key, key_len, iv, iv_len, tag, tag_len, data, data_len);
    vesk_SW_Cipher_DeInit(&ctx, alg);
    if (ret != 0 && direction == KM_CIPHER_DECRYPT && data != nullptr) mem_fill(data, 0, data_len);
    return static_cast<int32_t>(ret);
}

VESK_END_C
