// AES through the cipher table in the plain modes: FIPS-197 and SP 800-38A
// known answers for ECB, CBC and CTR with every key size, RFC 3962 for
// CBC-CTS, Wycheproof's CBC vectors, OpenSSL as oracle on random keys,
// lengths and call splits, and the chaining, counter and stealing rules.
#include <fstream>

#include <nlohmann/json.hpp>

#include "sym/cipher_fixture.h"

namespace vesk::test::aes_tests {
namespace {

// Sixty-four bytes in hex, four whole AES blocks, shared by the nine SP 800-38A rows below. Whole
// blocks let ECB and CBC take it without padding.
const char *kPlain4 =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
    "ad2b417be66c3710";
const char *kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char *kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char *kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char *kCbcIv = "000102030405060708090a0b0c0d0e0f";
// The last byte is already ff, so the step to the second counter block carries: ...fdfeff becomes
// ...fdff00. The CTR rows therefore check the carry between bytes as well as the cipher.
const char *kCtrIv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// All strings except the name are hex. The key's length selects the AES size, and an empty iv
// marks ECB. A row holds for both directions, since decryption just exchanges the roles of plain
// and cipher.
struct KnownAnswer {
    const char *name;
    uint32_t mode;
    const char *key, *iv, *plain, *cipher;
};

const KnownAnswer kKnownAnswers[] = {
    // FIPS-197 appendix C.
    {"fips197_128", SW_CIPHER_MODE_ECB, "000102030405060708090a0b0c0d0e0f", "", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"fips197_192", SW_CIPHER_MODE_ECB, "000102030405060708090a0b0c0d0e0f1011121314151617", "",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"fips197_256", SW_CIPHER_MODE_ECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // SP 800-38A F.1, F.2, F.5.
    {"ecb_128", SW_CIPHER_MODE_ECB, kKey128, "", kPlain4,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f"
     "8223207104725dd4"},
    {"ecb_192", SW_CIPHER_MODE_ECB, kKey192, "", kPlain4,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72"
     "fb16691603c18e0e"},
    {"ecb_256", SW_CIPHER_MODE_ECB, kKey256, "", kPlain4,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff"
     "067d8d8f9e24ecc7"},
    {"cbc_128", SW_CIPHER_MODE_CBC, kKey128, kCbcIv, kPlain4,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09"
     "120eca307586e1a7"},
    {"cbc_192", SW_CIPHER_MODE_CBC, kKey192, kCbcIv, kPlain4,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881"
     "d920a9e64f5615cd"},
    {"cbc_256", SW_CIPHER_MODE_CBC, kKey256, kCbcIv, kPlain4,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fc"
     "da6c19078c6a9d1b"},
    {"ctr_128", SW_CIPHER_MODE_CTR, kKey128, kCtrIv, kPlain4,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1"
     "792170a0f3009cee"},
    {"ctr_192", SW_CIPHER_MODE_CTR, kKey192, kCtrIv, kPlain4,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d2980958"
     "5a97daec58c6b050"},
    {"ctr_256", SW_CIPHER_MODE_CTR, kKey256, kCtrIv, kPlain4,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada6"
     "13c2dd08457941a6"},
};

using AesTest = CipherTest;

TEST_P(AesTest, KnownAnswersBothDirections) {
    for (const KnownAnswer &v : kKnownAnswers) {
        SCOPED_TRACE(v.name);
        const Bytes key = unhex(v.key), iv = unhex(v.iv), plain = unhex(v.plain), ct = unhex(v.cipher);
        // The context is made anew for each direction because CBC and CTR move the stored IV on as
        // data passes. A second run on the same context would start from the wrong chaining value
        // or counter.
        for (uint32_t dir : {SW_CIPHER_DIR_ENCRYPT, SW_CIPHER_DIR_DECRYPT}) {
            auto c = cipher(key.size());
            c->setup(v.mode, key, dir, iv);
            const DataResult r = c->data(dir == SW_CIPHER_DIR_ENCRYPT ? plain : ct);
            EXPECT_EQ(r.rc, 0u);
            EXPECT_EQ(hex(r.out), hex(dir == SW_CIPHER_DIR_ENCRYPT ? ct : plain));
        }
    }
}

// Each pinned run really runs its code (the vector path exactly where the
// processor has a byte shuffle), and an unpinned context takes the
// processor's AES instructions where they exist (on x86; a NEON build takes
// the vector path).
TEST_P(AesTest, SchedulesRecordTheirImplementation) {
    if (GetParam() == AesCode::Native) GTEST_SKIP() << "only the trampoline twin reports its schedules";
    constexpr uint32_t kHwAes = 0x1, kHwClmul = 0x2, kVec = 0x4;
#if defined(__i386__) || defined(__x86_64__)
    // The vector flag is expected only with both SSE2 and SSSE3. Without them even the Vector run
    // must report no flag, so vec becomes 0 and the checks below compare against that.
    const bool base = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
    const uint32_t vec = GetParam() == AesCode::Vector && base ? kVec : 0u;
#elif defined(__ARM_NEON)
    const uint32_t vec = GetParam() == AesCode::Vector ? kVec : 0u;
#else
    const uint32_t vec = 0u;
#endif
    for (uint32_t dir : {SW_CIPHER_DIR_ENCRYPT, SW_CIPHER_DIR_DECRYPT}) {
        SCOPED_TRACE(dir);
        // One context passes through three modes with keys of 32, 16 and 24 bytes, and the flags
        // are read after each key. The mode is set before the key each time, and a context made
        // for 32-byte keys must also take the shorter ones.
        auto c = cipher(32);
        c->setup(SW_CIPHER_MODE_GCM, Bytes(32, 1), dir);
        EXPECT_EQ(trampolines.impl(c->ctx(), 0) & (kHwAes | kHwClmul | kVec), vec);
        EXPECT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CCM), 0u);
        EXPECT_EQ(c->set(SW_CIPHER_PARAM_KEY, Bytes(16, 2)), 0u);
        // After the CCM key the flags are read at index 1, while GCM and CBC are read at index 0.
        // The mask leaves out the carry-less multiply bit here, so this line makes no statement
        // about it.
        EXPECT_EQ(trampolines.impl(c->ctx(), 1) & (kHwAes | kVec), vec);
        EXPECT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CBC), 0u);
        EXPECT_EQ(c->set(SW_CIPHER_PARAM_KEY, Bytes(24, 3)), 0u);
        EXPECT_EQ(trampolines.impl(c->ctx(), 0) & (kHwAes | kHwClmul | kVec), vec);
    }
#if defined(__i386__) || defined(__x86_64__)
    // The two halves are chosen independently. A processor with both AES and carry-less multiply
    // gives 1 | 2 = 3, one with AES alone gives 1. The comparison masks all three bits, so the
    // vector flag must be clear when the AES instructions are in use.
    const uint32_t want = (base && __builtin_cpu_supports("aes") ? kHwAes : kVec) |
                          (base && __builtin_cpu_supports("pclmul") ? kHwClmul : 0u);
    Cipher unpinned(ops, SW_CIPHER_ALG_AES128, nullptr);
    unpinned.setup(SW_CIPHER_MODE_GCM, Bytes(16, 1), SW_CIPHER_DIR_ENCRYPT);
    EXPECT_EQ(trampolines.impl(unpinned.ctx(), 0) & (kHwAes | kHwClmul | kVec), want);
#elif defined(__ARM_NEON)
    // A NEON build has no AES instructions to take: the vector path is its own.
    Cipher unpinned(ops, SW_CIPHER_ALG_AES128, nullptr);
    unpinned.setup(SW_CIPHER_MODE_GCM, Bytes(16, 1), SW_CIPHER_DIR_ENCRYPT);
    EXPECT_EQ(trampolines.impl(unpinned.ctx(), 0) & (kHwAes | kHwClmul | kVec), kVec);
#endif
}

// RFC 3962 appendix B: "chicken teriyaki", IV 0, prefixes of one sentence.
TEST_P(AesTest, CbcCtsMatchesRfc3962) {
    const Bytes key = unhex("636869636b656e207465726979616b69");
    const std::string text = "I would like the General Gau's Chicken, please, and wonton soup.";
    // The lengths cover a tail of one byte, of fifteen bytes and of none. At 17 bytes the output
    // ends in 97, which is the first byte of 97687268...e584, the block that forms the whole
    // second half of the 32-byte result. The cut block comes last, and even whole blocks are
    // exchanged.
    const struct {
        size_t len;
        const char *cipher;
    } cases[] = {
        {17, "c6353568f2bf8cb4d8a580362da7ff7f97"},
        {31, "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5"},
        {32, "39312523a78662d5be7fcbcc98ebf5a897687268d6ecccc0c07b25e25ecfe584"},
        {47, "97687268d6ecccc0c07b25e25ecfe584b3fffd940c16a18c1b5549d2f838029e39312523a78662d5be7fcbcc98ebf5"},
        {48, "97687268d6ecccc0c07b25e25ecfe5849dad8bbb96c4cdc03bc103e1a194bbd839312523a78662d5be7fcbcc98ebf5a8"},
        {64, "97687268d6ecccc0c07b25e25ecfe58439312523a78662d5be7fcbcc98ebf5a84807efe836ee89a526730dbc2f7bc840"
             "9dad8bbb96c4cdc03bc103e1a194bbd8"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.len);
        const Bytes plain(text.begin(), text.begin() + static_cast<long>(tc.len));
        const Bytes ct = unhex(tc.cipher);
        auto e = cipher();
        e->setup(SW_CIPHER_MODE_CBC_CTS, key, SW_CIPHER_DIR_ENCRYPT, Bytes(16, 0));
        const DataResult r = e->data(plain);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(hex(r.out), tc.cipher);
        auto d = cipher();
        d->setup(SW_CIPHER_MODE_CBC_CTS, key, SW_CIPHER_DIR_DECRYPT, Bytes(16, 0));
        // Undoing the stealing means completing the short last block with bytes recovered from the
        // block before it. That work must not happen in the caller's ciphertext, so the input is
        // compared with its copy after the call.
        const Bytes input = ct;
        const DataResult p = d->data(input);
        EXPECT_EQ(p.rc, 0u);
        EXPECT_EQ(p.out, plain);
        EXPECT_EQ(input, ct) << "decryption changed its input";
    }
}

// Adds between 1 and 16 bytes, each holding the number added. A 13-byte message gets three bytes
// of 3, while a 16-byte or empty one gets a full block of sixteen bytes of 16. The message comes
// in by value, so the caller's copy keeps its length.
Bytes pkcs7_pad(Bytes m) {
    const size_t pad = 16 - m.size() % 16;
    m.insert(m.end(), pad, static_cast<uint8_t>(pad));
    return m;
}

// The library has no padding: the test pads and checks the padding; the
// invalid vectors (bad padding) must still decrypt exactly as OpenSSL does.
TEST_P(AesTest, CbcMatchesWycheproof) {
    std::ifstream f(std::string(BASALT_TEST_DATA) + "/wycheproof/aes_cbc_pkcs5_test.json");
    ASSERT_TRUE(f.good());
    const nlohmann::json doc = nlohmann::json::parse(f);
    size_t checked = 0;
    for (const auto &group : doc["testGroups"]) {
        for (const auto &t : group["tests"]) {
            SCOPED_TRACE(t["tcId"].get<int>());
            const Bytes key = unhex(t["key"]), iv = unhex(t["iv"]), msg = unhex(t["msg"]), ct = unhex(t["ct"]);
            auto d = cipher(key.size());
            d->setup(SW_CIPHER_MODE_CBC, key, SW_CIPHER_DIR_DECRYPT, iv);
            const DataResult p = d->data(ct);
            // CBC refuses a ciphertext that is not whole blocks, so there is no output to compare.
            // The vector is still counted, or the total at the end would not add up.
            if (ct.size() % 16 != 0) {
                EXPECT_EQ(p.rc, SW_CRYPTO_ERR_INVALID_ARG);
                ++checked;
                continue;
            }
            ASSERT_EQ(p.rc, 0u);
            EXPECT_EQ(p.out, evp_crypt("CBC", false, key, iv, ct));
            // Encrypting back makes sense only for valid vectors. The ciphertext of an invalid one
            // need not be what the properly padded message encrypts to.
            if (t["result"] == "valid") {
                EXPECT_EQ(p.out, pkcs7_pad(msg));
                auto e = cipher(key.size());
                e->setup(SW_CIPHER_MODE_CBC, key, SW_CIPHER_DIR_ENCRYPT, iv);
                EXPECT_EQ(e->data(pkcs7_pad(msg)).out, ct);
            }
            ++checked;
        }
    }
    // The file states its own number of tests. Comparing it with the count makes the test fail if
    // a group or vector was passed over, rather than pass with little checked.
    EXPECT_EQ(checked, doc["numberOfTests"].get<size_t>());
}

// CS3 from OpenSSL's CBC: encrypt zero-padded, swap the last two blocks,
// cut the last one to the partial length.
Bytes cs3_oracle(const Bytes &key, const Bytes &iv, const Bytes &plain) {
    // The input must be longer than one block, otherwise n - 2 wraps around. For 20 bytes n is 2
    // and d is 4: the padded 32 bytes give blocks C0 and C1, nothing goes in front, and the result
    // is C1 followed by the first 4 bytes of C0, 20 bytes again.
    const size_t n = (plain.size() + 15) / 16, d = plain.size() % 16;
    Bytes padded = plain;
    padded.resize(16 * n, 0);
    const Bytes c = evp_crypt("CBC", true, key, iv, padded);
    Bytes out = slice(c, 0, 16 * (n - 2));
    out = cat(out, slice(c, 16 * (n - 1), 16));
    // With d equal to 0 the last block is full, so 16 bytes are taken instead of none. The
    // exchange still happens, as CS3 requires for every length above one block.
    return cat(out, slice(c, 16 * (n - 2), d == 0 ? 16 : d));
}

// Random keys, lengths and splits (CTR splits at block edges, where the
// counter is the same for the library and a stream cipher), in place or not.
TEST_P(AesTest, MatchesOpenSslOnRandomInputs) {
    // The sequence of std::mt19937 is fixed by the C++ standard, so this seed yields the same
    // keys, lengths and splits in every run and a failure can be repeated.
    std::mt19937 rng(0x5eed01);
    const struct {
        uint32_t mode;
        const char *name;
    } modes[] = {{SW_CIPHER_MODE_ECB, "ECB"}, {SW_CIPHER_MODE_CBC, "CBC"}, {SW_CIPHER_MODE_CTR, "CTR"}};
    for (int round = 0; round < 40; ++round) {
        const auto &m = modes[round % 3];
        const size_t key_len = 16 + 8 * (rng() % 3);
        const Bytes key = random_bytes(rng, key_len), iv = random_bytes(rng, 16);
        const size_t blocks = rng() % 70;
        // Only CTR gets a tail of 1 to 15 bytes, because ECB and CBC refuse lengths that are not
        // whole blocks. With no blocks and no tail the message is empty, the loop below makes no
        // call, and both sides must be empty.
        const bool partial_tail = m.mode == SW_CIPHER_MODE_CTR && (rng() & 1);
        const Bytes plain = random_bytes(rng, 16 * blocks + (partial_tail ? 1 + rng() % 15 : 0));
        const bool in_place = rng() & 1;
        SCOPED_TRACE(testing::Message() << m.name << " key " << key_len << " len " << plain.size());
        for (uint32_t dir : {SW_CIPHER_DIR_ENCRYPT, SW_CIPHER_DIR_DECRYPT}) {
            const bool enc = dir == SW_CIPHER_DIR_ENCRYPT;
            // The oracle gets no IV for ECB, yet the library's context is given one by the setup
            // below. Equal results show that ECB leaves the IV out of its computation. In the
            // decrypting pass the random bytes serve as ciphertext, which works because no padding
            // is checked.
            const Bytes want = evp_crypt(m.name, enc, key, m.mode == SW_CIPHER_MODE_ECB ? Bytes{} : iv, plain);
            auto c = cipher(key_len);
            c->setup(m.mode, key, dir, iv);
            // Filled again for each direction, since an in-place run overwrites its own input. The
            // separate output buffer is used only when the run is not in place.
            Bytes buf = plain, out(plain.size());
            size_t off = 0;
            while (off < plain.size()) {
                // Pieces are 16 to 320 bytes in whole blocks, then cut to what is left, so only
                // the last piece can be partial. For 100 bytes a first piece of 64 leaves 36, and
                // the tail of 4 falls in the final call. A partial piece earlier would skip the
                // rest of a counter block and no longer match OpenSSL.
                size_t take = 16 * (1 + rng() % 20);
                if (take > plain.size() - off) take = plain.size() - off;
                uint8_t *dst = in_place ? buf.data() + off : out.data() + off;
                ASSERT_EQ(c->call(ops->vesk_SW_CipherData, buf.data() + off, static_cast<uint32_t>(take), dst,
                                  static_cast<uint32_t>(take)),
                          0u);
                off += take;
            }
            EXPECT_EQ(in_place ? buf : out, want);
        }
    }
    for (int round = 0; round < 30; ++round) {
        const size_t key_len = 16 + 8 * (rng() % 3);
        const Bytes key = random_bytes(rng, key_len), iv = random_bytes(rng, 16);
        // Lengths run from 17 to 316. Anything up to 16 bytes has no earlier block to steal from,
        // and the oracle could not handle it either.
        const Bytes plain = random_bytes(rng, 17 + rng() % 300);
        SCOPED_TRACE(testing::Message() << "CTS key " << key_len << " len " << plain.size());
        const Bytes want = cs3_oracle(key, iv, plain);
        auto e = cipher(key_len);
        e->setup(SW_CIPHER_MODE_CBC_CTS, key, SW_CIPHER_DIR_ENCRYPT, iv);
        Bytes buf = plain;
        ASSERT_EQ(e->call(ops->vesk_SW_CipherData, buf.data(), static_cast<uint32_t>(buf.size()), buf.data(),
                          static_cast<uint32_t>(buf.size())),
                  0u);
        EXPECT_EQ(buf, want);
        auto d = cipher(key_len);
        d->setup(SW_CIPHER_MODE_CBC_CTS, key, SW_CIPHER_DIR_DECRYPT, iv);
        const DataResult p = d->data(want);
        EXPECT_EQ(p.rc, 0u);
        EXPECT_EQ(p.out, plain);
        // The same context decrypts a second time without a new IV. That is right for this mode,
        // because a call leaves the stored IV as it was; with plain CBC the first block would come
        // out wrong.
        ASSERT_EQ(d->call(ops->vesk_SW_CipherData, buf.data(), static_cast<uint32_t>(buf.size()), buf.data(),
                          static_cast<uint32_t>(buf.size())),
                  0u);
        EXPECT_EQ(buf, plain) << "in place";
    }
}

TEST_P(AesTest, BlockModesRefuseRaggedLengthsAndIgnoreEmptyInput) {
    for (uint32_t mode : {SW_CIPHER_MODE_ECB, SW_CIPHER_MODE_CBC}) {
        auto c = cipher();
        c->setup(mode, Bytes(16, 7), SW_CIPHER_DIR_ENCRYPT, Bytes(16, 1));
        // The refused call comes first on purpose: the IV check at the end then covers both calls,
        // and neither the error nor the empty input may have moved the chaining value.
        EXPECT_EQ(c->data(Bytes(15, 0)).rc, SW_CRYPTO_ERR_INVALID_ARG);
        uint8_t untouched[16];
        std::memset(untouched, 0xEE, sizeof untouched);
        // A length of zero is a success and not an error, even though the output has room for a
        // block. The 0xEE byte shows whether anything was written there.
        EXPECT_EQ(c->call(ops->vesk_SW_CipherData, untouched, 0, untouched, 16), 0u);
        EXPECT_EQ(untouched[0], 0xEE);
        if (mode == SW_CIPHER_MODE_CBC) {
            EXPECT_EQ(c->iv(), Bytes(16, 1));
        }
    }
}

TEST_P(AesTest, CbcChainsAcrossCalls) {
    std::mt19937 rng(7);
    const Bytes key = random_bytes(rng, 24), iv = random_bytes(rng, 16), plain = random_bytes(rng, 64);
    // Two calls of 32 bytes must give what one call of 64 gives, which works only if the first
    // leaves its last ciphertext block as the next IV. When decrypting, plain plays the
    // ciphertext, so the expected chaining value is bytes 16 to 31 of the input and not of the
    // output.
    for (uint32_t dir : {SW_CIPHER_DIR_ENCRYPT, SW_CIPHER_DIR_DECRYPT}) {
        auto whole = cipher(24);
        whole->setup(SW_CIPHER_MODE_CBC, key, dir, iv);
        const Bytes one = whole->data(plain).out;
        auto split = cipher(24);
        split->setup(SW_CIPHER_MODE_CBC, key, dir, iv);
        const Bytes first = split->data(slice(plain, 0, 32)).out;
        // The chaining value is the last ciphertext block in both directions.
        EXPECT_EQ(split->iv(), dir == SW_CIPHER_DIR_ENCRYPT ? slice(first, 16, 16) : slice(plain, 16, 16));
        const Bytes second = split->data(slice(plain, 32, 32)).out;
        EXPECT_EQ(cat(first, second), one);
    }
}

// Adds n to a 16-byte big-endian counter, one step at a time. The carry lives in the loop
// condition: a byte that wraps to 0 sends the loop on to the next higher byte, any other value
// stops it. So ...00ff becomes ...0100, and sixteen ff bytes become sixteen zeros. The time grows
// with n, which is at most 8 here.
Bytes counter_plus(Bytes ctr, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k)
        for (int i = 15; i >= 0 && ++ctr[static_cast<size_t>(i)] == 0; --i) {
        }
    return ctr;
}

TEST_P(AesTest, CtrPartialBlockStillAdvancesTheCounter) {
    std::mt19937 rng(11);
    const Bytes key = random_bytes(rng, 16), ctr0 = random_bytes(rng, 16), plain = random_bytes(rng, 32);
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_CTR, key, SW_CIPHER_DIR_ENCRYPT, ctr0);
    // Twenty bytes need 16 + 4, so two counter blocks are used up and the last 12 keystream bytes
    // are dropped. The next 12 bytes take one more block, which gives the counter plus 3. A caller
    // who wants the result of one long call must split at multiples of 16.
    const Bytes a = c->data(slice(plain, 0, 20)).out;
    EXPECT_EQ(c->iv(), counter_plus(ctr0, 2));
    const Bytes b = c->data(slice(plain, 20, 12)).out;
    EXPECT_EQ(c->iv(), counter_plus(ctr0, 3));
    EXPECT_EQ(a, evp_crypt("CTR", true, key, ctr0, slice(plain, 0, 20)));
    // The second call starts on the third counter block, not inside the second.
    EXPECT_EQ(b, evp_crypt("CTR", true, key, counter_plus(ctr0, 2), slice(plain, 20, 12)));
}

TEST_P(AesTest, CtrCounterWrapsAt128Bits) {
    // The first block uses the all-ones counter and the other eight use 0 to 7, which leaves 8 as
    // the next counter. A counter of only 32 bits would keep the upper twelve bytes at ff and fail
    // from the second block on.
    const Bytes key(32, 0x42), ones(16, 0xFF), plain(16 * 9, 0x3C);
    auto c = cipher(32);
    c->setup(SW_CIPHER_MODE_CTR, key, SW_CIPHER_DIR_DECRYPT, ones);
    const Bytes out = c->data(plain).out;
    EXPECT_EQ(c->iv(), counter_plus(Bytes(16, 0), 8));
    // The keystream is built by hand by encrypting the nine counter blocks in ECB, so the expected
    // wrap does not depend on how OpenSSL's CTR counts. The context is set to decrypt, which in
    // CTR is the same operation as encrypting.
    Bytes blocks = ones;
    for (uint32_t i = 0; i < 8; ++i) blocks = cat(blocks, counter_plus(Bytes(16, 0), i));
    const Bytes keystream = evp_crypt("ECB", true, key, {}, blocks);
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(out[i], plain[i] ^ keystream[i]) << i;
}

TEST_P(AesTest, CbcCtsRules) {
    std::mt19937 rng(13);
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_CBC_CTS, key, SW_CIPHER_DIR_ENCRYPT, iv);
    // One block or less cannot be stolen from, and empty input counts as an error here, unlike in
    // ECB and CBC. The code is also a different one from that for ragged lengths. The context
    // stays usable, as the calls that follow show.
    EXPECT_EQ(c->data(Bytes(16, 1)).rc, SW_CRYPTO_FAILURE);
    EXPECT_EQ(c->data(Bytes()).rc, SW_CRYPTO_FAILURE);
    // Whole blocks: CBC with the two last blocks exchanged.
    const Bytes two = random_bytes(rng, 32);
    const Bytes cbc = evp_crypt("CBC", true, key, iv, two);
    EXPECT_EQ(c->data(two).out, cat(slice(cbc, 16, 16), slice(cbc, 0, 16)));
    // The IV area is not a chain here: the same input gives the same output.
    EXPECT_EQ(c->data(two).out, cat(slice(cbc, 16, 16), slice(cbc, 0, 16)));
    // Seventeen bytes is the shortest input with a partial block. The output keeps that length,
    // since stealing replaces padding.
    const Bytes odd = random_bytes(rng, 17);
    const DataResult e = c->data(odd);
    EXPECT_EQ(e.out.size(), 17u);
    auto d = cipher();
    d->setup(SW_CIPHER_MODE_CBC_CTS, key, SW_CIPHER_DIR_DECRYPT, iv);
    EXPECT_EQ(d->data(e.out).out, odd);
    // Setting the parameter accepts an unknown direction. The value is judged only when data
    // arrives, and then the call is refused.
    EXPECT_EQ(d->set_u32(SW_CIPHER_PARAM_DIRECTION, 2), 0u);
    EXPECT_EQ(d->data(e.out).rc, SW_CRYPTO_ERR_INVALID_ARG);
}

TEST_P(AesTest, UnknownDirectionIsRefusedWithoutWriting) {
    // CTR does the same work in both directions, but the direction is checked there too.
    for (uint32_t mode : {SW_CIPHER_MODE_ECB, SW_CIPHER_MODE_CBC, SW_CIPHER_MODE_CTR}) {
        auto c = cipher();
        c->setup(mode, Bytes(16, 9), 5, Bytes(16, 0));
        const DataResult r = c->data(Bytes(32, 0));
        EXPECT_EQ(r.rc, SW_CRYPTO_ERR_INVALID_ARG);
        // The expected bytes are the fill of an output that was left alone. The input is all
        // zeros, so even a plain copy of it into the output would show.
        EXPECT_EQ(r.out, Bytes(32, 0xA5));
    }
}

// Runs every TEST_P above once for each value in AES_CODE_PARAMS, which is what GetParam() returns
// inside a test.
INSTANTIATE_TEST_SUITE_P(Code, AesTest, AES_CODE_PARAMS);

}  // namespace
}  // namespace vesk::test::aes_tests
