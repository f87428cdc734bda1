// PROVISION_DEVICE_IDS, DESTROY_DEVICE_IDS and SET_PROVISIONING_SUCCESS.
//
// Device identifiers are kept only as their HMAC-SHA512 digests. A
// provisioning request is read whole before any object changes: each
// identifier it gives replaces its object in one change, and only then do
// the identifiers it leaves out go, so a malformed request or a power cut
// never costs the identifiers provisioned before.
#include "km_attest.h"
#include "km_bytes.h"
#include "km_commands.h"
#include "km_errors.h"
#include "km_log.h"
#include "km_request_parsers.h"
#include "km_rpmb.h"
#include "vesk/mem.h"
#include "vesk/objstore.h"
#include "vesk/runtime.h"

namespace {

int32_t provision_ids(const uint8_t *request, uint32_t request_len, km_operation_t *op) {
    int32_t ret = deserializeDeviceIdProvisioning(request, request_len, op);
    if (ret != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "deserializeDeviceIdProvisioning failed with ret: %d", (int)ret);
        return ret;
    }
    for (uint32_t k = 0; k < KM_DEVICE_ID_KINDS; ++k) {
        ret = persist_device_ids(&op->deviceIds[k], km_device_id_objects[k]);
        if (ret != KM_ERROR_OK) {
            vesk_log_printf(VESK_LOG_ERROR, "persist_device_ids failed with ret: %d", (int)ret);
            return ret;
        }
    }
    for (uint32_t k = 0; k < KM_DEVICE_ID_KINDS; ++k) {
        if (op->deviceIds[k].data != nullptr) continue;
        vesk_sfs_rm(km_device_id_objects[k]);
        if (km_is_attestation_key_present(km_device_id_objects[k])) {
            vesk_log_printf(VESK_LOG_ERROR, "Device ID already provisioned");
            return KM_ERROR_DEVICE_ID_STILL_PRESENT;
        }
    }
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

int32_t km_provision_attestation_id(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    int32_t ret = allow_reprovisioning();
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    mem_fill(op, 0, sizeof *op);
    ret = provision_ids(request, request_len, op);
    km_operation_free(op);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t km_clean_provisioning_state(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    if (request_len < KM_DESTROY_DEVICE_IDS_HEADER) {
        KM_LOG_BOUND(request_len, ">=", KM_DESTROY_DEVICE_IDS_HEADER);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    // Scope 0 (identifiers only) is open also after provisioning succeeded.
    if (km_get_u32le(request + 4) == 0) {
        km_remove_provisioned_objects(0, 1);
        return KM_ERROR_OK;
    }
    const int32_t ret = allow_reprovisioning();
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    km_remove_provisioned_objects(1, 1);
    return KM_ERROR_OK;
}

int32_t km_set_provisioning_success(const uint8_t *, uint32_t, uint8_t *, uint32_t) {
    const int32_t ret = sfs_rpmb_set();
    if (ret != 0) vesk_log_printf(VESK_LOG_ERROR, "sfs_rpmb_set failed with ret: %d", (int)ret);
    return ret;
}

VESK_END_C
