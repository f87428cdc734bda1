/*
 * tessera's key derivation: the fixed derivation types of getDerivedKey
 * (the library's derivation from the platform's device key), the
 * device-bound derivation of the platform's ICrypto service behind the
 * per-blob and Gatekeeper keys, and the device-identifier HMAC.
 *
 * Each derivation type with texts has a label and a context of its own;
 * their lengths are part of the stored format (changing one changes every
 * key derived from it), so each is pinned below. The context texts of
 * types 0 and 3 also end the per-blob and Gatekeeper derivation inputs,
 * copied with their last character replaced by a zero byte.
 *
 * Per-load state: the auth-token key (type 4), drawn on first use and kept
 * until the application is unloaded, so tokens and wrapped auth-token keys
 * live exactly as long as one load.
 */
#include "km_key_derivation.h"

#include "km_bytes.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_operation.h"
#include "km_properties.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kMaxType = 8;
constexpr uint32_t kDeviceBoundSize = 32;
constexpr uint32_t kDeviceIdKeySize = 64;
constexpr uint32_t kDeviceIdDigestSize = 64;
constexpr uint32_t kMaxMacSize = 64;  // SHA-2-512
constexpr uint32_t kGkPrefixSize = 8;

struct derivation_texts {
    const char *label;
    uint32_t label_len;
    const char *context;
    uint32_t context_len;
};

// One label and one context per type; the lengths are pinned at compile time.
#define KM_TEXTS(type, label, label_n, context, context_n)                                   \
    constexpr char kLabel##type[] = label;                                                     \
    constexpr char kContext##type[] = context;                                                 \
    static_assert(sizeof kLabel##type - 1 == (label_n), "derivation label length is fixed");   \
    static_assert(sizeof kContext##type - 1 == (context_n), "derivation context length is fixed")

KM_TEXTS(0, "tessera key material label v3", 29, "tessera per-blob key context, v3 blobs", 38);
KM_TEXTS(1, "tessera key blob mac label v3", 29, "tessera key blob hmac-sha256 key ctx.3", 38);
KM_TEXTS(3, "tessera gatekeeper label v1.0", 29, "tessera gatekeeper password key ctx v1", 38);
KM_TEXTS(5, "tessera attestation unique-id lbl", 33, "tessera attestation unique-id key context.", 42);
KM_TEXTS(6, "tessera device-identifier hmac lb", 33, "tessera device-identifier hmac-sha512 ctx.", 42);
KM_TEXTS(7, "tessera soter keys", 18, "tessera soter keys context.", 27);
KM_TEXTS(8, "tessera reserved lbl.", 21, "tessera reserved context, v1.0", 30);

#undef KM_TEXTS

#define KM_ENTRY(type) \
    {kLabel##type, sizeof kLabel##type - 1, kContext##type, sizeof kContext##type - 1}

// Indexed by derivation type; types 2 and 4 have no texts.
const derivation_texts kTexts[kMaxType + 1] = {
    KM_ENTRY(0), KM_ENTRY(1), {nullptr, 0, nullptr, 0}, KM_ENTRY(3), {nullptr, 0, nullptr, 0},
    KM_ENTRY(5), KM_ENTRY(6), KM_ENTRY(7), KM_ENTRY(8),
};

#undef KM_ENTRY

uint8_t g_auth_token_key[KM_AUTH_TOKEN_KEY_SIZE];
uint8_t g_auth_token_key_filled;

int32_t auth_token_key(uint8_t *out, uint32_t out_len) {
    if (out == nullptr || out_len != KM_AUTH_TOKEN_KEY_SIZE) {
        KM_LOG_BOUND(out_len, "==", KM_AUTH_TOKEN_KEY_SIZE);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    if (!g_auth_token_key_filled) {
        if (km_platform_prng_getdata(g_auth_token_key, KM_AUTH_TOKEN_KEY_SIZE) != KM_AUTH_TOKEN_KEY_SIZE) {
            mem_fill(g_auth_token_key, 0, KM_AUTH_TOKEN_KEY_SIZE);
            KM_LOG_FAILURE_IN("getDerivedKey", KM_ERROR_SECURE_HW_COMMUNICATION_FAILED);
            return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
        }
        g_auth_token_key_filled = 1;
    }
    memcpy_bounded(out, out_len, g_auth_token_key, KM_AUTH_TOKEN_KEY_SIZE);
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

int32_t km_derivation_context_tail(uint32_t type, uint8_t out[KM_DERIVATION_CONTEXT_TAIL_SIZE]) {
    if (type > kMaxType || kTexts[type].context_len != KM_DERIVATION_CONTEXT_TAIL_SIZE)
        return KM_ERROR_INVALID_TAG;
    memcpy_bounded(out, KM_DERIVATION_CONTEXT_TAIL_SIZE - 1, kTexts[type].context, kTexts[type].context_len);
    out[KM_DERIVATION_CONTEXT_TAIL_SIZE - 1] = 0;
    return KM_ERROR_OK;
}

int32_t getDerivedKey(uint32_t type, uint8_t *out, uint32_t out_len) {
    if (type > kMaxType || type == 2) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: Not supported key type", __func__);
        return KM_ERROR_INVALID_TAG;
    }
    if (type == KM_DERIVED_KEY_AUTH_TOKEN) return auth_token_key(out, out_len);
    if (out == nullptr || out_len == 0) {
        KM_LOG_FAILURE(KM_ERROR_INSUFFICIENT_BUFFER_SPACE);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    const derivation_texts &t = kTexts[type];
    // No input key: the platform's device key; the key-length argument
    // carries the output length.
    const int32_t ret = km_platform_kdf(nullptr, out_len, t.label, t.label_len, t.context, t.context_len, out, out_len);
    if (ret != 0) {
        mem_fill(out, 0, out_len);
        KM_LOG_FAILURE(ret);
    }
    return ret;
}

int32_t getDeviceBoundDerivedKey(uint32_t iterate, const uint8_t *input, uint32_t input_len, uint8_t *out,
                                 uint32_t out_len) {
    if (out_len > kDeviceBoundSize) {
        KM_LOG_FAILURE(KM_ERROR_INCOMPATIBLE_ALGORITHM);
        return KM_ERROR_INCOMPATIBLE_ALGORITHM;
    }
    if ((out == nullptr && out_len != 0) || (input == nullptr && input_len != 0)) {
        KM_LOG_FAILURE(KM_ERROR_UNEXPECTED_NULL_POINTER);
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    uint8_t k[kDeviceBoundSize];
    uint8_t next[kDeviceBoundSize];
    int32_t ret = km_device_kdf(input, input_len, k, kDeviceBoundSize);
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
    } else if (iterate == 1) {
        uint32_t rounds = 0;
        ret = get_enable_throttle_iterations(&rounds);
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
        for (uint32_t i = 0; ret == 0 && i < rounds; ++i) {
            ret = km_device_kdf(k, kDeviceBoundSize, next, kDeviceBoundSize);
            if (ret != 0) {
                KM_LOG_FAILURE(ret);
                break;
            }
            memcpy_bounded(k, sizeof k, next, sizeof next);
        }
    }
    if (ret == 0 && out_len != 0) memcpy_bounded(out, out_len, k, out_len);
    mem_fill(k, 0, sizeof k);
    mem_fill(next, 0, sizeof next);
    return ret;
}

int32_t getGkDerivedKey(uint64_t prefix, const uint8_t *data, uint32_t data_len, uint8_t *out, uint32_t out_len) {
    constexpr uint32_t kFixed = kGkPrefixSize + KM_DERIVATION_CONTEXT_TAIL_SIZE;
    if (data == nullptr && data_len != 0) {
        KM_LOG_FAILURE(KM_ERROR_UNEXPECTED_NULL_POINTER);
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    if (data_len > UINT32_MAX - kFixed) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_INPUT_LENGTH);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    const uint32_t input_len = kFixed + data_len;
    uint8_t *input = static_cast<uint8_t *>(km_zalloc(input_len));
    if (input == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    km_put_u64le(input, prefix);
    if (data_len != 0) memcpy_bounded(input + kGkPrefixSize, data_len, data, data_len);
    int32_t ret = km_derivation_context_tail(3, input + kGkPrefixSize + data_len);
    if (ret == KM_ERROR_OK) ret = getDeviceBoundDerivedKey(1, input, input_len, out, out_len);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    mem_fill(input, 0, input_len);
    km_free(input);
    return ret;
}

int32_t km_mac_store_or_compare(uint32_t mode, uint32_t digest, const uint8_t *key, uint32_t key_len,
                                const uint8_t *data, uint32_t data_len, uint8_t *mac, uint32_t mac_len,
                                uint32_t mac_size) {
    uint8_t computed[kMaxMacSize];
    if (mac_size > sizeof computed) return KM_ERROR_INVALID_ARGUMENT;
    int32_t ret = KM_ERROR_OK;
    // A library failure is no answer a client can act on.
    if (km_hmac(digest, data, data_len, key, key_len, computed, mac_size) != 0)
        ret = KM_ERROR_UNKNOWN_ERROR;
    else if (mode == 0)
        memcpy_bounded(mac, mac_len, computed, mac_size);
    else if (ct_memcmp(mac, computed, mac_size) != 0)
        ret = KM_ERROR_INVALID_KEY_BLOB;
    mem_fill(computed, 0, sizeof computed);
    return ret;
}

int32_t hmacVerifyDeviceId(uint32_t mode, const uint8_t *identifier, uint32_t identifier_len, uint8_t *digest,
                           uint32_t digest_len) {
    if (mode > 1) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_ARGUMENT);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    if (digest == nullptr || digest_len < kDeviceIdDigestSize) {
        KM_LOG_BOUND(digest_len, ">=", kDeviceIdDigestSize);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    if (identifier == nullptr && identifier_len != 0) {
        KM_LOG_FAILURE(KM_ERROR_UNEXPECTED_NULL_POINTER);
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    uint8_t key[kDeviceIdKeySize];
    int32_t ret = getDerivedKey(KM_DERIVED_KEY_DEVICE_ID, key, sizeof key);
    if (ret == KM_ERROR_OK)
        ret = km_mac_store_or_compare(mode, KM_DIGEST_SHA_2_512, key, sizeof key, identifier, identifier_len, digest,
                                      digest_len, kDeviceIdDigestSize);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    mem_fill(key, 0, sizeof key);
    return ret;
}

VESK_END_C
