// Platform layer through the trampoline twin: the request road, the random
// source, abort and uptime, the crypto support wrappers and the bounded copy.
#include <cstring>
#include <string>

#include "trampolines/trampolines.h"

namespace vesk::test {
namespace {

class PlatformTest : public BoundTrampolines {};

// The scripted listener fills as many bytes as it is offered and leaves len alone, so response[5]
// being 0x45 shows that the full six bytes came back to the caller.
TEST_F(PlatformTest, RequestServiceSendsListenerRequestAndResponse) {
    h.listeners[0x1234] = [](const Bytes &, uint8_t *response, size_t &len) {
        for (size_t i = 0; i < len; ++i) response[i] = static_cast<uint8_t>(0x40 + i);
        return 0;
    };
    const uint8_t request[5] = {1, 2, 3, 4, 5};
    uint8_t response[6] = {};
    ASSERT_EQ(h.trampolines().request_service(0x1234, request, sizeof request, response, sizeof response), 0);
    ASSERT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(h.requests[0].listener, 0x1234u);
    EXPECT_EQ(h.requests[0].request, Bytes(request, request + 5));
    EXPECT_EQ(h.requests[0].response_len, 6u);
    EXPECT_EQ(response[0], 0x40);
    EXPECT_EQ(response[5], 0x45);
}

// Each failure comes back as 1, whatever its source. A listener result of 2 is folded to 1 too, so
// callers cannot tell the causes apart.
TEST_F(PlatformTest, RequestServiceFailures) {
    struct Case {
        const char *name;
        bool service_open;
        bool listener_present;
        int32_t listener_result;
    } cases[] = {
        {"service missing", false, true, 0},
        {"listener absent", true, false, 0},
        {"listener error", true, true, 1},
        {"listener invalid", true, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h.services_open[VESK_CLASS_IREQUESTSERVICE] = c.service_open;
        // Listeners outlast a loop pass. Without this, "listener absent" would still find the one
        // installed by the case before it.
        h.listeners.clear();
        int32_t result = c.listener_result;
        if (c.listener_present)
            h.listeners[7] = [result](const Bytes &, uint8_t *, size_t &) { return result; };
        uint8_t response[4] = {};
        EXPECT_EQ(h.trampolines().request_service(7, "x", 1, response, sizeof response), 1);
    }
}

// The return value is the number of bytes delivered, not a status. A delivery short by 5 returns
// 11, and both an invoke failure and a missing service return 0, so a caller must compare the
// result with the length it asked for.
TEST_F(PlatformTest, RandomBytesReportsWhatTheServiceDelivered) {
    struct Case {
        const char *name;
        bool service_open;
        int32_t invoke_result;
        int64_t short_by;
        uint32_t expected;
    } cases[] = {
        {"full delivery", true, 0, 0, 16},
        {"short delivery", true, 0, 5, 11},
        {"nothing delivered", true, 0, 16, 0},
        {"invoke fails", true, 1, 0, 0},
        {"service missing", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h.services_open[VESK_CLASS_IRANDOM] = c.service_open;
        h.random_result = c.invoke_result;
        h.random_short_by = c.short_by;
        // Restarting the counter gives each case the same expected bytes, starting at 0x10.
        h.random_counter = 0x10;
        uint8_t buf[16];
        std::memset(buf, 0xee, sizeof buf);
        EXPECT_EQ(h.trampolines().random_bytes(buf, sizeof buf), c.expected);
        // For the short delivery, bytes 0 to 10 hold 0x10 to 0x1a and bytes 11 to 15 keep the 0xee
        // filler, so the undelivered tail is left unwritten.
        for (uint32_t i = 0; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], i < c.expected ? 0x10 + i : 0xee) << "byte " << i;
    }
}

TEST_F(PlatformTest, AbortMakesTheAbortCallWithZeroArguments) {
    // The filler makes the zero check below meaningful: the arguments can only read as zero if the
    // call itself passed zeros.
    h.last_syscall_args.fill(0x5a5a);
    EXPECT_TRUE(h.aborts([&] { h.trampolines().abort(); }));
    ASSERT_FALSE(h.syscalls.empty());
    EXPECT_EQ(h.syscalls.back(), VESK_SYS_ABORT);
    for (uintptr_t a : h.last_syscall_args) EXPECT_EQ(a, 0u);
}

TEST_F(PlatformTest, StackGuardFailureAborts) {
    EXPECT_TRUE(h.aborts([&] { h.trampolines().stack_chk_fail(); }));
    EXPECT_EQ(h.syscalls.back(), VESK_SYS_ABORT);
}

// The clock is set above 32 bits, and 0x123456789 loses its top digit to become 0x23456789. The
// returned value therefore wraps, and callers that measure time with it must allow for that.
TEST_F(PlatformTest, UptimeIsTheLowWordOfTheClock) {
    h.clock_ms = 0x123456789ull;
    h.last_syscall_args.fill(0x5a5a);
    EXPECT_EQ(h.trampolines().uptime_ms32(), 0x23456789u);
    EXPECT_EQ(h.syscalls.back(), VESK_SYS_UPTIME_MS);
    for (uintptr_t a : h.last_syscall_args) EXPECT_EQ(a, 0u);
}

TEST_F(PlatformTest, SwAllocRefusesEmptyRequestsAndFreesThroughTheHeap) {
    // An arbitrary marker address that is only compared, never dereferenced. It shows whether
    // SW_alloc wrote to the pointer.
    void *sentinel = reinterpret_cast<void *>(uintptr_t{0x1234});
    void *p = sentinel;
    // A refused request returns 16 and leaves the caller's pointer as it was, unlike a failed
    // allocation, which sets it to null.
    EXPECT_EQ(h.trampolines().SW_alloc(&p, 0), 16u);
    EXPECT_EQ(p, sentinel);
    EXPECT_EQ(h.trampolines().SW_alloc(nullptr, 8), 16u);

    // The count is taken before the allocation so that SW_free can be held to returning exactly
    // what SW_alloc took.
    uint32_t in_use = h.heap_ctx().bytes_in_use;
    ASSERT_EQ(h.trampolines().SW_alloc(&p, 40), 0u);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(h.heap_ctx().bytes_in_use, in_use);
    EXPECT_EQ(h.trampolines().SW_free(p), 0u);
    EXPECT_EQ(h.heap_ctx().bytes_in_use, in_use);

    // An allocation failure is reported only through the pointer.
    p = sentinel;
    // Twice the heap size can never fit. The return is still 0, so callers must test the pointer
    // and not just the result.
    EXPECT_EQ(h.trampolines().SW_alloc(&p, BasaltHarness::kHeapSize * 2), 0u);
    EXPECT_EQ(p, nullptr);
}

// The result is exactly 0 or 1 and gives no order. The cases flip the lowest bit, the highest bit
// and a whole byte, at both ends and in the middle.
TEST_F(PlatformTest, SwMemcmpFoldsAnyDifferenceToOne) {
    struct Case {
        const char *name;
        uint32_t at;  // index to change, or kEqual
        uint8_t xor_with;
        uint32_t expected;
    };
    // An index outside the 64-byte buffers, so it cannot clash with a real position.
    constexpr uint32_t kEqual = ~0u;
    const Case cases[] = {
        {"equal", kEqual, 0, 0},         {"first byte", 0, 0x01, 1}, {"last byte", 63, 0x80, 1},
        {"middle, all bits", 31, 0xff, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t a[64], b[64];
        for (uint32_t i = 0; i < 64; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
        if (c.at != kEqual) b[c.at] ^= c.xor_with;
        EXPECT_EQ(h.trampolines().SW_memcmp(a, b, sizeof a), c.expected);
    }
    uint8_t x = 1, y = 2;
    // With a length of zero the buffers compare equal although x and y differ.
    EXPECT_EQ(h.trampolines().SW_memcmp(&x, &y, 0), 0u);
}

TEST_F(PlatformTest, SwMemsetAndMemcpy) {
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(h.trampolines().SW_memset(buf + 1, 0x1a5, 6), 0u);  // only the low byte fills
    // Bytes 0 and 7 lie just outside the six filled ones and must keep their values 1 and 8.
    const uint8_t filled[8] = {1, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 8};
    EXPECT_EQ(std::memcmp(buf, filled, 8), 0);

    uint8_t dst[8] = {};
    EXPECT_EQ(h.trampolines().SW_memcpy(dst, filled, 8), 0u);
    EXPECT_EQ(std::memcmp(dst, filled, 8), 0);

    // Null buffers with a length are refused, never touched.
    EXPECT_EQ(h.trampolines().SW_memset(nullptr, 0, 4), 16u);
    EXPECT_EQ(h.trampolines().SW_memcpy(nullptr, filled, 4), 16u);
    // A refused compare must not answer 0, because a caller would take that as a match. Only the
    // nonzero answer is fixed here, not its value.
    EXPECT_NE(h.trampolines().SW_memcmp(nullptr, filled, 4), 0u);
}

// The wrapper turns a byte count into a status: 0 for a full delivery, 1 for a short or absent
// one, and 16 for a null buffer or zero length.
TEST_F(PlatformTest, SwRandom) {
    uint8_t buf[12];
    EXPECT_EQ(h.trampolines().SW_random(buf, sizeof buf), 0u);
    h.random_short_by = 1;
    EXPECT_EQ(h.trampolines().SW_random(buf, sizeof buf), 1u);
    // The shortage is undone first, so that the next failure can come only from the closed
    // service.
    h.random_short_by = 0;
    h.services_open[VESK_CLASS_IRANDOM] = false;
    EXPECT_EQ(h.trampolines().SW_random(buf, sizeof buf), 1u);
    EXPECT_EQ(h.trampolines().SW_random(nullptr, 4), 16u);
    EXPECT_EQ(h.trampolines().SW_random(buf, 0), 16u);
}

// The result is the full source length even when the copy is cut, so a result of at least the size
// means truncation. 256 characters into 256 bytes copy 255 and return 256, while 255 fit exactly
// with their terminator.
TEST_F(PlatformTest, StrlcpyCutsAndTerminates) {
    struct Case {
        size_t src_len;
        size_t size;
        size_t copied;
    } cases[] = {
        {300, 256, 255}, {10, 256, 10}, {255, 256, 255}, {256, 256, 255}, {5, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.src_len << " into " << c.size);
        std::string src(c.src_len, 'q');
        // One byte more than the size passed to strlcpy. The extra '#' is the guard checked at
        // dst[c.size].
        std::string dst(c.size + 1, '#');
        EXPECT_EQ(h.trampolines().strlcpy(&dst[0], src.c_str(), c.size), c.src_len);
        EXPECT_EQ(dst.substr(0, c.copied), src.substr(0, c.copied));
        EXPECT_EQ(dst[c.copied], '\0');
        EXPECT_EQ(dst[c.size], '#');  // nothing written past the buffer
    }
    // A size of zero leaves no room even for the terminator, so nothing is written, yet the source
    // length 3 is still returned.
    char untouched = '#';
    EXPECT_EQ(h.trampolines().strlcpy(&untouched, "abc", 0), 3u);
    EXPECT_EQ(untouched, '#');
}

}  // namespace
}  // namespace vesk::test
