/*
 * The storage gate (rpmb_init): the first command that needs replay-
 * protected storage initialises the device and opens (or adds) the
 * application's partitions; later ones only log the secure-boot line.
 *
 *   query fails                 its result; nothing changes, next command asks again
 *   no usable storage           initialised, not available: runs without storage
 *   device init fails
 *     on a secure-boot device
 *     (result other than -21)   bail out: the application stays uninitialised
 *                               and answers KM_ERROR_UNKNOWN_ERROR until reloaded
 *     otherwise                 this command runs without storage; next one retries
 *   partitions fail             their result; next command retries
 *   success                     initialised and available
 *
 * A Gatekeeper cache built while storage was unavailable held memory-only
 * records; it is dropped when storage becomes available so that the
 * partition's own records are loaded instead of being overwritten.
 */
#include "km_device.h"
#include "km_errors.h"
#include "km_log.h"
#include "km_rpmb.h"
#include "km_state.h"
#include "vesk/runtime.h"
#include "vesk/storage.h"

namespace {
// The device-init result that means "no replay-protected device here"
// rather than a failing one.
constexpr int32_t kDeviceAbsent = -21;

int32_t initialise_storage(void) {
    uint8_t usable = 0;
    int32_t ret = km_query_rpmb(&usable);
    if (ret != 0) {
        KM_LOG_FAILURE_IN("rpmb_init", ret);
        return ret;
    }
    if (usable == 0) {
        km_storage_initialised = 1;
        return 0;
    }

    ret = vesk_stor_device_init(VESK_STOR_DEVICE_RPMB, nullptr, &km_rpmb_device);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_stor_device_init error ret: %d", (int)ret);
        if (is_secure_boot_enabled() == 1 && ret != kDeviceAbsent) {
            vesk_log_printf(VESK_LOG_ERROR, "!!! secboot device && rpmb error, BAILING OUT !!!");
            km_initialised = 0;
            km_storage_initialised = 1;
            KM_LOG_FAILURE_IN("rpmb_init", KM_ERROR_SECBOOT_STORAGE_FAILED);
            return KM_ERROR_SECBOOT_STORAGE_FAILED;
        }
        km_storage_available = 0;
        return 0;
    }

    ret = open_add_km_partition();
    if (ret != 0) {
        KM_LOG_FAILURE_IN("rpmb_init", ret);
        return ret;
    }
    km_rpmb_free_caches();  // memory-only records must not reach the device
    km_storage_available = 1;
    km_storage_initialised = 1;
    return 0;
}
}  // namespace

VESK_BEGIN_C

int32_t rpmb_init(void) {
    const int32_t ret = km_storage_initialised ? 0 : initialise_storage();
    vesk_log_printf(VESK_LOG_ERROR, "\"secboot device : %u\"", (unsigned)is_secure_boot_enabled());
    return ret;
}

VESK_END_C
