/*
 * Stand-ins for what the command table and the lifecycle name but other
 * modules of tessera supply: each entry here is deleted when its real
 * definition lands (a second definition fails the link, so none can be
 * forgotten).
 *
 *   command handlers         answer KM_ERROR_UNIMPLEMENTED (-100) and log it
 *   open_soter_partition     0: SOTER keeps no partition yet
 *   tz_app_get_service       every id: the empty object, result 1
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

int32_t unimplemented(const char *handler, unsigned line) {
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", handler, line, (int)KM_ERROR_UNIMPLEMENTED);
    return KM_ERROR_UNIMPLEMENTED;
}
}  // namespace

VESK_BEGIN_C

/* Attestation and device-identifier provisioning. */
int32_t attest_key(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t km_provision_attestation_key(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t km_provision_attestation_id(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t km_clean_provisioning_state(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t km_set_provisioning_success(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }

/* SOTER. */
int32_t generate_attk_key_pair(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t verify_attk_key_pair(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t export_attk_public_key(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }
int32_t get_device_id(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return unimplemented(__func__, __LINE__); }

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

VESK_END_C
