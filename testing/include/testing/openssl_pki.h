// Certificates made and checked by OpenSSL for the host-side tests: test
// CA certificates (a throwaway PKI, test only), DER and PEM both ways, and
// chain verification with only a given root trusted.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/openssl_oracle.h"

namespace vesk::test {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using NameFn = std::function<void(X509_NAME *)>;

inline void add_name_entry(X509_NAME *n, const char *field, const std::string &value, int type = MBSTRING_UTF8,
                           int set = 0) {
    X509_NAME_add_entry_by_txt(n, field, type, reinterpret_cast<const unsigned char *>(value.data()),
                               static_cast<int>(value.size()), -1, set);
}

// O = "vesk test PKI (test only)", CN = cn.
inline NameFn test_name(const std::string &cn) {
    return [cn](X509_NAME *n) {
        add_name_entry(n, "O", "vesk test PKI (test only)");
        add_name_entry(n, "CN", cn);
    };
}

inline Bytes cert_der(X509 *cert) { return der_bytes(i2d_X509, cert); }

inline X509Ptr parse_cert(const Bytes &der) {
    const unsigned char *p = der.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert != nullptr && p != der.data() + der.size()) {
        X509_free(cert);
        cert = nullptr;
    }
    return X509Ptr(cert, X509_free);
}

inline Bytes name_der(const X509_NAME *name) { return der_bytes(i2d_X509_NAME, const_cast<X509_NAME *>(name)); }

// A CA certificate of key (basic constraints CA, key usage keyCertSign),
// valid 2020 to 2060, named by `name`, signed by issuer_key under issuer's
// subject (self-signed when issuer is null).
inline X509Ptr ca_cert(EVP_PKEY *key, const NameFn &name, X509 *issuer, EVP_PKEY *issuer_key, long serial) {
    X509Ptr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20200101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "20600101000000Z");
    name(X509_get_subject_name(cert.get()));
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature"}}) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
    return cert;
}

// An attestation key of an OpenSSL key and a chain: RSA n, e, d; EC d, X, Y
// at the curve's width.
inline km::AttestationKey attestation_key(EVP_PKEY *key, std::vector<Bytes> chain) {
    km::AttestationKey k;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        k.algorithm = km::kAlgRsa;
        k.values[0] = key_number(key, "n");
        k.values[1] = key_number(key, "e");
        k.values[2] = key_number(key, "d");
    } else {
        k.algorithm = km::kAlgEc;
        const size_t width = (static_cast<size_t>(EVP_PKEY_get_bits(key)) + 7) / 8;
        const auto [x, y] = ec_point(key, width);
        k.values[0] = key_number(key, "priv", width);
        k.values[1] = x;
        k.values[2] = y;
    }
    k.chain = std::move(chain);
    return k;
}

// X509_verify_cert of chain (leaf first, the rest untrusted) with only
// `root` trusted, at time `at`: X509_V_OK, the verifier's error, or -1 for
// a certificate that does not parse.
inline int verify_chain_at(const std::vector<Bytes> &chain, X509 *root, time_t at) {
    if (chain.empty()) return -1;
    std::vector<X509Ptr> certs;
    for (const Bytes &der : chain) {
        certs.push_back(parse_cert(der));
        if (!certs.back()) return -1;
    }
    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, root);
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    for (size_t i = 1; i < certs.size(); ++i) sk_X509_push(untrusted, certs[i].get());
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, certs[0].get(), untrusted);
    X509_STORE_CTX_set_time(ctx, 0, at);
    const int ok = X509_verify_cert(ctx);
    const int err = X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    return ok == 1 ? X509_V_OK : (err != X509_V_OK ? err : -1);
}

// The certificates of a PEM text, as DER, in order.
inline std::vector<Bytes> pem_chain(const std::string &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    std::vector<Bytes> out;
    while (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        out.push_back(cert_der(cert));
        X509_free(cert);
    }
    BIO_free(bio);
    return out;
}

inline std::string cert_pem(X509 *cert) {
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    std::string out(text, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace vesk::test
