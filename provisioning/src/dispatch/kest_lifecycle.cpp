// kest's hooks into the runtime. Its command set is not wired in yet: a
// command is logged and its response left untouched, as for an unknown id.
#include <string.h>

#include "vesk/basalt_stubs.h"
#include "vesk/runtime.h"

namespace {
constexpr int32_t kNoService = -1;
constexpr uint32_t kLogMask = 0x1f;
}  // namespace

VESK_BEGIN_C

void tz_app_startup(void) {
    vesk_log_set_mask(kLogMask);
    vesk_log_printf(VESK_LOG_INFO, "Kest service Init ");
}

void tz_app_teardown(void) { vesk_log_printf(VESK_LOG_INFO, "Shutdown of secure app kest"); }

int32_t tz_app_get_service(uint32_t service_id, vesk_invoke_fn caller_invoke, void *caller_context,
                           vesk_invoke_arg *out_object) {
    (void)service_id;
    (void)caller_invoke;
    (void)caller_context;
    out_object->o.invoke = nullptr;
    out_object->o.context = nullptr;
    return kNoService;
}

void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len) {
    (void)response;
    (void)response_len;
    uint32_t id = 0;
    if (request != nullptr && request_len >= sizeof id) memcpy(&id, request, sizeof id);
    vesk_log_printf(VESK_LOG_INFO, "%s: cmdreq %d", "tz_app_cmd_handler", static_cast<int>(id));
}

VESK_END_C
