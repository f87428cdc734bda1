// Kernel calls made through the one gate: the property table, the clock,
// and ids the kernel does not know.
#include <cstring>

#include "kernel_fixture.h"

namespace vesk::test {
namespace {

class KernelCallsTest : public KernelTest {
protected:
    // Replies use 32 bytes: the status word, the returned size at data offset 0, then the probe's
    // 16-byte property buffer at data offset 4.
    Reply property(kernel::App &app, const std::string &name) {
        std::vector<uint8_t> payload(name.begin(), name.end());
        payload.push_back(0);
        return probe(app, 11, payload, 32);
    }
};

TEST_F(KernelCallsTest, PropertyValueStartsAtOffsetEight) {
    boot();
    const std::string name = "enable_set_bandwidth";  // 20 characters
    ASSERT_EQ(name.size(), 20u);
    k->set_property(name, 7u);
    k->set_property("fpta_name", std::string("finger"));
    kernel::App &app = load_probe();

    Reply r = property(app, name);
    EXPECT_EQ(r.status, 0);
    // The size counts the 8 bytes in front of the value: 8 + 4 for a number.
    EXPECT_EQ(r.u32(0), 12u) << "returned size";
    // Word 3 covers data bytes 12 to 15, which are buffer bytes 8 to 11.
    EXPECT_EQ(r.u32(3), 7u) << "the number at offset 8 of the buffer";

    r = property(app, "fpta_name");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.data.data() + 4 + 8)), "finger");
}

TEST_F(KernelCallsTest, AbsentOrOversizedPropertiesFail) {
    boot();
    k->set_property("long_text", std::string(20, 'x'));
    kernel::App &app = load_probe();
    EXPECT_NE(property(app, "no_such_property").status, 0);
    Reply r = property(app, "long_text");
    EXPECT_NE(r.status, 0) << "a value that does not fit the caller's buffer is not delivered";
    // 8 + 20 characters + 1 terminator = 29, more than the probe's 16-byte buffer.
    EXPECT_EQ(r.u32(0), 29u) << "the size it would need is still returned";
}

TEST_F(KernelCallsTest, UptimeKeepsBothWords) {
    boot();
    kernel::App &app = load_probe();
    // The value needs more than 32 bits; keeping just the low word would return 0x23456789.
    k->set_clock(0x1'2345'6789ull);
    Reply r = probe(app, 12, {}, 16);
    uint64_t ms;
    std::memcpy(&ms, r.data.data(), 8);
    EXPECT_EQ(ms, 0x1'2345'6789ull);
}

}  // namespace
}  // namespace vesk::test
