// Authorisation enforcement of key operations (km_user_auth.h).
//
// BEGIN runs, in order: the user id rule, the auth token (timeout keys),
// verifyVelocity (rate and use limits) and validateCryptPeriods (validity
// dates). UPDATE and FINISH check the auth token of per-use keys until one
// token has verified the operation.
//
// Velocity: verifyVelocity runs every check against the key's record but
// changes no counter; it notes in the operation what the BEGIN would write.
// A key's first BEGIN creates and registers its record with zero counters
// right away, so that every step that can fail (allocation, a full table)
// fails here and km_velocity_commit cannot; an abandoned BEGIN removes the
// record again. Before a record is added, the records that no longer limit
// anything are purged (km_handles.h), whatever their key.
#include "km_user_auth.h"

#include "km_bytes.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "km_handles.h"
#include "km_key_derivation.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "vesk/basalt_stubs.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// The 69-byte token: little-endian ids, big-endian type and timestamp,
// HMAC-SHA256 over everything before the MAC.
constexpr uint32_t kTokenChallengeAt = 1;
constexpr uint32_t kTokenUserIdAt = 9;
constexpr uint32_t kTokenAuthenticatorIdAt = 17;
constexpr uint32_t kTokenAuthenticatorTypeAt = 25;
constexpr uint32_t kTokenTimestampAt = 29;
constexpr uint32_t kTokenMacAt = 37;
constexpr uint32_t kTokenMacSize = 32;
static_assert(kTokenMacAt + kTokenMacSize == KM_AUTH_TOKEN_SIZE, "the MAC ends the token");

constexpr uint64_t kMsPerSecond = 1000;

// 0 when the token's MAC is the one this load's auth-token key gives.
int32_t verify_token_mac(const uint8_t *token) {
    uint8_t key[KM_AUTH_TOKEN_KEY_SIZE];
    uint8_t mac[kTokenMacSize];
    int32_t ret = getDerivedKey(KM_DERIVED_KEY_AUTH_TOKEN, key, sizeof key);
    if (ret == KM_ERROR_OK) ret = km_hmac(KM_DIGEST_SHA_2_256, token, kTokenMacAt, key, sizeof key, mac, sizeof mac);
    int32_t result = KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE_IN("validateAuthToken", ret);
    else if (ct_memcmp(mac, token + kTokenMacAt, kTokenMacSize) == 0) result = KM_ERROR_OK;
    mem_fill(key, 0, sizeof key);
    mem_fill(mac, 0, sizeof mac);
    return result;
}

void clear_velocity_stage(km_operation_t *op) {
    op->velocityStaged = KM_VELOCITY_NONE;
    op->velocityNumUses = 0;
    op->velocityTimeLastOp = 0;
}

// The rate and use limits against the key's record; stages what a
// successful BEGIN writes into it.
int32_t verifyVelocity(km_operation_t *op) {
    const km_tee_params_t *tee = &op->keyblob.teeParams;
    if (!tee->minSecondsBetweenOps.present && !tee->maxUsesPerBoot.present) return KM_ERROR_OK;
    const uint64_t now = km_get_uptime_ms();
    const uint64_t key_id = op->keyblob.keyId;

    km_velocity_checks_t *checks = km_lookup_velocity(key_id);
    if (checks != nullptr) {
        const uint64_t uses = static_cast<uint64_t>(checks->num_uses) + 1;
        if (tee->minSecondsBetweenOps.present) {
            const uint64_t gap = static_cast<uint64_t>(tee->minSecondsBetweenOps.value) * kMsPerSecond;
            const uint64_t last = checks->time_last_op;
            if (now < last || now - last < gap) {
                vesk_log_printf(VESK_LOG_ERROR, "Time between operations failed");
                vesk_log_printf(VESK_LOG_ERROR, "Current uptime:%u", (unsigned)now);
                vesk_log_printf(VESK_LOG_ERROR, "checks->time_last_op:%u", (unsigned)last);
                vesk_log_printf(VESK_LOG_ERROR, "operation->keyblob.teeParams.minSecondsBetweenOps:%u",
                                (unsigned)tee->minSecondsBetweenOps.value);
                KM_LOG_FAILURE(KM_ERROR_KEY_RATE_LIMIT_EXCEEDED);
                return KM_ERROR_KEY_RATE_LIMIT_EXCEEDED;
            }
            vesk_log_printf(VESK_LOG_ERROR, "\"Current uptime:%u\"", (unsigned)now);
            vesk_log_printf(VESK_LOG_ERROR, "\"checks->time_last_op:%u\"", (unsigned)last);
            vesk_log_printf(VESK_LOG_ERROR, "\"operation->keyblob.teeParams.minSecondsBetweenOps:%u\"",
                            (unsigned)tee->minSecondsBetweenOps.value);
        }
        if (tee->maxUsesPerBoot.present && uses > tee->maxUsesPerBoot.value) {
            vesk_log_printf(VESK_LOG_ERROR, "Uses per boot check failed");
            vesk_log_printf(VESK_LOG_ERROR, "checks->num_uses:%u", (unsigned)uses);
            vesk_log_printf(VESK_LOG_ERROR, "operation->keyblob.teeParams.maxUsesPerBoot:%u",
                            (unsigned)tee->maxUsesPerBoot.value);
            KM_LOG_FAILURE(KM_ERROR_KEY_MAX_OPS_EXCEEDED);
            return KM_ERROR_KEY_MAX_OPS_EXCEEDED;
        }
        // Without a use limit the count only grows; it stops at its top
        // instead of wrapping.
        op->velocityNumUses = uses > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(uses);
        op->velocityTimeLastOp = now;
        op->velocityStaged = KM_VELOCITY_UPDATE;
        return KM_ERROR_OK;
    }

    // The key's first use is never refused; its record starts neutral
    // (zero counters) until the BEGIN commits.
    km_purge_velocity(now);
    checks = static_cast<km_velocity_checks_t *>(km_zalloc(sizeof *checks));
    if (checks == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    mem_fill(checks, 0, sizeof *checks);
    checks->keyId = key_id;
    // What the record guards, for the purge.
    checks->has_use_limit = tee->maxUsesPerBoot.present ? 1u : 0u;
    checks->min_interval_ms =
        tee->minSecondsBetweenOps.present ? static_cast<uint64_t>(tee->minSecondsBetweenOps.value) * kMsPerSecond : 0;
    if (km_add_handle_velocity(key_id, checks) == 0) {
        km_free(checks);
        KM_LOG_FAILURE(KM_ERROR_TOO_MANY_OPERATIONS);
        return KM_ERROR_TOO_MANY_OPERATIONS;
    }
    op->velocityNumUses = tee->maxUsesPerBoot.present ? 1u : 0u;
    op->velocityTimeLastOp = tee->minSecondsBetweenOps.present ? now : 0;
    op->velocityStaged = KM_VELOCITY_CREATED;
    return KM_ERROR_OK;
}

// The validity dates, in milliseconds of wall-clock time; which expiry
// applies depends on the purpose.
int32_t validateCryptPeriods(const km_operation_t *op) {
    const km_sw_params_t *sw = &op->keyblob.swParams;
    if (!sw->activeDateTime.present && !sw->originationExpireDateTime.present && !sw->usageExpireDateTime.present)
        return KM_ERROR_OK;
    uint64_t seconds = 0;
    if (vesk_time_get_current(&seconds) != 0) {
        KM_LOG_FAILURE(KM_ERROR_SECURE_HW_COMMUNICATION_FAILED);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    const uint64_t now = seconds > UINT64_MAX / kMsPerSecond ? UINT64_MAX : seconds * kMsPerSecond;
    const uint32_t purpose = op->algCtx.purpose.value;

    if (sw->activeDateTime.present && sw->activeDateTime.value > now) {
        vesk_log_printf(VESK_LOG_ERROR, "Current date/ time less than active date");
        vesk_log_printf(VESK_LOG_ERROR, "curr_time_date: %llu", (unsigned long long)now);
        vesk_log_printf(VESK_LOG_ERROR, "genkey_key_header->header.active_date: %llu",
                        (unsigned long long)sw->activeDateTime.value);
        KM_LOG_FAILURE(KM_ERROR_KEY_NOT_YET_VALID);
        return KM_ERROR_KEY_NOT_YET_VALID;
    }
    const bool originates = purpose == KM_PURPOSE_ENCRYPT || purpose == KM_PURPOSE_SIGN;
    if (originates && sw->originationExpireDateTime.present && sw->originationExpireDateTime.value < now) {
        vesk_log_printf(VESK_LOG_ERROR, "Key creation date expired");
        vesk_log_printf(VESK_LOG_ERROR, "curr_time_date: %llu", (unsigned long long)now);
        vesk_log_printf(VESK_LOG_ERROR, "genkey_key_header->header.origination_expire: %llu",
                        (unsigned long long)sw->originationExpireDateTime.value);
        KM_LOG_FAILURE(KM_ERROR_KEY_EXPIRED);
        return KM_ERROR_KEY_EXPIRED;
    }
    const bool consumes = purpose == KM_PURPOSE_DECRYPT || purpose == KM_PURPOSE_VERIFY;
    if (consumes && sw->usageExpireDateTime.present && sw->usageExpireDateTime.value < now) {
        vesk_log_printf(VESK_LOG_ERROR, "Key creation date expired");
        vesk_log_printf(VESK_LOG_ERROR, "curr_time_date: %llu", (unsigned long long)now);
        vesk_log_printf(VESK_LOG_ERROR, "genkey_key_header->header.usage_expire: %llu",
                        (unsigned long long)sw->usageExpireDateTime.value);
        KM_LOG_FAILURE(KM_ERROR_KEY_EXPIRED);
        return KM_ERROR_KEY_EXPIRED;
    }
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

int32_t validateAuthToken(uint32_t mode, km_operation_t *operation) {
    if (operation == nullptr) return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    const km_tee_params_t *tee = &operation->keyblob.teeParams;
    if (tee->noAuthRequired == 1) return KM_ERROR_OK;
    if (mode == KM_AUTH_MODE_BEGIN) {
        // Per-use keys are checked at their first UPDATE or FINISH.
        if (!tee->authTimeout.present && tee->authTimeout.value == 0) return KM_ERROR_OK;
    } else if (mode == KM_AUTH_MODE_UPDATE || mode == KM_AUTH_MODE_FINISH) {
        if (operation->authVerified == 1) return KM_ERROR_OK;
    } else {
        return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    }

    const uint8_t *token = operation->authToken;
    if (verify_token_mac(token) != KM_ERROR_OK) return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    const uint64_t timestamp = vsup_load_be64(token + kTokenTimestampAt);
    const uint32_t authenticator_type = vsup_load_be32(token + kTokenAuthenticatorTypeAt);

    if (mode != KM_AUTH_MODE_BEGIN) {
        if (km_get_u64le(token + kTokenChallengeAt) != operation->operationHandle) {
            vesk_log_printf(VESK_LOG_ERROR, "Challenge did not match for Per-Use authentication");
            return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
        }
    } else {
        const uint64_t now = km_get_uptime_ms();
        if (now < timestamp || now - timestamp > tee->authTimeout.value) {
            vesk_log_printf(VESK_LOG_ERROR, "Auth token verification failed");
            vesk_log_printf(VESK_LOG_ERROR, "Current uptime: %llu", (unsigned long long)now);
            vesk_log_printf(VESK_LOG_ERROR, "auth_token->timestamp: %llu", (unsigned long long)timestamp);
            vesk_log_printf(VESK_LOG_ERROR, "genkey_key_header->header.auth_timeout: %u",
                            (unsigned)tee->authTimeout.value);
            return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
        }
    }

    const uint64_t user_id = km_get_u64le(token + kTokenUserIdAt);
    const uint64_t authenticator_id = km_get_u64le(token + kTokenAuthenticatorIdAt);
    uint32_t count = tee->userSecureIdCount;
    if (count > KM_MAX_USER_SECURE_IDS) count = KM_MAX_USER_SECURE_IDS;
    for (uint32_t i = count; i-- > 0;) {
        const uint64_t sid = tee->userSecureId[i];
        if ((sid == user_id || sid == authenticator_id) && (authenticator_type & tee->userAuthType.value) != 0)
            operation->authVerified = 1;
    }
    if (operation->authVerified == 1) return KM_ERROR_OK;

    vesk_log_printf(VESK_LOG_ERROR, "auth_token->user_id: %llu", (unsigned long long)user_id);
    vesk_log_printf(VESK_LOG_ERROR, "auth_token->authenticator_id: %llu", (unsigned long long)authenticator_id);
    vesk_log_printf(VESK_LOG_ERROR, "auth_token->authenticator_type: %u", (unsigned)authenticator_type);
    vesk_log_printf(VESK_LOG_ERROR, "operation->keyblob.teeParams.userAuthType: %u",
                    (unsigned)tee->userAuthType.value);
    vesk_log_printf(VESK_LOG_ERROR, "auth_token->authenticator_type: %u", (unsigned)authenticator_type);
    return KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
}

int32_t user_auth_begin(km_operation_t *operation, uint8_t is_public) {
    if (operation == nullptr) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    clear_velocity_stage(operation);
    if (is_public) return KM_ERROR_OK;

    const km_key_context_t *key = &operation->keyblob;
    int32_t ret = KM_ERROR_OK;
    if (key->swParams.userId.present && key->teeParams.allUsers == 0 &&
        !(operation->userId.present && operation->userId.value == key->swParams.userId.value))
        ret = KM_ERROR_KEY_USER_NOT_AUTHENTICATED;
    if (ret == KM_ERROR_OK) ret = validateAuthToken(KM_AUTH_MODE_BEGIN, operation);
    if (ret == KM_ERROR_OK) ret = verifyVelocity(operation);
    if (ret == KM_ERROR_OK) ret = validateCryptPeriods(operation);
    if (ret != KM_ERROR_OK) {
        // Nothing of a refused BEGIN stays in the velocity table.
        km_velocity_abandon(operation);
        KM_LOG_FAILURE(ret);
    }
    return ret;
}

int32_t user_auth_update(km_operation_t *operation, uint8_t is_public) {
    if (is_public) return KM_ERROR_OK;
    const int32_t ret = validateAuthToken(KM_AUTH_MODE_UPDATE, operation);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t user_auth_finish(km_operation_t *operation, uint8_t is_public) {
    if (is_public) return KM_ERROR_OK;
    const int32_t ret = validateAuthToken(KM_AUTH_MODE_FINISH, operation);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

void km_velocity_commit(km_operation_t *operation) {
    if (operation == nullptr) return;
    if (operation->velocityStaged != KM_VELOCITY_NONE) {
        km_velocity_checks_t *checks = km_lookup_velocity(operation->keyblob.keyId);
        if (checks != nullptr) {
            checks->num_uses = operation->velocityNumUses;
            checks->time_last_op = operation->velocityTimeLastOp;
        }
    }
    clear_velocity_stage(operation);
}

void km_velocity_abandon(km_operation_t *operation) {
    if (operation == nullptr) return;
    // Only a record this BEGIN created goes; an existing one was not touched.
    if (operation->velocityStaged == KM_VELOCITY_CREATED) km_remove_velocity(operation->keyblob.keyId);
    clear_velocity_stage(operation);
}

VESK_END_C
