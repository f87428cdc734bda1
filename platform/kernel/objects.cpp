/*
 * Turns calls on kernel objects into work on the kernel or an application. The environment opens
 * services and logs, the wait object holds the invoke thread until work arrives, and an object
 * reference forwards calls to its application through a weak pointer, so it may outlive that
 * application.
 */
#include "kernel/objects.h"

#include <cstring>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "vesk/app_info.h"

namespace vesk::kernel {

int32_t EnvironmentObject::invoke(KCall &call) {
    switch (call.op & 0xffff) {
    case VESK_ENV_OP_OPEN: {
        if (call.counts != VESK_COUNTS(1, 0, 0, 1) || call.in_buf(0).size != 4 || call.in_buf(0).ptr == nullptr)
            return VESK_INVOKE_ERROR_INVALID;
        uint32_t cls;
        std::memcpy(&cls, call.in_buf(0).ptr, 4);
        KObjectPtr svc = app_.kernel().open_service(app_, cls);
        if (!svc) return VESK_INVOKE_ERROR;
        call.out_obj(0).obj = std::move(svc);
        return VESK_INVOKE_OK;
    }
    case VESK_ENV_OP_LOG: {
        if (call.counts != VESK_COUNTS(1, 0, 0, 0)) return VESK_INVOKE_ERROR_INVALID;
        const KArg &text = call.in_buf(0);
        if (text.ptr == nullptr && text.size != 0) return VESK_INVOKE_ERROR_INVALID;
        app_.kernel().log(app_.name(), std::string(static_cast<const char *>(text.ptr), text.size));
        return VESK_INVOKE_OK;
    }
    default:
        return VESK_INVOKE_ERROR_INVALID;
    }
}

int32_t WaitObject::invoke(KCall &call) {
    // Only the application's own invoke thread may wait here.
    if (call.caller != &app_ || !app_.owns_thread()) return VESK_INVOKE_ERROR_INVALID;
    return app_.wait_for_work() ? 0 : 1;
}

App *AppObjectRef::app() const {
    auto p = app_.lock();
    return p ? *p : nullptr;
}

int32_t AppObjectRef::invoke(KCall &call) {
    App *a = app();
    if (a == nullptr) return kInvokeTargetDead;
    return a->deliver(obj_, call);
}

AppObjectRef::~AppObjectRef() {
    App *a = app();
    // The release needs a held count and a reachable application. It is skipped on the
    // application's own thread, which cannot take a delivery while running this destructor.
    if (!holds_ref_ || a == nullptr || a->owns_thread()) return;
    KCall c = make_call(VESK_OP_RELEASE, 0);
    a->deliver(obj_, c);
}

}  // namespace vesk::kernel
