// CCM through the cipher table: RFC 3610 packet vectors and the SP 800-38C
// examples (the last with a 64 KiB header and its six-byte length prefix)
// on the one-call and the three-step roads, OpenSSL as oracle with random
// nonce, tag and piece sizes, the nonce taken from the payload length, and
// the message state machine behind both roads.
#include "sym/cipher_fixture.h"

namespace vesk::test::aes_tests {
namespace {

// Strings are hex and tag_len is in bytes. A null aad stands for a header too long to write out,
// which message_of() generates. The length of plain tells where the ciphertext in sealed ends and
// the tag begins.
struct CcmVector {
    const char *name, *key, *nonce, *aad, *plain, *sealed;  // sealed: ciphertext then tag
    size_t tag_len;
};

const CcmVector kVectors[] = {
    {"rfc3610_1", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000003020100a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e", "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0",
     8},
    {"rfc3610_2", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000004030201a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "72c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3ba091d56e10400916", 8},
    {"rfc3610_3", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000005040302a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
     "51b1e5f44a197d1da46b0f8e2d282ae871e838bb64da8596574adaa76fbd9fb0c5", 8},
    {"rfc3610_4", "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf", "00000006050403a0a1a2a3a4a5", "000102030405060708090a0b",
     "0c0d0e0f101112131415161718191a1b1c1d1e", "a28c6865939a9a79faaa5c4c2a9d4a91cdac8c96c861b9c9e61ef1", 8},
    {"sp800_38c_1", "404142434445464748494a4b4c4d4e4f", "10111213141516", "0001020304050607", "20212223",
     "7162015b4dac255d", 4},
    {"sp800_38c_2", "404142434445464748494a4b4c4d4e4f", "1011121314151617", "000102030405060708090a0b0c0d0e0f",
     "202122232425262728292a2b2c2d2e2f", "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
    {"sp800_38c_3", "404142434445464748494a4b4c4d4e4f", "101112131415161718191a1b",
     "000102030405060708090a0b0c0d0e0f10111213", "202122232425262728292a2b2c2d2e2f3031323334353637",
     "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8},
    // Example 4's header is 65536 bytes: 0x00 to 0xff, 256 times.
    {"sp800_38c_4", "404142434445464748494a4b4c4d4e4f", "101112131415161718191a1b1c", nullptr,
     "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f",
     "69915dad1e84c6376a68c2967e4dab615ae0fd1faec44cc484828529463ccf72b4ac6bec93e8598e7f0dadbcea5b", 14},
};

// Filled by position in the tests, so the order of the members matters. Here cipher holds the
// ciphertext alone, with the tag kept apart.
struct Message {
    Bytes key, nonce, aad, plain, cipher, tag;
};

Message message_of(const CcmVector &v) {
    // The sealed string goes into cipher whole for the moment and is split further down.
    Message m{unhex(v.key), unhex(v.nonce), {}, unhex(v.plain), unhex(v.sealed), {}};
    if (v.aad != nullptr) {
        m.aad = unhex(v.aad);
    } else {
        m.aad.resize(65536);
        for (size_t i = 0; i < m.aad.size(); ++i) m.aad[i] = static_cast<uint8_t>(i);
    }
    // The tag has to be copied out before the ciphertext is shortened, or its bytes would be gone.
    // For rfc3610_1 the 31 sealed bytes split after 23, the length of the plaintext, and bytes 23
    // to 30 are the tag.
    m.tag = slice(m.cipher, m.plain.size(), v.tag_len);
    m.cipher.resize(m.plain.size());
    return m;
}

using CcmTest = CipherTest;

// One call: the nonce by the IV parameter, the tag length by the tag.
DataResult one_call(std::unique_ptr<Cipher> c, const Message &m, bool encrypt) {
    c->setup(SW_CIPHER_MODE_CCM, m.key, encrypt ? SW_CIPHER_DIR_ENCRYPT : SW_CIPHER_DIR_DECRYPT, m.nonce);
    // The data() of an empty vector may or may not be null, so null is passed explicitly to make
    // the empty case the same everywhere.
    EXPECT_EQ(c->set(SW_CIPHER_PARAM_AAD, m.aad.empty() ? nullptr : m.aad.data(), m.aad.size()), 0u);
    // When encrypting only the length of this value counts, so zeros will do, and the computed tag
    // is read back afterwards. When decrypting it is the real tag that the message is checked
    // against.
    EXPECT_EQ(c->set(SW_CIPHER_PARAM_TAG, encrypt ? Bytes(m.tag.size(), 0) : m.tag), 0u);
    DataResult r = c->data(encrypt ? m.plain : m.cipher);
    // Appending the tag gives the layout of the sealed strings. After a failure there is no tag to
    // read, so the output stays as it is.
    if (encrypt && r.rc == 0) r.out = cat(r.out, c->tag(m.tag.size()));
    return r;
}

// Three steps: lengths announced by parameters, the nonce's bytes by the
// nonce parameter and its length by the IV parameter; AAD and data in
// pieces of any size.
DataResult three_steps(std::unique_ptr<Cipher> c, const Message &m, bool encrypt, std::mt19937 &rng) {
    c->setup(SW_CIPHER_MODE_CCM, m.key, encrypt ? SW_CIPHER_DIR_ENCRYPT : SW_CIPHER_DIR_DECRYPT, m.nonce);
    EXPECT_EQ(c->set(SW_CIPHER_PARAM_NONCE, m.nonce), 0u);
    EXPECT_EQ(c->set(SW_CIPHER_PARAM_AAD, m.aad.empty() ? nullptr : m.aad.data(), m.aad.size()), 0u);
    EXPECT_EQ(c->set_u32(SW_CIPHER_PARAM_PAYLOAD_LEN, static_cast<uint32_t>(m.plain.size())), 0u);
    EXPECT_EQ(c->set(SW_CIPHER_PARAM_TAG, encrypt ? Bytes(m.tag.size(), 0) : m.tag), 0u);
    // CCM's first authenticated block encodes the nonce, the tag length and the payload length, so
    // all of them must be set before the first piece goes in. Pieces are 1 to 40 bytes, cut to
    // what is left, and an empty AAD makes no call at all.
    for (size_t off = 0; off < m.aad.size();) {
        const size_t n = std::min<size_t>(1 + rng() % 40, m.aad.size() - off);
        EXPECT_EQ(c->aad(slice(m.aad, off, n)), 0u);
        off += n;
    }
    const Bytes &in = encrypt ? m.plain : m.cipher;
    DataResult r{0, {}};
    size_t off = 0;
    // Pieces are 0 to 39 bytes, so empty updates occur too. The loop runs only while more than 40
    // bytes remain, hence it leaves at least 2 for the final call. That call gets nothing only
    // when the payload itself is empty.
    while (in.size() - off > 40) {
        const size_t n = rng() % 40;
        const DataResult u = c->update(slice(in, off, n));
        EXPECT_EQ(u.rc, 0u);
        r.out = cat(r.out, u.out);
        off += n;
    }
    const DataResult f = c->final_data(slice(in, off, in.size() - off));
    // The result of the whole message is that of the final call, because the tag is checked there.
    // Plaintext handed out by earlier updates is not yet authenticated.
    r.rc = f.rc;
    r.out = cat(r.out, f.out);
    if (encrypt && r.rc == 0) r.out = cat(r.out, c->tag(m.tag.size()));
    return r;
}

TEST_P(CcmTest, MatchesPublishedVectorsOnBothRoads) {
    std::mt19937 rng(0xcc1);
    for (const CcmVector &v : kVectors) {
        SCOPED_TRACE(v.name);
        const Message m = message_of(v);
        EXPECT_EQ(hex(one_call(cipher(), m, true).out), v.sealed);
        const DataResult d = one_call(cipher(), m, false);
        EXPECT_EQ(d.rc, 0u);
        EXPECT_EQ(d.out, m.plain);
        // The generator is passed by reference and keeps running, so each vector and direction is
        // cut into different pieces.
        EXPECT_EQ(hex(three_steps(cipher(), m, true, rng).out), v.sealed);
        const DataResult sd = three_steps(cipher(), m, false, rng);
        EXPECT_EQ(sd.rc, 0u);
        EXPECT_EQ(sd.out, m.plain);
    }
}

TEST_P(CcmTest, MatchesOpenSslOnRandomMessages) {
    std::mt19937 rng(0xcc2);
    // These sit on the edges of the length prefix. With its two bytes, 14 bytes of AAD fill a
    // block exactly and 15 spill into a second one. 0xFEFF is the longest AAD with a two-byte
    // prefix, and 0xFF00 is the first that needs six.
    const size_t aad_sizes[] = {0, 1, 14, 15, 16, 17, 100, 0xFEFF, 0xFF00};
    for (int round = 0; round < 50; ++round) {
        const size_t key_len = 16 + 8 * (rng() % 3);
        // Covers the whole range CCM allows: nonces of 7 to 13 bytes and even tag lengths from 4
        // to 16.
        const size_t nonce_len = 7 + rng() % 7, tag_len = 4 + 2 * (rng() % 7);
        // The first 18 rounds go through the nine edge sizes twice; the later ones use 0 to 63
        // bytes.
        const size_t aad_len = round < 18 ? aad_sizes[round % 9] : rng() % 64;
        // Braced initialisers are evaluated from left to right, so the draws from the generator
        // keep one order with every compiler and the seed gives the same messages.
        Message m{random_bytes(rng, key_len), random_bytes(rng, nonce_len), random_bytes(rng, aad_len),
                  random_bytes(rng, rng() % 200), {}, {}};
        const Sealed s = evp_seal("CCM", m.key, m.nonce, m.aad, m.plain, tag_len);
        m.cipher = s.ct;
        m.tag = s.tag;
        SCOPED_TRACE(testing::Message() << "key " << key_len << " nonce " << nonce_len << " tag " << tag_len
                                        << " aad " << aad_len << " len " << m.plain.size());
        EXPECT_EQ(one_call(cipher(key_len), m, true).out, cat(s.ct, s.tag));
        EXPECT_EQ(one_call(cipher(key_len), m, false).out, m.plain);
        EXPECT_EQ(three_steps(cipher(key_len), m, true, rng).out, cat(s.ct, s.tag));
        EXPECT_EQ(three_steps(cipher(key_len), m, false, rng).out, m.plain);
    }
}

// Without an IV length the nonce length follows from the payload length:
// L is the payload's byte count, at least 2, and 15 - L nonce bytes are read.
TEST_P(CcmTest, NonceLengthFromThePayloadLength) {
    std::mt19937 rng(0xcc3);
    for (size_t len : {size_t{100}, size_t{70000}}) {
        SCOPED_TRACE(len);
        const Bytes key = random_bytes(rng, 16), nonce_area = random_bytes(rng, 13), aad = random_bytes(rng, 7);
        const Bytes plain = random_bytes(rng, len);
        // A length of 100 fits two bytes, so 13 nonce bytes are used. 70000 is 0x11170 and needs
        // three, so only 12 are.
        const Bytes nonce = slice(nonce_area, 0, len < 65536 ? 13 : 12);
        const Sealed s = evp_seal("CCM", key, nonce, aad, plain, 10);
        auto c = cipher();
        c->setup(SW_CIPHER_MODE_CCM, key, SW_CIPHER_DIR_ENCRYPT);
        // All 13 bytes are handed over in both rounds. In the long one the last byte must have no
        // effect, or the result would differ from OpenSSL's.
        ASSERT_EQ(c->set(SW_CIPHER_PARAM_NONCE, nonce_area), 0u);
        ASSERT_EQ(c->set(SW_CIPHER_PARAM_AAD, aad), 0u);
        ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_PAYLOAD_LEN, static_cast<uint32_t>(len)), 0u);
        ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, Bytes(10, 0)), 0u);
        ASSERT_EQ(c->aad(aad), 0u);
        const DataResult f = c->final_data(plain);
        EXPECT_EQ(f.rc, 0u);
        EXPECT_EQ(f.out, s.ct);
        EXPECT_EQ(c->tag(10), s.tag);
    }
}

TEST_P(CcmTest, TamperedMessagesFail) {
    std::mt19937 rng(0xcc4);
    Message m{random_bytes(rng, 32), random_bytes(rng, 12), random_bytes(rng, 20), random_bytes(rng, 45), {}, {}};
    const Sealed s = evp_seal("CCM", m.key, m.nonce, m.aad, m.plain, 12);
    for (int field = 0; field < 3; ++field) {
        SCOPED_TRACE(field);
        Message t = m;
        t.cipher = s.ct;
        t.tag = s.tag;
        // The changed bits are in the last tag byte, the first ciphertext byte and the last AAD
        // byte. Using the last bytes shows that the comparison and the authentication reach the
        // very end.
        if (field == 0) t.tag[11] ^= 1;
        if (field == 1) t.cipher[0] ^= 1;
        if (field == 2) t.aad[19] ^= 1;
        const DataResult d = one_call(cipher(32), t, false);
        EXPECT_EQ(d.rc, SW_CRYPTO_FAILURE);
        // With only the tag changed the decryption itself is still correct, so the full plaintext
        // is in the output although the call failed. A caller must look at the result before using
        // it.
        if (field == 0) {
            EXPECT_EQ(d.out, m.plain) << "the output is left for the caller to discard";
        }
        EXPECT_EQ(three_steps(cipher(32), t, false, rng).rc, SW_CRYPTO_FAILURE);
    }
}

TEST_P(CcmTest, RefusedMessageSetUps) {
    const Bytes key(16, 3), nonce(13, 4);
    // No tag length set: the message cannot start, on either road.
    auto a = cipher();
    a->setup(SW_CIPHER_MODE_CCM, key, SW_CIPHER_DIR_ENCRYPT, nonce);
    // The same omission gives a different code on each road: a general failure from the one call,
    // an invalid argument from the first AAD piece.
    EXPECT_EQ(a->data(Bytes(5, 0)).rc, SW_CRYPTO_FAILURE);
    EXPECT_EQ(a->aad(Bytes(2, 0)), SW_CRYPTO_ERR_INVALID_ARG);
    // A 13-byte nonce leaves two length bytes: 65536 bytes cannot be announced.
    auto b = cipher();
    b->setup(SW_CIPHER_MODE_CCM, key, SW_CIPHER_DIR_ENCRYPT, nonce);
    ASSERT_EQ(b->set(SW_CIPHER_PARAM_TAG, Bytes(8, 0)), 0u);
    // Announcing the length succeeds, because the parameter is only stored. The conflict with the
    // nonce length appears when the first update starts the message.
    ASSERT_EQ(b->set_u32(SW_CIPHER_PARAM_PAYLOAD_LEN, 65536), 0u);
    EXPECT_EQ(b->update(Bytes(16, 0)).rc, SW_CRYPTO_ERR_INVALID_ARG);
    // More data than announced fails at the tag.
    auto c = cipher();
    c->setup(SW_CIPHER_MODE_CCM, key, SW_CIPHER_DIR_ENCRYPT, nonce);
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, Bytes(8, 0)), 0u);
    ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_PAYLOAD_LEN, 16), 0u);
    // This update alone delivers all 16 announced bytes and is fine; the further 16 in the final
    // call are what make it fail.
    EXPECT_EQ(c->update(Bytes(16, 0)).rc, 0u);
    EXPECT_EQ(c->final_data(Bytes(16, 0)).rc, SW_CRYPTO_ERR_INVALID_ARG);
}

// The key set before the mode is prepared for CCM all the same.
TEST_P(CcmTest, KeySetBeforeTheMode) {
    std::mt19937 rng(0xcc5);
    Message m{random_bytes(rng, 24), random_bytes(rng, 11), random_bytes(rng, 4), random_bytes(rng, 30), {}, {}};
    const Sealed s = evp_seal("CCM", m.key, m.nonce, m.aad, m.plain, 16);
    // The parameters are set one by one here, since setup() takes mode and key together and would
    // hide their order.
    auto c = cipher(24);
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_KEY, m.key), 0u);
    ASSERT_EQ(c->set_u32(SW_CIPHER_PARAM_MODE, SW_CIPHER_MODE_CCM), 0u);
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_IV, m.nonce), 0u);
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_AAD, m.aad), 0u);
    ASSERT_EQ(c->set(SW_CIPHER_PARAM_TAG, Bytes(16, 0)), 0u);
    EXPECT_EQ(c->data(m.plain).out, s.ct);
    EXPECT_EQ(c->tag(16), s.tag);
}

// CcmStates below is a plain fixture, so its tests run once and not for each of these values.
INSTANTIATE_TEST_SUITE_P(Code, CcmTest, AES_CODE_PARAMS);

// The message state machine itself, through the trampoline twin.
class CcmStates : public ::testing::Test {
protected:
    void SetUp() override {
        h.bind();
        p = resolve_aes_trampolines();
        // The state's size is known only at run time. Eight spare bytes leave room to move its
        // start up to a multiple of 8.
        state.assign(p.ccm_state_size() + 8, 0);
        // An address with remainder 3 moves up by 5, and one with remainder 0 by (8 - 0) % 8 = 0.
        // The pointer leads into the vector, so state must not be resized after this.
        st = state.data() + (8 - reinterpret_cast<uintptr_t>(state.data()) % 8) % 8;
        // The key is set once, and each start() in a test reuses it. If this assertion fails,
        // googletest does not run the test body.
        ASSERT_EQ(p.ccm_setkey(key.data(), 16, st), 0);
    }
    // The nonce buffer holds 13 bytes, the longest legal nonce. Longer lengths are passed only
    // where start must refuse them.
    int start(uint32_t nonce_len, uint64_t aad, uint64_t payload, uint32_t tag) {
        return p.ccm_start(nonce.data(), nonce_len, aad, payload, tag, st);
    }
    // Encrypts n zero bytes in place and drops the result, because the state machine tests look
    // only at counts and return codes.
    int crypt(size_t n) {
        Bytes b(n, 0);
        return p.ccm_encrypt_update(b.data(), static_cast<uint32_t>(n), st);
    }
    int aad(size_t n) {
        Bytes b(n, 0);
        return p.ccm_update_aad(b.data(), static_cast<uint32_t>(n), st);
    }
    // The buffer fits the longest tag, so tag_len must not exceed 16.
    int finish(uint32_t tag_len) {
        uint8_t tag[16];
        return p.ccm_finish(tag, tag_len, st);
    }

    TrampolineHarness h;
    AesTrampolines p;
    Bytes key = Bytes(16, 9), nonce = Bytes(13, 1), state;
    void *st = nullptr;
};

TEST_F(CcmStates, StartRefusesTagAndNonceLengths) {
    // Legal tags have an even length from 4 to 16: 0 and 2 are too short, 5 and 17 are odd, 18 is
    // too long. The code -3 stands for the tag length, -4 for a nonce outside 7 to 13 bytes or a
    // payload too long for it.
    for (uint32_t t : {0u, 2u, 5u, 17u, 18u}) EXPECT_EQ(start(13, 0, 0, t), -3) << t;
    for (uint32_t n : {1u, 6u, 14u, 15u}) EXPECT_EQ(start(n, 0, 0, 8), -4) << n;
    EXPECT_EQ(start(13, 0, 65536, 8), -4) << "payload length does not fit two bytes";
    // One nonce byte less gives the length field three bytes, and 65536 fits.
    EXPECT_EQ(start(12, 0, 65536, 8), 0);
    // An error state stays until the next start.
    EXPECT_EQ(start(13, 0, 0, 5), -3);
    EXPECT_EQ(finish(5), -3);
    EXPECT_EQ(start(13, 0, 0, 4), 0);
    // Nothing was announced, neither AAD nor payload, so the tag can be taken straight after the
    // start.
    EXPECT_EQ(finish(4), 0);
}

TEST_F(CcmStates, OrderAndLengthErrors) {
    // Each case begins with a new start(), since an error would otherwise carry over into the next
    // one.
    ASSERT_EQ(start(13, 10, 32, 8), 0);
    // The zero returned here does not mean the message is in order. The error is kept in the
    // state, so a caller has to check the result of the finish.
    EXPECT_EQ(crypt(16), 0);  // payload while additional data is missing ...
    EXPECT_EQ(finish(8), -6);  // ... surfaces at the tag
    ASSERT_EQ(start(13, 10, 32, 8), 0);
    EXPECT_EQ(aad(11), -6) << "more additional data than announced";
    ASSERT_EQ(start(13, 10, 32, 8), 0);
    // The tenth byte completes the announced AAD and ends that phase. One more byte in a later
    // call is therefore out of phase (-5), while 11 bytes in a single call exceed the length (-6).
    EXPECT_EQ(aad(10), 0);
    EXPECT_EQ(aad(1), -5) << "additional data outside its phase";
    ASSERT_EQ(start(13, 0, 32, 8), 0);
    // One byte too many and, below, one too few: encryption reports neither, and both come out as
    // -7 at the tag.
    EXPECT_EQ(crypt(33), 0);
    EXPECT_EQ(finish(8), -7) << "more payload than announced";
    ASSERT_EQ(start(13, 0, 32, 8), 0);
    EXPECT_EQ(crypt(31), 0);
    EXPECT_EQ(finish(8), -7) << "tag before the whole payload";
    ASSERT_EQ(start(13, 0, 32, 8), 0);
    EXPECT_EQ(crypt(32), 0);
    // Ten is a legal tag length in itself, but the start bound the message to 8 and the
    // authentication already includes that number.
    EXPECT_EQ(finish(10), -6) << "tag length other than announced";
    ASSERT_EQ(start(13, 0, 32, 8), 0);
    EXPECT_EQ(crypt(32), 0);
    // The same sequence with matching lengths succeeds, which shows that the failures above come
    // from the mismatches alone.
    EXPECT_EQ(finish(8), 0);
}

}  // namespace
}  // namespace vesk::test::aes_tests
