// Platform services the kernel offers every boot from the start: IRandom
// and IRequestService (routing to the normal-world listeners).
#pragma once

#include "kernel/kobject.h"

namespace vesk::kernel {

class Kernel;

class RandomService : public KObject {
public:
    explicit RandomService(Kernel &k) : k_(k) {}
    int32_t invoke(KCall &call) override;
    std::string kind() const override { return "IRandom"; }
    uint32_t service_class() const override { return VESK_CLASS_IRANDOM; }

private:
    Kernel &k_;
};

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
