// OpenSSL as the oracle of RSA and EC for the host-side tests: keys from
// PEM and DER, and signatures, ciphertexts and public keys computed apart
// from what the tests check, with Keymaster's paddings and digests.
//
// Names: ossl_* run OpenSSL. PSS salts are as long as the digest; OAEP's
// mask generation is MGF1 with SHA-1 whatever the digest.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client/km_client.h"
#include "testing/bytes.h"

namespace vesk::test {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline Pkey no_key() { return Pkey(nullptr, EVP_PKEY_free); }

// What one of OpenSSL's i2d_* functions writes of `object` (empty when it
// fails).
template <typename T, typename I2d>
Bytes der_bytes(I2d i2d, T *object) {
    unsigned char *der = nullptr;
    const int n = object != nullptr ? i2d(object, &der) : 0;
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

inline Bytes pkcs8_der(EVP_PKEY *key) {
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key);
    Bytes out = der_bytes(i2d_PKCS8_PRIV_KEY_INFO, p8);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return out;
}

inline Bytes spki_der(EVP_PKEY *key) { return der_bytes(i2d_PUBKEY, key); }

inline Pkey spki_key(const Bytes &der) {
    const unsigned char *p = der.data();
    EVP_PKEY *k = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    if (k != nullptr && p != der.data() + der.size()) {
        EVP_PKEY_free(k);
        k = nullptr;
    }
    return Pkey(k, EVP_PKEY_free);
}

// A big-number parameter of a key ("n", "e", "d", "priv"), big-endian
// without leading zeros, or padded to `width` bytes.
inline Bytes key_number(EVP_PKEY *key, const char *name, size_t width = 0) {
    BIGNUM *bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) return {};
    const size_t n = static_cast<size_t>(BN_num_bytes(bn));
    Bytes out(width > n ? width : n);
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    BN_free(bn);
    return out;
}

// The uncompressed public point's X and Y, each `width` bytes.
inline std::pair<Bytes, Bytes> ec_point(EVP_PKEY *key, size_t width) {
    unsigned char buf[200];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len);
    if (len != 1 + 2 * width) return {};
    return {Bytes(buf + 1, buf + 1 + width), Bytes(buf + 1 + width, buf + 1 + 2 * width)};
}

inline const EVP_MD *md_of(uint32_t digest) {
    switch (digest) {
        case km::kDigestMd5: return EVP_md5();
        case km::kDigestSha1: return EVP_sha1();
        case km::kDigestSha224: return EVP_sha224();
        case km::kDigestSha256: return EVP_sha256();
        case km::kDigestSha384: return EVP_sha384();
        case km::kDigestSha512: return EVP_sha512();
        default: return nullptr;
    }
}

using Ctx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// EVP_PKEY_sign, _encrypt or _decrypt over input: sized, then run.
inline std::optional<Bytes> pkey_run(EVP_PKEY_CTX *c,
                                     int (*fn)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t),
                                     const Bytes &input) {
    size_t n = 0;
    fn(c, nullptr, &n, input.data(), input.size());
    Bytes out(n);
    if (fn(c, out.data(), &n, input.data(), input.size()) != 1) return std::nullopt;
    out.resize(n);
    return out;
}

// The RSA padding of a Keymaster padding (PSS with salt = digest length,
// OAEP with MGF1-SHA-1 and the digest as label hash).
inline void rsa_options(EVP_PKEY_CTX *c, uint32_t padding, uint32_t digest) {
    switch (padding) {
        case km::kPadNone: EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING); break;
        case km::kPadPkcs1Sign:
        case km::kPadPkcs1Encrypt: EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING); break;
        case km::kPadRsaPss:
            EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING);
            EVP_PKEY_CTX_set_rsa_pss_saltlen(c, RSA_PSS_SALTLEN_DIGEST);
            break;
        case km::kPadRsaOaep:
            EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING);
            EVP_PKEY_CTX_set_rsa_oaep_md(c, md_of(digest));
            EVP_PKEY_CTX_set_rsa_mgf1_md(c, EVP_sha1());
            break;
    }
}

// Digest (or not) the message as tessera does before the padding.
inline Bytes digest_of(uint32_t digest, const Bytes &msg) {
    const EVP_MD *md = md_of(digest);
    if (md == nullptr) return msg;
    Bytes out(EVP_MD_get_size(md));
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &n, md, nullptr);
    return out;
}

inline bool ossl_rsa_verify(EVP_PKEY *key, uint32_t padding, uint32_t digest, const Bytes &msg, const Bytes &sig) {
    Ctx c(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (EVP_PKEY_verify_init(c.get()) != 1) return false;
    rsa_options(c.get(), padding, digest);
    if (const EVP_MD *md = md_of(digest)) EVP_PKEY_CTX_set_signature_md(c.get(), md);
    if (padding == km::kPadNone) {  // raw: the signature opened is the message, right-aligned
        Bytes opened(sig.size());
        size_t n = opened.size();
        Ctx d(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY_verify_recover_init(d.get());
        EVP_PKEY_CTX_set_rsa_padding(d.get(), RSA_NO_PADDING);
        if (EVP_PKEY_verify_recover(d.get(), opened.data(), &n, sig.data(), sig.size()) != 1) return false;
        Bytes want(n - std::min(n, msg.size()), 0);
        want.insert(want.end(), msg.begin(), msg.end());
        return Bytes(opened.begin(), opened.begin() + n) == want;
    }
    const Bytes tbs = digest_of(digest, msg);
    return EVP_PKEY_verify(c.get(), sig.data(), sig.size(), tbs.data(), tbs.size()) == 1;
}

inline Bytes ossl_rsa_sign(EVP_PKEY *key, uint32_t padding, uint32_t digest, const Bytes &msg) {
    Ctx c(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(c.get());
    rsa_options(c.get(), padding, digest);
    if (const EVP_MD *md = md_of(digest)) EVP_PKEY_CTX_set_signature_md(c.get(), md);
    return pkey_run(c.get(), EVP_PKEY_sign, digest_of(digest, msg)).value_or(Bytes{});
}

inline Bytes ossl_rsa_encrypt(EVP_PKEY *key, uint32_t padding, uint32_t digest, const Bytes &msg) {
    Ctx c(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(c.get());
    rsa_options(c.get(), padding, digest);
    return pkey_run(c.get(), EVP_PKEY_encrypt, msg).value_or(Bytes{});
}

inline std::optional<Bytes> ossl_rsa_decrypt(EVP_PKEY *key, uint32_t padding, uint32_t digest, const Bytes &ct) {
    Ctx c(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(c.get());
    rsa_options(c.get(), padding, digest);
    return pkey_run(c.get(), EVP_PKEY_decrypt, ct);
}

// r || s as DER, and back.
inline Bytes ecdsa_der(const Bytes &rs) {
    ECDSA_SIG *sig = ECDSA_SIG_new();
    const size_t half = rs.size() / 2;
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(rs.data() + half, static_cast<int>(half), nullptr));
    Bytes out = der_bytes(i2d_ECDSA_SIG, sig);
    ECDSA_SIG_free(sig);
    return out;
}

inline Bytes ecdsa_raw(const Bytes &der, size_t width) {
    const unsigned char *p = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) return {};
    Bytes out(2 * width);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), static_cast<int>(width));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + width, static_cast<int>(width));
    ECDSA_SIG_free(sig);
    return out;
}

// ECDSA over the message's digest, or over the message itself for NONE.
inline bool ossl_ecdsa_verify(EVP_PKEY *key, uint32_t digest, const Bytes &msg, const Bytes &der_sig) {
    Ctx c(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    if (EVP_PKEY_verify_init(c.get()) != 1) return false;
    const Bytes tbs = digest_of(digest, msg);
    return EVP_PKEY_verify(c.get(), der_sig.data(), der_sig.size(), tbs.data(), tbs.size()) == 1;
}

inline Bytes ossl_ecdsa_sign(EVP_PKEY *key, uint32_t digest, const Bytes &msg) {
    Ctx c(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(c.get());
    return pkey_run(c.get(), EVP_PKEY_sign, digest_of(digest, msg)).value_or(Bytes{});
}

// A PEM private key from a file (null when it holds none).
// A self-signed X.509 v3 certificate (DER) for key, commonName cn, valid
// for the next hour, signed with SHA-256.
inline Bytes self_signed_certificate(EVP_PKEY *key, const char *cn) {
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 3);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    const Bytes der = der_bytes(i2d_X509, cert);
    X509_free(cert);
    return der;
}

inline Pkey load_pem_key(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return no_key();
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return Pkey(k, EVP_PKEY_free);
}

// A "BEGIN PUBLIC KEY" text's key (null when it holds none).
inline Pkey public_pem_key(const std::string &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY *k = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Pkey(k, EVP_PKEY_free);
}

}  // namespace vesk::test
