// Numbers, signed arithmetic and word arrays, against GMP: conversions and
// the number slots (B1, B2, C7 to C9), comparisons, every signed operation
// over a table of random and edge operands, and the word-level division,
// products and shifts.
#include <string>
#include <tuple>

#include "bignum/bigint_fixture.h"

namespace vesk::test {
namespace {

// Each test builds its operands as GMP values, turns them into numbers or word arrays, calls the
// routine under test and converts the result back to compare it with GMP's answer or a fixed
// value. Two paths lead to the routines: b() and r() read slot tables from the root held by h,
// while p holds the internal functions that SetUp resolved. Result locals are reused between
// calls, so a check belongs to the call just before it. Random operands come from the fixture's
// seeded generator, so an added draw changes the values of later draws in the same test.
class BigintTest : public BigintFixture {
protected:
    basalt_bigint_ops *b() { return h.root()->bigint_ops; }
    basalt_rsa_ops *r() { return h.root()->rsa_ops; }

    // Edge and random operands, signed.
    std::vector<mpz_class> operands() {
        std::vector<mpz_class> v = {0, 1, 2, 3, 7, 0xffffffffu};
        v.push_back((mpz_class(1) << 64) - 1);              // all-ones words
        v.push_back(mpz_class(1) << 95);
        v.push_back((mpz_class(1) << (32 * 64)) - 1);       // 64 words of ones
        v.push_back((mpz_class(1) << 4127) + 12345);        // 129 words
        v.push_back((mpz_class(1) << 4128) - 1);            // the largest number
        for (unsigned bits : {31u, 33u, 64u, 100u, 512u, 1000u, 2047u, 2048u, 4000u}) v.push_back(random_bits(bits));
        size_t n = v.size();
        // n is taken first because the vector grows inside the loop. The 20 entries gain negatives
        // of those at odd indices, 10 more, so the pairwise test runs 900 pairs in each pass. Zero
        // sits at index 0 and gets no second copy.
        for (size_t i = 1; i < n; i += 2) v.push_back(-v[i]);
        return v;
    }
};

// Input bytes are big-endian and limbs are little-endian by word, so 01 02 03 04 05 splits into
// 0x02030405 in limb 0 and 0x01 in limb 1.
TEST_F(BigintTest, ReadUnsignedBin) {
    struct Case {
        Bytes bytes;
        int32_t used;
        Words low;
    };
    // A zero input still reports one word, unlike to_big(0), which has `used` 0. Leading zero
    // bytes add no words: nine bytes of which eight are zero give 1, not 3.
    const Case cases[] = {
        {{0x00}, 1, {0}},
        {{0x00, 0x00, 0x00, 0x01}, 1, {1}},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 2, {0x02030405, 0x01}},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12}, 1, {0x12, 0, 0}},
    };
    for (const auto &c : cases) {
        vesk_bigint a;
        // The garbage fill makes the zero checks below mean something: limbs above the value must
        // be cleared by the call, up to the full array.
        std::memset(&a, 0xa5, sizeof a);
        a.sign = 1;
        ASSERT_EQ(b()->vesk_SW_BIGINT_read_unsigned_bin(&a, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 0u);
        EXPECT_EQ(a.used, c.used);
        for (size_t i = 0; i < c.low.size(); ++i) EXPECT_EQ(a.limbs[i], c.low[i]);
        for (size_t i = c.low.size(); i < VESK_BIGINT_LIMBS; ++i) ASSERT_EQ(a.limbs[i], 0u) << i;
        EXPECT_EQ(a.sign, 1u);  // the sign is left as it was
    }

    Bytes full(516);
    // The first byte is 1, so the top word is not zero and 516 bytes fill exactly 129 words of
    // four bytes.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 7 + 1);
    vesk_bigint a = to_big(5);
    ASSERT_EQ(b()->vesk_SW_BIGINT_read_unsigned_bin(&a, full.data(), 516), 0u);
    EXPECT_EQ(a.used, 129);
    mpz_class expect;
    mpz_import(expect.get_mpz_t(), 516, 1, 1, 0, 0, full.data());
    EXPECT_EQ(from_big(a), expect);

    // Refusals change nothing.
    vesk_bigint before = to_big(77);
    vesk_bigint c = before;
    Bytes long_input(517, 1);
    // One byte more than 516 would need a 130th word and gives 4, whereas a zero length or a null
    // pointer gives 6.
    EXPECT_EQ(b()->vesk_SW_BIGINT_read_unsigned_bin(&c, long_input.data(), 517), 4u);
    EXPECT_EQ(b()->vesk_SW_BIGINT_read_unsigned_bin(&c, long_input.data(), 0), 6u);
    EXPECT_EQ(b()->vesk_SW_BIGINT_read_unsigned_bin(&c, nullptr, 1), 6u);
    EXPECT_EQ(b()->vesk_SW_BIGINT_read_unsigned_bin(nullptr, long_input.data(), 1), 6u);
    EXPECT_EQ(std::memcmp(&c, &before, sizeof c), 0);
}

TEST_F(BigintTest, ReadRadix) {
    struct Case {
        std::string text;
        uint32_t radix;
        uint32_t rc;
        mpz_class value;
    };
    // A leading minus or an empty text gives 6; a character that is not a hex digit gives 8, and
    // so does radix 10, even though "10" would be valid hex.
    const Case cases[] = {
        {"1", 16, 0, 1},
        {"abc", 16, 0, 0xabc},
        {"ABCdef0123456789", 16, 0, mpz_class("abcdef0123456789", 16)},
        {"-1", 16, 6, 0},
        {"0x10", 16, 8, 0},
        {"10", 10, 8, 0},
        {"", 16, 6, 0},
        {"12 ", 16, 8, 0},
    };
    for (const auto &c : cases) {
        // Starting from 99 rather than 0 means a successful read has to replace the old value.
        // After a refusal the number is not inspected here.
        vesk_bigint a = to_big(99);
        EXPECT_EQ(b()->vesk_SW_BIGINT_read_radix(&a, c.text.c_str(), c.radix), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(from_big(a), c.value) << c.text;
        }
    }
    vesk_bigint a = to_big(0);
    EXPECT_EQ(b()->vesk_SW_BIGINT_read_radix(nullptr, "1", 16), 6u);
    EXPECT_EQ(b()->vesk_SW_BIGINT_read_radix(&a, nullptr, 16), 6u);

    // Long texts keep the leading digits that fill 516 bytes, aligned by the
    // parity of the length counted up to 1033 characters; the rest is not
    // even checked.
    std::string digits;
    // The step of 5 has no common factor with 16, so all sixteen digits appear in turn. The text
    // starts with 3, so even a lone leading digit leaves a nonzero top word and `used` stays 129.
    for (int i = 0; i < 1100; ++i) digits += "0123456789abcdef"[(i * 5 + 3) % 16];
    // 1032 digits make 516 bytes. With an odd count the first digit takes a byte alone and 515
    // bytes remain, so 1 + 2 * 515 = 1031 digits are kept. A length of 1034 is counted only up to
    // 1033, hence odd as well.
    const std::pair<std::string, size_t> long_texts[] = {
        {digits.substr(0, 1032), 1032},
        {digits.substr(0, 1033), 1031},
        {digits.substr(0, 1034), 1031},
        {digits + "zz", 1031},
    };
    for (const auto &[text, used_digits] : long_texts) {
        ASSERT_EQ(b()->vesk_SW_BIGINT_read_radix(&a, text.c_str(), 16), 0u) << text.size();
        EXPECT_EQ(a.used, 129) << text.size();
        EXPECT_EQ(from_big(a), mpz_class(digits.substr(0, used_digits), 16)) << text.size();
    }
    // An even count of 1032 reaches the bad character.
    EXPECT_EQ(b()->vesk_SW_BIGINT_read_radix(&a, (digits.substr(0, 1030) + "zz").c_str(), 16), 8u);
}

TEST_F(BigintTest, HexToBytesCountsBytesBegun) {
    uint8_t out[4];
    uint32_t count = 99;
    // An odd number of digits gives the first one its own byte: "abc" becomes 0a bc. out starts
    // uninitialised, so the zero expected at index 2 must be written by the call, beyond the two
    // bytes it counts.
    ASSERT_EQ(p.hex_to_bytes(out, 4, "abc", &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0], 0x0a);
    EXPECT_EQ(out[1], 0xbc);
    EXPECT_EQ(out[2], 0);
    // Running out of room is a success here: "123456" into two bytes gives 12 34 and a count of 2,
    // with no sign to the caller that digits were left over.
    ASSERT_EQ(p.hex_to_bytes(out, 2, "123456", &count), 0u);  // stops when full
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[1], 0x34);
    // A bad digit gives 1 from this routine, not the 8 that read_radix reports.
    EXPECT_EQ(p.hex_to_bytes(out, 4, "1g", &count), 1u);
    EXPECT_EQ(p.hex_to_bytes(nullptr, 4, "1", &count), 6u);
    EXPECT_EQ(p.hex_to_bytes(out, 4, "1", nullptr), 6u);
    EXPECT_EQ(p.hex_to_bytes(out, 0, "1", &count), 6u);
}

TEST_F(BigintTest, NumberLifetimeSlots) {
    vesk_bigint *a = nullptr;
    ASSERT_EQ(r()->vesk_SW_BIGINT_init(&a), 0u);
    ASSERT_NE(a, nullptr);
    vesk_bigint zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(a, &zero, sizeof zero), 0);
    r()->vesk_SW_BIGINT_free(a);
    r()->vesk_SW_BIGINT_free(nullptr);
    EXPECT_EQ(r()->vesk_SW_BIGINT_init(nullptr), 6u);

    // Out of memory: 5 and a NULL pointer.
    auto saved = h.tc().malloc_cb;
    h.tc().malloc_cb = [](size_t) -> void * { return nullptr; };
    // a points at something real beforehand, so finding NULL afterwards shows that the failing
    // call stored it.
    a = reinterpret_cast<vesk_bigint *>(&zero);
    // This check and the next are EXPECTs, so a failure still goes on to the line that restores
    // the allocator.
    EXPECT_EQ(r()->vesk_SW_BIGINT_init(&a), 5u);
    EXPECT_EQ(a, nullptr);
    h.tc().malloc_cb = saved;
}

TEST_F(BigintTest, ByteLengthSkipsZeroTopWords) {
    struct Case {
        mpz_class value;
        int32_t used;
        uint32_t bytes;
    };
    // `used` is set larger than the value needs in several rows: 0x100 held in three words still
    // measures 2 bytes, and a zero held in five words measures 0.
    const Case cases[] = {
        {0, 0, 0},
        {0, 5, 0},
        {1, 1, 1},
        {0x100, 3, 2},
        {mpz_class(1) << 1023, 64, 128},  // 32 words in use of 64
        {(mpz_class(1) << 2047) + 1, 64, 256},
        {(mpz_class(1) << 2046) + 1, 64, 256},  // a 2047-bit modulus counts as 2048 bits
        {(mpz_class(1) << 4128) - 1, 129, 516},
    };
    for (const auto &c : cases) {
        vesk_bigint a = to_big(c.value, c.used);
        EXPECT_EQ(r()->vesk_SW_BIGINT_unsigned_bin_size(&a), c.bytes) << c.value.get_str(16);
        // modulus_bits counts whole bytes times 8, not the exact bit length: the value 1 gives 8
        // and 0x100 gives 16.
        EXPECT_EQ(p.modulus_bits(&a), 8 * c.bytes);
    }
    EXPECT_EQ(r()->vesk_SW_BIGINT_unsigned_bin_size(nullptr), 0u);
}

TEST_F(BigintTest, ToUnsignedBin) {
    vesk_bigint a = to_big(mpz_class("0102030405", 16), 4);
    uint8_t out[8];
    std::memset(out, 0xee, sizeof out);
    uint32_t room = 8;
    ASSERT_EQ(p.to_unsigned_bin(&a, out, &room), 0u);
    EXPECT_EQ(room, 8u);  // read, never written back
    // Five bytes are written for a number holding four words, and the sixth keeps its 0xee fill,
    // so neither zero top words nor spare room are written out.
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 4, 5, 0xee}));
    room = 3;
    EXPECT_EQ(p.to_unsigned_bin(&a, out, &room), 5u);
    vesk_bigint zero = to_big(0, 3);
    // A zero needs no bytes, so null output and null room are accepted; the two zero words to
    // spare in `used` make no difference.
    EXPECT_EQ(p.to_unsigned_bin(&zero, nullptr, nullptr), 0u);
    // room is still 3, which gave 5 above. Getting 6 now shows that the range of `used`, 0 to 129,
    // is checked before the room.
    a.used = 130;
    EXPECT_EQ(p.to_unsigned_bin(&a, out, &room), 6u);
    a.used = -1;
    EXPECT_EQ(p.to_unsigned_bin(&a, out, &room), 6u);
    EXPECT_EQ(p.to_unsigned_bin(nullptr, out, &room), 6u);
}

TEST_F(BigintTest, Comparisons) {
    // cmp_mag ignores signs and zero top words.
    vesk_bigint a = to_big(-5, 7), c = to_big(5, 1), d = to_big(6);
    EXPECT_EQ(p.cmp_mag(&a, &c), 0);
    EXPECT_EQ(p.cmp_mag(&a, &d), -1);
    EXPECT_EQ(p.cmp_mag(&d, &a), 1);
    vesk_bigint big = to_big(mpz_class(1) << 64);
    EXPECT_EQ(p.cmp_mag(&big, &d), 1);

    struct WordCase {
        mpz_class value;
        int32_t used;
        uint32_t w;
        int32_t expect;
    };
    // cmp_word is signed and takes `used` at face value, unlike cmp_mag: 5 held in two words ranks
    // above 9, because a second word counts as larger than any single word. Callers need a number
    // without zero top words.
    const WordCase words[] = {
        {-1, 1, 0, -1}, {0, 0, 1, -1}, {0, 0, 0, 0},     {5, 1, 5, 0},
        {5, 1, 4, 1},   {5, 1, 6, -1}, {5, 2, 9, 1},     {mpz_class(1) << 32, 2, 0xffffffffu, 1},
    };
    for (const auto &c : words) {
        vesk_bigint x = to_big(c.value, c.used);
        EXPECT_EQ(p.cmp_word(&x, c.w), c.expect) << c.value.get_str() << " vs " << c.w;
    }

    const uint8_t s1[4] = {1, 2, 3, 4}, s2[4] = {1, 2, 3, 5}, s3[4] = {0, 2, 3, 4};
    // The result only tells equal (0) from different (1) and gives no order: s2 is above s1 and s3
    // below it, yet both give 1. A length of 3 leaves out the differing last byte, and a length of
    // 0 counts as equal.
    EXPECT_EQ(p.ct_compare(s1, s1, 4), 0u);
    EXPECT_EQ(p.ct_compare(s1, s2, 4), 1u);
    EXPECT_EQ(p.ct_compare(s1, s3, 4), 1u);
    EXPECT_EQ(p.ct_compare(s1, s2, 3), 0u);
    EXPECT_EQ(p.ct_compare(s1, s2, 0), 0u);
}

// Every signed operation over every pair of operands, against GMP; a
// second pass gives the operands zero top words in `used`.
TEST_F(BigintTest, SignedArithmeticMatchesGmp) {
    const auto v = operands();
    // 2^4128 is the first magnitude that no longer fits 129 words of 32 bits; sums and differences
    // from there on must be refused with 1.
    const mpz_class limit = mpz_class(1) << 4128;
    for (int32_t pad : {0, 5}) {
        for (const auto &x : v) {
            for (const auto &y : v) {
                auto padded = [pad](const mpz_class &z) {
                    // The cap keeps `used` within the limb array, so operands that already fill
                    // 129 words run unpadded in both passes.
                    return to_big(z, std::min<int32_t>(129, static_cast<int32_t>(word_count(z)) + pad));
                };
                const vesk_bigint a = padded(x), c = padded(y);
                vesk_bigint r;
                std::string what = x.get_str(16) + " , " + y.get_str(16) + " pad " + std::to_string(pad);

                mpz_class diff = x - y;
                ASSERT_EQ(p.sub(&a, &c, &r), abs(diff) < limit ? 0u : 1u) << what;
                if (abs(diff) < limit) {
                    EXPECT_EQ(from_big(r), diff) << what;
                    EXPECT_TRUE(normalised(r)) << what;
                }
                mpz_class sum = x + y;
                ASSERT_EQ(p.add(&a, &c, &r), abs(sum) < limit ? 0u : 1u) << what;
                if (abs(sum) < limit) {
                    EXPECT_EQ(from_big(r), sum) << what;
                }

                // mul decides by word counts, not by the product. The square of 2^2048 - 1 has 64
                // + 64 = 128 words and fits, but padded to 69 + 69 it is refused although the
                // value is the same. Zero times a 129-word number is refused too.
                bool fits = a.used + c.used < 129;
                ASSERT_EQ(p.mul(&a, &c, &r), fits ? 0u : 4u) << what;
                if (fits) {
                    EXPECT_EQ(from_big(r), x * y) << what;
                    EXPECT_TRUE(normalised(r)) << what;
                }

                // In the padded pass this zero has `used` 5, so the zero test has to look at the
                // words and not just at the count. The remaining operations need a nonzero
                // divisor, hence the skip.
                if (y == 0) {
                    EXPECT_NE(p.divmod(&a, &c, &r, nullptr), 0u);
                    continue;
                }
                vesk_bigint q;
                ASSERT_EQ(p.divmod(&a, &c, &q, &r), 0u) << what;
                mpz_class gq, gr;
                // Truncating division: the quotient rounds towards zero and the remainder takes
                // the dividend's sign, as divmod does.
                mpz_tdiv_qr(gq.get_mpz_t(), gr.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
                EXPECT_EQ(from_big(q), gq) << what;
                EXPECT_EQ(from_big(r), gr) << what;
                EXPECT_TRUE(normalised(q) && normalised(r)) << what;

                if (y < 0) continue;
                ASSERT_EQ(p.mod(&a, &c, &r), 0u) << what;
                mpz_class m;
                // Floor division leaves the remainder in 0 to y - 1 for a positive y, also when x
                // is negative; this is where mod differs from divmod.
                mpz_fdiv_r(m.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
                EXPECT_EQ(from_big(r), m) << what;

                if (x <= 0) continue;
                ASSERT_EQ(p.gcd(&a, &c, &r), 0u) << what;
                EXPECT_EQ(from_big(r), gcd(x, y)) << what;
                mpz_class inv;
                // y > 1 settles modulus 1 without relying on GMP's answer: invmod must refuse it
                // with 1, the same code as for operands with a common factor.
                bool invertible = mpz_invert(inv.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t()) != 0 && y > 1;
                ASSERT_EQ(p.invmod(&a, &c, &r), invertible ? 0u : 1u) << what;
                if (invertible) {
                    EXPECT_EQ(from_big(r), inv) << what;
                }
            }
        }
    }
}

TEST_F(BigintTest, SignedEdgeCases) {
    vesk_bigint r, q;
    auto big = [](const mpz_class &z) { return to_big(z); };
    vesk_bigint a = big(12345), c = big(12345);
    ASSERT_EQ(p.sub(&a, &c, &r), 0u);
    EXPECT_EQ(r.used, 0);
    EXPECT_EQ(r.sign, 0u);

    // 64 by 64 words fits, 65 by 64 does not (counts, not values).
    vesk_bigint w64 = big((mpz_class(1) << 2048) - 1), w65 = big(mpz_class(1) << 2048);
    EXPECT_EQ(p.mul(&w64, &w64, &r), 0u);
    EXPECT_EQ(r.used, 128);
    EXPECT_EQ(p.mul(&w65, &w64, &r), 4u);

    vesk_bigint m7 = big(-7), two = big(2), three = big(3);
    // -7 = -3 * 2 - 1, so the quotient is -3, not the -4 that rounding down would give.
    ASSERT_EQ(p.divmod(&m7, &two, &q, &r), 0u);
    EXPECT_EQ(from_big(q), -3);
    EXPECT_EQ(from_big(r), -1);
    // -7 + 3 * 3 = 2, the representative between 0 and 2.
    ASSERT_EQ(p.mod(&m7, &three, &r), 0u);
    EXPECT_EQ(from_big(r), 2);
    vesk_bigint zero_used = big(0);
    EXPECT_EQ(p.divmod(&m7, &zero_used, &q, &r), 1u);
    vesk_bigint too_long = big(5);
    too_long.used = 130;
    EXPECT_EQ(p.divmod(&m7, &too_long, &q, &r), 1u);

    struct Inv {
        int a, m;
        uint32_t rc;
        int expect;
    };
    // 2 mod 4: both even; 3 mod 6: gcd 3; 0 and 14 mod 7: multiples of the
    // modulus, which would otherwise halve zero forever.
    const Inv invs[] = {{3, 7, 0, 5}, {2, 4, 1, 0},   {3, 6, 1, 0},  {0, 7, 1, 0},
                        {14, 7, 1, 0}, {-3, 7, 0, 2}, {10, 7, 0, 5}};
    // The accepted rows show that a may lie outside 0 to m - 1. -3 is 4 mod 7, and 4 * 2 = 8 = 7 +
    // 1; 10 is 3 mod 7, and 3 * 5 = 15 = 2 * 7 + 1.
    for (const auto &c : invs) {
        vesk_bigint x = big(c.a), m = big(c.m);
        EXPECT_EQ(p.invmod(&x, &m, &r), c.rc) << c.a << " mod " << c.m;
        if (c.rc == 0) {
            EXPECT_EQ(from_big(r), c.expect) << c.a << " mod " << c.m;
        }
    }
    vesk_bigint neg_mod = big(-7);
    EXPECT_EQ(p.invmod(&three, &neg_mod, &r), 1u);

    vesk_bigint twelve = big(12), eighteen = big(18), zero = big(0);
    ASSERT_EQ(p.lcm(&twelve, &eighteen, &r), 0u);
    EXPECT_EQ(from_big(r), 36);
    ASSERT_EQ(p.gcd(&twelve, &zero, &r), 0u);
    EXPECT_EQ(from_big(r), 12);
    ASSERT_EQ(p.gcd(&zero, &eighteen, &r), 0u);
    EXPECT_EQ(from_big(r), 18);
    // Two zeros need only fail; no particular code is fixed.
    EXPECT_NE(p.lcm(&zero, &zero, &r), 0u);

    // The destination may be an operand.
    vesk_bigint x = big(mpz_class(1) << 100), y = big(12345);
    ASSERT_EQ(p.mul(&x, &y, &x), 0u);
    EXPECT_EQ(from_big(x), (mpz_class(1) << 100) * 12345);
    // Both destinations alias both operands: the quotient replaces the dividend x and the
    // remainder replaces the divisor y, so neither may be stored while its operand is still
    // needed.
    ASSERT_EQ(p.divmod(&x, &y, &x, &y), 0u);
    EXPECT_EQ(from_big(x), mpz_class(1) << 100);
    EXPECT_EQ(from_big(y), 0);
}

TEST_F(BigintTest, ShiftsAndWordProducts) {
    const mpz_class x = random_exact(1000) + 1;
    vesk_bigint r;
    // 3128 is the largest left shift that fits: 1000 + 3128 = 4128 bits, all of 129 words.
    for (uint32_t s : {0u, 1u, 31u, 32u, 33u, 95u, 1000u, 3128u}) {
        vesk_bigint a = to_big(-x);
        ASSERT_EQ(p.lshift_bits(&a, s, &r), 0u) << s;
        EXPECT_EQ(from_big(r), -(x << s)) << s;
        ASSERT_EQ(p.rshift_bits(&a, s, &r), 0u) << s;
        // The magnitude is shifted, so a negative number rounds towards zero. Shifts of 1000 and
        // above leave nothing of a 1000-bit x, and the normalised check then requires the sign to
        // be cleared as well.
        EXPECT_EQ(from_big(r), -(x >> s)) << s;
        EXPECT_TRUE(normalised(r)) << s;
    }
    vesk_bigint a = to_big(x);
    EXPECT_EQ(p.lshift_bits(&a, 3128, &r), 0u);
    // x has 32 words with 8 bits in the top one. 3129 is 97 words and 25 bits: 32 + 97 = 129 still
    // fits, but 8 + 25 = 33 bits overflow the top word, giving 4. The next case moves 98 words,
    // 130 in all, and gives 1.
    EXPECT_EQ(p.lshift_bits(&a, 3129, &r), 4u);     // needs a 130th word
    EXPECT_EQ(p.lshift_bits(&a, 32 * 98, &r), 1u);  // the word shift alone overflows
    ASSERT_EQ(p.half(&a, &r), 0u);
    EXPECT_EQ(from_big(r), x >> 1);
    vesk_bigint bad = a;
    bad.used = 130;
    EXPECT_EQ(p.half(&bad, &r), 4u);

    vesk_bigint w = to_big(x);
    ASSERT_EQ(p.lshift_words(&w, 3), 0u);
    EXPECT_EQ(from_big(w), x << 96);
    ASSERT_EQ(p.rshift_words(&w, 4), 0u);
    EXPECT_EQ(from_big(w), x >> 32);
    // The shift is one word more than the free space: w now has 31 words, and 31 + 99 = 130.
    EXPECT_EQ(p.lshift_words(&w, 129 - static_cast<uint32_t>(w.used) + 1), 1u);
    // The sign is set so that the comparison below can show it being cleared along with the words
    // when everything is shifted out.
    w.sign = 1;
    ASSERT_EQ(p.rshift_words(&w, static_cast<uint32_t>(w.used)), 0u);
    vesk_bigint cleared;
    std::memset(&cleared, 0, sizeof cleared);
    EXPECT_EQ(std::memcmp(&w, &cleared, sizeof w), 0);

    for (uint32_t m : {0u, 1u, 2u, 0xffffffffu}) {
        vesk_bigint c = to_big(-x);
        ASSERT_EQ(p.mul_word(&c, m, &r), 0u);
        EXPECT_EQ(from_big(r), -x * m) << m;
    }
    vesk_bigint top = to_big((mpz_class(1) << 4128) - 1);
    EXPECT_EQ(p.mul_word(&top, 2, &r), 4u);
    EXPECT_EQ(p.mul_word(&top, 1, &r), 0u);

    // Magnitudes: the destination's sign stays.
    vesk_bigint m1 = to_big(-5), m2 = to_big(3);
    // r starts negative so that its kept sign shows: 5 + 3 gives -8 and 5 - 3 gives -2, whatever
    // the signs of m1 and m2.
    r = to_big(-1);
    ASSERT_EQ(p.add_mag(&m1, &m2, &r), 0u);
    EXPECT_EQ(from_big(r), -8);
    ASSERT_EQ(p.sub_mag(&m1, &m2, &r), 0u);
    EXPECT_EQ(from_big(r), -2);
    // Overflow gives 4 here, whereas the signed add reports 1 for a sum that does not fit.
    EXPECT_EQ(p.add_mag(&top, &top, &r), 4u);
}

// Word-level long division, against GMP, on random sizes and on patterns
// that drive the quotient estimate through its corrections.
TEST_F(BigintTest, WordDivisionMatchesGmp) {
    // Divisors may be up to 64 bits longer than the dividend, such as 65 bits against 64, so
    // quotient 0 with the dividend as remainder is covered too.
    std::vector<std::pair<mpz_class, mpz_class>> cases;
    for (unsigned ub : {64u, 100u, 1000u, 2144u, 4224u, 8448u})
        for (unsigned vb : {1u, 32u, 33u, 64u, 65u, 500u, 2048u, 4128u})
            if (vb <= ub + 64) cases.emplace_back(random_exact(ub), random_exact(vb));
    const mpz_class B = mpz_class(1) << 32;
    // Top remainder word equal to the divisor's (estimate 0xffffffff), and a
    // dividend that needs the add-back step.
    cases.emplace_back((B - 1) * B * B * B + (B - 1) * B * B, (B - 1) * B + 7);
    // The top words suggest 0x7fffffff80000000 / 0x80000000 = 0xffffffff, and the divisor's zero
    // middle word gives no reason to lower it. The divisor's low 1 makes the product exceed the
    // dividend by 0xffffffff, so the true quotient is 0xfffffffe.
    cases.emplace_back(mpz_class("7fffffff800000000000000000000000", 16), mpz_class("800000000000000000000001", 16));
    cases.emplace_back((mpz_class(1) << 8448) - 1, (mpz_class(1) << 4512) - 1);
    cases.emplace_back(mpz_class(5), mpz_class(7));
    for (const auto &[x, y] : cases) {
        size_t u = word_count(x), v = word_count(y);
        Words a = to_words(x, u), b = to_words(y, v + 2);  // two zero top words on the divisor
        // The garbage fill makes the remainder check cover the whole divisor length: all v + 2
        // words must be written, zero top words included. q has a spare word that is cut off
        // before the comparison, so its content is not checked.
        Words q(u + 1, 0xdeadbeef), rem(v + 2, 0xdeadbeef);
        ASSERT_EQ(p.words_divmod(q.data(), rem.data(), a.data(), static_cast<uint32_t>(u), b.data(),
                                 static_cast<uint32_t>(v + 2)),
                  0)
            << x.get_str(16) << " / " << y.get_str(16);
        q.resize(u);
        EXPECT_EQ(from_words(q), x / y) << x.get_str(16) << " / " << y.get_str(16);
        EXPECT_EQ(from_words(rem), x % y) << x.get_str(16) << " / " << y.get_str(16);
        // words_mod takes dividends of at most 141 words; the 142-word and 141-word calls after
        // this loop fix both sides of that limit.
        if (u <= 141) {
            Words out(v + 2);
            ASSERT_EQ(p.words_mod(out.data(), a.data(), static_cast<uint32_t>(u), b.data(),
                                  static_cast<uint32_t>(v + 2)),
                      0);
            EXPECT_EQ(from_words(out), x % y);
        }
    }
    Words big(142, 1), one(1, 1), zero(3, 0), out(3);
    EXPECT_EQ(p.words_mod(out.data(), big.data(), 142, one.data(), 1), -1);
    EXPECT_EQ(p.words_mod(out.data(), big.data(), 141, one.data(), 1), 0);
    EXPECT_EQ(p.words_divmod(nullptr, out.data(), big.data(), 3, zero.data(), 3), -1);

    Words a = to_words(random_exact(1000), 32), qq(32);
    mpz_class x = from_words(a);
    for (uint32_t d : {1u, 3u, 0x10000u, 0x80000000u, 0xffffffffu}) {
        // The quotient goes to qq and the remainder is the return value; the divisors include 1, a
        // power of two and the largest word.
        uint32_t rem = p.words_div_word(qq.data(), a.data(), 32, d);
        EXPECT_EQ(from_words(qq), x / d) << d;
        EXPECT_EQ(rem, mpz_class(x % d).get_ui()) << d;
    }
    for (uint32_t d : {1u, 3u, 17881u, 0xffffu}) {
        EXPECT_EQ(p.words_mod_small(a.data(), d, 32), mpz_class(x % d).get_ui()) << d;
    }
    // A zero divisor returns 0 here, the same as an exact division, so a caller cannot tell the
    // two apart by the result.
    EXPECT_EQ(p.words_div_word(qq.data(), a.data(), 32, 0), 0u);
    EXPECT_EQ(p.words_mod_small(a.data(), 7, 0), 0u);
}

TEST_F(BigintTest, WordArithmetic) {
    // 2000 bits take 63 words and 700 bits take 22, so the product buffer has 63 + 22 = 85 words.
    mpz_class x = random_exact(2000), y = random_exact(700);
    Words a = to_words(x, 63), b = to_words(y, 22), r(85);
    p.words_mul(r.data(), a.data(), 63, b.data(), 22);
    EXPECT_EQ(from_words(r), x * y);
    Words zero_words(22, 0);
    // r still holds the previous product, so a zero result shows that all 85 words are
    // overwritten.
    p.words_mul(r.data(), a.data(), 63, zero_words.data(), 22);
    EXPECT_EQ(from_words(r), 0);

    Words ones = to_words((mpz_class(1) << 256) - 1, 8), one = to_words(1, 8), sum(8);
    // Adding 1 to eight words of ones wraps to zero with carry 1. Taking 1 away again, in place,
    // borrows through all eight words and restores the ones.
    EXPECT_EQ(p.words_add(sum.data(), ones.data(), one.data(), 8), 1u);
    EXPECT_EQ(from_words(sum), 0);
    // A borrow is reported as -1 here, but as 1 by words_sub_word below.
    EXPECT_EQ(p.words_sub_from(sum.data(), one.data(), 8), -1);
    EXPECT_EQ(from_words(sum), (mpz_class(1) << 256) - 1);
    EXPECT_EQ(p.words_sub_from(sum.data(), one.data(), 8), 0);
    EXPECT_EQ(p.words_sub_word(one.data(), 8, 2), 1u);  // runs out of the top word
    Words t = to_words(mpz_class(1) << 64, 3);
    // The borrow runs through two zero words into the third: words 0, 0, 1 become 0xfffffffb,
    // 0xffffffff, 0.
    EXPECT_EQ(p.words_sub_word(t.data(), 3, 5), 0u);
    EXPECT_EQ(from_words(t), (mpz_class(1) << 64) - 5);
    // sum is now 2^256 - 2 and its low three words are compared with t. The third word decides, 0
    // against 0xffffffff, so the order runs from the top word down.
    EXPECT_EQ(p.words_cmp(t.data(), sum.data(), 3), -1);
    EXPECT_EQ(p.words_cmp(sum.data(), t.data(), 3), 1);
    EXPECT_EQ(p.words_cmp(t.data(), t.data(), 3), 0);

    EXPECT_EQ(p.words_top_bit(t.data(), 3), 63);
    EXPECT_EQ(p.words_top_bit(zero_words.data(), 22), -1);
    Words wide(130, 0);
    // -1 means no bit is set and -2 means the count is over 129 words, so the index of a real bit
    // is 0 or more.
    EXPECT_EQ(p.words_top_bit(wide.data(), 130), -2);
    EXPECT_EQ(p.words_top_bit(wide.data(), 129), -1);

    for (uint32_t s : {0u, 1u, 31u, 32u, 45u, 95u, 2000u}) {
        Words out(63);
        uint32_t shifted_out = p.words_shl(out.data(), a.data(), 63, s);
        mpz_class full = x << s;
        EXPECT_EQ(from_words(out), full % (mpz_class(1) << (63 * 32))) << s;
        // The return value holds the bits pushed out of the top word by the sub-word part of the
        // shift. For s = 45 that is 13 bits; the whole word dropped besides is not reported. For
        // multiples of 32 the value is left unchecked.
        if (s % 32) {
            EXPECT_EQ(shifted_out, mpz_class((full >> (63 * 32)) % (mpz_class(1) << (s % 32))).get_ui()) << s;
        }
        // The shift overwrites its source, so it works on a copy; a is needed unchanged for the
        // next distance.
        Words in_place = a;
        p.words_shr(in_place.data(), in_place.data(), 63, s);
        EXPECT_EQ(from_words(in_place), x >> s) << s;
    }
}

}  // namespace
}  // namespace vesk::test
