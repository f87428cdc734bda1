// The time client (listener 11) and the key-derivation client (ICrypto),
// through the platform record.
#include <cstring>

#include "harness.h"

namespace vesk::test {
namespace {

// Writes the low n bytes of v, least significant first. The status -7 passes through uint32_t as
// 0xfffffff9 and lands as f9 ff ff ff. n must not exceed 8, since the shift would then reach the
// width of v.
void put_le(uint8_t *p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The listener is installed per test by serve(), and calling serve() again replaces the earlier
// answer.
class TimeTest : public BoundBasalt {
protected:
    // Answers every time request: payload bytes 0x10.. from offset 4, the
    // status word after them, and the reply size `reply_len` (0: as sent).
    void serve(int32_t status, size_t reply_len = 0) {
        // Captured by value, because the listener runs after serve() has returned.
        h.listeners[VESK_LISTENER_TIME] = [=](const Bytes &, uint8_t *resp, size_t &len) {
            // For a 16-byte response this fills bytes 4 to 11 and leaves 12 to 15 for the status.
            // Writing i + 4 < len avoids the unsigned wrap that len - 4 would give for a tiny
            // buffer.
            for (size_t i = 4; i + 4 < len; ++i) resp[i] = static_cast<uint8_t>(0x10 + i - 4);
            put_le(resp + len - 4, static_cast<uint32_t>(status), 4);
            // Only the reported size shrinks. The payload and status are already in the buffer, so
            // a client that ignored the size would see a complete, successful reply.
            if (reply_len != 0) len = reply_len;
            return 0;
        };
    }
    basalt_platform_ops *p() { return h.platform(); }
};

// The 16-byte response is 4 leading bytes, 8 of time and 4 of status. Payload bytes 0x10 to 0x17
// read little-endian give 0x1716151413121110. The heap count must end where it began, so the call
// may keep no memory.
TEST_F(TimeTest, CurrentTimeLayout) {
    serve(0);
    uint32_t in_use = h.heap_ctx().bytes_in_use;
    uint64_t t = 0;
    EXPECT_EQ(p()->vesk_time_get_current(&t), 0);
    EXPECT_EQ(t, 0x1716151413121110ull);
    ASSERT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(h.requests[0].listener, uint32_t{VESK_LISTENER_TIME});
    EXPECT_EQ(h.requests[0].request, (Bytes{0x02, 0x03, 0, 0}));
    EXPECT_EQ(h.requests[0].response_len, 16u);
    EXPECT_EQ(h.heap_ctx().bytes_in_use, in_use);
}

// The 44-byte response is 4 leading bytes, 36 of payload and 4 of status. The payload reaches the
// caller byte for byte, and out is larger than 36 so that an overrun would show at out[36].
TEST_F(TimeTest, DateTimeLayout) {
    serve(0);
    uint8_t out[40];
    std::memset(out, 0xee, sizeof out);
    EXPECT_EQ(p()->vesk_time_get_date_time(out), 0);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(out[i], 0x10 + i) << i;
    EXPECT_EQ(out[36], 0xee);  // 36 bytes, no more
    ASSERT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(h.requests[0].request, (Bytes{0x03, 0x03, 0, 0}));
    EXPECT_EQ(h.requests[0].response_len, 44u);
}

// A negative service status reaches the caller unchanged, not folded into the client's own -1.
TEST_F(TimeTest, StatusWordIsReturnedAsIs) {
    serve(-7);
    uint64_t t = 0;
    EXPECT_EQ(p()->vesk_time_get_current(&t), -7);
    uint8_t out[36];
    EXPECT_EQ(p()->vesk_time_get_date_time(out), -7);
}

// A reply counts only if it covers the whole status word. 15 of 16 and 43 of 44 bytes are one
// short, while 12 and 40 end where the status begins. Each gives -1 and leaves the caller's buffer
// untouched.
TEST_F(TimeTest, NoAnswerLeavesTheOutputUnchanged) {
    struct Case {
        const char *name;
        bool listener;
        size_t current_reply, date_reply;  // reply sizes the service reports
    } cases[] = {
        {"listener absent", false, 0, 0},
        // Replies that stop before the end of their status word.
        {"short of the status", true, 15, 43},
        {"payload only", true, 12, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h.listeners.clear();
        if (c.listener) serve(0, c.current_reply);
        uint64_t t = 0x5555;
        EXPECT_EQ(p()->vesk_time_get_current(&t), -1);
        EXPECT_EQ(t, 0x5555u);

        // One listener answers both requests, so it is installed again with the size that suits
        // the longer date reply.
        if (c.listener) serve(0, c.date_reply);
        uint8_t out[36];
        std::memset(out, 0xee, sizeof out);
        EXPECT_EQ(p()->vesk_time_get_date_time(out), -1);
        for (uint8_t b : out) EXPECT_EQ(b, 0xee);
    }
    h.services_open[VESK_CLASS_IREQUESTSERVICE] = false;
    uint64_t t = 0x5555;
    EXPECT_EQ(p()->vesk_time_get_current(&t), -1);
    EXPECT_EQ(t, 0x5555u);
}

// Century years are leap only when divisible by 400, which makes year 0 leap and 1900 not.
// 4294967292 is 2^32 - 4, divisible by 4 but not by 100, and checks the top of the unsigned range.
TEST_F(TimeTest, LeapYears) {
    struct Case {
        uint32_t year;
        int32_t leap;
    } cases[] = {{2000, 1}, {1900, 0}, {2024, 1}, {2023, 0}, {2100, 0}, {2400, 1}, {0, 1}, {4294967292u, 1}};
    for (const Case &c : cases) EXPECT_EQ(p()->vesk_time_is_leap_year(c.year), c.leap) << c.year;
}

class KdfTest : public BoundBasalt {};

// Lengths are passed explicitly, so the recorded label and context must hold no string terminator.
// Output bytes 0xa0 to 0xaf show that all 16 bytes were delivered to the caller.
TEST_F(KdfTest, ForwardsKeyLabelAndContext) {
    const uint8_t key[3] = {1, 2, 3};
    uint8_t out[16] = {};
    ASSERT_EQ(h.platform()->vesk_kdf(key, 3, "lab", 3, "context", 7, out, sizeof out), 0);
    ASSERT_EQ(h.kdf_calls.size(), 1u);
    const auto &call = h.kdf_calls[0];
    EXPECT_FALSE(call.key_null);
    EXPECT_EQ(call.key, Bytes(key, key + 3));
    EXPECT_EQ(call.label, (Bytes{'l', 'a', 'b'}));
    EXPECT_EQ(call.context, (Bytes{'c', 'o', 'n', 't', 'e', 'x', 't'}));
    EXPECT_EQ(call.out_len, 16u);
    EXPECT_EQ(out[0], 0xa0);
    EXPECT_EQ(out[15], 0xaf);

    // No key: an empty first buffer, even with a length given.
    ASSERT_EQ(h.platform()->vesk_kdf(nullptr, 9, "lab", 3, "c", 1, out, sizeof out), 0);
    EXPECT_TRUE(h.kdf_calls[1].key_null);
    EXPECT_TRUE(h.kdf_calls[1].key.empty());
}

// An answer of 2 and a missing service both map to -1, and other nonzero answers to -3. An answer
// of 0 is not enough by itself: with one of the 32 output bytes missing, the result is -3.
TEST_F(KdfTest, ResultMapping) {
    struct Case {
        const char *name;
        bool service_open;
        int32_t answer;
        size_t short_by;
        int32_t expected;
    } cases[] = {
        {"success", true, 0, 0, 0},     {"invalid", true, 2, 0, -1},   {"error", true, 1, 0, -3},
        {"other", true, 9, 0, -3},      {"short output", true, 0, 1, -3}, {"service missing", false, 0, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h.services_open[VESK_CLASS_ICRYPTO] = c.service_open;
        h.kdf_result = c.answer;
        h.kdf_short_by = c.short_by;
        uint8_t out[32];
        EXPECT_EQ(h.platform()->vesk_kdf("k", 1, "l", 1, "c", 1, out, sizeof out), c.expected);
    }
}

}  // namespace
}  // namespace vesk::test
