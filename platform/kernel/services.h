// The platform service the kernel offers every boot from the start:
// IRequestService, routing to the normal-world listeners (fault point
// "service:48"), with the time and yield listeners. The other services are
// in services/platform_services.h.
#pragma once

#include "kernel/kobject.h"

namespace vesk::kernel {

class Kernel;

class RequestService : public KObject {
public:
    explicit RequestService(Kernel &k) : k_(k) {}
    int32_t invoke(KCall &call) override;
    std::string kind() const override { return "IRequestService"; }
    uint32_t service_class() const override { return VESK_CLASS_IREQUESTSERVICE; }

private:
    Kernel &k_;
};

void register_default_services(Kernel &k);

}  // namespace vesk::kernel
