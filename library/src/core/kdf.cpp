/*
 * Key derivation from the device key through the platform's ICrypto
 * service (operation 1). What it computes from key, label and context is
 * the platform's; the library forwards the buffers and maps the answer.
 */
#include "core/platform.h"

namespace {

constexpr uint32_t kDeriveOp = 1;

void set_buffer(vesk_invoke_arg *a, const void *p, uint32_t n) {
    a->b.ptr = const_cast<void *>(p);
    a->b.size = n;
}

}  // namespace

extern "C" {

int32_t vesk_kdf(const void *key, uint32_t key_len, const void *label, uint32_t label_len, const void *context,
                 uint32_t context_len, void *out, uint32_t out_len) {
    vesk_object svc = vesk_get_service(VESK_CLASS_ICRYPTO);
    if (svc.invoke == nullptr) return -1;

    vesk_invoke_arg args[4];
    if (key == nullptr)
        set_buffer(&args[0], nullptr, 0);
    else
        set_buffer(&args[0], key, key_len);
    set_buffer(&args[1], label, label_len);
    set_buffer(&args[2], context, context_len);
    set_buffer(&args[3], out, out_len);

    int32_t r = svc.invoke(svc.context, kDeriveOp, args, VESK_COUNTS(3, 1, 0, 0));
    if (r == VESK_INVOKE_ERROR_INVALID) return -1;
    if (r != VESK_INVOKE_OK) return -3;
    // Fewer bytes than asked for is not a key of the asked length.
    if (args[3].b.size < out_len) return -3;
    return 0;
}

}  // extern "C"
