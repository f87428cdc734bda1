/*
 * tessera's start-up and shutdown hooks, called by the runtime: start-up
 * from the entry object's first invocation, shutdown from the application
 * object's shutdown operation. After shutdown every command answers
 * KM_ERROR_UNKNOWN_ERROR.
 */
#include "km_handles.h"
#include "km_rpmb.h"
#include "km_soter_attk.h"
#include "km_state.h"
#include "vesk/runtime.h"

VESK_BEGIN_C

void tz_app_startup(void) {
    km_initialised = 1;
    vesk_log_printf(VESK_LOG_ERROR, "KEYMASTER Init ");
}

void tz_app_teardown(void) {
    km_initialised = 0;
    km_rpmb_free_caches();
    soter_image_free();  // the decrypted ATTK does not outlive the application
    km_clear_handles();
    vesk_log_printf(VESK_LOG_ERROR, "Keymaster App shutdown");
}

VESK_END_C
