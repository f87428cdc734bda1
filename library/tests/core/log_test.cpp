// The log sink and its mask, through the platform record.
#include <string>

#include "harness.h"

namespace vesk::test {
namespace {

class LogTest : public BoundBasalt {
protected:
    basalt_platform_ops *p() { return h.platform(); }
};

// A line prints when the level shares a bit with the low six bits of log_flags. With flags 0x58,
// level 8 matches bit 3, while level 3 (bits 0 and 1) matches nothing. Flags 0xc0 hold only the
// two upper bits, so even level 0xff stays silent.
TEST_F(LogTest, LevelsAreTestedAsBitsAgainstTheMask) {
    struct Case {
        uint8_t log_flags;
        uint32_t level;
        bool printed;
    } cases[] = {
        {0x58, 1, false},     {0x58, 8, true},     {0x58, 16, true},  {0x58, 3, false},
        {0x01, 3, true},      {0x02, 3, true},     {0x20, 0x20, true}, {0x58, 0x108, true},
        {0x58, 0x100, false}, {0xc0, 0xff, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << int(c.log_flags) << " level " << c.level);
        h.lines.clear();
        h.tc().log_flags = c.log_flags;
        p()->vesk_log_write(c.level, "%s", "x");
        if (c.printed) {
            ASSERT_EQ(h.lines.size(), 1u);
            // The prefix shows only the low byte of the level, so 0x108 prints as <8>.
            EXPECT_EQ(h.lines[0], "<" + std::to_string(c.level & 0xff) + ">tests: x");
        } else {
            EXPECT_TRUE(h.lines.empty());
        }
    }
}

TEST_F(LogTest, CallerArgumentsExpandInTheCombinedFormat) {
    p()->vesk_log_write(8, "%s:%u:%d", "fn", 12u, -3);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(h.lines[0], "<8>tests: fn:12:-3");
}

// From flags 0x78, setting 0xff keeps bit 6 (0x40) and takes the low five bits (0x1f), giving
// 0x5f. Bit 5 was set before and is lost.
TEST_F(LogTest, SetMaskKeepsYieldBitsAndClearsBitFive) {
    h.tc().log_flags = 0x78;
    EXPECT_EQ(p()->vesk_log_get_mask(), 0x38u);
    p()->vesk_log_set_mask(0xff);
    EXPECT_EQ(h.tc().log_flags, 0x5f);
    EXPECT_EQ(p()->vesk_log_get_mask(), 0x1fu);
    p()->vesk_log_set_mask(0);
    EXPECT_EQ(h.tc().log_flags, 0x40);
    h.lines.clear();
    p()->vesk_log_write(8, "%s", "x");
    EXPECT_TRUE(h.lines.empty());
}

// Prefix and 109 filler characters make exactly 119, so "%s tail" falls off whole and ARG is never
// printed.
TEST_F(LogTest, CombinedFormatIsCutAt119CharactersBeforeExpansion) {
    // "<8>tests: " is 10 characters; the format's own text fills the rest.
    std::string format(109, 'f');
    p()->vesk_log_write(8, (format + "%s tail").c_str(), "ARG");
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(h.lines[0], "<8>tests: " + format);

    // The cut is on the format: an argument may take the line past 119.
    h.lines.clear();
    std::string arg(140, 'a');
    p()->vesk_log_write(8, "%s", arg.c_str());
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(h.lines[0], "<8>tests: " + arg);
}

// The name becomes part of the format, so each '%' in it has to be doubled. "<8>" and 115 letters
// take 118 characters, leaving one, too few for "%%". With 114 letters the pair just fits, and the
// 'd' and the message are cut.
TEST_F(LogTest, PercentInTheApplicationNamePrintsLiterally) {
    struct Case {
        std::string name;
        std::string line;
    } cases[] = {
        {"50%s", "<8>50%s: x"},
        {"%n%n%p", "<8>%n%n%p: x"},
        // A doubled '%' that would straddle the cut is dropped whole.
        {std::string(115, 'n') + "%d", "<8>" + std::string(115, 'n')},
        {std::string(114, 'n') + "%d", "<8>" + std::string(114, 'n') + "%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h.lines.clear();
        h.tc().app_name = c.name.c_str();
        p()->vesk_log_write(8, "%s", "x");
        ASSERT_EQ(h.lines.size(), 1u);
        EXPECT_EQ(h.lines[0], c.line);
    }
}

}  // namespace
}  // namespace vesk::test
