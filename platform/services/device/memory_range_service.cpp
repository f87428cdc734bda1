#include "services/device/memory_range_service.h"

#include "kernel/kernel.h"

namespace vesk::services {

int32_t MemoryRangeService::serve(kernel::KCall &call) {
    if (!is_call(call, 1, VESK_COUNTS(1, 0, 0, 0)) || !exactly(call.in_buf(0), 16)) return VESK_INVOKE_ERROR_INVALID;
    const auto *rec = static_cast<const uint8_t *>(call.in_buf(0).ptr);
    return kernel_.is_normal_world(le64(rec), le64(rec + 8)) ? VESK_INVOKE_OK : VESK_INVOKE_ERROR;
}

}  // namespace vesk::services
