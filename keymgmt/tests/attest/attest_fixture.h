// Attestation end to end: a throwaway test PKI made with OpenSSL (a root,
// an intermediate, an RSA-2048 and a P-256 attestation certificate; test
// keys of data/keys), provisioned through PROVISION_ATTEST_KEY only; the
// chains ATTEST issues checked with X509_verify_cert, and the key
// description read with ASN1_get_object, apart from tessera's own DER
// reader.
//
// Names: Pki is one such PKI; the fixture's helpers run tessera.
#pragma once

#include <openssl/asn1.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>

#include "asym_fixture.h"
#include "testing/openssl_pki.h"

namespace vesk::test::attest {

using namespace asym;

constexpr int32_t kIncompatibleAlgorithm = -5;
constexpr int32_t kAppIdMissing = -65;
constexpr int32_t kCannotAttestIds = -66;
constexpr int32_t kObjectUnreadable = -10003;
constexpr int32_t kReprovisioningRefused = -10004;

// Every certificate of a test PKI is valid from 2020 to 2060; chains are
// verified at this time (2030-06-01), inside every validity the tests ask for.
constexpr time_t kVerifyAt = 1906502400;
const km::DateTime kNotBefore = {2025, 1, 1, 0, 0, 0};
const km::DateTime kNotAfter = {2035, 12, 31, 23, 59, 59};

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes der_of(X509 *cert) { return cert_der(cert); }
inline NameFn common_name(const std::string &cn) { return test_name(cn); }
inline void add_entry(X509_NAME *n, const char *field, const std::string &value, int type = MBSTRING_UTF8,
                      int set = 0) {
    add_name_entry(n, field, value, type, set);
}

// A test PKI: root and intermediate, and an attestation certificate per
// attestation key, each a CA under the one before.
struct Pki {
    Pkey root_key = no_key(), inter_key = no_key(), rsa_key = no_key(), ec_key = no_key();
    X509Ptr root{nullptr, X509_free}, inter{nullptr, X509_free}, rsa_cert{nullptr, X509_free},
        ec_cert{nullptr, X509_free};
    // The chains as provisioned: attestation certificate, intermediate, root.
    std::vector<Bytes> rsa_chain() const { return {der_of(rsa_cert.get()), der_of(inter.get()), der_of(root.get())}; }
    std::vector<Bytes> ec_chain() const { return {der_of(ec_cert.get()), der_of(inter.get()), der_of(root.get())}; }
    km::AttestationKey rsa() const;
    km::AttestationKey ec() const;
};

// The two PKIs the tests use (built once): "A" with rsa2048.pem and
// ec_p256.pem as attestation keys, "B" with rsa2048_e3.pem and
// ec_p224.pem. `subject`, when given, names A's attestation certificates.
const Pki &pki_a();
const Pki &pki_b();
Pki make_pki(const std::string &tag, Pkey rsa_key, Pkey ec_key, const NameFn &subject = nullptr);


// X509_verify_cert of chain (leaf first) with only `root` trusted, at kVerifyAt.
inline int verify_chain(const std::vector<Bytes> &chain, X509 *root) { return verify_chain_at(chain, root, kVerifyAt); }

// ---- The key description, read with ASN1_get_object -----------------------

struct Element {
    int tag = -1;
    int cls = 0;
    bool constructed = false;
    Bytes content;
};

// The elements of a run of DER, or nullopt when it is not exactly elements.
std::optional<std::vector<Element>> read_elements(const Bytes &der);

// An unsigned INTEGER's value (nullopt: not an INTEGER, negative, or more
// than 64 bits).
std::optional<uint64_t> uint_of(const Element &e);

struct KeyDescription {
    std::vector<Element> fields;            // the eight of the SEQUENCE
    std::map<int, Element> software, tee;   // tag -> the element inside [tag]
    bool ascending = true;                  // both lists in strictly ascending tag order
};

// The extension 1.3.6.1.4.1.11129.2.1.17 of a certificate, decoded; nullopt
// when it is absent, critical or not a KeyDescription of eight fields.
std::optional<KeyDescription> key_description(X509 *cert);

// ---- The fixture -----------------------------------------------------------

class AttestTest : public AsymTest {
protected:
    void SetUp() override {
        AsymTest::SetUp();
        use_hal_3_1();
    }

    int32_t provision(const Pki &pki) { return km().provision_attest_key(pki.rsa(), pki.ec()); }

    // Keys to attest: an RSA-1024 and a P-384 key, imported.
    Bytes rsa_blob(const Params &extra = {});
    Bytes ec_blob(const Params &extra = {});

    // ATTEST with a challenge and an attestation application id (unless
    // `params` replaces them), over kNotBefore to kNotAfter.
    int32_t attest(const Bytes &blob, std::vector<Bytes> *chain, const Params &params = default_params(),
                   const km::DateTime &not_before = kNotBefore, const km::DateTime &not_after = kNotAfter) {
        return km().attest_key(blob, params, not_before, not_after, chain);
    }

    static Params default_params() {
        return {P(km::kTagAttestationChallenge, text("challenge")), P(km::kTagAttestationApplicationId, text("app"))};
    }

    // Writes to any medium (object-store files, RPMB, fuses) while fn runs.
    unsigned writes_during(const std::function<void()> &fn) {
        k->faults.power_cut_after_all(1u << 30);
        fn();
        const unsigned n = k->faults.medium_writes();
        k->faults.clear();
        return n;
    }
};

}  // namespace vesk::test::attest
