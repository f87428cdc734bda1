/*
 * The device, boot and root-of-trust state of tessera and the commands that
 * feed it: SET_ROT, SET_BOOT_STATE, CONFIGURE and MILESTONE_CALL (the
 * handlers are declared in km_commands.h), the device-state area moved
 * to and from a normal-world buffer, GET_AUTH_TOKEN_KEY, and whether the
 * device boots securely.
 *
 * Per-load state (zero at load): the root-of-trust-set flag with the
 * verified-boot key (SHA-256 of the SET_ROT data), and the boot-state-set
 * flag with the 48-byte boot-state record as SET_BOOT_STATE left it:
 *
 *   0   u32 is_unlocked
 *   4   32 bytes, not interpreted
 *   36  u32 color (verified-boot colour)
 *   40  u32 system_version         (OS version, converted: major*10000 + minor*100 + sub-minor)
 *   44  u32 system_security_level  (OS patch level, converted: YYYYMM)
 *
 * The root-of-trust record (km_root_of_trust_t, km_operation.h) as
 * km_get_root_of_trust fills it; this byte image enters the per-blob key
 * derivation, so every unused byte is zero:
 *
 *   0   64  verified-boot key: 32 bytes of SHA-256, 32 zero bytes
 *   64  4   key length, u32 little-endian, always 32
 *   68  1   device locked: 1 when is_unlocked is 0
 *   69  3   zero
 *   72  4   verified-boot state, u32 little-endian: colour 0 -> 0, 1 -> 2, 2 -> 1, 3 or more -> 3
 *
 * Names: the handlers and km_get_root_of_trust are the system's own;
 * km_boot_* read or convert the boot state, km_*_shared_buffer share a
 * normal-world range.
 */
#ifndef KM_DEVICE_H
#define KM_DEVICE_H

#include <stddef.h>

#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_BOOT_STATE_SIZE = 48,
    KM_BOOT_IS_UNLOCKED = 0,
    KM_BOOT_COLOR = 36,
    KM_BOOT_SYSTEM_VERSION = 40,
    KM_BOOT_SYSTEM_SECURITY_LEVEL = 44,

    KM_VERIFIED_BOOT_KEY_SIZE = 32,
    KM_DEVICE_STATE_MIN_BUFFER = 4096,
};

/* Boot-state conversions, as SET_BOOT_STATE applies them. */
uint32_t km_boot_patch_level_from_wire(uint32_t wire); /* 200000 + year*100 + month */
uint32_t km_boot_os_version_from_wire(uint32_t wire);  /* major*10000 + minor*100 + sub-minor */
uint32_t km_verified_boot_state_of_color(uint32_t color);

/* The boot-state record (zeros before SET_BOOT_STATE) and the two set
 * flags. */
void km_boot_state_copy(uint8_t out[KM_BOOT_STATE_SIZE]);
uint8_t km_root_of_trust_is_set(void);
uint8_t km_boot_state_is_set(void);
uint32_t km_boot_system_version(void);
uint32_t km_boot_system_security_level(void);

/* The current root-of-trust record with the boot's OS patch level and OS
 * version: 0, or KM_ERROR_VERIFICATION_FAILED while SET_ROT has not
 * succeeded. */
int32_t km_get_root_of_trust(km_root_of_trust_t *record, uint32_t *patch_level, uint32_t *os_version);

/* 1 when the device's security state says secure boot (also when the state
 * cannot be read), else 0. The storage gate asks it to decide what a failed
 * device initialisation means. */
uint32_t is_secure_boot_enabled(void);

/* Software fuse 1, which MILESTONE_CALL blows: 0 while it is intact, else
 * (blown, or the query failed; logged) KM_ERROR_INVALID_USER_ID, the value
 * the boot-time and device-state commands answer once they are closed. */
int32_t km_check_milestone_fuse(void);

/* A normal-world range shared for the duration of a transfer: register and
 * prepare it for secure reading; prepare it for normal-world reading and
 * deregister it. 0 or the platform's failure; a failed preparation for
 * normal-world reading leaves the range registered. */
int32_t km_register_shared_buffer(void *address, uint32_t length);
int32_t km_deregister_shared_buffer(void *address, uint32_t length);

VESK_END_C

#ifdef __cplusplus
static_assert(offsetof(km_root_of_trust_t, verifiedBootKeyLength) == 64, "key length at 64");
static_assert(offsetof(km_root_of_trust_t, deviceLocked) == 68, "device locked at 68");
static_assert(offsetof(km_root_of_trust_t, verifiedBootState) == 72, "verified-boot state at 72");
static_assert(sizeof(km_root_of_trust_t) == 76, "the root of trust is 76 bytes");
#endif

#endif
