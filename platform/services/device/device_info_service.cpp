#include "services/device/device_info_service.h"

#include <algorithm>
#include <cstring>

#include "services/device/device_secret.h"

namespace vesk::services {

DeviceIdentity::DeviceIdentity(const DeviceSecret &secret) {
    std::vector<uint8_t> v = secret.derive("vesk IDeviceInfo values", {}, 12);
    value32 = le32(v.data());
    value64 = le64(v.data() + 4);
    record = secret.derive("vesk IDeviceInfo record", {}, kRecordSize);
}

int32_t DeviceInfoService::serve(kernel::KCall &call) {
    const uint32_t op = call.op & 0xffff;
    if (op > 2 || !is_call(call, op, VESK_COUNTS(0, 1, 0, 0)) || !buffers_usable(call))
        return VESK_INVOKE_ERROR_INVALID;
    kernel::KArg &out = call.out_buf(0);
    auto *p = static_cast<uint8_t *>(out.ptr);
    switch (op) {
    case 0:
        if (out.size < 4) return VESK_INVOKE_ERROR_INVALID;
        put_le32(p, identity_->value32);
        out.size = 4;
        return VESK_INVOKE_OK;
    case 1:
        if (out.size < 8) return VESK_INVOKE_ERROR_INVALID;
        put_le64(p, identity_->value64);
        out.size = 8;
        return VESK_INVOKE_OK;
    default: {
        const size_t n = std::min(out.size, identity_->record.size());
        if (n != 0) std::memcpy(p, identity_->record.data(), n);
        out.size = n;
        return VESK_INVOKE_OK;
    }
    }
}

}  // namespace vesk::services
