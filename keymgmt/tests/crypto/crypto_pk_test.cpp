// The big-number steps of tessera's RSA adapter through the 0x7E05 hooks:
// the message-below-modulus test at and around n, and the limb-wise
// big-endian export with its capacity.
#include "asym_fixture.h"

namespace vesk::test::asym {
namespace {

class CryptoPkTest : public AsymTest {
protected:
    // The hook answers with one 4-byte word, read as a signed status: 0 when the message is
    // accepted, a negative code when it is not.
    int32_t below_modulus(const Bytes &msg, const Bytes &n) {
        Req r(0x7E050008);
        blob_arg(r, msg);
        blob_arg(r, n);
        return probe(r, 4).i32();
    }
    // The answer is a status, a byte count and then that many bytes, so 8 + capacity is the most
    // it can hold. The reads consume the answer in order: the status must come out before the
    // count, and the count before the bytes it measures.
    std::pair<int32_t, Bytes> to_be_bytes(const Bytes &number, uint32_t capacity) {
        Req r(0x7E050009);
        blob_arg(r, number).u32(capacity);
        Answer a = probe(r, 8 + capacity);
        const int32_t st = a.i32();
        return {st, a.bytes(a.u32())};
    }
};

TEST_F(CryptoPkTest, AMessageMustLieBelowTheModulus) {
    Pkey key = load_key("rsa2048.pem");
    const Bytes n = key_number(key.get(), "n");
    Bytes below = n;
    // Flipping the low bit of an odd number subtracts one with no borrow, so only the last byte
    // changes.
    below.back() ^= 1;  // n is odd
    Bytes above = n;
    above.back() = static_cast<uint8_t>(above.back() + 2);
    Bytes padded_n = n, padded_below = below;
    // Three leading zero bytes leave the value as it was but make the blob longer than n, so the
    // verdict has to follow the value and not the length.
    padded_n.insert(padded_n.begin(), 3, 0);
    padded_below.insert(padded_below.begin(), 3, 0);
    struct Case {
        const char *name;
        Bytes msg;
        int32_t status;
    } cases[] = {
        {"n - 1", below, 0},
        {"n", n, kInvalidArgument},
        {"n + 1", above, kInvalidArgument},
        {"n - 1 after zero bytes", padded_below, 0},
        {"n after zero bytes", padded_n, kInvalidArgument},
        {"one more byte", Bytes(n.size() + 1, 1), kInvalidArgument},
        {"1", {1}, 0},
        {"zero", Bytes(n.size(), 0), 0},
        {"more than the library reads", Bytes(600, 1), -41},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(below_modulus(c.msg, n), c.status);
    }
}

TEST_F(CryptoPkTest, NumbersLeaveAsWholeLimbs) {
    Pkey key = load_key("rsa2048.pem");
    const Bytes n = key_number(key.get(), "n");
    EXPECT_EQ(to_be_bytes(n, 256), std::make_pair(0, n));
    EXPECT_EQ(to_be_bytes(n, 255), std::make_pair(-1, Bytes{})) << "a 2048-bit number needs 256 bytes";
    // Output grows in steps of four bytes: three input bytes fill one limb and leave as 00 01 02
    // 03, and five bytes take two limbs and leave as eight.
    EXPECT_EQ(to_be_bytes({0x01, 0x02, 0x03}, 4), std::make_pair(0, Bytes{0x00, 0x01, 0x02, 0x03}))
        << "the top limb keeps its zero byte";
    EXPECT_EQ(to_be_bytes({0x01, 0x02, 0x03, 0x04, 0x05}, 8),
              std::make_pair(0, Bytes{0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}));
}

}  // namespace
}  // namespace vesk::test::asym
