// SOTER through vesk as a person uses it: the device's attestation key
// made once and exported as PEM, a SOTER key's public-key statement and a
// fingerprint-gated signature; nlohmann-json reads every statement and
// OpenSSL checks every signature (SHA-256, PSS with a 20-byte salt).
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>

#include "testing/json_keys.h"
#include "testing/openssl_oracle.h"
#include "vesk_cli_fixture.h"

namespace {

using namespace vesk_cli_test;
using namespace vesk::test;
using nlohmann::json;

// Holds the salt length at 20, so a signature made with another salt length fails here even when
// key and text are right. Each setup step must return 1, and a malformed signature gives the same
// false as a wrong one.
bool pss20_verifies(EVP_PKEY *key, const std::string &text, const Bytes &sig) {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    // `pctx` is filled in by the init call and belongs to `md`: padding and salt can only be set
    // after init, and freeing `md` frees it too.
    const bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 20) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), reinterpret_cast<const uint8_t *>(text.data()),
                                     text.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// Top-level member names in order, the text well-formed.
std::vector<std::string> keys_of(const std::string &text) {
    // Order is read from the text itself because nlohmann's default object sorts its members, so a
    // parsed statement could not show it.
    bool well_formed = false;
    std::vector<std::string> keys = json_top_level_keys(text, &well_formed);
    EXPECT_TRUE(well_formed) << text;
    return keys;
}

class VeskSoter : public VeskCli {};

// The order of steps carries the test: export has to fail while no ATTK exists, generation has to
// succeed exactly once, and only then can two exports be compared.
TEST_F(VeskSoter, TheAttkIsMadeOnceAndLeavesAsPem) {
    const Result id = ok({"soter", "device-id"});
    // `rfind` with position 0 is a prefix test. The next test cuts the id out after these 7
    // characters, so the prefix must stay as it is.
    EXPECT_EQ(id.out.rfind("cpu_id ", 0), 0u) << id.out;

    Result r = vesk({"soter", "export-attk", "-o", file("attk.pem")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_SOTER_NOT_SET (-10010)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("generate-attk"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("attk.pem")));

    // Both counts are usage errors (status 2). That the next generation succeeds also shows that
    // neither refused run stored a key, since a second one is answered with ATTK_INVALID.
    for (const char *copies : {"0", "5"}) {
        SCOPED_TRACE(copies);
        EXPECT_EQ(vesk({"soter", "generate-attk", "--copies", copies}).status, 2);
    }
    ok({"soter", "generate-attk", "--copies", "2"});
    r = vesk({"soter", "generate-attk"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_SOTER_ATTK_INVALID (-10011)"), std::string::npos) << r.err;

    ok({"soter", "export-attk", "-o", file("attk.pem")});
    ok({"soter", "export-attk", "-o", file("again.pem")});
    EXPECT_EQ(slurp(file("attk.pem")), slurp(file("again.pem"))) << "the stored ATTK is one key";
    Pkey attk = public_pem_key(slurp(file("attk.pem")));
    ASSERT_TRUE(attk);
    EXPECT_EQ(EVP_PKEY_get_bits(attk.get()), 2048);
    // `id` was read before any ATTK existed, so this compares the id across its creation.
    EXPECT_EQ(ok({"soter", "device-id"}).out, id.out) << "the device id does not depend on the ATTK";
}

TEST_F(VeskSoter, StatementsParseAndVerifyAndSigningNeedsAFingerprint) {
    ok({"soter", "generate-attk"});
    ok({"soter", "export-attk", "-o", file("attk.pem")});
    // Skips the 7 characters of "cpu_id " and takes the 32 of the id, which leaves the line end
    // out of the later comparisons.
    const std::string cpu_id = ok({"soter", "device-id"}).out.substr(7, 32);
    ok({"km", "generate", "-a", "rsa", "--size", "1024", "--soter", "--soter-fingerprint", "--soter-counter",
        "--soter-uid", "42", "-o", file("k.blob")});

    // The signature covers the statement's exact bytes, so the file is checked as it was read and
    // never as JSON written out again.
    ok({"km", "export", "-k", file("k.blob"), "--soter", "-o", file("key.json"), "--signature-out", file("key.sig")});
    const std::string key_json = slurp(file("key.json"));
    EXPECT_EQ(keys_of(key_json), (std::vector<std::string>{"pub_key", "cpu_id", "counter", "uid"}));
    const json pub = json::parse(key_json);
    EXPECT_EQ(pub["cpu_id"], cpu_id);
    EXPECT_EQ(pub["uid"], "42");
    Pkey attk = public_pem_key(slurp(file("attk.pem")));
    EXPECT_TRUE(pss20_verifies(attk.get(), key_json, bytes_of(slurp(file("key.sig")))));
    // One changed bit must break the signature; without this, a check that accepts everything
    // would pass unnoticed.
    std::string flipped = key_json;
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(pss20_verifies(attk.get(), flipped, bytes_of(slurp(file("key.sig")))));
    // The key inside the ATTK-signed statement is the one that checks the signing statement below,
    // so trust runs from the ATTK to this key to the signed message.
    Pkey key = public_pem_key(pub["pub_key"].get<std::string>());
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);

    // The quotes and the newline need escaping in JSON, so comparing `raw` with this text later
    // also tests the escaping.
    const std::string message = "pay \"Bob\" 20\n";
    spit(file("msg"), message);
    // The same command without `--fingerprint` comes first, while `s.json` does not exist yet, so
    // its absence afterwards shows that the refusal wrote nothing.
    Result r = vesk({"km", "sign", "-k", file("k.blob"), "-i", file("msg"), "-o", file("s.json"), "--signature-out",
                     file("s.sig")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_VERIFICATION_FAILED (-30)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("s.json")));

    ok({"km", "sign", "-k", file("k.blob"), "--fingerprint", "-i", file("msg"), "-o", file("s.json"),
        "--signature-out", file("s.sig")});
    const std::string sign_json = slurp(file("s.json"));
    EXPECT_EQ(keys_of(sign_json), (std::vector<std::string>{"raw", "fid", "counter", "tee_n", "tee_v", "fp_n", "fp_v",
                                                            "cpu_id", "uid"}));
    const json signed_data = json::parse(sign_json);
    EXPECT_EQ(signed_data["raw"], message);
    EXPECT_EQ(signed_data["fid"], "1");
    // Only a strict increase since the export is required, not a step of one, because a refused
    // signing run lies between the two statements.
    EXPECT_GT(signed_data["counter"].get<uint64_t>(), pub["counter"].get<uint64_t>());
    EXPECT_EQ(signed_data["cpu_id"], cpu_id);
    EXPECT_TRUE(pss20_verifies(key.get(), sign_json, bytes_of(slurp(file("s.sig")))));
}

TEST_F(VeskSoter, SoterOptionsAreRefusedWhereTheyDoNotApply) {
    ok({"km", "generate", "-a", "rsa", "--size", "1024", "-o", file("plain.blob")});
    ok({"km", "generate", "-a", "rsa", "--size", "1024", "--soter", "-o", file("soter.blob")});
    spit(file("msg"), "x");
    // Each entry is wrong in one way: `--soter` on an AES key, a SOTER option without `--soter`,
    // SOTER use of a plain key, or a SOTER statement without `--signature-out`. Status 2 sets
    // these apart from the status 1 of a refused operation.
    const std::vector<std::string> misuse[] = {
        {"km", "generate", "-a", "aes", "--soter", "-o", file("x")},
        {"km", "generate", "-a", "rsa", "--soter-counter", "-o", file("x")},
        {"km", "sign", "-k", file("plain.blob"), "--fingerprint", "-i", file("msg"), "-o", file("x")},
        {"km", "sign", "-k", file("soter.blob"), "-i", file("msg"), "-o", file("x")},
        {"km", "export", "-k", file("plain.blob"), "--soter", "-o", file("x"), "--signature-out", file("y")},
        {"km", "export", "-k", file("soter.blob"), "--soter", "-o", file("x")},
    };
    for (const auto &args : misuse) {
        SCOPED_TRACE(joined(args));
        const Result r = vesk(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(fs::exists(file("x")));
    }
}

}  // namespace
