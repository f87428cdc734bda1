/*
 * Test hooks 0x7E03xxxx: run one adapter of the crypto layer, or read the
 * device and boot state, on the arguments of the hook request (layout and
 * ids in km_hooks_crypto.h). Every buffer a hook works on comes from the
 * application heap and is freed before the answer is finished, so the two
 * heap words show whether the piece left anything behind.
 */
#include <string.h>

#include "km_bytes.h"
#include "km_crypto.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_hooks.h"
#include "km_hooks_args.h"
#include "km_hooks_crypto.h"
#include "km_keymaster_defs.h"
#include "km_operation.h"
#include "vesk/runtime_state.h"
#include "vesk/basalt_stubs.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr int32_t kShort = KM_ERROR_INVALID_INPUT_LENGTH;
constexpr int32_t kUnknown = KM_ERROR_INVALID_TAG;
constexpr uint32_t kMaxChunks = 16;
constexpr uint32_t kGcmTagRoom = 16;

using namespace km_hooks;

// A heap copy of a blob (at least one byte, plus room extra bytes).
uint8_t *heap_copy(const blob &b, uint32_t room = 0) {
    uint8_t *p = static_cast<uint8_t *>(malloc(b.len + room + 1));
    if (p != nullptr && b.len != 0) memcpy(p, b.data, b.len);
    return p;
}

void wipe_free(uint8_t *p, uint32_t len) {
    if (p == nullptr) return;
    mem_fill(p, 0, len);
    free(p);
}

int32_t hash(args &a, out &o) {
    const uint32_t digest = next_u32(a), out_len = next_u32(a);
    const blob data = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *md = static_cast<uint8_t *>(malloc(out_len + 1));
    put_u32(o, static_cast<uint32_t>(km_hash(digest, data.data, data.len, md, out_len)));
    put_bytes(o, md, out_len);
    wipe_free(md, out_len + 1);
    return 0;
}

int32_t hmac(args &a, out &o) {
    const uint32_t digest = next_u32(a), out_len = next_u32(a);
    const blob key = next_blob(a), data = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *mac = static_cast<uint8_t *>(malloc(out_len + 1));
    put_u32(o, static_cast<uint32_t>(km_hmac(digest, data.data, data.len, key.data, key.len, mac, out_len)));
    put_bytes(o, mac, out_len);
    wipe_free(mac, out_len + 1);
    return 0;
}

int32_t keyblob(args &a, out &o) {
    const uint32_t direction = next_u32(a);
    const blob key = next_blob(a), iv = next_blob(a), tag = next_blob(a), data = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *tag_buf = heap_copy(tag);
    uint8_t *data_buf = heap_copy(data);
    put_u32(o, static_cast<uint32_t>(KM2_Cipher_keyBlob(direction, key.data, key.len, iv.data, iv.len, tag_buf, tag.len,
                                                        data_buf, data.len)));
    put_bytes(o, tag_buf, tag.len);
    put_bytes(o, data_buf, data.len);
    wipe_free(tag_buf, tag.len + 1);
    wipe_free(data_buf, data.len + 1);
    return 0;
}

int32_t device_kdf(args &a, out &o) {
    const uint32_t out_len = next_u32(a);
    const blob input = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *key = static_cast<uint8_t *>(malloc(out_len + 1));
    put_u32(o, static_cast<uint32_t>(km_device_kdf(input.data, input.len, key, out_len)));
    put_bytes(o, key, out_len);
    wipe_free(key, out_len + 1);
    return 0;
}

int32_t platform_kdf(args &a, out &o) {
    const uint32_t out_len = next_u32(a);
    const blob key = next_blob(a), label = next_blob(a), context = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *derived = static_cast<uint8_t *>(malloc(out_len + 1));
    put_u32(o, static_cast<uint32_t>(km_platform_kdf(key.len != 0 ? key.data : nullptr, key.len, label.data, label.len,
                                                     context.data, context.len, derived, out_len)));
    put_bytes(o, derived, out_len);
    wipe_free(derived, out_len + 1);
    return 0;
}

int32_t root_of_trust(out &o) {
    km_root_of_trust_t record;
    mem_fill(&record, 0xEE, sizeof record);  // every byte must be written by the call
    uint32_t patch_level = 0xEEEEEEEE, os_version = 0xEEEEEEEE;
    put_u32(o, static_cast<uint32_t>(km_get_root_of_trust(&record, &patch_level, &os_version)));
    put_u32(o, patch_level);
    put_u32(o, os_version);
    put_bytes(o, &record, sizeof record);
    uint8_t boot[KM_BOOT_STATE_SIZE];
    km_boot_state_copy(boot);
    put_bytes(o, boot, sizeof boot);
    put_u32(o, km_root_of_trust_is_set());
    put_u32(o, km_boot_state_is_set());
    return 0;
}

int32_t pkcs7(args &a, out &o, bool pad) {
    const blob data = next_blob(a);
    if (!a.ok) return kShort;
    uint8_t *buf = heap_copy(data, 16);
    uint32_t len = data.len;
    put_u32(o, static_cast<uint32_t>(pad ? km_pkcs7_pad(buf, &len) : km_pkcs7_unpad(buf, &len)));
    put_u32(o, len);
    if (pad) put_bytes(o, buf, len);
    wipe_free(buf, data.len + 17);
    return 0;
}

int32_t byte_order(args &a, out &o) {
    const uint64_t v = next_u64(a);
    const uint32_t w = next_u32(a);
    if (!a.ok) return kShort;
    put_u64(o, km_to_be64(v));
    put_u32(o, km_to_be32(w));
    put_u64(o, km_from_be64(v));
    put_u32(o, km_from_be32(w));
    return 0;
}

// The chunks of an operation-bound hook, taken as blobs.
bool chunks(args &a, blob *list, uint32_t *n) {
    *n = next_u32(a);
    if (!a.ok || *n > kMaxChunks) return false;
    for (uint32_t i = 0; i < *n; ++i) list[i] = next_blob(a);
    return a.ok;
}

km_operation_t *new_operation(uint32_t digest) {
    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op != nullptr) {
        op->algCtx.digest.present = 1;
        op->algCtx.digest.value = digest;
    }
    return op;
}

int32_t op_hash(args &a, out &o, bool with_key) {
    const uint32_t digest = next_u32(a), out_len = next_u32(a), flags = next_u32(a);
    const blob key = with_key ? next_blob(a) : blob{nullptr, 0};
    blob list[kMaxChunks];
    uint32_t n = 0;
    if (!chunks(a, list, &n)) return kShort;

    km_operation_t *op = new_operation(digest);
    uint8_t *md = static_cast<uint8_t *>(malloc(out_len + 1));
    if (op == nullptr || md == nullptr) {
        free(md);
        km_operation_free(op);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (with_key) {
        op->keyblob.keyMaterial = heap_copy(key);
        op->keyblob.key_material_size = key.len;
    }
    const int32_t init = with_key ? km2_hmac_init(op) : km_hash_init(op);
    int32_t update = 0, finish = 0;
    if (init == 0) {
        for (uint32_t i = 0; i < n && update == 0; ++i)
            update = with_key ? km2_hmac_update(op, list[i].data, list[i].len)
                              : km_hash_update(op, list[i].data, list[i].len);
        if (update == 0 && (flags & KM_HOOK_OP_BAD_UPDATE))
            update = with_key ? km2_hmac_update(op, nullptr, 1) : km_hash_update(op, nullptr, 1);
        if (flags & KM_HOOK_OP_ABORT) {
            if (with_key) km2_hmac_free(op);
            else km_hash_free(op);
        } else if (update == 0 || with_key) {
            // A failed hash update has released its handle; HMAC's stays for final.
            finish = with_key ? km2_hmac_final(op, md, out_len) : km_hash_finish(op, md, out_len);
        }
    }
    const uint32_t cleared = (with_key ? op->algCtx.hmacCtx : op->algCtx.hashCtx) == nullptr;
    put_u32(o, static_cast<uint32_t>(init));
    put_u32(o, static_cast<uint32_t>(update));
    put_u32(o, static_cast<uint32_t>(finish));
    put_u32(o, cleared);
    put_bytes(o, md, out_len);
    wipe_free(md, out_len + 1);
    km_operation_free(op);
    return 0;
}

int32_t op_aes(args &a, out &o) {
    const uint32_t bits = next_u32(a), mode = next_u32(a), direction = next_u32(a);
    const blob key = next_blob(a), iv = next_blob(a), aad = next_blob(a), tag = next_blob(a), data = next_blob(a);
    if (!a.ok) return kShort;
    km_operation_t *op = new_operation(0);
    uint8_t *buf = heap_copy(data);
    if (op == nullptr || buf == nullptr) {
        free(buf);
        km_operation_free(op);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    op->keyblob.teeParams.keySize.present = 1;
    op->keyblob.teeParams.keySize.value = bits;
    op->algCtx.mode.present = 1;
    op->algCtx.mode.value = mode;
    uint8_t dir_value[4];
    km_put_u32le(dir_value, direction);
    uint8_t tag_out[kGcmTagRoom];
    mem_fill(tag_out, 0, sizeof tag_out);

    int32_t r[KM_HOOK_AES_STEPS];
    mem_fill(r, 0, sizeof r);
    const bool gcm = mode == KM_MODE_GCM;
    r[KM_HOOK_AES_INIT] = KM2_SW_CipherInit(op);
    if (r[KM_HOOK_AES_INIT] == 0) {
        int32_t failed = 0;
        auto step = [&](int index, int32_t result) {
            r[index] = result;
            failed = result;
        };
        step(KM_HOOK_AES_DIRECTION, KM2_SW_SetParam(op, SW_CIPHER_PARAM_DIRECTION, dir_value, 4));
        if (!failed) step(KM_HOOK_AES_MODE, KM2_SW_SetParam(op, SW_CIPHER_PARAM_MODE, dir_value, 4));
        if (!failed) step(KM_HOOK_AES_KEY, KM2_SW_SetParam(op, SW_CIPHER_PARAM_KEY, key.data, key.len));
        if (!failed && iv.len != 0) step(KM_HOOK_AES_IV, KM2_SW_SetParam(op, SW_CIPHER_PARAM_IV, iv.data, iv.len));
        if (gcm) {
            if (!failed) step(KM_HOOK_AES_AAD, KM2_SW_UpdateAAD(op, aad.data, aad.len));
            if (!failed && direction == 1)
                step(KM_HOOK_AES_SET_TAG, KM2_SW_SetParam(op, SW_CIPHER_PARAM_TAG, tag.data, tag.len));
            if (!failed) step(KM_HOOK_AES_DATA, KM2_SW_UpdateData(op, buf, data.len, buf, data.len));
            if (!failed) step(KM_HOOK_AES_FINAL, KM2_SW_FinalData(op, buf, 0, buf, 0));
            if (!failed && direction == 0)
                step(KM_HOOK_AES_GET_TAG, KM2_SW_GetParam(op, SW_CIPHER_PARAM_TAG, tag_out, sizeof tag_out));
        } else if (!failed) {
            step(KM_HOOK_AES_DATA, KM2_SW_CipherData(op, buf, data.len, buf, data.len));
        }
    }
    r[KM_HOOK_AES_DEINIT] = KM2_SW_CipherDeInit(op);
    for (int32_t v : r) put_u32(o, static_cast<uint32_t>(v));
    put_u32(o, op->algCtx.aadClosed);
    put_u32(o, op->algCtx.cipherCtx == nullptr);
    put_bytes(o, buf, data.len);
    put_bytes(o, tag_out, sizeof tag_out);
    wipe_free(buf, data.len + 1);
    km_operation_free(op);
    return 0;
}

int32_t random_bytes(args &a, out &o) {
    const uint32_t n = next_u32(a);
    if (!a.ok) return kShort;
    uint8_t *buf = static_cast<uint8_t *>(malloc(n + 1));
    put_u32(o, km_random_bytes(buf, n));
    wipe_free(buf, n + 1);
    return 0;
}

int32_t conversions(args &a, out &o) {
    const uint32_t patch = next_u32(a), version = next_u32(a), color = next_u32(a);
    if (!a.ok) return kShort;
    put_u32(o, km_boot_patch_level_from_wire(patch));
    put_u32(o, km_boot_os_version_from_wire(version));
    put_u32(o, km_verified_boot_state_of_color(color));
    return 0;
}

int32_t dispatch(uint32_t id, args &a, out &o) {
    switch (id) {
    case KM_HOOK_HASH: return hash(a, o);
    case KM_HOOK_HMAC: return hmac(a, o);
    case KM_HOOK_KEYBLOB: return keyblob(a, o);
    case KM_HOOK_DEVICE_KDF: return device_kdf(a, o);
    case KM_HOOK_PLATFORM_KDF: return platform_kdf(a, o);
    case KM_HOOK_ROOT_OF_TRUST: return root_of_trust(o);
    case KM_HOOK_PKCS7_PAD: return pkcs7(a, o, true);
    case KM_HOOK_PKCS7_UNPAD: return pkcs7(a, o, false);
    case KM_HOOK_BYTE_ORDER: return byte_order(a, o);
    case KM_HOOK_OP_HASH: return op_hash(a, o, false);
    case KM_HOOK_OP_HMAC: return op_hash(a, o, true);
    case KM_HOOK_OP_AES: return op_aes(a, o);
    case KM_HOOK_RANDOM: return random_bytes(a, o);
    case KM_HOOK_BOOT_CONVERSIONS: return conversions(a, o);
    default: return kUnknown;
    }
}

}  // namespace

VESK_BEGIN_C

int32_t km_hooks_crypto(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len) {
    return run_measured(dispatch, id, req, req_len, rsp, rsp_len);
}

VESK_END_C
