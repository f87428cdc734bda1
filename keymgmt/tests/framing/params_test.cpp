// Key parameters through real command buffers: how GENERATE_KEY and
// IMPORT_KEY parameters become the key's authorisations (repeat limits,
// AUTH_TIMEOUT, the HAL-2 tags, SOTER), and the list rules of BEGIN, of
// UPDATE and FINISH, of UPGRADE, of ATTEST and of PROVISION_DEVICE_IDS.
#include <gtest/gtest.h>

#include "framing_fixture.h"

namespace vesk::test {
namespace {

using namespace km;

// Builds parameter lists from P entries, sends each through FramingTest::run to one parser hook,
// and compares the result code and the items that the hook reports. Acceptance looks different per
// command: GENERATE_KEY, IMPORT_KEY, the UPDATE body and PROVISION_DEVICE_IDS answer kOk, while
// BEGIN, UPGRADE and ATTEST go on past the list and stop at kNoRootOfTrust, so that code means the
// list was taken. Each test starts from the load made in SetUp and needs no other test to run
// first. Cases looped over inside a test share that load unless the loop calls reload().
constexpr int32_t kOk = 0, kInvalidLength = -21, kShort = -29, kNoRootOfTrust = -30;

using ParamsGenKeyTest = FramingTest;

// One single-entry request and the item looked up afterwards. The tag sent and the tag expected
// are separate fields, so a case can send one tag and check that a different one did not appear.
struct AuthCase {
    P param;
    uint32_t tag;             // item expected in the key's authorisations
    std::vector<uint32_t> v;  // its values; empty: the item must be absent
    uint32_t high = 0;        // high word of a 64-bit value
};

// Each case expects kOk, even where the item must be absent, so an ignored tag is dropped and not
// refused. The last two cases keep the tag number but change the type bits: ENUM | 1 is
// 0x10000001, while PURPOSE is ENUM_REP | 1, 0x20000001, and must stay unset.
TEST_F(ParamsGenKeyTest, EachTagBecomesItsAuthorisation) {
    const std::vector<AuthCase> cases = {
        {Pv(PURPOSE, 2), PURPOSE, {2}},
        {Pv(ALGORITHM, 32), ALGORITHM, {32}},
        {Pv(KEY_SIZE, 256), KEY_SIZE, {256}},
        {Pv(BLOCK_MODE, 32), BLOCK_MODE, {32}},
        {Pv(DIGEST, 4), DIGEST, {4}},
        {Pv(PADDING, 64), PADDING, {64}},
        {Pv(CALLER_NONCE, 0), CALLER_NONCE, {1}},  // the value is not read
        {Pv(MIN_MAC_LENGTH, 128), MIN_MAC_LENGTH, {128}},
        {Pv(RSA_PUBLIC_EXPONENT, 0x100000003ull), RSA_PUBLIC_EXPONENT, {3}, 1},
        {Pv(ACTIVE_DATETIME, 0x123456789ABull), ACTIVE_DATETIME, {0x456789AB}, 0x123},
        {Pv(MIN_SECONDS, 10), MIN_SECONDS, {10}},
        {Pv(UINT | 404, 3), UINT | 404, {3}},
        {Pv(BOOL | 500, 0), BOOL | 500, {1}},
        {Pv(USER_ID, 7), USER_ID, {7}},
        {Pv(USER_SECURE_ID, 0xAABBCCDD11223344ull), USER_SECURE_ID, {0x11223344}, 0xAABBCCDD},
        {Pv(NO_AUTH_REQUIRED, 1), NO_AUTH_REQUIRED, {1}},
        {Pv(ENUM | 504, 2), ENUM | 504, {2}},
        {Pv(AUTH_TIMEOUT, 300), AUTH_TIMEOUT, {300000}},
        {Pv(ALL_APPLICATIONS, 1), ALL_APPLICATIONS, {1}},
        // Never taken from a request.
        {Pv(ORIGIN, 2), ORIGIN, {}},
        {Pv(OS_VERSION, 9), OS_VERSION, {}},
        {Pv(DATE | 701, 5), DATE | 701, {}},
        {Pv(ENUM | 301, 1), ENUM | 301, {}},
        {Pv(BOOL | 703, 1), BOOL | 703, {}},
        // A tag number under another type is another tag.
        {Pv(ENUM | 1, 2), PURPOSE, {}},
        {Pv(UINT | 2, 32), ALGORITHM, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.param.tag);
        Parsed p = run(genkey_req(KM_HOOK_GENKEY, {c.param}));
        ASSERT_EQ(p.result, kOk);
        // values() returns only the first word of each item, so a 64-bit value is compared here by
        // its low half: 0x100000003 gives {3}, and its high half, 1, is left to the check below.
        EXPECT_EQ(p.values(c.tag), c.v);
        // value64() answers 0 for a missing item, so the high word says something only when an
        // item is expected. Cases that leave high at 0 also prove that a 32-bit item carries
        // nothing in its second word.
        if (!c.v.empty()) {
            EXPECT_EQ(p.value64(c.tag) >> 32, c.high);
        }
    }
}

TEST_F(ParamsGenKeyTest, ImportTakesTheSameParameters) {
    Req r(KM_HOOK_IMPORT);
    const auto l = list({Pv(ALGORITHM, 128), Pv(DIGEST, 4), Pb(APPLICATION_ID, "id")});
    // The command word and five words make a 24-byte header, hence the list offset 24. Three
    // entries take 36 bytes and "id" two more, so l.size() is 38 and the key data starts at 62.
    // The closing pad(2) is that key data and must match the length word 2 before it.
    r.u32(3).u32(24).u32(3).u32(24 + static_cast<uint32_t>(l.size())).u32(2).bytes(l).pad(2);
    Parsed p = run(r);
    ASSERT_EQ(p.result, kOk);
    EXPECT_EQ(p.values(ALGORITHM), std::vector<uint32_t>{128});
    EXPECT_EQ(p.values(DIGEST), std::vector<uint32_t>{4});
    EXPECT_EQ(p.bytes(APPLICATION_ID), std::vector<uint8_t>({'i', 'd'}));
    EXPECT_TRUE(logged("\"KM_ENUM: tag = ALGORITHM, value = 128\""));  // the accepted list is dumped
    EXPECT_TRUE(logged("\"key->data_length: 2\""));
}

// limit is the largest number of entries accepted for the tag, and one_more is the result when the
// list holds limit + 1 of them. The error code differs by tag, so it belongs to the case.
struct RepeatCase {
    uint32_t tag;
    uint32_t limit;
    int32_t one_more;
};

TEST_F(ParamsGenKeyTest, RepeatedTagsStopAtTheirLimits) {
    const std::vector<RepeatCase> cases = {
        {PURPOSE, 5, -2}, {BLOCK_MODE, 5, -7}, {DIGEST, 8, -12}, {PADDING, 8, -10}, {USER_SECURE_ID, 5, -38},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        std::vector<P> ps;
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < c.limit; ++i) {
            // Distinct values 1 to limit make a lost, doubled or reordered entry visible: values()
            // returns equal tags in the order in which the hook reported them.
            ps.push_back(Pv(c.tag, i + 1));
            expected.push_back(i + 1);
        }
        Parsed full = run(genkey_req(KM_HOOK_GENKEY, ps));
        EXPECT_EQ(full.result, kOk);
        EXPECT_EQ(full.values(c.tag), expected);
        // The same list grows by one entry, so the refusal can only come from the count. For
        // PURPOSE, five entries pass and the sixth gives -2.
        ps.push_back(Pv(c.tag, 99));
        EXPECT_EQ(run(genkey_req(KM_HOOK_GENKEY, ps)).result, c.one_more);
    }
}

TEST_F(ParamsGenKeyTest, AuthTimeoutMustFitInMilliseconds) {
    // Seconds are stored as milliseconds in 32 bits, whose maximum is 4294967295. 4294967 * 1000 =
    // 4294967000 still fits, while 4294968 * 1000 = 4294968000 does not, so these two neighbours
    // mark the exact limit.
    Parsed largest = run(genkey_req(KM_HOOK_GENKEY, {Pv(AUTH_TIMEOUT, 4294967)}));
    EXPECT_EQ(largest.result, kOk);
    EXPECT_EQ(largest.values(AUTH_TIMEOUT), std::vector<uint32_t>{4294967000u});
    for (uint32_t seconds : {4294968u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seconds);
        Parsed p = run(genkey_req(KM_HOOK_GENKEY, {Pv(AUTH_TIMEOUT, seconds)}));
        EXPECT_EQ(p.result, kShort);
        // A refused timeout must leave no authorisation behind, neither a wrapped product nor the
        // unscaled number of seconds.
        EXPECT_EQ(p.count(AUTH_TIMEOUT), 0u);
        EXPECT_TRUE(logged("Integer Overflow: a=" + std::to_string(seconds) + ", b=1000"));
    }
}

// EC_CURVE, INCLUDE_UNIQUE_ID, ALLOW_WHILE_ON_BODY and EXPORTABLE count from
// HAL major version 2 on (0 before any SET_VERSION).
TEST_F(ParamsGenKeyTest, HalTwoTagsAreIgnoredBelowHalTwo) {
    // Two of the BOOL entries carry the value 0 on purpose: from major version 2 on they must
    // still be reported as 1, because presence alone sets them.
    const std::vector<P> ps = {Pv(EC_CURVE, 1), Pv(INCLUDE_UNIQUE_ID, 0), Pv(ALLOW_WHILE_ON_BODY, 1),
                               Pv(EXPORTABLE, 0)};
    for (uint32_t major : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(major);
        // The version must start unset in every pass. Without a new load, the version set by one
        // pass would still be there in the next, and the pass for 0 relies on sending no
        // SET_VERSION at all.
        reload();
        if (major != 0) {
            ASSERT_EQ(set_version(0, 0, major, 0, 0).status(), 0);
        }
        Parsed p = run(genkey_req(KM_HOOK_GENKEY, ps));
        ASSERT_EQ(p.result, kOk);
        const bool on = major >= 2;
        EXPECT_EQ(p.values(EC_CURVE), on ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(p.values(INCLUDE_UNIQUE_ID), on ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(p.values(ALLOW_WHILE_ON_BODY), on ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(p.values(EXPORTABLE), on ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
    }
}

TEST_F(ParamsGenKeyTest, ApplicationIdAndDataAreGivenOnce) {
    EXPECT_EQ(run(genkey_req(KM_HOOK_GENKEY, {Pb(APPLICATION_ID, "a"), Pb(APPLICATION_ID, "b")})).result, -38);
    EXPECT_EQ(run(genkey_req(KM_HOOK_GENKEY, {Pb(APPLICATION_DATA, "a"), Pb(APPLICATION_DATA, "b")})).result, -38);
    EXPECT_TRUE(logged("parseGenImportKey: operation->applicationData.data repeated"));
    // The data entry comes before the id here, so the two are shown to be independent of order and
    // to count their repeats separately.
    Parsed both = run(genkey_req(KM_HOOK_GENKEY, {Pb(APPLICATION_DATA, "dd"), Pb(APPLICATION_ID, "i")}));
    EXPECT_EQ(both.result, kOk);
    EXPECT_EQ(both.bytes(APPLICATION_DATA), std::vector<uint8_t>({'d', 'd'}));
    EXPECT_EQ(both.bytes(APPLICATION_ID), std::vector<uint8_t>({'i'}));
    // An empty id still counts as given.
    EXPECT_EQ(run(genkey_req(KM_HOOK_GENKEY, {Pb(APPLICATION_ID, ""), Pb(APPLICATION_ID, "b")})).result, -38);
}

TEST_F(ParamsGenKeyTest, SoterTagsNeedSoterSwitchedOn) {
    // An ordinary ALGORITHM entry goes first in each list, so the refusal must also come when the
    // SOTER tag is not the first entry. Number and bytes entries are both covered.
    for (const P &p : {Pv(SOTER_IS_FROM_SOTER, 1), Pv(SOTER_UID, 5), Pb(BYTES | 11008, "k")}) {
        SCOPED_TRACE(p.tag);
        EXPECT_EQ(run(genkey_req(KM_HOOK_GENKEY, {Pv(ALGORITHM, 1), p})).result, -10012);
    }
    EXPECT_TRUE(logged("Soter tags provided but soter disabled"));
    // BOOL 11003 is not a SOTER tag.
    EXPECT_EQ(run(genkey_req(KM_HOOK_GENKEY, {Pv(BOOL | 11003, 1)})).result, kOk);
}

// ---- BEGIN -------------------------------------------------------------------

using ParamsBeginTest = FramingTest;

// BEGIN with purpose 1, a 4-byte blob at 24 and the list after it.
Req begin_req(const std::vector<P> &ps) {
    Req r(KM_HOOK_BEGIN);
    // The command word and five words put the blob at 24, and its single word ends at 28, where
    // the list begins. An empty list is sent as offset 0 with count 0. Adding a header word means
    // moving both offsets.
    r.u32(1).u32(24).u32(4).u32(ps.empty() ? 0 : 28).u32(static_cast<uint32_t>(ps.size())).u32(0xB10B);
    return r.bytes(list(ps));
}

// Makes a token of n equal bytes. Only the length matters to the list rules tested here, where 69
// is accepted and 68 and 70 are refused; a different fill byte tells two tokens apart.
std::vector<uint8_t> token(size_t n, uint8_t v = 0x7A) { return std::vector<uint8_t>(n, v); }

TEST_F(ParamsBeginTest, OperationParametersAreTaken) {
    // One entry of every kind the test expects to be taken, plus KEY_SIZE, which must be passed
    // over without failing the request. The mode, digest, padding, purpose and user id come back
    // under hook tags of their own, not under the tags sent.
    Parsed p = run(begin_req({Pv(BLOCK_MODE, 32), Pv(DIGEST, 4), Pv(PADDING, 1), Pv(MAC_LENGTH, 128), Pv(USER_ID, 3),
                              Pb(NONCE, "nonce"), Pb(AUTH_TOKEN, token(69)), Pb(APPLICATION_ID, "i"),
                              Pb(APPLICATION_DATA, "d"), Pv(KEY_SIZE, 7)}));
    EXPECT_EQ(p.result, kNoRootOfTrust);  // framing done; no SET_ROT in this load
    EXPECT_EQ(p.values(KM_HOOK_ALG_PURPOSE), std::vector<uint32_t>{1});
    EXPECT_EQ(p.values(KM_HOOK_ALG_MODE), std::vector<uint32_t>{32});
    EXPECT_EQ(p.values(KM_HOOK_ALG_DIGEST), std::vector<uint32_t>{4});
    EXPECT_EQ(p.values(KM_HOOK_ALG_PADDING), std::vector<uint32_t>{1});
    EXPECT_EQ(p.values(MAC_LENGTH), std::vector<uint32_t>{128});
    EXPECT_EQ(p.values(KM_HOOK_OP_USER_ID), std::vector<uint32_t>{3});
    EXPECT_EQ(p.bytes(NONCE), std::vector<uint8_t>({'n', 'o', 'n', 'c', 'e'}));
    EXPECT_EQ(p.bytes(AUTH_TOKEN), token(69));
    EXPECT_EQ(p.bytes(APPLICATION_ID), std::vector<uint8_t>({'i'}));
    EXPECT_EQ(p.bytes(APPLICATION_DATA), std::vector<uint8_t>({'d'}));
    EXPECT_EQ(p.count(KEY_SIZE), 0u);  // not an operation parameter
    EXPECT_TRUE(logged("\"operation->algCtx.purpose: 1\""));
    EXPECT_TRUE(logged("\"operation->algCtx.tag.data_length: 128\""));
}

struct BeginRepeatCase {
    const char *name;
    std::vector<P> params;
    int32_t result;
};

// The codes depend on the command: a repeated application id is -33 here but -38 in GENERATE_KEY.
// A MAC length of 0 does not count as given, so a following 128 is accepted. In the last case the
// list is one 12-byte entry, so 9 bytes at offset 12 lie wholly beyond its end.
TEST_F(ParamsBeginTest, RepeatedOrMalformedParametersAreRefusedWithTheirCodes) {
    const std::vector<BeginRepeatCase> cases = {
        {"application id twice", {Pb(APPLICATION_ID, "a"), Pb(APPLICATION_ID, "b")}, -33},
        {"application data twice", {Pb(APPLICATION_DATA, "a"), Pb(APPLICATION_DATA, "b")}, -33},
        {"block mode twice", {Pv(BLOCK_MODE, 1), Pv(BLOCK_MODE, 1)}, -7},
        {"digest twice", {Pv(DIGEST, 2), Pv(DIGEST, 4)}, -12},
        {"padding twice", {Pv(PADDING, 1), Pv(PADDING, 64)}, -10},
        {"MAC length twice", {Pv(MAC_LENGTH, 128), Pv(MAC_LENGTH, 96)}, -57},
        {"MAC length 0 then 128", {Pv(MAC_LENGTH, 0), Pv(MAC_LENGTH, 128)}, kNoRootOfTrust},
        {"user id twice", {Pv(USER_ID, 1), Pv(USER_ID, 1)}, -15},
        {"nonce twice", {Pb(NONCE, "n1"), Pb(NONCE, "n2")}, -52},
        {"two auth tokens", {Pb(AUTH_TOKEN, token(69)), Pb(AUTH_TOKEN, token(69))}, -26},
        {"auth token of 68 bytes", {Pb(AUTH_TOKEN, token(68))}, -26},
        {"auth token of 70 bytes", {Pb(AUTH_TOKEN, token(70))}, -26},
        {"nonce past the end", {Praw(NONCE, 12, 9)}, kInvalidLength},
    };
    // Measured before the loop and compared after every case, so that a copy kept by a refused
    // request, such as the first of two nonces, shows up under the name of the case that left it.
    const uint32_t heap = heap_in_use();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(begin_req(c.params)).result, c.result);
        EXPECT_EQ(heap_in_use(), heap);
    }
}

// ---- UPDATE and FINISH -----------------------------------------------------

using ParamsOperationTest = FramingTest;

// The steps after the handle lookup, on a record prepared with `flags`.
Req body_req(uint32_t flags, const std::vector<P> &ps) {
    Req r(KM_HOOK_UPDATE_BODY | flags);
    // The header is 28 bytes: the command word, a 64-bit word and four 32-bit words. The list
    // offset is fixed to that sum, and the flags travel in the hook number, not in the body.
    r.u64(1).u32(ps.empty() ? 0 : 28).u32(static_cast<uint32_t>(ps.size())).u32(0).u32(0);
    return r.bytes(list(ps));
}

TEST_F(ParamsOperationTest, AuthTokenReplacesTheOperationsOnce) {
    // KM_HOOK_BODY_TOKEN prepares a record that already holds a token of 0x11 bytes. One token in
    // the list may replace it; a second one in the same list is refused with -26, even though the
    // first was valid.
    Parsed p = run(body_req(KM_HOOK_BODY_TOKEN, {Pb(AUTH_TOKEN, token(69, 0x22))}));
    EXPECT_EQ(p.result, kOk);
    EXPECT_EQ(p.bytes(AUTH_TOKEN), token(69, 0x22));
    Parsed twice = run(body_req(KM_HOOK_BODY_TOKEN, {Pb(AUTH_TOKEN, token(69, 0x22)), Pb(AUTH_TOKEN, token(69))}));
    EXPECT_EQ(twice.result, -26);
    Parsed short_token = run(body_req(KM_HOOK_BODY_TOKEN, {Pb(AUTH_TOKEN, token(68, 0x22))}));
    EXPECT_EQ(short_token.result, -26);
    EXPECT_EQ(short_token.bytes(AUTH_TOKEN), token(69, 0x11));  // the earlier token stays
}

TEST_F(ParamsOperationTest, AssociatedDataIsPendingUntilClosed) {
    const uint32_t heap = heap_in_use();
    Parsed p = run(body_req(0, {Pb(ASSOCIATED_DATA, "aad")}));
    EXPECT_EQ(p.result, kOk);
    EXPECT_EQ(p.bytes(ASSOCIATED_DATA), std::vector<uint8_t>({'a', 'a', 'd'}));
    // The record starts with associated data already pending. The new data takes its place and is
    // not appended, and the final heap check covers the buffer that was replaced.
    Parsed replaced = run(body_req(KM_HOOK_BODY_PENDING_AAD, {Pb(ASSOCIATED_DATA, "new")}));
    EXPECT_EQ(replaced.result, kOk);
    EXPECT_EQ(replaced.bytes(ASSOCIATED_DATA), std::vector<uint8_t>({'n', 'e', 'w'}));
    Parsed closed = run(body_req(KM_HOOK_BODY_AAD_CLOSED, {Pb(ASSOCIATED_DATA, "aad")}));
    EXPECT_EQ(closed.result, -40);
    EXPECT_EQ(heap_in_use(), heap);
}

TEST_F(ParamsOperationTest, OtherTagsAreLoggedAndSkipped) {
    Parsed p = run(body_req(0, {Pv(PADDING, 1), Pb(NONCE, "n")}));
    EXPECT_EQ(p.result, kOk);
    EXPECT_EQ(p.count(NONCE), 0u);
    // The tag is logged as a decimal number: PADDING is 2 * 268435456 + 6, so the text looked for
    // is "tag: 536870918".
    EXPECT_TRUE(logged("\"tag: " + std::to_string(PADDING) + "\""));
}

// ---- UPGRADE, ATTEST, PROVISION_DEVICE_IDS -----------------------------------

using ParamsListTest = FramingTest;

TEST_F(ParamsListTest, UpgradeTakesApplicationIdAndDataOnce) {
    auto upgrade = [](const std::vector<P> &ps) {
        Req r(KM_HOOK_UPGRADE);
        // The command word and four words place the 4-byte blob at 20 and the list at 24. The list
        // offset is sent even for an empty list, so this helper suits non-empty lists.
        r.u32(20).u32(4).u32(24).u32(static_cast<uint32_t>(ps.size())).u32(0xB10B);
        return r.bytes(list(ps));
    };
    Parsed p = run(upgrade({Pb(APPLICATION_ID, "i"), Pb(APPLICATION_DATA, "d"), Pb(NONCE, "n")}));
    EXPECT_EQ(p.result, kNoRootOfTrust);
    EXPECT_EQ(p.bytes(APPLICATION_ID), std::vector<uint8_t>({'i'}));
    EXPECT_EQ(p.bytes(APPLICATION_DATA), std::vector<uint8_t>({'d'}));
    EXPECT_EQ(p.count(NONCE), 0u);
    EXPECT_TRUE(logged("\"params->tag: KM_TAG_APPLICATION_ID\""));
    EXPECT_EQ(run(upgrade({Pb(APPLICATION_ID, "i"), Pb(APPLICATION_ID, "j")})).result, -33);
    EXPECT_EQ(run(upgrade({Pb(APPLICATION_DATA, "i"), Pb(APPLICATION_DATA, "j")})).result, -33);
}

// ATTEST with a 4-byte blob at 92 and the list after it.
Req attest_req(const std::vector<P> &ps) {
    Req r(KM_HOOK_ATTEST);
    // The command word, four words and 72 bytes of padding add up to 92, the blob offset, and the
    // 4-byte blob brings the list to 96. Changing the padding shifts both.
    r.u32(92).u32(4).u32(ps.empty() ? 0 : 96).u32(static_cast<uint32_t>(ps.size())).pad(72).u32(0xB10B);
    return r.bytes(list(ps));
}

struct AttestCase {
    const char *name;
    std::vector<P> params;
    int32_t result;
};

// A wholly empty list passes, but a list with entries and no challenge gives -63. A zero-length
// challenge satisfies the rule, and 128 against 129 bytes marks the size limit. Repeats do not
// share one code: both application ids give -33, the challenge and the brand -38.
TEST_F(ParamsListTest, AttestationListNeedsOneChallengeOfAtMost128Bytes) {
    const std::vector<uint8_t> c128(128, 0xC1), c129(129, 0xC1);
    const std::vector<AttestCase> cases = {
        {"empty list", {}, kNoRootOfTrust},
        {"application id only", {Pb(APPLICATION_ID, "i")}, -63},
        {"challenge of 128 bytes", {Pb(CHALLENGE, c128)}, kNoRootOfTrust},
        {"challenge of 129 bytes", {Pb(CHALLENGE, c129)}, kInvalidLength},
        {"empty challenge", {Praw(CHALLENGE, 0, 0)}, kNoRootOfTrust},
        {"two challenges", {Pb(CHALLENGE, "a"), Pb(CHALLENGE, "b")}, -38},
        {"application id twice", {Pb(CHALLENGE, "c"), Pb(APPLICATION_ID, "a"), Pb(APPLICATION_ID, "b")}, -33},
        {"attestation application id twice", {Pb(CHALLENGE, "c"), Pb(ATTEST_APP_ID, "a"), Pb(ATTEST_APP_ID, "b")},
         -33},
        {"brand twice", {Pb(CHALLENGE, "c"), Pb(ID_BRAND, "a"), Pb(ID_BRAND, "b")}, -38},
    };
    const uint32_t heap = heap_in_use();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(attest_req(c.params)).result, c.result);
        EXPECT_EQ(heap_in_use(), heap);
    }
}

TEST_F(ParamsListTest, AttestationValuesAreCopied) {
    // RESET_SINCE_ID_ROTATION is sent as 0 and expected back as 1, since its presence counts and
    // not its value.
    Parsed p = run(attest_req({Pb(CHALLENGE, "chal"), Pb(ATTEST_APP_ID, "pkg"), Pb(ID_BRAND, "brand"),
                               Pb(ID_MODEL, "model"), Pv(RESET_SINCE_ID_ROTATION, 0), Pb(APPLICATION_DATA, "d")}));
    EXPECT_EQ(p.result, kNoRootOfTrust);
    EXPECT_EQ(p.bytes(CHALLENGE), std::vector<uint8_t>({'c', 'h', 'a', 'l'}));
    EXPECT_EQ(p.bytes(ATTEST_APP_ID), std::vector<uint8_t>({'p', 'k', 'g'}));
    EXPECT_EQ(p.bytes(ID_BRAND), std::vector<uint8_t>({'b', 'r', 'a', 'n', 'd'}));
    EXPECT_EQ(p.bytes(ID_MODEL), std::vector<uint8_t>({'m', 'o', 'd', 'e', 'l'}));
    EXPECT_EQ(p.values(RESET_SINCE_ID_ROTATION), std::vector<uint32_t>{1});
    EXPECT_EQ(p.bytes(APPLICATION_DATA), std::vector<uint8_t>({'d'}));
    // An empty challenge counts as given but leaves no challenge.
    Parsed empty = run(attest_req({Praw(CHALLENGE, 0, 0)}));
    EXPECT_EQ(empty.count(CHALLENGE), 0u);
}

TEST_F(ParamsListTest, ProvisionedIdentifiersAreTakenThroughTheListCursor) {
    auto ids = [](const std::vector<P> &ps) {
        Req r(KM_HOOK_DEVICE_IDS);
        // The command word and two words make a 12-byte header, so the list always starts at 12.
        return r.u32(12).u32(static_cast<uint32_t>(ps.size())).bytes(list(ps));
    };
    EXPECT_EQ(run(ids({Pb(CHALLENGE, "c"), Pv(KEY_SIZE, 1)})).result, kOk);
    // The list is 25 bytes long: two 12-byte entries and the "c" at offset 24. The range of one
    // byte at offset 12 is therefore inside the list, but it falls on the second entry itself and
    // is still refused, so being within bounds is not enough.
    EXPECT_EQ(run(ids({Pb(CHALLENGE, "c"), Praw(ID_MODEL, 12, 1)})).result, kInvalidLength);
}

}  // namespace
}  // namespace vesk::test
