// The demo's attestation section: a throwaway test PKI made with OpenSSL
// (a root, an intermediate, an RSA-2048 and a P-256 attestation
// certificate, all named TEST ONLY), provisioned through
// PROVISION_ATTEST_KEY; the demo's RSA and EC keys attested; each chain
// written as PEM and checked by `openssl verify` (OpenSSL's library when
// the command is not installed); the key description's main fields read
// back from the leaf.
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>

#include "asym_keys.h"
#include "attest_commands.h"
#include "demo.h"
#include "key_text.h"
#include "testing/openssl_pki.h"

extern char **environ;

namespace vesk::cli {

namespace {

namespace fs = std::filesystem;

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr char kTestOnly[] = "vesk demo PKI - TEST ONLY, never trust";

std::string pem_of_key(EVP_PKEY *key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *text = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &text);
    return std::string(text, static_cast<size_t>(n));
}

// Names of the demo's PKI: O says it is for tests only.
vesk::test::NameFn demo_name(const std::string &cn) {
    return [cn](X509_NAME *n) {
        vesk::test::add_name_entry(n, "O", kTestOnly);
        vesk::test::add_name_entry(n, "CN", cn);
    };
}

// ---- The key description, read with OpenSSL's ASN.1 element reader ----

struct Element {
    int tag = -1, cls = 0;
    Bytes content;
};

std::vector<Element> elements(const Bytes &der) {
    std::vector<Element> out;
    const unsigned char *p = der.data(), *end = der.data() + der.size();
    while (p < end) {
        long len = 0;
        int tag = 0, cls = 0;
        if (ASN1_get_object(&p, &len, &tag, &cls, end - p) & 0x80 || len > end - p) return {};
        out.push_back({tag, cls, Bytes(p, p + len)});
        p += len;
    }
    return out;
}

uint64_t number(const Bytes &content) {
    uint64_t v = 0;
    for (uint8_t b : content) v = v << 8 | b;
    return v;
}

// [tag] of an AuthorizationList: the element inside it, if present.
std::optional<Element> item(const Element &list, int tag) {
    for (const Element &e : elements(list.content))
        if (e.cls == V_ASN1_CONTEXT_SPECIFIC && e.tag == tag) {
            auto inner = elements(e.content);
            if (inner.size() == 1) return inner[0];
        }
    return std::nullopt;
}

std::vector<std::string> describe(X509 *leaf) {
    std::vector<std::string> out;
    ASN1_OBJECT *oid = OBJ_txt2obj("1.3.6.1.4.1.11129.2.1.17", 1);
    const int at = X509_get_ext_by_OBJ(leaf, oid, -1);
    ASN1_OBJECT_free(oid);
    if (at < 0) return {"no key description (1.3.6.1.4.1.11129.2.1.17) in the certificate"};
    const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(X509_get_ext(leaf, at));
    const auto top = elements(Bytes(value->data, value->data + value->length));
    const auto f = top.size() == 1 ? elements(top[0].content) : std::vector<Element>{};
    if (f.size() != 8) return {"the key description is not the eight fields of a KeyDescription"};
    const std::string challenge(f[4].content.begin(), f[4].content.end());
    out.push_back("attestation version " + std::to_string(number(f[0].content)) + ", security level " +
                  (number(f[1].content) == 1 ? "trusted environment" : "software") + ", Keymaster version " +
                  std::to_string(number(f[2].content)));
    out.push_back("challenge " + to_hex(f[4].content) + ", unique id " +
                  (f[5].content.empty() ? "not asked for" : to_hex(f[5].content)));
    const Element &tee = f[7], &sw = f[6];
    std::string purposes;
    if (auto p = item(tee, 1))
        for (const Element &e : elements(p->content)) purposes += (purposes.empty() ? "" : ",") + std::to_string(number(e.content));
    auto num = [](const std::optional<Element> &e) { return e ? std::to_string(number(e->content)) : std::string("-"); };
    out.push_back("TEE-enforced: purposes {" + purposes + "}, algorithm " + num(item(tee, 2)) + ", key size " +
                  num(item(tee, 3)) + ", origin " + num(item(tee, 702)));
    if (auto rot = item(tee, 704)) {
        const auto r = elements(rot->content);
        if (r.size() == 3)
            out.push_back("root of trust: verified-boot key " + to_hex(Bytes(r[0].content.begin(), r[0].content.begin() + 8)) +
                          "…, device " + (number(r[1].content) != 0 ? "locked" : "unlocked") + ", boot state " +
                          std::to_string(number(r[2].content)));
    }
    if (auto app = item(sw, 709))
        out.push_back("software-enforced: attestation application id \"" +
                      std::string(app->content.begin(), app->content.end()) + "\", created " + num(item(sw, 701)) +
                      " ms");
    return out;
}

// `openssl verify` when the command is there: its first line of output,
// or nullopt when it could not be started.
std::optional<std::string> openssl_verify(const fs::path &root, const fs::path &chain) {
    const fs::path out = chain.string() + ".verify";
    std::vector<std::string> args = {"openssl", "verify", "-CAfile", root.string(), "-untrusted", chain.string(),
                                     chain.string()};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream f(out);
    std::string line;
    std::getline(f, line);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return std::nullopt;
    return line + (WEXITSTATUS(status) == 0 ? "" : " (exit " + std::to_string(WEXITSTATUS(status)) + ")");
}

void write_file(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

class AttestDemo {
public:
    AttestDemo(Session &s, const fs::path &dir) : s_(s), dir_(dir / "attestation") {}
    bool ok() const { return ok_; }

    void run(int step, const Bytes &rsa_blob, const Bytes &ec_blob) {
        std::printf("\n%d. Make a throwaway test PKI with OpenSSL (TEST ONLY): a P-384 root, an RSA intermediate, "
                    "an RSA-2048 and a P-256 attestation certificate; provision both keys with PROVISION_ATTEST_KEY.\n",
                    step);
        std::error_code ec;
        fs::create_directories(dir_, ec);
        Pkey root_key(EVP_EC_gen("P-384"), EVP_PKEY_free), inter_key(EVP_RSA_gen(2048), EVP_PKEY_free),
            rsa_key(EVP_RSA_gen(2048), EVP_PKEY_free), ec_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        if (!root_key || !inter_key || !rsa_key || !ec_key) return fail("OpenSSL made no keys");
        using vesk::test::ca_cert;
        root_ = ca_cert(root_key.get(), demo_name("Demo Root"), nullptr, nullptr, 1);
        Cert inter = ca_cert(inter_key.get(), demo_name("Demo Intermediate"), root_.get(), root_key.get(), 2);
        Cert rsa_cert = ca_cert(rsa_key.get(), demo_name("Demo RSA Attestation"), inter.get(), inter_key.get(), 3);
        Cert ec_cert = ca_cert(ec_key.get(), demo_name("Demo EC Attestation"), inter.get(), inter_key.get(), 4);
        write_file(dir_ / "root.pem", certificates_pem({vesk::test::cert_der(root_.get())}));
        km::AttestationKey rsa = provisioned(rsa_key.get(), {vesk::test::cert_der(rsa_cert.get()), vesk::test::cert_der(inter.get()), vesk::test::cert_der(root_.get())});
        km::AttestationKey eck = provisioned(ec_key.get(), {vesk::test::cert_der(ec_cert.get()), vesk::test::cert_der(inter.get()), vesk::test::cert_der(root_.get())});
        const int32_t st = s_.km().provision_attest_key(rsa, eck);
        for (Bytes &v : rsa.values) wipe(v);
        for (Bytes &v : eck.values) wipe(v);
        if (st != 0) return fail("PROVISION_ATTEST_KEY answered " + status_text(st));
        std::printf("   provisioned; the PKI's certificates are in %s (root.pem is the one to trust).\n", dir_.c_str());
        attest(step + 1, "RSA", rsa_blob, "rsa-chain.pem");
        attest(step + 2, "EC", ec_blob, "ec-chain.pem");
    }

private:
    void fail(const std::string &what) {
        std::printf("   FAILED: %s\n", what.c_str());
        ok_ = false;
    }

    static km::AttestationKey provisioned(EVP_PKEY *key, std::vector<Bytes> chain) {
        const std::string pem = pem_of_key(key);
        Bytes file(pem.begin(), pem.end());
        AttestationKeyValues v = attestation_key_values(file);
        wipe(file);
        km::AttestationKey k;
        k.algorithm = v.algorithm;
        for (size_t i = 0; i < 3; ++i) k.values[i] = std::move(v.values[i]);
        k.chain = std::move(chain);
        return k;
    }

    void attest(int step, const char *what, const Bytes &blob, const char *file) {
        std::printf("\n%d. Attest the %s key of above with the challenge 5eed and application id \"com.example.demo\".\n",
                    step, what);
        if (blob.empty()) return fail("no " + std::string(what) + " key to attest");
        std::vector<Bytes> chain;
        const km::Params params = {km::P(km::kTagAttestationChallenge, Bytes{0x5e, 0xed}),
                                   km::P(km::kTagAttestationApplicationId, text_bytes("com.example.demo"))};
        const km::DateTime not_before = {2025, 1, 1, 0, 0, 0}, not_after = {9999, 12, 31, 23, 59, 59};
        const int32_t st = s_.km().attest_key(blob, params, not_before, not_after, &chain);
        if (st != 0) return fail("ATTEST answered " + status_text(st));
        const fs::path path = dir_ / file;
        write_file(path, certificates_pem(chain));
        std::printf("   a chain of %zu certificates (the new one, then the provisioned three) in %s\n", chain.size(),
                    path.c_str());
        std::printf("   $ openssl verify -CAfile root.pem -untrusted %s %s\n", file, file);
        if (auto line = openssl_verify(dir_ / "root.pem", path)) {
            std::printf("   %s\n", line->c_str());
            if (line->find(": OK") == std::string::npos) fail("openssl verify does not accept the chain");
        } else if (vesk::test::verify_chain_at(chain, root_.get(), std::time(nullptr)) == X509_V_OK) {
            std::printf("   (no openssl command here; OpenSSL's library verifies the chain)\n");
        } else {
            fail("OpenSSL's library does not accept the chain");
        }
        const unsigned char *p = chain[0].data();
        Cert leaf(d2i_X509(nullptr, &p, static_cast<long>(chain[0].size())), X509_free);
        if (!leaf) return fail("the new certificate does not parse");
        std::printf("   its key description:\n");
        for (const std::string &line : describe(leaf.get())) std::printf("     %s\n", line.c_str());
    }

    Session &s_;
    fs::path dir_;
    Cert root_{nullptr, X509_free};
    bool ok_ = true;
};

}  // namespace

bool run_attest_demo(Session &s, const std::filesystem::path &dir, int first_step, const Bytes &rsa_blob,
                     const Bytes &ec_blob) {
    AttestDemo demo(s, dir);
    demo.run(first_step, rsa_blob, ec_blob);
    return demo.ok();
}

}  // namespace vesk::cli
