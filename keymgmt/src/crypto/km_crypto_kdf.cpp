/*
 * Key derivation for tessera: the library's derivation from the platform's
 * device key (km_platform_kdf, behind getDerivedKey) and the device-bound
 * derivation of the platform's ICrypto service (km_device_kdf, behind the
 * per-blob and Gatekeeper keys), plus the random-byte pass-through.
 *
 * ICrypto operation 2, counts 0x11:
 *
 *   in   the derivation input      {input, input length}
 *   out  the derived bytes         {output, output length}; the service
 *                                  writes back the size it produced
 *
 * The service object is opened for each derivation with vesk_open (never
 * taken from the runtime's service cache) and released afterwards, whatever
 * the derivation gave. A failed derivation leaves the output wiped.
 */
#include "km_crypto.h"
#include "vesk/basalt_stubs.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kOpDeviceBoundKdf = 2;
constexpr int32_t kKdfFailed = -1;

void release(const vesk_object &object) { object.invoke(object.context, VESK_OP_RELEASE, nullptr, 0); }

}  // namespace

VESK_BEGIN_C

int32_t km_platform_kdf(const void *key, uint32_t key_len, const void *label, uint32_t label_len,
                        const void *context, uint32_t context_len, void *out, uint32_t out_len) {
    return vesk_kdf(key, key_len, label, label_len, context, context_len, out, out_len);
}

int32_t km_device_kdf(const void *input, uint32_t input_len, void *out, uint32_t out_len) {
    vesk_object crypto = {nullptr, nullptr};
    const int32_t opened = vesk_open(VESK_CLASS_ICRYPTO, &crypto);
    if (opened != 0 || crypto.invoke == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_open failed: %d", (int)opened);
        if (out != nullptr) mem_fill(out, 0, out_len);
        return kKdfFailed;
    }

    vesk_invoke_arg args[2];
    args[0].b.ptr = const_cast<void *>(input);  // an input buffer: the service only reads it
    args[0].b.size = input_len;
    args[1].b.ptr = out;
    args[1].b.size = out_len;
    const int32_t ret = crypto.invoke(crypto.context, kOpDeviceBoundKdf, args, VESK_COUNTS(1, 1, 0, 0));
    const size_t produced = args[1].b.size;
    release(crypto);

    if (ret != 0 || produced != out_len) {
        vesk_log_printf(VESK_LOG_ERROR, "ICrypto_device_kdf failed: %d output_len_temp: %u output_len: %u", (int)ret,
                        (unsigned)produced, (unsigned)out_len);
        if (out != nullptr) mem_fill(out, 0, out_len);
        return kKdfFailed;
    }
    return 0;
}

uint32_t km_random_bytes(void *buffer, uint32_t len) { return vesk_random_bytes(buffer, len); }

VESK_END_C
