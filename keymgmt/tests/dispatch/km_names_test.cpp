// Names for logging: every command id and key-parameter tag that has one
// (on the full tag, type included), and the parameter dump's line per
// entry type.
#include <string>
#include <vector>

#include "km_test_support.h"

namespace vesk::test {
namespace {

// The type sits in the top four bits of a tag and the number in the bits below: ENUM_REP | 1 is
// 0x20000001. The values are not listed in numeric order: UINT_REP (4) and ULONG_REP (10) stand
// last.
constexpr uint32_t ENUM = 1u << 28, ENUM_REP = 2u << 28, UINT = 3u << 28, ULONG = 5u << 28, DATE = 6u << 28,
                   BOOL = 7u << 28, BIGNUM = 8u << 28, BYTES = 9u << 28, UINT_REP = 4u << 28, ULONG_REP = 10u << 28;

class NamesTest : public KmTest {
protected:
    // Asks the name hook given by its id. The answer is a status word followed by the name as a
    // zero-terminated string from byte 4 on, so the 128-byte response leaves 124 bytes for the
    // name and its terminator.
    std::string name(uint32_t hook, uint32_t value) {
        Rsp r = send(Req(hook).u32(value), 128);
        EXPECT_EQ(r.status(), 0);
        return std::string(reinterpret_cast<const char *>(r.bytes.data() + 4));
    }
};

// The lookup must not mask off the type: ENUM_REP | 1 is PURPOSE, but ENUM | 1 is INVALID.
TEST_F(NamesTest, TagsAreNamedByTheirFullValue) {
    struct Case {
        uint32_t tag;
        const char *name;
    };
    // The spellings are compared literally, and they are uneven: PURPOSE has no prefix,
    // KM_TAG_USER_ID has one, and KM_ATTESTATION_ID_MODEL has a shorter one. Making them uniform
    // in the app would change its log lines and fail this table.
    const Case cases[] = {
        {ENUM_REP | 1, "PURPOSE"},
        {ENUM | 2, "ALGORITHM"},
        {UINT | 3, "KEY_SIZE"},
        {ENUM_REP | 4, "BLOCK_MODE"},
        {ENUM_REP | 5, "DIGEST"},
        {ENUM_REP | 6, "PADDING"},
        {BOOL | 7, "CALLER_NONCE"},
        {UINT | 8, "MIN_MAC_LENGTH"},
        {ULONG | 200, "RSA_PUBLIC_EXPONENT"},
        {ENUM | 301, "BLOB_USAGE_REQUIREMENTS"},
        {BOOL | 302, "BOOTLOADER_ONLY"},
        {DATE | 400, "ACTIVE_DATETIME"},
        {DATE | 401, "KM_TAG_ORIGINATION_EXPIRE_DATETIME"},
        {DATE | 402, "KM_TAG_USAGE_EXPIRE_DATETIME"},
        {UINT | 403, "KM_TAG_MIN_SECONDS_BETWEEN_OPS"},
        {UINT | 404, "KM_TAG_MAX_USES_PER_BOOT"},
        {BOOL | 500, "KM_TAG_ALL_USERS"},
        {UINT | 501, "KM_TAG_USER_ID"},
        {ULONG_REP | 502, "USER_SECURE_ID"},
        {BOOL | 503, "KM_TAG_NO_AUTH_REQUIRED"},
        {ENUM | 504, "KM_TAG_USER_AUTH_TYPE"},
        {UINT | 505, "KM_TAG_AUTH_TIMEOUT"},
        {BOOL | 600, "KM_TAG_ALL_APPLICATIONS"},
        {BYTES | 601, "KM_TAG_APPLICATION_ID"},
        {BYTES | 700, "KM_TAG_APPLICATION_DATA"},
        {DATE | 701, "KM_TAG_CREATION_DATETIME"},
        {ENUM | 702, "KM_TAG_ORIGIN"},
        {BOOL | 703, "KM_TAG_ROLLBACK_RESISTANT"},
        {BYTES | 704, "KM_TAG_ROOT_OF_TRUST"},
        {UINT | 705, "KM_TAG_OS_VERSION"},
        {UINT | 706, "KM_TAG_OS_PATCHLEVEL"},
        {BYTES | 707, "KM_TAG_UNIQUE_ID"},
        {BYTES | 708, "KM_TAG_ATTESTATION_CHALLENGE"},
        {BYTES | 709, "KM_TAG_ATTESTATION_APPLICATION_ID"},
        {BYTES | 710, "KM_TAG_ATTESTATION_ID_BRAND"},
        {BYTES | 711, "KM_TAG_ATTESTATION_ID_DEVICE"},
        {BYTES | 712, "KM_TAG_ATTESTATION_ID_PRODUCT"},
        {BYTES | 713, "KM_TAG_ATTESTATION_ID_SERIAL"},
        {BYTES | 714, "KM_TAG_ATTESTATION_ID_IMEI"},
        {BYTES | 715, "KM_TAG_ATTESTATION_ID_MEID"},
        {BYTES | 716, "KM_ATTESTATION_ID_MANUFACTURER"},
        {BYTES | 717, "KM_ATTESTATION_ID_MODEL"},
        {BYTES | 1000, "KM_TAG_ASSOCIATED_DATA"},
        {BYTES | 1001, "KM_TAG_NONCE"},
        {BYTES | 1002, "KM_TAG_AUTH_TOKEN"},
        {UINT | 1003, "KM_TAG_MAC_LENGTH"},
        {BOOL | 1004, "KM_TAG_RESET_SINCE_ID_ROTATION"},
        {BOOL | 11000, "KM_TAG_SOTER_IS_FROM_SOTER"},
        {BOOL | 11001, "KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_ATTK_WHEN_GET_PUBLIC_KEY"},
        {BOOL | 11002, "KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_COMMON_KEY_WHEN_GET_PUBLIC_KEY"},
        {BYTES | 11003, "KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY"},
        {BOOL | 11004, "KM_TAG_SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY"},
        {BOOL | 11005, "KM_TAG_SOTER_IS_SECMSG_FID_COUNTER_SIGNED_WHEN_SIGN"},
        {BOOL | 11006, "KM_TAG_SOTER_USE_NEXT_ATTK"},
        {UINT | 11007, "KM_TAG_SOTER_UID"},
        {BYTES | 11008, "KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY_BLOB"},
        // Tags the parsers know but the table does not, and numbers under
        // another type.
        {ENUM | 10, "INVALID"},
        {BOOL | 202, "INVALID"},
        {BOOL | 506, "INVALID"},
        {BOOL | 602, "INVALID"},
        {ENUM | 1, "INVALID"},
        {BOOL | 11007, "INVALID"},
        {0, "INVALID"},
        {0xFFFFFFFF, "INVALID"},
    };
    load_tessera();
    for (const Case &c : cases) EXPECT_EQ(name(kHookTagName, c.tag), c.name) << std::hex << c.tag;
}

TEST_F(NamesTest, CommandsWithoutANameAreInvalid) {
    load_tessera();
    // These ids lie in the gaps and just outside the named ranges: 0x117 follows CONFIGURE at
    // 0x116, 0x20D follows 0x20C, and 0x10006 follows 0x10005. A range check that is off by one
    // would hit them.
    for (uint32_t id : {0x100u, 0x103u, 0x10Au, 0x110u, 0x117u, 0x20Du, 0x1000u, 0x1005u, 0x10000u, 0x10006u})
        EXPECT_EQ(name(kHookCmdName, id), "INVALID") << std::hex << id;
    // Two ids that do have names, so that a hook answering INVALID to everything cannot pass.
    EXPECT_EQ(name(kHookCmdName, 0x10E), "DELETE_ALL_KEYS");
    EXPECT_EQ(name(kHookCmdName, 0x206), "SECURE_WRITE_PROTECT");
}

TEST_F(NamesTest, TheParameterDumpLogsOneLinePerEntryByType) {
    struct Entry {
        uint32_t tag;
        uint64_t value;
        const char *line;
    };
    // Repeated types share the line of their single form, and an unnamed tag still shows its
    // value, as UINT_REP | 77 does. 0x100000001 must print as 4294967297, which needs all 64 bits.
    // The bool 0xAB01 prints as 1, not 43777. Byte and bignum entries print no value. Type 0 ends
    // in "tag" and types 11 and 15 in "tags".
    const Entry entries[] = {
        {ENUM | 2, 32, "\"KM_ENUM: tag = ALGORITHM, value = 32\""},
        {ENUM_REP | 1, 2, "\"KM_ENUM: tag = PURPOSE, value = 2\""},
        {UINT | 3, 256, "\"KM_UINT: tag = KEY_SIZE, value = 256\""},
        {UINT_REP | 77, 5, "\"KM_UINT: tag = INVALID, value = 5\""},
        {ULONG | 200, 0x100000001ull, "\"KM_ULONG: tag = RSA_PUBLIC_EXPONENT, value = 4294967297\""},
        {ULONG_REP | 502, 0xFFFFFFFFFFFFFFFFull, "\"KM_ULONG: tag = USER_SECURE_ID, value = 18446744073709551615\""},
        {DATE | 400, 1500000000000ull, "\"KM_DATE: tag = ACTIVE_DATETIME, value = 1500000000000\""},
        {BOOL | 7, 0xAB01, "\"KM_BOOL: tag = CALLER_NONCE, value = 1\""},
        {BYTES | 601, 0x0000000400000010ull, "\"KM_BIGNUM/ KM_BYTES: tag = KM_TAG_APPLICATION_ID\""},
        {BIGNUM | 5, 0, "\"KM_BIGNUM/ KM_BYTES: tag = INVALID\""},
        {0, 0, "\"default or invalid tag\""},
        {11u << 28, 0, "\"default or invalid tags\""},
        {15u << 28 | 3, 0, "\"default or invalid tags\""},
    };
    // The hook reads a count and then 12 bytes for each entry, a 4-byte tag and an 8-byte value.
    // Taking the count from the array keeps the two in step when an entry is added: 13 entries
    // make 4 + 4 + 13 * 12 = 164 bytes with the id.
    Req r(kHookDumpParams);
    r.u32(sizeof entries / sizeof entries[0]);
    for (const Entry &e : entries) r.u32(e.tag).u64(e.value);
    load_tessera();
    k->clear_logs();
    ASSERT_EQ(send(r, 8).status(), 0);
    // Keeps only the dump's own lines, since the command's begin and done lines are in the log
    // too. Comparing the whole list then checks order and number, so a missing, doubled or swapped
    // line fails.
    std::vector<std::string> lines;
    for (const auto &l : tessera_logs())
        if (l.find("KM_") != std::string::npos || l.find("default or invalid") != std::string::npos) lines.push_back(l);
    std::vector<std::string> expected;
    for (const Entry &e : entries) expected.push_back(line(e.line));
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace vesk::test
