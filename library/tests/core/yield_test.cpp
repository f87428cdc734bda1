// cyWait, the cooperative yield, over a virtual clock and a scripted yield
// listener. The harness's thread context has log_flags 0x58 (yields on),
// interval 800 and value 50.
#include <cstring>

#include "trampolines/trampolines.h"

namespace vesk::test {
namespace {

// Tests move h.clock_ms by hand and call wait() to see whether a request goes out. A nonzero
// argument restarts the interval, and zero only checks it.
class YieldTest : public BoundTrampolines {
protected:
    void SetUp() override {
        BoundTrampolines::SetUp();
        // Capturing this lets a test change yield_result after set-up and have the next request
        // see it.
        h.listeners[VESK_LISTENER_YIELD] = [this](const Bytes &, uint8_t *, size_t &) { return yield_result; };
    }
    void wait(uint32_t reset) { h.trampolines().cyWait(reset); }
    size_t yields() const {
        size_t n = 0;
        for (const auto &r : h.requests) n += r.listener == VESK_LISTENER_YIELD;
        return n;
    }
    // Reads the start time from the first four bytes of the yield context. The context must
    // already exist, so call this only after a wait with yields on.
    uint32_t recorded() {
        uint32_t v;
        std::memcpy(&v, h.tc().yield_ctx, sizeof v);
        return v;
    }
    int32_t yield_result = 0;
};

// The interval limit is inclusive. From 1000, 500 ms is too early and 900 ms sends. From the new
// start at 1900, 700 ms is too early and exactly 800 ms sends.
TEST_F(YieldTest, SendsOnceTheIntervalHasPassed) {
    h.clock_ms = 1000;
    wait(1);
    EXPECT_EQ(yields(), 0u);
    h.clock_ms = 1500;
    wait(0);
    EXPECT_EQ(yields(), 0u);
    h.clock_ms = 1900;
    wait(0);
    ASSERT_EQ(yields(), 1u);
    // The yield value 50 travels from byte 4 on, least significant byte first.
    EXPECT_EQ(h.requests[0].request, (Bytes{0, 0, 0, 0, 50, 0, 0, 0, 1}));
    EXPECT_EQ(h.requests[0].response_len, 8u);

    // The successful yield restarts the interval.
    EXPECT_EQ(recorded(), 1900u);
    h.clock_ms = 2600;
    wait(0);
    EXPECT_EQ(yields(), 1u);
    h.clock_ms = 2700;
    wait(0);
    EXPECT_EQ(yields(), 2u);
}

// 0x3f sets the six mask bits and clears the two above them, so logging stays on while yields are
// off.
TEST_F(YieldTest, YieldsOffNeverAllocateOrSend) {
    h.tc().log_flags = 0x3f;
    uint32_t in_use = h.heap_ctx().bytes_in_use;
    wait(1);
    h.clock_ms += 100000;
    wait(0);
    EXPECT_EQ(h.tc().yield_ctx, nullptr);
    EXPECT_EQ(h.heap_ctx().bytes_in_use, in_use);
    EXPECT_TRUE(h.requests.empty());
}

// The interval has long passed, so only the zero value can be holding the request back.
TEST_F(YieldTest, ValueZeroNeverSends) {
    h.tc().yield_value = 0;
    wait(1);
    h.clock_ms += 100000;
    wait(0);
    EXPECT_EQ(yields(), 0u);
}

// A failure leaves the recorded start at 1000, so the wait at 2001 tries again at once and does
// not sit out another 800 ms. The log line appears because level 8 is in the mask 0x58.
TEST_F(YieldTest, FailingYieldIsLoggedAndRetried) {
    yield_result = 1;
    h.clock_ms = 1000;
    wait(1);
    h.clock_ms = 2000;
    wait(0);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(h.lines[0], "<8>tests: cyWait::vesk_request_service failed (ret = 1)");
    EXPECT_EQ(recorded(), 1000u);

    h.clock_ms = 2001;
    wait(0);
    EXPECT_EQ(yields(), 2u);
    EXPECT_EQ(h.lines.size(), 2u);
    EXPECT_EQ(recorded(), 1000u);
}

TEST_F(YieldTest, ClockWrapCountsAcrossTheTop) {
    // 0xFFFFFFF0 -> 0x10 counts as 31 ms.
    struct Case {
        uint64_t interval;
        size_t yields;
    } cases[] = {{31, 1}, {32, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        // yields() counts everything in h.requests, so the previous case's request has to go
        // first.
        h.requests.clear();
        h.tc().yield_interval = c.interval;
        h.clock_ms = 0xfffffff0u;
        wait(1);
        // The low word of this clock is 0x10, below the recorded 0xfffffff0, which is what makes
        // the wait handle a wrap.
        h.clock_ms = 0x100000010ull;
        wait(0);
        EXPECT_EQ(yields(), c.yields);
    }
}

TEST_F(YieldTest, FirstWaitOnAFreshContextRecordsTheTime) {
    // A context block full of stale bytes: the first wait must not read them.
    static uint8_t block[8];
    std::memset(block, 0xa5, sizeof block);
    h.tc().malloc_cb = [](size_t) -> void * { return block; };
    h.clock_ms = 5000;
    // No reset is asked for, yet the time must be recorded. Taking the stale 0xa5a5a5a5 as a start
    // would make the interval look long past and send a yield.
    wait(0);
    EXPECT_EQ(h.tc().yield_ctx, block);
    EXPECT_EQ(recorded(), 5000u);
    EXPECT_EQ(yields(), 0u);
    h.tc().yield_ctx = nullptr;  // not the harness heap's to free
}

// Neither a passed interval nor a reset may replace the context, since the pointer lives on in the
// thread context between waits.
TEST_F(YieldTest, ContextIsAllocatedOnce) {
    wait(1);
    void *ctx = h.tc().yield_ctx;
    ASSERT_NE(ctx, nullptr);
    h.clock_ms += 900;
    wait(0);
    wait(1);
    EXPECT_EQ(h.tc().yield_ctx, ctx);
}

// The message is logged before the abort, and level 16 passes the mask 0x58.
TEST_F(YieldTest, ContextAllocationFailureIsFatal) {
    h.tc().malloc_cb = [](size_t) -> void * { return nullptr; };
    EXPECT_TRUE(h.aborts([&] { wait(1); }));
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(h.lines[0], "<16>tests: cyCtx::vesk_malloc failed to allocate memory");
    EXPECT_EQ(h.syscalls.back(), VESK_SYS_ABORT);
}

}  // namespace
}  // namespace vesk::test
