// GCM through the cipher table: the GCM specification's test cases (IVs of
// 12, 8 and 60 bytes), Wycheproof (the 128-bit and other non-96-bit IV
// groups included, empty IVs refused on every road), OpenSSL as oracle
// with random pieces and additional data before, between and after the
// payload, and the tag rules of the one-call and three-step roads.
#include <fstream>

#include <nlohmann/json.hpp>

#include "sym/cipher_fixture.h"

namespace vesk::test::aes_tests {
namespace {

// Checks AES-GCM by sending messages through two drivers and comparing the output and tag with
// known answers or with a second implementation. A Message carries the key, IV, additional data,
// both texts and the tag; one_call sends it through data(), three_steps through aad(), update()
// and final_data(). Both drivers append the tag to a successful encryption, so one comparison
// covers ciphertext and tag, and both set the expected tag before any ciphertext goes in. They own
// the cipher object they are given, so its state ends with the call. Tests about repeated calls,
// call order or refusals drive the object themselves.
const char *kP =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b391aafd255";
// The first 60 bytes of kP. kP is four whole 16-byte blocks, whereas this one ends in a 12-byte
// block, so the cases using it cover a partial last block.
const char *kP60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b39";
const char *kA = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char *kK = "feffe9928665731c6d6a8f9467308308";
const char *kIv12 = "cafebabefacedbaddecaf888";
const char *kIv8 = "cafebabefacedbad";
const char *kIv60 =
    "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57"
    "a637b39b";

// The byte fields are hex text, decoded with unhex in the test. key is a std::string because the
// longer keys are joined at run time; the other fields point to string literals, which outlive the
// table.
struct GcmVector {
    int number;
    std::string key;
    const char *iv, *plain, *aad, *cipher, *tag;
};

// McGrew and Viega, "The Galois/Counter Mode of Operation", appendix B.
const std::vector<GcmVector> &gcm_vectors() {
    // The longer keys repeat kK: 16 + 8 = 24 bytes for k192 and 16 + 16 = 32 for k256. They have
    // to be initialised before v, whose entries copy them.
    static const std::string k192 = std::string(kK) + "feffe9928665731c", k256 = std::string(kK) + kK;
    static const std::vector<GcmVector> v = {
        {1, std::string(32, '0'), "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
        {2, std::string(32, '0'), "000000000000000000000000", "00000000000000000000000000000000", "",
         "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
        {3, kK, kIv12, kP, "",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0a"
         "ac973d58e091473f5985",
         "4d5c2af327cd64a62cf35abd2ba6fab4"},
        {4, kK, kIv12, kP60, kA,
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0a"
         "ac973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
        {5, kK, kIv8, kP60, kA,
         "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac"
         "0f07c23f4598",
         "3612d2e79e3b0785561be14aaca2fccb"},
        {6, kK, kIv60, kP60, kA,
         "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca4"
         "17034c34aee5",
         "619cc5aefffe0bfa462af43c1699d050"},
        {7, std::string(48, '0'), "000000000000000000000000", "", "", "", "cd33b28ac773f74ba00ed1f312572435"},
        {8, std::string(48, '0'), "000000000000000000000000", "00000000000000000000000000000000", "",
         "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb"},
        {9, k192, kIv12, kP, "",
         "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe3"
         "24d9ccda2710acade256",
         "9924a7c8587336bfb118024db8674a14"},
        {10, k192, kIv12, kP60, kA,
         "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c7d773d00c144c525ac619d18c84a3f4718e2448b2fe3"
         "24d9ccda2710",
         "2519498e80f1478f37ba55bd6d27618c"},
        {11, k192, kIv8, kP60, kA,
         "0f10f599ae14a154ed24b36e25324db8c566632ef2bbb34f8347280fc4507057fddc29df9a471f75c66541d4d4dad1c9e93a19a58e8b"
         "473fa0f062f7",
         "65dcc57fcf623a24094fcca40d3533f8"},
        {12, k192, kIv60, kP60, kA,
         "d27e88681ce3243c4830165a8fdcf9ff1de9a1d8e6b447ef6ef7b79828666e4581e79012af34ddd9e2f037589b292db3e67c036745fa"
         "22e7e9b7373b",
         "dcf566ff291c25bbb8568fc3d376a6d9"},
        {13, std::string(64, '0'), "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {14, std::string(64, '0'), "000000000000000000000000", "00000000000000000000000000000000", "",
         "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {15, k256, kIv12, kP, "",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba"
         "7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {16, k256, kIv12, kP60, kA,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba"
         "7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
        {17, k256, kIv8, kP60, kA,
         "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f7862ac430e64ab"
         "e499f47c9b1f",
         "3a337dbf46a792c45e454913fe2ea8f2"},
        {18, k256, kIv60, kP60, kA,
         "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200e"
         "f82e44ae7e3f",
         "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
    };
    return v;
}

using GcmTest = CipherTest;

// One message in binary form. cipher and tag may start empty and be filled from the oracle once it
// has sealed plain, since encryption reads neither of them.
struct Message {
    Bytes key, iv, aad, plain, cipher, tag;
    // Picks the input for a direction: encryption consumes plain, any other value of dir selects
    // cipher.
    const Bytes &msg_or_cipher(uint32_t dir) const { return dir == SW_CIPHER_DIR_ENCRYPT ? plain : cipher; }
};

// One call: AAD by parameter, the tag read back (encryption) or set (decryption).
DataResult one_call(CipherTest &t, std::unique_ptr<Cipher> c, const Message &m, bool encrypt) {
    c->setup(SW_CIPHER_MODE_GCM, m.key, encrypt ? SW_CIPHER_DIR_ENCRYPT : SW_CIPHER_DIR_DECRYPT, m.iv);
    // Empty additional data is passed as a null pointer with length 0, and the call still has to
    // succeed.
    EXPECT_EQ(c->set(SW_CIPHER_PARAM_AAD, m.aad.empty() ? nullptr : m.aad.data(), m.aad.size()), 0u);
    if (!encrypt) {
        // The tag must be in place before data(), because on this road that single call both
        // decrypts and gives the verdict.
        EXPECT_EQ(c->set(SW_CIPHER_PARAM_TAG, m.tag), 0u);
    }
    DataResult r = c->data(encrypt ? m.plain : m.cipher);
    // The tag exists only after the payload has been processed. After a failure it is not
    // appended, so a comparison with ciphertext plus tag fails too.
    if (encrypt && r.rc == 0) r.out = cat(r.out, c->tag(16));
    (void)t;
    return r;
}

// Three steps with the input cut at the given offsets; the AAD goes in first.
DataResult three_steps(std::unique_ptr<Cipher> c, const Message &m, bool encrypt, const std::vector<size_t> &cuts,
                       size_t tag_len = 16) {
    c->setup(SW_CIPHER_MODE_GCM, m.key, encrypt ? SW_CIPHER_DIR_ENCRYPT : SW_CIPHER_DIR_DECRYPT, m.iv);
    if (!encrypt) {
        // Only the first tag_len bytes are set, and that length is what the final step checks
        // against. tag_len must not exceed m.tag.size(), as the pointer is read without a bound
        // here.
        EXPECT_EQ(c->set(SW_CIPHER_PARAM_TAG, m.tag.data(), tag_len), 0u);
    }
    EXPECT_EQ(c->aad(m.aad), 0u);
    const Bytes &in = encrypt ? m.plain : m.cipher;
    DataResult r{0, {}};
    size_t off = 0;
    // Cuts are absolute offsets in ascending order; a smaller one after a larger would make cut -
    // off wrap around. For 60 bytes, {1, 16, 33} gives updates of 1, 15 and 17 bytes and leaves 27
    // for final_data.
    for (size_t cut : cuts) {
        // Offsets past the end shrink to the input size, so short messages can share the same
        // cuts. An empty message gets empty updates and an empty final piece.
        if (cut > in.size()) cut = in.size();
        const DataResult u = c->update(slice(in, off, cut - off));
        EXPECT_EQ(u.rc, 0u);
        r.out = cat(r.out, u.out);
        off = cut;
    }
    const DataResult f = c->final_data(slice(in, off, in.size() - off));
    // The result is that of the last step, where the tag is checked on decryption. Output from the
    // updates is kept even if that step fails.
    r.rc = f.rc;
    r.out = cat(r.out, f.out);
    if (encrypt && r.rc == 0) r.out = cat(r.out, c->tag(tag_len));
    return r;
}

TEST_P(GcmTest, PublishedTestCasesEncryptAndDecryptInOneCallAndInPieces) {
    for (const GcmVector &v : gcm_vectors()) {
        SCOPED_TRACE(testing::Message() << "test case " << v.number);
        const Message m{unhex(v.key), unhex(v.iv), unhex(v.aad), unhex(v.plain), unhex(v.cipher), unhex(v.tag)};
        const DataResult e = one_call(*this, cipher(m.key.size()), m, true);
        EXPECT_EQ(e.rc, 0u);
        EXPECT_EQ(hex(e.out), std::string(v.cipher) + v.tag);
        const DataResult d = one_call(*this, cipher(m.key.size()), m, false);
        EXPECT_EQ(d.rc, 0u);
        EXPECT_EQ(d.out, m.plain);
        // The pieces of 1 and 15 bytes fill one block together, and the next 17 run one byte into
        // the third. The result code is not compared here, but a failed final step would leave out
        // the tag and so break the hex comparison.
        const DataResult s = three_steps(cipher(m.key.size()), m, true, {1, 16, 33});
        EXPECT_EQ(hex(s.out), std::string(v.cipher) + v.tag);
        const DataResult sd = three_steps(cipher(m.key.size()), m, false, {15, 17});
        EXPECT_EQ(sd.rc, 0u);
        EXPECT_EQ(sd.out, m.plain);
    }
}

// Sorts each test into one of three branches by IV length: too long, empty, or run on both roads.
// The counters at the end prove that none was skipped unnoticed.
TEST_P(GcmTest, MatchesWycheproof) {
    std::ifstream f(std::string(BASALT_TEST_DATA) + "/wycheproof/aes_gcm_test.json");
    // Stops here if the file cannot be opened; otherwise the JSON parser would throw on the empty
    // stream and hide the cause.
    ASSERT_TRUE(f.good());
    const nlohmann::json doc = nlohmann::json::parse(f);
    size_t run = 0, refused_iv = 0, empty_iv = 0;
    for (const auto &group : doc["testGroups"]) {
        // ivSize is given in bits, so 96 becomes 12 bytes.
        const size_t iv_bytes = group["ivSize"].get<size_t>() / 8;
        for (const auto &t : group["tests"]) {
            SCOPED_TRACE(testing::Message() << "tcId " << t["tcId"].get<int>());
            const Message m{unhex(t["key"]), unhex(t["iv"]), unhex(t["aad"]), unhex(t["msg"]), unhex(t["ct"]),
                            unhex(t["tag"])};
            const bool valid = t["result"] == "valid";
            if (iv_bytes > 60) {
                // Longer IVs than the IV area holds are refused.
                auto c = cipher(m.key.size());
                // Set up without an IV, so that the refusal can be observed on the set call
                // itself.
                c->setup(SW_CIPHER_MODE_GCM, m.key, SW_CIPHER_DIR_ENCRYPT);
                EXPECT_EQ(c->set(SW_CIPHER_PARAM_IV, m.iv), SW_CRYPTO_ERR_INVALID_ARG);
                ++refused_iv;
                continue;
            }
            // An empty IV ("not valid"): refused, and no road runs without one.
            if (iv_bytes == 0) {
                EXPECT_FALSE(valid);
                // Gives the empty IV a valid, non-null pointer, so the refusal has to come from
                // the length 0 and not from a missing buffer.
                const Bytes some(1, 0);
                for (uint32_t dir : {SW_CIPHER_DIR_ENCRYPT, SW_CIPHER_DIR_DECRYPT}) {
                    auto c = cipher(m.key.size());
                    c->setup(SW_CIPHER_MODE_GCM, m.key, dir);
                    EXPECT_EQ(c->set(SW_CIPHER_PARAM_IV, some.data(), 0), SW_CRYPTO_ERR_INVALID_ARG);
                    // All four calls go to the same context after the refused IV, so an earlier
                    // refusal must not open the way for a later call.
                    EXPECT_EQ(c->data(m.msg_or_cipher(dir)).rc, SW_CRYPTO_ERR_INVALID_ARG) << "one call";
                    EXPECT_EQ(c->aad(m.aad), SW_CRYPTO_ERR_INVALID_ARG) << "additional data";
                    EXPECT_EQ(c->update(m.msg_or_cipher(dir)).rc, SW_CRYPTO_ERR_INVALID_ARG) << "data";
                    EXPECT_EQ(c->final_data(m.msg_or_cipher(dir)).rc, SW_CRYPTO_ERR_INVALID_ARG) << "final data";
                }
                ++empty_iv;
                continue;
            }
            ++run;
            const DataResult d = one_call(*this, cipher(m.key.size()), m, false);
            const DataResult sd = three_steps(cipher(m.key.size()), m, false, {7, 40});
            if (valid) {
                EXPECT_EQ(d.rc, 0u);
                EXPECT_EQ(d.out, m.plain);
                EXPECT_EQ(sd.rc, 0u);
                EXPECT_EQ(sd.out, m.plain);
                EXPECT_EQ(one_call(*this, cipher(m.key.size()), m, true).out, cat(m.cipher, m.tag));
                EXPECT_EQ(three_steps(cipher(m.key.size()), m, true, {31}).out, cat(m.cipher, m.tag));
            } else {
                // A rejected tag must give SW_CRYPTO_FAILURE on both roads, but only the one-call
                // output is compared with zeros. In three steps the updates have already handed
                // out plaintext before final_data sees the whole message.
                EXPECT_EQ(d.rc, SW_CRYPTO_FAILURE);
                EXPECT_EQ(d.out, Bytes(m.cipher.size(), 0)) << "one call clears a rejected output";
                EXPECT_EQ(sd.rc, SW_CRYPTO_FAILURE);
            }
        }
    }
    // These counts belong to the data file and change with it. The sum below must equal the file's
    // own total, so a test that reaches no counter is noticed.
    EXPECT_EQ(refused_iv, 9u);
    EXPECT_EQ(empty_iv, 6u);
    EXPECT_EQ(run + refused_iv + empty_iv, doc["numberOfTests"].get<size_t>());
}

// Random keys, IV lengths, AAD and payload; pieces of random sizes, the AAD
// spread before, between and after the payload pieces.
TEST_P(GcmTest, MatchesOpenSslWithRandomPieces) {
    // The fixed seed repeats the same draws in each run. The braced initialisers below evaluate
    // left to right, so reordering fields or adding a draw changes all later messages.
    std::mt19937 rng(0x6c3);
    for (int round = 0; round < 60; ++round) {
        const size_t key_len = 16 + 8 * (rng() % 3);
        // Every third round uses the usual 12-byte IV; the others draw 1 to 60 bytes, which stays
        // within the accepted range and avoids the refused empty IV.
        const size_t iv_len = round % 3 == 0 ? 12 : 1 + rng() % 60;
        Message m{random_bytes(rng, key_len), random_bytes(rng, iv_len), random_bytes(rng, rng() % 90),
                  random_bytes(rng, rng() % 300), {}, {}};
        const Sealed s = evp_seal("GCM", m.key, m.iv, m.aad, m.plain, 16);
        m.cipher = s.ct;
        m.tag = s.tag;
        SCOPED_TRACE(testing::Message() << "key " << key_len << " iv " << iv_len << " aad " << m.aad.size()
                                        << " len " << m.plain.size());
        EXPECT_EQ(one_call(*this, cipher(key_len), m, true).out, cat(s.ct, s.tag));

        for (bool encrypt : {true, false}) {
            auto c = cipher(key_len);
            c->setup(SW_CIPHER_MODE_GCM, m.key, encrypt ? SW_CIPHER_DIR_ENCRYPT : SW_CIPHER_DIR_DECRYPT, m.iv);
            if (!encrypt) {
                ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, m.tag), 0u);
            }
            const Bytes &in = encrypt ? m.plain : m.cipher;
            size_t aad_off = 0, off = 0;
            Bytes out;
            // Feeds up to n further bytes of additional data, cut to what is left: with 30 bytes
            // in total and 25 already fed, a request for 39 passes 5. A failing ASSERT in here
            // leaves only the lambda, not the test.
            auto feed_aad = [&](size_t n) {
                n = std::min(n, m.aad.size() - aad_off);
                ASSERT_EQ(c->aad(slice(m.aad, aad_off, n)), 0u);
                aad_off += n;
            };
            while (off < in.size()) {
                // Additional data may arrive after payload has been processed. The tag must still
                // equal the oracle's, so the pieces have to count as one continuous string,
                // whatever payload lies between them.
                if (rng() % 3 == 0) feed_aad(rng() % 40);
                // The size may be 0, which sends an empty update; off then stays put and the loop
                // simply draws again.
                const size_t n = std::min<size_t>(rng() % 50, in.size() - off);
                const DataResult u = c->update(slice(in, off, n));
                ASSERT_EQ(u.rc, 0u);
                out = cat(out, u.out);
                off += n;
            }
            // Asking for the full size feeds whatever remains, since the lambda cuts it. Without
            // this the tag would cover only part of the additional data.
            feed_aad(m.aad.size());
            const DataResult f = c->final_data({});
            EXPECT_EQ(f.rc, 0u);
            // Output from final_data is not added, so the updates must have returned every byte
            // themselves, partial blocks included.
            EXPECT_EQ(out, encrypt ? m.cipher : m.plain);
            if (encrypt) {
                EXPECT_EQ(c->tag(16), m.tag);
            }
        }
    }
}

TEST_P(GcmTest, LongMessagesInOneCall) {
    std::mt19937 rng(0x6c4);
    // 127, 128 and 129 bytes lie around eight whole blocks. 4103 bytes need 257 blocks; with a
    // 12-byte IV the payload counter starts at 2 and reaches 258, so it carries out of its lowest
    // byte. 70000 bytes are exactly 4375 blocks.
    for (size_t len : {size_t{16 * 8 - 1}, size_t{16 * 8}, size_t{16 * 8 + 1}, size_t{4096 + 7}, size_t{70000}}) {
        SCOPED_TRACE(len);
        Message m{random_bytes(rng, 32), random_bytes(rng, 12), random_bytes(rng, 200), random_bytes(rng, len), {},
                  {}};
        const Sealed s = evp_seal("GCM", m.key, m.iv, m.aad, m.plain, 16);
        EXPECT_EQ(one_call(*this, cipher(32), m, true).out, cat(s.ct, s.tag));
        m.cipher = s.ct;
        m.tag = s.tag;
        EXPECT_EQ(one_call(*this, cipher(32), m, false).out, m.plain);
    }
}

// With neither additional data nor payload, GHASH sees only an all-zero length block and yields
// zero. The tag is then the encrypted first counter block alone, which one ECB block can
// reproduce.
TEST_P(GcmTest, EmptyMessageTagIsTheEncryptedPreCounterBlock) {
    const Bytes key(16, 0x11), iv(12, 0x22);
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_GCM, key, SW_CIPHER_DIR_ENCRYPT, iv);
    EXPECT_EQ(c->data({}).rc, 0u);
    // For a 12-byte IV that block is the IV followed by the 32-bit big-endian number 1, 12 + 4 =
    // 16 bytes. Other IV lengths derive it through GHASH, so this shortcut would not hold for
    // them.
    EXPECT_EQ(c->tag(16), evp_crypt("ECB", true, key, {}, cat(iv, Bytes{0, 0, 0, 1})));
    // A shorter read is the start of the same tag.
    EXPECT_EQ(c->tag(12), slice(c->tag(16), 0, 12));
}

TEST_P(GcmTest, OneCallDecryptionNeedsTheWholeTag) {
    std::mt19937 rng(0x6c5);
    Message m{random_bytes(rng, 16), random_bytes(rng, 12), random_bytes(rng, 10), random_bytes(rng, 40), {}, {}};
    const Sealed s = evp_seal("GCM", m.key, m.iv, m.aad, m.plain, 16);
    m.cipher = s.ct;
    // Flipping one bit in the first and then in the last byte shows that the comparison covers
    // both ends of the tag.
    for (size_t byte : {size_t{0}, size_t{15}}) {
        // Starts again from the correct tag, so that exactly one bit is wrong in each pass.
        m.tag = s.tag;
        m.tag[byte] ^= 0x01;
        const DataResult r = one_call(*this, cipher(), m, false);
        EXPECT_EQ(r.rc, SW_CRYPTO_FAILURE);
        EXPECT_EQ(r.out, Bytes(m.cipher.size(), 0));
    }
    // Twelve correct bytes are not enough on this road: all sixteen count.
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_GCM, m.key, SW_CIPHER_DIR_DECRYPT, m.iv);
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_AAD, m.aad), 0u);
    // The three-step road accepts these same twelve bytes as a shortened tag, as the next test
    // shows; here they must fail.
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, slice(s.tag, 0, 12)), 0u);
    EXPECT_EQ(c->data(m.cipher).rc, SW_CRYPTO_FAILURE);
}

TEST_P(GcmTest, ThreeStepDecryptionChecksTheTagLengthSet) {
    std::mt19937 rng(0x6c6);
    Message m{random_bytes(rng, 24), random_bytes(rng, 12), random_bytes(rng, 5), random_bytes(rng, 33), {}, {}};
    const Sealed s = evp_seal("GCM", m.key, m.iv, m.aad, m.plain, 16);
    m.cipher = s.ct;
    m.tag = s.tag;
    // Each row gives the number of tag bytes set, whether one is altered, and the expected result.
    // The refused short rows use correct bytes, so only their length can be the reason.
    const struct {
        size_t tag_len;
        bool tamper;
        uint32_t want;
    } cases[] = {
        {16, false, 0}, {12, false, 0}, {4, false, 0}, {12, true, SW_CRYPTO_FAILURE},
        // Tags shorter than four bytes, and no tag at all, are refused.
        {3, false, SW_CRYPTO_FAILURE}, {1, false, SW_CRYPTO_FAILURE}, {0, false, SW_CRYPTO_FAILURE},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(testing::Message() << "tag length " << tc.tag_len << (tc.tamper ? " tampered" : ""));
        // Works on a copy, so a tampered tag does not carry over to the next row.
        Message t = m;
        // Alters the last byte that is actually set, index 11 for length 12; a change behind it
        // would never reach the cipher. A tampered row needs a length of at least 1, or the index
        // wraps around.
        if (tc.tamper) t.tag[tc.tag_len - 1] ^= 0x80;
        const DataResult r = three_steps(cipher(24), t, false, {20}, tc.tag_len);
        EXPECT_EQ(r.rc, tc.want);
        // Holds for the failing rows too: the keystream does not depend on the tag, so the 20 + 13
        // bytes decrypt correctly either way.
        EXPECT_EQ(r.out, m.plain) << "this road leaves the output for the caller to discard";
    }
}

// A new IV restarts the message on the same context and key.
TEST_P(GcmTest, NewIvStartsANewMessage) {
    std::mt19937 rng(0x6c7);
    const Bytes key = random_bytes(rng, 16);
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_GCM, key, SW_CIPHER_DIR_ENCRYPT);
    // The first pass starts from a fresh setup, the other two follow a finished message. Each
    // expected result is that of an independent message, so no counter, hash or length may remain
    // from the pass before.
    for (int i = 0; i < 3; ++i) {
        const Bytes iv = random_bytes(rng, 12), aad = random_bytes(rng, 9), plain = random_bytes(rng, 50);
        // The IV goes in ahead of the additional data, so that the data belongs to the message
        // this IV starts.
        ASSERT_EQ(c->set(SW_CIPHER_PARAM_IV, iv), 0u);
        ASSERT_EQ(c->set(SW_CIPHER_PARAM_AAD, aad), 0u);
        const Sealed s = evp_seal("GCM", key, iv, aad, plain, 16);
        EXPECT_EQ(c->data(plain).out, s.ct);
        EXPECT_EQ(c->tag(16), s.tag);
    }
}

// The key set before the mode still gets its hash key (and the data counts).
TEST_P(GcmTest, KeySetBeforeTheModeIsPreparedForGcm) {
    std::mt19937 rng(0x6c8);
    // A 16-byte IV is itself run through GHASH to form the first counter block. A wrong hash key
    // therefore spoils the ciphertext as well, whereas with 12 bytes only the tag would show it.
    const Bytes key = random_bytes(rng, 32), iv = random_bytes(rng, 16), aad = random_bytes(rng, 3);
    for (uint32_t dir : {SW_CIPHER_DIR_ENCRYPT, SW_CIPHER_DIR_DECRYPT}) {
        Bytes tags[2];
        for (int variant = 0; variant < 2; ++variant) {
            // The two variants differ only in their payload, 40 bytes of 0 or of 1, under the same
            // key, IV and additional data.
            const Bytes plain(40, static_cast<uint8_t>(variant));
            const Sealed s = evp_seal("GCM", key, iv, aad, plain, 16);
            auto c = cipher(32);
            ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_DIRECTION, dir), 0u);
            // The order is the point of this test: the key arrives while GCM is not yet selected,
            // so the hash key must be ready although the mode comes later. setup() is avoided so
            // that the order stays visible.
            ASSERT_EQ(c->set(SW_CIPHER_PARAM_KEY, key), 0u);
            ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_GCM), 0u);
            ASSERT_EQ(c->set(SW_CIPHER_PARAM_IV, iv), 0u);
            ASSERT_EQ(c->set(SW_CIPHER_PARAM_AAD, aad), 0u);
            if (dir == SW_CIPHER_DIR_ENCRYPT) {
                EXPECT_EQ(c->data(plain).out, s.ct);
                tags[variant] = c->tag(16);
                EXPECT_EQ(tags[variant], s.tag);
            } else {
                ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, s.tag), 0u);
                const DataResult r = c->data(s.ct);
                EXPECT_EQ(r.rc, 0u);
                EXPECT_EQ(r.out, plain);
            }
        }
        if (dir == SW_CIPHER_DIR_ENCRYPT) {
            // With an all-zero hash key GHASH would be zero for any data and both tags would
            // agree. Only encryption fills tags; after decryption both entries are empty and would
            // compare equal.
            EXPECT_NE(tags[0], tags[1]);
        }
    }
}

// The TEST_P bodies run only through this instantiation, once for each parameter that
// AES_CODE_PARAMS supplies.
INSTANTIATE_TEST_SUITE_P(Code, GcmTest, AES_CODE_PARAMS);

}  // namespace
}  // namespace vesk::test::aes_tests
