/*
 * GET_AUTH_TOKEN_KEY: hands the 32-byte auth-token key (the key that signs
 * and checks auth tokens) to the trusted application that authenticates
 * users of one kind, wrapped for that application alone by the platform's
 * inter-application message service.
 *
 *   request   0 u32 command id, 4 u32 authenticator type (at least 8 bytes)
 *   response  0 status, 4 u32 12 (where the wrapped key starts),
 *             8 u32 wrapped length, 12 the wrapped key (at least 12 bytes)
 *
 * Authenticator types: 1 password ("gatekeeper"); 2 fingerprint, 4 iris,
 * 16 face (the names from the properties fpta_name, irista_name,
 * faceauth_ta_name, with their defaults). The key itself never leaves
 * unwrapped, and the local copy is wiped on every path.
 */
#include "km_bytes.h"
#include "km_commands.h"
#include "km_errors.h"
#include "km_key_derivation.h"
#include "km_properties.h"
#include "vesk/device_services.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kMinRequest = 8;
constexpr uint32_t kMinResponse = 12;
constexpr uint32_t kTypeAt = 4;
constexpr uint32_t kWrappedOffsetAt = 4;
constexpr uint32_t kWrappedLengthAt = 8;
constexpr uint32_t kWrappedAt = 12;
constexpr uint32_t kNameSize = 64;

enum authenticator_type : uint32_t {
    kPassword = 1,
    kFingerprint = 2,
    kIris = 4,
    kFace = 16,
};

const char kGatekeeperName[] = "gatekeeper";

// The destination application of an authenticator type into name.
int32_t destination_of(uint32_t type, char *name, uint32_t name_size) {
    switch (type) {
    case kPassword: vesk_strlcpy(name, kGatekeeperName, name_size); return KM_ERROR_OK;
    case kFingerprint:
    case kIris:
    case kFace: {
        const int32_t ret = get_auth_ta_name(type, name, name_size);
        if (ret != KM_ERROR_OK) vesk_log_printf(VESK_LOG_ERROR, "get_fpta_name error:%d", (int)ret);
        return ret;
    }
    default:
        vesk_log_printf(VESK_LOG_ERROR, "Invalid auth type:%u", (unsigned)type);
        return KM_ERROR_INVALID_ARGUMENT;
    }
}

}  // namespace

VESK_BEGIN_C

int32_t km_get_auth_token_key(const uint8_t *request, uint32_t request_len, uint8_t *response,
                              uint32_t response_len) {
    if (request_len < kMinRequest || response_len < kMinResponse) return KM_ERROR_INVALID_ARGUMENT;

    char name[kNameSize];
    mem_fill(name, 0, sizeof name);
    int32_t ret = destination_of(km_get_u32le(request + kTypeAt), name, sizeof name);
    if (ret != KM_ERROR_OK) return ret;

    uint8_t key[KM_AUTH_TOKEN_KEY_SIZE];
    ret = getDerivedKey(KM_DERIVED_KEY_AUTH_TOKEN, key, sizeof key);
    if (ret != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: getDerivedKey failed with ret: %d", __func__, (int)ret);
        mem_fill(key, 0, sizeof key);
        return ret;
    }

    const uint32_t space = response_len - kWrappedAt;
    uint32_t wrapped_len = space;
    km_put_u32le(response + kWrappedOffsetAt, kWrappedAt);
    km_put_u32le(response + kWrappedLengthAt, space);
    const uint32_t wrapped = vesk_encapsulate_inter_app_message(name, key, sizeof key, response + kWrappedAt,
                                                                &wrapped_len);
    mem_fill(key, 0, sizeof key);
    if (wrapped != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_encapsulate_inter_app_message failed in %s with ret:%d", __func__,
                        (int)wrapped);
        vesk_log_printf(VESK_LOG_ERROR, "output buf len: %u", (unsigned)space);
        vesk_log_printf(VESK_LOG_ERROR, "output buf len required: %u", (unsigned)wrapped_len);
        return static_cast<int32_t>(wrapped);
    }
    km_put_u32le(response + kWrappedLengthAt, wrapped_len);
    return KM_ERROR_OK;
}

VESK_END_C
