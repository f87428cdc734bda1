// The HMAC entry of the algorithm table: SIGN and VERIFY under the one
// digest the key was made with, streamed through the operation-bound HMAC
// of the crypto adapter.
//
// SIGN hands out the first MAC_LENGTH bits of the MAC. VERIFY accepts a
// signature from the key's minimum MAC length up to the digest size and
// compares that many leading bytes of the MAC in constant time.
//
// The adapter answers library failures with the library's positive codes;
// they leave here as KM_ERROR_SECURE_HW_COMMUNICATION_FAILED so that the
// command layer only ever sees Keymaster errors.
#include "km_alg_table.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kMacBufferSize = 64;  // the largest digest, SHA-2-512
constexpr uint32_t kMinKeyBits = 64;
constexpr uint32_t kMinMinMacBits = 64;

bool valid_digest(uint32_t digest) { return digest >= KM_DIGEST_MD5 && digest <= KM_DIGEST_SHA_2_512; }

// The MAC-length rules a key must meet to be made or imported: exactly one
// digest, and a minimum MAC length of at least 64 bits in whole bytes.
int32_t check_key_mac_params(const km_tee_params_t *p) {
    if (p->digestCount != 1 || !valid_digest(p->digest[0])) {
        KM_LOG_FAILURE(KM_ERROR_UNSUPPORTED_DIGEST);
        return KM_ERROR_UNSUPPORTED_DIGEST;
    }
    if (!p->minMacLength.present) {
        KM_LOG_FAILURE(KM_ERROR_MISSING_MIN_MAC_LENGTH);
        return KM_ERROR_MISSING_MIN_MAC_LENGTH;
    }
    if (p->minMacLength.value % 8 != 0 || p->minMacLength.value < kMinMinMacBits) {
        vesk_log_printf(VESK_LOG_ERROR, "operation->keyblob.teeParams.minMacLength: %u",
                        (unsigned)p->minMacLength.value);
        return KM_ERROR_UNSUPPORTED_MIN_MAC_LENGTH;
    }
    return KM_ERROR_OK;
}

void release_hmac(km_operation_t *operation) {
    if (operation->algCtx.hmacCtx != nullptr) km2_hmac_free(operation);
    operation->algCtx.hmacCtx = nullptr;
}

int32_t feed(km_operation_t *operation, const uint8_t *input, uint32_t input_len) {
    if (input_len == 0) return KM_ERROR_OK;
    if (input == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    const int32_t ret = km2_hmac_update(operation, input, input_len);
    if (ret != 0) KM_LOG_FAILURE_IN("hmac_update", ret);
    return km_alg_library_result(ret);
}

int32_t hmac_generate(km_operation_t *operation) {
    km_key_context_t *key = &operation->keyblob;
    const km_tee_params_t *p = &key->teeParams;
    if (p->digestCount != 1 || !valid_digest(p->digest[0])) {
        KM_LOG_FAILURE(KM_ERROR_UNSUPPORTED_DIGEST);
        return KM_ERROR_UNSUPPORTED_DIGEST;
    }
    const uint32_t bits = p->keySize.value;
    if (!p->keySize.present || bits % 8 != 0 || bits < kMinKeyBits) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: km_is_key_size_valid failed keysize:%u ", "km_is_key_size_valid",
                        (unsigned)bits);
        return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    }
    const int32_t ret = check_key_mac_params(p);
    if (ret != KM_ERROR_OK) return ret;
    return km_key_material_random(key, bits / 8, __func__);
}

int32_t hmac_import(uint32_t key_format, km_operation_t *operation, const uint8_t *key_data, uint32_t key_len) {
    km_key_context_t *key = &operation->keyblob;
    const int32_t format = km_key_format_only(KM_KEY_FORMAT_RAW, key_format, __func__);
    if (format != KM_ERROR_OK) return format;
    // An empty key (or one whose bit count does not fit the field) makes
    // no key at all.
    if (key_len == 0 || key_len > 0x1FFFFFFFu || key_data == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_UNSUPPORTED_KEY_SIZE);
        return KM_ERROR_UNSUPPORTED_KEY_SIZE;
    }
    if (!key->teeParams.keySize.present) {
        key->teeParams.keySize.present = 1;
        key->teeParams.keySize.value = key_len * 8;
    } else if (key_len != key->teeParams.keySize.value / 8) {
        KM_LOG_BOUND(key_len, "==", key->teeParams.keySize.value / 8);
        return KM_ERROR_IMPORT_PARAMETER_MISMATCH;
    }
    vesk_log_printf(VESK_LOG_ERROR, "operation->keyblob.teeParams.keySize: %u", (unsigned)key->teeParams.keySize.value);
    const int32_t ret = check_key_mac_params(&key->teeParams);
    if (ret != KM_ERROR_OK) return ret;
    return km_key_material_copy(key, key_data, key_len);
}

int32_t hmac_begin(km_operation_t *operation) {
    km_alg_context_t *alg = &operation->algCtx;
    const km_tee_params_t *key = &operation->keyblob.teeParams;
    int32_t ret = KM_ERROR_OK;
    if (!alg->purpose.present || (alg->purpose.value != KM_PURPOSE_SIGN && alg->purpose.value != KM_PURPOSE_VERIFY))
        ret = KM_ERROR_UNSUPPORTED_PURPOSE;
    else if (!km_alg_listed(key->purpose, key->purposeCount, KM_MAX_PURPOSES, alg->purpose.value))
        ret = KM_ERROR_INCOMPATIBLE_PURPOSE;
    if (ret == KM_ERROR_OK) {
        // The key's digest, whatever the request named.
        alg->digest.present = 1;
        alg->digest.value = key->digestCount != 0 ? key->digest[0] : KM_DIGEST_NONE;
        if (!valid_digest(alg->digest.value)) ret = KM_ERROR_INCOMPATIBLE_DIGEST;
    }
    if (ret == KM_ERROR_OK && alg->purpose.value == KM_PURPOSE_SIGN) {
        const uint32_t bits = alg->tag.data_length;
        if (bits == 0 || bits % 8 != 0 || bits > km_digest_bits(alg->digest.value))
            ret = KM_ERROR_UNSUPPORTED_MAC_LENGTH;
        else if (key->minMacLength.present && bits < key->minMacLength.value)
            ret = KM_ERROR_INVALID_MAC_LENGTH;
    }
    if (ret == KM_ERROR_OK) ret = km_alg_library_result(km2_hmac_init(operation));
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t hmac_update(km_operation_t *operation, const uint8_t *input, uint32_t input_len, uint8_t *output,
                    uint32_t *output_len, uint32_t *input_consumed) {
    if (operation == nullptr || output == nullptr || output_len == nullptr || input_consumed == nullptr) {
        if (output_len != nullptr) *output_len = 0;
        if (input_consumed != nullptr) *input_consumed = 0;
        return KM_ERROR_INVALID_ARGUMENT;
    }
    *output_len = 0;
    *input_consumed = 0;
    const int32_t ret = feed(operation, input, input_len);
    if (ret != KM_ERROR_OK) return ret;
    *input_consumed = input_len;
    return KM_ERROR_OK;
}

int32_t hmac_finish(km_operation_t *operation, const uint8_t *input, uint32_t input_len, const uint8_t *signature,
                    uint32_t signature_len, uint8_t *output, uint32_t *output_len) {
    if (operation == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    const uint32_t capacity = output != nullptr && output_len != nullptr ? *output_len : 0;
    if (output_len != nullptr) *output_len = 0;
    int32_t ret = feed(operation, input, input_len);
    if (ret != KM_ERROR_OK) {
        release_hmac(operation);
        return ret;
    }
    const uint32_t digest_len = km_digest_bits(operation->algCtx.digest.value) / 8;
    uint8_t mac[kMacBufferSize] = {};
    ret = km_alg_library_result(km2_hmac_final(operation, mac, digest_len));  // releases the handle
    operation->algCtx.hmacCtx = nullptr;
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
    } else if (operation->algCtx.purpose.value == KM_PURPOSE_VERIFY) {
        const km_opt_u32_t *min = &operation->keyblob.teeParams.minMacLength;
        const uint32_t min_len = min->present ? min->value / 8 : 0;
        // Only digest_len bytes of MAC exist; an empty signature proves nothing.
        if (signature == nullptr || signature_len == 0 || signature_len < min_len || signature_len > digest_len)
            ret = KM_ERROR_INVALID_MAC_LENGTH;
        else if (ct_memcmp(mac, signature, signature_len) != 0)
            ret = KM_ERROR_VERIFICATION_FAILED;
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    } else {
        const uint32_t mac_len = operation->algCtx.tag.data_length / 8;
        if (output == nullptr || mac_len > capacity || mac_len > digest_len) {
            KM_LOG_BOUND(mac_len, "<=", capacity);
            ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        } else {
            memcpy_bounded(output, capacity, mac, mac_len);
            *output_len = mac_len;
        }
    }
    mem_fill(mac, 0, sizeof mac);
    return ret;
}

int32_t hmac_abort(km_operation_t *operation) {
    if (operation != nullptr) release_hmac(operation);
    return KM_ERROR_OK;
}

int32_t hmac_export(uint32_t key_format, km_operation_t *operation, uint8_t *output, uint32_t capacity,
                    uint32_t *output_len) {
    (void)key_format;
    (void)operation;
    (void)output;
    (void)capacity;
    if (output_len != nullptr) *output_len = 0;
    vesk_log_printf(VESK_LOG_ERROR, "Key export not supported for HMAC in %s", __func__);
    return KM_ERROR_UNSUPPORTED_KEY_FORMAT;
}

int32_t hmac_is_public_operation(km_operation_t *operation, uint8_t *is_public) {
    (void)operation;
    return km_alg_no_public_operation(is_public);
}

int32_t hmac_encrypt_decrypt_secret(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                    uint8_t *tag, uint32_t tag_len) {
    return km_alg_encrypt_decrypt_material(operation, direction, iv, iv_len, tag, tag_len);
}

}  // namespace

VESK_BEGIN_C

const km_alg_ops_t km_hmac_alg_ops = {
    KM_ALGORITHM_HMAC,
    hmac_generate,
    hmac_begin,
    hmac_update,
    hmac_finish,
    hmac_abort,
    hmac_import,
    hmac_export,
    hmac_is_public_operation,
    hmac_encrypt_decrypt_secret,
    nullptr,  // get_cert_key_info: no certificates for symmetric keys
    nullptr,  // get_cert_sig_alg
    nullptr,  // upgrade: the material has no older form
};

VESK_END_C
