// ATTEST on provisioned keys, OpenSSL as the oracle: the chain verifies up
// to the provisioned root; the leaf is version 3, serial 1, issued under
// the attestation certificate's subject byte for byte (whatever that name
// holds), carries the key's exported public key, a critical key usage and
// the requested validity; its key description, read with ASN1_get_object,
// holds the key's characteristics, the root of trust and the attestation
// values; and the request's limits (challenge, dates, response size,
// algorithm, application id) answer as they should.
#include "attest/attest_fixture.h"

#include <openssl/sha.h>

namespace vesk::test::attest {
namespace {

Bytes sha256(const Bytes &b) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(b.data(), b.size(), out.data());
    return out;
}

// The time as RFC 5280 encodes it: UTCTime to 2049, GeneralizedTime after.
ASN1_TIME *asn1_time(const km::DateTime &t) {
    ASN1_TIME *out = ASN1_TIME_new();
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02uZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    ASN1_TIME_set_string_X509(out, text);
    return out;
}

bool same_time(const ASN1_TIME *a, const km::DateTime &t) {
    ASN1_TIME *want = asn1_time(t);
    const bool same = ASN1_TIME_compare(a, want) == 0 && ASN1_STRING_type(a) == ASN1_STRING_type(want);
    ASN1_TIME_free(want);
    return same;
}

// The byte string of an element (OCTET STRING content), or "?".
std::string octets(const Element &e) {
    if (e.tag != V_ASN1_OCTET_STRING) return "?";
    return std::string(e.content.begin(), e.content.end());
}

// The values of a SET OF INTEGER.
std::vector<uint64_t> set_values(const Element &e) {
    std::vector<uint64_t> out;
    if (e.tag != V_ASN1_SET) return {0xDEAD};
    for (const Element &i : read_elements(e.content).value_or(std::vector<Element>{}))
        out.push_back(uint_of(i).value_or(0xDEAD));
    return out;
}

// The value of item `tag` of a list, nullopt when it is absent.
std::optional<uint64_t> item(const std::map<int, Element> &list, int tag) {
    auto it = list.find(tag);
    if (it == list.end()) return std::nullopt;
    return uint_of(it->second).value_or(0xBAD);
}

std::vector<uint64_t> widen(const std::vector<uint32_t> &v) { return std::vector<uint64_t>(v.begin(), v.end()); }

class AttestChainTest : public AttestTest {
protected:
    void SetUp() override {
        AttestTest::SetUp();
        ASSERT_EQ(provision(pki_a()), 0);
    }
};

TEST_F(AttestChainTest, ChainsVerifyUpToTheProvisionedRoot) {
    struct Case {
        const char *what;
        Bytes blob;
        X509 *attestation_cert;
        std::vector<Bytes> provisioned;
        uint32_t usage;  // the first purpose: ENCRYPT for the RSA key, SIGN for the EC key
    };
    const Pki &pki = pki_a();
    const Case cases[] = {
        {"RSA key, RSA attestation key", rsa_blob(), pki.rsa_cert.get(), pki.rsa_chain(), KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT},
        {"EC key, EC attestation key", ec_blob(), pki.ec_cert.get(), pki.ec_chain(), KU_DIGITAL_SIGNATURE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> chain;
        ASSERT_EQ(attest(c.blob, &chain), 0);
        ASSERT_EQ(chain.size(), 4u);
        EXPECT_EQ(std::vector<Bytes>(chain.begin() + 1, chain.end()), c.provisioned) << "the chain as provisioned";
        EXPECT_EQ(verify_chain(chain, pki.root.get()), X509_V_OK);

        X509Ptr leaf = parse_cert(chain[0]);
        ASSERT_TRUE(leaf);
        EXPECT_EQ(X509_get_version(leaf.get()), 2) << "version 3";
        EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(leaf.get())), 1);
        EXPECT_EQ(name_der(X509_get_issuer_name(leaf.get())), name_der(X509_get_subject_name(c.attestation_cert)));
        char cn[64] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(leaf.get()), NID_commonName, cn, sizeof cn);
        EXPECT_STREQ(cn, "Android Keystore Key");
        EXPECT_EQ(spki_der(X509_get0_pubkey(leaf.get())), export_key(c.blob));
        EXPECT_TRUE(same_time(X509_get0_notBefore(leaf.get()), kNotBefore));
        EXPECT_TRUE(same_time(X509_get0_notAfter(leaf.get()), kNotAfter));
        const int ku = X509_get_ext_by_NID(leaf.get(), NID_key_usage, -1);
        ASSERT_GE(ku, 0);
        EXPECT_TRUE(X509_EXTENSION_get_critical(X509_get_ext(leaf.get(), ku)));
        EXPECT_EQ(X509_get_key_usage(leaf.get()), c.usage);
        EXPECT_EQ(X509_get_ext_count(leaf.get()), 2);

        // One flipped byte of the to-be-signed part: the signature no longer holds.
        std::vector<Bytes> bad = chain;
        const std::string subject = "Android Keystore Key";
        auto at = std::search(bad[0].begin(), bad[0].end(), subject.begin(), subject.end());
        ASSERT_NE(at, bad[0].end());
        *at ^= 0x01;
        EXPECT_EQ(verify_chain(bad, pki.root.get()), X509_V_ERR_CERT_SIGNATURE_FAILURE);
    }
}

TEST_F(AttestChainTest, TheKeyDescriptionHoldsTheKeyAndTheRequest) {
    const uint64_t kFarFuture = (1ull << 63) + 5;  // an unsigned INTEGER with a leading 00
    struct Case {
        const char *what;
        Bytes blob;
        Params extra;  // beside the challenge and the application id
    };
    const Bytes app_id = text("bound to this app");
    const Case cases[] = {
        {"RSA key bound to an application, with its unique id",
         rsa_blob({P(km::kTagApplicationId, app_id), Pbool(km::kTagIncludeUniqueId)}),
         {P(km::kTagApplicationId, app_id)}},
        {"EC key with dates", ec_blob({P(km::kTagActiveDatetime, kFarFuture), P(km::kTagUsageExpireDatetime, 1234)}),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Params params = default_params();
        params.insert(params.end(), c.extra.begin(), c.extra.end());
        std::vector<Bytes> chain;
        ASSERT_EQ(attest(c.blob, &chain, params), 0);
        X509Ptr leaf = parse_cert(chain[0]);
        const auto d = key_description(leaf.get());
        ASSERT_TRUE(d) << "a non-critical KeyDescription of eight fields";
        EXPECT_EQ(uint_of(d->fields[0]), 2u);
        EXPECT_EQ(d->fields[1].tag, V_ASN1_ENUMERATED);
        EXPECT_EQ(d->fields[1].content, Bytes{1});
        EXPECT_EQ(uint_of(d->fields[2]), 3u);
        EXPECT_EQ(d->fields[3].tag, V_ASN1_ENUMERATED);
        EXPECT_EQ(d->fields[3].content, Bytes{1});
        EXPECT_EQ(octets(d->fields[4]), "challenge");
        EXPECT_TRUE(d->ascending) << "context tags strictly ascending in both lists";

        // The key's characteristics as its blob's header holds them.
        const bool bound = !c.extra.empty();
        const auto header = km::decode_key_header(c.blob.data(), c.blob.size());
        ASSERT_TRUE(header);
        const km::KeyCharacteristics &k = *header;
        EXPECT_EQ(d->fields[5].content.size(), k.include_unique_id ? 16u : 0u);

        std::map<int, Element> tee = d->tee, sw = d->software;
        EXPECT_EQ(set_values(tee[1]), widen(k.purposes));
        EXPECT_EQ(item(tee, 2), k.algorithm);
        EXPECT_EQ(item(tee, 3), k.key_size);
        EXPECT_EQ(set_values(tee[5]), widen(k.digests));
        if (k.paddings.empty()) EXPECT_EQ(tee.count(6), 0u);
        else EXPECT_EQ(set_values(tee[6]), widen(k.paddings));
        EXPECT_EQ(item(tee, 10), k.ec_curve);
        EXPECT_EQ(item(tee, 200), k.rsa_public_exponent);
        EXPECT_EQ(tee[503].tag, V_ASN1_NULL) << "no authentication required";
        EXPECT_EQ(item(tee, 702), k.origin);
        // Root of trust: SHA-256 of SET_ROT's data, locked (no boot state set), state 0.
        const auto rot = read_elements(tee[704].content);
        ASSERT_TRUE(rot && rot->size() == 3);
        EXPECT_EQ((*rot)[0].content, sha256(kRootOfTrust));
        EXPECT_EQ((*rot)[1].tag, V_ASN1_BOOLEAN);
        EXPECT_EQ((*rot)[1].content, Bytes{0xFF});
        EXPECT_EQ((*rot)[2].tag, V_ASN1_ENUMERATED);
        EXPECT_EQ((*rot)[2].content, Bytes{0});
        EXPECT_EQ(item(tee, 705), k.os_version);
        EXPECT_EQ(item(tee, 706), k.os_patch_level);
        for (int tag = 710; tag <= 717; ++tag) EXPECT_EQ(tee.count(tag), 0u) << "identifier " << tag << " not asked for";

        EXPECT_EQ(item(sw, 400), k.active);
        EXPECT_EQ(item(sw, 401), k.origination_expire);
        EXPECT_EQ(item(sw, 402), k.usage_expire);
        EXPECT_EQ(item(sw, 701), k.creation);
        EXPECT_EQ(sw.count(601), bound ? 1u : 0u);
        EXPECT_EQ(sw[601].content, bound ? app_id : Bytes{});
        EXPECT_EQ(octets(sw[709]), "app");
        for (const auto &[tag, e] : tee) EXPECT_LT(tag, 718) << "a TEE item of another list";
    }
}

TEST_F(AttestChainTest, TheUniqueIdFollowsTheApplicationAndTheRotation) {
    const Bytes blob = ec_blob({Pbool(km::kTagIncludeUniqueId)});
    auto unique_id = [&](const Params &params) {
        std::vector<Bytes> chain;
        EXPECT_EQ(attest(blob, &chain, params), 0);
        if (chain.empty()) return Bytes{};
        X509Ptr leaf = parse_cert(chain[0]);
        const auto d = key_description(leaf.get());
        return d ? d->fields[5].content : Bytes{};
    };
    const Bytes first = unique_id(default_params());
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(unique_id(default_params()), first) << "the same key and application: the same id";
    Params other = {P(km::kTagAttestationChallenge, text("c")), P(km::kTagAttestationApplicationId, text("other"))};
    EXPECT_NE(unique_id(other), first);
    Params rotated = default_params();
    rotated.push_back(Pbool(km::kTagResetSinceIdRotation));
    EXPECT_NE(unique_id(rotated), first);
}

TEST_F(AttestChainTest, IssuerNamesTheRebuiltFormWouldLoseStayWhole) {
    const std::pair<const char *, NameFn> names[] = {
        {"21 RDNs",
         [](X509_NAME *n) {
             for (int i = 0; i < 21; ++i) add_entry(n, "OU", "unit " + std::to_string(i));
         }},
        {"a multi-valued RDN",
         [](X509_NAME *n) {
             add_entry(n, "O", "vesk test PKI (test only)");
             add_entry(n, "CN", "first");
             add_entry(n, "OU", "second in the same RDN", MBSTRING_UTF8, 1);
         }},
        {"a PrintableString commonName", [](X509_NAME *n) { add_entry(n, "CN", "Printable CN", V_ASN1_PRINTABLESTRING); }},
    };
    const Bytes blob = ec_blob();
    for (const auto &[what, name] : names) {
        SCOPED_TRACE(what);
        const Pki pki = make_pki(what, load_key("rsa2048.pem"), load_key("ec_p256.pem"), name);
        if (std::string(what) == "a PrintableString commonName") {
            ASSERT_EQ(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(X509_get_subject_name(pki.ec_cert.get()), 0))->type,
                      V_ASN1_PRINTABLESTRING);
        }
        ASSERT_EQ(provision(pki), 0);
        std::vector<Bytes> chain;
        ASSERT_EQ(attest(blob, &chain), 0);
        X509Ptr leaf = parse_cert(chain[0]);
        EXPECT_EQ(name_der(X509_get_issuer_name(leaf.get())), name_der(X509_get_subject_name(pki.ec_cert.get())));
        EXPECT_EQ(verify_chain(chain, pki.root.get()), X509_V_OK);
    }
}

TEST_F(AttestChainTest, ChallengesUpTo128BytesAreCarried) {
    const Bytes blob = ec_blob();
    for (size_t len : {0u, 1u, 128u}) {
        SCOPED_TRACE(len);
        const Bytes challenge = ascending(len);
        std::vector<Bytes> chain;
        ASSERT_EQ(attest(blob, &chain,
                         {P(km::kTagAttestationChallenge, challenge), P(km::kTagAttestationApplicationId, text("app"))}),
                  0);
        X509Ptr leaf = parse_cert(chain[0]);
        const auto d = key_description(leaf.get());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->fields[4].content, challenge);
    }
    EXPECT_EQ(attest(blob, nullptr,
                     {P(km::kTagAttestationChallenge, ascending(129)), P(km::kTagAttestationApplicationId, text("app"))}),
              kInvalidInputLength);
}

TEST_F(AttestChainTest, RequestsItCannotServeAreRefused) {
    const Bytes ec = ec_blob();
    EXPECT_EQ(attest(ec, nullptr, {P(km::kTagAttestationChallenge, text("c"))}), kAppIdMissing);
    const Bytes hmac = import({P(km::kTagAlgorithm, km::kAlgHmac), P(km::kTagDigest, km::kDigestSha256),
                               P(km::kTagPurpose, km::kPurposeSign), P(km::kTagMinMacLength, 256),
                               Pbool(km::kTagNoAuthRequired)},
                              ascending(32));
    EXPECT_EQ(attest(hmac, nullptr), kIncompatibleAlgorithm);
    Bytes broken = ec;
    broken[broken.size() - 1] ^= 1;
    EXPECT_EQ(attest(broken, nullptr), kInvalidKeyBlob);
}

// Validity dates: every real date is the certificate's (UTCTime up to 2049,
// GeneralizedTime from 2050), every impossible one refused before signing.
TEST_F(AttestChainTest, ValidityDatesAtEveryEdge) {
    const Bytes blob = ec_blob();
    const km::DateTime good[] = {
        {1950, 1, 1, 0, 0, 0},       {2049, 12, 31, 23, 59, 59}, {2050, 1, 1, 0, 0, 0},  {2024, 2, 29, 12, 0, 0},
        {2000, 2, 29, 0, 0, 0},      {2025, 4, 30, 0, 0, 0},     {9999, 12, 31, 23, 59, 59},
    };
    for (const km::DateTime &t : good) {
        SCOPED_TRACE(std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day));
        std::vector<Bytes> chain;
        ASSERT_EQ(attest(blob, &chain, default_params(), t, kNotAfter), 0);
        X509Ptr leaf = parse_cert(chain[0]);
        EXPECT_TRUE(same_time(X509_get0_notBefore(leaf.get()), t));
        ASSERT_EQ(attest(blob, &chain, default_params(), kNotBefore, t), 0);
        leaf = parse_cert(chain[0]);
        EXPECT_TRUE(same_time(X509_get0_notAfter(leaf.get()), t));
    }
    const km::DateTime bad[] = {
        {10000, 1, 1, 0, 0, 0}, {2025, 0, 1, 0, 0, 0},   {2025, 13, 1, 0, 0, 0},  {2025, 1, 0, 0, 0, 0},
        {2025, 1, 32, 0, 0, 0}, {2025, 2, 30, 0, 0, 0},  {2023, 2, 29, 0, 0, 0},  {1900, 2, 29, 0, 0, 0},
        {2025, 4, 31, 0, 0, 0}, {2025, 1, 1, 24, 0, 0},  {2025, 1, 1, 0, 60, 0},  {2025, 1, 1, 0, 0, 60},
        {2025, 1, 257, 0, 0, 0}, {2025, 257, 1, 0, 0, 0}, {2025, 1, 1, 0x100, 0, 0},
    };
    for (const km::DateTime &t : bad) {
        SCOPED_TRACE(std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
                     std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second));
        EXPECT_EQ(attest(blob, nullptr, default_params(), t, kNotAfter), kUnknownError);
        EXPECT_EQ(attest(blob, nullptr, default_params(), kNotBefore, t), kUnknownError);
    }
}

// PKCS#1 v1.5 signatures are deterministic: the same request gives the same
// bytes, so the exact size is known.
TEST_F(AttestChainTest, TheResponseMayBeExactlyAsLargeAsTheList) {
    const Bytes blob = rsa_blob();
    std::vector<Bytes> chain;
    ASSERT_EQ(attest(blob, &chain), 0);
    size_t needed = 20 + 8 * chain.size();
    for (const Bytes &c : chain) needed += c.size();
    km().attest_response_len = needed;
    std::vector<Bytes> again;
    ASSERT_EQ(attest(blob, &again), 0);
    EXPECT_EQ(again, chain);
    Bytes rsp;
    ASSERT_EQ(km().raw(km::attest_request(blob, default_params(), kNotBefore, kNotAfter), needed, &rsp), 0);
    EXPECT_EQ(km::wire::get32(rsp.data() + 4), 0u);
    EXPECT_EQ(km::wire::get32(rsp.data() + 8), 20u);
    EXPECT_EQ(km::wire::get32(rsp.data() + 12), needed - 20);
    EXPECT_EQ(km::wire::get32(rsp.data() + 16), 4u);
    km().attest_response_len = needed - 1;
    EXPECT_EQ(attest(blob, nullptr), kInsufficientBuffer);
}

}  // namespace
}  // namespace vesk::test::attest
