/*
 * CONFIGURE: the normal-world Keymaster reports the system image's OS
 * version and patch level, and tessera checks them against what the boot
 * image reported through SET_BOOT_STATE (zeros before it).
 *
 * Request: min 12 bytes, parameter list at 4 (built and logged by
 * deserializeConfigure). Entries, in order:
 *
 *   KM_TAG_OS_PATCHLEVEL (UINT 706)   must equal the boot's patch level
 *   KM_TAG_OS_VERSION    (UINT 705)   must equal the boot's OS version
 *   anything else                     KM_ERROR_INVALID_TAG
 *
 * Outcomes: an empty list answers 0 and changes nothing; a mismatch clears
 * the configured flag and answers KM_ERROR_INVALID_ARGUMENT; both values
 * present and matching set the flag; a list that lacks one of them answers
 * KM_ERROR_INVALID_ARGUMENT and clears the initialised flag, so every later
 * command answers KM_ERROR_UNKNOWN_ERROR until the application is loaded
 * again.
 */
#include "km_commands.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_params.h"
#include "km_request_parsers.h"
#include "km_state.h"
#include "vesk/runtime.h"

namespace {

void log_patch_level_mismatch(uint32_t boot, uint32_t system) {
    vesk_log_printf(VESK_LOG_ERROR, "!!! The OS Security Patch Level in BOOT Image does not match SYSTEM Image !!!");
    vesk_log_printf(VESK_LOG_ERROR, "!!! BOOT Image Version: %u !!!", (unsigned)boot);
    vesk_log_printf(VESK_LOG_ERROR, "!!! SYSTEM Image Version: %u !!!", (unsigned)system);
    vesk_log_printf(VESK_LOG_ERROR, "Please ensure Boot And System image with the same OS Security Patch Level is flashed");
}

void log_version_mismatch(uint32_t boot, uint32_t system) {
    vesk_log_printf(VESK_LOG_ERROR, "!!! The System Version in BOOT Image does not match SYSTEM Image !!!");
    vesk_log_printf(VESK_LOG_ERROR, "!!! BOOT Image Version: %u !!!", (unsigned)boot);
    vesk_log_printf(VESK_LOG_ERROR, "!!! SYSTEM Image Version: %u !!!", (unsigned)system);
    vesk_log_printf(VESK_LOG_ERROR, "Please ensure Boot And System image with the same version is flashed");
}

void log_value_missing(uint32_t boot_version, uint32_t boot_patch_level, uint32_t version_present,
                       uint32_t patch_level_present) {
    vesk_log_printf(VESK_LOG_ERROR, "!!! The System Version or OS Security Patch Level not provided !!!");
    vesk_log_printf(VESK_LOG_ERROR, "!!! BOOT Image Version: %u !!!", (unsigned)boot_version);
    vesk_log_printf(VESK_LOG_ERROR, "!!! BOOT Image Security Patch Level: %u !!!", (unsigned)boot_patch_level);
    vesk_log_printf(VESK_LOG_ERROR, "system_version_present: %u system_patch_level_present: %u",
                    (unsigned)version_present, (unsigned)patch_level_present);
    vesk_log_printf(VESK_LOG_ERROR, "Please ensure Boot And SYstem image with the same version is flashed");
}

}  // namespace

VESK_BEGIN_C

int32_t configure_key(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    km_param_list_t list;
    const int32_t ret = deserializeConfigure(request, request_len, &list);
    if (ret != KM_ERROR_OK) return ret;
    if (list.count == 0) return KM_ERROR_OK;

    const uint32_t boot_patch_level = km_boot_system_security_level();
    const uint32_t boot_version = km_boot_system_version();
    uint32_t patch_level_present = 0;
    uint32_t version_present = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        const km_param_t *entry = &list.entries[i];
        const uint32_t tag = km_param_tag(entry);
        const uint32_t value = km_param_u32(entry);
        if (tag == KM_TAG_OS_PATCHLEVEL) {
            if (value != boot_patch_level) {
                log_patch_level_mismatch(boot_patch_level, value);
                km_configured = 0;
                return KM_ERROR_INVALID_ARGUMENT;
            }
            vesk_log_printf(VESK_LOG_ERROR, "!!! BOOT Image Security Level(boot): %u !!!", (unsigned)boot_patch_level);
            vesk_log_printf(VESK_LOG_ERROR, "!!! BOOT Image Security Level(system): %u !!!", (unsigned)value);
            patch_level_present = 1;
        } else if (tag == KM_TAG_OS_VERSION) {
            if (value != boot_version) {
                log_version_mismatch(boot_version, value);
                km_configured = 0;
                return KM_ERROR_INVALID_ARGUMENT;
            }
            vesk_log_printf(VESK_LOG_ERROR, "!!! BOOT Image Version (boot): %u !!!", (unsigned)boot_version);
            vesk_log_printf(VESK_LOG_ERROR, "!!! BOOT Image Version (system): %u !!!", (unsigned)value);
            version_present = 1;
        } else {
            vesk_log_printf(VESK_LOG_ERROR, "Tag: %u", (unsigned)tag);
            return KM_ERROR_INVALID_TAG;
        }
    }

    if (patch_level_present && version_present) {
        km_configured = 1;
        return KM_ERROR_OK;
    }
    log_value_missing(boot_version, boot_patch_level, version_present, patch_level_present);
    km_initialised = 0;
    return KM_ERROR_INVALID_ARGUMENT;
}

VESK_END_C
