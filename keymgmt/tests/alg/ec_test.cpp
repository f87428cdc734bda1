// EC keys on P-224, P-256, P-384 and P-521 through tessera's key commands
// with OpenSSL as the oracle: generation from a curve or a size, import of
// the raw material layout (d, X and Y taken from keys made by openssl
// genpkey) and its refusals, export as OpenSSL's SubjectPublicKeyInfo or
// the raw layout, and ECDSA both ways with every digest, NONE included.
#include "asym_fixture.h"

namespace vesk::test::asym {
namespace {

constexpr int32_t kUnsupportedKeySize = -6;
constexpr int32_t kIncompatibleKeyFormat = -18;
// Import answers this when the material itself is well formed but a size or curve parameter names
// something else, as with size 384 beside a P-256 key.
constexpr int32_t kImportMismatch = -44;

// The field bytes is bits rounded up to whole bytes, so P-521 has (521 + 7) / 8 = 66. The tests
// use it as the width of d, X, Y, r and s alike.
struct Curve {
    const char *file;
    uint32_t id, bits;
    size_t bytes;
};
// Tests pick rows by index, kCurves[1] for P-256 and kCurves[3] for P-521, so the rows must stay
// in the order of their ids.
constexpr Curve kCurves[] = {
    {"ec_p224.pem", 0, 224, 28}, {"ec_p256.pem", 1, 256, 32}, {"ec_p384.pem", 2, 384, 48}, {"ec_p521.pem", 3, 521, 66}};

constexpr uint32_t kDigests[] = {km::kDigestNone,   km::kDigestMd5,    km::kDigestSha1,  km::kDigestSha224,
                                 km::kDigestSha256, km::kDigestSha384, km::kDigestSha512};

// Takes the three numbers as they are given, without a width of its own, so the refusal cases can
// pass a short d or a size that does not fit the point.
Bytes material_of(uint32_t bits, const Bytes &d, const Bytes &x, const Bytes &y) { return ec_raw_material(bits, d, x, y); }

// Asks for the numbers at the curve's full width: a d with leading zero bytes must still fill its
// field, or the material would be shorter than 28 + 3 * bytes.
Bytes material_of(EVP_PKEY *key, const Curve &c) {
    const auto [x, y] = ec_point(key, c.bytes);
    return material_of(c.bits, key_number(key, "priv", c.bytes), x, y);
}

class EcTest : public AsymTest {
protected:
    // The base fixture must be up before the version is raised. From HAL 3.1 on, export writes a
    // SubjectPublicKeyInfo; EcRawExportTest has no such step and gets the raw layout.
    void SetUp() override {
        AsymTest::SetUp();
        use_hal_3_1();
    }
    // A blob whose header does not decode yields default characteristics instead of an access to
    // an empty optional, so the caller's comparison reports the failure.
    static km::KeyCharacteristics header_of(const Bytes &blob) {
        return km::decode_key_header(blob.data(), blob.size()).value_or(km::KeyCharacteristics{});
    }
    // A caller that passes status judges the result itself; without it, a status other than 0
    // fails the test. The check is an EXPECT because gtest's ASSERT macros cannot stand in a
    // function that returns a value.
    Bytes import_raw(const Params &params, const Bytes &material, int32_t *status = nullptr) {
        Bytes blob;
        const int32_t st = km().import_key(ec_params(params), km::kFormatPkcs8, material, &blob);
        if (status) *status = st;
        else EXPECT_EQ(st, 0);
        return blob;
    }
    // Both ways with OpenSSL, and a changed signature fails.
    void check_signatures(const Bytes &blob, EVP_PKEY *pub, const Curve &c) {
        for (uint32_t digest : kDigests) {
            SCOPED_TRACE("digest " + std::to_string(digest));
            // With digest NONE the message takes the place of the hash, so it gets exactly the
            // curve's byte length, 66 on P-521. The real digests hash 200 bytes.
            const Bytes msg = ascending(digest == km::kDigestNone ? c.bytes : 200);
            int32_t st = 0;
            const Bytes rs = op(km::kPurposeSign, blob, {P(km::kTagDigest, digest)}, msg, &st);
            // A failed ASSERT leaves this helper but not the test that called it, so the caller
            // goes on with its next curve.
            ASSERT_EQ(st, 0);
            // r and s each fill the curve's width, 2 * 66 = 132 bytes on P-521. The conversions
            // below get no width, so the total length is what tells them where s begins.
            ASSERT_EQ(rs.size(), 2 * c.bytes);
            EXPECT_TRUE(ossl_ecdsa_verify(pub, digest, msg, ecdsa_der(rs)));
            // tessera's own signature verifies in tessera too.
            op(km::kPurposeVerify, blob, {P(km::kTagDigest, digest)}, msg, &st, ecdsa_verify_form(rs));
            EXPECT_EQ(st, 0);
        }
    }
    // Needs the private half on OpenSSL's side. The generation test holds just the exported public
    // key, so this direction is covered with imported keys.
    void check_their_signatures(const Bytes &blob, EVP_PKEY *priv, const Curve &c) {
        for (uint32_t digest : kDigests) {
            SCOPED_TRACE("digest " + std::to_string(digest));
            const Bytes msg = ascending(digest == km::kDigestNone ? c.bytes : 150);
            // DER integers drop leading zeros, so r and s are widened back to c.bytes each;
            // without that the offset changed below could fall in the wrong number.
            const Bytes rs = ecdsa_raw(ossl_ecdsa_sign(priv, digest, msg), c.bytes);
            ASSERT_EQ(rs.size(), 2 * c.bytes);
            int32_t st = 0;
            op(km::kPurposeVerify, blob, {P(km::kTagDigest, digest)}, msg, &st, ecdsa_verify_form(rs));
            EXPECT_EQ(st, 0);
            Bytes bad = rs;
            // Index c.bytes + 3 lies in s, 35 of 64 on P-256. r stays as it was, so the failure
            // shows that s takes part in the check.
            bad[c.bytes + 3] ^= 0x40;
            op(km::kPurposeVerify, blob, {P(km::kTagDigest, digest)}, msg, &st, ecdsa_verify_form(bad));
            EXPECT_EQ(st, kVerificationFailed);
        }
    }
};

TEST_F(EcTest, GeneratedKeysSignForOpenSslOnEveryCurve) {
    for (const Curve &c : kCurves) {
        SCOPED_TRACE(c.bits);
        // Only the curve is given, so the size read back from the header on the next line was
        // derived from it.
        const Bytes blob = generate(ec_params({P(km::kTagEcCurve, c.id)}));
        EXPECT_EQ(header_of(blob).key_size, c.bits);
        const Bytes material = read_material(blob);
        // The header is seven 32-bit words: the size, then an offset and a length for d, X and Y.
        // P-256 gives 28 + 3 * 32 = 124 bytes, P-521 gives 28 + 3 * 66 = 226.
        EXPECT_EQ(material.size(), 28 + 3 * c.bytes);
        const Bytes spki = export_key(blob);
        Pkey pub = spki_key(spki);
        ASSERT_TRUE(pub);
        // Parsing alone would accept other encodings of the same key; writing it again and
        // comparing shows that tessera's bytes are the ones OpenSSL would write.
        EXPECT_EQ(spki_der(pub.get()), spki);
        EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), static_cast<int>(c.bits));
        const auto [x, y] = ec_point(pub.get(), c.bytes);
        // The export carries no d, so d is copied from the material itself and this line proves
        // the header, X and Y. That d belongs to the point is shown by the signatures that follow.
        EXPECT_EQ(material, material_of(c.bits, Bytes(material.begin() + 28, material.begin() + 28 + c.bytes), x, y))
            << "the header and d || X || Y";
        check_signatures(blob, pub.get(), c);
    }
}

TEST_F(EcTest, ImportedKeysExportAndSignAsOpenSslSees) {
    for (const Curve &c : kCurves) {
        SCOPED_TRACE(c.bits);
        Pkey key = load_key(c.file);
        ASSERT_TRUE(key);
        // No size and no curve are passed, so both values checked below come from the material.
        const Bytes blob = import_raw({}, material_of(key.get(), c));
        const km::KeyCharacteristics h = header_of(blob);
        // A size computed from the field width would be 66 * 8 = 528 on P-521, not 521.
        EXPECT_EQ(h.key_size, c.bits) << "the curve's bits, also for P-521";
        EXPECT_EQ(h.ec_curve, c.id);
        EXPECT_EQ(export_key(blob), spki_der(key.get()));
        check_signatures(blob, key.get(), c);
        check_their_signatures(blob, key.get(), c);
    }
}

// Size or curve alone is enough and the other is derived from it. Given together they must agree,
// and a contradiction has another status than a size or curve that is not known.
TEST_F(EcTest, KeySizeAndCurveAreReconciled) {
    // The fields bits and curve are compared only in rows with status 0; in the refusals they are
    // fillers.
    struct Case {
        const char *name;
        Params params;
        int32_t status;
        uint32_t bits, curve;
    } cases[] = {
        {"curve 3 alone", {P(km::kTagEcCurve, 3)}, 0, 521, 3},
        {"size 256 alone", {P(km::kTagKeySize, 256)}, 0, 256, 1},
        {"size 384 and its curve", {P(km::kTagKeySize, 384), P(km::kTagEcCurve, 2)}, 0, 384, 2},
        {"size 256 with curve 0", {P(km::kTagKeySize, 256), P(km::kTagEcCurve, 0)}, kInvalidArgument, 0, 0},
        {"size 255", {P(km::kTagKeySize, 255)}, kUnsupportedKeySize, 0, 0},
        {"curve 4", {P(km::kTagEcCurve, 4)}, kUnsupportedKeySize, 0, 0},
        {"neither", {}, kUnsupportedKeySize, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes blob;
        // ASSERT rather than EXPECT, since the lines below decode the blob and would have nothing
        // to read after an unexpected refusal.
        ASSERT_EQ(km().generate_key(ec_params(c.params), &blob), c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(header_of(blob).key_size, c.bits);
        EXPECT_EQ(header_of(blob).ec_curve, c.curve);
        EXPECT_EQ(read_material(blob).size(), 28 + 3 * ((c.bits + 7) / 8));
    }
}

TEST_F(EcTest, ImportTakesOnlyAKeyPairOfItsCurve) {
    Pkey key = load_key("ec_p256.pem");
    Pkey other = load_key("ec_p384.pem");
    const Curve &c = kCurves[1];
    const Bytes good = material_of(key.get(), c);
    // Cuts the 124 bytes of P-256 material at its fields: header to 28, d to 60, X to 92, Y to the
    // end.
    const Bytes d(good.begin() + 28, good.begin() + 60), x(good.begin() + 60, good.begin() + 92),
        y(good.begin() + 92, good.end());
    // A private number must lie from 1 to n - 1. The rows "d = 0" and "d = n" take the nearest
    // value outside at either end.
    const Bytes n = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                     0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
    Bytes x_changed = x;
    x_changed[31] ^= 1;
    Bytes d_changed = d;
    // Changes d by one. It keeps its length, so the refusal has to come from comparing the point d
    // gives with X and Y.
    d_changed[31] ^= 1;
    Bytes outside = good;
    // The word at 24 is Y's length. Y starts at 92, and 92 + 33 = 125 is one more than the 124
    // bytes of the material.
    km::wire::put32(outside, 24, 33);  // Y one byte past the end
    Bytes backwards = good;             // Y's field before X's
    // The word at 20 is Y's offset. Moved to 28 the field ends at 60, well inside the material, so
    // a bounds check alone would let it pass and the order has to be checked too.
    km::wire::put32(backwards, 20, 28);
    // The statuses tell the stages apart: a material shorter than its header, fields that lie
    // wrongly, numbers that make no key pair of the curve, and parameters that contradict a good
    // key.
    struct Case {
        const char *name;
        Params params;
        uint32_t format;
        Bytes material;
        int32_t status;
    } cases[] = {
        {"d of 31 bytes", {}, km::kFormatPkcs8, material_of(256, Bytes(d.begin() + 1, d.end()), x, y), kInvalidKeyBlob},
        {"all 31 bytes", {}, km::kFormatPkcs8,
         material_of(256, Bytes(d.begin() + 1, d.end()), Bytes(x.begin() + 1, x.end()), Bytes(y.begin() + 1, y.end())),
         kInvalidKeyBlob},
        {"word 0 names no curve", {}, km::kFormatPkcs8, material_of(255, d, x, y), kInvalidKeyBlob},
        {"word 0 names P-384", {}, km::kFormatPkcs8, material_of(384, d, x, y), kInvalidKeyBlob},
        {"d = 0", {}, km::kFormatPkcs8, material_of(256, Bytes(32, 0), x, y), kInvalidKeyBlob},
        {"d = n", {}, km::kFormatPkcs8, material_of(256, n, x, y), kInvalidKeyBlob},
        {"d of another point", {}, km::kFormatPkcs8, material_of(256, d_changed, x, y), kInvalidKeyBlob},
        {"X changed", {}, km::kFormatPkcs8, material_of(256, d, x_changed, y), kInvalidKeyBlob},
        {"a field past the end", {}, km::kFormatPkcs8, outside, kInvalidInputLength},
        {"fields out of order", {}, km::kFormatPkcs8, backwards, kInvalidInputLength},
        {"shorter than the header", {}, km::kFormatPkcs8, Bytes(good.begin(), good.begin() + 27), kInsufficientBuffer},
        {"size 384 given", {P(km::kTagKeySize, 384)}, km::kFormatPkcs8, good, kImportMismatch},
        {"curve P-384 given", {P(km::kTagEcCurve, 2)}, km::kFormatPkcs8, good, kImportMismatch},
        {"raw format", {}, km::kFormatRaw, good, kIncompatibleKeyFormat},
        {"a P-384 key named P-256", {}, km::kFormatPkcs8,
         material_of(256, Bytes(32, 1), ec_point(other.get(), 48).first, ec_point(other.get(), 48).second),
         kInvalidKeyBlob},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        Bytes blob;
        EXPECT_EQ(km().import_key(ec_params(cs.params), cs.format, cs.material, &blob), cs.status);
    }
    // What generation writes is what import stores.
    const Bytes blob = import_raw({P(km::kTagKeySize, 256), P(km::kTagEcCurve, 1)}, good);
    EXPECT_EQ(read_material(blob), good);
}

// With digest NONE ECDSA reads the curve's byte length of the message: the
// rest is dropped, and OpenSSL, which cuts a long input to the order's
// bits, agrees on the whole message.
TEST_F(EcTest, DigestNoneSignsTheLeadingBytes) {
    // On P-256 the byte length and the order's bits agree, 32 * 8 = 256. On P-521 the 66 bytes
    // hold 528 bits, 7 more than the order has, so the cut to bits matters there.
    for (const Curve &c : {kCurves[1], kCurves[3]}) {
        SCOPED_TRACE(c.bits);
        Pkey key = load_key(c.file);
        const Bytes blob = import_raw({}, material_of(key.get(), c));
        const Bytes msg = ascending(100);
        int32_t st = 0;
        // The pieces are 10 and 90 bytes, so the cut falls inside the second: P-256 takes 22 bytes
        // of it, P-521 takes 56.
        const Bytes rs = run(km::kPurposeSign, blob, {P(km::kTagDigest, km::kDigestNone)},
                             {Bytes(msg.begin(), msg.begin() + 10), Bytes(msg.begin() + 10, msg.end())}, {}, &st);
        ASSERT_EQ(st, 0);
        ASSERT_EQ(rs.size(), 2 * c.bytes);
        EXPECT_TRUE(ossl_ecdsa_verify(key.get(), km::kDigestNone, msg, ecdsa_der(rs)));
        // The same signature verifies over the leading c.bytes alone, which shows that the tail
        // had no part in it.
        EXPECT_TRUE(ossl_ecdsa_verify(key.get(), km::kDigestNone, Bytes(msg.begin(), msg.begin() + c.bytes),
                                      ecdsa_der(rs)));
        // Nothing at all signs D zero bytes.
        const Bytes empty = op(km::kPurposeSign, blob, {P(km::kTagDigest, km::kDigestNone)}, {}, &st);
        ASSERT_EQ(st, 0);
        EXPECT_TRUE(ossl_ecdsa_verify(key.get(), km::kDigestNone, Bytes(c.bytes, 0), ecdsa_der(empty)));
    }
}

TEST_F(EcTest, VerifyTakesItsFieldsFromInsideTheSignature) {
    Pkey key = load_key("ec_p256.pem");
    const Bytes blob = import_raw({}, material_of(key.get(), kCurves[1]));
    const Bytes msg = ascending(50);
    // The verify form puts four words ahead of the numbers: offset and length of r, then of s.
    // Here r lies at 16 and s at 48, 80 bytes in total.
    const Bytes form = ecdsa_verify_form(ecdsa_raw(ossl_ecdsa_sign(key.get(), km::kDigestSha256, msg), 32));
    auto with = [&form](size_t at, uint32_t v) {
        Bytes b = form;
        km::wire::put32(b, at, v);
        return b;
    };
    Bytes leading_zero = form;  // r given as 33 bytes with a leading zero
    // The inserted byte moves s from 48 to 49, so r's length and s's offset must both follow. r is
    // still the same number, and the signature is accepted.
    leading_zero.insert(leading_zero.begin() + 16, 0);
    km::wire::put32(leading_zero, 4, 33);
    km::wire::put32(leading_zero, 8, 16 + 33);
    // In the wrapping row 0xFFFFFFF0 + 32 comes to 16 in 32 bits and would look as if it lay
    // inside the 80 bytes. That row has a status of its own; the other bad fields count as a
    // failed verification.
    struct Case {
        const char *name;
        Bytes signature;
        int32_t status;
    } cases[] = {
        {"as written", form, 0},
        {"r with a leading zero", leading_zero, 0},
        {"15 bytes", Bytes(form.begin(), form.begin() + 15), kVerificationFailed},
        {"s past the end", with(12, 33), kVerificationFailed},
        {"r offset past the end", with(0, 81), kVerificationFailed},
        {"offset and length wrap", with(8, 0xFFFFFFF0u), kInsufficientBuffer},
        {"empty r", with(4, 0), kVerificationFailed},
        {"none", {}, kVerificationFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t st = 0;
        op(km::kPurposeVerify, blob, {P(km::kTagDigest, km::kDigestSha256)}, msg, &st, c.signature);
        EXPECT_EQ(st, c.status);
    }
}

TEST_F(EcTest, BeginTakesSignAndVerifyWithADigestOfTheKey) {
    const Bytes blob = generate({P(km::kTagAlgorithm, km::kAlgEc), P(km::kTagEcCurve, 1), Pbool(km::kTagNoAuthRequired),
                                 P(km::kTagPurpose, km::kPurposeSign), P(km::kTagDigest, km::kDigestSha256)});
    // The key lists signing and SHA-256 alone. Verifying with SHA-1 is still accepted, as it uses
    // just the public half. A known digest the key lacks gives -13; a missing or unknown digest
    // gives -12.
    struct Case {
        const char *name;
        uint32_t purpose;
        Params params;
        int32_t status;
    } cases[] = {
        {"sign with its digest", km::kPurposeSign, {P(km::kTagDigest, km::kDigestSha256)}, 0},
        {"verify with any digest", km::kPurposeVerify, {P(km::kTagDigest, km::kDigestSha1)}, 0},
        {"sign with another digest", km::kPurposeSign, {P(km::kTagDigest, km::kDigestSha1)}, -13},
        {"no digest", km::kPurposeSign, {}, -12},
        {"digest 7", km::kPurposeVerify, {P(km::kTagDigest, 7)}, -12},
        {"encrypt", km::kPurposeEncrypt, {P(km::kTagDigest, km::kDigestSha256)}, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        km::BeginResult b;
        const int32_t st = km().begin(c.purpose, blob, c.params, &b);
        EXPECT_EQ(st, c.status);
        // A BEGIN that succeeds leaves an operation open, so it is aborted before the next row
        // begins another.
        if (st == 0) {
            EXPECT_EQ(km().abort(b.handle), 0);
        }
    }
    // One byte less than r and s take on P-256. The setting stays in force on the km object, so
    // this step comes after the table.
    km().output_slack = 63;
    int32_t st = 0;
    op(km::kPurposeSign, blob, {P(km::kTagDigest, km::kDigestSha256)}, {}, &st);
    EXPECT_EQ(st, kInsufficientBuffer) << "r || s needs 64 bytes";
}

// Kept apart from EcTest because that fixture raises the version in its SetUp, and the layout
// tested here is the one written below HAL 3.1.
class EcRawExportTest : public AsymTest {};

TEST_F(EcRawExportTest, BeforeHal31TheRawLayoutCarriesOnlyXAndY) {
    Pkey key = load_key("ec_p256.pem");
    const Bytes material = material_of(key.get(), kCurves[1]);
    Bytes blob;
    ASSERT_EQ(km().import_key(ec_params({P(km::kTagKeySize, 256)}), km::kFormatPkcs8, material, &blob), 0);
    const Bytes raw = export_key(blob);
    // Without d the layout takes 28 + 2 * 32 = 92 bytes. The header keeps its seven words, and X
    // moves up to 28 where d would otherwise lie.
    ASSERT_EQ(raw.size(), 92u);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 12), Bytes(12, 0)) << "no size, no d";
    EXPECT_EQ(km::wire::get32(raw.data() + 12), 28u);
    EXPECT_EQ(km::wire::get32(raw.data() + 16), 32u);
    EXPECT_EQ(km::wire::get32(raw.data() + 20), 60u);
    EXPECT_EQ(km::wire::get32(raw.data() + 24), 32u);
    EXPECT_EQ(Bytes(raw.begin() + 28, raw.end()), Bytes(material.begin() + 60, material.end()));
    // Leaves 91 bytes after the first 20 of the response, one short of the 92 that the layout
    // needs.
    km().blob_response_len = 20 + 91;
    Bytes out;
    EXPECT_EQ(km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out), kInsufficientBuffer);
}

}  // namespace
}  // namespace vesk::test::asym
