/*
 * Authorisation enforcement of key operations: user id, auth tokens
 * (within a timeout before BEGIN, or per use bound to the operation
 * handle), minimum time between operations, uses per load, validity dates.
 * Operations that use only the public key are never checked.
 *
 * The auth token (69 bytes): 0 version, 1 u64 challenge, 9 u64 user_id,
 * 17 u64 authenticator_id (little-endian), 25 u32 authenticator_type and
 * 29 u64 timestamp (big-endian, milliseconds since boot), 37 HMAC-SHA256 of
 * bytes 0..36 under the per-load auth-token key (derivation type 4).
 *
 * A BEGIN consumes a use of its key only when it succeeds: user_auth_begin
 * checks the velocity record and notes in the operation what the BEGIN
 * would change; BEGIN calls km_velocity_commit once the operation is
 * registered, or km_velocity_abandon when a later step fails.
 */
#ifndef KM_USER_AUTH_H
#define KM_USER_AUTH_H

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_AUTH_MODE_BEGIN = 0,
    KM_AUTH_MODE_UPDATE = 1,
    KM_AUTH_MODE_FINISH = 2,
};

int32_t user_auth_begin(km_operation_t *operation, uint8_t is_public);
int32_t user_auth_update(km_operation_t *operation, uint8_t is_public);
int32_t user_auth_finish(km_operation_t *operation, uint8_t is_public);

/* 0 or KM_ERROR_KEY_USER_NOT_AUTHENTICATED. */
int32_t validateAuthToken(uint32_t mode, km_operation_t *operation);

/* After a successful BEGIN: the key's use is counted and its time noted. */
void km_velocity_commit(km_operation_t *operation);

/* After a failed BEGIN: the key's velocity record is as it was before. */
void km_velocity_abandon(km_operation_t *operation);

VESK_END_C

#endif
