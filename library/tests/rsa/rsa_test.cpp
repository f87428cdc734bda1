// RSA with padding through slots C3-C6: OpenSSL in both directions for
// every padding at 1024 to 4096 bits, exact blocks under a scripted random
// source (PKCS#1 v1.5 padding string, OAEP seed, PSS salt, and the order of
// those draws against the private operation's blinding), malformed
// ciphertexts and signatures, the documented edge cases, the argument
// checks, and the wiping of buffers that held a plaintext.
#include "rsa/rsa_fixture.h"

namespace vesk::test::rsa {
namespace {

// The scripted tests feed the private operation exactly this many bytes followed by a marker byte,
// 0xee. A draw of another size would take the marker or leave bytes in front of it, and the
// comparison of what is left in the script would fail.
constexpr uint32_t kBlindingBytes = 24;  // two 96-bit values per private operation

// The key files; the big ones run a representative case per padding only,
// to keep the sanitised tree quick.
struct KeyCase {
    const char *file;
    // When false, the encryption test keeps OAEP identifiers 3 and 10 only, and the signature test
    // keeps hash 3 for PKCS#1 v1.5 and hash 6 for PSS, without the extra run at a zero salt
    // length.
    bool every_case;
};
const KeyCase kKeys[] = {
    {"rsa1024.p8.der", true},
    {"rsa2048.p8.der", true},
    {"rsa3072.p8.der", false},
    {"rsa4096.p8.der", false},
};

// The size comes from OpenSSL's digest and not from the library's own table, so a wrong entry in
// that table cannot cancel out in the expected blocks. The identifier must name a real digest: 0
// and 1 have no length.
uint32_t h_len_of(uint32_t hash) { return static_cast<uint32_t>(EVP_MD_get_size(md_of(hash))); }

// The static builders make padded blocks in test code alone. A test either sends such a block
// through OpenSSL's raw public operation, to get a ciphertext holding any block it likes, or opens
// the library's output with a raw operation and compares the block found there. The entries are
// reached through rsa(), the padding functions beneath them through p.
class RsaTest : public RsaFixture {
protected:
    // 00 || maskedSeed || maskedDB for a DB and seed of our choosing.
    static Bytes oaep_block(uint32_t id, const Bytes &db, const Bytes &seed) {
        // The mask hash is looked up apart from the label hash, because an identifier may pair two
        // different ones. The length of the seed follows the label hash, not this one.
        const uint32_t G = oaep_mgf1_hash(id);
        Bytes masked_db = db, masked_seed = seed;
        const Bytes db_mask = mgf1(G, seed, db.size());
        for (size_t i = 0; i < db.size(); ++i) masked_db[i] ^= db_mask[i];
        // The seed's mask is computed from the DB after masking, so this has to follow the loop
        // above. A decoder goes the other way: it recovers the seed from the masked DB first and
        // then unmasks the DB.
        const Bytes seed_mask = mgf1(G, masked_db, seed.size());
        for (size_t i = 0; i < seed.size(); ++i) masked_seed[i] ^= seed_mask[i];
        return concat({{0x00}, masked_seed, masked_db});
    }
    // DB = lHash || PS || 01 || M over k - hLen - 1 bytes.
    static Bytes oaep_db(uint32_t id, uint32_t k, const Bytes &label, const Bytes &msg) {
        // The message must satisfy msg.size() + 2 * h_len + 2 <= k, or the count of zero bytes
        // below wraps to a huge size. With k = 256, a 32-byte hash and a message of 33 bytes there
        // are 157 zeros, and DB has 32 + 157 + 1 + 33 = 223 bytes; the seed and the leading zero
        // make up 256.
        const uint32_t h_len = h_len_of(oaep_label_hash(id));
        return concat({digest(oaep_label_hash(id), label), Bytes(k - msg.size() - 2 * h_len - 2, 0), {0x01}, msg});
    }
    // EMSA-PSS-ENCODE with emBits = 8k - 1.
    static Bytes pss_block(uint32_t hash, uint32_t k, const Bytes &m_hash, const Bytes &salt) {
        // The salt and hash must fit with two bytes to spare, since the zero count below is
        // unsigned. For k = 256, a 32-byte hash and a salt of 20 there are 202 zeros, DB has 223
        // bytes, and H with the trailer fills the remaining 33.
        const uint32_t h_len = h_len_of(hash);
        const Bytes H = digest(hash, concat({Bytes(8, 0), m_hash, salt}));
        Bytes db = concat({Bytes(k - salt.size() - h_len - 2, 0), {0x01}, salt});
        const Bytes mask = mgf1(hash, H, db.size());
        for (size_t i = 0; i < db.size(); ++i) db[i] ^= mask[i];
        // Clearing the top bit after masking keeps the block under 2^(8k - 1), and so below a
        // modulus whose top bit is set. It has to come after the mask, which could set the bit
        // again.
        db[0] &= 0x7f;
        return concat({db, H, {0xbc}});
    }
    // 00 02 PS 00 M with a PS of our choosing.
    static Bytes pkcs1_block(const Bytes &ps, const Bytes &msg) { return concat({{0x00, 0x02}, ps, {0x00}, msg}); }
};

// ---- interoperability ---------------------------------------------------

TEST_F(RsaTest, EncryptionInteroperatesWithOpenSslInEveryPadding) {
    for (const KeyCase &kc : kKeys) {
        SCOPED_TRACE(kc.file);
        Pkey pkey = key_file(kc.file);
        BasaltKey bk(pkey.get());
        const uint32_t k = bk.k;
        std::vector<EncSpec> specs = {{SW_RSA_PAD_PKCS1_ENC}, {SW_RSA_PAD_NONE}};
        const std::vector<uint32_t> ids = kc.every_case ? std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}
                                                        : std::vector<uint32_t>{3, 10};
        // Even identifiers carry a label and odd ones none, so the shortened list of 3 and 10
        // still covers both.
        for (uint32_t id : ids) specs.push_back({SW_RSA_PAD_OAEP, id, id % 2 ? Bytes{} : Bytes{'t', 'a', 'g'}});
        for (const EncSpec &s : specs) {
            SCOPED_TRACE(testing::Message() << "padding " << s.padding << " id " << s.oaep_id);
            // The message is made as long as the padding allows, the size at which an error of one
            // byte in the length arithmetic would show. PKCS#1 v1.5 needs 11 bytes of overhead,
            // the raw mode none.
            uint32_t most = k - 11;
            if (s.padding == SW_RSA_PAD_NONE) most = k;
            if (s.padding == SW_RSA_PAD_OAEP) {
                const uint32_t h_len = h_len_of(oaep_label_hash(s.oaep_id));
                // This has to come before the subtraction below, which is unsigned and would wrap.
                // The 1024-bit key reaches it with a 64-byte hash: 128 is less than 130.
                if (k < 2 * h_len + 2) continue;  // refused, see OaepRefusesModuliTooSmallForTheHash
                // OAEP's own limit is the smaller of the two here: with k = 128 and a 32-byte hash
                // it is 62, against 117 for PKCS#1 v1.5.
                most = std::min(most, k - 2 * h_len - 2);
            }
            Bytes msg = prng(most);
            if (s.padding == SW_RSA_PAD_NONE) msg[0] = 0;  // below n
            const vesk_rsa_oaep_params params{s.oaep_id, s.label.empty() ? nullptr : s.label.data(),
                                              static_cast<uint32_t>(s.label.size())};

            // Each library opens what the other sealed. A round trip inside one library would pass
            // even if its two halves shared the same mistake.
            const Out mine = decrypt(bk.priv(), s.padding, &params, ossl_encrypt(pkey.get(), s, msg), k);
            ASSERT_EQ(mine.rc, 0u);
            EXPECT_EQ(mine.data, msg);

            const Out ct = encrypt(bk.pub(), s.padding, &params, msg, k);
            ASSERT_EQ(ct.rc, 0u);
            ASSERT_EQ(ct.len, k);
            Bytes theirs;
            ASSERT_TRUE(ossl_decrypt(pkey.get(), s, ct.data, theirs));
            EXPECT_EQ(theirs, msg);
        }
    }
}

TEST_F(RsaTest, SignaturesInteroperateWithOpenSslInEveryPadding) {
    for (const KeyCase &kc : kKeys) {
        SCOPED_TRACE(kc.file);
        Pkey pkey = key_file(kc.file);
        BasaltKey bk(pkey.get());
        const uint32_t k = bk.k;
        struct Spec {
            uint32_t padding, hash, salt_len;
        };
        std::vector<Spec> specs;
        const std::vector<uint32_t> pkcs1_hashes =
            kc.every_case ? std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7} : std::vector<uint32_t>{3};
        for (uint32_t hash : pkcs1_hashes) specs.push_back({SW_RSA_PAD_PKCS1_SIGN, hash, 0});
        const std::vector<uint32_t> pss_hashes =
            kc.every_case ? std::vector<uint32_t>{2, 3, 4, 5, 6} : std::vector<uint32_t>{6};
        for (uint32_t hash : pss_hashes) {
            specs.push_back({SW_RSA_PAD_PSS, hash, h_len_of(hash)});
            // A zero salt length makes PSS deterministic and leaves DB as zeros and the separator
            // alone, an edge that a salt of the hash's length does not touch.
            if (kc.every_case) specs.push_back({SW_RSA_PAD_PSS, hash, 0});
        }
        // The salt of 20 bytes differs from the 32 bytes of the digest, so a verifier that assumed
        // the digest's length instead of recovering the real one would fail. It is also above the
        // 16 bytes that recovery asks for.
        specs.push_back({SW_RSA_PAD_PSS_AUTO_SALT, 3, 20});
        specs.push_back({SW_RSA_PAD_NONE, 0, 0});
        for (const Spec &s : specs) {
            SCOPED_TRACE(testing::Message() << "padding " << s.padding << " hash " << s.hash << " salt " << s.salt_len);
            // The same rule as for OAEP, with salt and hash together: at 1024 bits a 64-byte hash
            // with a 64-byte salt needs 130 bytes and is skipped, while the same hash with no salt
            // needs 66 and runs.
            if (s.padding == SW_RSA_PAD_PSS && k < s.salt_len + h_len_of(s.hash) + 2) continue;
            Bytes dgst;
            // The raw padding is tested first because its entry carries hash 0, which has no
            // digest to compute. The input is a whole block, and its zeroed first byte keeps the
            // number below the modulus.
            if (s.padding == SW_RSA_PAD_NONE) {
                dgst = prng(k);
                dgst[0] = 0;
            } else if (s.hash == SW_HASH_ALG_NONE) {
                // With this identifier the bytes are signed as they are, with no hash prefix, so
                // the longest input that still leaves eight padding bytes is used.
                dgst = prng(k - 11);
            } else {
                dgst = digest(s.hash, prng(40));
            }
            const vesk_rsa_pss_params pss{s.hash, s.salt_len};
            // OpenSSL's view: PSS with a given or recovered salt length.
            SigSpec theirs{s.padding == SW_RSA_PAD_PSS_AUTO_SALT ? static_cast<uint32_t>(SW_RSA_PAD_PSS) : s.padding,
                           s.hash, static_cast<int>(s.salt_len)};

            const Out sig = sign(bk.priv(), s.padding, &pss, s.hash, dgst, k);
            ASSERT_EQ(sig.rc, 0u);
            ASSERT_EQ(sig.len, k);
            // OpenSSL signs with the stated salt length in both PSS modes. For the automatic mode
            // it must also find the length by itself when verifying, hence a separate copy with
            // that one field changed.
            SigSpec check = theirs;
            if (s.padding == SW_RSA_PAD_PSS_AUTO_SALT) check.salt_len = RSA_PSS_SALTLEN_AUTO;
            EXPECT_TRUE(ossl_verify(pkey.get(), check, dgst, sig.data));

            const Bytes their_sig = ossl_sign(pkey.get(), theirs, dgst);
            EXPECT_EQ(verify(bk.pub(), s.padding, &pss, s.hash, dgst, their_sig), 0u);
            if (s.padding == SW_RSA_PAD_PKCS1_SIGN || s.padding == SW_RSA_PAD_NONE) {
                EXPECT_EQ(sig.data, their_sig);  // deterministic paddings: the very same signature
            }
        }
    }
}

TEST_F(RsaTest, PublicExponentThreeWorks) {
    Pkey pkey = key_file("rsa2048_e3.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes msg = prng(100);
    const vesk_rsa_oaep_params params{3, nullptr, 0};
    const Out ct = encrypt(bk.pub(), SW_RSA_PAD_OAEP, &params, msg, bk.k);
    ASSERT_EQ(ct.rc, 0u);
    // The OAEP half is a round trip within the library; the signature below is the part that
    // OpenSSL judges with this exponent.
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_OAEP, &params, ct.data, bk.k).data, msg);
    const Bytes dgst = digest(SW_HASH_ALG_SHA256, msg);
    const Out sig = sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_SHA256, dgst, bk.k);
    ASSERT_EQ(sig.rc, 0u);
    EXPECT_TRUE(ossl_verify(pkey.get(), {SW_RSA_PAD_PKCS1_SIGN, SW_HASH_ALG_SHA256}, dgst, sig.data));
}

// ---- exact blocks under a scripted random source -------------------------

TEST_F(RsaTest, Pkcs1PaddingStringIsOneDrawThenSingleByteRedrawsFromTheEnd) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes msg = prng(16);
    // A 16-byte message in a 256-byte block leaves 256 - 16 - 3 = 237 bytes of padding string, all
    // asked for in one draw.
    Bytes ps = prng(bk.k - 16 - 3);
    for (auto &b : ps) b |= 1;  // no zeros but those placed below
    // The zeros sit at the first, a middle and the last position, so that both ends of the scan
    // are covered and the order of the replacements can be read from the result.
    ps[0] = ps[100] = ps.back() = 0;
    // Zeros are replaced from the last one to the first, a byte at a time,
    // a drawn zero being drawn again.
    script(ps);
    // The first byte is the redraw for the last position and, being zero, is thrown away; 0x42
    // then lands there, 0x43 at index 100 and 0x44 at index 0. The 0xee must still be in the
    // script afterwards.
    script({0x00, 0x42, 0x43, 0x44, 0xee});
    const Out ct = encrypt(bk.pub(), SW_RSA_PAD_PKCS1_ENC, nullptr, msg, bk.k);
    ASSERT_EQ(ct.rc, 0u);
    Bytes want_ps = ps;
    want_ps.back() = 0x42;
    want_ps[100] = 0x43;
    want_ps[0] = 0x44;
    // Undoing the public operation with OpenSSL shows the padded block itself, so each padding
    // byte is compared and not just the message that comes out.
    EXPECT_EQ(ossl_raw_private(pkey.get(), ct.data), pkcs1_block(want_ps, msg));
    EXPECT_EQ(h.random_script, (std::deque<uint8_t>{0xee}));
}

TEST_F(RsaTest, OaepSeedIsOneDrawOfHashLength) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes label = {'b', 'a', 's', 'a', 'l', 't'};
    for (uint32_t id : {3u, 8u, 7u}) {
        SCOPED_TRACE(id);
        // The marker from the previous pass is still queued. Without this it would become the
        // first byte of the next seed, and the expected block would no longer match.
        h.random_script.clear();
        const Bytes msg = prng(33);
        const Bytes seed = prng(h_len_of(oaep_label_hash(id)));
        script(seed);
        script({0xee});
        const vesk_rsa_oaep_params params{id, label.data(), static_cast<uint32_t>(label.size())};
        const Out ct = encrypt(bk.pub(), SW_RSA_PAD_OAEP, &params, msg, bk.k);
        ASSERT_EQ(ct.rc, 0u);
        EXPECT_EQ(ossl_raw_private(pkey.get(), ct.data), oaep_block(id, oaep_db(id, bk.k, label, msg), seed));
        // What remains is the marker alone, so the public operation draws nothing of its own after
        // the seed.
        EXPECT_EQ(h.random_script, (std::deque<uint8_t>{0xee}));
    }
}

TEST_F(RsaTest, PssSaltIsDrawnBeforeTheBlinding) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes m_hash = digest(SW_HASH_ALG_SHA256, prng(50));
    for (uint32_t salt_len : {32u, 0u}) {
        SCOPED_TRACE(salt_len);
        h.random_script.clear();
        const Bytes salt = prng(salt_len);
        script(salt);
        // If the blinding were drawn first, these bytes would turn up as the salt in the block
        // recovered below. In the second pass the salt is empty and the blinding is all that is
        // drawn.
        script(prng(kBlindingBytes));
        script({0xee});
        const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA256, salt_len};
        // The hash argument is 0 and signing still succeeds: for PSS the hash is taken from the
        // parameter record.
        const Out sig = sign(bk.priv(), SW_RSA_PAD_PSS, &pss, 0, m_hash, bk.k);
        ASSERT_EQ(sig.rc, 0u);
        EXPECT_EQ(ossl_raw_public(pkey.get(), sig.data), pss_block(SW_HASH_ALG_SHA256, bk.k, m_hash, salt));
        EXPECT_EQ(h.random_script, (std::deque<uint8_t>{0xee}));
    }
}

TEST_F(RsaTest, DecryptionDrawsOnlyTheBlinding) {
    Pkey pkey = key_file("rsa1024.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes msg = prng(20);
    const Bytes ct = ossl_encrypt(pkey.get(), {SW_RSA_PAD_PKCS1_ENC}, msg);
    // Removing the padding must draw nothing: 24 bytes go to the blinding and the marker stays.
    script(prng(kBlindingBytes));
    script({0xee});
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_PKCS1_ENC, nullptr, ct, bk.k).data, msg);
    EXPECT_EQ(h.random_script, (std::deque<uint8_t>{0xee}));
}

// ---- malformed input ----------------------------------------------------

TEST_F(RsaTest, MalformedPkcs1BlocksAreRefusedWithoutTouchingTheOutput) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const uint32_t k = bk.k;
    const Bytes msg = prng(20);
    // Setting bit 4 makes each byte nonzero, so the string cannot hold an early separator by
    // chance.
    auto ps = [&](size_t n) {
        Bytes b = prng(n);
        for (auto &v : b) v |= 0x10;
        return b;
    };
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    // 2 + (k - 23) + 1 + 20 makes exactly k bytes. The altered cases change one byte of this
    // block, so one rule at a time is broken.
    const Bytes good = pkcs1_block(ps(k - 23), msg);
    // The field cap is the room offered to the call, and len is what the length variable must hold
    // afterwards: the message's length on success, the untouched cap on a refusal.
    struct Case {
        const char *what;
        Bytes block;
        uint32_t cap;
        uint32_t rc;
        uint32_t len;
    };
    // Seven and eight padding bytes stand on the two sides of the minimum: 2 + 8 + 1 leaves k - 11
    // bytes of message, while one padding byte fewer is refused although a separator is there. An
    // empty message is valid and gives a length of 0, which is not the same as a refusal.
    const Case cases[] = {
        {"well formed", good, k, 0, 20},
        {"exactly the room", good, 20, 0, 20},
        {"one byte short of room", good, 19, 1, 19},
        {"leading byte not zero", with(good, 0, 0x01), k, 1, k},
        {"block type 1", with(good, 1, 0x01), k, 1, k},
        {"block type 0", with(good, 1, 0x00), k, 1, k},
        {"block type 3", with(good, 1, 0x03), k, 1, k},
        {"no separator", concat({{0x00, 0x02}, ps(k - 2)}), k, 1, k},
        {"seven padding bytes", concat({{0x00, 0x02}, ps(7), {0x00}, prng(k - 10)}), k, 1, k},
        {"eight padding bytes", concat({{0x00, 0x02}, ps(8), {0x00}, Bytes(k - 11, 0x5a)}), k, 0, k - 11},
        {"empty padding", concat({{0x00, 0x02, 0x00}, ps(k - 3)}), k, 1, k},
        {"empty message", concat({{0x00, 0x02}, ps(k - 3), {0x00}}), 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.block.size(), k);
        // OpenSSL's raw operation encrypts whatever block it is given, which an encryption call
        // with padding would not allow. Blocks that begin with 0x01 work too, being still below a
        // modulus with its top bit set.
        const Bytes ct = ossl_raw_public(pkey.get(), c.block);
        // The 0xaa filling makes any write to the output visible when the call is refused.
        Bytes out(std::max<uint32_t>(c.cap, 1), 0xaa);
        uint32_t len = c.cap;
        EXPECT_EQ(rsa()->vesk_SW_RSA_decrypt(bk.priv(), SW_RSA_PAD_PKCS1_ENC, nullptr, ct.data(), k, out.data(), &len),
                  c.rc);
        EXPECT_EQ(len, c.len);
        if (c.rc == 0) {
            // The message is the tail of the block in each accepted case, so the expected bytes
            // are cut from the block and need no column of their own.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(c.block.end() - len, c.block.end()));
        } else {
            EXPECT_EQ(out, Bytes(out.size(), 0xaa));
        }
    }
}

TEST_F(RsaTest, MalformedOaepBlocksAreRefusedWithoutTouchingTheOutput) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const uint32_t k = bk.k, id = 3, h_len = 32;
    const Bytes label = {'L'}, msg = prng(40), seed = prng(h_len);
    const Bytes db = oaep_db(id, k, label, msg);
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    // Index of the 01 that ends the zeros. DB has 223 bytes here, so this is 223 - 40 - 1 = 182,
    // which is the 32 bytes of label hash plus 150 zeros.
    const size_t sep = db.size() - msg.size() - 1;
    Bytes no_separator = db;
    // Only the label hash is kept. The scan for the separator then runs over zeros to the very end
    // of DB.
    std::fill(no_separator.begin() + h_len, no_separator.end(), 0);
    const Bytes empty_message = concat({digest(SW_HASH_ALG_SHA256, label), Bytes(k - 2 * h_len - 2, 0), {0x01}});
    struct Case {
        const char *what;
        Bytes block;
        uint32_t rc;
        uint32_t len;
    };
    // Faults in DB are put in before masking, so that both masks still come off correctly and just
    // the intended check can fail. The leading byte is not masked and is changed in the finished
    // block.
    const Case cases[] = {
        {"well formed", oaep_block(id, db, seed), 0, 40},
        {"leading byte not zero", with(oaep_block(id, db, seed), 0, 0x01), 1, k},
        {"label hash differs", oaep_block(id, with(db, 5, db[5] ^ 1), seed), 1, k},
        {"stray byte before the separator", oaep_block(id, with(db, sep - 3, 0x02), seed), 1, k},
        {"separator 02", oaep_block(id, with(db, sep, 0x02), seed), 1, k},
        {"no separator", oaep_block(id, no_separator, seed), 1, k},
        {"empty message", oaep_block(id, empty_message, seed), 0, 0},
    };
    const vesk_rsa_oaep_params params{id, label.data(), 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes ct = ossl_raw_public(pkey.get(), c.block);
        Bytes out(k, 0xaa);
        uint32_t len = k;
        EXPECT_EQ(rsa()->vesk_SW_RSA_decrypt(bk.priv(), SW_RSA_PAD_OAEP, &params, ct.data(), k, out.data(), &len),
                  c.rc);
        EXPECT_EQ(len, c.len);
        if (c.rc == 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(msg.end() - len, msg.end()));
        } else {
            EXPECT_EQ(out, Bytes(k, 0xaa));
        }
    }
    // Another label, or none, fails the label hash.
    const Bytes ct = ossl_raw_public(pkey.get(), oaep_block(id, db, seed));
    const vesk_rsa_oaep_params other{id, nullptr, 0};
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_OAEP, &other, ct, k).rc, 1u);
}

TEST_F(RsaTest, AlteredSignaturesFailVerification) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes dgst = digest(SW_HASH_ALG_SHA256, prng(10));
    const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA256, 32};
    // These are the three signing paddings that take a digest: PKCS#1 v1.5, PSS with a given salt
    // length, and PSS with the length recovered.
    for (uint32_t padding : {1u, 4u, 6u}) {
        SCOPED_TRACE(padding);
        const Bytes sig = sign(bk.priv(), padding, &pss, SW_HASH_ALG_SHA256, dgst, bk.k).data;
        // The unaltered signature has to pass first; otherwise the refusals below would prove
        // nothing.
        ASSERT_EQ(verify(bk.pub(), padding, &pss, SW_HASH_ALG_SHA256, dgst, sig), 0u);
        for (size_t at : {size_t{0}, size_t{100}, sig.size() - 1}) {
            Bytes bad = sig;
            bad[at] ^= 0x04;
            EXPECT_EQ(verify(bk.pub(), padding, &pss, SW_HASH_ALG_SHA256, dgst, bad), 1u) << at;
        }
        Bytes other = dgst;
        other[0] ^= 1;
        EXPECT_EQ(verify(bk.pub(), padding, &pss, SW_HASH_ALG_SHA256, other, sig), 1u);
        // One byte short and one byte long: the signature must have exactly the modulus length,
        // even though the longer one begins with a valid signature.
        EXPECT_EQ(verify(bk.pub(), padding, &pss, SW_HASH_ALG_SHA256, dgst, Bytes(sig.begin(), sig.end() - 1)), 1u);
        EXPECT_EQ(verify(bk.pub(), padding, &pss, SW_HASH_ALG_SHA256, dgst, concat({sig, {0}})), 1u);
        // The modulus itself is not below the modulus.
        EXPECT_EQ(verify(bk.pub(), padding, &pss, SW_HASH_ALG_SHA256, dgst, bn_param(pkey.get(), "n")), 1u);
    }
    const Bytes sig = sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_SHA256, dgst, bk.k).data;
    // The digest is cut to the 20 bytes that SHA-1 expects, so its length is acceptable and the
    // refusal comes from the contents of the block.
    EXPECT_EQ(verify(bk.pub(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_SHA1, Bytes(dgst.begin(), dgst.begin() + 20),
                     sig),
              1u);
    const vesk_rsa_pss_params wrong_salt{SW_HASH_ALG_SHA256, 31};
    // The signature carries a 32-byte salt and is checked against 31. The caller's length is
    // enforced; the verifier does not look for the real one.
    const Bytes pss_sig = sign(bk.priv(), SW_RSA_PAD_PSS, &pss, 0, dgst, bk.k).data;
    EXPECT_EQ(verify(bk.pub(), SW_RSA_PAD_PSS, &wrong_salt, 0, dgst, pss_sig), 1u);
}

TEST_F(RsaTest, PssBlocksAreCheckedPartByPart) {
    const uint32_t k = 256, mod_bits = 2048, hash = SW_HASH_ALG_SHA256;
    const Bytes m_hash = digest(hash, {1, 2, 3}), salt = prng(20);
    const Bytes good = pss_block(hash, k, m_hash, salt);
    // These calls go straight to the padding functions, which answer 4096 for a block that does
    // not match. The entries turn such a result into 1.
    auto verify_block = [&](const Bytes &em, uint32_t salt_len) {
        return p.pss_verify(m_hash.data(), 32, em.data(), static_cast<uint32_t>(em.size()), salt_len, mod_bits, hash);
    };
    auto auto_salt = [&](const Bytes &em) {
        return p.pss_verify_auto_salt(m_hash.data(), 32, em.data(), static_cast<uint32_t>(em.size()), mod_bits, hash);
    };
    EXPECT_EQ(verify_block(good, 20), 0u);
    EXPECT_EQ(auto_salt(good), 0u);
    Bytes bad = good;
    bad.back() = 0xbd;
    EXPECT_EQ(verify_block(bad, 20), 4096u);
    EXPECT_EQ(auto_salt(bad), 4096u);
    bad = good;
    bad[0] |= 0x80;
    EXPECT_EQ(verify_block(bad, 20), 4096u);
    EXPECT_EQ(auto_salt(bad), 4096u);
    // The separator sits at index 202 of the 223-byte DB. A salt length of 19 demands a zero
    // there, and 21 demands the 01 at index 201, where there is a zero; so both neighbours of the
    // right length fail.
    EXPECT_EQ(verify_block(good, 19), 4096u);
    EXPECT_EQ(verify_block(good, 21), 4096u);
    bad = good;
    bad[k - 10] ^= 1;  // in H
    EXPECT_EQ(verify_block(bad, 20), 4096u);
    EXPECT_EQ(auto_salt(bad), 4096u);
    // A salt as long as the block allows, and one past it.
    const Bytes longest = pss_block(hash, k, m_hash, prng(k - 34));
    // With a salt of 222 bytes there are no zeros left and DB starts with the separator: 222 + 32
    // + 2 = 256. One byte more would need 257.
    EXPECT_EQ(verify_block(longest, k - 34), 0u);
    EXPECT_EQ(auto_salt(longest), 0u);
    EXPECT_EQ(verify_block(longest, k - 33), 4096u);
    // The recovered salt must have 16 bytes.
    EXPECT_EQ(auto_salt(pss_block(hash, k, m_hash, prng(16))), 0u);
    EXPECT_EQ(auto_salt(pss_block(hash, k, m_hash, prng(15))), 4096u);
    // A bit count of 2049 with this 256-byte block gets a code of its own, 8, not the 4096 of a
    // block that fails to match.
    EXPECT_EQ(p.pss_verify_auto_salt(m_hash.data(), 32, good.data(), k, 2049, hash), 8u);
}

// ---- documented edge cases ------------------------------------------------

TEST_F(RsaTest, ShortOutputs) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes msg = prng(10);
    const Out enc = encrypt(bk.pub(), SW_RSA_PAD_PKCS1_ENC, nullptr, msg, 10);
    EXPECT_EQ(enc.rc, 1u);
    // The two entries report a short buffer differently: encryption writes back the 256 bytes it
    // needs, while signing, below, leaves the caller's 10 as it was. A caller can learn the size
    // from the first but not from the second.
    EXPECT_EQ(enc.len, 256u);
    const Out sig = sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_NONE, msg, 10);
    EXPECT_EQ(sig.rc, 1u);
    EXPECT_EQ(sig.len, 10u);
    // Raw decryption needs k bytes of room (6), OAEP too (1); PKCS#1 v1.5
    // only the message's.
    const Bytes raw = ossl_raw_public(pkey.get(), concat({{0}, prng(255)}));
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_NONE, nullptr, raw, 255).rc, 6u);
    const vesk_rsa_oaep_params params{3, nullptr, 0};
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_OAEP, &params, ossl_encrypt(pkey.get(), {3, 3}, msg), 255).rc, 1u);
    const Out pkcs1 = decrypt(bk.priv(), SW_RSA_PAD_PKCS1_ENC, nullptr, ossl_encrypt(pkey.get(), {2}, msg), 10);
    EXPECT_EQ(pkcs1.rc, 0u);
    EXPECT_EQ(pkcs1.data, msg);
    // A room of 0 is refused before anything is decoded.
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_PKCS1_ENC, nullptr, ossl_encrypt(pkey.get(), {2}, msg), 0).rc, 6u);
}

TEST_F(RsaTest, MessageLengthLimits) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    struct Case {
        uint32_t padding, id, len, rc;
    };
    // Pairs on either side of each limit at k = 256: 256 - 11 = 245 for PKCS#1 v1.5, and 256 - 2 *
    // hLen - 2 for OAEP, which gives 214, 190 and 126 for hashes of 20, 32 and 64 bytes. The raw
    // mode takes a full block only, so 255 bytes are refused. Empty messages are valid in both
    // real paddings.
    const Case cases[] = {
        {SW_RSA_PAD_PKCS1_ENC, 0, 245, 0}, {SW_RSA_PAD_PKCS1_ENC, 0, 246, 1}, {SW_RSA_PAD_OAEP, 3, 190, 0},
        {SW_RSA_PAD_OAEP, 3, 191, 1},      {SW_RSA_PAD_OAEP, 8, 190, 0},      {SW_RSA_PAD_OAEP, 8, 191, 1},
        {SW_RSA_PAD_OAEP, 2, 214, 0},      {SW_RSA_PAD_OAEP, 2, 215, 1},      {SW_RSA_PAD_OAEP, 6, 126, 0},
        {SW_RSA_PAD_OAEP, 6, 127, 1},      {SW_RSA_PAD_NONE, 0, 255, 1},      {SW_RSA_PAD_OAEP, 3, 0, 0},
        {SW_RSA_PAD_PKCS1_ENC, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.padding << "/" << c.id << "/" << c.len);
        const vesk_rsa_oaep_params params{c.id, nullptr, 0};
        const Bytes msg = prng(c.len);
        const Out ct = encrypt(bk.pub(), c.padding, &params, msg, 256);
        EXPECT_EQ(ct.rc, c.rc);
        if (c.rc == 0) {
            Bytes back;
            ASSERT_TRUE(ossl_decrypt(pkey.get(), {c.padding, c.id}, ct.data, back));
            EXPECT_EQ(back, msg);
        }
    }
}

TEST_F(RsaTest, AbsentAndEmptyLabelsAgree) {
    Pkey pkey = key_file("rsa1024.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes msg = prng(30);
    // Gives the empty label an address that is not null; its length stays 0.
    const uint8_t nothing = 0;
    for (uint32_t id = 2; id <= 11; ++id) {
        SCOPED_TRACE(id);
        // The 1024-bit key holds a 30-byte message with a 48-byte hash exactly, 2 * 48 + 2 + 30 =
        // 128, and that case runs. Identifiers with a 64-byte label hash need 160 and are skipped.
        if (bk.k < 2 * h_len_of(oaep_label_hash(id)) + 2 + msg.size()) continue;
        const vesk_rsa_oaep_params absent{id, nullptr, 0}, empty{id, &nothing, 0};
        const Out a = encrypt(bk.pub(), SW_RSA_PAD_OAEP, &absent, msg, bk.k);
        const Out b = encrypt(bk.pub(), SW_RSA_PAD_OAEP, &empty, msg, bk.k);
        // Decryption is given the other form of the label from the one used to encrypt, so the two
        // must hash alike and not just each work with itself.
        EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_OAEP, &empty, a.data, bk.k).data, msg);
        EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_OAEP, &absent, b.data, bk.k).data, msg);
    }
}

TEST_F(RsaTest, DecryptionInputMustBeTheModulusLength) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes ct = ossl_encrypt(pkey.get(), {SW_RSA_PAD_PKCS1_ENC}, prng(5));
    // A wrong input length has the code 4098, apart from the 1 of a block that fails its padding
    // check. One byte missing and one byte too many are treated the same.
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_PKCS1_ENC, nullptr, Bytes(ct.begin() + 1, ct.end()), 256).rc, 4098u);
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_PKCS1_ENC, nullptr, concat({ct, {0}}), 256).rc, 4098u);
    // A modulus under 11 bytes is refused whatever the input.
    vesk_bigint n{}, d{};
    // Ten bytes, just under the limit of 11. The input below has the same length as the modulus,
    // so the length comparison cannot be the reason for the refusal.
    load_number(n, {0xc5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x89, 0x9b});
    // The exponents just have to be present, since the key is refused for its size; the modulus
    // value serves for both.
    d = n;
    vesk_rsa_key small = key_of(VESK_RSA_KEY_PRIVATE, &n, &d, &n);
    EXPECT_EQ(decrypt(&small, SW_RSA_PAD_NONE, nullptr, Bytes(10, 1), 10).rc, 4098u);
}

TEST_F(RsaTest, Pkcs1SignatureDigestsMustFitTheirHash) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    EXPECT_EQ(sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_SHA256, prng(20), 256).rc, 1u);
    EXPECT_EQ(sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_SHA256, {}, 256).rc, 1u);
    EXPECT_EQ(sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, 0, prng(32), 256).rc, 1u);
    EXPECT_EQ(sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, 8, prng(32), 256).rc, 1u);
    // Identifier 1 signs anything up to k - 11 bytes as it is.
    for (uint32_t len : {0u, 1u, 245u}) {
        const Bytes dgst = prng(len);
        const Out sig = sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_NONE, dgst, 256);
        ASSERT_EQ(sig.rc, 0u) << len;
        // The padding is 253 bytes of 0xff for an empty input and falls to the minimum of 8 at 245
        // bytes. One byte more, tried after the loop, would leave seven.
        EXPECT_EQ(ossl_raw_public(pkey.get(), sig.data),
                  concat({{0x00, 0x01}, Bytes(256 - 3 - len, 0xff), {0x00}, dgst}));
    }
    EXPECT_EQ(sign(bk.priv(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_NONE, prng(246), 256).rc, 1u);
}

TEST_F(RsaTest, PssWithFifteenByteSaltVerifiesOnlyWithItsLengthGiven) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes dgst = digest(SW_HASH_ALG_SHA256, prng(9));
    for (uint32_t salt : {32u, 15u}) {
        const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA256, salt};
        const Bytes sig = sign(bk.priv(), SW_RSA_PAD_PSS, &pss, 0, dgst, 256).data;
        EXPECT_EQ(verify(bk.pub(), SW_RSA_PAD_PSS, &pss, 0, dgst, sig), 0u) << salt;
        // The automatic mode refuses the 15-byte salt even though the parameter record passed to
        // it states that length: it recovers the length itself and asks for at least 16 bytes.
        EXPECT_EQ(verify(bk.pub(), SW_RSA_PAD_PSS_AUTO_SALT, &pss, 0, dgst, sig), salt == 32 ? 0u : 1u) << salt;
    }
}

TEST_F(RsaTest, RawVerificationComparesTheWholeBlock) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    Bytes block = prng(256);
    block[0] = 0;
    const Out sig = sign(bk.priv(), SW_RSA_PAD_NONE, nullptr, 0, block, 256);
    ASSERT_EQ(sig.rc, 0u);
    EXPECT_EQ(sig.data, ossl_raw_private(pkey.get(), block));
    EXPECT_EQ(verify(bk.pub(), SW_RSA_PAD_NONE, nullptr, 0, block, sig.data), 0u);
    // The dropped byte is a zero, so the number is unchanged and the refusal comes from the
    // length. Raw verification compares bytes, not values.
    EXPECT_EQ(verify(bk.pub(), SW_RSA_PAD_NONE, nullptr, 0, Bytes(block.begin() + 1, block.end()), sig.data), 1u);
    // Raw signing passes a shorter input to the private operation as it is.
    const Bytes short_input = prng(100);
    const Out short_sig = sign(bk.priv(), SW_RSA_PAD_NONE, nullptr, 0, short_input, 256);
    ASSERT_EQ(short_sig.rc, 0u);
    // The 100 bytes are taken as a number, so the opened block is the input with 156 zeros in
    // front.
    EXPECT_EQ(ossl_raw_public(pkey.get(), short_sig.data), concat({Bytes(156, 0), short_input}));
}

TEST_F(RsaTest, ModulusOfOddBitLengthCountsWholeBytes) {
    // 2047 bits: modBits is 2048, so PSS clears only the top bit of its
    // block and the other paddings use 256 bytes.
    Pkey pkey = key_file("rsa2047.p8.der");
    BasaltKey bk(pkey.get());
    // The fixture's k is rounded up to whole bytes, 2047 bits giving 256, and the lengths below
    // are built on that.
    ASSERT_EQ(bk.k, 256u);
    const Bytes msg = prng(245);
    const Out ct = encrypt(bk.pub(), SW_RSA_PAD_PKCS1_ENC, nullptr, msg, 256);
    ASSERT_EQ(ct.rc, 0u);
    Bytes back;
    ASSERT_TRUE(ossl_decrypt(pkey.get(), {SW_RSA_PAD_PKCS1_ENC}, ct.data, back));
    EXPECT_EQ(back, msg);
    const Bytes m_hash = digest(SW_HASH_ALG_SHA256, msg);
    Bytes em(256);
    uint32_t cap = 256;
    // This part stays in the padding layer and performs no RSA operation: it checks the layout for
    // 2048 bits and that the library's own verifier takes it.
    ASSERT_EQ(p.pss_encode(m_hash.data(), 32, 32, 2048, SW_HASH_ALG_SHA256, em.data(), &cap), 0u);
    EXPECT_EQ(cap, 256u);
    EXPECT_EQ(em[0] & 0x80, 0);
    EXPECT_EQ(em.back(), 0xbc);
    EXPECT_EQ(p.pss_verify(m_hash.data(), 32, em.data(), 256, 32, 2048, SW_HASH_ALG_SHA256), 0u);
}

TEST_F(RsaTest, ModulusWithTopWordUnderTheThresholdFailsVerification) {
    // 1020 bits in 32 words: the top word is below 0x40000000.
    Pkey pkey = generate_rsa(1020);
    BasaltKey bk(pkey.get());
    ASSERT_EQ(bk.n.used, 32);
    // 31 full words hold 992 bits, which leaves 28 bits for the top one. It is therefore under
    // 2^28, well below the threshold.
    ASSERT_LT(bk.n.limbs[31], 0x40000000u);
    const Bytes dgst = digest(SW_HASH_ALG_SHA256, {7});
    // OpenSSL makes a genuine signature with the matching key, so the refusal that follows is due
    // to the modulus and to nothing in the signature.
    const Bytes sig = ossl_sign(pkey.get(), {SW_RSA_PAD_PKCS1_SIGN, SW_HASH_ALG_SHA256}, dgst);
    EXPECT_EQ(verify(bk.pub(), SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_SHA256, dgst, sig), 1u);
}

// ---- mends ----------------------------------------------------------------

TEST_F(RsaTest, OaepRefusesModuliTooSmallForTheHash) {
    // 1024 bits and SHA-512: 128 bytes < 2 x 64 + 2.
    Pkey pkey = key_file("rsa1024.p8.der");
    BasaltKey bk(pkey.get());
    const vesk_rsa_oaep_params params{6, nullptr, 0};
    // Even an empty message is refused, because the overhead alone is larger than the block.
    EXPECT_EQ(encrypt(bk.pub(), SW_RSA_PAD_OAEP, &params, {}, 128).rc, 1u);
    const Bytes ct = ossl_raw_public(pkey.get(), concat({{0}, prng(127)}));
    EXPECT_EQ(decrypt(bk.priv(), SW_RSA_PAD_OAEP, &params, ct, 128).rc, 1u);
    // The padding layer's own codes, at the boundary.
    Bytes block(130), out(130);
    // 130 bytes are the least a 64-byte hash can work with: the leading zero, 64 of seed, 64 of
    // label hash and the separator. The larger size runs last so that block holds a valid encoding
    // for the decoding below.
    for (uint32_t bytes : {129u, 130u}) {
        uint32_t cap = bytes;
        const uint32_t rc = p.oaep_encode(nullptr, 0, nullptr, 0, 8 * bytes, 6, block.data(), &cap);
        EXPECT_EQ(rc, bytes == 129 ? 4100u : 0u) << bytes;
    }
    uint32_t cap = 129;
    EXPECT_EQ(p.oaep_decode(block.data(), 129, nullptr, 0, 8 * 129, 6, out.data(), &cap), 1u);
    // The variable gives the room going in and the message length coming out, so it is set again
    // before each call. Decoding the empty message must bring it to 0.
    cap = 130;
    ASSERT_EQ(p.oaep_decode(block.data(), 130, nullptr, 0, 8 * 130, 6, out.data(), &cap), 0u);
    EXPECT_EQ(cap, 0u);
}

TEST_F(RsaTest, OversizedLengthsFailTheSizeChecksInsteadOfWrapping) {
    uint8_t small[8] = {0}, out[512];
    uint32_t cap = 256;
    // Lengths whose sums with the hash sizes wrap 32 bits; none is read.
    EXPECT_EQ(p.pss_encode(small, 8, 0xffffffffu, 2048, SW_HASH_ALG_SHA256, out, &cap), 4100u);
    // 0xffffffde + 32 + 2 is exactly 2^32 and would wrap to 0, which any block has room for; the
    // 0xffffffff above would wrap to 33. The OAEP length below is chosen the same way: 0xffffffbe
    // + 66 wraps to 0.
    EXPECT_EQ(p.pss_encode(small, 8, 0xffffffdeu, 2048, SW_HASH_ALG_SHA256, out, &cap), 4100u);
    EXPECT_EQ(p.pss_verify(small, 8, out, 256, 0xffffffdeu, 2048, SW_HASH_ALG_SHA256), 4096u);
    EXPECT_EQ(p.oaep_encode(small, 0xffffffbeu, nullptr, 0, 2048, 3, out, &cap), 4100u);
    // 0xfffffff8 + 11 would wrap to 3. With a 19-byte hash prefix added, as in the next call, the
    // sum would wrap to 22.
    EXPECT_EQ(p.pkcs1_encode(small, 0xfffffff8u, 2, 2048, 0, out, &cap), 4100u);
    EXPECT_EQ(p.pkcs1_encode(small, 0xfffffff8u, 1, 2048, SW_HASH_ALG_SHA256, out, &cap), 4100u);
    // Through the entries: an oversized salt length fails signing.
    Pkey pkey = key_file("rsa1024.p8.der");
    BasaltKey bk(pkey.get());
    const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA256, 0xffffffdeu};
    // The padding layer's 4100 does not reach the caller: signing reports 1.
    EXPECT_EQ(sign(bk.priv(), SW_RSA_PAD_PSS, &pss, 0, prng(32), 128).rc, 1u);
}

TEST_F(RsaTest, AutoSaltNeedsRoomForTheSeparator) {
    // emLen = hLen + 1 (no byte of DB) and hLen + 2 (DB of one byte, 01).
    const uint32_t hash = SW_HASH_ALG_SHA256;
    const Bytes m_hash = digest(hash, {});
    Bytes em(34, 0);
    em.back() = 0xbc;
    EXPECT_EQ(p.pss_verify_auto_salt(m_hash.data(), 32, em.data(), 33, 8 * 33, hash), 4096u);
    EXPECT_EQ(p.pss_verify_auto_salt(m_hash.data(), 32, em.data(), 32, 8 * 32, hash), 4096u);
    // 34 bytes are one byte of DB, 32 of H and the trailer. The DB could hold a separator but no
    // salt, and an empty salt is under the 16 bytes required, so this size is refused too.
    EXPECT_EQ(p.pss_verify_auto_salt(m_hash.data(), 32, em.data(), 34, 8 * 34, hash), 4096u);
}

TEST_F(RsaTest, ShortRandomDrawsFailThePaddings) {
    Pkey pkey = key_file("rsa1024.p8.der");
    BasaltKey bk(pkey.get());
    const vesk_rsa_oaep_params oaep{2, nullptr, 0};
    const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA1, 20};
    // From here the source hands over one byte less than asked. Each of the three calls below
    // needs random bytes for its padding and must fail instead of using a partly filled buffer.
    h.random_short_by = 1;
    EXPECT_EQ(encrypt(bk.pub(), SW_RSA_PAD_PKCS1_ENC, nullptr, prng(10), 128).rc, 1u);
    EXPECT_EQ(encrypt(bk.pub(), SW_RSA_PAD_OAEP, &oaep, prng(10), 128).rc, 1u);
    EXPECT_EQ(sign(bk.priv(), SW_RSA_PAD_PSS, &pss, 0, prng(20), 128).rc, 1u);
    // The redraws of zero bytes, one at a time: a short one ends the fill.
    Bytes zeros(5, 0);
    EXPECT_EQ(p.nonzero_fill(zeros.data(), 5), 1u);
    h.random_short_by = 0;
    EXPECT_EQ(p.nonzero_fill(zeros.data(), 5), 0u);
    // The fill is judged by the absence of zeros alone, as the replacement bytes are not scripted
    // here.
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), 0);
    // A source stuck at zero is given up after 256 draws.
    zeros.assign(2, 0);
    // The buffer has two zeros, but the whole script is spent on the last of them. The call gives
    // up there, and the other position gets no turn.
    script(Bytes(256, 0));
    EXPECT_EQ(p.nonzero_fill(zeros.data(), 2), 1u);
    EXPECT_TRUE(h.random_script.empty());
    // The other side of the limit: 255 zeros are rejected and the 256th draw, 0x31, is still
    // accepted.
    script(Bytes(255, 0));
    script({0x31});
    zeros.assign(1, 0);
    EXPECT_EQ(p.nonzero_fill(zeros.data(), 1), 0u);
    EXPECT_EQ(zeros[0], 0x31);
}

TEST_F(RsaTest, PlaintextsAreWipedFromTheHeap) {
    Pkey pkey = key_file("rsa2048.p8.der");
    BasaltKey bk(pkey.get());
    const Bytes msg = prng(48);
    const vesk_rsa_oaep_params oaep{3, nullptr, 0};
    for (uint32_t padding : {2u, 3u}) {
        SCOPED_TRACE(padding);
        const Out ct = encrypt(bk.pub(), padding, &oaep, msg, 256);
        ASSERT_EQ(ct.rc, 0u);
        // The search covers the harness's heap and not the test's own vectors, where the message
        // naturally still lies. Encryption keeps the message there in its padded block, which must
        // be cleared before the call returns.
        EXPECT_FALSE(heap_holds(msg));
        const Out back = decrypt(bk.priv(), padding, &oaep, ct.data, 256);
        ASSERT_EQ(back.data, msg);
        EXPECT_FALSE(heap_holds(msg));
        // A refused block is wiped as well.
        Bytes bad = ct.data;
        // Changing one bit of the ciphertext turns the whole decrypted block into unrelated bytes,
        // so the padding check fails and the call leaves by its error path.
        bad[255] ^= 1;
        EXPECT_EQ(decrypt(bk.priv(), padding, &oaep, bad, 256).rc, 1u);
        EXPECT_FALSE(heap_holds(msg));
    }
    // The leading zero keeps the number below the modulus, and 1 + 48 + 207 fills the 256 bytes.
    // In the raw mode the message is a stretch of the block, so the same search finds any copy
    // left behind.
    const Bytes block = concat({{0}, msg, prng(207)});
    const Out raw = decrypt(bk.priv(), SW_RSA_PAD_NONE, nullptr, ossl_raw_public(pkey.get(), block), 256);
    ASSERT_EQ(raw.data, block);
    EXPECT_FALSE(heap_holds(msg));
}

// ---- argument checks ------------------------------------------------------

TEST_F(RsaTest, ArgumentChecks) {
    Pkey pkey = key_file("rsa1024.p8.der");
    BasaltKey bk(pkey.get());
    const uint32_t k = 128;
    Bytes in(k, 1), out(k);
    // Keeps the input below the modulus, since it is also used as a raw block and signed with
    // OpenSSL further down.
    in[0] = 0;
    uint32_t len = k;
    const vesk_rsa_pss_params pss{2, 20};
    vesk_bigint bad_n = bk.n;
    // 130 words are more than the 128 of a 4096-bit modulus. The change is made on a copy, so the
    // good key remains usable.
    bad_n.used = 130;
    vesk_rsa_key bad = key_of(VESK_RSA_KEY_PUBLIC, &bk.e, &bk.d, &bad_n);
    vesk_rsa_key no_n = key_of(VESK_RSA_KEY_PUBLIC, &bk.e, &bk.d, nullptr);
    auto *r = rsa();
    const vesk_rsa_key *pub = bk.pub();

    // Encryption: 6 for missing pieces, 1 for everything after.
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, 5, nullptr, nullptr, k, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, 2, nullptr, in.data(), 1, nullptr, &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, 2, nullptr, in.data(), 1, out.data(), nullptr), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(nullptr, 2, nullptr, in.data(), 1, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(&bad, 2, nullptr, in.data(), 1, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(&no_n, 2, nullptr, in.data(), 1, out.data(), &len), 6u);
    // The signing paddings and the numbers outside the range are refused alike; only 2, 3 and 5
    // encrypt.
    for (uint32_t padding : {0u, 1u, 4u, 6u, 7u}) {
        EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, padding, nullptr, in.data(), 1, out.data(), &len), 1u) << padding;
    }
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, 2, nullptr, nullptr, 0, out.data(), &len), 0u);  // empty message
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, 2, nullptr, nullptr, 5, out.data(), &len), 1u);
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, 3, nullptr, in.data(), 1, out.data(), &len), 1u);  // no parameters
    // The valid identifiers run from 2 to 11, so this is the first one past the end.
    const vesk_rsa_oaep_params bad_id{12, nullptr, 0};
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, 3, &bad_id, in.data(), 1, out.data(), &len), 1u);
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(pub, 5, nullptr, in.data(), k - 1, out.data(), &len), 1u);
    EXPECT_EQ(r->vesk_SW_RSA_encrypt(bk.priv(), 5, nullptr, in.data(), k, out.data(), &len), 1u);  // key type

    // Decryption: 6 for missing pieces, padding and key type.
    const Bytes ct = ossl_raw_public(pkey.get(), in);
    const vesk_rsa_key *priv = bk.priv();
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(priv, 5, nullptr, nullptr, k, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(priv, 5, nullptr, ct.data(), k, nullptr, &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(priv, 5, nullptr, ct.data(), k, out.data(), nullptr), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(nullptr, 5, nullptr, ct.data(), k, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(&bad, 5, nullptr, ct.data(), k, out.data(), &len), 6u);
    // The same mistake that gives 1 in encryption gives 6 here. The missing OAEP parameters and
    // the bad identifier below differ in the same way.
    for (uint32_t padding : {0u, 1u, 4u, 6u}) {
        EXPECT_EQ(r->vesk_SW_RSA_decrypt(priv, padding, nullptr, ct.data(), k, out.data(), &len), 6u) << padding;
    }
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(priv, 3, nullptr, ct.data(), k, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(priv, 3, &bad_id, ct.data(), k, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(bk.pub(), 5, nullptr, ct.data(), k, out.data(), &len), 6u);
    // Works on a copy, so that the type held in the fixture's own record is not changed.
    vesk_rsa_key generated = bk.key;
    generated.type = VESK_RSA_KEY_GENERATED;
    EXPECT_EQ(r->vesk_SW_RSA_decrypt(&generated, 5, nullptr, ct.data(), k, out.data(), &len), 6u);

    // Signing and verification: 6 for missing pieces, 1 after.
    priv = bk.priv();
    EXPECT_EQ(r->vesk_SW_RSA_sign(priv, 5, nullptr, 0, nullptr, k, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_sign(priv, 1, nullptr, 1, in.data(), 1, nullptr, &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_sign(priv, 1, nullptr, 1, in.data(), 1, out.data(), nullptr), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_sign(nullptr, 1, nullptr, 1, in.data(), 1, out.data(), &len), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_sign(&bad, 1, nullptr, 1, in.data(), 1, out.data(), &len), 6u);
    for (uint32_t padding : {0u, 2u, 3u, 7u}) {
        EXPECT_EQ(r->vesk_SW_RSA_sign(priv, padding, &pss, 1, in.data(), 1, out.data(), &len), 1u) << padding;
    }
    EXPECT_EQ(r->vesk_SW_RSA_sign(priv, 4, nullptr, 0, in.data(), 20, out.data(), &len), 1u);
    EXPECT_EQ(r->vesk_SW_RSA_sign(priv, 6, nullptr, 0, in.data(), 20, out.data(), &len), 1u);
    // Identifier 1 means no hash and has no digest length, so PSS cannot be built on it, although
    // PKCS#1 v1.5 signing takes it.
    const vesk_rsa_pss_params pss_bad_hash{1, 20};
    EXPECT_EQ(r->vesk_SW_RSA_sign(priv, 4, &pss_bad_hash, 0, in.data(), 20, out.data(), &len), 1u);
    EXPECT_EQ(r->vesk_SW_RSA_sign(bk.pub(), 1, nullptr, 1, in.data(), 1, out.data(), &len), 1u);  // key type

    Bytes sig = ossl_raw_private(pkey.get(), in);
    pub = bk.pub();
    EXPECT_EQ(r->vesk_SW_RSA_verify(pub, 5, nullptr, 0, in.data(), k, nullptr, k), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_verify(pub, 5, nullptr, 0, nullptr, k, sig.data(), k), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_verify(nullptr, 5, nullptr, 0, in.data(), k, sig.data(), k), 6u);
    EXPECT_EQ(r->vesk_SW_RSA_verify(&bad, 5, nullptr, 0, in.data(), k, sig.data(), k), 6u);
    // The one call here that succeeds. It shows that the key, block and signature are good, so
    // that each refusal around it comes from the single argument that was changed.
    EXPECT_EQ(r->vesk_SW_RSA_verify(pub, 5, nullptr, 0, in.data(), k, sig.data(), k), 0u);
    for (uint32_t padding : {0u, 2u, 3u, 7u}) {
        EXPECT_EQ(r->vesk_SW_RSA_verify(pub, padding, &pss, 0, in.data(), k, sig.data(), k), 1u) << padding;
    }
    EXPECT_EQ(r->vesk_SW_RSA_verify(pub, 4, nullptr, 0, in.data(), 20, sig.data(), k), 1u);
    EXPECT_EQ(r->vesk_SW_RSA_verify(pub, 6, nullptr, 0, in.data(), 20, sig.data(), k), 1u);
    // A null digest gives 1 with this padding, where the raw mode above gives 6.
    EXPECT_EQ(r->vesk_SW_RSA_verify(pub, 1, nullptr, 2, nullptr, 20, sig.data(), k), 1u);
    EXPECT_EQ(r->vesk_SW_RSA_verify(pub, 5, nullptr, 0, in.data(), k, sig.data(), 0), 1u);
    EXPECT_EQ(r->vesk_SW_RSA_verify(bk.priv(), 5, nullptr, 0, in.data(), k, sig.data(), k), 1u);  // key type
}

TEST_F(RsaTest, PaddingLayerCodes) {
    Bytes out(256), msg(32, 7);
    uint32_t cap = 256;
    // PKCS#1 v1.5 encoding.
    EXPECT_EQ(p.pkcs1_encode(nullptr, 1, 2, 2048, 0, out.data(), &cap), 6u);
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 2, 2048, 0, nullptr, &cap), 6u);
    // Room of 0 counts as a missing argument, code 6, and not as a buffer too short, which gives 4
    // further down.
    cap = 0;
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 2, 2048, 0, out.data(), &cap), 6u);
    cap = 256;
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 3, 2048, 0, out.data(), &cap), 8u);
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 1, 2048, 8, out.data(), &cap), 8u);
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 1, 2048, 0, out.data(), &cap), 8u);
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 2, 8 * 10, 0, out.data(), &cap), 4100u);
    // A 32-byte digest with its 19-byte prefix needs 3 + 8 + 19 + 32 = 62 bytes. A modulus of 61
    // bytes is refused, and one of 62 is filled exactly and reported through cap.
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 1, 8 * 61, SW_HASH_ALG_SHA256, out.data(), &cap), 4100u);
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 1, 8 * 62, SW_HASH_ALG_SHA256, out.data(), &cap), 0u);
    EXPECT_EQ(cap, 62u);
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 31, 1, 2048, SW_HASH_ALG_SHA256, out.data(), &cap), 4u);
    cap = 255;
    EXPECT_EQ(p.pkcs1_encode(msg.data(), 32, 2, 2048, 0, out.data(), &cap), 4u);
    // Together with code 4 the function writes back the room it needs. This is the number that
    // encryption passes on to its caller.
    EXPECT_EQ(cap, 256u);
    // Every prefix is the one RFC 8017 lists (checked against OpenSSL's
    // encoding of each hash's AlgorithmIdentifier by the signature test).
    const uint32_t sizes[8][2] = {{0, 0}, {0, 0}, {20, 15}, {32, 19}, {28, 19}, {48, 19}, {64, 19}, {16, 18}};
    // The table is indexed by the hash identifier itself, so its order matters. Entries 0 and 1
    // have neither digest nor prefix and keep the others in their places.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(p.hash_info[i].digest_len, sizes[i][0]) << i;
        EXPECT_EQ(p.hash_info[i].prefix_len, sizes[i][1]) << i;
    }
    // PKCS#1 v1.5 decoding: only type 2.
    Bytes block = concat({{0x00, 0x02}, Bytes(20, 9), {0x00}, msg});
    cap = 256;
    // 2 + 20 + 1 + 32. The calls below pass 55 both as the length and, times 8, as the modulus
    // size, so the count must be right.
    ASSERT_EQ(block.size(), 55u);
    EXPECT_EQ(p.pkcs1_decode(block.data(), 55, 1, 8 * 55, out.data(), &cap), 1u);
    EXPECT_EQ(p.pkcs1_decode(block.data(), 55, 2, 8 * 54, out.data(), &cap), 1u);  // longer than k'
    EXPECT_EQ(p.pkcs1_decode(nullptr, 55, 2, 8 * 55, out.data(), &cap), 6u);
    EXPECT_EQ(p.pkcs1_decode(block.data(), 0, 2, 8 * 55, out.data(), &cap), 6u);
    EXPECT_EQ(p.pkcs1_decode(block.data(), 55, 2, 8 * 55, nullptr, &cap), 6u);
    ASSERT_EQ(p.pkcs1_decode(block.data(), 55, 2, 8 * 55, out.data(), &cap), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + cap), msg);
    // OAEP identifiers.
    for (uint32_t id : {0u, 1u, 12u}) {
        cap = 256;
        EXPECT_EQ(p.oaep_encode(msg.data(), 32, nullptr, 0, 2048, id, out.data(), &cap), 6u) << id;
        EXPECT_EQ(p.oaep_decode(out.data(), 256, nullptr, 0, 2048, id, msg.data(), &cap), 6u) << id;
    }
    for (uint32_t id = 2; id <= 11; ++id) {
        // The library's two mappings are held against the fixture's own. The blocks built in the
        // tests above rest on the fixture's version.
        EXPECT_EQ(p.oaep_label_hash(id), oaep_label_hash(id)) << id;
        EXPECT_EQ(p.oaep_mgf1_hash(id), oaep_mgf1_hash(id)) << id;
    }
    cap = 255;
    // A buffer one byte short gives 4100 here, where the PKCS#1 v1.5 encoder gives 4.
    EXPECT_EQ(p.oaep_encode(msg.data(), 32, nullptr, 0, 2048, 3, out.data(), &cap), 4100u);
    EXPECT_EQ(p.oaep_encode(msg.data(), 32, nullptr, 0, 0, 3, out.data(), &cap), 6u);
    // PSS.
    cap = 256;
    EXPECT_EQ(p.pss_encode(msg.data(), 32, 20, 2048, 1, out.data(), &cap), 6u);
    EXPECT_EQ(p.pss_encode(msg.data(), 32, 20, 2048, 8, out.data(), &cap), 6u);
    EXPECT_EQ(p.pss_encode(nullptr, 32, 20, 2048, 3, out.data(), &cap), 6u);
    // 223 + 32 + 2 = 257, one more than the block holds; 222 is the longest salt at this size.
    EXPECT_EQ(p.pss_encode(msg.data(), 32, 223, 2048, 3, out.data(), &cap), 4100u);
    EXPECT_EQ(p.pss_verify(msg.data(), 32, nullptr, 256, 20, 2048, 3), 6u);
    EXPECT_EQ(p.pss_verify(msg.data(), 32, out.data(), 0, 20, 2048, 3), 6u);
    EXPECT_EQ(p.pss_verify(msg.data(), 32, out.data(), 256, 20, 2048, 0), 6u);
}

TEST_F(RsaTest, Mgf1MatchesTheStandard) {
    const Bytes seed = prng(37);
    for (uint32_t hash = 2; hash <= 7; ++hash) {
        // The lengths fall on and beside the edges of hash blocks: 16, 20 and 64 are whole digests
        // for some of the hashes, 65 needs one byte of a further block, and 300 runs the counter
        // over several blocks, with a 64-byte hash five of them and the last cut to 44 bytes.
        for (uint32_t len : {1u, 16u, 20u, 64u, 65u, 300u}) {
            Bytes out(len);
            ASSERT_EQ(p.mgf1(hash, seed.data(), 37, out.data(), len), 0u);
            EXPECT_EQ(out, mgf1(hash, seed, len)) << hash << "/" << len;
        }
    }
    Bytes out(8);
    // Identifiers 1 and 8 lie just outside the real hashes, 2 to 7. An empty seed and an empty
    // output are refused in the same way as null pointers.
    EXPECT_EQ(p.mgf1(1, seed.data(), 37, out.data(), 8), 6u);
    EXPECT_EQ(p.mgf1(8, seed.data(), 37, out.data(), 8), 6u);
    EXPECT_EQ(p.mgf1(2, nullptr, 37, out.data(), 8), 6u);
    EXPECT_EQ(p.mgf1(2, seed.data(), 0, out.data(), 8), 6u);
    EXPECT_EQ(p.mgf1(2, seed.data(), 37, nullptr, 8), 6u);
    EXPECT_EQ(p.mgf1(2, seed.data(), 37, out.data(), 0), 6u);
}

}  // namespace
}  // namespace vesk::test::rsa
