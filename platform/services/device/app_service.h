// IAppService (class 60): one trusted application opens a service object
// of another (vesk/app_services.h). The kernel runs the peer's OPEN with a
// caller object of its own making that names the opener, so the peer can
// tell who asks; an image cannot hand in a caller object of its choosing.
//
//   op 0  counts 0x1001  in {u32 service id, peer name}, out the object
//
// Results: the peer's OPEN result; VESK_INVOKE_ERROR when no application of
// that name is ready; VESK_INVOKE_ERROR_INVALID for any other shape, an
// empty or over-long name, or a name that is the opener's own.
#pragma once

#include <string>

#include "services/service_base.h"

namespace vesk::kernel {
class App;
}

namespace vesk::services {

class AppService : public PlatformService {
public:
    AppService(kernel::Kernel &k, kernel::App &opener);

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    std::string opener_;
};

// The caller object handed to the peer's OPEN: op 0, counts 0x10 writes the
// name (no terminator) and sets the buffer's size to its length; a buffer
// too small for it gives VESK_INVOKE_ERROR.
class CallerIdentity : public kernel::KObject {
public:
    explicit CallerIdentity(std::string name) : name_(std::move(name)) {}
    int32_t invoke(kernel::KCall &call) override;
    std::string kind() const override { return "caller identity"; }

private:
    std::string name_;
};

}  // namespace vesk::services
