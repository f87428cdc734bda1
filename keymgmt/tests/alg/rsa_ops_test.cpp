// RSA operations through BEGIN, UPDATE and FINISH with OpenSSL as the
// oracle: every signature tessera makes verifies with OpenSSL and every
// signature OpenSSL makes verifies in tessera, for PKCS#1 v1.5 with each
// digest (NONE included), PSS with the salt as long as the digest and raw
// RSA; OAEP (label hash the digest, MGF1 over SHA-1), PKCS#1 v1.5 and raw
// encryption both ways; the size limits of each padding; BEGIN's checks;
// and the refusals that keep decryption from being an oracle: one library
// call per bad padding, and representatives at or above n refused before
// the library sees them.
#include "asym_fixture.h"

namespace vesk::test::asym {
namespace {

// For a padding, unsupported means that none was given or that it does not suit the purpose, and
// incompatible that the key does not list it. For a digest, unsupported means none was given;
// incompatible covers a clash with the padding, the key's size or its list.
constexpr int32_t kUnsupportedPadding = -10;
constexpr int32_t kIncompatiblePadding = -11;
constexpr int32_t kUnsupportedDigest = -12;
constexpr int32_t kIncompatibleDigest = -13;
constexpr int32_t kIncompatiblePurpose = -3;

constexpr uint32_t kDigests[] = {km::kDigestNone,   km::kDigestMd5,    km::kDigestSha1,  km::kDigestSha224,
                                 km::kDigestSha256, km::kDigestSha384, km::kDigestSha512};

// A digest for which md_of gives no EVP_MD counts as 0 bytes long.
uint32_t digest_bytes(uint32_t digest) {
    const EVP_MD *md = md_of(digest);
    return md != nullptr ? static_cast<uint32_t>(EVP_MD_get_size(md)) : 0;
}

class RsaOpsTest : public AsymTest {
protected:
    // One imported key per size, its blob and OpenSSL's view of it.
    struct Key {
        Pkey pkey = no_key();
        Bytes blob;
        // The length of the modulus in bytes, 256 for a 2048-bit key. Signatures, ciphertexts and
        // the limits in these tests are all measured against it.
        size_t k = 0;
    };
    // Checks with EXPECT, since a function that returns a value cannot use gtest's ASSERT macros.
    // Parameters in extra are passed on to rsa_params for the import.
    Key key(const char *name, const Params &extra = {}) {
        Key out;
        out.pkey = load_key(name);
        EXPECT_TRUE(out.pkey);
        out.blob = import_pkcs8(rsa_params(extra), pkcs8_der(out.pkey.get()));
        out.k = static_cast<size_t>(EVP_PKEY_get_size(out.pkey.get()));
        return out;
    }
    // Asked for at width k so that it can be sent as a k-byte message, ciphertext or signature.
    Bytes modulus(const Key &key) { return key_number(key.pkey.get(), "n", key.k); }
};

// PKCS#1 v1.5 with every digest and PSS with every digest that fits, at
// every key size: tessera signs and OpenSSL verifies, OpenSSL signs and
// tessera verifies, a changed byte fails.
TEST_F(RsaOpsTest, SignaturesVerifyBothWaysWithOpenSsl) {
    for (const char *name : {"rsa1024.pem", "rsa2048.pem", "rsa3072.pem", "rsa4096.pem"}) {
        const Key key_ = key(name);
        for (uint32_t padding : {km::kPadPkcs1Sign, km::kPadRsaPss}) {
            for (uint32_t digest : kDigests) {
                // PSS with a salt as long as the digest needs twice the digest plus 2 bytes. On
                // 1024 bits SHA-384 fits with 98 of 128 bytes, while SHA-512 would need 130 and is
                // left out. PSS has no form without a digest.
                if (padding == km::kPadRsaPss && (digest == km::kDigestNone || key_.k < 2 * digest_bytes(digest) + 2))
                    continue;
                SCOPED_TRACE(std::string(name) + " padding " + std::to_string(padding) + " digest " +
                             std::to_string(digest));
                // A digest-NONE PKCS#1 message fits k - 11 bytes; the others stream.
                const Bytes msg = ascending(digest == km::kDigestNone ? key_.k - 11 : 300);
                int32_t st = 0;
                const Bytes sig = op(km::kPurposeSign, key_.blob, op_params(padding, digest), msg, &st);
                ASSERT_EQ(st, 0);
                ASSERT_EQ(sig.size(), key_.k);
                EXPECT_TRUE(ossl_rsa_verify(key_.pkey.get(), padding, digest, msg, sig));

                const Bytes theirs = ossl_rsa_sign(key_.pkey.get(), padding, digest, msg);
                ASSERT_EQ(theirs.size(), key_.k);
                op(km::kPurposeVerify, key_.blob, op_params(padding, digest), msg, &st, theirs);
                EXPECT_EQ(st, 0);
                Bytes bad = theirs;
                // Changes one bit in the middle. The leading bytes stay, so the value all but
                // certainly remains below n and the refusal comes from the signature check, not
                // from the range check.
                bad[key_.k / 2] ^= 0x01;
                op(km::kPurposeVerify, key_.blob, op_params(padding, digest), msg, &st, bad);
                EXPECT_EQ(st, kVerificationFailed);
            }
        }
    }
}

// A message in several UPDATEs is the same message.
TEST_F(RsaOpsTest, SigningStreamsTheMessageThroughTheDigest) {
    const Key key_ = key("rsa2048.pem");
    const Bytes msg = ascending(1000);
    std::vector<Bytes> pieces;
    // 1000 bytes give three pieces of 333 and a last one of a single byte; min keeps that last
    // piece inside the message.
    for (size_t at = 0; at < msg.size(); at += 333) pieces.emplace_back(msg.begin() + at, msg.begin() + std::min(msg.size(), at + 333));
    const Bytes sig = run(km::kPurposeSign, key_.blob, op_params(km::kPadRsaPss, km::kDigestSha384), pieces);
    EXPECT_TRUE(ossl_rsa_verify(key_.pkey.get(), km::kPadRsaPss, km::kDigestSha384, msg, sig));
}

TEST_F(RsaOpsTest, RawSigningTakesMessagesBelowTheModulus) {
    const Key key_ = key("rsa2048.pem");
    Bytes n = modulus(key_);
    Bytes below = n;
    below[key_.k - 1] ^= 0x01;  // n is odd: n - 1
    // The limit is on the value as well as the length. n - 1 passes and n does not, while k + 1
    // zero bytes are refused for their length although the number they hold is 0. A short message
    // counts as if zeros stood before it.
    struct Case {
        const char *name;
        Bytes msg;
        int32_t status;
    } cases[] = {
        {"three bytes, right-aligned", {0x01, 0x02, 0x03}, 0},
        {"empty, k zero bytes", {}, 0},
        {"k bytes, n - 1", below, 0},
        {"k bytes, n itself", n, kInvalidArgument},
        {"k bytes of 0xFF", Bytes(key_.k, 0xFF), kInvalidArgument},
        {"k + 1 bytes", Bytes(key_.k + 1, 0x00), kInvalidInputLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t st = 0;
        const Bytes sig = op(km::kPurposeSign, key_.blob, op_params(km::kPadNone, km::kDigestNone), c.msg, &st);
        // The expected status is asserted first, so sig is handed to OpenSSL only in the rows
        // where signing succeeded.
        ASSERT_EQ(st, c.status);
        if (st == 0) {
            EXPECT_TRUE(ossl_rsa_verify(key_.pkey.get(), km::kPadNone, km::kDigestNone, c.msg, sig));
        }
    }
}

TEST_F(RsaOpsTest, Pkcs1SignatureWithoutDigestTakesAtMostKMinus11Bytes) {
    const Key key_ = key("rsa1024.pem");
    int32_t st = 0;
    // The padding takes at least 11 bytes: 00 01, eight times FF and 00. With k = 128 that leaves
    // 117 for the message, and 118 is one too many.
    op(km::kPurposeSign, key_.blob, op_params(km::kPadPkcs1Sign, km::kDigestNone), Bytes(key_.k - 10, 7), &st);
    EXPECT_EQ(st, kInvalidInputLength);
}

// The size check before the library uses each digest's own DigestInfo
// prefix (MD5 18 bytes, SHA-224 19): on a 256-bit key neither fits, and
// the refusal comes before any library call.
TEST_F(RsaOpsTest, Pkcs1SignatureSizesCountTheDigestInfoPrefix) {
    // k is 32 here. With the padding's 11 bytes MD5 needs 18 + 16 + 11 = 45 and SHA-224 needs 19 +
    // 28 + 11 = 58, so both must be refused by size.
    const Bytes blob = generate(rsa_params({P(km::kTagKeySize, 256), P(km::kTagRsaPublicExponent, 65537)}));
    for (uint32_t digest : {km::kDigestMd5, km::kDigestSha224}) {
        SCOPED_TRACE(digest);
        int32_t st = 0;
        op(km::kPurposeSign, blob, op_params(km::kPadPkcs1Sign, digest), ascending(8), &st);
        EXPECT_EQ(st, kInvalidInputLength);
    }
    // The status alone does not tell who refused; that the library's failure line is missing from
    // the log does.
    EXPECT_EQ(count_logged("km2_rsa_sign_hash failed with ret: -1"), 0u) << "refused before the library";
}

TEST_F(RsaOpsTest, EncryptionRoundTripsWithOpenSsl) {
    for (const char *name : {"rsa1024.pem", "rsa2048.pem", "rsa4096.pem"}) {
        const Key key_ = key(name);
        // OAEP takes twice the digest plus 2 bytes, 42 for SHA-1 and 66 for SHA-256. On 1024 bits
        // that leaves 86 and 62 bytes for the message.
        struct Case {
            uint32_t padding, digest;
            size_t max;  // the longest message
        } cases[] = {
            {km::kPadRsaOaep, km::kDigestSha1, key_.k - 42},
            {km::kPadRsaOaep, km::kDigestSha256, key_.k - 66},
            {km::kPadPkcs1Encrypt, km::kDigestNone, key_.k - 11},
        };
        for (const Case &c : cases) {
            // The empty message matters for decryption too: it has to come back as a success with
            // no bytes, not as a failure.
            for (size_t len : {size_t{0}, size_t{1}, c.max}) {
                SCOPED_TRACE(std::string(name) + " padding " + std::to_string(c.padding) + " digest " +
                             std::to_string(c.digest) + " length " + std::to_string(len));
                const Bytes msg = ascending(len, 0x41);
                int32_t st = 0;
                const Bytes ct = op(km::kPurposeEncrypt, key_.blob, op_params(c.padding, c.digest), msg, &st);
                ASSERT_EQ(st, 0);
                ASSERT_EQ(ct.size(), key_.k);
                // Both paddings are random, so two ciphertexts of one message differ. Agreement is
                // tested by letting each side open what the other has made.
                EXPECT_EQ(ossl_rsa_decrypt(key_.pkey.get(), c.padding, c.digest, ct), msg);
                const Bytes theirs = ossl_rsa_encrypt(key_.pkey.get(), c.padding, c.digest, msg);
                EXPECT_EQ(op(km::kPurposeDecrypt, key_.blob, op_params(c.padding, c.digest), theirs, &st), msg);
                EXPECT_EQ(st, 0);
            }
            SCOPED_TRACE("one byte too long");
            int32_t st = 0;
            // One byte above each row's maximum, so together with the loop this pins the limit
            // from both sides.
            op(km::kPurposeEncrypt, key_.blob, op_params(c.padding, c.digest), Bytes(c.max + 1, 0x41), &st);
            EXPECT_EQ(st, kInvalidInputLength);
        }
    }
}

TEST_F(RsaOpsTest, RawEncryptionRightAlignsAndStaysBelowTheModulus) {
    const Key key_ = key("rsa2048.pem");
    int32_t st = 0;
    const Bytes msg = {0x0A, 0x0B, 0x0C};
    const Bytes ct = op(km::kPurposeEncrypt, key_.blob, op_params(km::kPadNone, km::kDigestNone), msg, &st);
    ASSERT_EQ(st, 0);
    // Raw decryption returns the whole block and removes nothing, so the three bytes come back
    // behind k - 3 = 253 zeros, from OpenSSL and from tessera alike.
    Bytes expected(key_.k - 3, 0);
    expected.insert(expected.end(), msg.begin(), msg.end());
    EXPECT_EQ(ossl_rsa_decrypt(key_.pkey.get(), km::kPadNone, km::kDigestNone, ct), expected);
    EXPECT_EQ(op(km::kPurposeDecrypt, key_.blob, op_params(km::kPadNone, km::kDigestNone), ct, &st), expected);
    // The modulus is k bytes long and passes a length check; it is refused because the value must
    // be below n.
    op(km::kPurposeEncrypt, key_.blob, op_params(km::kPadNone, km::kDigestNone), modulus(key_), &st);
    EXPECT_EQ(st, kInvalidArgument);
}

TEST_F(RsaOpsTest, DecryptionTakesExactlyKBytes) {
    const Key key_ = key("rsa2048.pem");
    for (uint32_t padding : {km::kPadRsaOaep, km::kPadPkcs1Encrypt}) {
        SCOPED_TRACE(padding);
        const Bytes ct = ossl_rsa_encrypt(key_.pkey.get(), padding, km::kDigestSha256, ascending(10));
        int32_t st = 0;
        // Without its first byte the ciphertext has k - 1 = 255 bytes. It is refused for its
        // length, not filled up with a zero as a short raw message is.
        op(km::kPurposeDecrypt, key_.blob, op_params(padding, km::kDigestSha256), Bytes(ct.begin() + 1, ct.end()), &st);
        EXPECT_EQ(st, kInvalidInputLength);
        op(km::kPurposeDecrypt, key_.blob, op_params(padding, km::kDigestSha256), {}, &st);
        EXPECT_EQ(st, kInvalidArgument) << "no data at all";
    }
}

// A bad padding costs one library decryption, no second try: the failure
// log line stands once per library call.
TEST_F(RsaOpsTest, ABadPaddingIsDecryptedOnce) {
    const Key key_ = key("rsa2048.pem");
    for (uint32_t padding : {km::kPadRsaOaep, km::kPadPkcs1Encrypt}) {
        SCOPED_TRACE(padding);
        // The changed ciphertext opens to a random block; about one in 500
        // still reads as a PKCS#1 v1.5 block, so take one whose second byte
        // is not 02.
        Bytes ct;
        // OpenSSL opens the block without removing any padding, and the loop repeats while the
        // second byte is 02. If that raw decryption fails, value_or supplies two zero bytes and
        // the loop ends.
        do {
            ct = ossl_rsa_encrypt(key_.pkey.get(), padding, km::kDigestSha256, ascending(10));
            // The change comes before the first byte is cleared, and both before the block is
            // examined, so the loop judges the very bytes that are sent.
            ct[key_.k - 1] ^= 0x5A;
            ct[0] = 0;  // below n
        } while (ossl_rsa_decrypt(key_.pkey.get(), km::kPadNone, km::kDigestNone, ct).value_or(Bytes(2, 0)).at(1) == 0x02);
        // The log keeps the lines of the previous padding, so the count is taken anew here and
        // compared as a difference.
        const size_t before = count_logged("km2_rsa_decrypt failed with ret: -1");
        int32_t st = 0;
        op(km::kPurposeDecrypt, key_.blob, op_params(padding, km::kDigestSha256), ct, &st);
        // The same status as for a ciphertext at or above n in the next test, so a caller cannot
        // tell a bad padding from a bad range.
        EXPECT_EQ(st, kUnknownError);
        EXPECT_EQ(count_logged("km2_rsa_decrypt failed with ret: -1"), before + 1);
    }
}

// RFC 8017: a ciphertext or signature representative not below n is out
// of range; the library never sees it.
TEST_F(RsaOpsTest, RepresentativesNotBelowTheModulusAreRefused) {
    const Key key_ = key("rsa2048.pem");
    const Bytes n = modulus(key_);
    Bytes n_plus_2 = n;
    n_plus_2[key_.k - 1] = static_cast<uint8_t>(n_plus_2[key_.k - 1] + 2);
    // n itself shows that the comparison is strict, and k bytes of 0xFF are the largest value that
    // still has the right length.
    for (const Bytes &value : {n, n_plus_2, Bytes(key_.k, 0xFF)}) {
        for (uint32_t padding : {km::kPadRsaOaep, km::kPadPkcs1Encrypt}) {
            SCOPED_TRACE(padding);
            const size_t before = count_logged("km2_rsa_decrypt failed with ret: -1");
            int32_t st = 0;
            op(km::kPurposeDecrypt, key_.blob, op_params(padding, km::kDigestSha256), value, &st);
            EXPECT_EQ(st, kUnknownError);
            EXPECT_EQ(count_logged("km2_rsa_decrypt failed with ret: -1"), before) << "no library call";
        }
        for (uint32_t padding : {km::kPadRsaPss, km::kPadPkcs1Sign}) {
            int32_t st = 0;
            // The signature has the right length, so nothing but its value is left to refuse.
            op(km::kPurposeVerify, key_.blob, op_params(padding, km::kDigestSha256), ascending(10), &st, value);
            EXPECT_EQ(st, kVerificationFailed);
            // FINISH answers a bad range and a wrong signature alike, so the log is what shows
            // that the range check did it.
            EXPECT_TRUE(logged_failure("rsa_finish", kInvalidArgument)) << "refused by the range check";
        }
        int32_t st = 0;
        // Raw decryption has no padding whose state could leak, and it names the bad argument
        // instead of answering kUnknownError.
        op(km::kPurposeDecrypt, key_.blob, op_params(km::kPadNone, km::kDigestNone), value, &st);
        EXPECT_EQ(st, kInvalidArgument) << "raw decryption";
    }
}

TEST_F(RsaOpsTest, VerifyNeedsASignatureOfKBytes) {
    const Key key_ = key("rsa2048.pem");
    const Bytes msg = ascending(32);
    const Bytes sig = ossl_rsa_sign(key_.pkey.get(), km::kPadPkcs1Sign, km::kDigestSha256, msg);
    int32_t st = 0;
    // One byte short, the signature counts as a failed verification. Decryption, in contrast,
    // answers a ciphertext of the wrong length with kInvalidInputLength.
    op(km::kPurposeVerify, key_.blob, op_params(km::kPadPkcs1Sign, km::kDigestSha256), msg, &st,
       Bytes(sig.begin() + 1, sig.end()));
    EXPECT_EQ(st, kVerificationFailed);
    op(km::kPurposeVerify, key_.blob, op_params(km::kPadPkcs1Sign, km::kDigestSha256), msg, &st);
    EXPECT_EQ(st, kVerificationFailed) << "no signature";
}

TEST_F(RsaOpsTest, BeginChecksTheRequestAgainstPaddingDigestAndKey) {
    const Key full = key("rsa1024.pem");
    // A key that may only sign with SHA-256 and PKCS#1 v1.5.
    const Params narrow = {P(km::kTagAlgorithm, km::kAlgRsa), Pbool(km::kTagNoAuthRequired),
                           P(km::kTagPurpose, km::kPurposeSign), P(km::kTagDigest, km::kDigestSha256),
                           P(km::kTagPadding, km::kPadPkcs1Sign)};
    const Bytes narrow_blob = import_pkcs8(narrow, pkcs8_der(full.pkey.get()));
    // Rows point to one of the two blobs, which must outlive the table. Where several rules could
    // apply, the row shows which one answers: a signing padding used to encrypt is unsupported
    // although the key itself is a full one. PSS with SHA-512 fails on 1024 bits because 130 bytes
    // do not fit into 128.
    struct Case {
        const char *name;
        const Bytes *blob;
        uint32_t purpose;
        Params params;
        int32_t status;
    } cases[] = {
        {"no padding", &full.blob, km::kPurposeSign, {P(km::kTagDigest, km::kDigestSha256)}, kUnsupportedPadding},
        {"PSS verify without digest", &full.blob, km::kPurposeVerify, {P(km::kTagPadding, km::kPadRsaPss)},
         kUnsupportedDigest},
        {"OAEP without digest", &full.blob, km::kPurposeEncrypt, {P(km::kTagPadding, km::kPadRsaOaep)},
         kUnsupportedDigest},
        {"PSS with SHA-512 on 1024 bits", &full.blob, km::kPurposeVerify, op_params(km::kPadRsaPss, km::kDigestSha512),
         kIncompatibleDigest},
        {"PSS with digest NONE", &full.blob, km::kPurposeSign, op_params(km::kPadRsaPss, km::kDigestNone),
         kIncompatibleDigest},
        {"OAEP with digest NONE", &full.blob, km::kPurposeDecrypt, op_params(km::kPadRsaOaep, km::kDigestNone),
         kIncompatibleDigest},
        {"raw with a digest", &full.blob, km::kPurposeSign, op_params(km::kPadNone, km::kDigestSha256),
         kIncompatibleDigest},
        {"a signing padding to encrypt", &full.blob, km::kPurposeEncrypt,
         op_params(km::kPadPkcs1Sign, km::kDigestSha256), kUnsupportedPadding},
        {"an encryption padding to sign", &full.blob, km::kPurposeSign,
         op_params(km::kPadPkcs1Encrypt, km::kDigestSha256), kUnsupportedPadding},
        {"PKCS7", &full.blob, km::kPurposeEncrypt, op_params(km::kPadPkcs7, km::kDigestNone), kUnsupportedPadding},
        {"a digest the key lacks", &narrow_blob, km::kPurposeSign, op_params(km::kPadPkcs1Sign, km::kDigestSha1),
         kIncompatibleDigest},
        {"a padding the key lacks", &narrow_blob, km::kPurposeSign, op_params(km::kPadRsaPss, km::kDigestSha256),
         kIncompatiblePadding},
        {"a purpose the key lacks", &narrow_blob, km::kPurposeDecrypt,
         op_params(km::kPadPkcs1Encrypt, km::kDigestNone), kIncompatiblePurpose},
        {"public operations need no authorisation", &narrow_blob, km::kPurposeVerify,
         op_params(km::kPadRsaPss, km::kDigestSha1), 0},
        {"PKCS#1 signing takes digest NONE", &full.blob, km::kPurposeSign,
         op_params(km::kPadPkcs1Sign, km::kDigestNone), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        km::BeginResult b;
        const int32_t st = km().begin(c.purpose, *c.blob, c.params, &b);
        EXPECT_EQ(st, c.status);
        // A successful BEGIN holds an operation open until FINISH or ABORT, so it is closed here
        // before the next row.
        if (st == 0) {
            EXPECT_EQ(km().abort(b.handle), 0);
        }
    }
}

TEST_F(RsaOpsTest, CollectedMessagesStopAtKBytes) {
    const Key key_ = key("rsa1024.pem");
    km::BeginResult b;
    // Raw signing has no digest to feed, so the message itself is collected across UPDATEs, up to
    // k bytes.
    ASSERT_EQ(km().begin(km::kPurposeSign, key_.blob, op_params(km::kPadNone, km::kDigestNone), &b), 0);
    km::UpdateResult u;
    ASSERT_EQ(km().update(b.handle, {}, Bytes(key_.k - 1, 0x11), &u), 0);
    EXPECT_EQ(u.consumed, key_.k - 1);
    // 127 bytes are already held and two more make 129, over k = 128. The excess is refused at
    // this UPDATE and not put off until FINISH.
    EXPECT_EQ(km().update(b.handle, {}, Bytes(2, 0x11), &u), kInvalidInputLength);
    EXPECT_EQ(km().abort(b.handle), kInvalidHandle) << "the failed UPDATE ended the operation";
}

TEST_F(RsaOpsTest, OutputRoomOfKBytesIsNeeded) {
    const Key key_ = key("rsa2048.pem");
    // One byte short of the result. The setting holds for both operations below.
    km().output_slack = key_.k - 1;
    int32_t st = 0;
    // An empty message is valid for PSS and for OAEP, so the missing room is the one reason left
    // for a refusal.
    op(km::kPurposeSign, key_.blob, op_params(km::kPadRsaPss, km::kDigestSha256), {}, &st);
    EXPECT_EQ(st, kInsufficientBuffer);
    op(km::kPurposeEncrypt, key_.blob, op_params(km::kPadRsaOaep, km::kDigestSha256), {}, &st);
    EXPECT_EQ(st, kInsufficientBuffer);
}

}  // namespace
}  // namespace vesk::test::asym
