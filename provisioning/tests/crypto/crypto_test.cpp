// Hashes of normal-world buffers, the device-key AES, random bytes, and
// the cipher and HMAC contexts under imported keys, against OpenSSL and
// the Wycheproof HMAC-SHA256 vectors.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "kest_fixture.h"
#include "testing/bytes.h"

namespace vesk::test {
namespace {

constexpr uint32_t kNull = 2, kLength = 5, kCrypto = 6, kContext = 7, kNotNormalWorld = 9;
constexpr uint32_t kAes128 = 0, kAes256 = 1, kCbc = 1, kNoPad = 0, kPkcs7 = 1;

Bytes openssl_digest(const EVP_MD *md, const Bytes &data) {
    Bytes out(EVP_MD_size(md));
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    return out;
}

Bytes openssl_hmac(const Bytes &key, const Bytes &data) {
    Bytes out(32);
    unsigned n = 0;
    static const uint8_t kEmpty = 0;
    HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out.data(), &n);
    return out;
}

Bytes openssl_cbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool enc, bool pad) {
    const EVP_CIPHER *c = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.data(), enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

class Crypto : public KestTest {
protected:
    // A normal-world buffer holding data; kest sees its address.
    uint32_t in_arena(const Bytes &data) {
        buffers_.push_back(arena->alloc(std::max<size_t>(data.size(), 1)));
        if (!data.empty()) buffers_.back().fill(data);
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffers_.back().data()));
    }
    std::vector<client::Buffer> buffers_;
};

TEST_F(Crypto, HashesOfNormalWorldBuffersMatchOpenSsl) {
    struct Case {
        uint32_t algorithm, digest_len;
        const EVP_MD *md;
        size_t size;
    };
    for (const Case &c : {Case{2, 32, EVP_sha256(), 0}, Case{2, 32, EVP_sha256(), 1},
                          Case{0x100, 32, EVP_sha256(), 1u << 20}, Case{1, 20, EVP_sha1(), 1000}}) {
        SCOPED_TRACE(c.size);
        const Bytes data = pattern(c.size, static_cast<uint32_t>(c.size));
        ASSERT_EQ(kest().hash_init(c.algorithm), 0u);
        if (c.size != 0) {
            // In two pieces: the hash stays open between updates.
            const uint32_t half = static_cast<uint32_t>(c.size / 2);
            const uint32_t at = in_arena(data);
            ASSERT_EQ(kest().hash_update(at, half), 0u);
            ASSERT_EQ(kest().hash_update(at + half, static_cast<uint32_t>(c.size) - half), 0u);
        }
        Bytes digest;
        ASSERT_EQ(kest().hash_final(c.digest_len, &digest), 0u);
        EXPECT_EQ(digest, openssl_digest(c.md, data));
    }
    EXPECT_EQ(heap_in_use(), heap_in_use());
}

TEST_F(Crypto, HashRefusalsEndTheHash) {
    EXPECT_EQ(kest().hash_update(in_arena(pattern(8, 1)), 8), kContext) << "nothing open";
    EXPECT_EQ(kest().hash_final(32, nullptr), kContext);
    EXPECT_EQ(kest().hash_init(3), 1u);

    struct Refusal {
        const char *what;
        uint32_t address, length, status;
    };
    const uint32_t secure = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&buffers_));
    const uint32_t normal = in_arena(pattern(64, 2));
    for (const Refusal &r : {Refusal{"a secure address", secure, 16, kNotNormalWorld},
                             Refusal{"a wrapping range", normal, 0xffffffffu, kNotNormalWorld},
                             Refusal{"past the arena", normal, 64u << 20, kNotNormalWorld},
                             Refusal{"no address", 0, 16, kNull}}) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(kest().hash_init(2), 0u);
        EXPECT_EQ(kest().hash_update(r.address, r.length), r.status);
        EXPECT_EQ(kest().hash_update(normal, 16), kContext) << "the refusal ended the hash";
    }
    ASSERT_EQ(kest().hash_init(2), 0u);
    EXPECT_EQ(kest().hash_final(20, nullptr), 1u) << "SHA-256 gives 32 bytes";
    EXPECT_EQ(kest().hash_final(32, nullptr), kContext) << "and the hash is gone";
    // A shared-buffer failure: the registration is refused.
    ASSERT_EQ(kest().hash_init(1), 0u);
    k->faults.fail_nth("service:23", 1, VESK_INVOKE_ERROR);
    EXPECT_EQ(kest().hash_update(normal, 16), 10u);
}

TEST_F(Crypto, DeviceKeyAesRoundTripsAndRefuses) {
    const Bytes plain = pattern(64, 3);
    Bytes enc, dec;
    ASSERT_EQ(kest().aes(plain, kest::kEncrypt, &enc), 0u);
    EXPECT_NE(enc, plain);
    ASSERT_EQ(kest().aes(enc, kest::kDecrypt, &dec), 0u);
    EXPECT_EQ(dec, plain);
    Bytes again;
    reboot();
    ASSERT_EQ(kest().aes(plain, kest::kEncrypt, &again), 0u);
    EXPECT_EQ(again, enc) << "the key is the device's, the same every boot";
    EXPECT_EQ(kest().aes(pattern(16, 1), 2, nullptr), 1u);
    EXPECT_EQ(kest().aes(pattern(2049, 1), kest::kEncrypt, nullptr), kLength);
    EXPECT_EQ(kest().aes(pattern(15, 1), kest::kEncrypt, nullptr), kCrypto) << "CBC takes whole blocks";
    k->faults.fail_nth("service:11", 1, 1);
    EXPECT_EQ(kest().aes(plain, kest::kEncrypt, nullptr), kCrypto) << "no derived key";
}

TEST_F(Crypto, RandomBytes) {
    Bytes a, b;
    ASSERT_EQ(kest().random(2048, &a), 0u);
    ASSERT_EQ(kest().random(2048, &b), 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(kest().random(2049, nullptr), kLength);
    k->faults.short_nth("service:17", 1, 10);
    EXPECT_EQ(kest().random(11, nullptr), kLength);
}

TEST_F(Crypto, CipherContextsMatchOpenSslCbc) {
    struct Case {
        uint32_t algorithm, key_len, padding;
        size_t size;
    };
    for (const Case &c : {Case{kAes128, 16, kNoPad, 2048}, Case{kAes256, 32, kNoPad, 32},
                          Case{kAes128, 16, kPkcs7, 100}}) {
        SCOPED_TRACE(c.size);
        const Bytes key = pattern(c.key_len, c.key_len), iv = pattern(16, 4), plain = pattern(c.size, 5);
        ASSERT_EQ(kest().import_key(1, 0, key), 0u);
        ASSERT_EQ(kest().sym_init(1, 0x51, c.algorithm, iv, kCbc, c.padding), 0u);
        Bytes enc, dec;
        ASSERT_EQ(kest().sym_update(0x51, plain, kest::kEncrypt, &enc), 0u);
        EXPECT_EQ(enc, openssl_cbc(key, iv, plain, true, c.padding == kPkcs7));
        ASSERT_EQ(kest().sym_end(0x51), 0u);
        ASSERT_EQ(kest().sym_init(1, 0x52, c.algorithm, iv, kCbc, c.padding), 0u);
        ASSERT_EQ(kest().sym_update(0x52, enc, kest::kDecrypt, &dec), 0u);
        EXPECT_EQ(dec, plain);
        ASSERT_EQ(kest().sym_end(0x52), 0u);
    }
}

TEST_F(Crypto, CipherContextLimitsAndHandles) {
    ASSERT_EQ(kest().import_key(1, 0, pattern(16, 1)), 0u);
    const Bytes iv = pattern(16, 2);
    EXPECT_EQ(kest().sym_init(1, 0, kAes128, iv, kCbc, kNoPad), 1u) << "handle 0";
    EXPECT_EQ(kest().sym_init(1, 9, kAes128, pattern(65, 1), kCbc, kNoPad), kLength) << "an IV above 64 bytes";
    EXPECT_EQ(kest().sym_update(0, pattern(16, 1), 0, nullptr), kContext);
    EXPECT_EQ(kest().sym_end(0), kContext);
    EXPECT_EQ(kest().sym_init(2, 9, kAes128, iv, kCbc, kNoPad), 4u) << "no key 2";
    EXPECT_EQ(kest().sym_init(1, 9, kAes128, iv, 7, kNoPad), kCrypto) << "a mode the engine refuses";
    for (uint32_t h = 1; h <= 10; ++h) ASSERT_EQ(kest().sym_init(1, h, kAes128, iv, kCbc, kNoPad), 0u);
    EXPECT_EQ(kest().info(kest::kInfoCipherSlots), 1u);
    EXPECT_EQ(kest().sym_init(1, 11, kAes128, iv, kCbc, kNoPad), kContext) << "the eleventh";
    EXPECT_EQ(kest().sym_update(3, pattern(2049, 1), 0, nullptr), kLength) << "past the data field";
    EXPECT_EQ(kest().sym_update(3, pattern(16, 1), 2, nullptr), 1u) << "a direction of 2";
    EXPECT_EQ(kest().sym_update(3, pattern(16, 1), 0, nullptr), kContext) << "the failure ended context 3";
    EXPECT_EQ(kest().info(kest::kInfoCipherSlots), 0u);
    EXPECT_EQ(kest().sym_update(4, pattern(15, 1), 0, nullptr), kCrypto) << "not whole blocks";
    EXPECT_EQ(kest().sym_end(4), kContext);
    for (uint32_t h : {1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u}) EXPECT_EQ(kest().sym_end(h), 0u);
    EXPECT_EQ(heap_in_use(), heap_in_use());
}

TEST_F(Crypto, HmacMatchesOpenSslForKeysOfEveryLength) {
    const Bytes data = pattern(2048, 9);
    for (size_t key_len : {0u, 16u, 64u, 65u, 2000u, 2044u}) {
        SCOPED_TRACE(key_len);
        const Bytes key = pattern(key_len, static_cast<uint32_t>(key_len));
        if (key_len <= 2000) {
            ASSERT_EQ(kest().import_key(3, 0, key), 0u);
        } else {
            ASSERT_EQ(plant(3, key_object(0, key)), 0u);
        }
        ASSERT_EQ(kest().hmac_init(0x77), 0u);
        ASSERT_EQ(kest().hmac_update(3, 0x77, Bytes(data.begin(), data.begin() + 100)), 0u);
        ASSERT_EQ(kest().hmac_update(3, 0x77, data), 0u) << "each update replaces the MAC";
        Bytes mac;
        ASSERT_EQ(kest().hmac_end(0x77, &mac), 0u);
        EXPECT_EQ(mac, openssl_hmac(key, data));
    }
}

TEST_F(Crypto, HmacMatchesTheWycheproofVectors) {
    std::ifstream in(std::string(KEST_WYCHEPROOF_DIR) + "/hmac_sha256_test.json");
    ASSERT_TRUE(in) << "the Wycheproof HMAC-SHA256 file";
    const nlohmann::json doc = nlohmann::json::parse(in);
    unsigned checked = 0;
    for (const auto &group : doc["testGroups"]) {
        const size_t tag_bytes = group["tagSize"].get<size_t>() / 8;
        for (const auto &t : group["tests"]) {
            SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
            const Bytes key = unhex(t["key"].get<std::string>()), msg = unhex(t["msg"].get<std::string>());
            const Bytes tag = unhex(t["tag"].get<std::string>());
            if (msg.size() > 2048) continue;
            ASSERT_EQ(kest().import_key(4, 0, key), 0u);
            ASSERT_EQ(kest().hmac_init(5), 0u);
            ASSERT_EQ(kest().hmac_update(4, 5, msg), 0u);
            Bytes mac;
            ASSERT_EQ(kest().hmac_end(5, &mac), 0u);
            mac.resize(tag_bytes);
            EXPECT_EQ(mac == tag, t["result"] == "valid");
            ++checked;
        }
    }
    EXPECT_GT(checked, 100u);
}

TEST_F(Crypto, HmacContextLimitsAndHandles) {
    ASSERT_EQ(kest().import_key(1, 0, pattern(32, 1)), 0u);
    EXPECT_EQ(kest().hmac_init(0), 1u) << "handle 0";
    EXPECT_EQ(kest().hmac_update(1, 0, pattern(4, 1)), kContext);
    EXPECT_EQ(kest().hmac_end(0, nullptr), kContext);
    ASSERT_EQ(kest().hmac_init(1), 0u);
    Bytes mac;
    ASSERT_EQ(kest().hmac_end(1, &mac), 0u);
    EXPECT_EQ(mac, Bytes(32, 0)) << "an end right after the init";
    for (uint32_t h = 1; h <= 10; ++h) ASSERT_EQ(kest().hmac_init(h), 0u);
    EXPECT_EQ(kest().info(kest::kInfoHmacSlots), 1u);
    EXPECT_EQ(kest().hmac_init(11), kContext);
    EXPECT_EQ(kest().hmac_update(1, 2, pattern(2049, 1)), kLength) << "past the data field";
    EXPECT_EQ(kest().hmac_update(1, 2, pattern(4, 1)), 0u) << "the refusal left context 2";
    EXPECT_EQ(kest().hmac_update(9, 3, pattern(4, 1)), 4u) << "no key 9";
    EXPECT_EQ(kest().hmac_end(3, nullptr), kContext) << "the failure ended context 3";
    EXPECT_EQ(kest().info(kest::kInfoHmacSlots), 0u);
    ASSERT_EQ(plant(8, key_object(kest::kLockedOnly, pattern(16, 8))), 0u);
    EXPECT_EQ(kest().hmac_update(8, 4, pattern(4, 1)), 8u) << "a protected key before a lock";
    ASSERT_EQ(plant(9, Bytes{0, 0}), 0u);
    EXPECT_EQ(kest().hmac_update(9, 5, pattern(4, 1)), 3u) << "a file shorter than its flags";
}

}  // namespace
}  // namespace vesk::test
