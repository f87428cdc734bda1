// RSA with keys made by OpenSSL and imported as kest material: OpenSSL
// decrypts kest's ciphertexts and kest decrypts OpenSSL's; blocks made
// with the raw key operation probe the decoder; malformed material, bad
// arguments and a stuck random source are refused.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "kest_fixture.h"
#include "testing/bytes.h"

namespace vesk::test {
namespace {

constexpr uint32_t kInput = 1, kLength = 5, kCrypto = 6;
constexpr uint32_t kKey = 40;

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// OpenSSL allocates the number because bn starts as null, so it is freed here. The bytes are
// big-endian without leading zeros, so a component can be shorter than its usual size.
Bytes bn_param(EVP_PKEY *k, const char *name) {
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(k, name, &bn);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// Generated once and reused by each test, since making a key is slow; it must not be freed by a
// caller.
EVP_PKEY *rsa2048() {
    static EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    return key;
}

// The values fill the struct by position, so their order must match its members: e and n come
// first, then the private parts.
kest::RsaComponents components(EVP_PKEY *k) {
    return {bn_param(k, OSSL_PKEY_PARAM_RSA_E),         bn_param(k, OSSL_PKEY_PARAM_RSA_N),
            bn_param(k, OSSL_PKEY_PARAM_RSA_D),         bn_param(k, OSSL_PKEY_PARAM_RSA_FACTOR1),
            bn_param(k, OSSL_PKEY_PARAM_RSA_FACTOR2),   bn_param(k, OSSL_PKEY_PARAM_RSA_EXPONENT1),
            bn_param(k, OSSL_PKEY_PARAM_RSA_EXPONENT2), bn_param(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)};
}

// One OpenSSL operation with a padding: encrypt (public) or decrypt (private).
Bytes openssl(EVP_PKEY *k, bool encrypt, int padding, const Bytes &in) {
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(k, nullptr);
    encrypt ? EVP_PKEY_encrypt_init(c) : EVP_PKEY_decrypt_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, padding);
    size_t n = 0;
    // With a null output OpenSSL only reports the largest size needed. The second call does the
    // work and sets n to the real length, which for a decryption is usually smaller.
    int ok = encrypt ? EVP_PKEY_encrypt(c, nullptr, &n, in.data(), in.size())
                     : EVP_PKEY_decrypt(c, nullptr, &n, in.data(), in.size());
    Bytes out(n);
    if (ok > 0)
        ok = encrypt ? EVP_PKEY_encrypt(c, out.data(), &n, in.data(), in.size())
                     : EVP_PKEY_decrypt(c, out.data(), &n, in.data(), in.size());
    EVP_PKEY_CTX_free(c);
    // A failure gives an empty result, which the callers compare with the expected text or size.
    out.resize(ok > 0 ? n : 0);
    return out;
}

class Rsa : public KestTest {
protected:
    void SetUp() override {
        KestTest::SetUp();
        ASSERT_NE(rsa2048(), nullptr);
        // Flags 0 make the key non-exportable; the RSA commands must be able to use it
        // nevertheless.
        ASSERT_EQ(kest().import_key(kKey, 0, kest::rsa_material(components(rsa2048()))), 0u);
        // Taken after the import, so TearDown compares the heap of a loaded app that has already
        // served a command.
        baseline_ = heap_in_use();
    }
    void TearDown() override {
        // heap_in_use sends a command and needs an app, which is missing if the set-up ended
        // early.
        if (app != nullptr) {
            EXPECT_EQ(heap_in_use(), baseline_) << "numbers and buffers are given back";
        }
        KestTest::TearDown();
    }
    // The default capacity is the longest message a 2048-bit key can carry with this padding, 256
    // - 11 = 245 bytes.
    uint32_t decrypt(const Bytes &cipher, Bytes *out, uint32_t capacity = 245) {
        return kest().rsa_decrypt(kKey, cipher, kest::kPadPkcs1, kest::kPrivateKey, capacity, out);
    }
    uint32_t baseline_ = 0;
};

TEST_F(Rsa, OpenSslDecryptsKestsCiphertexts) {
    // Covers the empty message and the longest one, 245 bytes.
    for (size_t len : {0u, 1u, 20u, 100u, 245u}) {
        SCOPED_TRACE(len);
        const Bytes plain = pattern(len, static_cast<uint32_t>(len) + 1);
        Bytes cipher;
        ASSERT_EQ(kest().rsa_encrypt(kKey, plain, kest::kPadPkcs1, kest::kPublicKey, 256, &cipher), 0u);
        EXPECT_EQ(cipher.size(), 256u);
        EXPECT_EQ(openssl(rsa2048(), false, RSA_PKCS1_PADDING, cipher), plain);
    }
    Bytes cipher;
    // The last argument selects command 113, whose limit is 20 bytes whatever the key could carry:
    // 20 pass and 21 are refused for their length.
    EXPECT_EQ(kest().rsa_encrypt(kKey, pattern(20, 1), kest::kPadPkcs1, kest::kPublicKey, 256, &cipher, true), 0u);
    EXPECT_EQ(openssl(rsa2048(), false, RSA_PKCS1_PADDING, cipher), pattern(20, 1)) << "command 113";
    EXPECT_EQ(kest().rsa_encrypt(kKey, pattern(21, 1), kest::kPadPkcs1, kest::kPublicKey, 256, &cipher, true),
              kLength);
    EXPECT_EQ(kest().rsa_encrypt(kKey, pattern(246, 1), kest::kPadPkcs1, kest::kPublicKey, 256, &cipher),
              kLength);
}

TEST_F(Rsa, KestDecryptsOpenSslsCiphertexts) {
    for (size_t len : {0u, 1u, 128u, 245u}) {
        SCOPED_TRACE(len);
        const Bytes plain = pattern(len, static_cast<uint32_t>(len) + 7);
        Bytes got;
        // OpenSSL pads with fresh random bytes, so kest has to find the separator at the right
        // place for each length, 0 included.
        ASSERT_EQ(decrypt(openssl(rsa2048(), true, RSA_PKCS1_PADDING, plain), &got), 0u);
        EXPECT_EQ(got, plain);
    }
}

// Encoded blocks made by hand, through the raw public operation.
TEST_F(Rsa, MalformedBlocksGiveOneFailure) {
    // Builds 00 02, ps bytes of 5a, 00 and the message. The caller must choose sizes with 3 + ps +
    // message = 256: block(8, 245 bytes) puts the separator at index 10 and the message right
    // after it.
    auto block = [](size_t ps, const Bytes &msg) {
        Bytes em(256 - msg.size(), 0x5a);
        em[0] = 0x00;
        em[1] = 0x02;
        em[2 + ps] = 0x00;
        em.resize(3 + ps);
        em.insert(em.end(), msg.begin(), msg.end());
        return em;
    };
    struct Case {
        const char *what;
        std::function<Bytes()> em;
        uint32_t capacity, status;
        size_t out_len;
    };
    // The pairs sit on either side of a limit: eight padding bytes are the least that PKCS#1
    // allows, and a 153-byte message passes with capacity 153 but not with 152. A separator in the
    // last byte is valid and yields an empty message.
    const Case cases[] = {
        {"eight padding bytes", [&] { return block(8, pattern(245, 1)); }, 245, 0, 245},
        {"seven padding bytes", [&] { return block(7, pattern(246, 1)); }, 245, kCrypto, 0},
        {"first byte 1",
         [&] {
             Bytes b = block(100, pattern(153, 2));
             b[0] = 1;
             return b;
         },
         245, kCrypto, 0},
        {"block type 1",
         [&] {
             Bytes b = block(100, pattern(153, 2));
             b[1] = 1;
             return b;
         },
         245, kCrypto, 0},
        {"no separator", [&] { return Bytes{0x00, 0x02} + Bytes(254, 0x33); }, 245, kCrypto, 0},
        {"separator last", [&] { return Bytes{0x00, 0x02} + Bytes(253, 0x33) + Bytes{0}; }, 245, 0, 0},
        {"message past the capacity", [&] { return block(100, pattern(153, 3)); }, 152, kCrypto, 0},
        {"message at the capacity", [&] { return block(100, pattern(153, 3)); }, 153, 0, 153},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes em = c.em();
        ASSERT_EQ(em.size(), 256u);
        // The raw operation needs a block whose value is below the modulus. The first byte here is
        // 0 or 1, and a 2048-bit modulus starts with at least 0x80, so it holds for each case.
        const Bytes cipher = openssl(rsa2048(), true, RSA_NO_PADDING, em);
        ASSERT_EQ(cipher.size(), 256u);
        // Sent raw so that the bytes of a refused response can be looked at. The plaintext field
        // starts at 8 and is 245 bytes long, so the status follows at 253 = 0xfd and the response
        // ends at 0x101.
        Raw r = send(u32le(114) + u32le(kKey) + u32le(256) + cipher + u32le(kest::kPadPkcs1) +
                         u32le(kest::kPrivateKey) + u32le(c.capacity),
                     0x101);
        EXPECT_EQ(get32(r.bytes, 0xfd), c.status);
        EXPECT_EQ(get32(r.bytes, 4), c.out_len);
        if (c.status != 0) {
            // A refusal must leave the whole plaintext field at its preset, or the response would
            // show part of a block that was not accepted.
            for (size_t i = 8; i < 0xfd; ++i) ASSERT_EQ(r.bytes[i], kest::kResponseFill) << "no plaintext byte " << i;
        } else {
            EXPECT_EQ(Bytes(r.bytes.begin() + 8, r.bytes.begin() + 8 + static_cast<long>(c.out_len)),
                      Bytes(em.end() - static_cast<long>(c.out_len), em.end()));
        }
    }
}

// Status 6 comes from the RSA step itself, 5 from a length the command cannot take, and 4 from a
// key that is not stored.
TEST_F(Rsa, ArgumentsOutsideTheCommandsRanges) {
    const Bytes plain = pattern(16, 1);
    Bytes out;
    EXPECT_EQ(kest().rsa_encrypt(kKey, plain, kest::kPadOaep, kest::kPublicKey, 256, &out), kCrypto)
        << "OAEP without its parameters";
    EXPECT_EQ(kest().rsa_encrypt(kKey, plain, 1, kest::kPublicKey, 256, &out), kCrypto);
    EXPECT_EQ(kest().rsa_encrypt(kKey, plain, kest::kPadPkcs1, kest::kPublicKey, 255, &out), kCrypto)
        << "a capacity below the modulus";
    EXPECT_EQ(kest().rsa_encrypt(kKey, plain, kest::kPadPkcs1, 2, 256, &out), kCrypto) << "key type 2";
    const Bytes cipher = openssl(rsa2048(), true, RSA_PKCS1_PADDING, plain);
    EXPECT_EQ(kest().rsa_decrypt(kKey, Bytes(cipher.begin(), cipher.end() - 1), kest::kPadPkcs1,
                                 kest::kPrivateKey, 245, &out),
              kCrypto)
        << "a ciphertext shorter than the modulus";
    // One byte too many exceeds the command's 256-byte field and gets the length status, unlike
    // the 255 bytes above, which fail only against the modulus.
    EXPECT_EQ(kest().rsa_decrypt(kKey, pattern(257, 1), kest::kPadPkcs1, kest::kPrivateKey, 245, &out), kLength);
    EXPECT_EQ(kest().rsa_decrypt(kKey, cipher, kest::kPadOaep, kest::kPrivateKey, 245, &out), kCrypto);
    EXPECT_EQ(kest().rsa_decrypt(kKey, cipher, kest::kPadPkcs1, kest::kPrivateKey, 15, &out), kCrypto)
        << "a capacity below the message";
    // A capacity far above the field is no error; the output still has the message's 16 bytes.
    EXPECT_EQ(kest().rsa_decrypt(kKey, cipher, kest::kPadPkcs1, kest::kPrivateKey, 0xffffffff, &out), 0u);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(kest().rsa_encrypt(99, plain, kest::kPadPkcs1, kest::kPublicKey, 256, &out), 4u) << "no key 99";
}

TEST_F(Rsa, AKeyLargerThanTheResponseFieldIsRefusedWithinIt) {
    // A 2400-bit public key: its ciphertext would not fit the 256-byte field.
    kest::RsaComponents big{{1, 0, 1}, pattern(300, 5), {1}, {1}, {1}, {1}, {1}, {1}};
    // The top bit makes the number a full 2400 bits long and the low bit makes it odd, as an RSA
    // modulus must be. The other components can be dummies, because encryption uses just e and n.
    big.n[0] |= 0x80;
    big.n.back() |= 1;
    ASSERT_EQ(kest().import_key(kKey + 1, 0, kest::rsa_material(big)), 0u);
    // The data field is sent at its full 245 bytes though only 16 count. The capacity of 4096
    // claims ample room, so the refusal must come from the size of the response field.
    Bytes req = u32le(115) + u32le(kKey + 1) + u32le(16) + pattern(245, 1) + u32le(kest::kPadPkcs1) +
                u32le(kest::kPublicKey) + u32le(4096);
    // The field ends at 8 + 256 = 0x108, where the status word stands. The 64 bytes after 0x10c
    // are a margin in which a 300-byte ciphertext written past the field would show.
    Raw r = send(req, 0x10c + 64);
    EXPECT_EQ(get32(r.bytes, 0x108), kCrypto);
    EXPECT_EQ(get32(r.bytes, 4), 0u);
    for (size_t i = 8; i < r.bytes.size(); ++i) {
        if (i < 0x108 || i >= 0x10c) {
            ASSERT_EQ(r.bytes[i], kest::kResponseFill) << "byte " << i;
        }
    }
}

TEST_F(Rsa, MalformedMaterialIsRefusedBeforeAnyNumberReachesPastIt) {
    const Bytes good = kest::rsa_material(components(rsa2048()));
    struct Case {
        const char *what;
        Bytes material;
    };
    kest::RsaComponents wide = components(rsa2048());
    // Well-formed in its lengths, so it passes the bounds checks and is refused by the loader for
    // its size.
    wide.d = pattern(517, 1);
    kest::RsaComponents empty_n = components(rsa2048());
    empty_n.n.clear();
    // Lengths are big-endian words before each component. 0xFFFFFFFF would wrap a 32-bit sum, as 4
    // + 0xFFFFFFFF gives 3, while 0x1000 is simply more than the material holds. The cut word is
    // the 4-byte length and 3 bytes of e, then two of the next length's four bytes.
    const Case cases[] = {
        {"first length 0xFFFFFFFF", Bytes{0xff, 0xff, 0xff, 0xff} + Bytes(good.begin() + 4, good.end())},
        {"first length past the end", Bytes{0x00, 0x00, 0x10, 0x00} + Bytes(good.begin() + 4, good.end())},
        {"a cut length word", Bytes(good.begin(), good.begin() + 4 + 3 + 2)},
        {"no length word at all", {}},
        {"a 517-byte component", kest::rsa_material(wide)},
        {"an empty n", kest::rsa_material(empty_n)},
        {"the last component cut", Bytes(good.begin(), good.end() - 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The hook stores the material byte for byte, and flags 0 lead it, so the commands meet
        // exactly these contents.
        ASSERT_EQ(plant(kKey + 2, key_object(0, c.material)), 0u);
        Bytes out;
        EXPECT_EQ(kest().rsa_encrypt(kKey + 2, pattern(16, 1), kest::kPadPkcs1, kest::kPublicKey, 256, &out), kInput);
        EXPECT_EQ(kest().rsa_decrypt(kKey + 2, pattern(256, 1), kest::kPadPkcs1, kest::kPrivateKey, 245, &out),
                  kInput);
    }
    // The commands answer 1 in each case, so the log has to show which check refused: 1 for the
    // bounds, 4 and 6 for the loader.
    EXPECT_TRUE(logged("buff2rsakey: ret 1"));
    EXPECT_TRUE(logged("buff2rsakey: ret 4")) << "the loader's own refusal of 517 bytes";
    EXPECT_TRUE(logged("buff2rsakey: ret 6")) << "and of an empty number";
}

TEST_F(Rsa, AStuckRandomSourceEndsWithSixNotAHang) {
    // The padding's 16 + 3 bytes short of 256: 237 random bytes, all zero.
    platform().random->script(Bytes(237 + 64, 0));
    Bytes out;
    // The first 237 zeros fill the padding and the other 64 are the redraws for its first byte,
    // after which the command gives up.
    EXPECT_EQ(kest().rsa_encrypt(kKey, pattern(16, 1), kest::kPadPkcs1, kest::kPublicKey, 256, &out), kCrypto)
        << "64 zero draws for one byte";
    // Zeros, then the source fails.
    platform().random->script(Bytes(237 + 5, 0));
    // Call 1 fills the padding, calls 2 to 6 use up the five extra zeros, and call 7 is the one
    // that fails.
    k->faults.fail_nth("service:17", 7, VESK_INVOKE_ERROR);
    EXPECT_EQ(kest().rsa_encrypt(kKey, pattern(16, 1), kest::kPadPkcs1, kest::kPublicKey, 256, &out), kCrypto);
    k->faults.clear();
    // Zeros the fill replaces: still a sound block.
    platform().random->script(Bytes(237, 0));
    ASSERT_EQ(kest().rsa_encrypt(kKey, pattern(16, 1), kest::kPadPkcs1, kest::kPublicKey, 256, &out), 0u);
    // A zero left in the padding would be taken for the separator, so getting exactly these 16
    // bytes back shows that the zeros were replaced.
    EXPECT_EQ(openssl(rsa2048(), false, RSA_PKCS1_PADDING, out), pattern(16, 1));
}

}  // namespace
}  // namespace vesk::test
