// Attestation through vesk as a factory and an app use it: a test PKI
// OpenSSL made (test only) provisioned from PEM files with `vesk prov
// attest-key`, device identifiers with `vesk prov ids`, keys attested with
// `vesk km attest` into PEM chains OpenSSL verifies up to the root, and
// provisioning closed and cleaned; every refusal explained.
#include "testing/openssl_pki.h"
#include "vesk_cli_fixture.h"

namespace {

using namespace vesk_cli_test;

using namespace vesk::test;

fs::path key_file(const std::string &name) { return fs::path(VESK_TEST_KEYS) / name; }
Pkey load_key(const std::string &name) { return load_pem_key(key_file(name).string()); }

// 2030-06-01, inside every validity below.
constexpr time_t kVerifyAt = 1906502400;

class VeskAttest : public VeskCli {
protected:
    void SetUp() override {
        VeskCli::SetUp();
        root_key_ = load_key("ec_p384.pem");
        Pkey inter_key = load_key("rsa2048_e3.pem"), rsa_key = load_key("rsa2048.pem"), ec_key = load_key("ec_p256.pem");
        root_ = ca_cert(root_key_.get(), test_name("CLI root"), nullptr, nullptr, 1);
        X509Ptr inter = ca_cert(inter_key.get(), test_name("CLI intermediate"), root_.get(), root_key_.get(), 2);
        X509Ptr rsa = ca_cert(rsa_key.get(), test_name("CLI RSA attestation"), inter.get(), inter_key.get(), 3);
        X509Ptr ec = ca_cert(ec_key.get(), test_name("CLI EC attestation"), inter.get(), inter_key.get(), 4);
        rsa_subject_ = name_der(X509_get_subject_name(rsa.get()));
        ec_subject_ = name_der(X509_get_subject_name(ec.get()));
        const std::string tail = cert_pem(inter.get()) + cert_pem(root_.get());
        spit(file("rsa-chain.pem"), cert_pem(rsa.get()) + tail);
        spit(file("ec-chain.pem"), cert_pem(ec.get()) + tail);
        ok({"km", "import", "--key-file", key_file("rsa1024.pem"), "-o", file("rsa.blob")});
        ok({"km", "import", "--key-file", key_file("ec_p224.pem"), "-o", file("ec.blob")});
    }

    Result provision_both() {
        return vesk({"prov", "attest-key", "--rsa-key", key_file("rsa2048.pem"), "--rsa-chain", file("rsa-chain.pem"),
                     "--ec-key", key_file("ec_p256.pem"), "--ec-chain", file("ec-chain.pem")});
    }

    // `vesk km attest` of a blob into chain.pem, with `extra` options.
    Result attest(const std::string &blob, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"km",           "attest",       "-k",           file(blob),
                                         "--challenge",  "00112233",     "--app-id",     "com.example.cli",
                                         "--not-before", "2025-01-01",   "--not-after",  "2035-12-31T23:59:59",
                                         "-o",           file("chain.pem")};
        args.insert(args.end(), extra.begin(), extra.end());
        return vesk(args);
    }

    std::vector<Bytes> chain() { return pem_chain(slurp(file("chain.pem"))); }

    Pkey root_key_ = no_key();
    X509Ptr root_{nullptr, X509_free};
    Bytes rsa_subject_, ec_subject_;
};

TEST_F(VeskAttest, ProvisionedKeysAttestChainsOpenSslVerifies) {
    Result r = provision_both();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("provisioned the RSA attestation key with a chain of 3 certificates"), std::string::npos)
        << r.err;
    struct Case {
        const char *blob;
        const Bytes *issuer;
    } cases[] = {{"rsa.blob", &rsa_subject_}, {"ec.blob", &ec_subject_}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blob);
        r = attest(c.blob);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Bytes> certs = chain();
        ASSERT_EQ(certs.size(), 4u);
        EXPECT_EQ(verify_chain_at(certs, root_.get(), kVerifyAt), X509_V_OK);
        X509Ptr leaf = parse_cert(certs[0]);
        ASSERT_TRUE(leaf);
        EXPECT_EQ(name_der(X509_get_issuer_name(leaf.get())), *c.issuer);
        // The leaf holds the key vesk exports.
        const Pkey exported = public_pem_key(ok({"km", "export", "-k", file(c.blob)}).out);
        ASSERT_TRUE(exported);
        EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(leaf.get()), exported.get()), 1);
        ASN1_TIME *want = ASN1_TIME_new();
        ASN1_TIME_set_string_X509(want, "20351231235959Z");
        EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(leaf.get()), want), 0);
        ASN1_TIME_free(want);
    }
    // The chain file is written whole or not at all: a refused ATTEST leaves the old one.
    const std::string before = slurp(file("chain.pem"));
    r = attest("ec.blob", {"--id-brand", "never provisioned"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(-66)"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(file("chain.pem")), before);
}

TEST_F(VeskAttest, DeviceIdentifiersAreAttestedOnlyWhenTheyMatch) {
    ASSERT_EQ(provision_both().status, 0);
    Result r = vesk({"prov", "ids", "--brand", "vesk", "--model", "m1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("provisioned 2 device identifiers"), std::string::npos) << r.err;
    r = attest("ec.blob", {"--id-brand", "vesk", "--id-model", "m1"});
    ASSERT_EQ(r.status, 0) << r.err;
    X509Ptr leaf = parse_cert(chain().at(0));
    ASSERT_TRUE(leaf);
    ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.11129.2.1.17", 1);
    const int at = X509_get_ext_by_OBJ(leaf.get(), oid, -1);
    ASN1_OBJECT_free(oid);
    ASSERT_GE(at, 0);
    const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(X509_get_ext(leaf.get(), at));
    const std::string description(value->data, value->data + value->length);
    for (const char *text : {"vesk", "m1", "com.example.cli"})
        EXPECT_NE(description.find(text), std::string::npos) << text;
    EXPECT_NE(description.find(std::string("\x04\x04\x00\x11\x22\x33", 6)), std::string::npos) << "the challenge";

    for (const auto &ids : std::vector<std::vector<std::string>>{{"--id-brand", "VESK"}, {"--id-serial", "1"}}) {
        SCOPED_TRACE(ids[0] + " " + ids[1]);
        r = attest("ec.blob", ids);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("an identifier asked for is not provisioned or differs"), std::string::npos) << r.err;
    }
    r = vesk({"prov", "clean"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
    ASSERT_EQ(vesk({"prov", "clean", "--yes"}).status, 0);
    EXPECT_EQ(attest("ec.blob", {"--id-brand", "vesk"}).status, 1);
    EXPECT_EQ(attest("ec.blob").status, 0) << "the keys stay";
}

TEST_F(VeskAttest, ClosedProvisioningRefusesNewKeys) {
    ASSERT_EQ(provision_both().status, 0);
    Result r = vesk({"prov", "done"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"prov", "attest-key", "--rsa-key", key_file("rsa2048.pem"), "--rsa-chain",
                                   file("rsa-chain.pem")},
          std::vector<std::string>{"prov", "ids", "--brand", "other"},
          std::vector<std::string>{"prov", "clean", "--keys", "--yes"}}) {
        SCOPED_TRACE(joined(args));
        r = vesk(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("provisioning was closed"), std::string::npos) << r.err;
    }
    EXPECT_EQ(attest("rsa.blob").status, 0);
    EXPECT_EQ(verify_chain_at(chain(), root_.get(), kVerifyAt), X509_V_OK);
}

TEST_F(VeskAttest, BadInputGivesAClearError) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"prov", "attest-key"}, 2, "give --rsa-key"},
        {{"prov", "attest-key", "--rsa-key", key_file("rsa2048.pem")}, 2, "--rsa-chain"},
        {{"prov", "attest-key", "--rsa-key", key_file("rsa2048.pem"), "--rsa-chain", file("ec-chain.pem")},
         2,
         "does not hold the key"},
        {{"prov", "attest-key", "--rsa-key", key_file("ec_p256.pem"), "--rsa-chain", file("ec-chain.pem")},
         2,
         "not an RSA key"},
        {{"prov", "attest-key", "--ec-key", key_file("ec_p521.pem"), "--ec-chain", file("ec-chain.pem")},
         1,
         "P-224, P-256 or P-384"},
        {{"prov", "attest-key", "--ec-key", key_file("ec_p256.pem"), "--ec-chain", key_file("ec_p256.pem")},
         2,
         "no PEM certificate"},
        {{"prov", "ids"}, 2, "at least one identifier"},
        {{"km", "attest", "-k", file("ec.blob"), "--challenge", "0g", "--app-id", "a"}, 2, "--challenge"},
        {{"km", "attest", "-k", file("ec.blob"), "--challenge", std::string(258, 'a'), "--app-id", "a"},
         2,
         "at most 128 bytes"},
        {{"km", "attest", "-k", file("ec.blob"), "--challenge", "", "--app-id", "a", "--not-after", "2023-02-29"},
         2,
         "YYYY-MM-DD"},
        {{"km", "attest", "-k", file("ec.blob"), "--challenge", ""}, 2, "--app-id"},
        {{"km", "attest", "-k", file("ec.blob"), "--challenge", "", "--app-id", "a"}, 1, "vesk prov attest-key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = vesk(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    ok({"km", "generate", "-a", "aes", "-o", file("aes.blob")});
    const Result r = vesk({"km", "attest", "-k", file("aes.blob"), "--challenge", "", "--app-id", "a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("only RSA and EC keys can be attested"), std::string::npos) << r.err;
}

}  // namespace
