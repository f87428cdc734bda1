/*
 * What the boot chain tells tessera once per load: the root of trust
 * (SET_ROT), the boot state with the boot image's OS version and patch
 * level (SET_BOOT_STATE), and the milestone that closes both for good
 * (MILESTONE_CALL blows software fuse 1). km_get_root_of_trust builds the
 * 76-byte record from them (layouts in km_device.h).
 *
 * Requests (little-endian, variable fields through the request cursor):
 *
 *   SET_ROT          min 12   4 root-of-trust data (u32 offset, u32 length)
 *   SET_BOOT_STATE   min 16   4 u32 not read; 8 boot-state record (offset,
 *                             length), at least 48 bytes; the first 48 kept
 *   MILESTONE_CALL            nothing after the command id
 *
 * SET_ROT and SET_BOOT_STATE succeed once per load each; a second one
 * answers KM_ERROR_ROOT_OF_TRUST_ALREADY_SET and changes nothing. The
 * boot-state record is copied out of the request before it is looked at,
 * so the normal world cannot change it under the checks.
 */
#include <string.h>

#include "km_bytes.h"
#include "km_commands.h"
#include "km_crypto.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_params.h"
#include "km_rpmb.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kSetRotHeader = 12;
constexpr uint32_t kSetBootStateHeader = 16;
constexpr uint32_t kRotDataPair = 4;
constexpr uint32_t kBootStatePair = 8;

// Reused published values, with this module's causes.
constexpr int32_t kMilestoneReached = KM_ERROR_INVALID_USER_ID;              // -15: fuse 1 blown or unreadable
constexpr int32_t kFuseBlowFailed = KM_ERROR_UNSUPPORTED_PADDING_MODE;       // -10
constexpr int32_t kRootOfTrustNotSet = KM_ERROR_VERIFICATION_FAILED;         // -30

uint8_t g_rot_set;
uint8_t g_verified_boot_key[KM_VERIFIED_BOOT_KEY_SIZE];
uint8_t g_boot_state_set;
uint8_t g_boot_state[KM_BOOT_STATE_SIZE];

uint32_t boot_field(uint32_t offset) { return km_get_u32le(g_boot_state + offset); }

}  // namespace

VESK_BEGIN_C

uint32_t km_boot_patch_level_from_wire(uint32_t wire) {
    return 200000 + ((wire >> 4) & 0x7F) * 100 + (wire & 0xF);
}

uint32_t km_boot_os_version_from_wire(uint32_t wire) {
    return ((wire >> 14) & 0x7F) * 10000 + ((wire >> 7) & 0x7F) * 100 + (wire & 0x7F);
}

uint32_t km_verified_boot_state_of_color(uint32_t color) {
    switch (color) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
    default: return 3;
    }
}

void km_boot_state_copy(uint8_t out[KM_BOOT_STATE_SIZE]) { memcpy(out, g_boot_state, KM_BOOT_STATE_SIZE); }
uint8_t km_root_of_trust_is_set(void) { return g_rot_set; }
uint8_t km_boot_state_is_set(void) { return g_boot_state_set; }
uint32_t km_boot_system_version(void) { return boot_field(KM_BOOT_SYSTEM_VERSION); }
uint32_t km_boot_system_security_level(void) { return boot_field(KM_BOOT_SYSTEM_SECURITY_LEVEL); }

int32_t km_check_milestone_fuse(void) {
    uint8_t blown = 0;
    if (km_check_is_sw_fuse_blown(&blown) != 0 || blown != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "km_check_is_sw_fuse_blown failed or fuse already blown");
        return kMilestoneReached;
    }
    return KM_ERROR_OK;
}

int32_t km_set_rot(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    int32_t ret = km_check_milestone_fuse();
    if (ret != KM_ERROR_OK) return ret;
    if (g_rot_set) {
        vesk_log_printf(VESK_LOG_ERROR, "KM_ERROR_ROOT_OF_TRUST_ALREADY_SET");
        return KM_ERROR_ROOT_OF_TRUST_ALREADY_SET;
    }
    if (request_len < kSetRotHeader) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;

    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, kSetRotHeader, request_len);
    km_slice_t data = {nullptr, 0};
    ret = km_request_fetch_pair(&cursor, kRotDataPair, &data);
    if (ret != KM_ERROR_OK) return ret;
    vesk_log_printf(VESK_LOG_ERROR, "\"rot.data_length: %u\"", (unsigned)data.data_length);

    uint8_t digest[KM_VERIFIED_BOOT_KEY_SIZE];
    ret = km_hash(KM_DIGEST_SHA_2_256, data.data, data.data_length, digest, sizeof digest);
    if (ret == KM_ERROR_OK) {
        memcpy(g_verified_boot_key, digest, sizeof digest);
        g_rot_set = 1;
    }
    mem_fill(digest, 0, sizeof digest);
    return ret;
}

int32_t km_set_boot_state(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    int32_t ret = km_check_milestone_fuse();
    if (ret != KM_ERROR_OK) return ret;
    if (g_boot_state_set) {
        vesk_log_printf(VESK_LOG_ERROR, "KM_ERROR_ROOT_OF_TRUST_ALREADY_SET");
        return KM_ERROR_ROOT_OF_TRUST_ALREADY_SET;
    }
    if (request_len < kSetBootStateHeader) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;

    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, request, kSetBootStateHeader, request_len);
    km_slice_t record = {nullptr, 0};
    ret = km_request_fetch_pair(&cursor, kBootStatePair, &record);
    if (ret != KM_ERROR_OK) return ret;
    if (record.data_length < KM_BOOT_STATE_SIZE) {
        KM_LOG_BOUND(record.data_length, ">=", KM_BOOT_STATE_SIZE);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }

    memcpy(g_boot_state, record.data, KM_BOOT_STATE_SIZE);
    km_put_u32le(g_boot_state + KM_BOOT_SYSTEM_SECURITY_LEVEL,
                 km_boot_patch_level_from_wire(boot_field(KM_BOOT_SYSTEM_SECURITY_LEVEL)));
    km_put_u32le(g_boot_state + KM_BOOT_SYSTEM_VERSION, km_boot_os_version_from_wire(boot_field(KM_BOOT_SYSTEM_VERSION)));
    g_boot_state_set = 1;

    vesk_log_printf(VESK_LOG_ERROR, "\"is_unlocked: %u\"", (unsigned)boot_field(KM_BOOT_IS_UNLOCKED));
    vesk_log_printf(VESK_LOG_ERROR, "\"color: %u\"", (unsigned)boot_field(KM_BOOT_COLOR));
    vesk_log_printf(VESK_LOG_ERROR, "\"system_version: %u\"", (unsigned)boot_field(KM_BOOT_SYSTEM_VERSION));
    vesk_log_printf(VESK_LOG_ERROR, "\"system_security_level %u\"",
                    (unsigned)boot_field(KM_BOOT_SYSTEM_SECURITY_LEVEL));
    return KM_ERROR_OK;
}

int32_t km_set_milestone(const uint8_t *, uint32_t, uint8_t *, uint32_t) {
    const int32_t ret = vesk_blow_sw_fuse(KM_MILESTONE_FUSE);
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return kFuseBlowFailed;
    }
    return KM_ERROR_OK;
}

int32_t km_get_root_of_trust(km_root_of_trust_t *record, uint32_t *patch_level, uint32_t *os_version) {
    if (!g_rot_set) {
        vesk_log_printf(VESK_LOG_ERROR, "Current ROT not set");
        return kRootOfTrustNotSet;
    }
    if (record == nullptr) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    uint8_t *image = reinterpret_cast<uint8_t *>(record);
    mem_fill(image, 0, sizeof *record);
    memcpy(record->verifiedBootKey, g_verified_boot_key, KM_VERIFIED_BOOT_KEY_SIZE);
    km_put_u32le(image + offsetof(km_root_of_trust_t, verifiedBootKeyLength), KM_VERIFIED_BOOT_KEY_SIZE);
    record->deviceLocked = boot_field(KM_BOOT_IS_UNLOCKED) == 0 ? 1 : 0;
    km_put_u32le(image + offsetof(km_root_of_trust_t, verifiedBootState),
                 km_verified_boot_state_of_color(boot_field(KM_BOOT_COLOR)));
    if (patch_level != nullptr) *patch_level = km_boot_system_security_level();
    if (os_version != nullptr) *os_version = km_boot_system_version();
    return KM_ERROR_OK;
}

VESK_END_C
