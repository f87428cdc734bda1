// RSA and EC keys end to end: tessera (probe build) with its root of trust
// set, OpenSSL as the oracle for everything tessera signs, encrypts or
// exports, and the test keys under data/keys (made by openssl genpkey).
//
// Names: ossl_* run OpenSSL; the fixture's own helpers run tessera.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "km_fixture.h"

namespace vesk::test::asym {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

inline Pkey no_key() { return Pkey(nullptr, EVP_PKEY_free); }

// A PEM private key of data/keys.
inline Pkey load_key(const std::string &name) {
    const std::string path = std::string(TESSERA_TEST_DATA) + "/keys/" + name;
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return no_key();
    EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return Pkey(k, EVP_PKEY_free);
}

inline Bytes pkcs8_der(EVP_PKEY *key) {
    PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(key);
    unsigned char *der = nullptr;
    const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return out;
}

inline Bytes spki_der(EVP_PKEY *key) {
    unsigned char *der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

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
    unsigned char *der = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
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

// tessera's VERIFY form of an ECDSA signature: {r offset, r length, s
// offset, s length} then r and s.
inline Bytes ecdsa_verify_form(const Bytes &rs) {
    const uint32_t half = static_cast<uint32_t>(rs.size() / 2);
    Bytes out(16, 0);
    km::wire::put32(out, 0, 16);
    km::wire::put32(out, 4, half);
    km::wire::put32(out, 8, 16 + half);
    km::wire::put32(out, 12, half);
    out.insert(out.end(), rs.begin(), rs.end());
    return out;
}

// A 16-byte run from the middle of a value, and the same run of its byte
// reversal (the limbs of a library number or curve value, least
// significant first): what a scan of the heap looks for.
inline std::vector<Bytes> runs_of(const Bytes &value) {
    constexpr size_t kWindow = 16;
    const size_t at = value.size() / 2 - kWindow / 2;
    Bytes reversed(value.rbegin(), value.rend());
    return {Bytes(value.begin() + at, value.begin() + at + kWindow),
            Bytes(reversed.begin() + at, reversed.begin() + at + kWindow)};
}

inline Bytes ascending(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// DER written by hand, apart from tessera's writer and OpenSSL's.
inline Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes der_integer(Bytes magnitude) {
    if (magnitude.empty() || (magnitude[0] & 0x80)) magnitude.insert(magnitude.begin(), 0);
    return tlv(0x02, magnitude);
}

// Every purpose, digest and padding of RSA, no authentication; extra last.
inline Params rsa_params(const Params &extra = {}) {
    Params p = {P(km::kTagAlgorithm, km::kAlgRsa), Pbool(km::kTagNoAuthRequired)};
    for (uint32_t purpose = km::kPurposeEncrypt; purpose <= km::kPurposeVerify; ++purpose)
        p.push_back(P(km::kTagPurpose, purpose));
    for (uint32_t digest = km::kDigestNone; digest <= km::kDigestSha512; ++digest) p.push_back(P(km::kTagDigest, digest));
    for (uint32_t pad = km::kPadNone; pad <= km::kPadPkcs1Sign; ++pad) p.push_back(P(km::kTagPadding, pad));
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

// SIGN and VERIFY with every digest, no authentication; extra last.
inline Params ec_params(const Params &extra = {}) {
    Params p = {P(km::kTagAlgorithm, km::kAlgEc), Pbool(km::kTagNoAuthRequired), P(km::kTagPurpose, km::kPurposeSign),
                P(km::kTagPurpose, km::kPurposeVerify)};
    for (uint32_t digest = km::kDigestNone; digest <= km::kDigestSha512; ++digest) p.push_back(P(km::kTagDigest, digest));
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

inline Params op_params(uint32_t padding, uint32_t digest) {
    return {P(km::kTagPadding, padding), P(km::kTagDigest, digest)};
}

// A probe answer read in order from offset 12 (after the two heap words).
struct Answer {
    Rsp rsp;
    size_t at = 12;
    uint32_t u32() {
        at += 4;
        return rsp.u32(at - 4);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() {
        at += 8;
        return rsp.u64(at - 8);
    }
    Bytes bytes(size_t n) {
        const size_t from = std::min(at, rsp.bytes.size()), to = std::min(at + n, rsp.bytes.size());
        at += n;
        return Bytes(rsp.bytes.begin() + from, rsp.bytes.begin() + to);
    }
    uint32_t heap_before() const { return rsp.u32(4); }
    uint32_t heap_after() const { return rsp.u32(8); }
};

inline Req &blob_arg(Req &r, const Bytes &b) { return r.u32(static_cast<uint32_t>(b.size())).bytes(b); }

class AsymTest : public KeymasterTest {
protected:
    void SetUp() override {
        KeymasterTest::SetUp();
        km().output_slack = 1200;  // room for a 4096-bit signature
    }

    // HAL 3.1 and a CONFIGURE with the boot's values (zero before any
    // SET_BOOT_STATE): EXPORT_KEY answers a SubjectPublicKeyInfo and EC_CURVE
    // counts.
    void use_hal_3_1() {
        ASSERT_EQ(km().set_version(3, 1), 0);
        const Params values = {P(km::kUint | 705, 0), P(km::kUint | 706, 0)};
        Req r = Req(kCmdConfigure).u32(12).u32(2).bytes(km::encode_list(values));
        ASSERT_EQ(send(r, 8).status(), 0);
    }

    Bytes import_pkcs8(const Params &params, const Bytes &der, int32_t *status = nullptr) {
        Bytes blob;
        const int32_t st = km().import_key(params, km::kFormatPkcs8, der, &blob);
        if (status) *status = st;
        else EXPECT_EQ(st, 0);
        return blob;
    }

    Bytes export_key(const Bytes &blob, int32_t *status = nullptr) {
        Bytes out;
        const int32_t st = km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out);
        if (status) *status = st;
        else EXPECT_EQ(st, 0);
        return out;
    }

    // BEGIN, one UPDATE with msg, FINISH (signature for VERIFY).
    Bytes op(uint32_t purpose, const Bytes &blob, const Params &params, const Bytes &msg, int32_t *status,
             const Bytes &signature = {}) {
        return run(purpose, blob, params, msg.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{msg}, signature,
                   status);
    }

    Answer probe(const Req &r, size_t answer_len = 4096) {
        Answer a{send(r, 12 + answer_len)};
        EXPECT_EQ(a.rsp.status(), 0) << "probe refused";
        return a;
    }

    // A blob's plain key material (read with decryption, no checks).
    Bytes read_material(const Bytes &blob) {
        Req r(0x7E040006);
        r.u32(1).u32(0);
        blob_arg(r, blob).u32(0).u32(0).u32(0);
        Answer a = probe(r, 4 + 319 + 4 + 4096);
        EXPECT_EQ(a.i32(), 0);
        a.bytes(319);
        return a.bytes(a.u32());
    }

    // A blob with the given parameter header (the first 319 bytes of a blob,
    // versions included) around plain material, protected as that version.
    Bytes write_blob(const Bytes &header, const Bytes &material) {
        const uint32_t len = static_cast<uint32_t>(kBlobHeaderSize + material.size());
        Req r(0x7E040007);
        r.u32(0).u32(len);
        blob_arg(r, Bytes(header.begin(), header.begin() + kBlobParamsEnd));
        blob_arg(r, material).u32(0).u32(0).u32(0);
        Answer a = probe(r, 12 + len);
        EXPECT_EQ(a.i32(), 0);
        a.u32();
        const uint32_t blob_len = a.u32();
        return a.bytes(blob_len);
    }

    // Arms the failing allocator (n-th allocation from now fails); answers
    // the allocations and whether the failure happened since the last arming.
    std::pair<uint32_t, bool> fail_allocation(uint32_t n) {
        Answer a = probe(Req(0x7E05000B).u32(n), 8);
        const uint32_t seen = a.u32();
        return {seen, a.u32() != 0};
    }

    // Times the pattern stands in tessera's heap arena, freed blocks included.
    uint32_t heap_hits(const Bytes &pattern) {
        Rsp r = send(Req(0x7E05000A).u32(static_cast<uint32_t>(pattern.size())).bytes(pattern), 32);
        EXPECT_EQ(r.status(), 0);
        return r.u32(12);
    }

    // Every run of every secret value is absent from the heap.
    void expect_clean(const std::vector<Bytes> &secrets, const std::string &after) {
        for (const Bytes &secret : secrets)
            for (const Bytes &run : runs_of(secret)) EXPECT_EQ(heap_hits(run), 0u) << "after " << after;
    }
};

}  // namespace vesk::test::asym
