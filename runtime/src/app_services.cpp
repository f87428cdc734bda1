/*
 * The application-to-application road (vesk/app_services.h): opening a
 * peer's service through IAppService, and reading the name a caller
 * object carries.
 */
#include <string.h>

#include "service_call.h"
#include "vesk/app_services.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {
constexpr uint32_t kOpenRequestMax = 4 + VESK_APP_NAME_MAX;
}

VESK_BEGIN_C

int32_t vesk_open_app_service(const char *app_name, uint32_t service_id, vesk_object *out) {
    if (out == nullptr) return -1;
    out->invoke = nullptr;
    out->context = nullptr;
    if (app_name == nullptr) return -1;
    const size_t name_len = vesk_strnlen(app_name, VESK_APP_NAME_MAX + 1);
    if (name_len == 0 || name_len > VESK_APP_NAME_MAX) return -1;
    uint8_t request[kOpenRequestMax];
    vsup_store_le32(request, service_id);
    memcpy_bounded(request + 4, sizeof request - 4, app_name, name_len);

    vesk_object opener;
    if (vesk_open(VESK_CLASS_IAPPSERVICE, &opener) != 0) return -1;
    vesk_invoke_arg args[2];
    vesk_rt::set_buffer(&args[0], request, 4 + name_len);
    args[1].o.invoke = nullptr;
    args[1].o.context = nullptr;
    const int32_t r = vesk_rt::call(opener, VESK_APP_SERVICE_OP_OPEN, args, VESK_COUNTS(1, 0, 0, 1));
    vesk_rt::release(opener);
    vesk_object o;
    memcpy(&o, &args[1], sizeof o);
    if (r != 0) {
        vesk_rt::release(o);
        return r;
    }
    if (o.invoke == nullptr) return -1;
    *out = o;
    return 0;
}

int32_t vesk_caller_app_name(vesk_invoke_fn caller_invoke, void *caller_context, char *name, uint32_t size) {
    if (name == nullptr || size == 0) return -1;
    mem_fill(name, 0, size);
    if (caller_invoke == nullptr) return -1;
    vesk_invoke_arg arg;
    vesk_rt::set_buffer(&arg, name, size - 1);
    const int32_t r = caller_invoke(caller_context, VESK_CALLER_OP_NAME, &arg, VESK_COUNTS(0, 1, 0, 0));
    if (r != 0 || arg.b.size == 0 || arg.b.size >= size || vesk_strnlen(name, size) != arg.b.size) {
        mem_fill(name, 0, size);
        return -1;
    }
    return 0;
}

VESK_END_C
