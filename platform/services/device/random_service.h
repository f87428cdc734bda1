// IRandom (class 17): random bytes.
//
//   op 0  counts 0x10  out the caller's buffer, filled
//
// Bytes come, in this order, from the bytes a test scripted, from a seeded
// stream when a test asked for one, and otherwise from the kernel's source
// (its own script, then the host's real randomness). A short reply planned
// on "service:17" delivers fewer bytes and says so in the buffer's size.
// Results: 0; VESK_INVOKE_ERROR_INVALID for a wrong shape or an unusable
// buffer.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "services/service_base.h"

namespace vesk::services {

class RandomSource {
public:
    // These bytes come first, once each.
    void script(const std::vector<uint8_t> &bytes);
    // A reproducible stream from now on (after any scripted bytes).
    void seed(uint64_t seed);
    // Back to the kernel's source.
    void unseed();

    void fill(kernel::Kernel &k, uint8_t *out, size_t n);

private:
    std::mutex m_;
    std::deque<uint8_t> script_;
    std::optional<std::mt19937_64> stream_;
};

class RandomService : public PlatformService {
public:
    RandomService(kernel::Kernel &k, std::shared_ptr<RandomSource> source)
        : PlatformService(k, VESK_CLASS_IRANDOM, "IRandom"), source_(std::move(source)) {}

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    std::shared_ptr<RandomSource> source_;
};

}  // namespace vesk::services
