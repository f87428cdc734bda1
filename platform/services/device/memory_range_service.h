// IMemoryRange (class 15): is a range normal-world memory the application
// may share?
//
//   op 1  counts 0x1  in 16 bytes {u64 address, u64 length}
//
// 0 when the range lies inside one normal-world range the kernel knows
// (Kernel::add_normal_world_range; the normal-world client adds its arena),
// VESK_INVOKE_ERROR otherwise. Operations 0, 2 and 3 are not offered
// (VESK_INVOKE_ERROR_INVALID), nor is any other shape.
#pragma once

#include "services/service_base.h"

namespace vesk::services {

class MemoryRangeService : public PlatformService {
public:
    explicit MemoryRangeService(kernel::Kernel &k) : PlatformService(k, VESK_CLASS_IMEMORYRANGE, "IMemoryRange") {}

protected:
    int32_t serve(kernel::KCall &call) override;
};

}  // namespace vesk::services
