/*
 * Stand-ins for what the command table and the lifecycle name but other
 * modules of tessera supply: each entry here is deleted when its real
 * definition lands (a second definition fails the link, so none can be
 * forgotten).
 *
 *   command handlers         answer KM_ERROR_UNIMPLEMENTED (-100) and log it
 *   getDerivedKey            type 4 (the auth-token key) only: 32 random
 *                            bytes drawn once per load; every other type
 *                            answers KM_ERROR_UNIMPLEMENTED
 *   open_soter_partition     0: SOTER keeps no partition yet
 *   tz_app_get_service       every id: the empty object, result 1
 *   km_clear_handle_tables   nothing to empty yet
 */
#include "km_commands.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_lifecycle.h"
#include "km_rpmb.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {
constexpr int32_t kNoService = 1;

constexpr uint32_t kAuthTokenKeySize = 32;
uint8_t g_auth_token_key[kAuthTokenKeySize];
uint8_t g_auth_token_key_drawn;

int32_t unimplemented(const char *handler, unsigned line) {
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", handler, line, (int)KM_ERROR_UNIMPLEMENTED);
    return KM_ERROR_UNIMPLEMENTED;
}
}  // namespace

VESK_BEGIN_C

/* Key commands and operation handles. */
int32_t genKeyHandler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t getKeyCharacteristics(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t importKeyHandler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t exportKeyHandler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t operation_delete_handler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t operation_delete_all_handler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t operation_begin_handler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t operation_update_handler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t operation_finish_handler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t operation_abort_handler(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t key_upgrade(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }

/* Attestation and device-identifier provisioning. */
int32_t attest_key(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t km_provision_attestation_key(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t km_provision_attestation_id(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t km_clean_provisioning_state(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t km_set_provisioning_success(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }

/* Gatekeeper. */
int32_t enroll(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t verify(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t delete_user(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t delete_all_users(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }

/* SOTER. */
int32_t generate_attk_key_pair(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t verify_attk_key_pair(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t export_attk_public_key(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t get_device_id(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }

/* Key derivation of key-blob protection. */
int32_t getDerivedKey(uint32_t type, uint8_t *out, uint32_t out_len) {
    if (type != KM_DERIVED_KEY_AUTH_TOKEN) return unimplemented(__func__, __LINE__);
    if (out == nullptr || out_len != kAuthTokenKeySize) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    if (!g_auth_token_key_drawn) {
        if (vesk_random_bytes(g_auth_token_key, kAuthTokenKeySize) != kAuthTokenKeySize) {
            mem_fill(g_auth_token_key, 0, kAuthTokenKeySize);
            return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
        }
        g_auth_token_key_drawn = 1;
    }
    memcpy_bounded(out, out_len, g_auth_token_key, kAuthTokenKeySize);
    return KM_ERROR_OK;
}

/* SOTER's partition and service object. */
int32_t open_soter_partition(void) { return 0; }

int32_t tz_app_get_service(uint32_t service_id, vesk_invoke_fn caller_invoke, void *caller_context,
                           vesk_invoke_arg *out_object) {
    (void)service_id;
    (void)caller_invoke;
    (void)caller_context;
    out_object->o.invoke = nullptr;
    out_object->o.context = nullptr;
    return kNoService;
}

/* Operation handles. */
void km_clear_handle_tables(void) {}

VESK_END_C
