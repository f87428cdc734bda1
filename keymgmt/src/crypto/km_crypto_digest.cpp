/*
 * Digests and HMACs through the library's hash record: the one-shot
 * km_hash and km_hmac (key-blob MACs, auth tokens, Gatekeeper handles,
 * device identifiers, the verified-boot key), the running digest of RSA
 * and EC signing, and the running HMAC of the HMAC back end.
 *
 * Library results pass through unchanged (small positive codes); only the
 * digest check answers with a Keymaster code. Handle ownership: a hash
 * handle lives from km_hash_init to km_hash_finish or km_hash_free (or a
 * failed update), an HMAC handle from km2_hmac_init to km2_hmac_final or
 * km2_hmac_free; the library never frees a handle it was given.
 */
#include "km_crypto.h"
#include "km_errors.h"
#include "vesk/basalt_stubs.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kDigestCount = 7;

// Indexed by the Keymaster digest; 0 marks the refused NONE.
const uint32_t kHashIdOfDigest[kDigestCount] = {
    0,                   // NONE
    SW_HASH_ALG_MD5,     // MD5
    SW_HASH_ALG_SHA1,    // SHA1
    SW_HASH_ALG_SHA224,  // SHA-2-224
    SW_HASH_ALG_SHA256,  // SHA-2-256
    SW_HASH_ALG_SHA384,  // SHA-2-384
    SW_HASH_ALG_SHA512,  // SHA-2-512
};

// The library hash id of a Keymaster digest, or 0 when it is refused.
uint32_t hash_id_of(uint32_t digest) { return digest < kDigestCount ? kHashIdOfDigest[digest] : 0; }

vesk_iovec iovec_of(const void *data, uint32_t len) {
    vesk_iovec v;
    v.data = const_cast<void *>(data);  // the library reads inputs only
    v.len = len;
    return v;
}

}  // namespace

VESK_BEGIN_C

int32_t km_hash(uint32_t digest, const void *data, uint32_t data_len, void *out, uint32_t out_len) {
    const uint32_t hash = hash_id_of(digest);
    if (hash == 0) return KM_ERROR_UNSUPPORTED_DIGEST;
    vesk_SW_hash_ctx *ctx = nullptr;
    uint32_t ret = vesk_SW_Hash_Init(&ctx, hash);
    if (ret == 0) {
        vesk_iovec in = iovec_of(data, data_len);
        ret = vesk_SW_Hash_Update(ctx, &in, 1);
    }
    if (ret == 0) {
        vesk_iovec digest_out = iovec_of(out, out_len);
        vesk_SW_iovec_list list = {&digest_out, 1};
        ret = vesk_SW_Hash_Final(ctx, &list);
    }
    vesk_SW_Hash_DeInit(&ctx);
    return static_cast<int32_t>(ret);
}

int32_t km_hmac(uint32_t digest, const void *data, uint32_t data_len, const void *key, uint32_t key_len, void *out,
                uint32_t out_len) {
    const uint32_t hash = hash_id_of(digest);
    if (hash == 0) return KM_ERROR_UNSUPPORTED_DIGEST;
    vesk_iovec in = iovec_of(data, data_len);
    vesk_iovec mac_out = iovec_of(out, out_len);
    vesk_SW_iovec_list list = {&mac_out, 1};
    return static_cast<int32_t>(vesk_SW_Hmac(key, key_len, &in, 1, &list, hash));
}

int32_t km_hash_init(km_operation_t *operation) {
    const uint32_t hash = hash_id_of(operation->algCtx.digest.value);
    if (hash == 0) return KM_ERROR_UNSUPPORTED_DIGEST;
    return static_cast<int32_t>(vesk_SW_Hash_Init(&operation->algCtx.hashCtx, hash));
}

int32_t km_hash_update(km_operation_t *operation, const void *data, uint32_t len) {
    vesk_iovec in = iovec_of(data, len);
    const uint32_t ret = vesk_SW_Hash_Update(operation->algCtx.hashCtx, &in, 1);
    if (ret != 0) km_hash_free(operation);
    return static_cast<int32_t>(ret);
}

int32_t km_hash_finish(km_operation_t *operation, void *out, uint32_t out_len) {
    vesk_iovec digest_out = iovec_of(out, out_len);
    vesk_SW_iovec_list list = {&digest_out, 1};
    const uint32_t ret = vesk_SW_Hash_Final(operation->algCtx.hashCtx, &list);
    km_hash_free(operation);
    return static_cast<int32_t>(ret);
}

// The library frees the handle but leaves the caller's pointer as it was;
// clearing it keeps a second release from reaching a freed block.
void km_hash_free(km_operation_t *operation) {
    vesk_SW_Hash_DeInit(&operation->algCtx.hashCtx);
    operation->algCtx.hashCtx = nullptr;
}

int32_t km2_hmac_init(km_operation_t *operation) {
    const uint32_t hash = hash_id_of(operation->algCtx.digest.value);
    if (hash == 0) return KM_ERROR_UNSUPPORTED_DIGEST;
    uint32_t ret = vesk_SW_Hmac_Init(&operation->algCtx.hmacCtx, hash);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: vesk_SW_Hmac_Init failed with ret: %d", __func__, (int)ret);
    } else {
        vesk_log_printf(VESK_LOG_ERROR, "%s: operation->keyblob.keyMaterial.key_material_size: %u", __func__,
                        (unsigned)operation->keyblob.key_material_size);
        ret = vesk_SW_Hash_SetParam(operation->algCtx.hmacCtx, SW_HASH_PARAM_HMAC_KEY, operation->keyblob.keyMaterial,
                                    operation->keyblob.key_material_size, hash);
        if (ret != 0)
            vesk_log_printf(VESK_LOG_ERROR, "%s: vesk_SW_Hash_SetParam failed with ret: %d", __func__, (int)ret);
    }
    if (ret != 0) {
        if (operation->algCtx.hmacCtx != nullptr) km2_hmac_free(operation);
        return static_cast<int32_t>(ret);
    }
    vesk_log_printf(VESK_LOG_ERROR, "vesk_SW_Hash_SetParam done");
    return KM_ERROR_OK;
}

int32_t km2_hmac_update(km_operation_t *operation, const void *data, uint32_t len) {
    vesk_iovec in = iovec_of(data, len);
    return static_cast<int32_t>(vesk_SW_Hmac_Update(operation->algCtx.hmacCtx, &in, 1));
}

int32_t km2_hmac_final(km_operation_t *operation, void *out, uint32_t out_len) {
    vesk_iovec mac_out = iovec_of(out, out_len);
    vesk_SW_iovec_list list = {&mac_out, 1};
    const uint32_t ret = vesk_SW_Hmac_Final(operation->algCtx.hmacCtx, &list);
    km2_hmac_free(operation);
    return static_cast<int32_t>(ret);
}

void km2_hmac_free(km_operation_t *operation) {
    vesk_SW_Hmac_DeInit(&operation->algCtx.hmacCtx);
    operation->algCtx.hmacCtx = nullptr;
}

VESK_END_C
