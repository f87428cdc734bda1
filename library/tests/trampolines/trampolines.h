// A harness over basalt_trampolines, the test-only twin of basalt that also
// exports trampolines (trampoline_<function>) into the library's internal
// functions. Binding works as with the real library, so the trampolines run
// with a bound heap and the harness's service doubles.
#pragma once

#include <array>

#include "harness.h"

namespace vesk::test {

struct Trampolines {
    void (*cyWait)(uint32_t reset);
    uint32_t (*random_bytes)(void *buffer, uint32_t n);
    int32_t (*request_service)(uint32_t listener_id, const void *request, uint32_t request_len, void *response,
                               uint32_t response_len);
    void (*abort)();
    void (*stack_chk_fail)();
    uint32_t (*uptime_ms32)();
    size_t (*strlcpy)(char *dst, const char *src, size_t size);
    uint32_t (*SW_alloc)(void **out, uint32_t size);
    uint32_t (*SW_free)(void *ptr);
    uint32_t (*SW_memcpy)(void *dst, const void *src, uint32_t len);
    uint32_t (*SW_memset)(void *dst, uint32_t byte, uint32_t len);
    uint32_t (*SW_memcmp)(const void *a, const void *b, uint32_t len);
    uint32_t (*SW_random)(void *buffer, uint32_t len);
};

class TrampolineHarness : public BasaltHarness {
public:
    TrampolineHarness();
    // BasaltHarness::bind over the trampoline twin, then resolves the trampolines.
    void bind();
    const Trampolines &trampolines() const { return trampolines_; }

    // Arguments of the last kernel call, besides the ids the harness records.
    std::array<uintptr_t, 6> last_syscall_args{};
    uint64_t syscall(int32_t id, const uintptr_t args[6]) override;

private:
    Trampolines trampolines_{};
};

class BoundTrampolines : public ::testing::Test {
protected:
    void SetUp() override { h.bind(); }
    TrampolineHarness h;
};

}  // namespace vesk::test
