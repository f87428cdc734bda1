// The log front end against a fake log sink in slot D2.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "vesk/runtime_state.h"
#include "stub_calls.h"

namespace {

// The tests call the log front end through vt_log and catch its output in a fake reached by way of
// vesk_root_slot, platform_ops and vesk_log_write. The fake copies level, format and text into the
// global sink for comparison. SetUp rebuilds that chain for each test, and TearDown drops the root
// because it is a fixture member.
struct SinkCall {
    int count;
    uint32_t level;
    std::string format;
    std::string text;  // the single argument the format consumes
};
SinkCall sink;

void fake_log_write(uint32_t level, const char *format, ...) {
    sink.count++;
    sink.level = level;
    sink.format = format;
    va_list args;
    va_start(args, format);
    // Reading one string is valid only while the caller passes one after the format. It is copied
    // because the pointer need not outlive the call.
    sink.text = va_arg(args, const char *);
    va_end(args);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink = SinkCall();
        platform = basalt_platform_ops();
        platform.vesk_log_write = fake_log_write;
        root = basalt_root();
        root.platform_ops = &platform;
        vesk_root_slot = &root;
    }
    void TearDown() override { vesk_root_slot = nullptr; }

    basalt_platform_ops platform;
    basalt_root root;
};

TEST_F(LogTest, UnboundLogsNothing) {
    // The chain is broken at one link at a time, and each link is restored before the next is cut,
    // so every call meets exactly one null.
    vesk_root_slot = nullptr;
    vt_log(8, "%s", "dropped");
    vesk_root_slot = &root;
    root.platform_ops = nullptr;
    vt_log(8, "%s", "dropped");
    root.platform_ops = &platform;
    platform.vesk_log_write = nullptr;
    vt_log(8, "%s", "dropped");
    EXPECT_EQ(sink.count, 0);
}

TEST_F(LogTest, FormattedTextArrivesAsTheArgumentOfPercentS) {
    // Conversions inside the argument text must survive untouched: the sink
    // sees them only as data.
    vt_log(16, "open %s failed", "a%n%s%x%%b");
    ASSERT_EQ(sink.count, 1);
    EXPECT_EQ(sink.level, 16u);
    EXPECT_EQ(sink.format, "%s");
    EXPECT_EQ(sink.text, "open a%n%s%x%%b failed");
}

TEST_F(LogTest, LongMessageIsCutTo119Characters) {
    std::string msg;
    // Cycling letters make a shifted or lost character show, not just a wrong length.
    for (int i = 0; i < 300; i++) msg += static_cast<char>('a' + i % 26);
    vt_log(1, "%s", msg.c_str());
    ASSERT_EQ(sink.count, 1);
    EXPECT_EQ(sink.text, msg.substr(0, 119));
}

TEST_F(LogTest, NullFormatLogsNothing) {
    vt_log(8, nullptr, "x");
    EXPECT_EQ(sink.count, 0);
}

}  // namespace
