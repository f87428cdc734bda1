// The four SOTER commands: generate the ATTK (once per partition), verify
// it, export its public key, and give out the SOTER device id. Each first
// reads enable_soter and answers KM_ERROR_SOTER_DISABLED while it is 0.
//
//   GENERATE_ATTK       request: at least 8 bytes, copies in the low byte
//                       of the u32 at 4 (more than 4 store 4; 0 is refused
//                       before anything is generated or written)
//   EXPORT_ATTK_PUBLIC  response: 4 u32 12, 8 u32 64 + n + e lengths, then
//                       at 12 RSA material holding n and e only (its table
//                       at 12, the six unused entries zero, the values at 76)
//   GET_DEVICE_ID       response (at least 28 bytes): 4 u32 12, 8 u32 16,
//                       12 the device id
#include "km_alg_rsa.h"
#include "km_bytes.h"
#include "km_commands.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_properties.h"
#include "km_soter.h"
#include "km_soter_attk.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kGenerateRequest = 8;
constexpr uint32_t kCopiesAt = 4;
constexpr uint32_t kDataAt = 12;
constexpr uint32_t kDeviceIdResponse = kDataAt + KM_SOTER_DEVICE_ID_SIZE;
constexpr uint64_t kAttkExponent = 65537;

bool soter_enabled() {
    uint32_t enabled = 0;
    return get_soter_enable(&enabled) == KM_ERROR_OK && enabled != 0;
}

// A fresh RSA-2048 key, e = 65537, as key material in op.
int32_t generate_rsa(km_operation_t *op) {
    km_tee_params_t *t = &op->keyblob.teeParams;
    t->keySize.present = 1;
    t->keySize.value = KM_SOTER_ATTK_BITS;
    t->rsaPublicExponent.present = 1;
    t->rsaPublicExponent.value = kAttkExponent;
    return rsa_generate(op);
}

}  // namespace

VESK_BEGIN_C

int32_t generate_attk_key_pair(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    if (!soter_enabled()) return KM_ERROR_SOTER_DISABLED;
    if (request_len < kGenerateRequest) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    const uint32_t wanted = km_get_u32le(request + kCopiesAt) & 0xFF;
    if (wanted == 0) {
        vesk_log_printf(VESK_LOG_ERROR, "SOTER: an ATTK needs at least one copy");
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    const uint32_t copies = wanted < KM_SOTER_MAX_COPIES ? wanted : (uint32_t)KM_SOTER_MAX_COPIES;

    int32_t ret = get_validated_attk();
    if (ret == KM_ERROR_SOTER_NO_STORAGE) {
        vesk_log_printf(VESK_LOG_ERROR, "RPMB not provisioned");
        return ret;
    }
    if (ret != KM_ERROR_SOTER_NOT_SET) {
        vesk_log_printf(VESK_LOG_ERROR, "ATTK already provisioned");
        return KM_ERROR_SOTER_ATTK_INVALID;
    }
    auto *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    ret = generate_rsa(op);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
    } else if (static_cast<uint64_t>(op->keyblob.key_material_size) + KM_SOTER_RECORD_HEADER > KM_SOTER_COPY_SIZE) {
        ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    } else {
        ret = store_attk(op->keyblob.keyMaterial, op->keyblob.key_material_size, copies);
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    }
    km_operation_free(op);  // wipes the material
    return ret;
}

int32_t verify_attk_key_pair(const uint8_t *, uint32_t, uint8_t *, uint32_t) {
    if (!soter_enabled()) return KM_ERROR_SOTER_DISABLED;
    const int32_t ret = get_validated_attk();
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t export_attk_public_key(const uint8_t *, uint32_t, uint8_t *response, uint32_t response_len) {
    if (!soter_enabled()) return KM_ERROR_SOTER_DISABLED;
    int32_t ret = get_validated_attk();
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    uint32_t material_len = 0;
    const uint8_t *material = soter_attk_material(&material_len);
    const km_rsa_value_t n = km_rsa_material_value(material, KM_RSA_N);
    const km_rsa_value_t e = km_rsa_material_value(material, KM_RSA_E);
    const uint64_t data_len = static_cast<uint64_t>(KM_RSA_HEADER_SIZE) + n.length + e.length;
    if (response_len < kDataAt + data_len) {
        vesk_log_printf(VESK_LOG_ERROR, "rsplen: %u", (unsigned)response_len);
        vesk_log_printf(VESK_LOG_ERROR, "required len: %u", (unsigned)(kDataAt + data_len));
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    uint8_t *data = response + kDataAt;
    km_put_u32le(response + 4, kDataAt);
    km_put_u32le(response + 8, static_cast<uint32_t>(data_len));
    km_put_u32le(data, KM_RSA_HEADER_SIZE);
    km_put_u32le(data + 4, n.length);
    km_put_u32le(data + 8, KM_RSA_HEADER_SIZE + n.length);
    km_put_u32le(data + 12, e.length);
    mem_fill(data + 16, 0, KM_RSA_HEADER_SIZE - 16);  // the other six entries carry nothing
    memcpy_bounded(data + KM_RSA_HEADER_SIZE, n.length, n.data, n.length);
    memcpy_bounded(data + KM_RSA_HEADER_SIZE + n.length, e.length, e.data, e.length);
    return KM_ERROR_OK;
}

int32_t get_device_id(const uint8_t *, uint32_t, uint8_t *response, uint32_t response_len) {
    if (!soter_enabled()) return KM_ERROR_SOTER_DISABLED;
    if (response_len < kDeviceIdResponse) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    uint8_t id[KM_SOTER_DEVICE_ID_SIZE];
    const int32_t ret = query_device_id(id);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    vesk_log_printf(VESK_LOG_ERROR, "\"device_id->provider_id: %u\"", (unsigned)km_get_u32le(id));
    vesk_log_printf(VESK_LOG_ERROR, "\"device_id->model_id: %u\"", (unsigned)km_get_u32le(id + 4));
    vesk_log_printf(VESK_LOG_ERROR, "\"device_id->sn: %llu\"", (unsigned long long)km_get_u64le(id + 8));
    km_put_u32le(response + 4, kDataAt);
    km_put_u32le(response + 8, KM_SOTER_DEVICE_ID_SIZE);
    memcpy_bounded(response + kDataAt, KM_SOTER_DEVICE_ID_SIZE, id, sizeof id);
    return KM_ERROR_OK;
}

VESK_END_C
