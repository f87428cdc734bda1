// kest's OAEP and PKCS#1 v1.5 code on the host, against OpenSSL: blocks
// kest encodes are opened by OpenSSL's decryption after the raw public
// operation, and OpenSSL's ciphertexts, opened with the raw private
// operation, decode in kest. OAEP is reached only here: no command hands
// the padding its parameters.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "kest_rsa.h"
#include "padding_host.h"
#include "testing/bytes.h"

namespace vesk::test {
namespace {

// Made on the first call and shared by the whole program, because generating an RSA key is slow.
// Callers must not free it.
EVP_PKEY *rsa2048() {
    static EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    return key;
}

// Runs one OpenSSL operation on the shared key. An empty result means a failure or an empty
// message.
Bytes run(bool encrypt, int padding, const EVP_MD *oaep_md, const Bytes &in) {
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(rsa2048(), nullptr);
    encrypt ? EVP_PKEY_encrypt_init(c) : EVP_PKEY_decrypt_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, padding);
    // Both digests are set alike because kest's parameters carry a single hash id for the label
    // and the mask generation.
    if (oaep_md != nullptr) {
        EVP_PKEY_CTX_set_rsa_oaep_md(c, oaep_md);
        EVP_PKEY_CTX_set_rsa_mgf1_md(c, oaep_md);
    }
    size_t n = 512;
    Bytes out(n);
    const int ok = encrypt ? EVP_PKEY_encrypt(c, out.data(), &n, in.data(), in.size())
                           : EVP_PKEY_decrypt(c, out.data(), &n, in.data(), in.size());
    EVP_PKEY_CTX_free(c);
    // OpenSSL reports failure as 0 or a negative number, so only a positive result keeps the
    // output, cut to the length written.
    out.resize(ok > 0 ? n : 0);
    return out;
}

struct Hash {
    uint32_t id;
    const EVP_MD *md;
};

TEST(OaepPadding, KestsBlocksOpenInOpenSslAndOpenSslsInKest) {
    for (const Hash &h : {Hash{VESK_HASH_SHA1, EVP_sha1()}, Hash{VESK_HASH_SHA256, EVP_sha256()}}) {
        const uint32_t hlen = static_cast<uint32_t>(EVP_MD_size(h.md));
        const vesk_rsa_oaep_params params{h.id, nullptr, 0};
        // The last length is the OAEP maximum for a 256-byte modulus: 256 - 2 * 20 - 2 = 214 with
        // SHA-1 and 256 - 2 * 32 - 2 = 190 with SHA-256.
        for (uint32_t len : {0u, 1u, 100u, 256u - 2 * hlen - 2}) {
            SCOPED_TRACE(std::to_string(h.id) + " " + std::to_string(len));
            const Bytes msg(len, static_cast<uint8_t>(len + 1));
            Bytes block(256);
            uint32_t cap = 256;
            ASSERT_EQ(Kest_OaepEncode(&params, 2048, msg.data(), len, block.data(), &cap), 0u);
            EXPECT_EQ(cap, 256u);
            EXPECT_EQ(run(false, RSA_PKCS1_OAEP_PADDING, h.md, run(true, RSA_NO_PADDING, nullptr, block)), msg);

            const Bytes em = run(false, RSA_NO_PADDING, nullptr, run(true, RSA_PKCS1_OAEP_PADDING, h.md, msg));
            ASSERT_EQ(em.size(), 256u);
            Bytes out(256, 0xee);
            // Goes in as the capacity of out and comes back as the length of the message.
            uint32_t out_len = 256;
            ASSERT_EQ(Kest_OaepDecode(&params, em.data(), 256, out.data(), &out_len), 0u);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), msg);
        }
        Bytes block(256);
        uint32_t cap = 256;
        // One byte past the maximum: 215 with SHA-1, 191 with SHA-256.
        const Bytes too_long(256 - 2 * hlen - 1, 1);
        EXPECT_EQ(Kest_OaepEncode(&params, 2048, too_long.data(), static_cast<uint32_t>(too_long.size()), block.data(),
                                  &cap),
                  4100u);
        // A one-byte message fits easily, so the refusal can only come from the capacity, one byte
        // short of the block.
        cap = 255;
        EXPECT_EQ(Kest_OaepEncode(&params, 2048, too_long.data(), 1, block.data(), &cap), 4100u) << "capacity";
    }
    const vesk_rsa_oaep_params sha384{4, nullptr, 0};
    Bytes block(256);
    uint32_t cap = 256, out_len = 256;
    EXPECT_EQ(Kest_OaepEncode(&sha384, 2048, block.data(), 1, block.data(), &cap), 6u) << "the engine has no SHA-384";
    EXPECT_EQ(Kest_OaepDecode(&sha384, block.data(), 256, block.data(), &out_len), 6u);
}

TEST(OaepPadding, EveryDamageGivesTheOneFailure) {
    const vesk_rsa_oaep_params params{VESK_HASH_SHA256, nullptr, 0};
    const Bytes msg(40, 0x3c);
    const Bytes em = run(false, RSA_NO_PADDING, nullptr, run(true, RSA_PKCS1_OAEP_PADDING, EVP_sha256(), msg));
    ASSERT_EQ(em.size(), 256u);
    struct Damage {
        const char *what;
        size_t at;
        uint8_t flip;
    };
    // With SHA-256 and a 40-byte message, byte 0 is Y, 1 to 32 the masked seed, 33 to 64 the
    // masked lHash, 65 to 214 zero padding, 215 the separator and 216 to 255 the message. Even the
    // flip at 250 is caught: the seed is unmasked with a mask made from the whole masked data
    // block, so a wrong seed results and lHash no longer matches.
    for (const Damage &d : {Damage{"Y", 0, 0x01}, Damage{"masked seed", 5, 0x80}, Damage{"lHash", 40, 0x01},
                            Damage{"separator region", 200, 0x10}, Damage{"the message", 250, 0x01}}) {
        SCOPED_TRACE(d.what);
        Bytes bad = em;
        bad[d.at] ^= d.flip;
        Bytes out(256, 0xee);
        uint32_t out_len = 256;
        EXPECT_EQ(Kest_OaepDecode(&params, bad.data(), 256, out.data(), &out_len), 1u);
        // The buffer must keep its 0xee fill, so a failed decode writes no part of a message.
        EXPECT_EQ(out, Bytes(256, 0xee)) << "nothing handed out";
    }
    // A label differs from the one encoded with.
    const uint8_t label[] = {'l'};
    const vesk_rsa_oaep_params labelled{VESK_HASH_SHA256, label, 1};
    Bytes out(256);
    uint32_t out_len = 256;
    EXPECT_EQ(Kest_OaepDecode(&labelled, em.data(), 256, out.data(), &out_len), 1u);
    // The message has 40 bytes. Too little room gives the same 1 as damage does, so the status
    // does not tell the two apart.
    out_len = 39;
    EXPECT_EQ(Kest_OaepDecode(&params, em.data(), 256, out.data(), &out_len), 1u) << "a capacity below the message";
}

TEST(Pkcs1Padding, KestsBlocksOpenInOpenSsl) {
    // 245 is the maximum, as the format needs 11 bytes: two leading ones, at least eight of
    // padding and the separator.
    for (uint32_t len : {0u, 1u, 245u}) {
        const Bytes msg(len, 0x42);
        Bytes block(256);
        uint32_t cap = 256;
        ASSERT_EQ(Kest_Pkcs1Encode(2048, msg.data(), len, block.data(), &cap), 0u);
        EXPECT_EQ(block[0], 0);
        EXPECT_EQ(block[1], 2);
        // A decoder takes the first zero after the type byte as the separator, so none may occur
        // earlier. For 245 bytes the padding is bytes 2 to 9 and the separator is byte 10.
        for (uint32_t i = 2; i < 256 - len - 1; ++i) ASSERT_NE(block[i], 0) << i;
        EXPECT_EQ(run(false, RSA_PKCS1_PADDING, nullptr, run(true, RSA_NO_PADDING, nullptr, block)), msg);
    }
    Bytes block(256);
    uint32_t cap = 100;
    EXPECT_EQ(Kest_Pkcs1Encode(2048, block.data(), 10, block.data(), &cap), 1u);
    EXPECT_EQ(cap, 256u) << "the capacity it needs";
    // Set again because the refused call changed it; now only the length, one past 245, is wrong.
    cap = 256;
    EXPECT_EQ(Kest_Pkcs1Encode(2048, block.data(), 246, block.data(), &cap), 1u);
    // 80 bits make k = 10, too small for the 11 bytes of overhead even with no message; the 16
    // bytes of capacity are enough.
    cap = 16;
    EXPECT_EQ(Kest_Pkcs1Encode(80, block.data(), 0, block.data(), &cap), 1u) << "k below 11";
}

TEST(NonzeroRandom, ReplacesZerosAndGivesUpOnAStuckSource) {
    Bytes b = {0, 7, 0, 9};
    padding_host::random_script.assign({0, 0, 5, 6});
    EXPECT_EQ(Kest_NonzeroRandom(b.data(), 4), 0u);
    // Only the zeros are redrawn, one byte at a time: the first takes 0, 0, 5 and the second takes
    // 6, while 7 and 9 stay.
    EXPECT_EQ(b, (Bytes{5, 7, 6, 9}));
    b = {0};
    padding_host::random_script.assign(64, 0);
    // Once the script is used up, draws now come back short, where otherwise OpenSSL's generator
    // would supply a byte and end the wait.
    padding_host::random_fails = true;
    EXPECT_EQ(Kest_NonzeroRandom(b.data(), 1), 6u);
    padding_host::random_script.assign(3, 0);
    EXPECT_EQ(Kest_NonzeroRandom(b.data(), 1), 6u) << "a failed draw";
    // The flag is global to the program, so it is reset for whatever test runs next.
    padding_host::random_fails = false;
}

}  // namespace
}  // namespace vesk::test
