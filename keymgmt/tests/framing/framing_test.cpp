// Request framing of tessera through real command buffers: the cursor every
// variable field goes through, the parameter-list bounds, each parser's
// layout (good and malformed requests), and BYTES values addressed from
// the list's start and lying after its entries.
#include <gtest/gtest.h>

#include <functional>

#include "framing_fixture.h"

namespace vesk::test {
namespace {

constexpr int32_t kOk = 0, kInvalidLength = -21, kShort = -29, kNoHandle = -28, kNoRootOfTrust = -30;
constexpr uint32_t kNone = 0xFFFFFFFF;

using FramingCursorTest = FramingTest;

struct Fetch {
    uint32_t offset, length;
    int32_t result;
    uint32_t taken;  // offset of the slice, kNone when refused
    uint32_t min_after;
};

struct CursorCase {
    const char *name;
    uint32_t min, max;
    std::vector<Fetch> fetches;
};

// The region is the 64-byte hook request itself (max clipped to it).
TEST_F(FramingCursorTest, FetchesOnlyIncreasingNonOverlappingFieldsInsideTheRegion) {
    const std::vector<CursorCase> cases = {
        {"adjacent fields", 32, 64, {{32, 8, kOk, 32, 40}, {40, 8, kOk, 40, 48}}},
        {"overlap with the field before", 32, 64, {{32, 8, kOk, 32, 40}, {36, 8, kInvalidLength, kNone, 40}}},
        {"decreasing order", 32, 64, {{48, 8, kOk, 48, 56}, {32, 8, kInvalidLength, kNone, 56}}},
        {"before the minimum", 32, 64, {{8, 4, kInvalidLength, kNone, 32}}},
        {"zero lengths", 32, 64, {{32, 0, kOk, 32, 32}, {32, 0, kOk, 32, 32}, {32, 4, kOk, 32, 36}}},
        {"zero length at the end", 32, 64, {{64, 0, kOk, 64, 64}, {65, 0, kInvalidLength, kNone, 64}}},
        {"exact fit", 32, 64, {{32, 32, kOk, 32, 64}, {64, 0, kOk, 64, 64}}},
        {"past the end", 32, 64, {{60, 8, kInvalidLength, kNone, 32}, {64, 1, kInvalidLength, kNone, 32}}},
        {"offset near 2^32",
         32,
         64,
         {{0xFFFFFFF0, 0x20, kInvalidLength, kNone, 32}, {0xFFFFFFFF, 0, kInvalidLength, kNone, 32}}},
        {"length near 2^32 (sum wraps)",
         32,
         64,
         {{40, 0xFFFFFFE0, kInvalidLength, kNone, 32}, {40, 0xFFFFFFFF, kInvalidLength, kNone, 32}}},
        {"region shorter than the request", 32, 40, {{32, 8, kOk, 32, 40}, {40, 1, kInvalidLength, kNone, 40}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Req r(KM_HOOK_CURSOR);
        r.u32(c.min).u32(c.max).u32(static_cast<uint32_t>(c.fetches.size()));
        for (const auto &f : c.fetches) r.u32(f.offset).u32(f.length);
        ASSERT_LE(r.size(), 64u);
        r.pad(64 - r.size());
        Parsed p = run(r);
        ASSERT_EQ(p.status, 0);
        ASSERT_EQ(p.raw.at(0), c.fetches.size());
        for (size_t i = 0; i < c.fetches.size(); ++i) {
            SCOPED_TRACE(i);
            const auto &f = c.fetches[i];
            EXPECT_EQ(static_cast<int32_t>(p.raw.at(1 + 4 * i)), f.result);
            EXPECT_EQ(p.raw.at(2 + 4 * i), f.taken);
            EXPECT_EQ(p.raw.at(3 + 4 * i), f.result == kOk ? f.length : 0u);
            EXPECT_EQ(p.raw.at(4 + 4 * i), f.min_after);
        }
    }
}

TEST_F(FramingCursorTest, RefusedFetchLogsTheThreeOffsets) {
    run(Req(KM_HOOK_CURSOR).u32(32).u32(64).u32(1).u32(36).u32(40).pad(40));
    for (const char *text : {"blobOffset: 36", "serializedBlob->minIndirectDataOffset: 32",
                             "serializedBlob->maxIndirectDataOffset: 64"})
        EXPECT_TRUE(logged(text)) << text;
}

struct ListCase {
    const char *name;
    uint32_t offset, count, cursor_min;
    int32_t result;
    uint32_t entries, list_count, list_min, list_max;
};

// deserializeParamList over a 64-byte request.
TEST_F(FramingCursorTest, ParameterListMustStartAfterTheFieldsTakenAndHoldItsEntries) {
    const std::vector<ListCase> cases = {
        {"offset 0: empty", 0, 3, 16, kOk, kNone, 0, 0, 48},
        {"count 0: empty", 20, 0, 16, kOk, kNone, 0, 0, 48},
        {"four entries fill the rest", 16, 4, 16, kOk, 16, 4, 48, 48},
        {"one entry, data area after it", 16, 1, 16, kOk, 16, 1, 12, 48},
        {"five entries do not fit", 16, 5, 16, kInvalidLength, kNone, 0, 0, 0},
        {"3 entries in the last 30 bytes", 34, 3, 16, kInvalidLength, kNone, 0, 0, 0},
        {"2 entries in the last 30 bytes", 34, 2, 16, kOk, 34, 2, 24, 30},
        {"before the fields taken", 8, 1, 16, kInvalidLength, kNone, 0, 0, 0},
        {"at the request's end", 64, 1, 16, kInvalidLength, kNone, 0, 0, 0},
        {"offset near 2^32", 0xFFFFFFF0, 1, 16, kInvalidLength, kNone, 0, 0, 0},
        {"count 0xFFFFFFFF", 16, 0xFFFFFFFF, 16, kInvalidLength, kNone, 0, 0, 0},
        {"count whose 12-fold wraps to 8", 16, 0x15555556, 16, kInvalidLength, kNone, 0, 0, 0},
        {"nothing left in the request", 16, 1, 64, kInvalidLength, kNone, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = run(Req(KM_HOOK_PARAM_LIST).u32(c.offset).u32(c.count).u32(c.cursor_min).pad(48));
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.result, c.result);
        if (c.result != kOk) continue;
        EXPECT_EQ(p.raw.at(0), c.entries);
        EXPECT_EQ(p.raw.at(1), c.list_count);
        EXPECT_EQ(p.raw.at(2), c.list_min);
        EXPECT_EQ(p.raw.at(3), c.list_max);
    }
}

// ---- layouts of every parser ------------------------------------------------

using FramingLayoutTest = FramingTest;

struct LayoutCase {
    const char *name;
    Req request;
    int32_t result;
    std::function<void(const Parsed &)> check = nullptr;
};

const std::vector<uint8_t> kBlob = {0xB1, 0xB2, 0xB3, 0xB4};

std::vector<LayoutCase> layout_cases() {
    using namespace km;
    const auto one_id = list({Pb(APPLICATION_ID, "abc")});  // 12 + 3 bytes
    return {
        // GENERATE_KEY: list at 4, min 12.
        {"genkey 11 bytes", Req(KM_HOOK_GENKEY).pad(7), kShort},
        {"genkey 12 bytes, list offset 0", Req(KM_HOOK_GENKEY).u32(0).u32(0), kOk},
        {"genkey list offset 0 with a count", Req(KM_HOOK_GENKEY).u32(0).u32(5), kOk},
        {"genkey list overlapping the header", Req(KM_HOOK_GENKEY).u32(8).u32(1).bytes(list({Pv(KEY_SIZE, 1)})),
         kInvalidLength},
        {"genkey list entries past the end", Req(KM_HOOK_GENKEY).u32(12).u32(2).bytes(list({Pv(KEY_SIZE, 1)})),
         kInvalidLength},
        {"genkey list after a gap", Req(KM_HOOK_GENKEY).u32(20).u32(1).pad(8).bytes(list({Pv(KEY_SIZE, 256)})), kOk,
         [](const Parsed &p) { EXPECT_EQ(p.values(KEY_SIZE), std::vector<uint32_t>{256}); }},

        // IMPORT_KEY: format 4, list 8, material (o, l) 16, min 24.
        {"import 23 bytes", Req(KM_HOOK_IMPORT).pad(19), kShort},
        {"import material after the list's data",
         Req(KM_HOOK_IMPORT).u32(3).u32(24).u32(1).u32(39).u32(5).bytes(one_id).pad(5, 0x4D), kOk,
         [](const Parsed &p) {
             EXPECT_EQ(p.slice(KM_HOOK_KEY_MATERIAL), std::make_pair(39u, 5u));
             EXPECT_EQ(p.values(KM_HOOK_FORMAT), std::vector<uint32_t>{3});
             EXPECT_EQ(p.bytes(APPLICATION_ID), std::vector<uint8_t>({'a', 'b', 'c'}));
         }},
        {"import material inside the list's data",
         Req(KM_HOOK_IMPORT).u32(3).u32(24).u32(1).u32(37).u32(5).bytes(one_id).pad(5), kInvalidLength},
        {"import material inside the list's entries",
         Req(KM_HOOK_IMPORT).u32(3).u32(24).u32(1).u32(30).u32(2).bytes(one_id), kInvalidLength},
        {"import without material", Req(KM_HOOK_IMPORT).u32(3).u32(0).u32(0).u32(0).u32(0), kInvalidLength},
        {"import material overlapping the header", Req(KM_HOOK_IMPORT).u32(3).u32(0).u32(0).u32(20).u32(8),
         kInvalidLength},
        {"import empty list, material at 24", Req(KM_HOOK_IMPORT).u32(1).u32(0).u32(0).u32(24).u32(4).pad(4), kOk,
         [](const Parsed &p) { EXPECT_EQ(p.slice(KM_HOOK_KEY_MATERIAL), std::make_pair(24u, 4u)); }},
        {"import material past the end", Req(KM_HOOK_IMPORT).u32(1).u32(0).u32(0).u32(24).u32(5).pad(4),
         kInvalidLength},

        // GET_KEY_CHARACTERISTICS: blob 4, client id 12, application data 20, min 28.
        {"characteristics 27 bytes", Req(KM_HOOK_GET_CHARACTERISTICS).pad(23), kShort},
        {"characteristics blob only", Req(KM_HOOK_GET_CHARACTERISTICS).u32(28).u32(4).pad(16).bytes(kBlob),
         kNoRootOfTrust, [](const Parsed &p) { EXPECT_EQ(p.count(APPLICATION_ID), 0u); }},
        {"characteristics blob, client id, data",
         Req(KM_HOOK_GET_CHARACTERISTICS).u32(28).u32(4).u32(32).u32(2).u32(34).u32(3).bytes(kBlob).bytes(
             {'a', 'b', 'c', 'd', 'e'}),
         kNoRootOfTrust,
         [](const Parsed &p) {
             EXPECT_EQ(p.bytes(APPLICATION_ID), std::vector<uint8_t>({'a', 'b'}));
             EXPECT_EQ(p.bytes(APPLICATION_DATA), std::vector<uint8_t>({'c', 'd', 'e'}));
         }},
        {"characteristics client id before the blob",
         Req(KM_HOOK_GET_CHARACTERISTICS).u32(32).u32(4).u32(28).u32(2).u32(0).u32(0).pad(8), kInvalidLength},
        {"characteristics client id offset 0 is absent",
         Req(KM_HOOK_GET_CHARACTERISTICS).u32(28).u32(4).u32(0).u32(5).u32(0).u32(0).bytes(kBlob), kNoRootOfTrust,
         [](const Parsed &p) { EXPECT_EQ(p.count(APPLICATION_ID), 0u); }},
        {"characteristics blob offset 0", Req(KM_HOOK_GET_CHARACTERISTICS).u32(0).u32(0).pad(16), kInvalidLength},

        // EXPORT_KEY: blob 4, format 12, client id 16, data 24, min 32.
        {"export 31 bytes", Req(KM_HOOK_EXPORT).pad(27), kShort},
        {"export blob and format", Req(KM_HOOK_EXPORT).u32(32).u32(4).u32(7).pad(16).bytes(kBlob), kNoRootOfTrust,
         [](const Parsed &p) { EXPECT_EQ(p.values(KM_HOOK_FORMAT), std::vector<uint32_t>{7}); }},
        {"export data before client id",
         Req(KM_HOOK_EXPORT).u32(32).u32(4).u32(0).u32(38).u32(2).u32(36).u32(2).bytes(kBlob).pad(4),
         kInvalidLength},

        // DELETE_KEY: blob 4, min 12.
        {"delete 11 bytes", Req(KM_HOOK_DELETE).pad(7), kShort},
        {"delete blob", Req(KM_HOOK_DELETE).u32(12).u32(4).bytes(kBlob), kNoRootOfTrust},
        {"delete blob past the end", Req(KM_HOOK_DELETE).u32(12).u32(5).bytes(kBlob), kInvalidLength},

        // BEGIN: purpose 4, blob 8, list 16, min 24.
        {"begin 23 bytes", Req(KM_HOOK_BEGIN).pad(19), kShort},
        {"begin blob then list", Req(KM_HOOK_BEGIN).u32(2).u32(24).u32(4).u32(28).u32(1).bytes(kBlob).bytes(
                                     list({Pv(PADDING, 5)})),
         kNoRootOfTrust,
         [](const Parsed &p) {
             EXPECT_EQ(p.values(KM_HOOK_ALG_PURPOSE), std::vector<uint32_t>{2});
             EXPECT_EQ(p.values(KM_HOOK_ALG_PADDING), std::vector<uint32_t>{5});
         }},
        {"begin list over the blob", Req(KM_HOOK_BEGIN).u32(2).u32(24).u32(4).u32(24).u32(1).bytes(
                                         list({Pv(PADDING, 5)})),
         kInvalidLength},

        // UPDATE, FINISH, ABORT: the handle lookup comes first.
        {"update 27 bytes", Req(KM_HOOK_UPDATE).pad(23), kShort},
        {"update unknown handle", Req(KM_HOOK_UPDATE).u64(5).pad(16), kNoHandle,
         [](const Parsed &p) { EXPECT_EQ(p.values(KM_HOOK_FOUND), std::vector<uint32_t>{0}); }},
        {"finish 35 bytes", Req(KM_HOOK_FINISH).pad(31), kShort},
        {"finish unknown handle", Req(KM_HOOK_FINISH).u64(5).pad(24), kNoHandle},
        {"abort 11 bytes", Req(KM_HOOK_ABORT).pad(7), kShort},
        {"abort unknown handle", Req(KM_HOOK_ABORT).u64(0), kNoHandle},

        // UPDATE after the lookup: list 12, input 20, min 28.
        {"update body 27 bytes", Req(KM_HOOK_UPDATE_BODY).pad(23), kShort},
        {"update input", Req(KM_HOOK_UPDATE_BODY).u64(1).u32(0).u32(0).u32(28).u32(4).pad(4), kOk,
         [](const Parsed &p) { EXPECT_EQ(p.slice(KM_HOOK_INPUT), std::make_pair(28u, 4u)); }},
        {"update input offset 0, length 5", Req(KM_HOOK_UPDATE_BODY).u64(1).u32(0).u32(0).u32(0).u32(5), kOk,
         [](const Parsed &p) { EXPECT_EQ(p.count(KM_HOOK_INPUT), 0u); }},
        {"update input length 0", Req(KM_HOOK_UPDATE_BODY).u64(1).u32(0).u32(0).u32(28).u32(0), kOk,
         [](const Parsed &p) { EXPECT_EQ(p.count(KM_HOOK_INPUT), 0u); }},
        {"update input after the list's data",
         Req(KM_HOOK_UPDATE_BODY).u64(1).u32(28).u32(1).u32(43).u32(2).bytes(list({Pb(ASSOCIATED_DATA, "xyz")}))
             .pad(2),
         kOk, [](const Parsed &p) { EXPECT_EQ(p.slice(KM_HOOK_INPUT), std::make_pair(43u, 2u)); }},
        {"update input inside the list's data",
         Req(KM_HOOK_UPDATE_BODY).u64(1).u32(28).u32(1).u32(41).u32(2).bytes(list({Pb(ASSOCIATED_DATA, "xyz")})),
         kInvalidLength},

        // FINISH after the lookup: list 12, input 20, signature 28, min 36.
        {"finish body 35 bytes", Req(KM_HOOK_FINISH_BODY).pad(31), kShort},
        {"finish empty input at the end of a 40-byte request",
         Req(KM_HOOK_FINISH_BODY).u64(1).u32(0).u32(0).u32(40).u32(0).u32(0).u32(0).pad(4), kOk,
         [](const Parsed &p) {
             EXPECT_EQ(p.slice(KM_HOOK_INPUT), std::make_pair(40u, 0u));
             EXPECT_EQ(p.count(KM_HOOK_SIGNATURE), 0u);
         }},
        {"finish input then signature",
         Req(KM_HOOK_FINISH_BODY).u64(1).u32(0).u32(0).u32(36).u32(2).u32(38).u32(3).pad(5), kOk,
         [](const Parsed &p) {
             EXPECT_EQ(p.slice(KM_HOOK_INPUT), std::make_pair(36u, 2u));
             EXPECT_EQ(p.slice(KM_HOOK_SIGNATURE), std::make_pair(38u, 3u));
         }},
        {"finish signature before input",
         Req(KM_HOOK_FINISH_BODY).u64(1).u32(0).u32(0).u32(39).u32(2).u32(36).u32(3).pad(5), kInvalidLength},
        {"finish no input, signature only",
         Req(KM_HOOK_FINISH_BODY).u64(1).u32(0).u32(0).u32(0).u32(9).u32(36).u32(3).pad(3), kOk,
         [](const Parsed &p) {
             EXPECT_EQ(p.count(KM_HOOK_INPUT), 0u);
             EXPECT_EQ(p.slice(KM_HOOK_SIGNATURE), std::make_pair(36u, 3u));
         }},

        // UPGRADE: blob 4, list 12, min 20.
        {"upgrade 19 bytes", Req(KM_HOOK_UPGRADE).pad(15), kShort},
        {"upgrade blob then list",
         Req(KM_HOOK_UPGRADE).u32(20).u32(4).u32(24).u32(1).bytes(kBlob).bytes(one_id), kNoRootOfTrust,
         [](const Parsed &p) { EXPECT_EQ(p.bytes(APPLICATION_ID), std::vector<uint8_t>({'a', 'b', 'c'})); }},
        {"upgrade list over the blob", Req(KM_HOOK_UPGRADE).u32(20).u32(4).u32(20).u32(1).bytes(one_id),
         kInvalidLength},

        // ATTEST: blob 4, list 12, dates 20 and 56, min 92.
        {"attest 91 bytes", Req(KM_HOOK_ATTEST).pad(87), kShort},
        {"attest blob, empty list", Req(KM_HOOK_ATTEST).u32(92).u32(4).u32(0).u32(0).pad(72).bytes(kBlob),
         kNoRootOfTrust},
        {"attest list over the date records",
         Req(KM_HOOK_ATTEST).u32(92).u32(4).u32(60).u32(1).pad(72).bytes(kBlob), kInvalidLength},

        // CONFIGURE and PROVISION_DEVICE_IDS: list 4, min 12.
        {"configure 11 bytes", Req(KM_HOOK_CONFIGURE).pad(7), kShort},
        {"configure list", Req(KM_HOOK_CONFIGURE).u32(12).u32(2).bytes(list({Pv(OS_VERSION, 1), Pv(KEY_SIZE, 2)})),
         kOk, [](const Parsed &p) { EXPECT_EQ(p.slice(KM_HOOK_LIST), std::make_pair(12u, 2u)); }},
        {"device ids 11 bytes", Req(KM_HOOK_DEVICE_IDS).pad(7), kShort},
        {"device ids, other tags only", Req(KM_HOOK_DEVICE_IDS).u32(12).u32(1).bytes(one_id), kOk},
        {"device ids, identifier past the end",
         Req(KM_HOOK_DEVICE_IDS).u32(12).u32(1).bytes(list({Praw(ID_BRAND, 12, 4)})), kInvalidLength},
    };
}

// Every parser leaves the heap as it found it, whether it succeeded or not.
TEST_F(FramingLayoutTest, EachParserTakesItsFieldsInOrderAndFreesWhatItCopied) {
    const uint32_t heap = heap_in_use();
    for (const auto &c : layout_cases()) {
        SCOPED_TRACE(c.name);
        Parsed p = run(c.request);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.result, c.result);
        if (c.check) c.check(p);
        EXPECT_EQ(heap_in_use(), heap);
    }
}

TEST_F(FramingLayoutTest, HandlesAreLoggedInFull) {
    run(Req(KM_HOOK_ABORT).u64(0x1122334455667788ull));
    EXPECT_TRUE(logged("\"operation_handle: 1234605616436508552\""));
}

// ---- BYTES values ------------------------------------------------------------

using FramingBytesTest = FramingTest;

struct BytesCase {
    const char *name;
    std::vector<P> params;
    int32_t result;
    std::vector<uint8_t> app_id, app_data;
};

// GENERATE_KEY with its list at 20 (8 bytes after the header), so an offset
// taken from the request's start would point elsewhere.
TEST_F(FramingBytesTest, ValuesAreAddressedFromTheListAndLieAfterItsEntries) {
    using namespace km;
    const std::vector<uint8_t> xyz = {'X', 'Y', 'Z'};
    const std::vector<BytesCase> cases = {
        {"value right after the entries", {Praw(APPLICATION_ID, 12, 3)}, kOk, xyz, {}},
        {"value inside the entries", {Praw(APPLICATION_ID, 8, 3)}, kInvalidLength, {}, {}},
        {"value at offset 0", {Praw(APPLICATION_ID, 0, 3)}, kInvalidLength, {}, {}},
        {"value past the end", {Praw(APPLICATION_ID, 12, 4)}, kInvalidLength, {}, {}},
        {"value length near 2^32", {Praw(APPLICATION_ID, 12, 0xFFFFFFFF)}, kInvalidLength, {}, {}},
        {"empty value", {Praw(APPLICATION_ID, 15, 0)}, kOk, {}, {}},
        {"two values in order", {Praw(APPLICATION_ID, 24, 1), Praw(APPLICATION_DATA, 25, 2)}, kOk, {'X'}, {'Y', 'Z'}},
        {"two values in decreasing order", {Praw(APPLICATION_ID, 25, 2), Praw(APPLICATION_DATA, 24, 1)},
         kInvalidLength, {'Y', 'Z'}, {}},
        {"two values overlapping", {Praw(APPLICATION_ID, 24, 2), Praw(APPLICATION_DATA, 25, 2)}, kInvalidLength,
         {'X', 'Y'}, {}},
        {"skipped tag's value is not taken", {Praw(BYTES | 9999, 0, 0xFFFFFFFF), Praw(APPLICATION_ID, 24, 3)}, kOk,
         xyz, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Req r(KM_HOOK_GENKEY);
        r.u32(20).u32(static_cast<uint32_t>(c.params.size())).pad(8).bytes(list(c.params)).bytes(xyz);
        Parsed p = run(r);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.bytes(APPLICATION_ID), c.app_id);
        EXPECT_EQ(p.bytes(APPLICATION_DATA), c.app_data);
    }
}

}  // namespace
}  // namespace vesk::test
