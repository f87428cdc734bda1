// kest through vesk as a person runs it: each call its own process and its
// own load of kest on one state directory, so keys and fuses must survive
// from run to run while the lock state does not. OpenSSL recomputes what
// kest computed.
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "vesk_cli_fixture.h"

namespace vesk_cli_test {
namespace {

// ---- kest ------------------------------------------------------------------------

TEST_F(VeskCli, KestKeysAcrossRunsAgreeWithOpenSsl) {
    const Bytes key = unhex("00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef");
    spit(file("key"), str_of(key));
    spit(file("note"), "ship the blue crate");
    ok({"kest", "key", "import", "--id", "12", "--exportable", "-i", file("key")});
    Bytes want(32);
    unsigned n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const uint8_t *>("ship the blue crate"),
         19, want.data(), &n);
    EXPECT_EQ(trim(ok({"kest", "hmac", "--id", "12", "-i", file("note"), "--hex"}).out), hex(want));
    EXPECT_EQ(trim(ok({"kest", "key", "export", "--id", "12", "--hex"}).out), hex(key));
    // SHA-256 of a file hashed in normal-world memory.
    Bytes digest(32);
    EVP_Digest("ship the blue crate", 19, digest.data(), &n, EVP_sha256(), nullptr);
    EXPECT_EQ(trim(ok({"kest", "hash", "-i", file("note"), "--hex"}).out), hex(digest));
    // A key without the export flag, and one usable only in a locked load.
    ok({"kest", "key", "create", "--id", "13", "--size", "32"});
    Result r = vesk({"kest", "key", "export", "--id", "13", "--hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("EXPORT_KEY answered status 8"), std::string::npos) << r.err;
    ok({"kest", "key", "create", "--id", "14", "--protected", "--lock"});
    r = vesk({"kest", "hmac", "--id", "14", "-i", file("note"), "--hex"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("status 8"), std::string::npos) << r.err;
    EXPECT_EQ(ok({"kest", "hmac", "--id", "14", "--lock", "-i", file("note"), "--hex"}).out.size(), 65u);
    ok({"kest", "key", "delete", "--id", "12"});
    r = vesk({"kest", "key", "export", "--id", "12", "--hex"});
    EXPECT_NE(r.err.find("status 4"), std::string::npos) << r.err;
}

TEST_F(VeskCli, KestCipherAndRsaAgreeWithOpenSsl) {
    const Bytes key(16, 0x42), iv(16, 0x24), plain = bytes_of(std::string(40, 'p'));
    spit(file("key"), str_of(key));
    spit(file("plain"), str_of(plain));
    ok({"kest", "key", "import", "--id", "3", "-i", file("key")});
    ok({"kest", "cipher", "--id", "3", "--iv", hex(iv), "--pkcs7", "-i", file("plain"), "-o", file("enc")});
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    Bytes want(64);
    int a = 0, b = 0;
    EVP_EncryptUpdate(c, want.data(), &a, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(c, want.data() + a, &b);
    EVP_CIPHER_CTX_free(c);
    want.resize(static_cast<size_t>(a + b));
    EXPECT_EQ(bytes_of(slurp(file("enc"))), want);
    ok({"kest", "cipher", "--id", "3", "--iv", hex(iv), "--pkcs7", "-d", "-i", file("enc"), "-o", file("back")});
    EXPECT_EQ(slurp(file("back")), str_of(plain));

    // An RSA key from PEM: kest's ciphertext opens in OpenSSL.
    EVP_PKEY *pk = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    FILE *f = std::fopen(file("rsa.pem").c_str(), "w");
    PEM_write_PrivateKey(f, pk, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    ok({"kest", "key", "import", "--id", "4", "--rsa-pem", "-i", file("rsa.pem")});
    ok({"kest", "rsa", "encrypt", "--id", "4", "-i", file("plain"), "-o", file("rsa.enc")});
    const Bytes enc = bytes_of(slurp(file("rsa.enc")));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pk, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes opened(256);
    size_t len = opened.size();
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, opened.data(), &len, enc.data(), enc.size()), 1);
    opened.resize(len);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pk);
    EXPECT_EQ(opened, plain);
    ok({"kest", "rsa", "decrypt", "--id", "4", "-i", file("rsa.enc"), "-o", file("rsa.back")});
    EXPECT_EQ(slurp(file("rsa.back")), str_of(plain));
}

TEST_F(VeskCli, KestFusesLockAndInformation) {
    EXPECT_NE(ok({"kest", "fuse", "read"}).out.find("fuse 13: 0x0000"), std::string::npos);
    ok({"kest", "fuse", "write", "5", "0x1234"});
    EXPECT_EQ(trim(ok({"kest", "fuse", "read", "5"}).out), "fuse  5: 0x1234") << "fuses last from run to run";
    Result r = vesk({"kest", "fuse", "write", "6", "0x10002"});
    EXPECT_EQ(r.status, 1) << "a high half of its own";
    EXPECT_NE(ok({"kest", "fuse", "lock"}).out.find("status 1"), std::string::npos);
    EXPECT_NE(ok({"kest", "lock"}).out.find("locked for this load"), std::string::npos);
    EXPECT_NE(ok({"kest", "info"}).out.find("locked:             0"), std::string::npos) << "a new load is undecided";
    EXPECT_EQ(trim(ok({"kest", "device-id"}).out).rfind("0x", 0), 0u);
    r = vesk({"kest", "unlock", "--lock"});
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace vesk_cli_test
