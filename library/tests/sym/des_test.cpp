// DES and triple DES through basalt_des_ops: published known answers,
// OpenSSL as oracle on random keys and data, and the parameter, banking and
// result rules of the interface.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "harness.h"

namespace vesk::test {
namespace {

Bytes cat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// OpenSSL's DES, ECB or CBC, without padding. Single DES lives in the
// legacy provider.
Bytes openssl_des(uint32_t alg, uint32_t mode, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in) {
    // Static, so each provider is loaded once per process. Loading any provider explicitly stops
    // OpenSSL from bringing in the default one by itself, so it has to be named too, or triple DES
    // could not be fetched.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER *fallback = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)fallback;
    // Any mode other than CBC is treated as ECB, and any algorithm other than triple DES as single
    // DES.
    const char *name = alg == SW_DES_ALG_3DES ? (mode == SW_CIPHER_MODE_CBC ? "DES-EDE3-CBC" : "DES-EDE3-ECB")
                                              : (mode == SW_CIPHER_MODE_CBC ? "DES-CBC" : "DES-ECB");
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 8);
    int n = 0, tail = 0;
    // The chain stops at the first step that fails, so a null cipher or context is not passed on.
    // The lengths then stay at what was really written, and the failure is reported after the
    // objects are freed.
    bool ok =
        cipher != nullptr && c != nullptr &&
        EVP_CipherInit_ex(c, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(c, 0) == 1 &&
        EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(c, out.data() + n, &tail) == 1;
    // Both free functions accept null, so no separate path is needed when a fetch or allocation
    // failed.
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(cipher);
    EXPECT_TRUE(ok) << "OpenSSL " << name;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

class DesTest : public BoundBasalt {
protected:
    // Runs after each test with whatever ctx holds. DeInit accepts a null context but leaves the
    // caller's pointer alone, so a test that releases ctx itself has to null it, or it would be
    // released twice.
    void TearDown() override { des()->vesk_SW_DES_DeInit(&ctx); }

    basalt_des_ops *des() { return h.root()->des_ops; }

    void open(uint32_t alg) {
        // Drops the context of an earlier open, which lets a test call this in a loop. The pointer
        // is nulled by hand because DeInit does not do so; otherwise a failing Init could leave an
        // old address for TearDown.
        des()->vesk_SW_DES_DeInit(&ctx);
        ctx = nullptr;
        // An ASSERT in a helper returns from the helper alone; the calling test carries on.
        ASSERT_EQ(des()->vesk_SW_DES_Init(&ctx, alg), 0u);
        ASSERT_NE(ctx, nullptr);
    }
    uint32_t set(uint32_t id, const Bytes &value) {
        return des()->vesk_SW_DES_SetParam(ctx, id, value.data(), static_cast<uint32_t>(value.size()));
    }
    // Sends the four bytes of a uint32_t, the length the direction requires. The mode is read from
    // the first byte alone, which on a little-endian machine is the low one.
    uint32_t set_u32(uint32_t id, uint32_t value) { return des()->vesk_SW_DES_SetParam(ctx, id, &value, sizeof value); }
    // Direction, then that direction's key and (when given) IV.
    void prepare(uint32_t dir, const Bytes &key, const Bytes &iv) {
        // Comes first because the key and the IV go to the bank of the current direction. Calling
        // this once per direction fills both banks, and the last call decides which one is active.
        ASSERT_EQ(set_u32(SW_CIPHER_PARAM_DIRECTION, dir), 0u);
        ASSERT_EQ(set(SW_CIPHER_PARAM_KEY, key), 0u);
        if (!iv.empty()) {
            ASSERT_EQ(set(SW_CIPHER_PARAM_IV, iv), 0u);
        }
    }
    uint32_t data(const Bytes &in, Bytes &out) {
        // The 0xee fill shows afterwards whether a refused call wrote anything.
        out.assign(in.size(), 0xee);
        vesk_iovec src{const_cast<uint8_t *>(in.data()), static_cast<uint32_t>(in.size())};
        vesk_iovec dst{out.data(), static_cast<uint32_t>(out.size())};
        vesk_SW_iovec_list list{&dst, 1};
        return des()->vesk_SW_DES_CipherData(ctx, &src, 1, &list);
    }
    Bytes data(const Bytes &in) {
        // This overload is for calls that must succeed: it records a failure and still returns the
        // buffer, fill included.
        Bytes out;
        EXPECT_EQ(data(in, out), 0u);
        return out;
    }
    // A whole operation on a fresh context.
    Bytes crypt(uint32_t alg, uint32_t mode, uint32_t dir, const Bytes &key, const Bytes &iv, const Bytes &in) {
        // A fresh context means that no key schedule or chain from earlier work can take part. The
        // mode is set before prepare so that it is in force when data arrives.
        open(alg);
        EXPECT_EQ(set_u32(SW_CIPHER_PARAM_MODE, mode), 0u);
        prepare(dir, key, iv);
        return data(in);
    }

    vesk_SW_des_ctx *ctx = nullptr;
};

// All byte values are hex text that unhex converts. A triple-DES key is three 8-byte keys in a
// row, 48 digits.
struct KnownAnswer {
    // Names the row in the trace of a failure.
    const char *source;
    uint32_t alg;
    uint32_t mode;
    const char *key;
    const char *iv;
    const char *plain;
    const char *cipher;
};

const KnownAnswer kKnownAnswers[] = {
    {"FIPS 81 ECB", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, "0123456789abcdef", "",
     "4e6f77206973207468652074696d6520666f7220616c6c20", "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"FIPS 81 CBC", SW_DES_ALG_DES, SW_CIPHER_MODE_CBC, "0123456789abcdef", "1234567890abcdef",
     "4e6f77206973207468652074696d6520666f7220616c6c20", "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"FIPS 46 worked example", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, "133457799bbcdff1", "", "0123456789abcdef",
     "85e813540f0ab405"},
    {"SP 800-17 variable plaintext", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, "0101010101010101", "", "8000000000000000",
     "95f8a5e5dd31d900"},
    {"SP 800-17 variable key", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, "8001010101010101", "", "0000000000000000",
     "95a8d72813daa94d"},
    {"SP 800-17 permutation", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, "10316e028c8f3b4a", "", "0000000000000000",
     "82dcbafbdeab6602"},
    {"SP 800-17 substitution 1", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, "7ca110454a1a6e57", "", "01a1d6d039776742",
     "690f5b0d9a26939b"},
    {"SP 800-17 substitution 5", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, "0131d9619dc1376e", "", "5cd54ca83def57da",
     "7a389d10354bd271"},
    {"SP 800-17 substitution 12", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, "1c587f1c13924fef", "", "305532286d6f295a",
     "63fac0d034d9f793"},
    {"SP 800-67 TDEA", SW_DES_ALG_3DES, SW_CIPHER_MODE_ECB, "0123456789abcdef23456789abcdef01456789abcdef0123", "",
     "54686520717566636b2062726f776e20666f78206a756d70", "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
};

TEST_F(DesTest, PublishedKnownAnswers) {
    for (const KnownAnswer &k : kKnownAnswers) {
        SCOPED_TRACE(k.source);
        const Bytes key = unhex(k.key), iv = unhex(k.iv), plain = unhex(k.plain), cipher = unhex(k.cipher);
        // Each direction runs on its own context, so decryption cannot lean on state that
        // encryption left behind.
        EXPECT_EQ(crypt(k.alg, k.mode, SW_CIPHER_DIR_ENCRYPT, key, iv, plain), cipher);
        EXPECT_EQ(crypt(k.alg, k.mode, SW_CIPHER_DIR_DECRYPT, key, iv, cipher), plain);
    }
}

// Random keys (parity bits random too), IVs and messages; one context holds
// both directions, and the message goes in two calls so the chain carries.
TEST_F(DesTest, MatchesOpenSslOnRandomInputs) {
    // The fixed seed makes every run use the same keys and messages, so a failure can be repeated
    // from the trial number in its trace.
    std::mt19937 rng(0x0de5u);
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (auto &x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    for (uint32_t alg : {uint32_t{SW_DES_ALG_DES}, uint32_t{SW_DES_ALG_3DES}})
        for (uint32_t mode : {uint32_t{SW_CIPHER_MODE_ECB}, uint32_t{SW_CIPHER_MODE_CBC}})
            for (int trial = 0; trial < 12; ++trial) {
                SCOPED_TRACE("alg " + std::to_string(alg) + " mode " + std::to_string(mode) + " trial " +
                             std::to_string(trial));
                const Bytes key = random_bytes(alg == SW_DES_ALG_3DES ? 24 : 8);
                const Bytes iv = mode == SW_CIPHER_MODE_CBC ? random_bytes(8) : Bytes{};
                // One to twelve whole blocks, 8 to 96 bytes, because the interface refuses a
                // partial block.
                const Bytes plain = random_bytes(8 * (1 + rng() % 12));
                // Falls on a block boundary, with both ends possible: 40 bytes are five blocks, so
                // rng() % 6 gives a split between 0 and 40. One of the two calls may therefore be
                // empty, which has to succeed and leave the chain alone.
                const size_t split = 8 * (rng() % (plain.size() / 8 + 1));
                const Bytes expected = openssl_des(alg, mode, true, key, iv, plain);

                open(alg);
                ASSERT_EQ(set_u32(SW_CIPHER_PARAM_MODE, mode), 0u);
                // Decryption is prepared first so that encryption is the selected direction when
                // the data starts.
                prepare(SW_CIPHER_DIR_DECRYPT, key, iv);
                prepare(SW_CIPHER_DIR_ENCRYPT, key, iv);
                const Bytes head(plain.begin(), plain.begin() + static_cast<long>(split));
                const Bytes rest(plain.begin() + static_cast<long>(split), plain.end());
                // Stored in a variable because C++ does not fix the order in which arguments are
                // evaluated. With both calls inside cat, the second half could be encrypted first
                // and break the chain.
                const Bytes c_first = data(head);
                EXPECT_EQ(cat(c_first, data(rest)), expected);

                // Only the direction changes. The key and IV given to the decryption bank above
                // must still be there, untouched by the encryption in between.
                ASSERT_EQ(set_u32(SW_CIPHER_PARAM_DIRECTION, SW_CIPHER_DIR_DECRYPT), 0u);
                const Bytes c_head(expected.begin(), expected.begin() + static_cast<long>(split));
                const Bytes c_rest(expected.begin() + static_cast<long>(split), expected.end());
                const Bytes p_first = data(c_head);
                EXPECT_EQ(cat(p_first, data(c_rest)), plain);
            }
}

TEST_F(DesTest, TripleDesWithOneKeyThriceIsSingleDes) {
    const Bytes k = unhex("0123456789abcdef"), iv = unhex("fedcba9876543210");
    const Bytes plain = unhex("4e6f77206973207468652074696d6520");
    for (uint32_t mode : {uint32_t{SW_CIPHER_MODE_ECB}, uint32_t{SW_CIPHER_MODE_CBC}}) {
        // Triple DES encrypts, decrypts and encrypts again. With the same key in all three places
        // the first two steps cancel out and a single encryption remains.
        const Bytes single = crypt(SW_DES_ALG_DES, mode, SW_CIPHER_DIR_ENCRYPT, k, iv, plain);
        EXPECT_EQ(crypt(SW_DES_ALG_3DES, mode, SW_CIPHER_DIR_ENCRYPT, cat(cat(k, k), k), iv, plain), single);
    }
}

TEST_F(DesTest, DirectionWithoutKeyUsesTheZeroKeyOfItsFreshBank) {
    const Bytes key = unhex("133457799bbcdff1"), block = unhex("0123456789abcdef");
    for (uint32_t alg : {uint32_t{SW_DES_ALG_DES}, uint32_t{SW_DES_ALG_3DES}}) {
        SCOPED_TRACE(alg);
        open(alg);
        // Fills the encryption bank alone; the switch below then selects a bank that has received
        // no key.
        prepare(SW_CIPHER_DIR_ENCRYPT, alg == SW_DES_ALG_3DES ? cat(cat(key, key), key) : key, {});
        ASSERT_EQ(set_u32(SW_CIPHER_PARAM_DIRECTION, SW_CIPHER_DIR_DECRYPT), 0u);
        const Bytes zero(alg == SW_DES_ALG_3DES ? 24 : 8, 0);
        // The mode is not set in this test, so agreement with ECB also shows what a fresh context
        // starts in.
        EXPECT_EQ(data(block), openssl_des(alg, SW_CIPHER_MODE_ECB, false, zero, {}, block));
    }
}

TEST_F(DesTest, KeySetAfterTheFirstDataCallIsNotUsed) {
    const Bytes key = unhex("133457799bbcdff1"), block = unhex("0123456789abcdef");
    open(SW_DES_ALG_DES);
    prepare(SW_CIPHER_DIR_ENCRYPT, key, {});
    EXPECT_EQ(data(block), unhex("85e813540f0ab405"));
    // The call is accepted although it has no effect on later data: the first data call has
    // already fixed the schedule. A caller that wants another key needs a new context, as open
    // provides.
    ASSERT_EQ(set(SW_CIPHER_PARAM_KEY, unhex("0123456789abcdef")), 0u);
    EXPECT_EQ(data(block), unhex("85e813540f0ab405"));
}

TEST_F(DesTest, ShorterKeyKeepsTheRestOfTheKeyField) {
    const Bytes k1 = unhex("0123456789abcdef"), k2 = unhex("23456789abcdef01"), k3 = unhex("456789abcdef0123");
    const Bytes k1_new = unhex("fedcba9876543210"), plain = unhex("5468652071756663");
    open(SW_DES_ALG_3DES);
    prepare(SW_CIPHER_DIR_ENCRYPT, cat(cat(k1, k2), k3), {});
    // The eight bytes replace the first of the three keys and leave the other sixteen bytes in
    // place. This works because no data call has been made yet.
    ASSERT_EQ(set(SW_CIPHER_PARAM_KEY, k1_new), 0u);
    EXPECT_EQ(data(plain), openssl_des(SW_DES_ALG_3DES, SW_CIPHER_MODE_ECB, true, cat(cat(k1_new, k2), k3), {}, plain));
}

TEST_F(DesTest, CbcChainCarriesAcrossCallsInBothDirections) {
    const Bytes key = unhex("0123456789abcdef"), iv = unhex("1234567890abcdef");
    const Bytes plain = unhex("4e6f77206973207468652074696d6520");
    // The reference is made in one call. It goes through crypt, which opens a context of its own,
    // so the split run below starts afresh.
    const Bytes whole = crypt(SW_DES_ALG_DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_ENCRYPT, key, iv, plain);

    open(SW_DES_ALG_DES);
    ASSERT_EQ(set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CBC), 0u);
    prepare(SW_CIPHER_DIR_ENCRYPT, key, iv);
    prepare(SW_CIPHER_DIR_DECRYPT, key, iv);
    // Preparing the decryption bank last left decryption selected, so encryption has to be chosen
    // again.
    ASSERT_EQ(set_u32(SW_CIPHER_PARAM_DIRECTION, SW_CIPHER_DIR_ENCRYPT), 0u);
    // After this block the encryption bank has to chain from its own ciphertext; starting from the
    // IV again would spoil the second half.
    const Bytes c_first = data(Bytes(plain.begin(), plain.begin() + 8));
    EXPECT_EQ(cat(c_first, data(Bytes(plain.begin() + 8, plain.end()))), whole);
    // The decryption bank kept its own IV while the encryption bank moved on.
    ASSERT_EQ(set_u32(SW_CIPHER_PARAM_DIRECTION, SW_CIPHER_DIR_DECRYPT), 0u);
    // Again two calls, so the second has to chain from the ciphertext block that the first one
    // consumed.
    const Bytes p_first = data(Bytes(whole.begin(), whole.begin() + 8));
    EXPECT_EQ(cat(p_first, data(Bytes(whole.begin() + 8, whole.end()))), plain);
}

TEST_F(DesTest, InputAndOutputMayBeTheSameBuffer) {
    const Bytes key = unhex("0123456789abcdef23456789abcdef01456789abcdef0123"), iv = unhex("1234567890abcdef");
    const Bytes plain = unhex("4e6f77206973207468652074696d6520666f7220616c6c20");
    const Bytes cipher = openssl_des(SW_DES_ALG_3DES, SW_CIPHER_MODE_CBC, true, key, iv, plain);
    for (uint32_t dir : {uint32_t{SW_CIPHER_DIR_ENCRYPT}, uint32_t{SW_CIPHER_DIR_DECRYPT}}) {
        open(SW_DES_ALG_3DES);
        ASSERT_EQ(set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CBC), 0u);
        prepare(dir, key, iv);
        Bytes buf = dir == SW_CIPHER_DIR_ENCRYPT ? plain : cipher;
        // One descriptor serves as source and destination. In CBC decryption each ciphertext block
        // is also needed for the following plaintext block, so it must be saved before it is
        // overwritten.
        vesk_iovec io{buf.data(), static_cast<uint32_t>(buf.size())};
        vesk_SW_iovec_list list{&io, 1};
        ASSERT_EQ(des()->vesk_SW_DES_CipherData(ctx, &io, 1, &list), 0u);
        EXPECT_EQ(buf, dir == SW_CIPHER_DIR_ENCRYPT ? cipher : plain);
    }
}

// Each row: a parameter call on a fresh triple-DES context in CBC mode.
struct ParamCase {
    const char *what;
    uint32_t id;
    // Sent byte for byte with its own length, which lets a row give a mode or direction of the
    // wrong size.
    Bytes value;
    uint32_t expected;
};

TEST_F(DesTest, ParameterRules) {
    const ParamCase cases[] = {
        {"IV of 7 bytes", SW_CIPHER_PARAM_IV, Bytes(7, 1), SW_CRYPTO_ERR_INVALID_ARG},
        {"IV of 16 bytes", SW_CIPHER_PARAM_IV, Bytes(16, 1), SW_CRYPTO_ERR_INVALID_ARG},
        {"IV of 8 bytes", SW_CIPHER_PARAM_IV, Bytes(8, 1), SW_CRYPTO_SUCCESS},
        {"key of 25 bytes", SW_CIPHER_PARAM_KEY, Bytes(25, 1), SW_CRYPTO_ERR_INVALID_ARG},
        {"key of 24 bytes", SW_CIPHER_PARAM_KEY, Bytes(24, 1), SW_CRYPTO_SUCCESS},
        {"empty key", SW_CIPHER_PARAM_KEY, Bytes{}, SW_CRYPTO_SUCCESS},
        {"mode 2", SW_CIPHER_PARAM_MODE, Bytes{2, 0, 0, 0}, SW_CRYPTO_ERR_INVALID_ARG},
        {"mode without a byte", SW_CIPHER_PARAM_MODE, Bytes{}, SW_CRYPTO_ERR_INVALID_ARG},
        {"mode read from its first byte", SW_CIPHER_PARAM_MODE, Bytes{1, 0xff, 0xff, 0xff}, SW_CRYPTO_SUCCESS},
        {"direction of 3 bytes", SW_CIPHER_PARAM_DIRECTION, Bytes{0, 0, 0}, SW_CRYPTO_ERR_INVALID_ARG},
        {"direction 7 is stored", SW_CIPHER_PARAM_DIRECTION, Bytes{7, 0, 0, 0}, SW_CRYPTO_SUCCESS},
        {"parameter 0", 0, Bytes(8, 1), SW_CRYPTO_ERR_INVALID_ARG},
        {"parameter 5", 5, Bytes(8, 1), SW_CRYPTO_ERR_INVALID_ARG},
        {"parameter 8", SW_CIPHER_PARAM_AAD, Bytes(8, 1), SW_CRYPTO_ERR_INVALID_ARG},
    };
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new context per row keeps an accepted mode, direction or key from reaching the next
        // row.
        open(SW_DES_ALG_3DES);
        ASSERT_EQ(set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CBC), 0u);
        // An empty vector may hand out a null pointer, and a null value is refused by itself.
        // Pointing at a real byte makes the zero length the thing under test, so an empty key
        // succeeds and a mode without a byte does not.
        const uint8_t dummy = 0;
        const void *value = c.value.empty() ? &dummy : c.value.data();
        EXPECT_EQ(des()->vesk_SW_DES_SetParam(ctx, c.id, value, static_cast<uint32_t>(c.value.size())), c.expected);
    }
    open(SW_DES_ALG_DES);
    uint32_t dir = 0;
    // The value and length are valid here, so the null context is the reason for the refusal; the
    // next call swaps the roles.
    EXPECT_EQ(des()->vesk_SW_DES_SetParam(nullptr, SW_CIPHER_PARAM_DIRECTION, &dir, 4), 16u);
    EXPECT_EQ(des()->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_DIRECTION, nullptr, 4), 16u);
}

TEST_F(DesTest, ModeIsReadFromTheFirstByteOnly) {
    const Bytes key = unhex("0123456789abcdef"), iv = unhex("1234567890abcdef");
    const Bytes plain = unhex("4e6f77206973207468652074696d6520");
    open(SW_DES_ALG_DES);
    // Read as a whole word these bytes would be no valid mode. Comparing with CBC output then
    // shows that the 1 was put to use and not merely accepted.
    ASSERT_EQ(set(SW_CIPHER_PARAM_MODE, Bytes{1, 0xff, 0xff, 0xff}), 0u);
    prepare(SW_CIPHER_DIR_ENCRYPT, key, iv);
    EXPECT_EQ(data(plain), openssl_des(SW_DES_ALG_DES, SW_CIPHER_MODE_CBC, true, key, iv, plain));
}

TEST_F(DesTest, UnknownDirectionIsRefusedByKeyIvAndData) {
    open(SW_DES_ALG_DES);
    // The direction itself is stored without complaint. The refusals come later, because no bank
    // belongs to 2, so neither a key nor an IV has anywhere to go.
    ASSERT_EQ(set_u32(SW_CIPHER_PARAM_DIRECTION, 2), 0u);
    EXPECT_EQ(set(SW_CIPHER_PARAM_KEY, Bytes(8, 1)), 16u);
    EXPECT_EQ(set(SW_CIPHER_PARAM_IV, Bytes(8, 1)), 16u);
    Bytes out;
    EXPECT_EQ(data(Bytes(8, 0), out), 16u);
    EXPECT_EQ(out, Bytes(8, 0xee));
}

TEST_F(DesTest, UnknownAlgorithmIsAcceptedButDoesNothing) {
    open(2);
    EXPECT_EQ(set(SW_CIPHER_PARAM_KEY, Bytes(8, 1)), 16u);
    EXPECT_EQ(set(SW_CIPHER_PARAM_IV, Bytes(8, 1)), 16u);
    Bytes out;
    // Success here does not mean that anything was encrypted: the output keeps its fill. A caller
    // has to pass a known algorithm to Init, which does not object to this one.
    EXPECT_EQ(data(Bytes(16, 0x11), out), 0u);
    EXPECT_EQ(out, Bytes(16, 0xee));
    // The whole-block check still applies, since 12 is not a multiple of 8.
    EXPECT_EQ(data(Bytes(12, 0x11), out), 16u);
}

TEST_F(DesTest, DataCallRefusals) {
    open(SW_DES_ALG_DES);
    prepare(SW_CIPHER_DIR_ENCRYPT, Bytes(8, 1), {});
    Bytes out;
    EXPECT_EQ(data(Bytes(12, 0), out), 16u);
    // No data at all is fine, which callers that split a message at its very start or end depend
    // on.
    EXPECT_EQ(data(Bytes{}, out), 0u);

    // The output is half the size of the input. This interface reports that with 16, unlike the
    // cipher interface, which has the separate code 17 for it.
    Bytes in(16, 0), small(8, 0xee);
    vesk_iovec src{in.data(), 16};
    vesk_iovec dst{small.data(), 8};
    vesk_SW_iovec_list list{&dst, 1};
    vesk_SW_iovec_list no_descriptor{nullptr, 1};
    EXPECT_EQ(des()->vesk_SW_DES_CipherData(nullptr, &src, 1, &list), 16u);
    EXPECT_EQ(des()->vesk_SW_DES_CipherData(ctx, nullptr, 1, &list), 16u);
    EXPECT_EQ(des()->vesk_SW_DES_CipherData(ctx, &src, 1, nullptr), 16u);
    EXPECT_EQ(des()->vesk_SW_DES_CipherData(ctx, &src, 1, &no_descriptor), 16u);
    EXPECT_EQ(des()->vesk_SW_DES_CipherData(ctx, &src, 1, &list), 16u) << "output shorter than the input";
    EXPECT_EQ(small, Bytes(8, 0xee));
    // The length is a valid single block that fits the output, which leaves the null pointer as
    // the cause.
    vesk_iovec no_data{nullptr, 8};
    EXPECT_EQ(des()->vesk_SW_DES_CipherData(ctx, &no_data, 1, &list), 16u);
    // The counts are not consulted.
    dst = vesk_iovec{small.data(), 8};
    // Cut to one block so that the 8-byte output suffices. The call then succeeds with counts of 5
    // and 0, so one descriptor on each side is used whatever the counts say.
    src.len = 8;
    list.count = 0;
    EXPECT_EQ(des()->vesk_SW_DES_CipherData(ctx, &src, 5, &list), 0u);
}

TEST_F(DesTest, InitAndDeInitEdges) {
    EXPECT_EQ(des()->vesk_SW_DES_Init(nullptr, SW_DES_ALG_DES), 16u);
    EXPECT_EQ(des()->vesk_SW_DES_DeInit(nullptr), 0u);
    vesk_SW_des_ctx *none = nullptr;
    EXPECT_EQ(des()->vesk_SW_DES_DeInit(&none), 0u);

    const uint32_t in_use = h.heap_ctx().bytes_in_use;
    vesk_SW_des_ctx *c = nullptr;
    ASSERT_EQ(des()->vesk_SW_DES_Init(&c, SW_DES_ALG_3DES), 0u);
    // A lower bound on the block behind the context: an allocation with fewer than 860 usable
    // bytes fails the test.
    EXPECT_GE(h.mem()->basalt_heap_usable_size(c), 860u);
    // Keeps the address for comparison only. DeInit takes a pointer to the pointer but does not
    // null it, so callers must not use or release it afterwards.
    vesk_SW_des_ctx *kept = c;
    EXPECT_EQ(des()->vesk_SW_DES_DeInit(&c), 0u);
    EXPECT_EQ(c, kept) << "the caller's pointer is left as it was";
    EXPECT_EQ(h.heap_ctx().bytes_in_use, in_use);
}

TEST_F(DesTest, InitReportsAnExhaustedHeap) {
    std::vector<void *> held;
    // Block sizes halve from 16384 down to 16, each repeated until it no longer fits, so the
    // smaller ones fill the gaps the larger ones leave.
    for (uint32_t size = 0x4000; size >= 16; size /= 2)
        while (void *p = h.heap_alloc(size)) held.push_back(p);
    // Any non-null address will do; it is there so that the null afterwards shows Init cleared the
    // pointer on failure.
    vesk_SW_des_ctx *c = reinterpret_cast<vesk_SW_des_ctx *>(&held);
    EXPECT_EQ(des()->vesk_SW_DES_Init(&c, SW_DES_ALG_DES), 15u);
    EXPECT_EQ(c, nullptr);
    // Returned before teardown, so that the harness finds its heap empty again.
    for (void *p : held) h.heap_free(p);
}

TEST_F(DesTest, DeInitWipesTheKey) {
    const Bytes key = unhex("a5c3e1f00f1e3c5a96877869a5b4c3d2e1f00f1e2d3c4b5a");
    open(SW_DES_ALG_3DES);
    prepare(SW_CIPHER_DIR_ENCRYPT, key, unhex("0011223344556677"));
    // Runs one block so that the context has been in real use, with its key schedule prepared,
    // before it is wiped.
    data(Bytes(8, 0x42));
    const uint8_t *area = h.heap_area();
    const uint8_t *end = area + BasaltHarness::kHeapSize;
    // Has to come before the release. If the key could not be found even now, its absence later
    // would prove nothing.
    ASSERT_NE(std::search(area, end, key.begin(), key.end()), end) << "the key is in the context while it lives";
    des()->vesk_SW_DES_DeInit(&ctx);
    // TearDown releases ctx as well, and DeInit left the old address in it.
    ctx = nullptr;
    EXPECT_EQ(std::search(area, end, key.begin(), key.end()), end);
    // The search for all 24 bytes would miss a key that was overwritten only in part, so the
    // middle key, bytes 8 to 15, is looked for by itself.
    EXPECT_EQ(std::search(area, end, key.begin() + 8, key.begin() + 16), end);
}

}  // namespace
}  // namespace vesk::test
