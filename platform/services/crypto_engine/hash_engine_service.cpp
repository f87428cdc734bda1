#include "services/crypto_engine/hash_engine_service.h"

#include "services/crypto_engine/crypto_engine_ids.h"

namespace vesk::services {

using namespace engine;

namespace {

const EVP_MD *digest_of(uint32_t cls) {
    switch (cls) {
    case kHashSha512: return EVP_sha512();
    case kHashSha1: return EVP_sha1();
    default: return EVP_sha256();
    }
}

const char *kind_of(uint32_t cls) {
    switch (cls) {
    case kHashSha512: return "IHash SHA-512";
    case kHashSha1: return "IHash SHA-1";
    default: return "IHash SHA-256";
    }
}

}  // namespace

HashService::HashService(kernel::Kernel &k, uint32_t class_id)
    : PlatformService(k, class_id, kind_of(class_id)), md_(digest_of(class_id)) {}

HashService::~HashService() { EVP_MD_CTX_free(ctx_); }

bool HashService::restart() {
    if (ctx_ == nullptr) ctx_ = EVP_MD_CTX_new();
    return ctx_ != nullptr && EVP_DigestInit_ex(ctx_, md_, nullptr) == 1;
}

int32_t HashService::serve(kernel::KCall &call) {
    const uint32_t op = call.op & 0xffff;
    if (op == kReset && is_call(call, op, 0)) return restart() ? VESK_INVOKE_OK : VESK_INVOKE_ERROR;
    if (op == kHashUpdate && is_call(call, op, VESK_COUNTS(1, 0, 0, 0)) && buffers_usable(call)) {
        if (ctx_ == nullptr && !restart()) return VESK_INVOKE_ERROR;
        const kernel::KArg &in = call.in_buf(0);
        return in.size == 0 || EVP_DigestUpdate(ctx_, in.ptr, in.size) == 1 ? VESK_INVOKE_OK : VESK_INVOKE_ERROR;
    }
    if (op == kHashFinal && is_call(call, op, VESK_COUNTS(0, 1, 0, 0)) && buffers_usable(call)) {
        kernel::KArg &out = call.out_buf(0);
        const size_t size = static_cast<size_t>(EVP_MD_get_size(md_));
        if (out.size < size) {
            out.size = size;
            return VESK_INVOKE_ERROR;
        }
        if (ctx_ == nullptr && !restart()) return VESK_INVOKE_ERROR;
        unsigned int n = 0;
        const bool ok = EVP_DigestFinal_ex(ctx_, static_cast<unsigned char *>(out.ptr), &n) == 1;
        out.size = n;
        return ok && restart() ? VESK_INVOKE_OK : VESK_INVOKE_ERROR;
    }
    return VESK_INVOKE_ERROR_INVALID;
}

}  // namespace vesk::services
