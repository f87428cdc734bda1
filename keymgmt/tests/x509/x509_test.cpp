// tessera's X.509 writer and parser through the 0x7E05 hooks, with OpenSSL
// as the oracle: certificates signed by an RSA or EC attestation key verify
// under the parent certificate whose subject became their issuer, also for
// the names a rebuilt issuer would get wrong (21 RDNs, a multi-valued RDN,
// a PrintableString commonName); the key info and key usage read back as
// written; invalid validity dates and allocation failures fail the
// certificate; and the parser reads OpenSSL's certificates.
#include <openssl/x509v3.h>

#include "asym_fixture.h"

namespace vesk::test::asym {
namespace {

enum : uint32_t {
    kX509Cert = 0x7E050003,
    kX509Parse = 0x7E050004,
    kX509Spki = 0x7E050005,
};
constexpr uint32_t kCopy = 0, kRebuild = 1;
constexpr int32_t kRefusedInput = -1;
constexpr int32_t kEncodeRefused = 3;

const Bytes kRsaEncryption = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kSha256WithRsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const Bytes kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kPrime256v1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes kEcdsaWithSha256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

void put(Bytes &b, size_t at, const Bytes &v) { std::copy(v.begin(), v.end(), b.begin() + at); }

// The attestation-key image tessera stores for a provisioned key.
Bytes attestation_image(EVP_PKEY *key) {
    Bytes img(1588, 0);
    km::wire::put32(img, 0, 0x00A11381);
    km::wire::put32(img, 4, 1);
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        km::wire::put32(img, 8, 1);
        const Bytes n = key_number(key, "n"), e = key_number(key, "e"), d = key_number(key, "d");
        put(img, 12, n);
        km::wire::put32(img, 524, static_cast<uint32_t>(n.size()));
        put(img, 528, e);
        km::wire::put32(img, 1040, static_cast<uint32_t>(e.size()));
        put(img, 1060, d);
        km::wire::put32(img, 1572, static_cast<uint32_t>(d.size()));
    } else {
        km::wire::put32(img, 8, 3);
        const size_t width = (static_cast<size_t>(EVP_PKEY_get_bits(key)) + 7) / 8;
        const auto [x, y] = ec_point(key, width);
        const Bytes d = key_number(key, "priv", width);
        put(img, 12, x);
        km::wire::put32(img, 76, static_cast<uint32_t>(x.size()));
        put(img, 80, y);
        km::wire::put32(img, 144, static_cast<uint32_t>(y.size()));
        put(img, 164, d);
        km::wire::put32(img, 676, static_cast<uint32_t>(d.size()));
    }
    return img;
}

Bytes der_of(X509 *cert) { return der_bytes(i2d_X509, cert); }

X509Ptr parse(const Bytes &der) {
    const unsigned char *p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

// A parent certificate, self-signed by key, with the subject `name` fills.
X509Ptr parent(EVP_PKEY *key, const std::function<void(X509_NAME *)> &name, long version = 2) {
    X509Ptr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), version);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_NAME *n = X509_get_subject_name(cert.get());
    name(n);
    X509_set_issuer_name(cert.get(), n);
    X509_set_pubkey(cert.get(), key);
    if (version == 2) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION *bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        X509_add_ext(cert.get(), bc, -1);
        X509_EXTENSION_free(bc);
    }
    X509_sign(cert.get(), key, EVP_sha256());
    return cert;
}

void add(X509_NAME *n, const char *field, const std::string &value, int type = MBSTRING_UTF8, int set = 0) {
    X509_NAME_add_entry_by_txt(n, field, type, reinterpret_cast<const unsigned char *>(value.data()),
                               static_cast<int>(value.size()), -1, set);
}

struct Validity {
    uint32_t year, month, day, hour, minute, second;
};

// The key a certificate carries, as the key info fields.
struct KeyInfo {
    uint32_t type;
    Bytes oid;
    uint32_t has_params;
    Bytes param_oid, first, second;
};

KeyInfo key_info_of(EVP_PKEY *key) {
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        return {1, kRsaEncryption, 1, {}, key_number(key, "n"), key_number(key, "e")};
    const auto [x, y] = ec_point(key, 32);
    return {3, kEcPublicKey, 1, kPrime256v1, x, y};
}

Req &key_info_arg(Req &r, const KeyInfo &k) {
    r.u32(k.type);
    blob_arg(r, k.oid).u32(k.has_params);
    blob_arg(r, k.param_oid);
    blob_arg(r, k.first);
    return blob_arg(r, k.second);
}

struct CertRequest {
    uint32_t algorithm = 1;  // the attested key's: picks the signing key
    Bytes image;
    Bytes parent;
    uint32_t mode = kCopy;
    std::string cn = "Android Keystore Key";
    Validity not_before{2024, 1, 1, 0, 0, 0}, not_after{2049, 12, 31, 23, 59, 59};
    KeyInfo key;
    uint32_t usage = 0x80;
    Bytes ext_oid, ext_value;
};

class X509Test : public AsymTest {
protected:
    void SetUp() override {
        AsymTest::SetUp();
        rsa_ = load_key("rsa2048.pem");
        ec_ = load_key("ec_p256.pem");
        subject_ = load_key("ec_p384.pem");
    }

    std::pair<int32_t, Bytes> write(const CertRequest &c, Answer *raw = nullptr) {
        Req r(kX509Cert);
        r.u32(c.algorithm);
        blob_arg(r, c.image);
        blob_arg(r, c.parent).u32(c.mode);
        blob_arg(r, Bytes(c.cn.begin(), c.cn.end()));
        for (const Validity *v : {&c.not_before, &c.not_after})
            r.u32(v->year).u32(v->month).u32(v->day).u32(v->hour).u32(v->minute).u32(v->second);
        key_info_arg(r, c.key).u32(c.usage);
        blob_arg(r, c.ext_oid);
        blob_arg(r, c.ext_value);
        blob_arg(r, c.algorithm == 3 ? kEcdsaWithSha256 : kSha256WithRsa).u32(c.algorithm == 3 ? 0 : 1);
        Answer a = probe(r, 1 << 14);
        if (raw != nullptr) *raw = a;
        const int32_t st = a.i32();
        return {st, a.bytes(a.u32())};
    }

    // A request for a certificate of `key`, signed by `signer` as the child
    // of `issuer`.
    CertRequest request(EVP_PKEY *signer, X509 *issuer, EVP_PKEY *key) {
        CertRequest c;
        c.algorithm = EVP_PKEY_get_base_id(signer) == EVP_PKEY_RSA ? 1 : 3;
        c.image = attestation_image(signer);
        c.parent = der_of(issuer);
        c.key = key_info_of(key);
        return c;
    }

    // OpenSSL's verdict on cert as the child of root.
    static int chain_verdict(X509 *root, X509 *cert) {
        X509_STORE *store = X509_STORE_new();
        X509_STORE_add_cert(store, root);
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, cert, nullptr);
        X509_STORE_CTX_set_flags(ctx, X509_V_FLAG_NO_CHECK_TIME);
        const int ok = X509_verify_cert(ctx);
        const int err = X509_STORE_CTX_get_error(ctx);
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
        return ok == 1 ? X509_V_OK : err;
    }

    Pkey rsa_ = no_key(), ec_ = no_key(), subject_ = no_key();
};

TEST_F(X509Test, CertificatesVerifyUnderTheirParentWithEitherSigningKey) {
    for (EVP_PKEY *signer : {rsa_.get(), ec_.get()}) {
        for (EVP_PKEY *key : {rsa_.get(), ec_.get()}) {
            SCOPED_TRACE(std::string(EVP_PKEY_get_base_id(signer) == EVP_PKEY_RSA ? "RSA" : "EC") + " signs for " +
                         (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? "RSA" : "EC"));
            X509Ptr root = parent(signer, [](X509_NAME *n) {
                add(n, "C", "SE", MBSTRING_ASC);
                add(n, "O", "vesk");
                add(n, "CN", "Attestation Root");
            });
            const auto [st, der] = write(request(signer, root.get(), key));
            ASSERT_EQ(st, 0);
            X509Ptr cert = parse(der);
            ASSERT_TRUE(cert);
            EXPECT_EQ(der_of(cert.get()), der) << "OpenSSL writes back the same bytes";
            EXPECT_EQ(X509_get_version(cert.get()), 2);
            EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(root.get())), 0);
            EXPECT_EQ(chain_verdict(root.get(), cert.get()), X509_V_OK);
            Pkey pub(X509_get_pubkey(cert.get()), EVP_PKEY_free);
            EXPECT_EQ(EVP_PKEY_eq(pub.get(), key), 1);
            EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
            char cn[64] = {};
            X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
            EXPECT_STREQ(cn, "Android Keystore Key");
        }
    }
}

// The issuer is the parent's subject byte for byte. Rebuilding it from
// parsed RDNs loses what the parser does not keep (the 21st RDN, the second
// value of an RDN) and refuses a commonName that is a PrintableString.
TEST_F(X509Test, TheIssuerIsTheParentsSubjectWhateverItHolds) {
    struct Case {
        const char *name;
        std::function<void(X509_NAME *)> fill;
        int32_t rebuilt;  // what rebuilding the name from its RDNs gives
    } cases[] = {
        {"21 RDNs",
         [](X509_NAME *n) {
             for (int i = 0; i < 21; ++i) add(n, "OU", "unit " + std::to_string(i));
         },
         0},
        {"a multi-valued RDN",
         [](X509_NAME *n) {
             add(n, "O", "vesk");
             add(n, "OU", "keys", MBSTRING_UTF8, -1);
             add(n, "CN", "root");
         },
         0},
        {"a PrintableString commonName", [](X509_NAME *n) { add(n, "CN", "Root", V_ASN1_PRINTABLESTRING); },
         kRefusedInput},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        X509Ptr root = parent(ec_.get(), c.fill);
        CertRequest req = request(ec_.get(), root.get(), subject_.get());
        req.key = {3, kEcPublicKey, 1, {0x2B, 0x81, 0x04, 0x00, 0x22}, ec_point(subject_.get(), 48).first,
                   ec_point(subject_.get(), 48).second};
        const auto [st, der] = write(req);
        ASSERT_EQ(st, 0);
        X509Ptr cert = parse(der);
        ASSERT_TRUE(cert);
        EXPECT_EQ(chain_verdict(root.get(), cert.get()), X509_V_OK);
        Pkey pub(X509_get_pubkey(cert.get()), EVP_PKEY_free);
        EXPECT_EQ(EVP_PKEY_eq(pub.get(), subject_.get()), 1) << "a P-384 key";

        req.mode = kRebuild;
        const auto [rebuilt_status, rebuilt] = write(req);
        EXPECT_EQ(rebuilt_status, c.rebuilt);
        if (rebuilt_status == 0) {
            X509Ptr wrong = parse(rebuilt);
            ASSERT_TRUE(wrong);
            EXPECT_NE(chain_verdict(root.get(), wrong.get()), X509_V_OK) << "the rebuilt issuer names no parent";
        }
    }
}

TEST_F(X509Test, InvalidValidityDatesFailTheCertificate) {
    X509Ptr root = parent(rsa_.get(), [](X509_NAME *n) { add(n, "CN", "root"); });
    struct Case {
        const char *name;
        Validity not_before, not_after;
        int32_t status;
    } cases[] = {
        {"month 13", {2024, 13, 1, 0, 0, 0}, {2030, 1, 1, 0, 0, 0}, kEncodeRefused},
        {"30 February", {2024, 2, 30, 0, 0, 0}, {2030, 1, 1, 0, 0, 0}, kEncodeRefused},
        {"hour 24", {2024, 1, 1, 24, 0, 0}, {2030, 1, 1, 0, 0, 0}, kEncodeRefused},
        {"year 10000", {2024, 1, 1, 0, 0, 0}, {10000, 1, 1, 0, 0, 0}, kEncodeRefused},
        {"GeneralizedTime after 2049", {2024, 2, 29, 0, 0, 0}, {2050, 1, 1, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CertRequest req = request(rsa_.get(), root.get(), ec_.get());
        req.not_before = c.not_before;
        req.not_after = c.not_after;
        const auto [st, der] = write(req);
        EXPECT_EQ(st, c.status);
        if (st != 0) {
            EXPECT_TRUE(der.empty());
            continue;
        }
        X509Ptr cert = parse(der);
        ASSERT_TRUE(cert);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(cert.get())), V_ASN1_GENERALIZEDTIME);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(cert.get())), V_ASN1_UTCTIME);
        EXPECT_EQ(chain_verdict(root.get(), cert.get()), X509_V_OK);
    }
}

TEST_F(X509Test, SigningKeysItCannotUseAreRefused) {
    X509Ptr root = parent(ec_.get(), [](X509_NAME *n) { add(n, "CN", "root"); });
    // A P-521 scalar (66 bytes; its X and Y do not fit the image's fields).
    Pkey p521 = load_key("ec_p521.pem");
    CertRequest req = request(ec_.get(), root.get(), ec_.get());
    std::fill(req.image.begin() + 12, req.image.begin() + 164 + 512, 0);
    put(req.image, 164, key_number(p521.get(), "priv", 66));
    km::wire::put32(req.image, 676, 66);
    EXPECT_EQ(write(req).first, -6) << "no curve of 528 bits";
    req = request(rsa_.get(), root.get(), ec_.get());
    req.image[0] ^= 1;  // magic
    EXPECT_EQ(write(req).first, kInvalidKeyBlob);
    req = request(rsa_.get(), root.get(), ec_.get());
    req.algorithm = 32;
    EXPECT_EQ(write(req).first, kUnknownError) << "only asymmetric keys are attested";
    req = request(rsa_.get(), root.get(), ec_.get());
    req.key = {3, kEcPublicKey, 1, kPrime256v1, Bytes(32, 1), Bytes(31, 1)};  // X and Y of two lengths
    EXPECT_EQ(write(req).first, kRefusedInput);
}

// Each allocation of a certificate fails in turn: an error every time, and
// the heap as before, without the signing key's scalar.
TEST_F(X509Test, AFailingAllocatorFailsTheCertificateAndLeavesNothing) {
    X509Ptr root = parent(ec_.get(), [](X509_NAME *n) { add(n, "CN", "root"); });
    const CertRequest req = request(ec_.get(), root.get(), rsa_.get());
    const std::vector<Bytes> scalar = {key_number(ec_.get(), "priv", 32)};
    const Bytes whole = write(req).second;
    ASSERT_FALSE(whole.empty());
    bool done = false;
    uint32_t failures = 0;
    for (uint32_t n = 0; n < 400 && !done; ++n) {
        SCOPED_TRACE(n);
        fail_allocation(n);
        Answer a;
        const auto [st, der] = write(req, &a);
        const bool failed = fail_allocation(0xFFFFFFFFu).second;
        EXPECT_EQ(a.heap_before(), a.heap_after());
        expect_clean(scalar, "a certificate signed with the EC attestation key");
        if (failed) {
            ++failures;
            EXPECT_NE(st, 0);
            EXPECT_TRUE(der.empty());
        } else {
            EXPECT_EQ(st, 0);
            X509Ptr cert = parse(der);
            ASSERT_TRUE(cert);
            EXPECT_EQ(chain_verdict(root.get(), cert.get()), X509_V_OK);
            done = true;
        }
    }
    EXPECT_TRUE(done);
    EXPECT_GE(failures, 20u);
}

TEST_F(X509Test, StandaloneKeyInfoIsOpenSslsSubjectPublicKeyInfo) {
    for (EVP_PKEY *key : {rsa_.get(), ec_.get()}) {
        Req r(kX509Spki);
        key_info_arg(r, key_info_of(key));
        Answer a = probe(r, 1024);
        EXPECT_EQ(a.i32(), 0);
        EXPECT_EQ(a.bytes(a.u32()), spki_der(key));
    }
    // n given with its leading zero and e as 00 01 00 01: the INTEGERs are
    // still minimal.
    KeyInfo k = key_info_of(rsa_.get());
    k.first.insert(k.first.begin(), 0);
    k.second.insert(k.second.begin(), 0);
    Req r(kX509Spki);
    key_info_arg(r, k);
    Answer a = probe(r, 1024);
    EXPECT_EQ(a.i32(), 0);
    EXPECT_EQ(a.bytes(a.u32()), spki_der(rsa_.get()));
    struct Bad {
        const char *name;
        KeyInfo key;
    } bad[] = {{"X longer than Y", {3, kEcPublicKey, 1, kPrime256v1, Bytes(32, 1), Bytes(31, 1)}},
               {"no X", {3, kEcPublicKey, 1, kPrime256v1, {}, {}}},
               {"an unknown key type", {2, kRsaEncryption, 1, {}, Bytes(8, 1), Bytes(1, 3)}}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        Req q(kX509Spki);
        key_info_arg(q, b.key);
        EXPECT_EQ(probe(q, 64).i32(), kRefusedInput);
    }
}

TEST_F(X509Test, TheParserReadsOpenSslsCertificates) {
    struct Case {
        const char *name;
        long version;
        bool printable_cn;
    } cases[] = {{"version 3", 2, false}, {"version 1, no [0]", 0, false}, {"a PrintableString commonName", 2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        X509Ptr cert = parent(rsa_.get(),
                              [&c](X509_NAME *n) {
                                  add(n, "O", "vesk");
                                  add(n, "CN", "Root", c.printable_cn ? V_ASN1_PRINTABLESTRING : MBSTRING_UTF8);
                              },
                              c.version);
        const Bytes der = der_of(cert.get());
        Req r(kX509Parse);
        Answer a = probe(blob_arg(r, der), 256);
        ASSERT_EQ(a.u32(), 1u);
        EXPECT_EQ(a.u64(), static_cast<uint64_t>(c.version));
        auto span = [&a, &der]() {
            const uint32_t at = a.u32(), len = a.u32();
            return at == 0xFFFFFFFFu ? Bytes{} : Bytes(der.begin() + at, der.begin() + at + len);
        };
        EXPECT_EQ(span(), Bytes{7}) << "serial";
        span();
        const Bytes issuer = span();
        span();
        const Bytes subject = span();
        EXPECT_EQ(issuer, subject);
        unsigned char *name_der = nullptr;
        const int name_len = i2d_X509_NAME(X509_get_subject_name(cert.get()), &name_der);
        EXPECT_EQ(Bytes(name_der + 2, name_der + name_len), subject) << "the Name's content";
        OPENSSL_free(name_der);
        const Bytes spki = spki_der(rsa_.get());
        EXPECT_EQ(span(), Bytes(spki.begin() + 4, spki.end())) << "the key info's content";
        EXPECT_EQ(a.u32(), c.version == 2 ? 1u : 0u) << "extensions";
        span();
        span();
        EXPECT_EQ(a.u32(), 0u) << "unused bits of the signature";
        EXPECT_EQ(span().size(), 256u);
        EXPECT_EQ(a.u32(), 2u) << "issuer RDNs";
        EXPECT_EQ(a.u32(), 2u) << "subject RDNs";
        EXPECT_EQ(a.i32(), c.printable_cn ? kRefusedInput : 0) << "readDN";
        if (!c.printable_cn) {
            EXPECT_EQ(a.u32(), 1u) << "commonName found";
            EXPECT_EQ(span(), Bytes({'R', 'o', 'o', 't'}));
        }
    }
}

TEST_F(X509Test, TheParserRefusesWhatIsNotACertificate) {
    X509Ptr cert = parent(ec_.get(), [](X509_NAME *n) { add(n, "CN", "root"); });
    const Bytes der = der_of(cert.get());
    // Trailing bytes inside the TBSCertificate: one more NULL.
    unsigned char *tbs_der = nullptr;
    const int tbs_len = i2d_re_X509_tbs(cert.get(), &tbs_der);
    const Bytes tbs(tbs_der, tbs_der + tbs_len);
    OPENSSL_free(tbs_der);
    const size_t tbs_head = tbs[1] < 0x80 ? 2 : 2 + (tbs[1] & 0x7F);
    Bytes grown(tbs.begin() + tbs_head, tbs.end());
    grown.insert(grown.end(), {0x05, 0x00});
    const size_t der_head = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
    Bytes content = tlv(0x30, grown);
    content.insert(content.end(), der.begin() + der_head + tbs.size(), der.end());
    const Bytes trailing = tlv(0x30, content);
    for (const Bytes &bad : {trailing, Bytes(der.begin(), der.end() - 1), Bytes{0x30, 0x00}, Bytes{}}) {
        Req r(kX509Parse);
        EXPECT_EQ(probe(blob_arg(r, bad), 256).u32(), 0u);
    }
    Req r(kX509Parse);
    EXPECT_EQ(probe(blob_arg(r, der), 256).u32(), 1u);
}

}  // namespace
}  // namespace vesk::test::asym
