// Bounded copies, fill, constant-time comparison and bounded text helpers.
#include "vesk/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The memory and text helpers run against small tables and local buffers, with no fixture or
// shared state, so each test stands alone. Where a write must stop at a limit, the destination is
// first painted with a marker and the bytes past the result are checked for it, which shows an
// extra write as well as a missing one. The tests also pin the edge results: null buffers, zero
// sizes, overlap, missing terminators and text that does not fit.
TEST(MemTest, BoundedCopiesTakeTheSmallerSize) {
    struct Case {
        size_t dst_size, src_size, copied;
    } cases[] = {{4, 10, 4}, {10, 4, 4}, {8, 8, 8}, {0, 8, 0}, {8, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dst_size << " <- " << c.src_size);
        const unsigned char src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        for (auto fn : {memcpy_bounded, memmove_bounded}) {
            unsigned char dst[12];
            memset(dst, 0xEE, sizeof dst);
            EXPECT_EQ(fn(dst, c.dst_size, src, c.src_size), c.copied);
            EXPECT_EQ(memcmp(dst, src, c.copied), 0);
            // dst has 12 bytes, two more than the largest size in the table, so a small overrun
            // lands inside the array and is seen. For {10, 4, 4}, bytes 4 to 11 must still be
            // 0xEE.
            for (size_t i = c.copied; i < sizeof dst; i++) EXPECT_EQ(dst[i], 0xEE) << "byte " << i;
        }
    }
}

TEST(MemTest, MemmoveBoundedHandlesOverlap) {
    unsigned char buf[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Source bytes 0 to 5 overlap destination bytes 2 to 7. A plain copy from the front would
    // reread what it had just written and leave 0 1 0 1 0 1 0 1 in the first eight bytes.
    EXPECT_EQ(memmove_bounded(buf + 2, 8, buf, 6), 6u);
    const unsigned char forward[10] = {0, 1, 0, 1, 2, 3, 4, 5, 8, 9};
    EXPECT_EQ(memcmp(buf, forward, 10), 0);

    unsigned char buf2[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Here the destination lies below the source, so a copy from the end would be the one to fail:
    // it would leave 9 7 8 9 7 8 9 in the first seven bytes.
    EXPECT_EQ(memmove_bounded(buf2, 10, buf2 + 3, 7), 7u);
    const unsigned char backward[10] = {3, 4, 5, 6, 7, 8, 9, 7, 8, 9};
    EXPECT_EQ(memcmp(buf2, backward, 10), 0);
}

TEST(MemTest, NullBuffersCopyNothing) {
    unsigned char b[4] = {};
    EXPECT_EQ(memcpy_bounded(nullptr, 4, b, 4), 0u);
    EXPECT_EQ(memcpy_bounded(b, 4, nullptr, 4), 0u);
    EXPECT_EQ(memmove_bounded(nullptr, 4, b, 4), 0u);
    EXPECT_EQ(memmove_bounded(b, 4, nullptr, 4), 0u);
}

TEST(MemTest, MemFillUsesTheLowByteAndTouchesOnlyLength) {
    unsigned char b[8];
    memset(b, 0x11, sizeof b);
    // Only the low byte of the value counts, so 0x1A5 fills with 0xA5. The return value is the
    // pointer passed in.
    EXPECT_EQ(mem_fill(b, 0x1A5, 5), b);
    const unsigned char want[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0x11, 0x11, 0x11};
    EXPECT_EQ(memcmp(b, want, 8), 0);

    EXPECT_EQ(mem_fill(b, 0, 0), b);
    EXPECT_EQ(memcmp(b, want, 8), 0);
    EXPECT_EQ(mem_fill(nullptr, 0, 0), nullptr);
    EXPECT_EQ(mem_fill(nullptr, 0, 16), nullptr);
}

TEST(MemTest, CtMemcmp) {
    std::vector<unsigned char> a(32, 0x3C), b(a);
    EXPECT_EQ(ct_memcmp(a.data(), b.data(), 32), 0);
    b[31] ^= 0x01;  // only the last bit differs
    EXPECT_EQ(ct_memcmp(a.data(), b.data(), 32), 1);
    b[31] = a[31];
    b[0] ^= 0x80;
    EXPECT_EQ(ct_memcmp(a.data(), b.data(), 32), 1);
    // Byte 0 still differs at this point, so the 0 proves that a zero length compares nothing.
    EXPECT_EQ(ct_memcmp(a.data(), b.data(), 0), 0);
    // Every byte value of a difference folds to exactly 1.
    for (int d = 1; d < 256; d++) {
        // Copying a afresh undoes the previous round; otherwise the differences would pile up in
        // byte 17.
        b = a;
        b[17] ^= static_cast<unsigned char>(d);
        ASSERT_EQ(ct_memcmp(a.data(), b.data(), 32), 1) << d;
    }
    // A null buffer with a non-zero length counts as different, so it cannot pass for a match.
    EXPECT_EQ(ct_memcmp(nullptr, a.data(), 4), 1);
    EXPECT_EQ(ct_memcmp(nullptr, nullptr, 0), 0);
}

TEST(MemTest, Strlcpy) {
    struct Case {
        const char *src;
        size_t size;
        const char *kept;
    } cases[] = {
        {"hello", 1, ""},      {"hello", 3, "he"},   {"hello", 5, "hell"},
        {"hello", 6, "hello"}, {"hello", 16, "hello"}, {"", 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " into " << c.size);
        char dst[16];
        memset(dst, 'x', sizeof dst);
        // The return is the full source length, so a value not below the size means the text was
        // cut: "hello" into 5 keeps "hell" and returns 5.
        EXPECT_EQ(vesk_strlcpy(dst, c.src, c.size), strlen(c.src));
        EXPECT_STREQ(dst, c.kept);
        for (size_t i = strlen(c.kept) + 1; i < sizeof dst; i++) EXPECT_EQ(dst[i], 'x') << "byte " << i;
    }
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // With size 0 there is no room even for a terminator, so nothing is written, yet the source
    // length is still returned.
    EXPECT_EQ(vesk_strlcpy(untouched, "abc", 0), 3u);
    EXPECT_EQ(std::string(untouched, 4), "xxxx");
    EXPECT_EQ(vesk_strlcpy(nullptr, "abc", 8), 3u);
}

TEST(MemTest, Strlcat) {
    struct Case {
        const char *dst;
        const char *src;
        size_t size;
        const char *result;
        size_t ret;
    } cases[] = {
        {"abc", "defghij", 8, "abcdefg", 10},  // 4 of the 7 characters fit
        {"abc", "de", 8, "abcde", 5},
        {"abc", "", 8, "abc", 3},
        {"", "defg", 3, "de", 4},
        {"abcdefg", "x", 8, "abcdefg", 8},   // full: nothing fits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dst << " + " << c.src << " in " << c.size);
        char dst[16];
        memset(dst, 'x', sizeof dst);
        memcpy(dst, c.dst, strlen(c.dst) + 1);
        // The return is the old length plus the source length, whether or not it fits. For "abc"
        // and "defghij" in 8 it is 3 + 7 = 10, while 8 - 3 - 1 = 4 characters are added.
        EXPECT_EQ(vesk_strlcat(dst, c.src, c.size), c.ret);
        EXPECT_STREQ(dst, c.result);
        for (size_t i = strlen(c.result) + 1; i < sizeof dst; i++) EXPECT_EQ(dst[i], 'x') << "byte " << i;
    }
}

TEST(MemTest, StrlcatWithoutTerminatorWritesNothing) {
    char dst[8];
    memset(dst, 'x', sizeof dst);
    // With no terminator in the first 6 bytes, the size itself stands for the old length and the
    // return is 9. A null destination follows the same rule below: 5 + 3 = 8.
    EXPECT_EQ(vesk_strlcat(dst, "abc", 6), 6u + 3u);
    EXPECT_EQ(std::string(dst, 8), "xxxxxxxx");
    EXPECT_EQ(vesk_strlcat(dst, "abc", 0), 3u);
    EXPECT_EQ(vesk_strlcat(nullptr, "abc", 5), 8u);
}

TEST(MemTest, Strnlen) {
    struct Case {
        const char *text;
        size_t max, len;
    } cases[] = {{"hello", 10, 5}, {"hello", 5, 5}, {"hello", 3, 3}, {"hello", 0, 0}, {"", 4, 0}};
    for (const Case &c : cases) EXPECT_EQ(vesk_strnlen(c.text, c.max), c.len) << c.text << " " << c.max;
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    // The array has no terminator, so the scan must stop at the limit and not read a fifth byte.
    EXPECT_EQ(vesk_strnlen(unterminated, 4), 4u);
    EXPECT_EQ(vesk_strnlen(nullptr, 4), 0u);
}

}  // namespace
