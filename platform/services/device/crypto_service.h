// ICrypto (class 11): key derivation from the simulated device secret.
//
//   op 0  counts 0x13  in {u32 mode 1 or 2}, in a, in b; out the key
//   op 1  counts 0x13  in key (may be empty), in label, in context; out
//                      the key: the library's key derivation
//   op 2  counts 0x11  in input; out the key: the key-management
//                      application's device-bound derivation
//
// Every output is DeviceSecret::derive with the operation as its purpose
// and the inputs, each length-prefixed, as its context: deterministic per
// device, bound to the operation, the inputs and the requested length. The
// output buffer's size is the length asked for (1 to 8160 bytes) and is
// left as it is. Results: 0; VESK_INVOKE_ERROR_INVALID for a wrong shape, an
// unusable buffer, an empty or oversized output or a mode other than 1, 2.
#pragma once

#include <memory>

#include "services/service_base.h"

namespace vesk::services {

class DeviceSecret;

class CryptoService : public PlatformService {
public:
    CryptoService(kernel::Kernel &k, std::shared_ptr<const DeviceSecret> secret)
        : PlatformService(k, VESK_CLASS_ICRYPTO, "ICrypto"), secret_(std::move(secret)) {}

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    std::shared_ptr<const DeviceSecret> secret_;
};

}  // namespace vesk::services
