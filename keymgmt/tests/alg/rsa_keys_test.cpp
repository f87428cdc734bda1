// RSA keys through tessera's key commands: generation and the layout of
// the material it stores, PKCS#8 import of keys made by openssl genpkey,
// export as the SubjectPublicKeyInfo OpenSSL writes for the same key (or as
// the raw layout before HAL 3.1), the refusals of each, the upgrade of
// older blobs and the material checks. OpenSSL is the oracle throughout.
#include "asym_fixture.h"

namespace vesk::test::asym {
namespace {

constexpr int32_t kUnsupportedKeySize = -6;
constexpr int32_t kIncompatibleKeyFormat = -18;
// Import gives this for a contradicting size or exponent, but also for input that holds no RSA key
// at all, such as an EC key or bytes that are not DER.
constexpr int32_t kImportMismatch = -44;

// Reads without a bounds check, so a caller must know that b holds four bytes at the given
// position.
uint32_t le32(const Bytes &b, size_t at) { return km::wire::get32(b.data() + at); }

// Entry i of RSA material: {offset, length}.
std::pair<uint32_t, uint32_t> entry(const Bytes &material, uint32_t i) {
    // Eight such pairs fill the 64-byte header. Entry 4, which is q, has its offset at byte 32 and
    // its length at byte 36.
    return {le32(material, 8 * i), le32(material, 8 * i + 4)};
}

// Trusts the entry to lie inside the material and would read past the end otherwise. An entry of
// {0, 0} gives an empty value.
Bytes value(const Bytes &material, uint32_t i) {
    const auto [at, len] = entry(material, i);
    return Bytes(material.begin() + at, material.begin() + at + len);
}

// Stored values are padded to whole limbs while OpenSSL's have their own length: 65537 may stand
// as 00 01 00 01 on one side and 01 00 01 on the other. Comparisons strip both; a value of zeros
// becomes empty.
Bytes strip(Bytes b) {
    size_t z = 0;
    while (z < b.size() && b[z] == 0) ++z;
    return Bytes(b.begin() + z, b.end());
}

// The PKCS#8 DER of `key` with another public exponent, written here so
// that nothing checks the arithmetic.
Bytes with_exponent(EVP_PKEY *key, const Bytes &e) {
    // An RSAPrivateKey opens with its version, here 0. The numbers must follow in the fixed order
    // of the loop, as DER carries no names for them.
    Bytes rsa = der_integer({0});
    for (const char *name : {"n", "e", "d", "rsa-factor1", "rsa-factor2", "rsa-exponent1", "rsa-exponent2",
                             "rsa-coefficient1"}) {
        // Only e is replaced. d and the CRT values still belong to the key's own exponent, so the
        // result tests how e is read and is no working key pair.
        const Bytes v = der_integer(std::string(name) == "e" ? e : key_number(key, name));
        rsa.insert(rsa.end(), v.begin(), v.end());
    }
    static const Bytes kAlgorithm = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
    Bytes info = der_integer({0});
    info.insert(info.end(), kAlgorithm.begin(), kAlgorithm.end());
    // PKCS#8 carries the RSA sequence as the content of an OCTET STRING, so it is wrapped twice
    // here, and once more as a whole on return.
    const Bytes octets = tlv(0x04, tlv(0x30, rsa));
    info.insert(info.end(), octets.begin(), octets.end());
    return tlv(0x30, info);
}

// The fixture leaves the version as it finds it. A test that expects a SubjectPublicKeyInfo has to
// call use_hal_3_1 first.
class RsaKeysTest : public AsymTest {
protected:
    // The blob's parameters (its header is not encrypted).
    static km::KeyCharacteristics characteristics(const Bytes &blob) {
        return km::decode_key_header(blob.data(), blob.size()).value_or(km::KeyCharacteristics{});
    }
    // RSA_MATERIAL probe: {material check, rsa_crt_available}.
    std::pair<int32_t, uint32_t> material_check(const Bytes &material, uint32_t major = 3, uint32_t minor = 2,
                                                uint32_t bits = 2048) {
        Req r(0x7E050006);
        // Version and size go ahead of the material because the second answer, whether CRT can be
        // used, depends on them as well as on the values.
        r.u32(major).u32(minor).u32(bits);
        Answer a = probe(blob_arg(r, material), 8);
        // The answer is read front to back, so the status has to be taken before the CRT flag.
        const int32_t check = a.i32();
        return {check, a.u32()};
    }
};

TEST_F(RsaKeysTest, GeneratedKeysStoreTheirValuesAndServeOpenSsl) {
    use_hal_3_1();
    // The 256-bit key is the one expected without CRT values. The last test of this file shows
    // why: they do not serve below 512 bits.
    struct Case {
        uint32_t bits;
        uint64_t exponent;
        bool crt;
    } cases[] = {{256, 65537, false}, {1024, 3, true}, {2048, 65537, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        const Bytes blob = generate(rsa_params({P(km::kTagKeySize, c.bits), P(km::kTagRsaPublicExponent, c.exponent)}));
        const Bytes material = read_material(blob);
        ASSERT_GE(material.size(), 64u);
        // n comes first and fills the key size exactly, 2048 / 8 = 256 bytes, directly behind the
        // 64-byte header.
        EXPECT_EQ(entry(material, 0), std::make_pair(64u, c.bits / 8));
        // Walks the entries with the end of the previous one, so a gap or an overlap shows at the
        // entry where it starts. Entries of length 0 must carry the running offset too, as the CRT
        // entries of the 256-bit key do.
        uint64_t end = 64;
        for (uint32_t i = 0; i < 8; ++i) {
            const auto [at, len] = entry(material, i);
            EXPECT_EQ(at, end) << "values lie back to back, entry " << i;
            EXPECT_EQ(len % 4, 0u) << "whole limbs, entry " << i;
            if (i >= 3) {
                EXPECT_EQ(len != 0, c.crt) << "CRT entry " << i;
            }
            end += len;
        }
        // After the eighth entry the walk must have reached the end, so no bytes lie behind the
        // last value.
        EXPECT_EQ(end, material.size());
        EXPECT_EQ(material_check(material, 3, 2, c.bits), std::make_pair(0, c.crt ? 1u : 0u));

        Pkey pub = spki_key(export_key(blob));
        ASSERT_TRUE(pub);
        EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), static_cast<int>(c.bits));
        EXPECT_EQ(strip(key_number(pub.get(), "e")), strip(value(material, 1)));
        EXPECT_EQ(strip(key_number(pub.get(), "n")), strip(value(material, 0)));
        EXPECT_EQ(characteristics(blob).rsa_public_exponent, c.exponent);

        // The private half works: a raw signature opens to the message under
        // OpenSSL's public key.
        int32_t st = 0;
        // Raw signing needs a message that is smaller than n as a number. 20 bytes stay below even
        // the 32-byte modulus of the 256-bit key.
        const Bytes msg = ascending(20);
        const Bytes sig = op(km::kPurposeSign, blob, op_params(km::kPadNone, km::kDigestNone), msg, &st);
        ASSERT_EQ(st, 0);
        EXPECT_TRUE(ossl_rsa_verify(pub.get(), km::kPadNone, km::kDigestNone, msg, sig));
    }
}

TEST_F(RsaKeysTest, GenerationRefusesSizesAndExponentsItCannotMake) {
    // Each size row fails one rule: 1000 = 15 * 64 + 40 is no multiple of 64, 192 is a multiple
    // but too small, and 4160 = 65 * 64 is a multiple but too large. The exponent 65537 + 2^32
    // would pass as 65537 if it were cut to 32 bits.
    struct Case {
        const char *name;
        Params params;
        int32_t status;
    } cases[] = {
        {"no size", {P(km::kTagRsaPublicExponent, 65537)}, kUnsupportedKeySize},
        {"not a multiple of 64", {P(km::kTagKeySize, 1000), P(km::kTagRsaPublicExponent, 65537)}, kUnsupportedKeySize},
        {"below 256", {P(km::kTagKeySize, 192), P(km::kTagRsaPublicExponent, 65537)}, kUnsupportedKeySize},
        {"above the library's 4128", {P(km::kTagKeySize, 4160), P(km::kTagRsaPublicExponent, 65537)}, kUnsupportedKeySize},
        {"no exponent", {P(km::kTagKeySize, 512)}, kInvalidArgument},
        {"exponent 17", {P(km::kTagKeySize, 512), P(km::kTagRsaPublicExponent, 17)}, kInvalidArgument},
        {"exponent 65537 + 2^32", {P(km::kTagKeySize, 512), P(km::kTagRsaPublicExponent, 65537 + (1ull << 32))},
         kInvalidArgument},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes blob;
        EXPECT_EQ(km().generate_key(rsa_params(c.params), &blob), c.status);
    }
}

// Minutes under the sanitisers: run with --gtest_also_run_disabled_tests
// (the slow label of make test-slow).
TEST_F(RsaKeysTest, DISABLED_Generates4096BitKeys) {
    use_hal_3_1();
    const Bytes blob = generate(rsa_params({P(km::kTagKeySize, 4096), P(km::kTagRsaPublicExponent, 65537)}));
    Pkey pub = spki_key(export_key(blob));
    ASSERT_TRUE(pub);
    EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), 4096);
    int32_t st = 0;
    const Bytes msg = ascending(64);
    // PSS with a salt as long as the digest needs 2 * 64 + 2 = 130 bytes for SHA-512, which the
    // 512 bytes of this key hold easily.
    const Bytes sig = op(km::kPurposeSign, blob, op_params(km::kPadRsaPss, km::kDigestSha512), msg, &st);
    ASSERT_EQ(st, 0);
    EXPECT_TRUE(ossl_rsa_verify(pub.get(), km::kPadRsaPss, km::kDigestSha512, msg, sig));
}

TEST_F(RsaKeysTest, ImportedKeysExportTheSubjectPublicKeyInfoOpenSslWrites) {
    use_hal_3_1();
    for (const char *name : {"rsa1024.pem", "rsa2048.pem", "rsa2048_e3.pem", "rsa3072.pem", "rsa4096.pem"}) {
        SCOPED_TRACE(name);
        Pkey key = load_key(name);
        ASSERT_TRUE(key);
        // Neither size nor exponent is passed, so the characteristics compared below were read
        // from the key.
        const Bytes blob = import_pkcs8(rsa_params(), pkcs8_der(key.get()));
        const km::KeyCharacteristics c = characteristics(blob);
        EXPECT_EQ(c.key_size, static_cast<uint32_t>(EVP_PKEY_get_bits(key.get())));
        Bytes e = key_number(key.get(), "e");
        uint64_t e_value = 0;
        // Builds the number from its big-endian bytes: 01 00 01 runs through 1, 256 and 65537. It
        // holds at most eight bytes.
        for (uint8_t b : e) e_value = (e_value << 8) | b;
        EXPECT_EQ(c.rsa_public_exponent, e_value);

        const Bytes spki = export_key(blob);
        EXPECT_EQ(spki, spki_der(key.get()));
        Pkey pub = spki_key(spki);
        ASSERT_TRUE(pub);
        EXPECT_EQ(spki_der(pub.get()), spki) << "d2i_PUBKEY then i2d_PUBKEY gives the same bytes";
    }
}

TEST_F(RsaKeysTest, ImportRefusesWhatDoesNotMatchTheKey) {
    Pkey key = load_key("rsa2048.pem");
    Pkey ec = load_key("ec_p256.pem");
    const Bytes der = pkcs8_der(key.get());
    // The nine bytes 01 00 .. 00 01 are 2^64 + 1. Cut to 64 bits they would read as exponent 1, so
    // the length has to be refused rather than shortened.
    Bytes nine(9, 0);
    nine[0] = 1;
    nine[8] = 1;
    struct Case {
        const char *name;
        Params params;
        uint32_t format;
        Bytes key;
        int32_t status;
    } cases[] = {
        {"key size 1024 for a 2048-bit key", {P(km::kTagKeySize, 1024)}, km::kFormatPkcs8, der, kImportMismatch},
        {"exponent 3 for e = 65537", {P(km::kTagRsaPublicExponent, 3)}, km::kFormatPkcs8, der, kImportMismatch},
        // 01 00 shares its first bytes with 65537's 01 00 01: compared as
        // integers it is 256.
        {"e = 256 for exponent 65537", {P(km::kTagRsaPublicExponent, 65537)}, km::kFormatPkcs8,
         with_exponent(key.get(), {0x01, 0x00}), kImportMismatch},
        {"e of nine significant bytes", {}, km::kFormatPkcs8, with_exponent(key.get(), nine), kImportMismatch},
        {"an EC key", {}, km::kFormatPkcs8, pkcs8_der(ec.get()), kImportMismatch},
        {"not DER", {}, km::kFormatPkcs8, Bytes(300, 0x30), kImportMismatch},
        {"raw format", {}, km::kFormatRaw, der, kIncompatibleKeyFormat},
        {"more than 65535 bytes", {}, km::kFormatPkcs8, Bytes(65536, 0x30), kInvalidInputLength},
    };
    // A control for the rows below: with its own exponent the builder gives OpenSSL's bytes, so a
    // refusal of a changed exponent is due to the exponent and not to the encoding.
    EXPECT_EQ(with_exponent(key.get(), key_number(key.get(), "e")), der) << "the hand-written PKCS#8 is OpenSSL's";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes blob;
        // The room grows with the key, up to 8192 + 65536, so that a refusal cannot be put down to
        // a short response.
        km().blob_response_len = 8192 + c.key.size();
        EXPECT_EQ(km().import_key(rsa_params(c.params), c.format, c.key, &blob), c.status);
    }
    // The same exponent given as a parameter is accepted, and one of 8
    // significant bytes is taken whole.
    Bytes blob;
    EXPECT_EQ(km().import_key(rsa_params({P(km::kTagRsaPublicExponent, 65537)}), km::kFormatPkcs8, der, &blob), 0);
    // The top bit is set, so DER puts a zero byte in front and the integer takes nine bytes. Only
    // eight of them are significant, which is what the limit counts.
    const Bytes eight = {0x80, 0, 0, 0, 0, 0, 0, 3};
    ASSERT_EQ(km().import_key(rsa_params(), km::kFormatPkcs8, with_exponent(key.get(), eight), &blob), 0);
    EXPECT_EQ(characteristics(blob).rsa_public_exponent, 0x8000000000000003ull);
}

TEST_F(RsaKeysTest, ExportBeforeHal31WritesTheRawLayout) {
    ASSERT_EQ(km().set_version(2, 0), 0);
    const Params values = {P(km::kUint | 705, 0), P(km::kUint | 706, 0)};
    ASSERT_EQ(send(Req(kCmdConfigure).u32(12).u32(2).bytes(km::encode_list(values)), 8).status(), 0);
    Pkey key = load_key("rsa1024.pem");
    const Bytes blob = import_pkcs8(rsa_params(), pkcs8_der(key.get()));
    const Bytes raw = export_key(blob);
    const Bytes n = key_number(key.get(), "n"), e = key_number(key.get(), "e");
    // For the 1024-bit key n has 128 bytes, so e starts at 64 + 128 = 192. e keeps OpenSSL's
    // length here and is not padded to a whole limb.
    ASSERT_EQ(raw.size(), 64 + n.size() + e.size());
    EXPECT_EQ(entry(raw, 0), std::make_pair(64u, static_cast<uint32_t>(n.size())));
    EXPECT_EQ(entry(raw, 1), std::make_pair(static_cast<uint32_t>(64 + n.size()), static_cast<uint32_t>(e.size())));
    // Bytes 16 to 63 are entries 2 to 7, six pairs of 8 bytes: d and the CRT values, none of which
    // may leave with an export.
    EXPECT_EQ(Bytes(raw.begin() + 16, raw.begin() + 64), Bytes(48, 0)) << "no entry of the secret part";
    EXPECT_EQ(value(raw, 0), n);
    EXPECT_EQ(value(raw, 1), e);

    // The response one byte short of the layout: no room.
    km().blob_response_len = 20 + raw.size() - 1;
    Bytes out;
    EXPECT_EQ(km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out), kInsufficientBuffer);
    // The room is put back first, so that the next refusal can only concern the format.
    km().blob_response_len = 8192;
    EXPECT_EQ(km().export_key(blob, km::kFormatPkcs8, nullptr, nullptr, &out), kUnsupportedKeyFormat);
}

TEST_F(RsaKeysTest, ExportOfTheSubjectPublicKeyInfoNeedsItsWholeLength) {
    use_hal_3_1();
    Pkey key = load_key("rsa2048.pem");
    const Bytes blob = import_pkcs8(rsa_params(), pkcs8_der(key.get()));
    const size_t len = spki_der(key.get()).size();
    km().blob_response_len = 20 + len - 1;
    Bytes out;
    EXPECT_EQ(km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out), kInsufficientBuffer);
    // With exactly the key's length behind the first 20 bytes the export succeeds, so the limit is
    // neither a byte too strict nor a byte too loose.
    km().blob_response_len = 20 + len;
    EXPECT_EQ(km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out), 0);
    EXPECT_EQ(out, spki_der(key.get()));
}

// Older blobs: their own version's protection and layout, built by the
// blob writer from a current blob's parameters and plain material.
class RsaUpgradeTest : public RsaKeysTest {
protected:
    void SetUp() override {
        RsaKeysTest::SetUp();
        key_ = load_key("rsa2048.pem");
        // The tests derive their older blobs from this one. material_ is its material in plain
        // form and the reference for what an upgrade may change.
        current_ = import_pkcs8(rsa_params(), pkcs8_der(key_.get()));
        material_ = read_material(current_);
    }
    Bytes blob_of_version(uint32_t minor, const Bytes &material) {
        // Keeps the parameters up to kBlobParamsEnd and changes just the minor version at byte 8,
        // so 0 and 1 give blobs of 3.0 and 3.1. write_blob then has to protect the material in the
        // way of that version.
        Bytes header(current_.begin(), current_.begin() + kBlobParamsEnd);
        km::wire::put32(header, 8, minor);
        return write_blob(header, material);
    }
    // False stands for a refused operation as well as for a signature OpenSSL rejects, so it
    // serves both the check before an upgrade and the one after it.
    bool signs(const Bytes &blob) {
        int32_t st = 0;
        const Bytes msg = ascending(40);
        const Bytes sig = op(km::kPurposeSign, blob, op_params(km::kPadRsaPss, km::kDigestSha256), msg, &st);
        return st == 0 && ossl_rsa_verify(key_.get(), km::kPadRsaPss, km::kDigestSha256, msg, sig);
    }
    // Looks for a plain value anywhere in the blob's bytes. An empty needle would be found in
    // every blob, so callers must pass a real value.
    static bool contains(const Bytes &hay, const Bytes &needle) {
        return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
    }
    Pkey key_ = no_key();
    Bytes current_, material_;
};

TEST_F(RsaUpgradeTest, A30BlobKeepsOnlyNEAndD) {
    const Bytes old = blob_of_version(0, material_);
    EXPECT_FALSE(signs(old)) << "an old blob needs its upgrade first";
    Bytes upgraded;
    ASSERT_EQ(km().upgrade_key(old, {}, &upgraded), 0);
    EXPECT_EQ(le32(upgraded, 8), 2u);
    const Bytes m = read_material(upgraded);
    // The size leaves room for the header and three values, so the CRT bytes are gone and not
    // merely unlisted.
    ASSERT_EQ(m.size(), 64 + value(material_, 0).size() + value(material_, 1).size() + value(material_, 2).size());
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(value(m, i), value(material_, i)) << "entry " << i;
    // A dropped entry becomes {0, 0}, offset included. This differs from a generated key without
    // CRT, whose empty entries hold the running offset.
    for (uint32_t i = 3; i < 8; ++i) EXPECT_EQ(entry(m, i), std::make_pair(0u, 0u)) << "entry " << i;
    EXPECT_TRUE(signs(upgraded));
}

TEST_F(RsaUpgradeTest, A31BlobIsWrittenAgainWithItsCrtValuesEncrypted) {
    const Bytes p = value(material_, 3);
    // With an empty p the two searches for it below would succeed whatever the blob held, and the
    // test would say nothing about encryption.
    ASSERT_FALSE(p.empty());
    EXPECT_FALSE(contains(current_, p)) << "a current blob encrypts p";
    const Bytes old = blob_of_version(1, material_);
    EXPECT_TRUE(contains(old, p)) << "a 3.1 blob encrypts d alone";
    Bytes upgraded;
    ASSERT_EQ(km().upgrade_key(old, {}, &upgraded), 0);
    EXPECT_EQ(le32(upgraded, 8), 2u);
    EXPECT_FALSE(contains(upgraded, p));
    EXPECT_EQ(read_material(upgraded), material_) << "3.1 material is kept whole";
    EXPECT_TRUE(signs(upgraded));
}

TEST_F(RsaKeysTest, MaterialIsRefusedUnlessEveryEntryLiesInsideIt) {
    Pkey key = load_key("rsa1024.pem");
    const Bytes blob = import_pkcs8(rsa_params(), pkcs8_der(key.get()));
    const Bytes good = read_material(blob);
    ASSERT_EQ(material_check(good).first, 0);
    // Rewrites one offset and length pair in a copy. The values stay in place, so a refusal comes
    // from the header alone.
    auto with_entry = [&good](uint32_t i, uint32_t at, uint32_t len) {
        Bytes m = good;
        km::wire::put32(m, 8 * i, at);
        km::wire::put32(m, 8 * i + 4, len);
        return m;
    };
    const uint32_t size = static_cast<uint32_t>(good.size());
    const auto [q_at, q_len] = entry(good, 4);
    // 0xFFFFFF00 + 0x200 wraps to 0x100, which would seem to lie inside. The row with a gap keeps
    // q's end, since offset + 1 and length - 1 cancel, so only the run of values is broken. dQ is
    // the last entry and may be missing; without q there is a hole before its successors.
    struct Case {
        const char *name;
        Bytes material;
        int32_t status;
    } cases[] = {
        {"shorter than the header", Bytes(good.begin(), good.begin() + 63), kInvalidKeyBlob},
        {"n past the end", with_entry(0, size - 10, 11), kInvalidKeyBlob},
        {"an offset and length that wrap 32 bits", with_entry(0, 0xFFFFFF00u, 0x200), kInvalidKeyBlob},
        {"a value of 513 bytes", with_entry(0, 64, 513), kInvalidKeyBlob},
        {"n over the header", with_entry(0, 0, 128), kInvalidKeyBlob},
        {"a gap in the secret part", with_entry(4, q_at + 1, q_len - 1), kInvalidKeyBlob},
        {"q left out", with_entry(4, 0, 0), kInvalidKeyBlob},
        {"dQ left out", with_entry(7, 0, 0), 0},
        {"the value itself", good, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(material_check(c.material).first, c.status);
    }
    // Serialising refuses it too, so no such blob is ever written.
    Bytes header(blob.begin(), blob.begin() + kBlobParamsEnd);
    Req r(0x7E040007);
    r.u32(0).u32(4096);
    blob_arg(r, header);
    // Uses the entry that ends one byte past the material, size - 10 + 11 = size + 1, which the
    // check above also refuses.
    blob_arg(r, with_entry(0, size - 10, 11)).u32(0).u32(0).u32(0);
    EXPECT_EQ(probe(r, 16).i32(), kInvalidKeyBlob);
}

TEST_F(RsaKeysTest, CrtValuesServeOnlyFromVersion31AndFrom512Bits) {
    Pkey key = load_key("rsa1024.pem");
    const Bytes m = read_material(import_pkcs8(rsa_params(), pkcs8_der(key.get())));
    EXPECT_EQ(material_check(m, 3, 1, 1024).second, 1u);
    EXPECT_EQ(material_check(m, 3, 0, 1024).second, 0u);
    // The minor version 9 is high enough on its own, so this fails if the major version is left
    // out of the comparison.
    EXPECT_EQ(material_check(m, 2, 9, 1024).second, 0u);
    // 448 is 512 - 64, the next smaller size that is a multiple of 64.
    EXPECT_EQ(material_check(m, 3, 2, 448).second, 0u);
    Bytes no_dq = m;
    // Byte 8 * 7 + 4 = 60 is the length of dQ. Such material still passes the check, as the test
    // above shows, but CRT needs the complete set.
    km::wire::put32(no_dq, 8 * 7 + 4, 0);
    EXPECT_EQ(material_check(no_dq, 3, 2, 1024).second, 0u);
}

}  // namespace
}  // namespace vesk::test::asym
