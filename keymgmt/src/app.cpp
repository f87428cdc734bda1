// tessera's hooks into the runtime. The command table is not wired in yet:
// every command answers "unknown command" in its status word.
#include <string.h>

#include "vesk/runtime.h"

namespace {
constexpr int32_t kUnknownCommand = -40;
constexpr int32_t kNoService = 1;
}  // namespace

VESK_BEGIN_C

void tz_app_startup(void) {}

void tz_app_teardown(void) {}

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
    uint32_t id = 0;
    if (request != nullptr && request_len >= sizeof id) memcpy(&id, request, sizeof id);
    vesk_log_printf(VESK_LOG_ERROR, "tz_app_cmd_handler: command 0x%x", id);
    if (response != nullptr && response_len >= sizeof(int32_t)) {
        int32_t status = kUnknownCommand;
        memcpy(response, &status, sizeof status);
    }
}

VESK_END_C
