/*
 * Gatekeeper: password enrolment and verification with per-user throttling.
 *
 *   GK_ENROLL (0x1001)           request  4 u32 user id, 8 current handle,
 *                                         16 current password, 24 new
 *                                         password ((offset, length) pairs;
 *                                         offset 0: not given)
 *                                response 4 u32 12, 8 u32 58, 12 the handle
 *   GK_VERIFY (0x1002)           request  4 u32 user id, 8 u64 challenge,
 *                                         16 enrolled handle, 24 password
 *                                response 4 u32 12, 8 u32 69, 12 auth token
 *   GK_DELETE_USER (0x1003)      request  4 u32 user id
 *   GK_DELETE_ALL_USERS (0x1004)
 *
 * Password handle (58 bytes, u64 fields little-endian):
 *
 *   0  version 0 | 1 secure user id | 9 flags (bit 0: record kept in memory
 *   only) | 17 salt | 25 HMAC-SHA256 signature | 57 hardware-backed 1
 *
 * The signature is HMAC-SHA256 over SHA-256(password) || handle bytes 0-16,
 * keyed with getGkDerivedKey(secure user id, SHA-256(password)). Each
 * command works in one 90-byte buffer: the password digest at 0 and the
 * handle at 32, so the signed message is its first 49 bytes.
 *
 * Throttling lives in the user's record of the Gatekeeper partition: every
 * attempt is counted and written back before the password is checked, so
 * cutting a command short never earns a free guess. A re-enrolment first
 * verifies the current password exactly as GK_VERIFY does, and that
 * verification commits its own changes to the record (the counted attempt,
 * and on success the cleared counter and a first recorded signature) before
 * the enrolment's later checks run. What enrolment stages on a copy is the
 * record it writes: the new signature, on top of what that verification
 * left or, without a current password, of a fresh record with a new secure
 * user id; the copy is committed only once the new handle is in the
 * response. The request is wiped before the command returns: it carried
 * passwords.
 */
#include "km_bytes.h"
#include "km_commands.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "km_gatekeeper.h"
#include "km_key_derivation.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_operation.h"
#include "km_params.h"
#include "km_properties.h"
#include "km_rpmb.h"
#include "km_state.h"
#include "vesk/bulletin.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kFixedRequest = 32;
constexpr uint32_t kUserIdAt = 4;

// GK_ENROLL request pairs.
constexpr uint32_t kCurrentHandleAt = 8;
constexpr uint32_t kCurrentPasswordAt = 16;
constexpr uint32_t kNewPasswordAt = 24;
// GK_VERIFY request fields.
constexpr uint32_t kChallengeAt = 8;
constexpr uint32_t kEnrolledHandleAt = 16;
constexpr uint32_t kProvidedPasswordAt = 24;

constexpr uint32_t kDeleteUserMinRequest = 8;
constexpr uint32_t kDeleteAllMinRequest = 4;

// Password handle.
constexpr uint32_t kHandleSize = 58;
constexpr uint32_t kHandleVersion = 0;
constexpr uint32_t kHandleSecureUserId = 1;
constexpr uint32_t kHandleFlags = 9;
constexpr uint32_t kHandleSalt = 17;
constexpr uint32_t kHandleSignature = 25;
constexpr uint32_t kHandleHardwareBacked = 57;
constexpr uint64_t kFlagMemoryOnly = 1;

// Work buffer: password digest, then the handle.
constexpr uint32_t kDigestSize = 32;
constexpr uint32_t kWorkHandle = kDigestSize;
constexpr uint32_t kWorkSize = kDigestSize + kHandleSize;
constexpr uint32_t kSignedSize = kDigestSize + kHandleSalt;  // digest, version, secure user id, flags
constexpr uint32_t kKeySize = 32;

// Responses.
constexpr uint32_t kPayloadOffsetAt = 4;
constexpr uint32_t kPayloadLengthAt = 8;
constexpr uint32_t kPayloadAt = 12;
constexpr uint32_t kEnrollResponse = kPayloadAt + kHandleSize;

// Auth token.
constexpr uint32_t kTokenSize = 69;
constexpr uint32_t kTokenChallenge = 1;
constexpr uint32_t kTokenUserId = 9;
constexpr uint32_t kTokenAuthenticatorId = 17;
constexpr uint32_t kTokenAuthenticatorType = 25;
constexpr uint32_t kTokenTimestamp = 29;
constexpr uint32_t kTokenMac = 37;
constexpr uint32_t kVerifyResponse = kPayloadAt + kTokenSize;
constexpr uint32_t kAuthenticatorPassword = 1;

// Retry schedules.
constexpr uint32_t kTimeoutConfigStepped = 8383;
constexpr uint32_t kThirtySeconds = 30000;
constexpr uint32_t kOneDay = 86400000;

// Test-mode biometric result.
constexpr uint64_t kSoterTestFirstValue = 0xFFFFFFFFu;
constexpr uint64_t kSoterTestSecondValue = 50;

const char kEnroll[] = "enroll";
const char kVerify[] = "verify";

// Zero-filled work buffer, wiped and released by release_work. Like the
// other steps enroll and verify share, it logs a failure under the name of
// the handler it serves.
int32_t alloc_work(uint8_t **work, const char *handler) {
    *work = static_cast<uint8_t *>(km_zalloc(kWorkSize));
    if (*work != nullptr) return KM_ERROR_OK;
    KM_LOG_FAILURE_IN(handler, KM_ERROR_MEMORY_ALLOCATION_FAILED);
    return KM_ERROR_MEMORY_ALLOCATION_FAILED;
}

void release_work(uint8_t *work) {
    if (work == nullptr) return;
    mem_fill(work, 0, kWorkSize);
    km_free(work);
}

// The request carried passwords: nothing of it outlives the command.
void wipe_request(const uint8_t *request, uint32_t request_len) {
    if (request != nullptr && request_len != 0) mem_fill(const_cast<uint8_t *>(request), 0, request_len);
}

// The signature of the handle in the work buffer over its first 49 bytes
// (the password digest must already be in place).
int32_t sign_handle(const uint8_t *work, uint8_t *key, uint8_t signature[kKeySize]) {
    const uint64_t sid = km_get_u64le(work + kWorkHandle + kHandleSecureUserId);
    int32_t ret = getGkDerivedKey(sid, work, kDigestSize, key, kKeySize);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    ret = km_hmac(KM_DIGEST_SHA_2_256, work, kSignedSize, key, kKeySize, signature, kKeySize);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t hash_password(const km_slice_t *password, uint8_t *work) {
    const int32_t ret = km_hash(KM_DIGEST_SHA_2_256, password->data, password->data_length, work, kDigestSize);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

// What a handler answers: a failure that came after a counted attempt with
// a running timeout reports the timeout.
int32_t handler_result(int32_t ret, uint32_t retry_timeout) {
    if (ret != KM_ERROR_OK && retry_timeout != 0) return static_cast<int32_t>(retry_timeout);
    return ret;
}

// The user's record (cached or loaded).
int32_t find_record(uint32_t user_id, gk_rpmb_data **record, const char *handler) {
    *record = gk_get_rpmb_data_uid(user_id);
    if (*record != nullptr) return KM_ERROR_OK;
    KM_LOG_FAILURE_IN(handler, KM_ERROR_VERIFICATION_FAILED);
    return KM_ERROR_VERIFICATION_FAILED;
}

// The password digest and the handle are in the work buffer.
int32_t check_password(uint32_t user_id, gk_rpmb_data *record, uint8_t *work, uint32_t *retry_timeout,
                       const char *handler) {
    const int32_t ret = verify_password(user_id, record, work, retry_timeout);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE_IN(handler, ret);
    return ret;
}

// The response header of a payload of payload_len bytes at kPayloadAt, when
// the response has room for all of it (needed bytes).
int32_t start_response(uint8_t *response, uint32_t response_len, uint32_t needed, uint32_t payload_len,
                       const char *serializer) {
    if (response_len < needed) {
        vesk_log_printf(VESK_LOG_ERROR, "rsplen insufficient %s", serializer);
        vesk_log_printf(VESK_LOG_ERROR, "Required rsplen %u", (unsigned)needed);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    km_put_u32le(response + kPayloadOffsetAt, kPayloadAt);
    km_put_u32le(response + kPayloadLengthAt, payload_len);
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

uint32_t ComputeRetryTimeout(const gk_rpmb_data *record) {
    uint32_t config = 0;
    if (get_gk_timeout_config(&config) != KM_ERROR_OK) config = 0;
    const uint32_t n = gk_rpmb_rec_failure_count(record);

    if (config == kTimeoutConfigStepped) {
        switch (n) {
        case 5: return 30000;
        case 10: return 60000;
        case 11: return 300000;
        case 12: return 600000;
        case 13: return 1800000;
        default: return n >= 14 ? 3600000 : 0;
        }
    }
    if (n == 0) return 0;
    if (n <= 10) return n % 5 == 0 ? kThirtySeconds : 0;
    if (n <= 30) return kThirtySeconds;
    if (n <= 140) return (30u << ((n - 30) / 10)) * 1000u;
    return kOneDay;
}

int32_t verify_password(uint32_t user_id, gk_rpmb_data *record, uint8_t *work, uint32_t *retry_timeout) {
    const uint8_t *handle = work + kWorkHandle;
    const uint64_t handle_sid = km_get_u64le(handle + kHandleSecureUserId);
    *retry_timeout = 0;

    if (gk_rpmb_rec_secure_user_id(record) == 0) {
        // Without replay-protected storage the record died with the last
        // load; a handle made that way carries what is needed to rebuild it.
        if ((km_get_u64le(handle + kHandleFlags) & kFlagMemoryOnly) == 0) {
            vesk_log_printf(VESK_LOG_ERROR, "gk_get_rpmb_data failed in %s", __func__);
            return KM_ERROR_VERIFICATION_FAILED;
        }
        vesk_log_printf(VESK_LOG_ERROR, "Adding RPMB data to memory, device was rebooted:%u", (unsigned)user_id);
        gk_rpmb_rec_set_failure_count(record, 0);
        gk_rpmb_rec_set_last_failure_ms(record, 0);
        gk_rpmb_rec_set_secure_user_id(record, handle_sid);
        gk_rpmb_rec_set_user_id(record, user_id);
    }

    const uint64_t now = km_get_uptime_ms();
    if (now == 0) {
        KM_LOG_FAILURE(KM_ERROR_VERIFICATION_FAILED);
        return KM_ERROR_VERIFICATION_FAILED;
    }

    const uint32_t timeout = ComputeRetryTimeout(record);
    const uint64_t last = gk_rpmb_rec_last_failure_ms(record);
    // last <= now < last + timeout, without forming the sum. An attempt in
    // the same millisecond as the last counted one is throttled too, or a
    // burst of attempts would all be checked before the clock moves.
    if (timeout != 0 && last <= now && now - last < timeout) {
        *retry_timeout = static_cast<uint32_t>(timeout - (now - last));
        vesk_log_printf(VESK_LOG_ERROR, "ThrottleRequest failed in %s", __func__);
        gk_modify_rpmb_data(record);
        return KM_ERROR_VERIFICATION_FAILED;
    }

    // Count the attempt before looking at the password.
    const uint32_t failures = gk_rpmb_rec_failure_count(record);
    gk_rpmb_rec_set_last_failure_ms(record, now);
    gk_rpmb_rec_set_failure_count(record, failures == UINT32_MAX ? failures : failures + 1);
    *retry_timeout = ComputeRetryTimeout(record);
    int32_t ret = gk_modify_rpmb_data(record);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }

    uint8_t key[kKeySize];
    uint8_t signature[kKeySize];
    mem_fill(key, 0, sizeof key);
    mem_fill(signature, 0, sizeof signature);
    ret = sign_handle(work, key, signature);
    mem_fill(key, 0, sizeof key);

    if (ret == KM_ERROR_OK && ct_memcmp(signature, handle + kHandleSignature, kKeySize) != 0)
        ret = KM_ERROR_VERIFICATION_FAILED;
    // Only the user's current handle may clear the throttle: one recorded
    // before must match, else the handle is stale or another user's.
    const uint32_t stored = gk_rpmb_rec_signature_stored(record);
    if (ret == KM_ERROR_OK && stored != 0 && ct_memcmp(signature, gk_rpmb_rec_signature(record), kKeySize) != 0)
        ret = KM_ERROR_VERIFICATION_FAILED;
    if (ret != KM_ERROR_OK) {
        mem_fill(signature, 0, sizeof signature);
        KM_LOG_FAILURE(ret);
        return ret;
    }

    gk_rpmb_rec_set_failure_count(record, 0);
    gk_rpmb_rec_set_last_failure_ms(record, 0);
    *retry_timeout = 0;
    if (stored == 0) {
        gk_rpmb_rec_set_signature(record, signature);
        gk_rpmb_rec_set_signature_stored(record, 1);
        ret = remove_redundant_entries(record);
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    }
    mem_fill(signature, 0, sizeof signature);
    const int32_t written = gk_modify_rpmb_data(record);
    if (written != KM_ERROR_OK) KM_LOG_FAILURE(written);
    return ret != KM_ERROR_OK ? ret : written;
}

int32_t enroll(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    uint8_t key[kKeySize];
    mem_fill(key, 0, sizeof key);
    uint8_t *work = nullptr;
    uint32_t retry_timeout = 0;
    int32_t ret = KM_ERROR_OK;
    km_slice_t current_handle = {nullptr, 0};
    km_slice_t current_password = {nullptr, 0};
    km_slice_t new_password = {nullptr, 0};
    km_serialized_blob_t cursor;
    gk_rpmb_data *record = nullptr;
    gk_rpmb_data staged;
    gk_rpmb_data previous;
    uint8_t *handle = nullptr;
    uint32_t user_id = 0;

    if (request_len < kFixedRequest) {
        ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        KM_LOG_FAILURE(ret);
        goto done;
    }
    user_id = km_get_u32le(request + kUserIdAt);
    km_cursor_init(&cursor, request, kFixedRequest, request_len);
    ret = km_request_fetch_optional(&cursor, kCurrentHandleAt, 0, &current_handle);
    if (ret == KM_ERROR_OK) ret = km_request_fetch_optional(&cursor, kCurrentPasswordAt, 0, &current_password);
    if (ret == KM_ERROR_OK) ret = km_request_fetch_pair(&cursor, kNewPasswordAt, &new_password);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE_IN("deserializeEnroll", ret);
        goto done;
    }

    ret = alloc_work(&work, kEnroll);
    if (ret != KM_ERROR_OK) goto done;
    handle = work + kWorkHandle;
    ret = find_record(user_id, &record, kEnroll);
    if (ret != KM_ERROR_OK) goto done;

    if (current_handle.data != nullptr && current_password.data != nullptr) {
        if (current_handle.data_length != kHandleSize) {
            vesk_log_printf(VESK_LOG_ERROR, "Password handle len invalid in %s", kEnroll);
            ret = KM_ERROR_VERIFICATION_FAILED;
            goto done;
        }
        ret = hash_password(&current_password, work);
        if (ret != KM_ERROR_OK) goto done;
        memcpy_bounded(handle, kHandleSize, current_handle.data, kHandleSize);
        ret = check_password(user_id, record, work, &retry_timeout, kEnroll);
        if (ret != KM_ERROR_OK) goto done;
        // Version, secure user id, flags, salt and hardware-backed byte
        // carry over from the current handle; the record is what the
        // verification left.
        memcpy_bounded(&staged, sizeof staged, record, sizeof staged);
    } else {
        mem_fill(handle, 0, kHandleSize);
        handle[kHandleVersion] = 0;
        km_put_u64le(handle + kHandleFlags, km_storage_available ? 0 : kFlagMemoryOnly);
        km_put_u64le(handle + kHandleSalt, 0);
        handle[kHandleHardwareBacked] = 1;
        if (km_platform_prng_getdata(handle + kHandleSecureUserId, 8) != 8) {
            ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
            KM_LOG_FAILURE(ret);
            goto done;
        }
        // A fresh record for the user: nothing of the one it replaces is
        // committed before the new handle is out.
        mem_fill(&staged, 0, sizeof staged);
        gk_rpmb_rec_set_secure_user_id(&staged, km_get_u64le(handle + kHandleSecureUserId));
        gk_rpmb_rec_set_user_id(&staged, user_id);
    }

    ret = hash_password(&new_password, work);
    if (ret == KM_ERROR_OK) ret = sign_handle(work, key, handle + kHandleSignature);
    if (ret != KM_ERROR_OK) goto done;

    ret = start_response(response, response_len, kEnrollResponse, kHandleSize, "serializeEnroll");
    if (ret != KM_ERROR_OK) goto done;
    memcpy_bounded(response + kPayloadAt, response_len - kPayloadAt, handle, kHandleSize);

    // Commit: the new signature becomes the user's current one.
    gk_rpmb_rec_set_signature(&staged, handle + kHandleSignature);
    gk_rpmb_rec_set_signature_stored(&staged, 1);
    memcpy_bounded(&previous, sizeof previous, record, sizeof previous);
    memcpy_bounded(record, sizeof *record, &staged, sizeof staged);
    ret = gk_modify_rpmb_data(record);
    if (ret != KM_ERROR_OK) {
        // The device still holds the old record: keep the cache in step.
        memcpy_bounded(record, sizeof *record, &previous, sizeof previous);
        KM_LOG_FAILURE(ret);
    }

done:
    mem_fill(key, 0, sizeof key);
    mem_fill(&staged, 0, sizeof staged);
    mem_fill(&previous, 0, sizeof previous);
    release_work(work);
    wipe_request(request, request_len);
    return handler_result(ret, retry_timeout);
}

int32_t verify(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    uint8_t key[kKeySize];
    mem_fill(key, 0, sizeof key);
    uint8_t *work = nullptr;
    uint32_t retry_timeout = 0;
    int32_t ret = KM_ERROR_OK;
    km_slice_t enrolled = {nullptr, 0};
    km_slice_t password = {nullptr, 0};
    km_serialized_blob_t cursor;
    gk_rpmb_data *record = nullptr;
    uint32_t user_id = 0;
    uint8_t *token = nullptr;
    uint32_t soter_test = 0;
    uint64_t challenge = 0;

    if (request_len < kFixedRequest) {
        ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        KM_LOG_FAILURE(ret);
        goto done;
    }
    user_id = km_get_u32le(request + kUserIdAt);
    // Read once: the token and the biometric result must name the same one.
    challenge = km_get_u64le(request + kChallengeAt);
    km_cursor_init(&cursor, request, kFixedRequest, request_len);
    ret = km_request_fetch_pair(&cursor, kEnrolledHandleAt, &enrolled);
    if (ret == KM_ERROR_OK) ret = km_request_fetch_pair(&cursor, kProvidedPasswordAt, &password);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE_IN("deserializeVerify", ret);
        goto done;
    }
    if (enrolled.data_length != kHandleSize) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid enrolled password handle in %s: %u", kVerify,
                        (unsigned)enrolled.data_length);
        ret = KM_ERROR_VERIFICATION_FAILED;
        goto done;
    }

    ret = alloc_work(&work, kVerify);
    if (ret != KM_ERROR_OK) goto done;
    ret = hash_password(&password, work);
    if (ret != KM_ERROR_OK) goto done;
    memcpy_bounded(work + kWorkHandle, kHandleSize, enrolled.data, kHandleSize);
    ret = find_record(user_id, &record, kVerify);
    if (ret == KM_ERROR_OK) ret = check_password(user_id, record, work, &retry_timeout, kVerify);
    if (ret != KM_ERROR_OK) goto done;

    ret = start_response(response, response_len, kVerifyResponse, kTokenSize, "serializeVerify");
    if (ret != KM_ERROR_OK) goto done;
    token = response + kPayloadAt;
    token[0] = 0;
    km_put_u64le(token + kTokenChallenge, challenge);
    memcpy_bounded(token + kTokenUserId, 8, work + kWorkHandle + kHandleSecureUserId, 8);
    // Written, never left to the caller's buffer: the id is matched against
    // the secure ids of keys.
    km_put_u64le(token + kTokenAuthenticatorId, 0);
    km_put_u32le(token + kTokenAuthenticatorType, km_to_be32(kAuthenticatorPassword));
    km_put_u64le(token + kTokenTimestamp, km_to_be64(km_get_uptime_ms()));
    ret = getDerivedKey(KM_DERIVED_KEY_AUTH_TOKEN, key, sizeof key);
    if (ret == KM_ERROR_OK) ret = km_hmac(KM_DIGEST_SHA_2_256, token, kTokenMac, key, sizeof key, token + kTokenMac, kKeySize);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        goto done;
    }

    if (get_gk_enable_soter_test(&soter_test) == KM_ERROR_OK && soter_test != 0) {
        bio_auth_result result;
        mem_fill(&result, 0, sizeof result);
        result.kind = BIO_KIND_FINGER;
        result.result = 1;
        result.first_value = kSoterTestFirstValue;
        result.second_value = kSoterTestSecondValue;
        result.operation_id = challenge;
        const int32_t posted = bio_set_auth_result(&result, nullptr);
        if (posted != 0) {
            vesk_log_printf(VESK_LOG_ERROR, "setting authentication result, %d", (int)posted);
            ret = KM_ERROR_UNKNOWN_ERROR;
        }
    }

done:
    mem_fill(key, 0, sizeof key);
    release_work(work);
    wipe_request(request, request_len);
    return handler_result(ret, retry_timeout);
}

int32_t delete_user(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    if (request_len < kDeleteUserMinRequest) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_INPUT_LENGTH);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    const int32_t ret = gk_delete_rpmb_data_uid(km_get_u32le(request + kUserIdAt));
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t delete_all_users(const uint8_t *, uint32_t request_len, uint8_t *, uint32_t) {
    if (request_len < kDeleteAllMinRequest) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_INPUT_LENGTH);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    const int32_t ret = gk_delete_all_rpmb_data();
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

VESK_END_C
