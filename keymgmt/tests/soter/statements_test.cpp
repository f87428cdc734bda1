// SOTER statements read by nlohmann-json (every top-level key in order
// through its SAX interface, the values through json::parse) and checked
// with OpenSSL's EVP_DigestVerify: what a SOTER key signs at FINISH, what
// EXPORT_KEY answers for it, the fingerprint result a statement needs, the
// counter, the signers, the key rules and the blob's SOTER record.
#include "soter_fixture.h"

namespace vesk::test::soter {
namespace {

using Keys = std::vector<std::string>;
const Keys kPlainKeys = {"raw", "tee_n", "tee_v", "fp_n", "fp_v", "cpu_id", "uid"};

class StatementTest : public SoterTest {
protected:
    std::string cpu_id() {
        int32_t st = 1;
        const Bytes id = device_id(&st);
        EXPECT_EQ(st, 0);
        return hex_of(id);
    }

    // FINISH's statement of a SOTER key over data; its signature checked
    // with the signing key.
    Statement signed_data(const Bytes &blob, const Bytes &data, int32_t *status,
                          const std::function<void(uint64_t)> &before_finish = nullptr) {
        const Bytes out = sign(blob, data, status, before_finish);
        if (*status != 0) return {};
        Statement s = read_statement(out);
        EXPECT_TRUE(s.well_formed) << s.text;
        EXPECT_EQ(s.signature.size(), 128u);
        EXPECT_TRUE(verifies(key(), km::kPadRsaPss, s.text, s.signature)) << s.text;
        return s;
    }

    uint64_t counter_of(const Statement &s) { return s.value.at("counter").get<uint64_t>(); }
};

TEST_F(StatementTest, WithoutFlagsTheStatementHoldsTheDeviceFactsInOrder) {
    const Bytes blob = soter_key({Pbool(kTagFromSoter)});
    int32_t st = 1;
    const Statement s = signed_data(blob, {'h', 'i'}, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(s.keys, kPlainKeys);
    EXPECT_EQ(s.text, "{\"raw\":\"hi\",\"tee_n\":\"VESK\",\"tee_v\":\"4\",\"fp_n\":\"Lumivane\",\"fp_v\":\"0\",\"cpu_id\":\"" +
                          cpu_id() + "\",\"uid\":\"0\"}");
    std::string bent = s.text;
    bent[5] ^= 1;
    EXPECT_FALSE(verifies(key(), km::kPadRsaPss, bent, s.signature)) << "one byte changed";
}

// The signed data is text up to its first zero byte, escaped so that no
// member can be slipped into a statement the device signs.
TEST_F(StatementTest, RawIsEscapedAndEndsAtItsFirstZeroByte) {
    const Bytes blob = soter_key({Pbool(kTagFromSoter)});
    Bytes no_zero(128);  // the whole collected message of an RSA-1024 key
    for (size_t i = 0; i < no_zero.size(); ++i) no_zero[i] = static_cast<uint8_t>(0x21 + i % 90);
    const struct {
        const char *name;
        Bytes data;
        std::string raw, written;
    } cases[] = {
        {"injected members", {'a', '"', ',', '"', 'f', 'i', 'd', '"', ':', '"', '7'}, "a\",\"fid\":\"7",
         "a\\\",\\\"fid\\\":\\\"7"},
        {"backslash", {'\\'}, "\\", "\\\\"},
        {"quote", {'"'}, "\"", "\\\""},
        {"0x01", {0x01}, "\x01", "\\u0001"},
        {"0x1f", {0x1f}, "\x1f", "\\u001f"},
        {"newline", {'\n'}, "\n", "\\n"},
        {"slash", {'/'}, "/", "/"},
        {"UTF-8", {0xC3, 0xA9, 'x'}, "\xC3\xA9x", "\xC3\xA9x"},
        {"empty", {}, "", ""},
        {"cut at the zero", {'a', 'b', 0, 'c', 'd'}, "ab", "ab"},
        {"no zero byte", no_zero, std::string(no_zero.begin(), no_zero.end()), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t st = 1;
        const Statement s = signed_data(blob, c.data, &st);
        ASSERT_EQ(st, 0);
        EXPECT_EQ(s.keys, kPlainKeys);
        EXPECT_EQ(s.value.at("raw").get<std::string>(), c.raw);
        if (!c.written.empty()) {
            EXPECT_EQ(s.text.rfind("{\"raw\":\"" + c.written + "\",", 0), 0u) << s.text;
        }
    }
}

TEST_F(StatementTest, FingerAndCounterJoinWhenTheKeyAsks) {
    properties = {{"fp_sensor_name", "Lumi\"vane"}};
    k->set_property("enable_finger_id", 1u);
    k->set_property("fp_sensor_version", 0x80000000u);
    restart(false);
    store_attk();
    const Bytes blob = soter_key({Pbool(kTagFromSoter), Pbool(kTagFidWhenSign), Pbool(kTagAddCounter),
                                  P(kTagUid, 0xFFFFFFFFu)});
    int32_t st = 1;
    const Statement s = signed_data(blob, {'x'}, &st, [&](uint64_t handle) { post_finger(handle, 0xFEDCBA9876543210); });
    ASSERT_EQ(st, 0);
    EXPECT_EQ(s.keys, Keys({"raw", "fid", "counter", "tee_n", "tee_v", "fp_n", "fp_v", "cpu_id", "uid"}));
    EXPECT_EQ(s.value.at("fid"), "18364758544493064720");
    EXPECT_TRUE(s.value.at("counter").is_number_unsigned());
    EXPECT_EQ(s.value.at("fp_n"), "Lumi\"vane");
    EXPECT_EQ(s.value.at("fp_v"), "2147483648");
    EXPECT_EQ(s.value.at("uid"), "4294967295");

    // Without enable_finger_id the finger is neither asked for nor named.
    k->set_property("enable_finger_id", 0u);
    restart(false);
    const Statement t = signed_data(blob, {'x'}, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(t.keys, Keys({"raw", "counter", "tee_n", "tee_v", "fp_n", "fp_v", "cpu_id", "uid"}));
}

// A sensor name of 64 characters, the most the statement takes, arrives
// whole; a longer one is not cut but gives way to the default.
TEST_F(StatementTest, SensorNamesUpTo64CharactersAreKeptWhole) {
    const struct {
        std::string name, want;
    } cases[] = {{std::string(64, 'n'), std::string(64, 'n')}, {std::string(65, 'n'), "Lumivane"}};
    store_attk();
    const Bytes blob = soter_key({Pbool(kTagFromSoter)});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        properties = {{"fp_sensor_name", c.name}};
        restart(false);
        int32_t st = 1;
        const Statement s = signed_data(blob, {'x'}, &st);
        ASSERT_EQ(st, 0);
        ASSERT_TRUE(s.well_formed) << s.text;
        EXPECT_EQ(s.value.at("fp_n"), c.want);
    }
}

// The result must come from the fingerprint application (or tessera in
// its test mode), for this operation, at most 3000 ms old on the virtual
// clock, and say success.
TEST_F(StatementTest, OnlyAFreshTrustedSuccessForThisOperationAuthorises) {
    k->set_property("enable_finger_id", 1u);
    restart(false);
    const Bytes blob = soter_key({Pbool(kTagFromSoter), Pbool(kTagFidWhenSign)});
    int32_t st = 1;
    signed_data(blob, {'x'}, &st);
    EXPECT_EQ(st, kVerificationFailed) << "no result posted yet";
    EXPECT_TRUE(logged("bio_get_auth_result() failed: 1"));

    struct Case {
        const char *name;
        std::function<void(uint64_t)> post;
        int32_t want;
    };
    auto post = [this](uint64_t handle, uint64_t age, uint8_t result = 1, std::optional<std::string> poster = {}) {
        services::FingerResult r;
        r.operation_id = handle;
        r.finger_id = 3;
        r.result = result;
        r.poster = std::move(poster);
        services::post_finger_result(*k, r);
        k->advance_clock(age);
    };
    const Case cases[] = {
        {"3000 ms old", [&](uint64_t h) { post(h, 3000); }, 0},
        {"3001 ms old", [&](uint64_t h) { post(h, 3001); }, kAuthTimeout},
        {"posted in the future",
         [&](uint64_t h) {
             services::FingerResult r;
             r.operation_id = h;
             r.posted_ms = k->uptime_ms() + 1;
             services::post_finger_result(*k, r);
         },
         kAuthTimeout},
        {"authentication failed", [&](uint64_t h) { post(h, 0, 0); }, kVerificationFailed},
        {"another operation", [&](uint64_t h) { post(h + 1, 0); }, kVerificationFailed},
        {"another poster", [&](uint64_t h) { post(h, 0, 1, "evil"); }, kVerificationFailed},
        {"tessera outside its test mode", [&](uint64_t h) { post(h, 0, 1, "tessera"); }, kVerificationFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        k->clear_logs();
        signed_data(blob, {'x'}, &st, c.post);
        EXPECT_EQ(st, c.want);
    }
    EXPECT_TRUE(logged("SOTER: fingerprint result posted by tessera, not trusted"));

    // The fingerprint application under another name, and tessera itself
    // in its test mode.
    k->set_property("fpta_name", std::string("fp2"));
    signed_data(blob, {'x'}, &st, [&](uint64_t h) { post(h, 0, 1, "fp2"); });
    EXPECT_EQ(st, 0);
    signed_data(blob, {'x'}, &st, [&](uint64_t h) { post(h, 0, 1, "fingerprint"); });
    EXPECT_EQ(st, kVerificationFailed);
    k->set_property("gk_enable_soter_test", 1u);
    restart(false);
    signed_data(blob, {'x'}, &st, [&](uint64_t h) { post(h, 0, 1, "tessera"); });
    EXPECT_EQ(st, 0);
}

// The counter grows with every statement, across reloads and reboots; a
// statement whose counter cannot be written fails, and its value is not
// handed out again.
TEST_F(StatementTest, TheCounterOnlyGrows) {
    store_attk();
    const Bytes blob = soter_key({Pbool(kTagFromSoter), Pbool(kTagAddCounter)});
    std::vector<uint64_t> seen;
    int32_t st = 1;
    for (int i = 0; i < 3; ++i) seen.push_back(counter_of(signed_data(blob, {'c'}, &st)));
    restart(false);
    seen.push_back(counter_of(signed_data(blob, {'c'}, &st)));
    restart(true);
    seen.push_back(counter_of(signed_data(blob, {'c'}, &st)));
    EXPECT_EQ(seen, std::vector<uint64_t>({1, 2, 3, 4, 5}));
    EXPECT_EQ(le64(medium_sector(kSoterPartition, 0), 24), 5u);

    k->faults.fail_nth("rpmb:write", 1, -5);
    signed_data(blob, {'c'}, &st);
    EXPECT_NE(st, 0) << "the counter was not stored";
    EXPECT_TRUE(logged_failure("soter_query_update_counter", -5));
    EXPECT_EQ(counter_of(signed_data(blob, {'c'}, &st)), 7u);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(le64(medium_sector(kSoterPartition, 0), 24), 7u);
}

// The public key as PEM (its slashes written \/ and its line ends \n), the
// device facts, and the ATTK's signature over the text.
TEST_F(StatementTest, ThePublicKeyStatementIsSignedByTheAttk) {
    store_attk();
    const Bytes blob = soter_key({Pbool(kTagFromSoter), Pbool(kTagSignedWithAttk), Pbool(kTagAddCounter),
                                  P(kTagUid, 42)});
    int32_t st = 1;
    const Statement s = read_statement(export_statement(blob, &st));
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(s.well_formed) << s.text;
    EXPECT_EQ(s.keys, Keys({"pub_key", "cpu_id", "counter", "uid"}));
    EXPECT_EQ(s.value.at("uid"), "42");
    EXPECT_EQ(s.value.at("cpu_id"), cpu_id());
    EXPECT_EQ(s.value.at("counter"), 1u);
    const std::string pem = s.value.at("pub_key").get<std::string>();
    Pkey pub = public_pem_key(pem + "\n");
    ASSERT_TRUE(pub);
    EXPECT_EQ(EVP_PKEY_eq(pub.get(), key()), 1);
    // RFC 7468 lines: 64 characters, the last shorter, no line end after the end marker.
    const Bytes spki = spki_der(key());
    const size_t chars = 4 * ((spki.size() + 2) / 3);
    std::vector<size_t> lines;
    for (size_t at = pem.find('\n') + 1, next; at < pem.size(); at = next + 1) {
        next = pem.find('\n', at);
        if (next == std::string::npos) break;
        lines.push_back(next - at);
    }
    EXPECT_EQ(lines.size(), (chars + 63) / 64);
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], 64u);
    EXPECT_EQ(pem.rfind("\n-----END PUBLIC KEY-----"), pem.size() - 25);
    for (size_t at = s.text.find('/'); at != std::string::npos; at = s.text.find('/', at + 1))
        EXPECT_EQ(s.text[at - 1], '\\') << "every slash escaped, at " << at;
    EXPECT_EQ(s.text.find("\\n"), std::string("{\"pub_key\":\"-----BEGIN PUBLIC KEY-----").size());
    EXPECT_EQ(s.signature.size(), 256u);
    EXPECT_TRUE(verifies(attk(), km::kPadRsaPss, s.text, s.signature));
    std::string bent = s.text;
    bent[bent.size() - 3] ^= 1;
    EXPECT_FALSE(verifies(attk(), km::kPadRsaPss, bent, s.signature));
}

// Whatever digest the key lists first, the statement is hashed and signed
// as SHA-256; the padding is the key's first.
TEST_F(StatementTest, SignersUseSha256AndTheKeysFirstPadding) {
    store_attk();
    Params p = {P(km::kTagAlgorithm, km::kAlgRsa), Pbool(km::kTagNoAuthRequired), P(km::kTagPurpose, km::kPurposeSign),
                P(km::kTagDigest, km::kDigestSha1), P(km::kTagDigest, km::kDigestSha256),
                P(km::kTagPadding, km::kPadPkcs1Sign), Pbool(kTagFromSoter), Pbool(kTagSignedWithAttk)};
    const Bytes blob = import_pkcs8(p, pkcs8_der(key()));
    int32_t st = 1;
    const Statement s = read_statement(export_statement(blob, &st));
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(verifies(attk(), km::kPadPkcs1Sign, s.text, s.signature));
}

TEST_F(StatementTest, TheCommonKeySignsWhenTheKeyNamesIt) {
    Pkey common = load_key("rsa2048_e3.pem");
    const Bytes common_blob = import_pkcs8(rsa_params(), pkcs8_der(common.get()));
    const Bytes blob = soter_key({Pbool(kTagFromSoter), Pbool(kTagSignedWithCommonKey), P(kTagCommonKey, common_blob)});
    int32_t st = 1;
    const Statement s = read_statement(export_statement(blob, &st));
    ASSERT_EQ(st, 0);
    EXPECT_EQ(s.keys, Keys({"pub_key", "cpu_id", "uid"}));
    EXPECT_TRUE(verifies(common.get(), km::kPadRsaPss, s.text, s.signature));

    const struct {
        const char *name;
        Bytes common_key;
        int32_t want;
    } refused[] = {
        {"an AES key",
         generate({P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, 128), P(km::kTagPurpose, km::kPurposeEncrypt),
                   P(km::kTagBlockMode, km::kModeGcm), P(km::kTagMinMacLength, 128), Pbool(km::kTagNoAuthRequired)}),
         -5},
        {"a damaged blob", Bytes(common_blob.begin(), common_blob.end() - 1), kInvalidKeyBlob},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const Bytes b = soter_key({Pbool(kTagFromSoter), Pbool(kTagSignedWithCommonKey), P(kTagCommonKey, c.common_key)});
        export_statement(b, &st);
        EXPECT_EQ(st, c.want);
    }
}

TEST_F(StatementTest, WithNeitherSignerTheStatementGoesOutAlone) {
    const Bytes blob = soter_key({Pbool(kTagFromSoter)});
    int32_t st = 1;
    const Bytes out = export_statement(blob, &st);
    ASSERT_EQ(st, 0);
    const Statement s = read_statement(out);
    EXPECT_TRUE(s.well_formed);
    EXPECT_EQ(out.size(), 4 + s.text.size());
    EXPECT_TRUE(logged("No specify sign key"));
}

TEST_F(StatementTest, SoterKeysSignAndVerifyWithRsaOnly) {
    const struct {
        const char *name;
        Params params;
        int32_t want;
    } cases[] = {
        {"digest NONE", {P(km::kTagDigest, km::kDigestNone)}, kInvalidArgument},
        {"padding NONE", {P(km::kTagPadding, km::kPadNone)}, kInvalidArgument},
        {"an encryption purpose", {P(km::kTagPurpose, km::kPurposeEncrypt)}, kInvalidArgument},
        {"a second common key", {P(kTagCommonKey, Bytes{1}), P(kTagCommonKey, Bytes{2})}, kInvalidArgument},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Params p = soter_params({Pbool(kTagFromSoter)});
        p.insert(p.end(), c.params.begin(), c.params.end());
        p.push_back(P(km::kTagKeySize, 2048));
        p.push_back(P(km::kTagRsaPublicExponent, 65537));
        Bytes b;
        EXPECT_EQ(km().generate_key(p, &b), c.want);
    }
    EXPECT_TRUE(logged("parse_soter_tags_genkey: soter->key.key_material repeated"));
    Params ec = {P(km::kTagAlgorithm, km::kAlgEc), P(km::kTagKeySize, 256), P(km::kTagPurpose, km::kPurposeSign),
                 P(km::kTagDigest, km::kDigestSha256), Pbool(kTagFromSoter)};
    Bytes b;
    EXPECT_EQ(km().generate_key(ec, &b), kInvalidArgument);
}

// The record rides in the blob after the material at a multiple of 8 and
// survives the blob's round trips; a response without room for it is
// refused.
TEST_F(StatementTest, TheBlobCarriesTheRecord) {
    const Bytes ck = {9, 8, 7};
    const Bytes blob = soter_key({Pbool(kTagFromSoter), Pbool(kTagAddCounter), P(kTagUid, 0x01020304), P(kTagCommonKey, ck)});
    const uint32_t material_len = get32(blob, 323), at = get32(blob, 355);
    EXPECT_EQ(at, (395 + material_len + 7) / 8 * 8);
    EXPECT_EQ(get32(blob, 359), 43u);
    EXPECT_EQ(blob.size(), at + 43u);
    const Bytes record(blob.begin() + at, blob.end());
    Bytes want = u32le(kSoterMagic);
    for (uint32_t v : {0u, 1u, 0u, 0u, 1u, 0u, 0x01020304u, 40u, 3u}) {
        const Bytes w = u32le(v);
        want.insert(want.end(), w.begin(), w.end());
    }
    want.insert(want.end(), ck.begin(), ck.end());
    EXPECT_EQ(record, want);

    Bytes upgraded;
    ASSERT_EQ(km().upgrade_key(blob, {}, &upgraded), 0);
    EXPECT_EQ(Bytes(upgraded.begin() + get32(upgraded, 355), upgraded.end()), want) << "upgrade keeps it";

    // UPGRADE writes its blob at 16 of a response of blob_response_len +
    // the old blob's size: one byte short of the record, then room.
    km().blob_response_len = 15;
    Bytes none;
    EXPECT_EQ(km().upgrade_key(blob, {}, &none), kInsufficientBuffer);
    EXPECT_TRUE(logged("soter_plugin_serialize: rsplen less than required length rsplen: " +
                       std::to_string(at + 42 - (395 + material_len)) + " required_len: 43"));
    km().blob_response_len = 16;
    EXPECT_EQ(km().upgrade_key(blob, {}, &none), 0);
}

}  // namespace
}  // namespace vesk::test::soter
