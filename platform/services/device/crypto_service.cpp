#include "services/device/crypto_service.h"

#include <openssl/crypto.h>

#include "services/device/device_secret.h"

namespace vesk::services {

namespace {

constexpr uint32_t kOpDeviceKey = 0;
constexpr uint32_t kOpLibraryKdf = 1;
constexpr uint32_t kOpDeviceBoundKdf = 2;

void append_field(std::vector<uint8_t> &ctx, const kernel::KArg &a) {
    uint8_t len[4];
    put_le32(len, static_cast<uint32_t>(a.size));
    ctx.insert(ctx.end(), len, len + 4);
    const auto *p = static_cast<const uint8_t *>(a.ptr);
    if (a.size != 0) ctx.insert(ctx.end(), p, p + a.size);
}

}  // namespace

int32_t CryptoService::serve(kernel::KCall &call) {
    const uint32_t op = call.op & 0xffff;
    const bool shaped = (op == kOpDeviceKey || op == kOpLibraryKdf) ? is_call(call, op, VESK_COUNTS(3, 1, 0, 0))
                        : op == kOpDeviceBoundKdf                  ? is_call(call, op, VESK_COUNTS(1, 1, 0, 0))
                                                                   : false;
    if (!shaped || !buffers_usable(call)) return VESK_INVOKE_ERROR_INVALID;
    kernel::KArg &out = call.out_buf(0);
    if (out.size == 0 || out.size > DeviceSecret::kMaxOutput) return VESK_INVOKE_ERROR_INVALID;

    const char *purpose = nullptr;
    std::vector<uint8_t> context;
    if (op == kOpDeviceKey) {
        if (call.in_buf(0).size != 4) return VESK_INVOKE_ERROR_INVALID;
        const uint32_t mode = le32(static_cast<const uint8_t *>(call.in_buf(0).ptr));
        if (mode != 1 && mode != 2) return VESK_INVOKE_ERROR_INVALID;
        purpose = mode == 1 ? "vesk ICrypto device key 1" : "vesk ICrypto device key 2";
        for (unsigned i = 1; i < 3; ++i) append_field(context, call.in_buf(i));
    } else if (op == kOpLibraryKdf) {
        purpose = "vesk ICrypto library kdf";
        for (unsigned i = 0; i < 3; ++i) append_field(context, call.in_buf(i));
    } else {
        purpose = "vesk ICrypto device-bound kdf";
        append_field(context, call.in_buf(0));
    }
    const bool ok = secret_->derive(purpose, context, static_cast<uint8_t *>(out.ptr), out.size);
    OPENSSL_cleanse(context.data(), context.size());  // it may hold the caller's key
    return ok ? VESK_INVOKE_OK : VESK_INVOKE_ERROR;
}

}  // namespace vesk::services
