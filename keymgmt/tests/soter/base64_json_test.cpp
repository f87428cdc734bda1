// The statements' base64 against RFC 4648's vectors and OpenSSL's
// EVP_EncodeBlock, its output bound, its refusals and its decoder; the
// writer's operations that the statements do not use, read back by
// nlohmann-json.
#include <openssl/evp.h>

#include "soter_fixture.h"

namespace vesk::test::soter {
namespace {

// Each helper turns one hook's answer into plain values. encode() and json() also compare the heap
// before and after the call, so a leak in the hook fails whichever test made the call.
class Base64Test : public SoterTest {
protected:
    // output is the whole buffer, text only what precedes its first zero byte; tests need output
    // to see the terminator and to see that a refusal wrote nothing.
    struct Encoded {
        bool ok = false;
        uint32_t reason = 0;
        std::string text;
        Bytes output;
    };
    // The answer is two words, success and reason, then size bytes of output, hence the room of 8
    // + size. Nonzero flags ask the hook for the bad arguments that BadArgumentsAreRefused lists.
    Encoded encode(const Bytes &in, uint32_t alphabet, uint32_t size, uint32_t flags = 0) {
        Answer a = probe(blob_arg(Req(KM_HOOK_SOTER_BASE64_ENCODE).u32(alphabet).u32(size).u32(flags), in), 8 + size);
        EXPECT_EQ(a.heap_before(), a.heap_after());
        Encoded e;
        // Reads consume the answer from front to back, so these three must stay in this order.
        e.ok = a.u32() != 0;
        e.reason = a.u32();
        e.output = a.bytes(size);
        // strnlen stops at size, so an output without a zero byte is not read past its end.
        e.text = std::string(reinterpret_cast<const char *>(e.output.data()), strnlen(reinterpret_cast<const char *>(e.output.data()), size));
        return e;
    }
    // Four characters for each started group of three bytes, plus the terminator: n = 4 gives 4 *
    // 2 + 1 = 9.
    static uint32_t needed(size_t n) { return static_cast<uint32_t>(4 * ((n + 2) / 3) + 1); }

    struct Decoded {
        uint32_t length = 0, reason = 0;
        std::string text;
    };
    Decoded decode(const std::string &in, uint32_t alphabet, uint32_t size = 64) {
        Answer a = probe(blob_arg(Req(KM_HOOK_SOTER_BASE64_DECODE).u32(alphabet).u32(size), Bytes(in.begin(), in.end())),
                         8 + size);
        Decoded d;
        d.length = a.u32();
        d.reason = a.u32();
        // The length word decides how much text is read, so a refused decode, which reports 0,
        // yields an empty text.
        const Bytes b = a.bytes(d.length);
        d.text.assign(b.begin(), b.end());
        return d;
    }

    std::string json(Req r) {
        Answer a = probe(r, 4096);
        EXPECT_EQ(a.heap_before(), a.heap_after());
        // A zero first word means the writer produced nothing. The marker is not valid JSON, so it
        // cannot be confused with real output; otherwise the text's length comes next, then its
        // bytes.
        if (a.u32() == 0) return "<null>";
        const uint32_t n = a.u32();
        const Bytes b = a.bytes(n);
        return std::string(b.begin(), b.end());
    }
};

// Derives the expected text of alphabet 1 from the standard one: '+' becomes '-', '/' becomes '_'
// and the padding goes, so "Zg==" turns into "Zg".
std::string url_form(std::string s) {
    for (char &c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

std::string openssl_base64(const Bytes &in) {
    // EVP_EncodeBlock also writes a zero byte after the text but leaves it out of the length it
    // returns; the extra byte makes room for it and the resize below drops it.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), in.data(), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST_F(Base64Test, Rfc4648VectorsInBothAlphabets) {
    const struct {
        const char *in, *out;
    } vectors[] = {{"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"ab", "YWI="},  {"abc", "YWJj"}};
    for (const auto &v : vectors) {
        SCOPED_TRACE(v.in);
        const Bytes in(v.in, v.in + strlen(v.in));
        const Encoded standard = encode(in, 0, needed(in.size()));
        EXPECT_TRUE(standard.ok);
        EXPECT_EQ(standard.reason, 0u);
        EXPECT_EQ(standard.text, v.out);
        EXPECT_EQ(encode(in, 1, needed(in.size())).text, url_form(v.out));
    }
    // Size 8 is more than enough for an empty text, so this refusal is about the input: reason 2,
    // not the 1 that a short output gives.
    const Encoded empty = encode({}, 0, 8);
    EXPECT_FALSE(empty.ok) << "the empty input is refused";
    EXPECT_EQ(empty.reason, 2u);
}

// OpenSSL's encoding of every length up to 3 x 70 bytes, into an output of
// exactly 4 x ceil(n / 3) + 1 bytes; one byte less is refused untouched.
TEST_F(Base64Test, AgreesWithOpenSslInAnOutputOfExactlyTheBound) {
    // Takes 1 to 12 one by one, then 19, 26 and so on to 208. A step of 7 shifts the remainder
    // modulo 3 by one, so all three padding cases keep coming up at larger sizes.
    for (size_t n = 1; n <= 210; n += (n < 12 ? 1 : 7)) {
        SCOPED_TRACE(n);
        const Bytes in = pattern(n, static_cast<uint32_t>(n));
        const std::string want = openssl_base64(in);
        const Encoded exact = encode(in, 0, needed(n));
        ASSERT_TRUE(exact.ok);
        EXPECT_EQ(exact.text, want);
        EXPECT_EQ(exact.output.back(), 0) << "terminated";
        EXPECT_EQ(encode(in, 1, needed(n)).text, url_form(want));
        // For n = 3 this is 4 bytes: room for the four characters but not for the terminator,
        // which is refused too.
        const Encoded short_by_one = encode(in, 0, needed(n) - 1);
        EXPECT_FALSE(short_by_one.ok);
        EXPECT_EQ(short_by_one.reason, 1u);
        EXPECT_EQ(short_by_one.output, Bytes(needed(n) - 1, 0));
    }
}

TEST_F(Base64Test, BadArgumentsAreRefused) {
    const Bytes in = {'a', 'b', 'c'};
    const struct {
        const char *name;
        uint32_t flags, reason;
    } cases[] = {{"no input buffer", 1, 2}, {"output over the input", 4, 2}, {"no reason byte", 2, 0xEE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Three bytes need 5 of the 16 offered, so size cannot be what causes the refusal.
        const Encoded e = encode(in, 0, 16, c.flags);
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(e.reason, c.reason);
    }
    EXPECT_TRUE(logged("\"Invalid Input parameter. Fail reason is NULL.\""));
}

TEST_F(Base64Test, DecodingTakesBothAlphabetsAndRefusesMalformedText) {
    // Reason 2 marks a character after padding has begun; reason 1 covers too much padding,
    // padding in alphabet 1 and a lone fifth character, whose 6 bits make no byte. "-_-_" is 62,
    // 63, 62, 63, which packs to FB FF BF. A newline inside the text is skipped.
    const struct {
        const char *in;
        uint32_t alphabet;
        const char *out;  // nullptr: refused with reason
        uint32_t reason;
    } cases[] = {
        {"Zm9vYmFy", 0, "foobar", 0}, {"Zm9vYg==", 0, "foob", 0},  {"Zm9v\nYmE=", 0, "fooba", 0},
        {"Zm9vYg", 1, "foob", 0},     {"-_-_", 1, "\xfb\xff\xbf", 0}, {"Zg=a", 0, nullptr, 2},
        {"Zg===", 0, nullptr, 1},     {"Zg==", 1, nullptr, 1},     {"Zm9vY", 0, nullptr, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const Decoded d = decode(c.in, c.alphabet);
        if (c.out != nullptr) {
            EXPECT_EQ(d.text, c.out);
            EXPECT_EQ(d.reason, 0u);
        } else {
            EXPECT_EQ(d.length, 0u);
            EXPECT_EQ(d.reason, c.reason);
        }
    }
    // "foobar" needs 6 bytes; with 5 the decoder reports length 0 rather than a shortened text.
    const Decoded small = decode("Zm9vYmFy", 0, 5);
    EXPECT_EQ(small.length, 0u);
    EXPECT_EQ(small.reason, 1u);
}

// The writer's operations the statements leave alone.
TEST_F(Base64Test, TheWritersOtherOperations) {
    auto step = [](uint32_t s) { return Req(KM_HOOK_SOTER_JSON).u32(s); };
    // The array step takes a count ahead of its blobs, which lets it be empty; the object and
    // pretty steps take a fixed number, so they go without.
    auto with_blobs = [&](uint32_t s, const std::vector<std::string> &texts, bool counted) {
        Req r = step(s);
        if (counted) r.u32(static_cast<uint32_t>(texts.size()));
        for (const auto &t : texts) blob_arg(r, Bytes(t.begin(), t.end()));
        return r;
    };
    // The request carries integers, so the double travels as its 64-bit pattern; memcpy copies it
    // without breaking the aliasing rules.
    auto dbl = [&](double v) {
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        return step(KM_HOOK_JSON_DOUBLE).u64(bits);
    };
    EXPECT_EQ(json(with_blobs(KM_HOOK_JSON_ARRAY, {}, true)), "[]");
    EXPECT_EQ(json(with_blobs(KM_HOOK_JSON_ARRAY, {"1", "\"b\"", "{}"}, true)), "[1,\"b\",{}]");
    // The first blob is the object so far, the second the member to add. An empty object takes no
    // comma, one with a member does, which is why both are tried.
    EXPECT_EQ(json(with_blobs(KM_HOOK_JSON_OBJECT, {"{}", "\"a\":1"}, false)), "{\"a\":1}");
    EXPECT_EQ(json(with_blobs(KM_HOOK_JSON_OBJECT, {"{\"a\":1}", "\"b\":2"}, false)), "{\"a\":1,\"b\":2}");
    EXPECT_EQ(json(step(KM_HOOK_JSON_BOOL).u32(1)), "true");
    EXPECT_EQ(json(step(KM_HOOK_JSON_BOOL).u32(0)), "false");
    EXPECT_EQ(json(step(KM_HOOK_JSON_INT).u32(static_cast<uint32_t>(-5)).u32(0)), "-5");
    // The second word asks for the number in quotes, as a JSON string.
    EXPECT_EQ(json(step(KM_HOOK_JSON_INT).u32(7).u32(1)), "\"7\"");
    EXPECT_EQ(json(dbl(1.5)), "1.500000");
    EXPECT_EQ(json(dbl(-2.25)), "-2.250000");
    EXPECT_EQ(json(dbl(3)), "3.000000");
    EXPECT_EQ(json(dbl(1e10)), "<null>") << "beyond the integer part's range";

    // The stray space and newline around the last member must vanish from the pretty form. Parsing
    // both texts first shows that the values survive; the exact comparison then fixes the layout:
    // two spaces a level and none after a colon.
    const std::string compact = "{\"a\":[1,2],\"b\":{\"c\":\"d\"}, \"e\" :\n3}";
    const std::string pretty = json(with_blobs(KM_HOOK_JSON_PRETTY, {compact}, false));
    EXPECT_EQ(nlohmann::json::parse(pretty), nlohmann::json::parse(compact));
    EXPECT_EQ(pretty, "{\n  \"a\":[\n    1,\n    2\n  ],\n  \"b\":{\n    \"c\":\"d\"\n  },\n  \"e\":3\n}");
}

}  // namespace
}  // namespace vesk::test::soter
