/*
 * Test hooks 0x7E04xxxx: key derivation and key blobs on the arguments of
 * the hook request (layout and ids in km_hooks_keyblob.h). Operations are
 * built from km_zalloc and released with km_operation_free, so the heap
 * words show whether a piece left anything behind.
 */
#include "km_device.h"
#include "km_errors.h"
#include "km_hooks.h"
#include "km_hooks_args.h"
#include "km_hooks_keyblob.h"
#include "km_key_derivation.h"
#include "km_keyblob.h"
#include "km_operation.h"
#include "km_params.h"
#include "vesk/runtime_state.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr int32_t kShort = KM_ERROR_INVALID_INPUT_LENGTH;
constexpr int32_t kUnknown = KM_ERROR_INVALID_TAG;

using namespace km_hooks;

uint8_t *heap_copy(const blob &b) {
    uint8_t *p = static_cast<uint8_t *>(km_zalloc(b.len + 1));
    if (p != nullptr && b.len != 0) memcpy_bounded(p, b.len, b.data, b.len);
    return p;
}

void wipe_free(uint8_t *p, uint32_t len) {
    if (p == nullptr) return;
    mem_fill(p, 0, len);
    km_free(p);
}

// The result and the len bytes of a heap buffer of len + 1, which is then
// wiped and released.
void answer_bytes(out &o, int32_t result, uint8_t *buf, uint32_t len) {
    put_u32(o, static_cast<uint32_t>(result));
    put_bytes(o, buf, len);
    wipe_free(buf, len + 1);
}

// Application values into the operation; false when the request is short.
bool take_application(args &a, km_operation_t *op) {
    const uint32_t flags = next_u32(a);
    const blob id = next_blob(a), data = next_blob(a);
    if (!a.ok) return false;
    if (flags & KM_HOOK_APP_ID) km_buffer_copy(&op->applicationId, id.data, id.len);
    if (flags & KM_HOOK_APP_DATA) km_buffer_copy(&op->applicationData, data.data, data.len);
    return true;
}

int32_t derived_key(args &a, out &o) {
    const uint32_t type = next_u32(a), out_len = next_u32(a);
    if (!a.ok) return kShort;
    uint8_t *buf = static_cast<uint8_t *>(km_zalloc(out_len + 1));
    answer_bytes(o, getDerivedKey(type, out_len != 0 ? buf : nullptr, out_len), buf, out_len);
    return 0;
}

int32_t device_bound_key(args &a, out &o) {
    const uint32_t iterate = next_u32(a), out_len = next_u32(a);
    const blob input = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *buf = static_cast<uint8_t *>(km_zalloc(out_len + 1));
    answer_bytes(o, getDeviceBoundDerivedKey(iterate, input.data, input.len, buf, out_len), buf, out_len);
    return 0;
}

int32_t gk_key(args &a, out &o) {
    const uint64_t prefix = next_u64(a);
    const uint32_t out_len = next_u32(a);
    const blob data = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *buf = static_cast<uint8_t *>(km_zalloc(out_len + 1));
    answer_bytes(o, getGkDerivedKey(prefix, data.data, data.len, buf, out_len), buf, out_len);
    return 0;
}

typedef int32_t (*mac_check_fn)(uint32_t mode, const uint8_t *data, uint32_t data_len, uint8_t *mac,
                                uint32_t mac_len);

// u32 mode, blob data, blob mac: the check runs on a heap copy of the mac.
int32_t mac_check(args &a, out &o, mac_check_fn check) {
    const uint32_t mode = next_u32(a);
    const blob data = next_blob(a), mac = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *buf = heap_copy(mac);
    answer_bytes(o, check(mode, data.data, data.len, buf, mac.len), buf, mac.len);
    return 0;
}


km_operation_t *new_operation() {
    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op == nullptr) return nullptr;
    uint32_t patch = 0, version = 0;
    km_get_root_of_trust(&op->rootOfTrust, &patch, &version);
    return op;
}

int32_t blob_crypt(args &a, out &o) {
    const uint32_t direction = next_u32(a);
    const uint64_t key_id = next_u64(a);
    km_operation_t *op = new_operation();
    if (op == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    op->keyblob.keyId = key_id;
    const bool app = take_application(a, op);
    const blob iv = next_blob(a), tag = next_blob(a), data = next_blob(a);
    if (!app || !a.ok) {
        km_operation_free(op);
        return kShort;
    }
    uint8_t *iv_buf = heap_copy(iv), *tag_buf = heap_copy(tag), *data_buf = heap_copy(data);
    put_u32(o, static_cast<uint32_t>(
                   encryptDecryptKeyBlob(direction, data_buf, data.len, iv_buf, iv.len, tag_buf, tag.len, op)));
    put_bytes(o, tag_buf, tag.len);
    put_bytes(o, data_buf, data.len);
    wipe_free(iv_buf, iv.len + 1);
    wipe_free(tag_buf, tag.len + 1);
    wipe_free(data_buf, data.len + 1);
    km_operation_free(op);
    return 0;
}

int32_t blob_read(args &a, out &o) {
    const uint32_t decrypt = next_u32(a), check = next_u32(a);
    const blob key_blob = next_blob(a);
    km_operation_t *op = new_operation();
    if (op == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if (!take_application(a, op) || !a.ok) {
        km_operation_free(op);
        return kShort;
    }
    const int32_t ret = deserializeKeyBlobCommon(key_blob.data, key_blob.len, op, decrypt, check);
    uint8_t header[KM_KEYBLOB_HEADER_SIZE] = {};
    km_keyblob_pack_params(&op->keyblob, header);
    put_u32(o, static_cast<uint32_t>(ret));
    put_bytes(o, header, KM_KEYBLOB_PARAMS_END);
    put_u32(o, op->keyblob.key_material_size);
    put_bytes(o, op->keyblob.keyMaterial, op->keyblob.key_material_size);
    km_operation_free(op);
    return 0;
}

int32_t blob_write(args &a, out &o) {
    const uint32_t offset = next_u32(a), response_len = next_u32(a);
    const blob params = next_blob(a), material = next_blob(a);
    if (!a.ok || params.len < KM_KEYBLOB_PARAMS_END) return kShort;
    km_operation_t *op = new_operation();
    if (op == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if (!take_application(a, op)) {
        km_operation_free(op);
        return kShort;
    }
    uint8_t header[KM_KEYBLOB_HEADER_SIZE] = {};
    memcpy_bounded(header, sizeof header, params.data, KM_KEYBLOB_PARAMS_END);
    int32_t ret = km_keyblob_unpack_params(header, &op->keyblob);
    if (ret == KM_ERROR_OK && material.len != 0) {
        op->keyblob.keyMaterial = static_cast<uint8_t *>(km_zalloc(material.len));
        if (op->keyblob.keyMaterial == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
        else {
            memcpy_bounded(op->keyblob.keyMaterial, material.len, material.data, material.len);
            op->keyblob.key_material_size = material.len;
        }
    }
    uint8_t *response = static_cast<uint8_t *>(km_zalloc(response_len + 1));
    uint32_t end = 0, len = 0;
    if (ret == KM_ERROR_OK) ret = serializeCommon(offset, response, response_len, op, &end, &len);
    put_u32(o, static_cast<uint32_t>(ret));
    put_u32(o, end);
    put_u32(o, len);
    put_bytes(o, response, response_len);
    wipe_free(response, response_len + 1);
    km_operation_free(op);
    return 0;
}

int32_t dispatch(uint32_t id, args &a, out &o) {
    switch (id) {
    case KM_HOOK_DERIVED_KEY: return derived_key(a, o);
    case KM_HOOK_DEVICE_BOUND_KEY: return device_bound_key(a, o);
    case KM_HOOK_GK_KEY: return gk_key(a, o);
    case KM_HOOK_DEVICE_ID_HMAC: return mac_check(a, o, hmacVerifyDeviceId);
    case KM_HOOK_BLOB_CRYPT: return blob_crypt(a, o);
    case KM_HOOK_BLOB_READ: return blob_read(a, o);
    case KM_HOOK_BLOB_WRITE: return blob_write(a, o);
    case KM_HOOK_BLOB_MAC: return mac_check(a, o, hmacVerifyKeyBlob);
    default: return kUnknown;
    }
}

}  // namespace

VESK_BEGIN_C

int32_t km_hooks_keyblob(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len) {
    if (req_len < 4) return kShort;
    return run_measured(dispatch, id, req, req_len, rsp, rsp_len);
}

VESK_END_C
