// IDeviceInfo (class 12): the device's identity values.
//
//   op 0  counts 0x10  out at least 4 bytes: the u32 value (size set to 4)
//   op 1  counts 0x10  out at least 8 bytes: the u64 value (size set to 8)
//   op 2  counts 0x10  out the caller's size: the identity record, cut to
//                      that size (size set to what was written)
//
// The values are derived from the device secret at boot, so they stay the
// same across reboots of one state directory; tests may overwrite them.
// Results: 0; VESK_INVOKE_ERROR_INVALID for a wrong shape or a buffer too
// small for its value.
#pragma once

#include <memory>

#include "services/service_base.h"

namespace vesk::services {

class DeviceSecret;

struct DeviceIdentity {
    static constexpr size_t kRecordSize = 32;

    explicit DeviceIdentity(const DeviceSecret &secret);

    uint32_t value32 = 0;
    uint64_t value64 = 0;
    std::vector<uint8_t> record;  // what operation 2 hands out
};

class DeviceInfoService : public PlatformService {
public:
    DeviceInfoService(kernel::Kernel &k, std::shared_ptr<DeviceIdentity> identity)
        : PlatformService(k, VESK_CLASS_IDEVICEINFO, "IDeviceInfo"), identity_(std::move(identity)) {}

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    std::shared_ptr<DeviceIdentity> identity_;
};

}  // namespace vesk::services
