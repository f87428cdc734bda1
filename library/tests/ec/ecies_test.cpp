// ECIES through slots E21 to E23: whole output blocks against a reference
// built here from OpenSSL's primitives (ECDH, the KDFs, AES-CBC with
// PKCS#7 and HMAC, framed as the library frames them) with a chosen
// ephemeral key, round trips, capacities, one-byte tampering, and
// malformed frames: every truncation and oversized length fields, in
// buffers of exactly their size so the sanitised tree sees any overread.
#include <openssl/hmac.h>

#include "ec/ecc_fixture.h"

namespace vesk::test::ecc {
namespace {

// Byte width of a coordinate, indexed by the descriptor's curve field. The order has to match
// curves(), which the tests index with the same field.
constexpr uint32_t kW[4] = {28, 32, 48, 66};
// Tag length by mac field, which is also the length of the MAC key. Entry 0 is a filler, since
// init refuses a mac of 0; the next table gives the AES key length by aes field.
constexpr uint32_t kT[7] = {0, 16, 20, 28, 32, 48, 64};
constexpr uint32_t kK[3] = {16, 24, 32};

// The order must stay in step with kT: entry 1 is MD5 with 16 bytes and entry 6 SHA-512 with 64.
// There is no range check, so mac must be 6 or less.
const EVP_MD *mac_md(uint32_t mac) {
    const EVP_MD *mds[7] = {nullptr, EVP_md5(), EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
    return mds[mac];
}

Bytes hmac(const EVP_MD *md, const Bytes &key, const Bytes &data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
    out.resize(n);
    return out;
}

// The KDFs: HKDF-SHA-256 with 32 zero bytes of salt and no info; the
// counter KDFs with a little-endian counter from 0 or 1.
Bytes reference_kdf(uint32_t kdf, const Bytes &z, size_t len) {
    // Both branches append whole hash blocks until there are at least len bytes, and the surplus
    // is cut off at the end.
    Bytes out;
    if (kdf == 1) {
        const Bytes prk = hmac(EVP_sha256(), Bytes(32, 0), z);
        Bytes block;
        for (uint8_t i = 1; out.size() < len; ++i) {
            // block still holds the previous output, so each round hashes that output followed by
            // the counter byte; in the first round it is empty and the input is just 0x01. One
            // byte is enough for the counter, as the longest request here is 32 + 16 + 64 = 112
            // bytes, or four blocks.
            block.push_back(i);
            block = hmac(EVP_sha256(), prk, block);
            out.insert(out.end(), block.begin(), block.end());
        }
    } else {
        // Of the counter KDFs, 2 and 4 use SHA-1 while 3 and 5 use SHA-256; 2 and 3 count from 0,
        // 4 and 5 from 1. For KDF 5 and 68 bytes, the counters 1, 2 and 3 give 96 bytes, of which
        // the last 28 are dropped.
        const EVP_MD *md = kdf == 2 || kdf == 4 ? EVP_sha1() : EVP_sha256();
        for (uint32_t counter = kdf >= 4 ? 1 : 0; out.size() < len; ++counter) {
            Bytes in = z;
            for (int i = 0; i < 4; ++i) in.push_back(static_cast<uint8_t>(counter >> (8 * i)));
            Bytes d(EVP_MAX_MD_SIZE);
            unsigned int n = 0;
            EVP_Digest(in.data(), in.size(), d.data(), &n, md, nullptr);
            out.insert(out.end(), d.begin(), d.begin() + n);
        }
    }
    out.resize(len);
    return out;
}

Bytes aes_cbc_pkcs7(uint32_t aes, const Bytes &key, const Bytes &iv, const Bytes &pt) {
    const EVP_CIPHER *ciphers[3] = {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()};
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, ciphers[aes], nullptr, key.data(), iv.data());
    // PKCS#7 adds between 1 and 16 bytes, a full block when the input is already aligned: 33 bytes
    // become 48, and 16 become 32.
    Bytes out(pt.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptUpdate(c, out.data(), &n, pt.data(), static_cast<int>(pt.size()));
    // The final call writes the padded last block, which must go after the n bytes already
    // produced.
    EVP_EncryptFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

// Most significant byte first, as the frame's length fields need, and so the opposite of the
// counter bytes in reference_kdf.
void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

class Ecies : public EccTest {
protected:
    struct Recipient {
        vesk_ecc_bigval d;
        vesk_ecc_point q;
    };

    // Stores the descriptor in ctx, where encrypt and decrypt find it. These tests make no
    // separate load call, so init has to come before either of them.
    uint32_t init(const vesk_ecies_desc &desc) { return ops()->vesk_SW_ECIES_init(&ctx, &desc); }

    // The oracle must be on the curve that the descriptor names, or q will not be a valid key for
    // ctx.
    Recipient recipient(const Oracle &o) {
        Recipient r{o.random_key(), {}};
        BIGNUM *d = bn_of(r.d);
        r.q = o.mul(d);
        BN_free(d);
        return r;
    }

    // The whole block for ephemeral key k, built from OpenSSL's pieces.
    Bytes reference(const vesk_ecies_desc &desc, const Oracle &o, const vesk_ecc_bigval &k, const vesk_ecc_point &q,
                    const Bytes &pt, const Bytes &label) {
        const uint32_t W = kW[desc.curve], T = kT[desc.mac], K = kK[desc.aes];
        BIGNUM *kb = bn_of(k);
        // e is the ephemeral public point that goes into the frame. shared is the ECDH result, of
        // which only the x coordinate reaches the KDF.
        const vesk_ecc_point e = o.mul(kb), shared = o.mul(kb, &q);
        BN_free(kb);
        // The derived bytes are cut in this order: AES key, 16 bytes of IV, MAC key. For the
        // descriptor {1, 1, 4, 0} that is 16 + 16 + 32 = 64 bytes.
        const Bytes material = reference_kdf(desc.kdf, bytes_of(shared.x, W), K + 16 + T);
        const Bytes key(material.begin(), material.begin() + K), iv(material.begin() + K, material.begin() + K + 16),
            mac_key(material.begin() + K + 16, material.end());
        const Bytes ct = aes_cbc_pkcs7(desc.aes, key, iv, pt);
        // The frame is x, y, label length, label, ciphertext length, ciphertext, tag. tail is kept
        // apart because the MAC covers just the part from the label length to the ciphertext; the
        // point is bound in through the keys derived from it.
        Bytes out = bytes_of(e.x, W), tail;
        const Bytes ey = bytes_of(e.y, W);
        out.insert(out.end(), ey.begin(), ey.end());
        put32(tail, static_cast<uint32_t>(label.size()));
        tail.insert(tail.end(), label.begin(), label.end());
        put32(tail, static_cast<uint32_t>(ct.size()));
        tail.insert(tail.end(), ct.begin(), ct.end());
        const Bytes tag = hmac(mac_md(desc.mac), mac_key, tail);
        out.insert(out.end(), tail.begin(), tail.end());
        out.insert(out.end(), tag.begin(), tag.end());
        return out;
    }

    // The size of out on entry is the capacity. On success it shrinks to the length written, and
    // on failure it keeps its size.
    uint32_t encrypt(vesk_ecc_point *q, const Bytes &pt, const Bytes &label, Bytes &out) {
        void *key = q;
        // An empty label is passed as a null pointer with length 0, which the library accepts.
        const uint8_t *lab = label.empty() ? nullptr : label.data();
        uint32_t lb = static_cast<uint32_t>(label.size()), cap = static_cast<uint32_t>(out.size());
        const uint32_t rc = ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &key, VESK_ECIES_OP_ENCRYPT, pt.data(),
                                                                 static_cast<uint32_t>(pt.size()), &lab, &lb,
                                                                 out.data(), &cap);
        if (rc == 0) out.resize(cap);
        return rc;
    }

    struct Opened {
        uint32_t rc;
        Bytes plain;
        // Points into the frame handed to decrypt and is not a copy, so it is valid only as long
        // as that buffer lives.
        const uint8_t *label;
        uint32_t label_len;
    };
    Opened decrypt(vesk_ecc_bigval *d, const Bytes &in, uint32_t capacity = 4096) {
        void *key = d;
        // A null label and a length of 0xdeadbeef are markers that let tests see whether the call
        // set the label outputs at all.
        Opened r{0, Bytes(capacity), nullptr, 0xdeadbeefu};
        uint32_t cap = capacity;
        r.rc = ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &key, VESK_ECIES_OP_DECRYPT, in.data(),
                                                    static_cast<uint32_t>(in.size()), &r.label, &r.label_len,
                                                    r.plain.data(), &cap);
        // Plain text is kept only on success; after any failure the caller gets an empty buffer,
        // whatever the library left in it.
        r.plain.resize(r.rc == 0 ? cap : 0);
        return r;
    }
};

TEST_F(Ecies, OutputBlocksMatchTheReferenceAndOpenAgain) {
    struct Case {
        // Descriptor fields are in the order curve, KDF, MAC, AES key size. For the first case the
        // pinned total is 64 for the point, 4 + 4 for the lengths, 16 of ciphertext and 32 of tag,
        // or 120; a plaintext of 16 bytes needs a second padded block and gives 136.
        vesk_ecies_desc desc;
        size_t pt, label;
        size_t total;  // 0: not pinned
    } cases[] = {
        {{1, 1, 4, 0}, 1, 0, 120},  {{1, 1, 4, 0}, 16, 0, 136}, {{0, 2, 2, 1}, 33, 1, 0},
        {{2, 3, 5, 2}, 100, 7, 0},  {{3, 4, 6, 0}, 5, 0, 0},    {{1, 5, 1, 2}, 48, 3, 0},
        {{0, 5, 3, 1}, 15, 2, 0},   {{2, 1, 2, 0}, 64, 0, 0},   {{3, 2, 4, 2}, 17, 9, 0},
    };
    for (const Case &k : cases) {
        const vesk_ecies_desc &d = k.desc;
        SCOPED_TRACE(testing::Message() << "curve " << d.curve << " kdf " << d.kdf << " mac " << d.mac << " aes "
                                        << d.aes << " plaintext " << k.pt);
        ASSERT_EQ(init(d), 0u);
        EXPECT_EQ(std::memcmp(&ctx.ecies, &d, sizeof d), 0);
        Oracle o(curves()[d.curve]);
        Recipient rcp = recipient(o);
        Bytes pt(k.pt), label(k.label);
        for (size_t i = 0; i < pt.size(); ++i) pt[i] = static_cast<uint8_t>(i * 7 + 1);
        for (size_t i = 0; i < label.size(); ++i) label[i] = static_cast<uint8_t>('a' + i);
        // The ephemeral key is the first draw.
        const vesk_ecc_bigval eph = o.random_key();
        // Without a known ephemeral key the frame would differ on each run and could not be
        // compared with the reference.
        h.random_script.clear();
        script_value(h, eph, curves()[d.curve].bits);
        Bytes out(4096);
        ASSERT_EQ(encrypt(&rcp.q, pt, label, out), 0u);
        const Bytes want = reference(d, o, eph, rcp.q, pt, label);
        EXPECT_EQ(hex(out), hex(want));
        if (k.total) {
            EXPECT_EQ(out.size(), k.total);
        }
        const Opened back = decrypt(&rcp.d, out);
        ASSERT_EQ(back.rc, 0u);
        EXPECT_EQ(back.plain, pt);
        // The label starts after the two coordinates and its own length field, at 64 + 4 = 68 on
        // P-256. The pointer is expected there even when the label is empty.
        EXPECT_EQ(back.label, out.data() + 2 * kW[d.curve] + 4);
        EXPECT_EQ(back.label_len, label.size());
    }
}

TEST_F(Ecies, CapacitiesAreReportedBack) {
    ASSERT_EQ(init({1, 1, 4, 0}), 0u);
    Oracle o(curves()[1]);
    Recipient rcp = recipient(o);
    const Bytes pt(20, 3), label(5, 'l');
    Bytes out(4096);
    ASSERT_EQ(encrypt(&rcp.q, pt, label, out), 0u);
    const uint32_t total = static_cast<uint32_t>(out.size());
    // Point, two length fields, label, ciphertext and tag; the 20 bytes of plaintext are padded to
    // 32.
    EXPECT_EQ(total, 64u + 8 + 5 + 32 + 32);
    // One byte short: 17, the size written back, nothing written.
    Bytes small(total - 1, 0xcc);
    void *key = &rcp.q;
    const uint8_t *lab = label.data();
    uint32_t lb = 5, cap = total - 1;
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &key, 0, pt.data(), 20, &lab, &lb, small.data(), &cap), 17u);
    EXPECT_EQ(cap, total);
    EXPECT_EQ(small, Bytes(total - 1, 0xcc));
    // Decryption below the ciphertext length: 21 and the length written back.
    const Opened back = decrypt(&rcp.d, out, 31);
    EXPECT_EQ(back.rc, 21u);
    // The call is repeated without the helper, which does not hand back the capacity. The label
    // outputs are null this time, and that is allowed.
    void *dk = &rcp.d;
    Bytes plain(31);
    uint32_t pcap = 31;
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &dk, 1, out.data(), total, nullptr, nullptr, plain.data(),
                                                   &pcap),
              21u);
    EXPECT_EQ(pcap, 32u);
}

TEST_F(Ecies, AnyFlippedByteIsRefused) {
    ASSERT_EQ(init({1, 3, 4, 0}), 0u);
    Oracle o(curves()[1]);
    Recipient rcp = recipient(o);
    const Bytes pt(20, 9), label(5, 'l');
    Bytes frame(4096);
    ASSERT_EQ(encrypt(&rcp.q, pt, label, frame), 0u);
    // For this frame the label length is at 64, the label at 68, the ciphertext length at 73, the
    // ciphertext at 77 and the tag from 109 to 140.
    const size_t W = 32, fields = 2 * W;
    for (size_t i = 0; i < frame.size(); ++i) {
        Bytes bad = frame;
        bad[i] ^= 0x01;
        const Opened r = decrypt(&rcp.d, bad);
        SCOPED_TRACE(i);
        // The status depends on the field that was hit. Flipping the top byte of the label length,
        // for example, turns 5 into 0x01000005, far beyond the frame, while a changed label byte
        // leaves all lengths intact and is caught by the tag.
        if (i < fields)
            EXPECT_TRUE(r.rc == 16u || r.rc == 21u) << r.rc;  // E off the curve, or another point
        else if (i < fields + 4 || (i >= fields + 9 && i < fields + 13))
            EXPECT_TRUE(r.rc == 20u || r.rc == 21u) << r.rc;  // a length field
        else
            EXPECT_EQ(r.rc, 21u);  // label, ciphertext or tag
        EXPECT_TRUE(r.plain.empty());
    }
}

TEST_F(Ecies, MalformedFramesNeverReadPastTheirLength) {
    ASSERT_EQ(init({0, 1, 4, 0}), 0u);
    Oracle o(curves()[0]);
    Recipient rcp = recipient(o);
    const Bytes pt(40, 1), label(6, 'x');
    Bytes frame(4096);
    ASSERT_EQ(encrypt(&rcp.q, pt, label, frame), 0u);
    // The label length is at 56 and the ciphertext length at 56 + 4 + 6 = 66. The 40 bytes of
    // plaintext give 48 of ciphertext, so the whole frame has 150 bytes.
    const uint32_t W = 28, lb_at = 2 * W, lc_at = lb_at + 4 + 6;
    // Every truncation, each in a buffer of exactly its size; the label
    // outputs are set only for a frame whose lengths all fit.
    for (size_t n = 0; n < frame.size(); ++n) {
        const Bytes cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
        const Opened r = decrypt(&rcp.d, cut);
        SCOPED_TRACE(n);
        EXPECT_TRUE(r.rc == 16u || r.rc == 20u) << r.rc;
        EXPECT_EQ(r.label, nullptr);
        EXPECT_EQ(r.label_len, 0xdeadbeefu);
    }
    // Oversized length fields.
    struct Case {
        // A label length above 0x7ffffff0 is refused as a bad argument with 16, and one up to that
        // limit that does not fit gives 20. A ciphertext length of 49 leaves no room for the tag,
        // whereas 47 fits the frame and fails later with 21.
        uint32_t at, value, rc;
    } cases[] = {
        {lb_at, 0xffffffffu, 16}, {lb_at, 0x7ffffff1u, 16}, {lb_at, 0x7ffffff0u, 20}, {lb_at, 1000, 20},
        {lc_at, 0xffffffffu, 20}, {lc_at, 0x7ffffff0u, 20}, {lc_at, 49, 20},          {lc_at, 47, 21},
    };
    for (const Case &k : cases) {
        Bytes bad = frame;
        // Overwrites the field most significant byte first, matching put32.
        for (int i = 0; i < 4; ++i) bad[k.at + i] = static_cast<uint8_t>(k.value >> (24 - 8 * i));
        const Opened r = decrypt(&rcp.d, bad);
        EXPECT_EQ(r.rc, k.rc) << std::hex << k.value;
        // With 21 the lengths did fit, so the label outputs may already have been set.
        if (r.rc != 21u) {
            EXPECT_EQ(r.label, nullptr);
        }
    }
}

TEST_F(Ecies, RefusesBadArgumentsAndDescriptors) {
    ASSERT_EQ(init({1, 1, 4, 0}), 0u);
    Oracle o(curves()[1]);
    Recipient rcp = recipient(o);
    const Bytes pt(4, 1);
    Bytes out(512);
    void *key = &rcp.q;
    uint32_t cap = 512, lb = 3;
    const uint8_t *no_label = nullptr;
    // Operations other than 0 and 1 come first, whatever else is wrong.
    vesk_ecc_ctx bad_desc = ctx;
    // The KDF is spoiled in a copy, so that ctx stays usable for the other calls. The same copy
    // gives 17 with operation 2 and 16 with operation 0, which shows the order of the checks.
    bad_desc.ecies.kdf = 9;
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&bad_desc, &key, 2, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              17u);
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&bad_desc, &key, 0, pt.data(), 4, nullptr, nullptr, out.data(), &cap),
              16u);
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(nullptr, &key, 0, pt.data(), 4, nullptr, nullptr, out.data(), &cap),
              16u);
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, nullptr, 0, pt.data(), 4, nullptr, nullptr, out.data(), &cap),
              16u);
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &key, 0, pt.data(), 0, nullptr, nullptr, out.data(), &cap),
              16u);
    // A null label with a length of 3 is refused, unlike the null label arguments in the calls
    // above, which mean that there is no label.
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &key, 0, pt.data(), 4, &no_label, &lb, out.data(), &cap), 16u);
    vesk_ecc_point off = rcp.q;
    // One changed bit in y takes the recipient's key off the curve, and encryption must notice
    // this before using it.
    off.y.limbs[3] ^= 1;
    void *off_key = &off;
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &off_key, 0, pt.data(), 4, nullptr, nullptr, out.data(), &cap),
              16u);
    // A missing private key is refused too.
    void *none = nullptr;
    // A genuine frame is needed here, so that the null private key is the only thing wrong with
    // the decryption.
    ASSERT_EQ(encrypt(&rcp.q, pt, {}, out), 0u);
    // Earlier calls were given the address of cap, so it is set again to the real size of plain.
    cap = 512;
    Bytes plain(512);
    EXPECT_EQ(ops()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &none, 1, out.data(), static_cast<uint32_t>(out.size()),
                                                   nullptr, nullptr, plain.data(), &cap),
              16u);

    // Descriptor fields out of range; the stored one stays.
    for (const vesk_ecies_desc &d : {vesk_ecies_desc{4, 1, 4, 0}, vesk_ecies_desc{1, 0, 4, 0}, vesk_ecies_desc{1, 6, 4, 0},
                                     vesk_ecies_desc{1, 1, 0, 0}, vesk_ecies_desc{1, 1, 7, 0}, vesk_ecies_desc{1, 1, 4, 3}})
        EXPECT_EQ(init(d), 16u);
    EXPECT_EQ(ctx.ecies.kdf, 1u);
    EXPECT_EQ(ops()->vesk_SW_ECIES_init(nullptr, &ctx.ecies), 16u);
    EXPECT_EQ(ops()->vesk_SW_ECIES_init(&ctx, nullptr), 16u);
}

}  // namespace
}  // namespace vesk::test::ecc
