#include "services/device/app_service.h"

#include <cstring>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "vesk/app_services.h"

namespace vesk::services {

AppService::AppService(kernel::Kernel &k, kernel::App &opener)
    : PlatformService(k, VESK_CLASS_IAPPSERVICE, "IAppService"), opener_(opener.name()) {}

int32_t AppService::serve(kernel::KCall &call) {
    if (!is_call(call, VESK_APP_SERVICE_OP_OPEN, VESK_COUNTS(1, 0, 0, 1)) || !buffers_usable(call))
        return VESK_INVOKE_ERROR_INVALID;
    const kernel::KArg &in = call.in_buf(0);
    if (in.size <= 4 || in.size > 4 + VESK_APP_NAME_MAX) return VESK_INVOKE_ERROR_INVALID;
    const auto *bytes = static_cast<const uint8_t *>(in.ptr);
    const uint32_t service_id = le32(bytes);
    const std::string name(reinterpret_cast<const char *>(bytes + 4), in.size - 4);
    if (name.find('\0') != std::string::npos || name == opener_) return VESK_INVOKE_ERROR_INVALID;

    kernel::App *peer = kernel_.find(name);
    if (peer == nullptr || peer->state() != kernel::AppState::Ready || !peer->app_object())
        return VESK_INVOKE_ERROR;
    kernel::KCall open = kernel::make_call(VESK_APP_OP_OPEN, VESK_COUNTS(1, 0, 1, 1));
    uint32_t id = service_id;
    open.in_buf(0).ptr = &id;
    open.in_buf(0).size = sizeof id;
    open.in_obj(0).obj = std::make_shared<CallerIdentity>(opener_);
    const int32_t r = peer->app_object()->invoke(open);
    if (r == VESK_INVOKE_OK) call.out_obj(0).obj = open.out_obj(0).obj;
    return r;
}

int32_t CallerIdentity::invoke(kernel::KCall &call) {
    if (!is_call(call, VESK_CALLER_OP_NAME, VESK_COUNTS(0, 1, 0, 0)) || !buffers_usable(call))
        return VESK_INVOKE_ERROR_INVALID;
    kernel::KArg &out = call.out_buf(0);
    if (out.size < name_.size()) return VESK_INVOKE_ERROR;
    std::memcpy(out.ptr, name_.data(), name_.size());
    out.size = name_.size();
    return VESK_INVOKE_OK;
}

}  // namespace vesk::services
