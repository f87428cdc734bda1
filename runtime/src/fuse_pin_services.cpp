/*
 * The fuse-row and pin-controller wrappers of the provisioning application.
 *
 * Records (little-endian, no padding):
 *   fuse read   in {u32 row, u32 type}; out {u32 w0, u32 w1, u32 status}
 *   fuse write  in {u32 row, u32 w0, u32 w1}; out {u32 status}
 *   pin calls   in {u32 id, further u32 values}; get id and read answer a u32
 */
#include "service_call.h"
#include "vesk/fuse_pin_services.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

using vesk_rt::set_buffer;

namespace {

constexpr int32_t kFailed = -1;
constexpr size_t kMaxPinName = 64;

vesk_object g_gpmx;  // the pin controller's own slot, filled on first use

bool gpmx(vesk_object *out) {
    if (g_gpmx.invoke == nullptr && vesk_open(VESK_CLASS_IGPMX, &g_gpmx) != 0) {
        g_gpmx.invoke = nullptr;
        g_gpmx.context = nullptr;
        return false;
    }
    *out = g_gpmx;
    return true;
}

// One pin call with the words as its input and an optional u32 answer.
int32_t pin_call(uint32_t op, const uint32_t *words, uint32_t count, uint32_t *answer) {
    vesk_object svc;
    if (!gpmx(&svc)) return kFailed;
    uint8_t in[16];
    for (uint32_t i = 0; i < count; ++i) vsup_store_le32(in + 4 * i, words[i]);
    uint8_t out[4] = {0, 0, 0, 0};
    vesk_invoke_arg args[2];
    set_buffer(&args[0], in, 4u * count);
    set_buffer(&args[1], out, sizeof out);
    const uint32_t counts = answer != nullptr ? VESK_COUNTS(1, 1, 0, 0) : VESK_COUNTS(1, 0, 0, 0);
    if (vesk_rt::call(svc, op, args, counts) != 0) return kFailed;
    if (answer != nullptr) {
        if (args[1].b.size < sizeof out) return kFailed;
        *answer = vsup_load_le32(out);
    }
    return 0;
}

}  // namespace

VESK_BEGIN_C

// --------------------------------------------------------------- IFuseRow

int32_t vesk_fuse_row_read(uint32_t row, uint32_t type, vesk_fuse_row *out, uint32_t *status) {
    if (out == nullptr || status == nullptr) return kFailed;
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IFUSEROW);
    if (svc.invoke == nullptr) return kFailed;
    uint8_t in[8], reply[12];
    vsup_store_le32(in, row);
    vsup_store_le32(in + 4, type);
    mem_fill(reply, 0, sizeof reply);
    vesk_invoke_arg args[2];
    set_buffer(&args[0], in, sizeof in);
    set_buffer(&args[1], reply, sizeof reply);
    if (vesk_rt::call(svc, VESK_FUSE_ROW_OP_READ, args, VESK_COUNTS(1, 1, 0, 0)) != 0) return kFailed;
    if (args[1].b.size < sizeof reply) return kFailed;
    out->w0 = vsup_load_le32(reply);
    out->w1 = vsup_load_le32(reply + 4);
    *status = vsup_load_le32(reply + 8);
    return 0;
}

int32_t vesk_fuse_row_write(uint32_t row, const vesk_fuse_row *value, uint32_t *status) {
    if (value == nullptr || status == nullptr) return kFailed;
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IFUSEROW);
    if (svc.invoke == nullptr) return kFailed;
    uint8_t in[12], reply[4] = {0, 0, 0, 0};
    vsup_store_le32(in, row);
    vsup_store_le32(in + 4, value->w0);
    vsup_store_le32(in + 8, value->w1);
    vesk_invoke_arg args[2];
    set_buffer(&args[0], in, sizeof in);
    set_buffer(&args[1], reply, sizeof reply);
    if (vesk_rt::call(svc, VESK_FUSE_ROW_OP_WRITE, args, VESK_COUNTS(1, 1, 0, 0)) != 0) return kFailed;
    if (args[1].b.size < sizeof reply) return kFailed;
    *status = vsup_load_le32(reply);
    return 0;
}

// ------------------------------------------------------------------ IGpmx

int32_t vesk_gpmx_get_gpio_id(const char *name, uint32_t *id) {
    if (name == nullptr || id == nullptr) return kFailed;
    const size_t len = vesk_strnlen(name, kMaxPinName + 1);
    if (len == 0 || len > kMaxPinName) return kFailed;
    vesk_object svc;
    if (!gpmx(&svc)) return kFailed;
    uint8_t out[4] = {0, 0, 0, 0};
    vesk_invoke_arg args[2];
    set_buffer(&args[0], name, len);
    set_buffer(&args[1], out, sizeof out);
    if (vesk_rt::call(svc, VESK_GPMX_OP_GET_ID, args, VESK_COUNTS(1, 1, 0, 0)) != 0) return kFailed;
    if (args[1].b.size < sizeof out) return kFailed;
    *id = vsup_load_le32(out);
    return 0;
}

int32_t vesk_gpmx_release_gpio_id(uint32_t id) { return pin_call(VESK_GPMX_OP_RELEASE, &id, 1, nullptr); }

int32_t vesk_gpmx_config_gpio_id(uint32_t id, const vesk_gpio_config *config) {
    if (config == nullptr || config->direction > 1 || config->pull > 3 || config->drive > 7) return kFailed;
    const uint32_t words[4] = {id, config->direction, config->pull, config->drive};
    return pin_call(VESK_GPMX_OP_CONFIG, words, 4, nullptr);
}

int32_t vesk_gpmx_select_gpio_id_out(uint32_t id, uint32_t value) {
    if (value > 1) return kFailed;
    const uint32_t words[2] = {id, value};
    return pin_call(VESK_GPMX_OP_OUTPUT, words, 2, nullptr);
}

int32_t vesk_gpmx_select_gpio_id_mode(uint32_t id, uint32_t mode) {
    if (mode > 1) return kFailed;
    const uint32_t words[2] = {id, mode == 0 ? 1u : 0u};
    return pin_call(VESK_GPMX_OP_MODE, words, 2, nullptr);
}

int32_t vesk_gpmx_read_gpio_id_value(uint32_t id, uint32_t *value) {
    if (value == nullptr) return kFailed;
    uint32_t answer = 0;
    if (pin_call(VESK_GPMX_OP_READ, &id, 1, &answer) != 0) return kFailed;
    *value = answer == 1 ? 1u : 0u;
    return 0;
}

VESK_END_C
