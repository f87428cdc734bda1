// ISharedBuffer (class 23) and the two prepare kernel calls: normal-world
// buffers an application registers before it touches them.
//
//   op 0 register    counts 0x1  in 16 bytes {u64 address, u64 length}
//   op 1 deregister  counts 0x1  in 16 bytes {u64 address, u64 0}
//   -249 VESK_SYS_PREPARE_SECURE_READ  (address, length)
//   -250 VESK_SYS_PREPARE_NS_READ      (address, length)
//
// Registrations are kept per application. A range is registered when it is
// non-empty normal-world memory overlapping none of the application's
// registered ranges; deregistration names a registered range's address. A
// prepare call succeeds for a non-empty range inside one of the caller's
// registered ranges and is recorded (Kernel::recorded: id, {address,
// length}) so tests see the order of the steps.
//
// Service results: 0; VESK_INVOKE_ERROR for a range that cannot be
// registered or is not registered; VESK_INVOKE_ERROR_INVALID for a wrong
// shape. Kernel-call results: 0, or -1 for a range not registered.
// Fault points: "service:23"; "syscall:-249" and "syscall:-250" (a planned
// failure is returned as the call's result).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "services/service_base.h"

namespace vesk::kernel {
class App;
}

namespace vesk::services {

class SharedBuffers {
public:
    struct Range {
        uint64_t address;
        uint64_t length;
    };

    int32_t register_range(const kernel::Kernel &k, const kernel::App &app, uint64_t address, uint64_t length);
    int32_t deregister_range(const kernel::App &app, uint64_t address);
    bool covers(const kernel::App &app, uint64_t address, uint64_t length) const;
    std::vector<Range> ranges_of(const kernel::App &app) const;

private:
    mutable std::mutex m_;
    std::map<const kernel::App *, std::vector<Range>> ranges_;
};

class SharedBufferService : public PlatformService {
public:
    SharedBufferService(kernel::Kernel &k, kernel::App &opener, std::shared_ptr<SharedBuffers> buffers)
        : PlatformService(k, VESK_CLASS_ISHAREDBUFFER, "ISharedBuffer"), opener_(opener), buffers_(std::move(buffers)) {}

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    kernel::App &opener_;
    std::shared_ptr<SharedBuffers> buffers_;
};

// Registers -249 and -250.
void register_shared_buffer_calls(kernel::Kernel &k, std::shared_ptr<SharedBuffers> buffers);

}  // namespace vesk::services
