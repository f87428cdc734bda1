// Shared ground for the RSA tests: a bound trampoline twin with the RSA layer's
// internal functions resolved (RsaTrampolines), the test keys under data/rsa/
// and fresh ones from OpenSSL, keys loaded into basalt's records, OpenSSL
// as the oracle for every padding, and a reference MGF1 for building
// expected blocks by hand.
//
// Random bytes for the library come from the harness's script; tests that
// need many (key generation) script them from a seeded generator, so every
// run sees the same values.
#pragma once

#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "trampolines/trampolines.h"
#include "trampolines/rsa_trampolines.h"

#ifndef BASALT_TEST_DATA
#error "BASALT_TEST_DATA must name the test data folder"
#endif

namespace vesk::test::rsa {

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Bytes read_data(const std::string &name) {
    std::ifstream in(std::string(BASALT_TEST_DATA) + "/rsa/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing test data: rsa/" + name);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Pkey pkey_from_pkcs8(const Bytes &der) {
    const uint8_t *p = der.data();
    PKCS8_PRIV_KEY_INFO *info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
    if (info == nullptr) throw std::runtime_error("OpenSSL cannot read the PKCS#8 key");
    Pkey key(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!key) throw std::runtime_error("OpenSSL cannot load the PKCS#8 key");
    return key;
}

inline Pkey key_file(const std::string &name) { return pkey_from_pkcs8(read_data(name)); }

// PKCS#8 DER of a key, as OpenSSL writes it.
inline Bytes pkcs8_of(EVP_PKEY *key) {
    BIO *bio = BIO_new(BIO_s_mem());
    if (i2d_PKCS8PrivateKey_bio(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        BIO_free(bio);
        throw std::runtime_error("i2d_PKCS8PrivateKey_bio failed");
    }
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    Bytes out(data, data + n);
    BIO_free(bio);
    return out;
}

// A fresh key from EVP_PKEY_keygen: RSA of `bits` bits, or EC on `curve`.
inline Pkey generate_rsa(unsigned bits, unsigned e = 65537) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY *key = nullptr;
    BIGNUM *exp = BN_new();
    BN_set_word(exp, e);
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exp) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        key = nullptr;
    }
    BN_free(exp);
    EVP_PKEY_CTX_free(ctx);
    if (key == nullptr) throw std::runtime_error("OpenSSL RSA key generation failed");
    return Pkey(key);
}

inline Pkey generate_ec(int nid) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
    EVP_PKEY *key = nullptr;
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid) != 1 ||
        EVP_PKEY_keygen(ctx, &key) != 1) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    if (key == nullptr) throw std::runtime_error("OpenSSL EC key generation failed");
    return Pkey(key);
}

// A big-number parameter of the key, big-endian: minimal, or left-padded
// to `len` bytes.
inline Bytes bn_param(const EVP_PKEY *key, const char *name, size_t len = 0) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error(std::string("no parameter ") + name);
    Bytes out(len != 0 ? len : static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    BN_free(bn);
    return out;
}

inline size_t modulus_bytes(const EVP_PKEY *key) { return static_cast<size_t>(EVP_PKEY_get_size(key)); }

// ---- digests --------------------------------------------------------------

// Hash identifiers 2..7 (SHA-1, SHA-256, SHA-224, SHA-384, SHA-512, MD5).
inline const EVP_MD *md_of(uint32_t hash) {
    switch (hash) {
    case SW_HASH_ALG_SHA1: return EVP_sha1();
    case SW_HASH_ALG_SHA256: return EVP_sha256();
    case SW_HASH_ALG_SHA224: return EVP_sha224();
    case SW_HASH_ALG_SHA384: return EVP_sha384();
    case SW_HASH_ALG_SHA512: return EVP_sha512();
    case SW_HASH_ALG_MD5: return EVP_md5();
    default: return nullptr;
    }
}

inline Bytes digest(uint32_t hash, const Bytes &data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md_of(hash), nullptr);
    out.resize(n);
    return out;
}

// OAEP identifiers 2..11: the label hash and the MGF1 hash.
inline uint32_t oaep_label_hash(uint32_t id) { return id <= 7 ? id : id - 5; }
inline uint32_t oaep_mgf1_hash(uint32_t id) { return id < 7 ? id : static_cast<uint32_t>(SW_HASH_ALG_SHA1); }

// MGF1 written out from RFC 8017, B.2.1, for expected blocks.
inline Bytes mgf1(uint32_t hash, const Bytes &seed, size_t len) {
    Bytes out;
    for (uint32_t counter = 0; out.size() < len; ++counter) {
        Bytes in = seed;
        for (int s = 24; s >= 0; s -= 8) in.push_back(static_cast<uint8_t>(counter >> s));
        Bytes d = digest(hash, in);
        out.insert(out.end(), d.begin(), d.end());
    }
    out.resize(len);
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- basalt's key records ------------------------------------------------

inline void load_number(vesk_bigint &b, const Bytes &bytes) {
    b = vesk_bigint{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        b.limbs[i / 4] |= static_cast<uint32_t>(bytes[bytes.size() - 1 - i]) << (8 * (i % 4));
    }
    int32_t used = static_cast<int32_t>((bytes.size() + 3) / 4);
    while (used > 1 && b.limbs[used - 1] == 0) --used;
    b.used = used;
}

// Big-endian bytes of a number's magnitude, minimal (empty for zero).
inline Bytes number_bytes(const vesk_bigint &b) {
    Bytes out;
    for (int32_t i = std::min<int32_t>(b.used, 129); i-- > 0;) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(b.limbs[i] >> s));
    }
    size_t lead = 0;
    while (lead < out.size() && out[lead] == 0) ++lead;
    return Bytes(out.begin() + static_cast<long>(lead), out.end());
}

// A key record over numbers held elsewhere (the CRT pointers NULL).
inline vesk_rsa_key key_of(uint32_t type, vesk_bigint *e, vesk_bigint *d, vesk_bigint *n) {
    vesk_rsa_key key{};
    key.type = type;
    key.e = e;
    key.d = d;
    key.n = n;
    return key;
}

// n, e and d of an OpenSSL key in basalt's records; the numbers live here,
// so the record must not move while the key is in use.
struct BasaltKey {
    explicit BasaltKey(const EVP_PKEY *pkey) {
        k = static_cast<uint32_t>(modulus_bytes(pkey));
        load_number(n, bn_param(pkey, OSSL_PKEY_PARAM_RSA_N));
        load_number(e, bn_param(pkey, OSSL_PKEY_PARAM_RSA_E));
        load_number(d, bn_param(pkey, OSSL_PKEY_PARAM_RSA_D));
        key.n = &n;
        key.e = &e;
        key.d = &d;
    }
    BasaltKey(const BasaltKey &) = delete;
    const vesk_rsa_key *pub() {
        key.type = VESK_RSA_KEY_PUBLIC;
        return &key;
    }
    const vesk_rsa_key *priv() {
        key.type = VESK_RSA_KEY_PRIVATE;
        return &key;
    }
    vesk_bigint n{}, e{}, d{};
    vesk_rsa_key key{};
    uint32_t k = 0;
};

// ---- OpenSSL as the oracle -----------------------------------------------

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Encryption settings: padding 2 (PKCS#1 v1.5), 3 (OAEP with an identifier
// and a label) or 5 (none).
struct EncSpec {
    EncSpec(uint32_t padding_, uint32_t oaep_id_ = 0, Bytes label_ = {})
        : padding(padding_), oaep_id(oaep_id_), label(std::move(label_)) {}
    uint32_t padding;
    uint32_t oaep_id;
    Bytes label;
};

inline bool set_enc(EVP_PKEY_CTX *ctx, const EncSpec &s) {
    if (s.padding == SW_RSA_PAD_PKCS1_ENC) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    if (s.padding == SW_RSA_PAD_NONE) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md_of(oaep_label_hash(s.oaep_id))) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md_of(oaep_mgf1_hash(s.oaep_id))) != 1) {
        return false;
    }
    if (s.label.empty()) return true;
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(s.label.data(), s.label.size()));
    return EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(s.label.size())) == 1;
}

inline Bytes ossl_encrypt(EVP_PKEY *key, const EncSpec &s, const Bytes &msg) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    Bytes out(modulus_bytes(key));
    size_t len = out.size();
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || !set_enc(ctx.get(), s) ||
        EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()) != 1) {
        throw std::runtime_error("OpenSSL encryption failed");
    }
    out.resize(len);
    return out;
}

// false when OpenSSL refuses the ciphertext.
inline bool ossl_decrypt(EVP_PKEY *key, const EncSpec &s, const Bytes &ct, Bytes &msg) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    msg.assign(modulus_bytes(key), 0);
    size_t len = msg.size();
    if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || !set_enc(ctx.get(), s)) throw std::runtime_error("OpenSSL setup");
    if (EVP_PKEY_decrypt(ctx.get(), msg.data(), &len, ct.data(), ct.size()) != 1) return false;
    msg.resize(len);
    return true;
}

// The raw operations, for building and reading blocks by hand.
inline Bytes ossl_raw_public(EVP_PKEY *key, const Bytes &block) { return ossl_encrypt(key, {SW_RSA_PAD_NONE}, block); }
inline Bytes ossl_raw_private(EVP_PKEY *key, const Bytes &block) {
    Bytes out;
    if (!ossl_decrypt(key, {SW_RSA_PAD_NONE}, block, out)) throw std::runtime_error("OpenSSL raw private failed");
    return out;
}

// Signature settings: padding 1 (PKCS#1 v1.5 with a hash identifier 1..7),
// 4 (PSS with a hash and a salt length) or 5 (none).
struct SigSpec {
    uint32_t padding;
    uint32_t hash;
    int salt_len = 0;  // RSA_PSS_SALTLEN_AUTO (-2) to recover it when verifying
};

inline bool set_sig(EVP_PKEY_CTX *ctx, const SigSpec &s) {
    if (s.padding == SW_RSA_PAD_NONE) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1;
    if (s.padding == SW_RSA_PAD_PKCS1_SIGN) {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1) return false;
        return s.hash == SW_HASH_ALG_NONE || EVP_PKEY_CTX_set_signature_md(ctx, md_of(s.hash)) == 1;
    }
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx, md_of(s.hash)) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md_of(s.hash)) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, s.salt_len) == 1;
}

inline Bytes ossl_sign(EVP_PKEY *key, const SigSpec &s, const Bytes &dgst) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    Bytes out(modulus_bytes(key));
    size_t len = out.size();
    if (EVP_PKEY_sign_init(ctx.get()) != 1 || !set_sig(ctx.get(), s) ||
        EVP_PKEY_sign(ctx.get(), out.data(), &len, dgst.data(), dgst.size()) != 1) {
        throw std::runtime_error("OpenSSL signing failed");
    }
    out.resize(len);
    return out;
}

inline bool ossl_verify(EVP_PKEY *key, const SigSpec &s, const Bytes &dgst, const Bytes &sig) {
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (EVP_PKEY_verify_init(ctx.get()) != 1 || !set_sig(ctx.get(), s)) throw std::runtime_error("OpenSSL setup");
    return EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), dgst.data(), dgst.size()) == 1;
}

// ---- the fixture ----------------------------------------------------------

// What an entry gave back: its result, the output cut to the length it
// reported, and that length.
struct Out {
    uint32_t rc;
    Bytes data;
    uint32_t len;
};

// Over the trampoline twin, or a harness derived from it.
template <typename Harness>
class RsaFixtureOn : public ::testing::Test {
protected:
    void SetUp() override {
        h.bind();
        void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) throw std::runtime_error("basalt_trampolines is not loaded");
        auto fill = reinterpret_cast<void (*)(RsaTrampolines *)>(dlsym(handle, "trampoline_rsa_fill"));
        dlclose(handle);
        if (fill == nullptr) throw std::runtime_error("trampoline missing: trampoline_rsa_fill");
        fill(&p);
    }

    basalt_rsa_ops *rsa() const { return h.root()->rsa_ops; }

    void script(const Bytes &b) { h.random_script.insert(h.random_script.end(), b.begin(), b.end()); }
    Bytes prng(size_t n) {
        Bytes b(n);
        for (auto &v : b) v = static_cast<uint8_t>(gen() >> 24);
        return b;
    }

    // The entries, with an output of `cap` bytes (the length passed in).
    Out encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep, const Bytes &in,
                uint32_t cap) {
        Bytes out(std::max<uint32_t>(cap, 1));
        uint32_t len = cap;
        uint32_t rc = rsa()->vesk_SW_RSA_encrypt(key, padding, oaep, in.empty() ? nullptr : in.data(),
                                                 static_cast<uint32_t>(in.size()), out.data(), &len);
        out.resize(std::min<size_t>(len, out.size()));
        return {rc, out, len};
    }
    Out decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep, const Bytes &in,
                uint32_t cap) {
        Bytes out(std::max<uint32_t>(cap, 1));
        uint32_t len = cap;
        uint32_t rc = rsa()->vesk_SW_RSA_decrypt(key, padding, oaep, in.data(), static_cast<uint32_t>(in.size()),
                                                 out.data(), &len);
        out.resize(std::min<size_t>(len, out.size()));
        return {rc, out, len};
    }
    Out sign(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
             const Bytes &dgst, uint32_t cap) {
        Bytes out(std::max<uint32_t>(cap, 1));
        uint32_t len = cap;
        uint32_t rc = rsa()->vesk_SW_RSA_sign(key, padding, pss, hash, dgst.empty() ? nullptr : dgst.data(),
                                              static_cast<uint32_t>(dgst.size()), out.data(), &len);
        out.resize(std::min<size_t>(len, out.size()));
        return {rc, out, len};
    }
    uint32_t verify(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                    const Bytes &dgst, const Bytes &sig) {
        return rsa()->vesk_SW_RSA_verify(key, padding, pss, hash, dgst.empty() ? nullptr : dgst.data(),
                                         static_cast<uint32_t>(dgst.size()), sig.data(),
                                         static_cast<uint32_t>(sig.size()));
    }

    // True when `needle` occurs anywhere in the library's heap.
    bool heap_holds(const Bytes &needle) {
        const uint8_t *begin = h.heap_area(), *end = begin + BasaltHarness::kHeapSize;
        return std::search(begin, end, needle.begin(), needle.end()) != end;
    }

    Harness h;
    RsaTrampolines p{};
    std::mt19937 gen{0x5eed2048u};
};

using RsaFixture = RsaFixtureOn<TrampolineHarness>;

}  // namespace vesk::test::rsa
