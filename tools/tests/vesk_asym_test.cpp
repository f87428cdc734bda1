// RSA and EC keys through vesk as a person uses them: private keys OpenSSL
// made are imported from PEM and DER, public keys leave as PEM and DER,
// and every signature and ciphertext is checked by OpenSSL both ways.
#include "testing/openssl_oracle.h"
#include "vesk_cli_fixture.h"

namespace {

using namespace vesk_cli_test;

using namespace vesk::test;
namespace km = vesk::km;

fs::path key_file(const std::string &name) { return fs::path(VESK_TEST_KEYS) / name; }
Pkey load_key(const std::string &name) { return load_pem_key(key_file(name).string()); }

// The oracle in the words vesk takes: "pss", "pkcs1", "oaep", "none";
// "sha256", "none" ("" for no digest).
uint32_t digest_value(const std::string &w) {
    static const std::pair<const char *, uint32_t> t[] = {
        {"sha1", km::kDigestSha1},     {"sha224", km::kDigestSha224}, {"sha256", km::kDigestSha256},
        {"sha384", km::kDigestSha384}, {"sha512", km::kDigestSha512}};
    for (const auto &e : t)
        if (w == e.first) return e.second;
    return km::kDigestNone;
}

uint32_t padding_value(const std::string &w, bool sign) {
    if (w == "pss") return km::kPadRsaPss;
    if (w == "oaep") return km::kPadRsaOaep;
    if (w == "pkcs1") return sign ? km::kPadPkcs1Sign : km::kPadPkcs1Encrypt;
    return km::kPadNone;
}

bool is_rsa(EVP_PKEY *k) { return EVP_PKEY_is_a(k, "RSA") == 1; }

// With a digest the message is hashed; with none it is signed as it is
// (ECDSA reads it as the hash, PKCS#1 v1.5 pads it without a DigestInfo,
// raw RSA takes it as a number).
Bytes ossl_sign(EVP_PKEY *k, const std::string &padding, const std::string &digest, const Bytes &msg) {
    if (!is_rsa(k)) return ossl_ecdsa_sign(k, digest_value(digest), msg);
    Bytes input = msg;
    const size_t size = static_cast<size_t>(EVP_PKEY_get_size(k));
    if (padding == "none" && input.size() < size) input.insert(input.begin(), size - input.size(), 0);
    return ossl_rsa_sign(k, padding_value(padding, true), digest_value(digest), input);
}

bool ossl_verifies(EVP_PKEY *k, const std::string &padding, const std::string &digest, const Bytes &msg,
                   const Bytes &sig) {
    if (!is_rsa(k)) return ossl_ecdsa_verify(k, digest_value(digest), msg, sig);
    return ossl_rsa_verify(k, padding_value(padding, true), digest_value(digest), msg, sig);
}

Bytes ossl_encrypt(EVP_PKEY *k, const std::string &padding, const std::string &digest, const Bytes &pt) {
    return ossl_rsa_encrypt(k, padding_value(padding, false), digest_value(digest), pt);
}

// Empty when OpenSSL refuses the ciphertext.
Bytes ossl_decrypt(EVP_PKEY *k, const std::string &padding, const std::string &digest, const Bytes &ct) {
    return ossl_rsa_decrypt(k, padding_value(padding, false), digest_value(digest), ct).value_or(Bytes{});
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 29 + i / 7);
    return b;
}

class VeskAsym : public VeskCli {
protected:
    // vesk signs `msg`; OpenSSL checks the signature with `pub`. OpenSSL
    // signs it with `priv`; vesk checks that signature, and refuses it for
    // a changed message.
    void signs_both_ways(const fs::path &blob, EVP_PKEY *priv, const std::vector<std::string> &how,
                         const std::string &padding, const std::string &digest, const Bytes &msg) {
        spit(file("msg"), str_of(msg));
        std::vector<std::string> sign = {"km", "sign", "-k", blob, "-i", file("msg"), "-o", file("sig")};
        sign.insert(sign.end(), how.begin(), how.end());
        ok(sign);
        const Bytes sig = bytes_of(slurp(file("sig")));
        EXPECT_TRUE(ossl_verifies(priv, padding, digest, msg, sig)) << "OpenSSL refuses vesk's signature";

        const Bytes theirs = ossl_sign(priv, padding, digest, msg);
        ASSERT_FALSE(theirs.empty());
        spit(file("theirs"), str_of(theirs));
        std::vector<std::string> verify = {"km", "verify", "-k", blob, "-i", file("msg"), "-s", file("theirs")};
        verify.insert(verify.end(), how.begin(), how.end());
        Result r = ok(verify);
        EXPECT_NE(r.out.find("the signature matches"), std::string::npos) << r.out;
        Bytes changed = msg;
        changed.front() ^= 0x01;  // ECDSA without a digest reads only the start
        spit(file("msg"), str_of(changed));
        r = vesk(verify);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("KM_ERROR_VERIFICATION_FAILED (-30)"), std::string::npos) << r.err;
    }

    std::string characteristics(const fs::path &blob) {
        return ok({"km", "characteristics", "-k", blob}).out;
    }
};

// ---- RSA -------------------------------------------------------------------------

TEST_F(VeskAsym, RsaSignaturesAgreeWithOpenSslBothWays) {
    Pkey key = load_key("rsa2048.pem");
    ASSERT_TRUE(key);
    const fs::path blob = file("sign.blob");
    ok({"km", "import", "--key-file", key_file("rsa2048.pem"), "--padding", "pss,pkcs1,none", "--digest",
        "none,sha1,sha256,sha512", "-o", blob});
    const std::string chars = characteristics(blob);
    EXPECT_NE(chars.find("purposes:                 sign, verify"), std::string::npos) << chars;
    EXPECT_NE(chars.find("paddings:                 pss, pkcs1-sign, none"), std::string::npos) << chars;

    Bytes below = pattern(256, 3);
    below[0] = 0x00;  // a number below the modulus
    struct Case {
        std::string padding, digest;
        Bytes msg;
    } cases[] = {
        {"pss", "sha256", pattern(1000, 1)},
        {"pss", "sha512", pattern(50000, 2)},  // several UPDATE pieces
        {"pkcs1", "sha1", pattern(77, 4)},
        {"pkcs1", "sha256", pattern(0x10, 5)},
        {"pkcs1", "none", pattern(245, 6)},  // the longest: k - 11
        {"none", "none", below},
        {"none", "none", pattern(10, 7)},  // shorter than the modulus: a small number
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.padding + "/" + c.digest + "/" + std::to_string(c.msg.size()));
        signs_both_ways(blob, key.get(), {"--padding", c.padding, "--digest", c.digest}, c.padding, c.digest, c.msg);
    }

    // Inputs raw RSA and PKCS#1 v1.5 without a digest cannot take: nothing is written.
    const Bytes n = key_number(key.get(), "n");
    struct Refused {
        std::string padding;
        Bytes msg;
    } refused[] = {{"none", n}, {"none", pattern(257, 8)}, {"pkcs1", pattern(246, 9)}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.padding + "/" + std::to_string(c.msg.size()));
        spit(file("msg"), str_of(c.msg));
        fs::remove(file("no.sig"));
        Result r = vesk({"km", "sign", "-k", blob, "--padding", c.padding, "--digest", "none", "-i", file("msg"), "-o",
                         file("no.sig")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("KM_ERROR_"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(file("no.sig")));
    }

    // The exported public key is the key's own.
    ok({"km", "export", "-k", blob, "--der", "-o", file("pub.der")});
    EXPECT_EQ(hex(bytes_of(slurp(file("pub.der")))), hex(spki_der(key.get())));
}

TEST_F(VeskAsym, RsaEncryptionAgreesWithOpenSslBothWays) {
    Pkey key = load_key("rsa2048.pem");
    ASSERT_TRUE(key);
    // The same key from DER on standard input, this time for encryption.
    const fs::path blob = file("crypt.blob");
    ok({"km", "import", "--key-file", "-", "--padding", "oaep,pkcs1,none", "--purpose", "encrypt,decrypt",
        "--digest", "sha1,sha256", "-o", blob},
       str_of(pkcs8_der(key.get())));
    EXPECT_NE(characteristics(blob).find("paddings:                 oaep, pkcs1-encrypt, none"), std::string::npos);

    Bytes full = pattern(256, 11);
    full[0] = 0x00;
    struct Case {
        std::string padding, digest;
        Bytes pt;
    } cases[] = {
        {"oaep", "sha1", pattern(40, 12)},
        {"oaep", "sha256", pattern(190, 13)},  // the longest: k - 2 * 32 - 2
        {"pkcs1", "", pattern(245, 14)},       // the longest: k - 11
        {"pkcs1", "", {}},
        {"none", "", full},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.padding + "/" + c.digest + "/" + std::to_string(c.pt.size()));
        std::vector<std::string> how = {"--padding", c.padding};
        if (!c.digest.empty()) how.insert(how.end(), {"--digest", c.digest});
        spit(file("pt"), str_of(c.pt));
        std::vector<std::string> enc = {"km", "encrypt", "-k", blob, "-i", file("pt"), "-o", file("ct")};
        enc.insert(enc.end(), how.begin(), how.end());
        ok(enc);
        const Bytes ct = bytes_of(slurp(file("ct")));
        EXPECT_EQ(ct.size(), 256u);
        EXPECT_EQ(hex(ossl_decrypt(key.get(), c.padding, c.digest, ct)), hex(c.pt));

        const Bytes theirs = ossl_encrypt(key.get(), c.padding, c.digest, c.pt);
        ASSERT_EQ(theirs.size(), 256u);
        std::vector<std::string> dec = {"km", "decrypt", "-k", blob, "-o", file("back")};
        dec.insert(dec.end(), how.begin(), how.end());
        ok(dec, str_of(theirs));
        EXPECT_EQ(hex(bytes_of(slurp(file("back")))), hex(c.pt));
    }

    // Too long for the padding, and ciphertexts whose padding is wrong:
    // refused, and no output appears.
    Bytes not_oaep = ossl_encrypt(key.get(), "pkcs1", "", pattern(20, 15));
    // OAEP's block is random; about one in 500 also reads as a PKCS#1 v1.5
    // block, so the refusal takes one whose second byte is not 02.
    Bytes not_pkcs1;
    do not_pkcs1 = ossl_encrypt(key.get(), "oaep", "sha1", pattern(20, 19));
    while (ossl_decrypt(key.get(), "none", "", not_pkcs1).at(1) == 0x02);
    struct Refused {
        std::string command, padding, digest;
        Bytes input;
    } refused[] = {
        {"encrypt", "pkcs1", "", pattern(246, 16)},
        {"encrypt", "oaep", "sha256", pattern(191, 17)},
        {"decrypt", "oaep", "sha1", not_oaep},
        {"decrypt", "oaep", "sha256", ossl_encrypt(key.get(), "oaep", "sha1", pattern(20, 18))},
        {"decrypt", "pkcs1", "", not_pkcs1},
        {"decrypt", "none", "", key_number(key.get(), "n")},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.command + "/" + c.padding + "/" + c.digest);
        std::vector<std::string> args = {"km", c.command, "-k", blob, "--padding", c.padding, "-o", file("none")};
        if (!c.digest.empty()) args.insert(args.end(), {"--digest", c.digest});
        fs::remove(file("none"));
        Result r = vesk(args, str_of(c.input));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("KM_ERROR_"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(file("none")));
    }
}

// Keys tessera generates: the defaults a person gets, and signatures
// OpenSSL checks with nothing but the exported public key.
TEST_F(VeskAsym, GeneratedKeysExportWhatOpenSslChecks) {
    const Bytes msg = pattern(333, 21);
    spit(file("msg"), str_of(msg));

    ok({"km", "generate", "-a", "rsa", "-o", file("rsa.blob")});
    std::string chars = characteristics(file("rsa.blob"));
    for (const char *line : {"key size:                 2048 bits", "purposes:                 sign, verify",
                             "paddings:                 pss, pkcs1-sign", "digests:                  sha256",
                             "RSA public exponent:      65537"})
        EXPECT_NE(chars.find(line), std::string::npos) << line << "\n" << chars;
    Result pem = ok({"km", "export", "-k", file("rsa.blob")});
    Pkey rsa = public_pem_key(pem.out);
    ASSERT_TRUE(rsa) << pem.out;
    EXPECT_EQ(EVP_PKEY_get_bits(rsa.get()), 2048);
    for (const char *padding : {"pss", "pkcs1"}) {
        SCOPED_TRACE(padding);
        ok({"km", "sign", "-k", file("rsa.blob"), "--padding", padding, "-i", file("msg"), "-o", file("sig")});
        EXPECT_TRUE(ossl_verifies(rsa.get(), padding, "sha256", msg, bytes_of(slurp(file("sig")))));
    }
    // PSS is the default, and verify takes the signature as hex too.
    Result sig = ok({"km", "sign", "-k", file("rsa.blob"), "-i", file("msg"), "--hex"});
    EXPECT_TRUE(ossl_verifies(rsa.get(), "pss", "sha256", msg, unhex(trim(sig.out))));
    ok({"km", "verify", "-k", file("rsa.blob"), "-i", file("msg"), "--signature-hex", trim(sig.out)});

    // Another exponent and size; encryption paddings make an encryption key.
    ok({"km", "generate", "-a", "rsa", "--size", "1024", "--exponent", "3", "--padding", "oaep", "-o",
        file("e3.blob")});
    chars = characteristics(file("e3.blob"));
    EXPECT_NE(chars.find("purposes:                 encrypt, decrypt"), std::string::npos) << chars;
    EXPECT_NE(chars.find("RSA public exponent:      3"), std::string::npos) << chars;
    ok({"km", "export", "-k", file("e3.blob"), "--der", "-o", file("e3.der")});
    const std::string der = slurp(file("e3.der"));
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
    Pkey e3(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
    ASSERT_TRUE(e3);
    EXPECT_EQ(EVP_PKEY_get_bits(e3.get()), 1024);
    BIGNUM *e = nullptr;
    EVP_PKEY_get_bn_param(e3.get(), "e", &e);
    EXPECT_EQ(BN_get_word(e), 3u);
    BN_free(e);
    // What OpenSSL encrypts to the exported key, the blob decrypts.
    const Bytes pt = pattern(30, 22);
    ok({"km", "decrypt", "-k", file("e3.blob"), "-o", file("back")},
       str_of(ossl_encrypt(e3.get(), "oaep", "sha256", pt)));
    EXPECT_EQ(hex(bytes_of(slurp(file("back")))), hex(pt));

    ok({"km", "generate", "-a", "ec", "-o", file("ec.blob")});
    chars = characteristics(file("ec.blob"));
    EXPECT_NE(chars.find("EC curve:                 p256"), std::string::npos) << chars;
    EXPECT_NE(chars.find("key size:                 256 bits"), std::string::npos) << chars;
    ok({"km", "export", "-k", file("ec.blob"), "-o", file("ec.pem")});
    Pkey ec = public_pem_key(slurp(file("ec.pem")));
    ASSERT_TRUE(ec);
    ok({"km", "sign", "-k", file("ec.blob"), "-i", file("msg"), "-o", file("sig")});
    EXPECT_TRUE(ossl_verifies(ec.get(), "", "sha256", msg, bytes_of(slurp(file("sig")))));
}

// ---- EC ----------------------------------------------------------------------------

TEST_F(VeskAsym, EcdsaOnEveryCurveAgreesWithOpenSslBothWays) {
    struct Case {
        std::string curve, file;
        size_t width;
        bool der_file;
        std::vector<std::string> digests;
        size_t msg_len;
    } cases[] = {
        {"p224", "ec_p224.pem", 28, false, {"sha256", "sha224"}, 100},
        // With digest none ECDSA reads the message's first 32 bytes as the hash.
        {"p256", "ec_p256.pem", 32, true, {"sha256", "none"}, 48},
        {"p384", "ec_p384.pem", 48, false, {"sha384"}, 40000},
        {"p521", "ec_p521.pem", 66, true, {"sha512", "sha1"}, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.curve);
        Pkey key = load_key(c.file);
        ASSERT_TRUE(key);
        const fs::path blob = file(c.curve + ".blob");
        std::string digests;
        for (const auto &d : c.digests) digests += (digests.empty() ? "" : ",") + d;
        if (c.der_file) {
            spit(file("key.der"), str_of(pkcs8_der(key.get())));
            ok({"km", "import", "--key-file", file("key.der"), "--digest", digests, "-o", blob});
        } else {
            ok({"km", "import", "-a", "ec", "--curve", c.curve, "--key-file", key_file(c.file), "--digest", digests,
                "-o", blob});
        }
        const std::string chars = characteristics(blob);
        EXPECT_NE(chars.find("EC curve:                 " + c.curve), std::string::npos) << chars;

        // The public key, as DER and PEM, is the key's own.
        ok({"km", "export", "-k", blob, "--der", "-o", file("pub.der")});
        EXPECT_EQ(hex(bytes_of(slurp(file("pub.der")))), hex(spki_der(key.get())));
        Pkey pub = public_pem_key(ok({"km", "export", "-k", blob}).out);
        ASSERT_TRUE(pub);
        EXPECT_EQ(EVP_PKEY_eq(pub.get(), key.get()), 1);

        const Bytes msg = pattern(c.msg_len, static_cast<uint8_t>(c.width));
        for (const auto &d : c.digests) {
            SCOPED_TRACE(d);
            signs_both_ways(blob, key.get(), {"--digest", d}, "", d, msg);

            // r || s, each as long as the curve, both ways.
            spit(file("msg"), str_of(msg));
            ok({"km", "sign", "-k", blob, "--digest", d, "--raw", "-i", file("msg"), "-o", file("raw")});
            const Bytes rs = bytes_of(slurp(file("raw")));
            ASSERT_EQ(rs.size(), 2 * c.width);
            EXPECT_TRUE(ossl_verifies(key.get(), "", d, msg, ecdsa_der(rs)));
            spit(file("raw"), str_of(ecdsa_raw(ossl_sign(key.get(), "", d, msg), c.width)));
            ok({"km", "verify", "-k", blob, "--digest", d, "--raw", "-i", file("msg"), "-s", file("raw")});
        }
    }
}

// ---- options and files that do not fit ---------------------------------------------

TEST_F(VeskAsym, OptionsAndKeyFilesThatDoNotFitAreRefusedInWords) {
    ok({"km", "import", "--key-file", key_file("rsa1024.pem"), "-o", file("rsa.blob")});
    ok({"km", "import", "--key-file", key_file("ec_p256.pem"), "-o", file("ec.blob")});
    ok({"km", "generate", "-a", "aes", "-o", file("aes.blob")});
    ok({"km", "generate", "-a", "hmac", "-o", file("hmac.blob")});
    spit(file("not-a-key"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    spit(file("msg"), "a message");
    spit(file("bad.sig"), "\x30\x06\x02\x01\x01\x02\x01");  // DER cut short
    spit(file("short.raw"), std::string(63, '\x01'));

    // Key files OpenSSL reads but tessera has no use for.
    EVP_PKEY *ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    EVP_PKEY *k1 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1");
    ASSERT_NE(ed, nullptr);
    ASSERT_NE(k1, nullptr);
    spit(file("ed.der"), str_of(pkcs8_der(ed)));
    spit(file("k1.der"), str_of(pkcs8_der(k1)));
    EVP_PKEY_free(ed);
    EVP_PKEY_free(k1);

    const std::string rsa = file("rsa.blob"), ec = file("ec.blob"), aes = file("aes.blob"), msg = file("msg");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"generate", "-a", "ec", "--purpose", "sign,encrypt"}, 2, "EC keys sign and verify only"},
        {{"generate", "-a", "ec", "--curve", "p256", "--size", "384"}, 2, "disagree"},
        {{"generate", "-a", "ec", "--size", "255"}, 2, "224, 256, 384 or 521"},
        {{"generate", "-a", "ec", "--curve", "p192"}, 2, "--curve"},
        {{"generate", "-a", "rsa", "--mode", "gcm"}, 2, "--mode is for AES keys"},
        {{"generate", "-a", "rsa", "--padding", "pkcs7"}, 2, "pkcs7 is for AES keys"},
        {{"generate", "-a", "rsa", "--caller-nonce"}, 2, "--caller-nonce is for AES and HMAC keys"},
        {{"generate", "-a", "aes", "--padding", "pss"}, 2, "pss is for RSA keys"},
        {{"generate", "-a", "aes", "--curve", "p256"}, 2, "--curve is for EC keys"},
        {{"generate", "-a", "hmac", "--exponent", "3"}, 2, "--exponent is for RSA keys"},
        {{"generate", "-a", "hmac", "--digest", "none"}, 2, "HMAC keys need a digest"},
        {{"generate", "-a", "rsa", "--exponent", "5"}, 1, "KM_ERROR_"},
        {{"import"}, 2, "--key-file or --key-hex"},
        {{"import", "-a", "ec", "--key-file", key_file("rsa2048.pem")}, 2, "the key file holds an RSA key"},
        {{"import", "--key-file", key_file("rsa2048.pem"), "--size", "4096"}, 2, "the key in the file has 2048 bits"},
        {{"import", "--key-file", key_file("rsa2048.pem"), "--exponent", "3"}, 2, "an imported key has its own"},
        {{"import", "--key-file", key_file("ec_p384.pem"), "--curve", "p256"}, 2, "the key in the file is on p384"},
        {{"import", "--key-file", file("not-a-key")}, 1, "no private key that OpenSSL reads"},
        {{"import", "--key-file", file("ed.der")}, 1, "only RSA and EC keys"},
        {{"import", "--key-file", file("k1.der")}, 1, "tessera has no curve secp256k1"},
        {{"export", "-k", aes}, 2, "only RSA and EC keys have a public key"},
        {{"export", "-k", rsa, "--hex"}, 2, "--hex is for --der"},
        {{"encrypt", "-k", ec, "-i", msg}, 2, "EC keys sign and verify only"},
        {{"encrypt", "-k", rsa, "-i", msg, "--nonce", "00112233"}, 2, "--nonce is for AES keys"},
        {{"encrypt", "-k", rsa, "-i", msg, "--padding", "pkcs7"}, 2, "pkcs7 is for AES keys"},
        {{"encrypt", "-k", rsa, "-i", msg, "--padding", "pkcs1", "--digest", "sha256"}, 2, "--digest is for OAEP"},
        {{"encrypt", "-k", aes, "-i", msg, "--padding", "oaep"}, 2, "oaep is for RSA keys"},
        {{"sign", "-k", rsa, "-i", msg, "--raw"}, 2, "--raw is for ECDSA"},
        {{"sign", "-k", rsa, "-i", msg, "--padding", "none", "--digest", "sha256"}, 2, "it takes --digest none"},
        {{"sign", "-k", rsa, "-i", msg, "--mac-length", "128"}, 2, "--mac-length is for HMAC keys"},
        {{"sign", "-k", rsa, "-i", msg, "--digest", "sha512"}, 2, "the key allows: sha256"},
        {{"sign", "-k", ec, "-i", msg, "--padding", "pss"}, 2, "--padding is for RSA keys"},
        {{"sign", "-k", aes, "-i", msg}, 2, "not an AES key"},
        {{"sign", "-k", file("hmac.blob"), "-i", msg, "--digest", "none"}, 2, "an HMAC needs a digest"},
        {{"sign", "-k", file("hmac.blob"), "-i", msg, "--padding", "pss"}, 2, "--padding is for RSA keys"},
        {{"verify", "-k", ec, "-i", msg, "-s", file("bad.sig")}, 1, "no DER ECDSA signature"},
        {{"verify", "-k", ec, "-i", msg, "-s", file("short.raw"), "--raw"}, 1, "is 64 bytes, not 63"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"km"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args[0] == "generate" || c.args[0] == "import") args.insert(args.end(), {"-o", file("out.blob")});
        SCOPED_TRACE(joined(args));
        Result r = vesk(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(file("out.blob")));
    }
}

// PEM is text: it may go to a terminal; DER may not, unless as hex.
TEST_F(VeskAsym, PublicKeyPemGoesToATerminalDerOnlyAsHex) {
    const std::string slave = terminal();
    ok({"km", "import", "--key-file", key_file("ec_p256.pem"), "-o", file("ec.blob")});
    EXPECT_EQ(vesk({"km", "export", "-k", file("ec.blob")}, "", true, slave.c_str()).status, 0);
    Result r = vesk({"km", "export", "-k", file("ec.blob"), "--der"}, "", true, slave.c_str());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--hex"), std::string::npos) << r.err;
    EXPECT_EQ(vesk({"km", "export", "-k", file("ec.blob"), "--der", "--hex"}, "", true, slave.c_str()).status, 0);
}

}  // namespace
