// The demo's SOTER section: the device's attestation key (ATTK) generated
// and exported, a SOTER key whose public key leaves as a JSON statement the
// ATTK signs, and a signature that needs a fingerprint recognised for that
// very operation; OpenSSL checks both signatures.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>

#include "asym_keys.h"
#include "demo.h"
#include "io.h"
#include "key_text.h"
#include "operation.h"
#include "soter_commands.h"

namespace vesk::cli {

namespace {

constexpr int32_t kVerificationFailed = -30;
constexpr uint32_t kSoterSalt = 20;

// EVP_DigestVerify of a statement: SHA-256, RSA-PSS with a 20-byte salt.
bool pss_verifies(const Bytes &spki, const std::string &text, const Bytes &sig) {
    const unsigned char *p = spki.data();
    EVP_PKEY *key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (key == nullptr) return false;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    const bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, kSoterSalt) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), reinterpret_cast<const uint8_t *>(text.data()),
                                     text.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    return ok;
}

// The statement with the PEM's base64 lines cut short, for reading.
std::string abridged(const std::string &json) {
    const std::string begin = "-----BEGIN PUBLIC KEY-----\\n", end = "-----END PUBLIC KEY-----";
    const size_t from = json.find(begin), to = json.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) return json;
    const size_t body = from + begin.size();
    return json.substr(0, body + 24) + "…" + json.substr(to);
}

class SoterDemo {
public:
    explicit SoterDemo(Session &s) : s_(s), km_(s.km()) {}
    bool ok() const { return ok_; }

    void run() {
        std::printf("\n== SOTER: the attestation key and signed statements ==\n");
        Bytes attk;
        if (!attestation_key(&attk)) return;
        Bytes blob, spki;
        if (!soter_key(&blob, &spki)) return;
        public_key_statement(blob, attk);
        signature(blob, spki);
    }

private:
    void fail(const std::string &what) {
        std::printf("  FAILED: %s\n", what.c_str());
        ok_ = false;
    }

    bool attestation_key(Bytes *attk) {
        std::printf("\nS1. Generate the device's SOTER attestation key (RSA-2048, 4 encrypted copies in its "
                    "replay-protected partition) and export its public key.\n");
        Bytes req(8, 0);
        km::wire::put32(req, 0, 0x10001);
        km::wire::put32(req, 4, 4);
        const int32_t st = km_.raw(req, 8);
        if (st != 0) return fail("SOTER_GENERATE_ATTK answered " + status_text(st)), false;
        try {
            *attk = export_attk(s_);
        } catch (const Failure &f) {
            return fail(f.what()), false;
        }
        std::printf("   the ATTK's public key: a %zu-byte SubjectPublicKeyInfo; a second generation is refused: %s\n",
                    attk->size(), status_text(km_.raw(req, 8)).c_str());
        return true;
    }

    bool soter_key(Bytes *blob, Bytes *spki) {
        std::printf("\nS2. Generate a SOTER key (RSA-2048, PSS, SHA-256): its statements carry the SOTER counter, "
                    "its signatures need a fresh fingerprint.\n");
        const km::Params params = {
            km::P(km::kTagPurpose, km::kPurposeSign), km::P(km::kTagPurpose, km::kPurposeVerify),
            km::P(km::kTagAlgorithm, km::kAlgRsa),    km::P(km::kTagKeySize, 2048),
            km::P(km::kTagRsaPublicExponent, 65537),  km::P(km::kTagDigest, km::kDigestSha256),
            km::P(km::kTagPadding, km::kPadRsaPss),   km::Pbool(km::kTagNoAuthRequired),
            km::Pbool(km::kBool | 11000),             km::Pbool(km::kBool | 11001),
            km::Pbool(km::kBool | 11004),             km::Pbool(km::kBool | 11005),
            km::P(km::kUint | 11007, 1000)};
        int32_t st = km_.generate_key(params, blob);
        if (st != 0) return fail("GENERATE_KEY answered " + status_text(st)), false;
        Bytes exported;
        st = km_.export_key(*blob, km::kFormatX509, nullptr, nullptr, &exported);
        if (st != 0) return fail("EXPORT_KEY answered " + status_text(st)), false;
        try {
            *spki = public_key_der(km::kAlgRsa, 2048, exported);
        } catch (const Failure &f) {
            return fail(f.what()), false;
        }
        std::printf("   a blob of %zu bytes carrying its SOTER record\n", blob->size());
        return true;
    }

    void public_key_statement(const Bytes &blob, const Bytes &attk) {
        std::printf("\nS3. Export the SOTER key's public key as its statement, signed by the ATTK.\n");
        Bytes answer;
        SoterStatement st;
        try {
            use_statement_exports(s_);
            const int32_t status = km_.export_key(blob, km::kFormatX509, nullptr, nullptr, &answer);
            if (status != 0) return fail("EXPORT_KEY answered " + status_text(status));
            st = split_statement(answer);
        } catch (const Failure &f) {
            return fail(f.what());
        }
        std::printf("   %s\n", abridged(st.json).c_str());
        if (pss_verifies(attk, st.json, st.signature))
            std::printf("   OpenSSL, with the ATTK's public key, accepts the statement's %zu-byte signature.\n",
                        st.signature.size());
        else
            fail("OpenSSL does not accept the statement's signature");
        std::string changed = st.json;
        changed[changed.size() / 2] ^= 1;
        if (pss_verifies(attk, changed, st.signature))
            fail("OpenSSL accepted the signature for a changed statement");
    }

    void signature(const Bytes &blob, const Bytes &spki) {
        std::printf("\nS4. Sign \"pay 20 to Bob\" with the SOTER key, the fingerprint application posting a "
                    "recognised finger for the operation.\n");
        const Bytes data = text_bytes("pay 20 to Bob");
        const km::Params use = {km::P(km::kTagDigest, km::kDigestSha256), km::P(km::kTagPadding, km::kPadRsaPss)};
        km_.output_slack = 4096;
        const OperationRequest req{km::kPurposeSign, blob, use, data, nullptr, {}, {}};
        OperationResult r = run_operation(km_, req);
        std::printf("   without a fingerprint: %s\n", failure_text(r).c_str());
        if (r.status != kVerificationFailed) fail("expected KM_ERROR_VERIFICATION_FAILED (-30)");
        r = run_operation(km_, req, [this](uint64_t handle) { post_fingerprint(s_, handle, 3); });
        if (r.status != 0) return fail("with a fingerprint: " + failure_text(r));
        SoterStatement st;
        try {
            st = split_statement(r.output);
        } catch (const Failure &f) {
            return fail(f.what());
        }
        std::printf("   with a fingerprint, tessera signs the statement:\n   %s\n", st.json.c_str());
        if (pss_verifies(spki, st.json, st.signature))
            std::printf("   OpenSSL, with the SOTER key's public key, accepts the statement's signature.\n");
        else
            fail("OpenSSL does not accept the signature");
    }

    Session &s_;
    km::Keymaster &km_;
    bool ok_ = true;
};

}  // namespace

bool run_soter_demo(const std::filesystem::path &dir, const DemoOptions &options) {
    try {
        SessionOptions so;
        so.state_dir = dir;
        so.echo_logs = options.verbose;
        Session s(so);
        SoterDemo demo(s);
        demo.run();
        std::string problem;
        const bool clean = s.shutdown(&problem);
        if (!clean) std::printf("  FAILED: tessera did not leave cleanly: %s\n", problem.c_str());
        return demo.ok() && clean;
    } catch (const Failure &f) {
        std::printf("FAILED: %s\n", f.what());
        return false;
    }
}

}  // namespace vesk::cli
