// kest's start-up, teardown and service hooks into the runtime. kest offers
// no service objects: every id is refused.
#include "kest.h"
#include "vesk/basalt_stubs.h"

namespace {
constexpr int32_t kNoService = -1;
constexpr uint32_t kLogMask = 0x1f;
}  // namespace

VESK_BEGIN_C

void tz_app_startup(void) {
    vesk_log_set_mask(kLogMask);
    KEST_LOG_INFO("Kest service Init ");
}

void tz_app_teardown(void) { KEST_LOG_INFO("Shutdown of secure app kest"); }

int32_t tz_app_get_service(uint32_t service_id, vesk_invoke_fn caller_invoke, void *caller_context,
                           vesk_invoke_arg *out_object) {
    (void)service_id;
    (void)caller_invoke;
    (void)caller_context;
    out_object->o.invoke = nullptr;
    out_object->o.context = nullptr;
    return kNoService;
}

VESK_END_C
