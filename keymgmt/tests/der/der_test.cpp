// tessera's DER writer and reader through the 0x7E05 hooks: lengths and
// tags at the edges of their forms, INTEGERs from 64-bit values and from
// bytes, BIT STRINGs, both time forms and the dates they refuse, nesting,
// the refusals that fail the encoding (bad tags, sizes, a failing
// allocator), and the reader's forms, failures and restores. OpenSSL's
// ASN1_get_object reads every encoding the writer makes, and OpenSSL's
// INTEGER and time readers agree with the values.
#include <openssl/asn1.h>

#include "asym_fixture.h"
#include "testing/bytes.h"

namespace vesk::test::asym {
namespace {

enum : uint32_t {
    kDerWrite = 0x7E050001,
    kDerRead = 0x7E050002,
};
enum Step : uint32_t {
    kPrimitive = 1, kRaw, kBoolean, kInt64, kUint64, kIntegerBytes, kBitString, kTime, kBegin, kEnd, kImplicit,
};
enum ReadStep : uint32_t {
    rByte = 1, rTag, rLength, rExpect, rElement, rSpan, rEnter, rLeave, rImplicit, rInt64, rUintBe, rBitString,
    rDigits, rAny, rBoolean, rNull, rIntegerBytes, rSet, rTime, rMark, rRestore,
};
constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr int32_t kRefused = 3;  // the writer's error is set
constexpr int32_t kOpen = 1;

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A writer program: the steps and their arguments as the hook reads them.
struct Program {
    Req req{kDerWrite};
    Bytes body;
    uint32_t steps = 0;
    Program &u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Program &u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Program &blob(const Bytes &b) {
        u32(static_cast<uint32_t>(b.size()));
        body.insert(body.end(), b.begin(), b.end());
        return *this;
    }
    Program &step(Step s) {
        ++steps;
        return u32(s);
    }
    Program &primitive(uint8_t id, const Bytes &b) { return step(kPrimitive).u32(id).blob(b); }
    Program &raw(const Bytes &b) { return step(kRaw).blob(b); }
    Program &boolean(bool v) { return step(kBoolean).u32(v); }
    Program &int64(int64_t v) { return step(kInt64).u64(static_cast<uint64_t>(v)); }
    Program &uint64(uint64_t v) { return step(kUint64).u64(v); }
    Program &integer(const Bytes &b) { return step(kIntegerBytes).blob(b); }
    Program &bits(uint32_t unused, const Bytes &b) { return step(kBitString).u32(unused).blob(b); }
    Program &time(uint32_t form, uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
        return step(kTime).u32(form).u32(y).u32(mo).u32(d).u32(h).u32(mi).u32(s);
    }
    Program &begin(uint8_t cls, uint32_t number) { return step(kBegin).u32(cls).u32(number); }
    Program &end() { return step(kEnd); }
    Program &implicit(uint8_t cls, uint32_t number) { return step(kImplicit).u32(cls).u32(number); }
    Req request() const {
        Req r(kDerWrite);
        r.u32(steps).bytes(body);
        return r;
    }
};

struct Encoding {
    int32_t size_pass = 0;
    uint32_t total = 0;
    int32_t short_pass = 0;
    int32_t result = 0;
    uint32_t error = 0;
    Bytes bytes;
    uint32_t heap_before = 0, heap_after = 0;
};

// OpenSSL's reading of an encoding: every element's header, recursing into
// constructed ones, must account for exactly the bytes given.
bool openssl_reads(const unsigned char *p, long len, int depth = 0) {
    const unsigned char *end = p + len;
    while (p < end) {
        long content = 0;
        int tag = 0, cls = 0;
        const unsigned char *start = p;
        const int ret = ASN1_get_object(&p, &content, &tag, &cls, end - start);
        if (ret & 0x80) return false;
        if ((ret & V_ASN1_CONSTRUCTED) && depth < 16 && !openssl_reads(p, content, depth + 1)) return false;
        p += content;
    }
    return p == end;
}

int64_t openssl_int64(const Bytes &der) {
    const unsigned char *p = der.data();
    ASN1_INTEGER *i = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
    int64_t v = 0;
    EXPECT_NE(i, nullptr);
    if (i != nullptr) {
        EXPECT_EQ(ASN1_INTEGER_get_int64(&v, i), 1);
    }
    ASN1_INTEGER_free(i);
    return v;
}

uint64_t openssl_uint64(const Bytes &der) {
    const unsigned char *p = der.data();
    ASN1_INTEGER *i = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
    uint64_t v = 0;
    EXPECT_NE(i, nullptr);
    if (i != nullptr) {
        EXPECT_EQ(ASN1_INTEGER_get_uint64(&v, i), 1);
    }
    ASN1_INTEGER_free(i);
    return v;
}

class DerTest : public AsymTest {
protected:
    Encoding encode(const Program &p) {
        Answer a = probe(p.request(), 1 << 17);
        Encoding e;
        e.heap_before = a.heap_before();
        e.heap_after = a.heap_after();
        e.size_pass = a.i32();
        e.total = a.u32();
        e.short_pass = a.i32();
        e.result = a.i32();
        e.error = a.u32();
        e.bytes = a.bytes(a.u32());
        return e;
    }
    // The encoding, which OpenSSL must read and whose passes must agree.
    Bytes good(const Program &p) {
        const Encoding e = encode(p);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.size_pass, e.total == 0 ? 0 : 2) << "the size pass of a null buffer";
        EXPECT_EQ(e.total, e.bytes.size());
        if (e.total != 0) {
            EXPECT_EQ(e.short_pass, 2) << "one byte short";
        }
        EXPECT_TRUE(openssl_reads(e.bytes.data(), static_cast<long>(e.bytes.size())));
        EXPECT_EQ(e.heap_before, e.heap_after);
        return e.bytes;
    }
    void refused(const Program &p, int32_t result = kRefused) {
        const Encoding e = encode(p);
        EXPECT_EQ(e.result, result);
        EXPECT_EQ(e.size_pass, result);
        EXPECT_EQ(e.total, 0u);
        EXPECT_TRUE(e.bytes.empty());
        EXPECT_EQ(e.heap_before, e.heap_after);
    }
};

TEST_F(DerTest, LengthsTakeTheirShortestForm) {
    struct Case {
        size_t length;
        std::string header;
    } cases[] = {{0, "0400"},        {127, "047F"},       {128, "048180"},       {255, "0481FF"},
                 {256, "04820100"},  {65535, "0482FFFF"}, {65536, "0483010000"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes content(c.length, 0xA5);
        const Bytes out = good(Program().primitive(0x04, content));
        Bytes expected = unhex(c.header);
        expected.insert(expected.end(), content.begin(), content.end());
        EXPECT_EQ(out, expected);
    }
    // A SEQUENCE sums its children, and an empty one is 30 00.
    EXPECT_EQ(good(Program().begin(0, 16).end()), unhex("3000"));
    const Bytes nested = good(Program().begin(0, 16).primitive(0x04, Bytes(200, 1)).begin(0, 16).end().end());
    EXPECT_EQ(Bytes(nested.begin(), nested.begin() + 6), unhex("3081CD0481C8"));
}

TEST_F(DerTest, TagNumbersTakeOneTwoOrThreeOctets) {
    struct Case {
        uint32_t number;
        std::string encoding;
    } cases[] = {{10, "AA00"},        {30, "BE00"},       {31, "BF1F00"},     {127, "BF7F00"},
                 {128, "BF810000"},   {200, "BF814800"},  {704, "BF854000"},  {16383, "BFFF7F00"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(good(Program().begin(0x80, c.number).end()), unhex(c.encoding));
        // The same number as an implicit retag of a primitive.
        Bytes implicit = unhex(c.encoding);
        implicit[0] &= static_cast<uint8_t>(~0x20);
        implicit.back() = 1;
        implicit.push_back(0x05);
        EXPECT_EQ(good(Program().int64(5).implicit(0x80, c.number)), implicit);
    }
    refused(Program().begin(0x80, 16384).end());
    refused(Program().int64(1).implicit(0x80, 16384));
    refused(Program().raw(unhex("0500")).implicit(0x80, 1));
    refused(Program().implicit(0x80, 1));
    refused(Program().end());
    refused(Program().begin(0, 16), kOpen);
    EXPECT_EQ(good(Program()), Bytes{}) << "an empty writer encodes to nothing";
}

TEST_F(DerTest, IntegersFromSixtyFourBitValues) {
    struct Case {
        int64_t value;
        std::string encoding;
    } cases[] = {{0, "020100"},
                 {127, "02017F"},
                 {128, "02020080"},
                 {255, "020200FF"},
                 {256, "02020100"},
                 {-1, "0201FF"},
                 {-128, "020180"},
                 {-129, "0202FF7F"},
                 {INT64_MAX, "02087FFFFFFFFFFFFFFF"},
                 {INT64_MIN, "02088000000000000000"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const Bytes out = good(Program().int64(c.value));
        EXPECT_EQ(out, unhex(c.encoding));
        EXPECT_EQ(openssl_int64(out), c.value);
    }
    struct Unsigned {
        uint64_t value;
        std::string encoding;
    } unsigned_cases[] = {{5, "020105"},
                          {0x7FFFFFFFFFFFFFFFull, "02087FFFFFFFFFFFFFFF"},
                          {0x8000000000000000ull, "0209008000000000000000"},
                          {UINT64_MAX, "020900FFFFFFFFFFFFFFFF"}};
    for (const Unsigned &c : unsigned_cases) {
        SCOPED_TRACE(c.value);
        const Bytes out = good(Program().uint64(c.value));
        EXPECT_EQ(out, unhex(c.encoding));
        EXPECT_EQ(openssl_uint64(out), c.value);
    }
}

TEST_F(DerTest, IntegersFromUnsignedBytes) {
    struct Case {
        std::string bytes, encoding;
    } cases[] = {{"00008001", "0203008001"}, {"7F", "02017F"}, {"FF", "020200FF"},
                 {"0000", "020100"},         {"00", "020100"}, {"000001", "020101"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes out = good(Program().integer(unhex(c.bytes)));
        EXPECT_EQ(out, unhex(c.encoding));
        EXPECT_GE(openssl_int64(out), 0);
    }
    refused(Program().integer({}));
}

TEST_F(DerTest, BooleansAndBitStrings) {
    EXPECT_EQ(good(Program().boolean(true).boolean(false)), unhex("0101FF010100"));
    EXPECT_EQ(good(Program().bits(0, unhex("AB"))), unhex("030200AB"));
    EXPECT_EQ(good(Program().bits(4, unhex("F0"))), unhex("030204F0"));
    EXPECT_EQ(good(Program().bits(0, {})), unhex("030100"));
    refused(Program().bits(4, unhex("F1")));  // unused bits that are set
    refused(Program().bits(8, unhex("00")));
    refused(Program().bits(1, {}));
}

TEST_F(DerTest, TimesTakeTheirFormByYearAndRefuseDatesThatDoNotExist) {
    struct Case {
        uint32_t form, year, month, day, hour, minute, second;
        std::string encoding;  // empty: refused
    } cases[] = {
        {0, 2017, 6, 1, 12, 0, 0, "170D" + std::string("3137303630313132303030305A")},
        {0, 1950, 1, 1, 0, 0, 0, "170D" + std::string("3530303130313030303030305A")},
        {0, 2049, 12, 31, 23, 59, 59, "170D" + std::string("3439313233313233353935395A")},
        {0, 1949, 12, 31, 23, 59, 59, "180F" + std::string("31393439313233313233353935395A")},
        {0, 2050, 1, 1, 0, 0, 0, "180F" + std::string("32303530303130313030303030305A")},
        {2, 2017, 6, 1, 12, 0, 0, "180F" + std::string("32303137303630313132303030305A")},
        {0, 2020, 2, 29, 0, 0, 0, "170D" + std::string("3230303232393030303030305A")},
        {2, 2000, 2, 29, 0, 0, 0, "180F" + std::string("32303030303232393030303030305A")},
        {1, 2050, 1, 1, 0, 0, 0, ""},
        {1, 1949, 1, 1, 0, 0, 0, ""},
        {0, 2019, 2, 29, 0, 0, 0, ""},
        {2, 2100, 2, 29, 0, 0, 0, ""},
        {0, 2021, 4, 31, 0, 0, 0, ""},
        {0, 2021, 13, 1, 0, 0, 0, ""},
        {0, 2021, 0, 1, 0, 0, 0, ""},
        {0, 2021, 1, 0, 0, 0, 0, ""},
        {0, 2021, 1, 1, 24, 0, 0, ""},
        {0, 2021, 1, 1, 0, 60, 0, ""},
        {0, 2021, 1, 1, 0, 0, 60, ""},
        {2, 10000, 1, 1, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                     std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second));
        const Program p = Program().time(c.form, c.year, c.month, c.day, c.hour, c.minute, c.second);
        if (c.encoding.empty()) {
            refused(p);
            continue;
        }
        const Bytes out = good(p);
        EXPECT_EQ(out, unhex(c.encoding));
        const unsigned char *q = out.data();
        ASN1_TIME *t = d2i_ASN1_TIME(nullptr, &q, static_cast<long>(out.size()));
        ASSERT_NE(t, nullptr);
        struct tm tm {};
        EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
        EXPECT_EQ(tm.tm_year + 1900, static_cast<int>(c.year));
        EXPECT_EQ(tm.tm_mon + 1, static_cast<int>(c.month));
        EXPECT_EQ(tm.tm_mday, static_cast<int>(c.day));
        EXPECT_EQ(tm.tm_sec, static_cast<int>(c.second));
        ASN1_TIME_free(t);
    }
}

TEST_F(DerTest, RawNodesAndPreEncodedContentGoOutVerbatim) {
    const Bytes inner = unhex("020101020102");
    EXPECT_EQ(good(Program().primitive(0x30, inner)), unhex("3006020101020102"));
    EXPECT_EQ(good(Program().primitive(0x31, inner)), unhex("3106020101020102"));
    EXPECT_EQ(good(Program().begin(0, 16).raw(unhex("0500")).int64(7).end()), unhex("300505000201" "07"));
    // A deeper structure: SEQUENCE {INTEGER, [0] {SET {OID}}, [3] {BOOLEAN}}.
    const Bytes out = good(Program()
                               .begin(0, 16)
                               .int64(2)
                               .begin(0x80, 0)
                               .begin(0, 17)
                               .primitive(0x06, unhex("2A864886F70D010101"))
                               .end()
                               .end()
                               .begin(0x80, 3)
                               .boolean(true)
                               .end()
                               .end());
    EXPECT_EQ(out, unhex("3017020102" "A00D310B06092A864886F70D010101A3030101FF"));
}

// Each allocation of an encoding fails in turn: the encoding then fails as
// a whole (never some bytes without the element that could not be added)
// and the heap is as before.
TEST_F(DerTest, AFailingAllocatorFailsTheEncode) {
    const Program p = Program()
                          .begin(0, 16)
                          .int64(1234)
                          .integer(unhex("80FF"))
                          .bits(0, unhex("0102"))
                          .time(0, 2030, 1, 2, 3, 4, 5)
                          .begin(0x80, 3)
                          .primitive(0x04, Bytes(10, 1))
                          .end()
                          .end();
    const Bytes whole = good(p);
    bool reached_the_end = false;
    uint32_t failures = 0;
    for (uint32_t n = 0; n < 64 && !reached_the_end; ++n) {
        SCOPED_TRACE(n);
        fail_allocation(n);
        const Encoding e = encode(p);
        const auto [seen, failed] = fail_allocation(0xFFFFFFFFu);
        EXPECT_EQ(e.heap_before, e.heap_after);
        if (!failed) {
            EXPECT_EQ(e.bytes, whole);
            reached_the_end = true;
        } else if (e.short_pass != -1) {  // -1: the hook's own buffer, not the writer
            ++failures;
            EXPECT_NE(e.result, 0);
            EXPECT_TRUE(e.bytes.empty());
        }
    }
    EXPECT_TRUE(reached_the_end);
    EXPECT_GE(failures, 10u) << "the writer, its nodes and each content block";
}

// ---- reader -------------------------------------------------------------

struct Read {
    Bytes body;
    uint32_t steps = 0;
    Read &u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Read &step(ReadStep s) {
        ++steps;
        return u32(s);
    }
};

class DerReaderTest : public DerTest {
protected:
    // Runs the steps over buffer; each step answers its words and then the
    // position and end.
    Answer read(const Bytes &buffer, const Read &steps) {
        Req r(kDerRead);
        blob_arg(r, buffer).u32(steps.steps).bytes(steps.body);
        return probe(r, 4096);
    }
};

TEST_F(DerReaderTest, LengthsInEveryFormAndTheRefusedOnes) {
    struct Case {
        std::string bytes;
        uint32_t length;
        bool ok;
    } cases[] = {
        {"7F", 127, true},         {"8180", 128, true},        {"820100", 256, true},
        {"8400000100", 256, true},  // not minimal, accepted
        {"80", 0, false},          // indefinite
        {"89010000000000000000", 0, false},
        {"850100000000", 0, false},  // 2^32
        {"82", 0, false},          // octets missing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        Answer a = read(unhex(c.bytes), Read().step(rLength));
        const uint32_t length = a.u32(), position = a.u32();
        if (c.ok) {
            EXPECT_EQ(length, c.length);
        }
        EXPECT_EQ(position != kFailed, c.ok);
    }
}

TEST_F(DerReaderTest, HighTagNumbersAndTheRefusedForms) {
    struct Case {
        std::string bytes;
        uint32_t tag;  // 0: refused
    } cases[] = {
        {"1F8100", 128},          {"BF8540", 0xA0000000u | 704}, {"3000", 0x20000010u}, {"A3", 0xA0000003u},
        {"1F1F", 31},             {"1F1E", 0},  // 30 in the high form
        {"1F8001", 0},                          // a leading zero group
        {"1F818101", 0},                        // three octets
        {"1F", 0},                              // nothing after the first octet
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        Answer a = read(unhex(c.bytes), Read().step(rTag));
        EXPECT_EQ(a.u32(), c.tag);
        EXPECT_EQ(a.u32() != kFailed, c.tag != 0);
    }
}

TEST_F(DerReaderTest, AnElementPastTheEndFailsAndEveryLaterReadToo) {
    Answer a = read(unhex("0407AABBCC" "0201"), Read().step(rElement).u32(0x04).step(rInt64).step(rByte).u32(0x77));
    EXPECT_EQ(a.u32(), kFailed) << "no span";
    EXPECT_EQ(a.u32(), 0u);
    EXPECT_EQ(a.u32(), kFailed);
    a.u32();
    EXPECT_EQ(a.u64(), 0u) << "the INTEGER after it is not read";
    EXPECT_EQ(a.u32(), kFailed);
    a.u32();
    EXPECT_EQ(a.u32(), 0x77u) << "a byte read gives its fallback";
    EXPECT_EQ(a.u32(), kFailed);
}

TEST_F(DerReaderTest, ElementsSpansAndIntegers) {
    // SEQUENCE {INTEGER -1, INTEGER 128, INTEGER 2^63 - 1, BIT STRING 04 F0, NULL, BOOLEAN TRUE}
    const Bytes der = unhex("301C" "0201FF" "02020080" "02087FFFFFFFFFFFFFFF" "030204F0" "0500" "0101FF" "020900FFFFFFFFFFFFFFFF");
    Bytes buffer = der;
    buffer[1] = static_cast<uint8_t>(der.size() - 2);
    Read steps;
    steps.step(rEnter).u32(0x30).u32(16);
    steps.step(rInt64).step(rInt64).step(rInt64).step(rBitString).step(rNull).step(rBoolean).step(rIntegerBytes);
    steps.step(rLeave).u32(static_cast<uint32_t>(buffer.size()));
    Answer a = read(buffer, steps);
    EXPECT_EQ(a.u32(), buffer.size()) << "the enclosing end";
    a.u64();
    EXPECT_EQ(static_cast<int64_t>(a.u64()), -1);
    a.u64();
    EXPECT_EQ(a.u64(), 128u);
    a.u64();
    EXPECT_EQ(a.u64(), 0x7FFFFFFFFFFFFFFFull);
    a.u64();
    EXPECT_EQ(a.u32(), 4u) << "unused bits";
    EXPECT_EQ(a.u32(), 22u);
    EXPECT_EQ(a.u32(), 1u);
    a.u64();
    a.u64();  // NULL
    EXPECT_EQ(a.u32(), 1u) << "BOOLEAN";
    a.u64();
    EXPECT_EQ(a.u32(), 31u) << "magnitude after the leading zero";
    EXPECT_EQ(a.u32(), 8u);
    a.u64();
    EXPECT_NE(a.u32(), kFailed) << "leave at the element's end";
    // INTEGERs of 0 and 9 bytes, and an empty BIT STRING, fail.
    for (const std::string &bad : {std::string("0200"), std::string("0209000000000000000000")}) {
        Answer b = read(unhex(bad), Read().step(rInt64));
        b.u64();
        EXPECT_EQ(b.u32(), kFailed) << bad;
    }
    Answer c = read(unhex("0300"), Read().step(rBitString));
    c.u32();
    c.u64();
    EXPECT_EQ(c.u32(), kFailed);
}

TEST_F(DerReaderTest, LeaveFailsUnlessTheContentWasConsumedAndRestoresTheEnd) {
    const Bytes buffer = unhex("3006020101020102" "0500");
    Read steps;
    steps.step(rEnter).u32(0x30).u32(16).step(rInt64).step(rLeave).u32(static_cast<uint32_t>(buffer.size()));
    Answer a = read(buffer, steps);
    a.u32();
    EXPECT_EQ(a.u32(), 2u);
    EXPECT_EQ(a.u32(), 8u) << "end narrowed to the SEQUENCE";
    a.u64();
    a.u64();
    EXPECT_EQ(a.u32(), kFailed) << "an INTEGER left unread";
    EXPECT_EQ(a.u32(), buffer.size()) << "the end is restored";
}

// The walk hands der_leave only ends inside its buffer, as the reader's
// callers do (what der_enter saved): a leave past it, over an empty buffer
// with no bytes behind it, is refused as malformed, and nothing is read.
TEST_F(DerReaderTest, AWalkCannotLeaveToAnEndPastItsBuffer) {
    Read steps;
    steps.step(rImplicit).u32(0x30).u32(16).step(rLeave).u32(0x3001).step(rNull).step(rTag);
    Req r(kDerRead);
    blob_arg(r, {}).u32(steps.steps).bytes(steps.body);
    const Rsp refused = send(r, 12 + 4096);
    EXPECT_NE(refused.status(), 0);
    EXPECT_TRUE(refused.all_zero_from(4));
    Read inside;
    inside.step(rLeave).u32(0).step(rTag);
    Answer a = read({}, inside);
    a.u32();
    EXPECT_EQ(a.u32(), 0u) << "the end stays the empty buffer's";
    EXPECT_EQ(a.u32(), 0u) << "no tag";
    EXPECT_EQ(a.u32(), kFailed);
}

TEST_F(DerReaderTest, SpansCannotWrapAndAMissIsUndoneWhole) {
    const Bytes buffer = unhex("A003020105" "0201FF");
    Read steps;
    steps.step(rSpan).u32(0xFFFFFFF0u).u32(0x20);  // would wrap in 32 bits
    steps.step(rSpan).u32(2).u32(3);
    // An optional [1] that is not there: entering fails; the mark restores
    // position and end, and reading goes on.
    steps.step(rMark).step(rEnter).u32(0xA0).u32(1).step(rRestore);
    // [0] is there: enter, then a failing read inside it narrows nothing
    // after the restore either.
    steps.step(rMark).step(rEnter).u32(0xA0).u32(0).step(rBoolean).step(rRestore);
    steps.step(rElement).u32(0xA0).step(rInt64);
    Answer a = read(buffer, steps);
    EXPECT_EQ(a.u32(), kFailed);
    EXPECT_EQ(a.u32(), 0u);
    EXPECT_EQ(a.u32(), 0u) << "a failed span leaves the reader alone";
    a.u32();
    EXPECT_EQ(a.u32(), 2u);
    EXPECT_EQ(a.u32(), 3u);
    a.u64();
    a.u64();  // mark
    a.u32();  // enter [1]
    EXPECT_EQ(a.u32(), kFailed);
    a.u32();
    EXPECT_EQ(a.u32(), 0u) << "restored position";
    EXPECT_EQ(a.u32(), buffer.size());
    a.u64();  // mark
    EXPECT_EQ(a.u32(), buffer.size()) << "entered [0]";
    EXPECT_EQ(a.u32(), 2u);
    EXPECT_EQ(a.u32(), 5u) << "end narrowed to [0]";
    a.u32();  // BOOLEAN
    EXPECT_EQ(a.u32(), kFailed);
    EXPECT_EQ(a.u32(), 5u);
    EXPECT_EQ(a.u32(), 0u);
    EXPECT_EQ(a.u32(), buffer.size()) << "position and end both back";
    EXPECT_EQ(a.u32(), 2u);
    EXPECT_EQ(a.u32(), 3u);
    a.u64();
    EXPECT_EQ(static_cast<int64_t>(a.u64()), -1);
    EXPECT_EQ(a.u32(), buffer.size());
}

TEST_F(DerReaderTest, TimesAndDigits) {
    Bytes b1 = unhex("170D");
    const Bytes t1 = text("170601120000Z");
    b1.insert(b1.end(), t1.begin(), t1.end());
    Bytes b2 = unhex("180F");
    const Bytes t2 = text("20500101000000Z");
    b2.insert(b2.end(), t2.begin(), t2.end());
    Bytes bad = unhex("170D");
    const Bytes t3 = text("1706011200001");
    bad.insert(bad.end(), t3.begin(), t3.end());
    struct Case {
        const Bytes *bytes;
        uint32_t year, month, day, hour;
        bool ok;
    } cases[] = {{&b1, 17, 6, 1, 12, true}, {&b2, 2050, 1, 1, 0, true}, {&bad, 0, 0, 0, 0, false}};
    for (const Case &c : cases) {
        Answer a = read(*c.bytes, Read().step(rTime));
        if (c.ok) {
            EXPECT_EQ(a.u32(), c.year);
            EXPECT_EQ(a.u32(), c.month);
            EXPECT_EQ(a.u32(), c.day);
            EXPECT_EQ(a.u32(), c.hour);
            a.u32();
            a.u32();
            EXPECT_EQ(a.u32(), c.bytes->size());
        } else {
            a.bytes(24);
            EXPECT_EQ(a.u32(), kFailed);
        }
    }
    Answer d = read(text("12a"), Read().step(rDigits).u32(3));
    d.u32();
    EXPECT_EQ(d.u32(), kFailed);
    Answer e = read(text("0042"), Read().step(rDigits).u32(4));
    EXPECT_EQ(e.u32(), 42u);
}

}  // namespace
}  // namespace vesk::test::asym
