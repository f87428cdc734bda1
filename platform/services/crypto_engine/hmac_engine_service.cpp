#include "services/crypto_engine/hmac_engine_service.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include "services/crypto_engine/crypto_engine_ids.h"

namespace vesk::services {

using namespace engine;

HmacService::HmacService(kernel::Kernel &k, uint32_t class_id)
    : PlatformService(k, class_id, class_id == kHmacSha1 ? "IHmac SHA-1" : "IHmac SHA-256"),
      digest_(class_id == kHmacSha1 ? "SHA1" : "SHA256"),
      tag_size_(class_id == kHmacSha1 ? 20 : 32) {}

HmacService::~HmacService() {
    EVP_MAC_CTX_free(ctx_);
    OPENSSL_cleanse(key_.data(), key_.size());
}

bool HmacService::restart() {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return false;
    ctx_ = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (ctx_ == nullptr) return false;
    // An empty key is a key of zero bytes; OpenSSL wants an address anyway.
    static unsigned char no_key_byte = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(digest_), 0),
        OSSL_PARAM_construct_end(),
    };
    return EVP_MAC_init(ctx_, key_.empty() ? &no_key_byte : key_.data(), key_.size(), params) == 1;
}

int32_t HmacService::serve(kernel::KCall &call) {
    const uint32_t op = call.op & 0xffff;
    if (op == kHmacSetParam && is_call(call, op, VESK_COUNTS(2, 0, 0, 0)) && buffers_usable(call) &&
        call.in_buf(0).size == 4) {
        if (le32(static_cast<const uint8_t *>(call.in_buf(0).ptr)) != kHmacParamKey) return VESK_INVOKE_ERROR_INVALID;
        const kernel::KArg &key = call.in_buf(1);
        if (key.size > kMaxHmacKey) return VESK_INVOKE_ERROR;
        OPENSSL_cleanse(key_.data(), key_.size());
        const auto *p = static_cast<const uint8_t *>(key.ptr);
        key_.assign(p, p + key.size);
        key_set_ = true;
        return restart() ? VESK_INVOKE_OK : VESK_INVOKE_ERROR;
    }
    if (op == kHmacUpdate && is_call(call, op, VESK_COUNTS(1, 0, 0, 0)) && buffers_usable(call)) {
        if (!key_set_ || ctx_ == nullptr) return VESK_INVOKE_ERROR;
        const kernel::KArg &in = call.in_buf(0);
        return in.size == 0 || EVP_MAC_update(ctx_, static_cast<const unsigned char *>(in.ptr), in.size) == 1
                   ? VESK_INVOKE_OK
                   : VESK_INVOKE_ERROR;
    }
    if (op == kHmacFinal && is_call(call, op, VESK_COUNTS(0, 1, 0, 0)) && buffers_usable(call)) {
        kernel::KArg &out = call.out_buf(0);
        if (!key_set_ || ctx_ == nullptr) return VESK_INVOKE_ERROR;
        if (out.size < tag_size_) {
            out.size = tag_size_;
            return VESK_INVOKE_ERROR;
        }
        size_t n = 0;
        const bool ok = EVP_MAC_final(ctx_, static_cast<unsigned char *>(out.ptr), &n, out.size) == 1;
        out.size = n;
        return ok && restart() ? VESK_INVOKE_OK : VESK_INVOKE_ERROR;
    }
    return VESK_INVOKE_ERROR_INVALID;
}

}  // namespace vesk::services
