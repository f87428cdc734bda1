// The provisioned objects (km_attest.h): presence, whole-content writes and
// reads through the secure-file adapter, removal, the re-provisioning
// policy and the device-identifier digests.
//
// A write replaces the object's content in one change of the store rather
// than truncating it and writing again: a power cut in between would leave
// an empty or half-written attestation key where the factory's key was.
#include "km_attest.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_key_derivation.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_properties.h"
#include "km_request_parsers.h"
#include "km_rpmb.h"
#include "support/wipe.h"
#include "vesk/objstore.h"
#include "vesk/runtime.h"

namespace {

constexpr int kOpenForUpdate = VESK_SFS_O_RDWR | VESK_SFS_O_CREAT;
constexpr uint32_t kLargestWrite = 0x7FFFFFFF;  // the adapter counts in int

const char *const kKeyObjects[] = {KM_RSA_ATTEST_KEY_OBJECT, KM_EC_ATTEST_KEY_OBJECT};

void close_object(sfs_fd fd, const char *object) {
    if (vesk_sfs_close(fd) != 0) vesk_log_printf(VESK_LOG_ERROR, "vesk_sfs_close failed for %s", object);
}

}  // namespace

VESK_BEGIN_C

const char *const km_device_id_objects[KM_DEVICE_ID_KINDS] = {"brand", "device", "product", "serial",
                                                             "imei",  "meid",   "manufacturer", "model"};

const char *km_attest_key_object(uint32_t algorithm) {
    if (algorithm == KM_ALGORITHM_RSA) return KM_RSA_ATTEST_KEY_OBJECT;
    return algorithm == KM_ALGORITHM_EC ? KM_EC_ATTEST_KEY_OBJECT : nullptr;
}

uint32_t km_is_attestation_key_present(const char *object) {
    const sfs_fd fd = vesk_sfs_open(object, VESK_SFS_O_RDONLY);
    if (fd != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "%s file already present", object);
        close_object(fd, object);
        return 1;
    }
    const int error = vesk_sfs_error();
    vesk_log_printf(VESK_LOG_ERROR, "vesk_sfs_open failed in %s", __func__);
    vesk_log_printf(VESK_LOG_ERROR, "vesk_sfs_error: %d", error);
    if (error == KM_ADAPTER_NOT_FOUND) return 0;
    vesk_log_printf(VESK_LOG_ERROR, "%s: vesk_sfs_open_failed for %s with ret: %d", __func__, object, error);
    return 1;
}

int32_t km_write_attestation_key(const char *object, const uint8_t *data, uint32_t size) {
    if (data == nullptr || size == 0 || size > kLargestWrite) {
        KM_LOG_BOUND(size, "<=", kLargestWrite);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    const sfs_fd fd = vesk_sfs_open(object, kOpenForUpdate);
    if (fd == 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_sfs_open failed for %s", object);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    uint32_t old_size = 0;
    const bool sized = vesk_sfs_getSize(fd, &old_size) == 0;
    const int written = vesk_sfs_replace(fd, data, static_cast<int>(size));
    int32_t ret = KM_ERROR_OK;
    if (written != static_cast<int>(size)) {
        KM_LOG_BOUND(written, "==", size);
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    close_object(fd, object);
    // An object this write made is not left behind empty.
    if (ret != KM_ERROR_OK && sized && old_size == 0) vesk_sfs_rm(object);
    return ret;
}

int32_t km_read_attestation_key(const char *object, uint8_t **out, uint32_t *out_size) {
    *out = nullptr;
    *out_size = 0;
    const sfs_fd fd = vesk_sfs_open(object, VESK_SFS_O_RDONLY);
    if (fd == 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_sfs_open failed for %s", object);
        vesk_log_printf(VESK_LOG_ERROR, "vesk_sfs_error: %d", vesk_sfs_error());
        return KM_ERROR_PROVISIONED_OBJECT_UNREADABLE;
    }
    uint32_t size = 0;
    int32_t ret = KM_ERROR_OK;
    // The adapter sizes and reads in int: a larger object cannot be read whole.
    if (vesk_sfs_getSize(fd, &size) != 0 || size == 0 || size > kLargestWrite) {
        KM_LOG_BOUND(size, "!=", 0);
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    uint8_t *buffer = nullptr;
    if (ret == KM_ERROR_OK) {
        buffer = static_cast<uint8_t *>(km_zalloc(size));
        if (buffer == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (ret == KM_ERROR_OK) {
        const int got = vesk_sfs_read(fd, buffer, static_cast<int>(size));
        if (got != static_cast<int>(size)) {
            KM_LOG_BOUND(got, "==", size);
            ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
        }
    }
    close_object(fd, object);
    if (ret != KM_ERROR_OK) {
        // The object may hold a private key: nothing of it stays in the heap.
        vsup_wipe_free(buffer, size, km_free);
        KM_LOG_FAILURE(ret);
        return ret;
    }
    *out = buffer;
    *out_size = size;
    return KM_ERROR_OK;
}

void km_remove_provisioned_objects(uint32_t keys, uint32_t ids) {
    if (keys == 1)
        for (const char *object : kKeyObjects) vesk_sfs_rm(object);
    if (ids == 1)
        for (const char *object : km_device_id_objects) vesk_sfs_rm(object);
}

int32_t allow_reprovisioning(void) {
    uint32_t provisioned = 0;
    if (sfs_rpmb_get(&provisioned) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: sfs_rpmb_get failed", __func__);
        return KM_ERROR_REPROVISIONING_REFUSED;
    }
    if (provisioned == 0) return KM_ERROR_OK;
    uint32_t allowed = 0;
    if (get_allow_reprovision(&allowed) == KM_ERROR_OK && allowed != 0) return KM_ERROR_OK;
    vesk_log_printf(VESK_LOG_ERROR, "RPMB: Device ID provisioning not allowed");
    return KM_ERROR_REPROVISIONING_REFUSED;
}

int32_t persist_device_ids(const km_buffer_t *digest, const char *object) {
    if (digest->data == nullptr) return KM_ERROR_OK;
    vesk_log_printf(VESK_LOG_ERROR, "filename: \"%s\"", object);
    const int32_t ret = km_write_attestation_key(object, digest->data, digest->data_length);
    if (ret != KM_ERROR_OK) vesk_log_printf(VESK_LOG_ERROR, "km_write_attestation_key failed for file: %s", object);
    return ret;
}

int32_t validate_device_ids(const km_buffer_t *requested, const char *object) {
    if (requested->data == nullptr) return KM_ERROR_OK;
    uint8_t *stored = nullptr;
    uint32_t stored_len = 0;
    int32_t ret = km_read_attestation_key(object, &stored, &stored_len);
    if (ret == KM_ERROR_OK && stored_len != KM_DEVICE_ID_DIGEST_SIZE) ret = KM_ERROR_CANNOT_ATTEST_IDS;
    if (ret == KM_ERROR_OK)
        ret = hmacVerifyDeviceId(1, requested->data, requested->data_length, stored, stored_len);
    vsup_wipe_free(stored, stored_len, km_free);
    if (ret == KM_ERROR_OK) return KM_ERROR_OK;
    vesk_log_printf(VESK_LOG_ERROR, "%s: %s does not match", __func__, object);
    return KM_ERROR_CANNOT_ATTEST_IDS;
}

VESK_END_C
