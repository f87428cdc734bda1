// The crypto adapter of tessera, driven through the 0x7E03xxxx hooks: the
// one-shot digests, HMACs and AES-GCM, the operation-bound hash, HMAC and
// AES steps, PKCS#7 padding and byte order, checked against OpenSSL; the
// library and device-bound key derivations against the stand-in's own
// derivation; and every hook's heap balance (no library context or buffer
// left behind), including the failure paths.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "hooks/km_hooks_crypto.h"
#include "km_test_support.h"
#include "services/platform_services.h"

namespace vesk::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kUnsupportedKeySize = -6;
constexpr int32_t kUnsupportedBlockMode = -7;
constexpr int32_t kUnsupportedDigest = -12;
constexpr int32_t kInvalidInputLength = -21;
// Library codes are positive and the adapter's own are negative. The one-shot hooks and the hash
// and HMAC updates pass a library code through as it is, while the AES steps negate it.
constexpr int32_t kLibFailure = 1;       // SW_CRYPTO_FAILURE
constexpr int32_t kLibInvalidArg = 16;   // SW_CRYPTO_ERR_INVALID_ARG
// The status word sits at offset 0 and the two heap words at 4 and 8, so the hook's own answer
// begins at 12.
constexpr uint32_t kAnswer = 12;         // first word after the two heap words

// Gives repeatable test bytes without a random source. Byte i is seed + 7i + i/8 modulo 256, so
// with seed 1 byte 8 is 1 + 56 + 1 = 58. The i/8 term keeps the sequence from repeating every 256
// bytes, which would let misplaced data go unnoticed.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i + (i >> 3));
    return b;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Writes a 32-bit length followed by the bytes. Returning the request lets a call be nested in
// hook() or chained.
Req &blob(Req &r, const Bytes &b) { return r.u32(static_cast<uint32_t>(b.size())).bytes(b); }

// Maps the hook's digest numbers to OpenSSL's. Numbers outside 1 to 6 give nullptr, so the
// reference helpers below must be called with a known digest only.
const EVP_MD *md_of(uint32_t digest) {
    switch (digest) {
    case 1: return EVP_md5();
    case 2: return EVP_sha1();
    case 3: return EVP_sha224();
    case 4: return EVP_sha256();
    case 5: return EVP_sha384();
    case 6: return EVP_sha512();
    default: return nullptr;
    }
}

Bytes ossl_digest(uint32_t digest, const Bytes &data) {
    // The buffer starts at the largest digest size and is cut to the n bytes written, so the
    // result's size is also the digest's length, which callers pass on as the hook's output
    // length.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md_of(digest), nullptr);
    out.resize(n);
    return out;
}

Bytes ossl_hmac(uint32_t digest, const Bytes &key, const Bytes &data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    // data() of an empty vector may be null, so a zero-length key is passed with a valid address
    // instead.
    static const uint8_t kNoKey = 0;
    HMAC(md_of(digest), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         out.data(), &n);
    out.resize(n);
    return out;
}

// A key of 24 bytes selects the 192-bit cipher. A mode name other than ecb, cbc or ctr falls
// through to GCM, and a size other than 128 or 192 bits falls through to 256, so callers must pass
// valid values.
const EVP_CIPHER *aes_of(size_t key_len, const char *mode) {
    const std::string m(mode);
    const int bits = static_cast<int>(key_len * 8);
    if (m == "ecb") return bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    if (m == "cbc") return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    if (m == "ctr") return bits == 128 ? EVP_aes_128_ctr() : bits == 192 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    return bits == 128 ? EVP_aes_128_gcm() : bits == 192 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

// Encryption by OpenSSL; for GCM the full 16-byte tag is appended.
Bytes ossl_encrypt(const char *mode, const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &data) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const bool gcm = std::string(mode) == "gcm";
    // The cipher is chosen first, without key or IV, because the IV length can only be set on a
    // context that has a cipher and must be in force before the IV is read. GCM defaults to 12
    // bytes, so the 16-byte IV of the key blob tests would otherwise be cut short.
    EVP_EncryptInit_ex(ctx, aes_of(key.size(), mode), nullptr, nullptr, nullptr);
    if (gcm) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data());
    // With padding off, ECB and CBC input must be a multiple of 16 bytes, and the ciphertext is as
    // long as the data.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    // A null output pointer marks the bytes as associated data, which GCM has to receive before
    // any plaintext.
    if (gcm && !aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    Bytes out(data.size() + 32);
    int len = 0;
    if (!data.empty()) EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    int fin = 0;
    EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
    out.resize(static_cast<size_t>(len + fin));
    if (gcm) {
        uint8_t tag[16];
        // The tag exists only once the final call has run. It goes behind the ciphertext, so
        // callers split the result at data.size().
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        out.insert(out.end(), tag, tag + 16);
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// One hook answer: the heap words and the words and bytes after them.
struct Answer {
    Rsp r;
    uint32_t heap_before() const { return r.u32(4); }
    uint32_t heap_after() const { return r.u32(8); }
    // Word i lies at 12 + 4i, so word(3) is read at offset 24.
    int32_t word(size_t i) const { return static_cast<int32_t>(r.u32(kAnswer + 4 * i)); }
    // Here at counts from the start of the whole answer, not from the hook's part, which is why
    // callers add kAnswer themselves.
    Bytes bytes(size_t at, size_t n) const {
        return Bytes(r.bytes.begin() + static_cast<long>(at), r.bytes.begin() + static_cast<long>(at + n));
    }
};

// Each helper lays out one request in the order the hook reads it and sends it through hook(), so
// the status and heap checks cover every call made this way, including those meant to fail inside
// the adapter. Tests load tessera before the first call.
class CryptoTest : public KmTest {
protected:
    // answer_len counts only what follows the 12 leading bytes. The checks are EXPECTs, so the
    // answer is still returned after a mismatch and the test can report its own values too.
    Answer hook(const Req &r, size_t answer_len) {
        Answer a{send(r, kAnswer + answer_len)};
        EXPECT_EQ(a.r.status(), 0) << "hook refused";
        EXPECT_EQ(a.heap_before(), a.heap_after()) << "heap not balanced";
        return a;
    }
    // The answer is a result word and then the output. The default of 64 bytes holds the longest
    // digest, SHA-512.
    Answer hash(uint32_t digest, const Bytes &data, uint32_t out_len = 64) {
        Req r(KM_HOOK_HASH);
        r.u32(digest).u32(out_len);
        return hook(blob(r, data), 4 + out_len);
    }
    Answer hmac(uint32_t digest, const Bytes &key, const Bytes &data, uint32_t out_len = 64) {
        Req r(KM_HOOK_HMAC);
        r.u32(digest).u32(out_len);
        blob(r, key);
        return hook(blob(r, data), 4 + out_len);
    }
    // The size of tag sets the tag length in both directions; on encryption its contents are only
    // a placeholder. The answer is a result word, the tag and the data, so with a 12-byte tag the
    // data starts at kAnswer + 16.
    Answer keyblob(uint32_t direction, const Bytes &key, const Bytes &iv, const Bytes &tag, const Bytes &data) {
        Req r(KM_HOOK_KEYBLOB);
        r.u32(direction);
        blob(r, key);
        blob(r, iv);
        blob(r, tag);
        return hook(blob(r, data), 4 + tag.size() + data.size());
    }
    // Serves both the hash and the HMAC hook; a null key leaves the key field out of the request
    // altogether, which differs from sending an empty one. The answer has four words before the
    // digest: the results of init, update and finish, then 1 if the handle is gone.
    Answer op_digest(uint32_t id, uint32_t digest, const Bytes *key, const std::vector<Bytes> &chunks, uint32_t flags,
                     uint32_t out_len) {
        Req r(id);
        r.u32(digest).u32(out_len).u32(flags);
        if (key != nullptr) blob(r, *key);
        r.u32(static_cast<uint32_t>(chunks.size()));
        for (const Bytes &c : chunks) blob(r, c);
        return hook(r, 16 + out_len);
    }
    // The answer has one result word per step, then the AE-data flag and the handle-cleared flag,
    // then the data and room for a 16-byte tag. The loop's list is the order of the fields in the
    // request.
    Answer op_aes(uint32_t bits, uint32_t mode, uint32_t direction, const Bytes &key, const Bytes &iv, const Bytes &aad,
                  const Bytes &tag, const Bytes &data) {
        Req r(KM_HOOK_OP_AES);
        r.u32(bits).u32(mode).u32(direction);
        for (const Bytes *b : {&key, &iv, &aad, &tag, &data}) blob(r, *b);
        return hook(r, 4 * KM_HOOK_AES_STEPS + 8 + data.size() + 16);
    }
    Answer device_kdf(const Bytes &input, uint32_t out_len) {
        Req r(KM_HOOK_DEVICE_KDF);
        r.u32(out_len);
        return hook(blob(r, input), 4 + out_len);
    }
    // Rebuilds the context the derivation is expected to see: the input's length as four
    // little-endian bytes, then the input. For 122 bytes it starts 7A 00 00 00. The secret is that
    // of the running platform, so the result holds for this device only.
    Bytes stand_in_device_kdf(const Bytes &input, size_t out_len) {
        Bytes ctx = {static_cast<uint8_t>(input.size()), static_cast<uint8_t>(input.size() >> 8),
                     static_cast<uint8_t>(input.size() >> 16), static_cast<uint8_t>(input.size() >> 24)};
        ctx.insert(ctx.end(), input.begin(), input.end());
        return services::platform_state(*k).secret->derive("vesk ICrypto device-bound kdf", ctx, out_len);
    }
};

TEST_F(CryptoTest, HashMatchesOpenSslForEveryDigest) {
    load_tessera();
    // The lengths sit on padding edges. 55 bytes plus the 0x80 byte and an 8-byte length fill
    // exactly one 64-byte block; 111 plus 1 plus 16 does the same for the 128-byte blocks of
    // SHA-384 and SHA-512.
    const size_t lengths[] = {0, 1, 55, 64, 111, 1000};
    for (uint32_t digest = 1; digest <= 6; ++digest) {
        for (size_t len : lengths) {
            SCOPED_TRACE("digest " + std::to_string(digest) + " len " + std::to_string(len));
            const Bytes data = pattern(len, static_cast<uint8_t>(digest));
            const Bytes want = ossl_digest(digest, data);
            Answer a = hash(digest, data, static_cast<uint32_t>(want.size()));
            EXPECT_EQ(a.word(0), 0);
            EXPECT_EQ(a.bytes(kAnswer + 4, want.size()), want);
        }
    }
}

TEST_F(CryptoTest, DigestsOutsideOneToSixAreRefusedWithoutTouchingTheOutput) {
    load_tessera();
    // 0 and 7 are the nearest neighbours of the valid range, and 0xFFFFFFFF would be -1 if the
    // range were tested on a signed value.
    for (uint32_t digest : {0u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(digest);
        Answer h = hash(digest, pattern(10, 1), 32);
        EXPECT_EQ(h.word(0), kUnsupportedDigest);
        Answer m = hmac(digest, pattern(16, 2), pattern(10, 1), 32);
        EXPECT_EQ(m.word(0), kUnsupportedDigest);
        Answer oh = op_digest(KM_HOOK_OP_HASH, digest, nullptr, {pattern(3, 1)}, 0, 32);
        EXPECT_EQ(oh.word(0), kUnsupportedDigest);
        EXPECT_EQ(oh.word(3), 1) << "no handle was created";
        const Bytes key = pattern(16, 2);
        Answer om = op_digest(KM_HOOK_OP_HMAC, digest, &key, {pattern(3, 1)}, 0, 32);
        EXPECT_EQ(om.word(0), kUnsupportedDigest);
        EXPECT_EQ(om.word(3), 1);
    }
}

TEST_F(CryptoTest, HmacMatchesOpenSslForEveryDigestAndKeyLength) {
    load_tessera();
    // HMAC hashes a key first when it is longer than the digest's block. 64 and 65 straddle that
    // limit for the digests with 64-byte blocks, 128 and 129 for SHA-384 and SHA-512.
    const size_t key_lengths[] = {1, 20, 64, 65, 128, 129};
    for (uint32_t digest = 1; digest <= 6; ++digest) {
        for (size_t kl : key_lengths) {
            SCOPED_TRACE("digest " + std::to_string(digest) + " key " + std::to_string(kl));
            const Bytes key = pattern(kl, 0x30), data = pattern(77, 0x41);
            const Bytes want = ossl_hmac(digest, key, data);
            Answer a = hmac(digest, key, data, static_cast<uint32_t>(want.size()));
            EXPECT_EQ(a.word(0), 0);
            EXPECT_EQ(a.bytes(kAnswer + 4, want.size()), want);
        }
    }
    // The library's one-shot HMAC refuses an empty key; its code comes through.
    EXPECT_EQ(hmac(4, Bytes(), pattern(8, 1), 32).word(0), kLibInvalidArg);
}

TEST_F(CryptoTest, KeyBlobGcmMatchesOpenSslAndRoundTrips) {
    load_tessera();
    const size_t key_lengths[] = {16, 24, 32};
    const size_t data_lengths[] = {0, 1, 16, 33, 395};
    for (size_t kl : key_lengths) {
        for (size_t dl : data_lengths) {
            SCOPED_TRACE("key " + std::to_string(kl) + " data " + std::to_string(dl));
            const Bytes key = pattern(kl, 0x10), iv = pattern(16, 0x20), data = pattern(dl, 0x30);
            const Bytes want = ossl_encrypt("gcm", key, iv, iv, data);  // the IV is also the associated data
            Answer enc = keyblob(0, key, iv, Bytes(12, 0), data);
            ASSERT_EQ(enc.word(0), 0);
            // The hook puts the tag before the data, while the reference has it behind, and keeps
            // only the first 12 of the 16 tag bytes. For 33 data bytes the reference is 49 bytes
            // long and its bytes 33 to 44 are compared with the tag.
            const Bytes tag = enc.bytes(kAnswer + 4, 12), cipher = enc.bytes(kAnswer + 16, dl);
            EXPECT_EQ(cipher, Bytes(want.begin(), want.begin() + static_cast<long>(dl)));
            EXPECT_EQ(tag, Bytes(want.begin() + static_cast<long>(dl), want.begin() + static_cast<long>(dl) + 12));

            Answer dec = keyblob(1, key, iv, tag, cipher);
            EXPECT_EQ(dec.word(0), 0);
            EXPECT_EQ(dec.bytes(kAnswer + 16, dl), data);
        }
    }
}

TEST_F(CryptoTest, KeyBlobFailuresReleaseTheContextAndWipeFailedDecryptions) {
    load_tessera();
    const Bytes key = pattern(32, 0x10), iv = pattern(16, 0x20), data = pattern(48, 0x30);
    Answer enc = keyblob(0, key, iv, Bytes(12, 0), data);
    ASSERT_EQ(enc.word(0), 0);
    const Bytes tag = enc.bytes(kAnswer + 4, 12), cipher = enc.bytes(kAnswer + 16, 48);
    Bytes bad_tag = tag;
    // Byte 11 is the last of the 12-byte tag, so the comparison has to reach the tag's end to
    // notice this single bit.
    bad_tag[11] ^= 0x01;
    Bytes bad_cipher = cipher;
    bad_cipher[0] ^= 0x80;
    Bytes other_key = key;
    other_key[5] ^= 0x04;

    struct Case {
        const char *what;
        uint32_t direction;
        Bytes key, iv, tag, data;
        int32_t result;
        const char *log;  // logged line, or nullptr
    };
    // The log counts the key in bytes here, whereas the operation-bound AES logs the bit count it
    // was sent. A 17-byte tag fails at different points: when it is set before decryption, but
    // only when it is fetched after encryption.
    const Case cases[] = {
        {"20-byte key", 0, pattern(20, 1), iv, Bytes(12, 0), data, kUnsupportedKeySize, "Unsupported key size: 20"},
        {"empty key", 1, Bytes(), iv, tag, cipher, kUnsupportedKeySize, "Unsupported key size: 0"},
        {"tag altered", 1, key, iv, bad_tag, cipher, kLibFailure, "KM2_Cipher_keyBlob: vesk_SW_AE_FinalData failed re: 1"},
        {"ciphertext altered", 1, key, iv, tag, bad_cipher, kLibFailure,
         "KM2_Cipher_keyBlob: vesk_SW_AE_FinalData failed re: 1"},
        {"other key", 1, other_key, iv, tag, cipher, kLibFailure, nullptr},
        {"IV of 61 bytes", 1, key, pattern(61, 3), tag, cipher, kLibInvalidArg,
         "KM2_Cipher_keyBlob: vesk_SW_Cipher_SetParam faile for SW_CIPHER_PARAM_IV"},
        {"tag of 17 bytes", 1, key, iv, Bytes(17, 0), cipher, kLibInvalidArg,
         "KM2_Cipher_keyBlob: vesk_SW_Cipher_SetParam faile for SW_CIPHER_PARAM_TAG"},
        {"tag of 17 bytes out", 0, key, iv, Bytes(17, 0), data, kLibInvalidArg,
         "KM2_Cipher_keyBlob: vesk_SW_Cipher_GetParam faile for SW_CIPHER_PARAM_TAG"},
        {"direction 2", 2, key, iv, tag, cipher, kInvalidArgument, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Several rows expect the same log line, so without this a line left by an earlier row
        // would satisfy a later one.
        k->clear_logs();
        Answer a = keyblob(c.direction, c.key, c.iv, c.tag, c.data);
        EXPECT_EQ(a.word(0), c.result);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        // Only decryptions that got past the argument checks are held to the wiping rule. The data
        // is found behind a tag of the row's own size: with 17 bytes it starts at kAnswer + 21.
        if (c.direction == 1 && c.result != kUnsupportedKeySize && c.result != kInvalidArgument) {
            EXPECT_EQ(a.bytes(kAnswer + 4 + c.tag.size(), c.data.size()), Bytes(c.data.size(), 0)) << "not wiped";
        }
    }
}

TEST_F(CryptoTest, OperationBoundHashMatchesTheOneShotDigest) {
    load_tessera();
    // The 3-byte chunk pushes the later ones off block boundaries, so data must be carried over
    // between updates, and the empty chunk must change nothing. Together they are 197 bytes.
    const std::vector<Bytes> chunks = {pattern(3, 1), Bytes(), pattern(64, 2), pattern(130, 3)};
    Bytes all;
    for (const Bytes &c : chunks) all.insert(all.end(), c.begin(), c.end());
    for (uint32_t digest = 1; digest <= 6; ++digest) {
        SCOPED_TRACE(digest);
        const Bytes want = ossl_digest(digest, all);
        Answer a = op_digest(KM_HOOK_OP_HASH, digest, nullptr, chunks, 0, static_cast<uint32_t>(want.size()));
        EXPECT_EQ(a.word(0), 0);
        EXPECT_EQ(a.word(1), 0);
        EXPECT_EQ(a.word(2), 0);
        EXPECT_EQ(a.word(3), 1) << "finish releases the handle";
        EXPECT_EQ(a.bytes(kAnswer + 16, want.size()), want);
    }
    // Aborted, or with a refused update: the handle is released either way.
    Answer aborted = op_digest(KM_HOOK_OP_HASH, 4, nullptr, chunks, KM_HOOK_OP_ABORT, 32);
    EXPECT_EQ(aborted.word(0), 0);
    EXPECT_EQ(aborted.word(3), 1);
    Answer refused = op_digest(KM_HOOK_OP_HASH, 4, nullptr, chunks, KM_HOOK_OP_BAD_UPDATE, 32);
    // The library's code arrives here in the word for update, with its sign unchanged.
    EXPECT_EQ(refused.word(1), kLibInvalidArg);
    EXPECT_EQ(refused.word(3), 1);
}

TEST_F(CryptoTest, OperationBoundHmacUsesTheKeyMaterial) {
    load_tessera();
    const Bytes key = pattern(32, 0x61);
    const std::vector<Bytes> chunks = {pattern(10, 1), pattern(100, 2)};
    Bytes all;
    // Joining the chunks gives the reference one message, so a match shows that the split into
    // updates has no influence on the MAC.
    for (const Bytes &c : chunks) all.insert(all.end(), c.begin(), c.end());
    for (uint32_t digest = 1; digest <= 6; ++digest) {
        SCOPED_TRACE(digest);
        k->clear_logs();
        const Bytes want = ossl_hmac(digest, key, all);
        Answer a = op_digest(KM_HOOK_OP_HMAC, digest, &key, chunks, 0, static_cast<uint32_t>(want.size()));
        EXPECT_EQ(a.word(0), 0);
        EXPECT_EQ(a.word(2), 0);
        EXPECT_EQ(a.word(3), 1) << "final releases the handle";
        EXPECT_EQ(a.bytes(kAnswer + 16, want.size()), want);
        EXPECT_TRUE(logged("km2_hmac_init: operation->keyblob.keyMaterial.key_material_size: 32"));
        EXPECT_TRUE(logged("vesk_SW_Hash_SetParam done"));
    }
    Answer aborted = op_digest(KM_HOOK_OP_HMAC, 4, &key, chunks, KM_HOOK_OP_ABORT, 32);
    EXPECT_EQ(aborted.word(3), 1);
    // A refused update keeps the handle for final, which releases it.
    Answer refused = op_digest(KM_HOOK_OP_HMAC, 4, &key, chunks, KM_HOOK_OP_BAD_UPDATE, 32);
    EXPECT_EQ(refused.word(1), kLibInvalidArg);
    EXPECT_EQ(refused.word(3), 1);
}

TEST_F(CryptoTest, OperationBoundAesMatchesOpenSslInEveryMode) {
    load_tessera();
    struct Mode {
        uint32_t km;
        const char *name;
        size_t iv;
    };
    // ECB takes no IV, so its length is 0 and an empty blob is sent. For GCM the operation uses a
    // 12-byte IV, unlike the 16 bytes of the key blob.
    const Mode modes[] = {{1, "ecb", 0}, {2, "cbc", 16}, {3, "ctr", 16}, {32, "gcm", 12}};
    for (const Mode &m : modes) {
        for (uint32_t bits : {128u, 192u, 256u}) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(bits));
            const Bytes key = pattern(bits / 8, 0x11), iv = pattern(m.iv, 0x22), aad = pattern(20, 0x33);
            // CTR and GCM accept any length, so 45 bytes leave a partial last block. ECB and CBC
            // run without padding here and get 48 bytes, three whole blocks.
            const Bytes data = pattern(m.km == 3 || m.km == 32 ? 45 : 48, 0x44);
            const bool gcm = m.km == 32;
            const Bytes want = ossl_encrypt(m.name, key, iv, gcm ? aad : Bytes(), data);
            Answer enc = op_aes(bits, m.km, 0, key, iv, aad, Bytes(), data);
            for (int s = 0; s < KM_HOOK_AES_STEPS; ++s) EXPECT_EQ(enc.word(s), 0) << "step " << s;
            // Associated data is sent in every mode, but only GCM may report having fed it; the
            // reference leaves it out for the others as well.
            EXPECT_EQ(enc.word(KM_HOOK_AES_STEPS), gcm ? 1 : 0) << "AE-data flag";
            EXPECT_EQ(enc.word(KM_HOOK_AES_STEPS + 1), 1) << "handle cleared";
            // The data follows the step words and the two flag words, and in GCM the tag follows
            // directly after the data.
            const size_t at = kAnswer + 4 * KM_HOOK_AES_STEPS + 8;
            const Bytes cipher = enc.bytes(at, data.size());
            EXPECT_EQ(cipher, Bytes(want.begin(), want.begin() + static_cast<long>(data.size())));
            if (!gcm) continue;
            const Bytes tag = enc.bytes(at + data.size(), 16);
            EXPECT_EQ(tag, Bytes(want.end() - 16, want.end()));

            Answer dec = op_aes(bits, m.km, 1, key, iv, aad, tag, cipher);
            EXPECT_EQ(dec.word(KM_HOOK_AES_FINAL), 0);
            EXPECT_EQ(dec.bytes(at, data.size()), data);
            Bytes bad = tag;
            bad[0] ^= 1;
            Answer refused = op_aes(bits, m.km, 1, key, iv, aad, bad, cipher);
            // The key blob hook reports the same kind of tag failure as +1; a caller has to know
            // which of the two conventions it is reading.
            EXPECT_EQ(refused.word(KM_HOOK_AES_FINAL), -kLibFailure) << "library failures come back negated";
            // A failed final step must still be followed by a successful deinit, or the cipher
            // handle would stay behind.
            EXPECT_EQ(refused.word(KM_HOOK_AES_DEINIT), 0);
        }
    }
}

TEST_F(CryptoTest, OperationBoundAesRefusesKeySizesAndModesItDoesNotKnow) {
    load_tessera();
    struct Case {
        uint32_t bits, mode;
        int step;
        int32_t result;
        const char *log;
    };
    // Each row names one step and the result expected there. A bad key size shows up twice, at
    // init and again at deinit, hence two rows for 100 bits. Modes 0, 4 and 33 lie beside the
    // accepted values 1, 2, 3 and 32.
    const Case cases[] = {
        {100, 1, KM_HOOK_AES_INIT, kUnsupportedKeySize, "Unsupported key size: 100"},
        {100, 1, KM_HOOK_AES_DEINIT, kUnsupportedKeySize, nullptr},
        {0, 2, KM_HOOK_AES_INIT, kUnsupportedKeySize, "Unsupported key size: 0"},
        {128, 4, KM_HOOK_AES_MODE, kUnsupportedBlockMode, nullptr},
        {128, 0, KM_HOOK_AES_MODE, kUnsupportedBlockMode, nullptr},
        {256, 33, KM_HOOK_AES_MODE, kUnsupportedBlockMode, nullptr},
        {128, 2, KM_HOOK_AES_KEY, -kLibInvalidArg, "vesk_SW_Cipher_SetParam failed"},  // a 20-byte key
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "/" + std::to_string(c.mode) + " step " + std::to_string(c.step));
        k->clear_logs();
        // Only the key row gets the wrong length: 128 bits and mode 2 are valid, so the earlier
        // steps pass and the 20-byte key is what fails. The other rows stop before the key
        // matters.
        const Bytes key = c.step == KM_HOOK_AES_KEY ? pattern(20, 1) : pattern(16, 1);
        Answer a = op_aes(c.bits, c.mode, 0, key, pattern(16, 2), Bytes(), Bytes(), pattern(32, 3));
        EXPECT_EQ(a.word(c.step), c.result);
        // A step that was not run leaves 0 in its word. Deinit is left out of the range because it
        // does run, and can fail itself, after an earlier refusal.
        for (int s = c.step + 1; s < KM_HOOK_AES_DEINIT; ++s) EXPECT_EQ(a.word(s), 0) << "step " << s << " ran";
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        if (c.step == KM_HOOK_AES_MODE) {
            EXPECT_FALSE(logged("vesk_SW_Cipher_SetParam failed")) << "library reached";
        }
        EXPECT_EQ(a.word(KM_HOOK_AES_STEPS), 0) << "no AE data fed";
    }
}

TEST_F(CryptoTest, Pkcs7PadsToTheNextBlockAndChecksEveryPadByte) {
    load_tessera();
    struct Pad {
        size_t len;
        uint8_t value;
    };
    // The pad value is 16 - len % 16: 17 bytes get fifteen bytes of 0x0F and end at 32. A length
    // that is already a multiple of 16 gets a whole extra block, so 32 becomes 48 and empty input
    // becomes 16.
    for (const Pad &p : {Pad{32, 0x10}, Pad{31, 0x01}, Pad{0, 0x10}, Pad{17, 0x0F}}) {
        SCOPED_TRACE(p.len);
        const Bytes data = pattern(p.len, 5);
        Req r(KM_HOOK_PKCS7_PAD);
        Answer a = hook(blob(r, data), 8 + p.len + 16);
        EXPECT_EQ(a.word(0), 0);
        const size_t padded = p.len + p.value;
        EXPECT_EQ(static_cast<size_t>(a.word(1)), padded);
        Bytes want = data;
        want.insert(want.end(), p.value, p.value);
        EXPECT_EQ(a.bytes(kAnswer + 8, padded), want);
    }

    struct Unpad {
        const char *what;
        Bytes tail;
        int32_t result;
        uint32_t len;  // after the call (a 32-byte input)
    };
    // The last byte must be 1 to 16; otherwise the length stays 32. Once it passes, the length is
    // reduced before the pad bytes are compared, so 02 03 03 gives -1 together with 29. The
    // result, not the length, tells whether the padding was good.
    const Unpad cases[] = {
        {"ends in 00", {0x00}, -1, 32},
        {"ends in 11", {0x11}, -1, 32},
        {"03 03 03", {0x03, 0x03, 0x03}, 0, 29},
        {"02 03 03", {0x02, 0x03, 0x03}, -1, 29},
        {"one 01", {0x01}, 0, 31},
        {"full block of 10", Bytes(16, 0x10), 0, 16},
        {"block of 10 with one 0f", [] { Bytes b(16, 0x10); b[0] = 0x0F; return b; }(), -1, 16},
    };
    for (const Unpad &c : cases) {
        SCOPED_TRACE(c.what);
        k->clear_logs();
        Bytes data = pattern(32, 9);
        // The tail overwrites the end of a fixed 32-byte pattern, so the input length is the same
        // in every row and only the last bytes decide the outcome.
        std::copy(c.tail.begin(), c.tail.end(), data.end() - static_cast<long>(c.tail.size()));
        Req r(KM_HOOK_PKCS7_UNPAD);
        Answer a = hook(blob(r, data), 8);
        EXPECT_EQ(a.word(0), c.result);
        EXPECT_EQ(static_cast<uint32_t>(a.word(1)), c.len);
        // A failure is logged, but never with the pad value: it is the
        // message's last byte.
        EXPECT_EQ(logged_failure("km_pkcs7_unpad", -1), c.result != 0);
        for (const auto &l : tessera_logs()) EXPECT_EQ(l.find("pad_len"), std::string::npos) << l;
    }
}

TEST_F(CryptoTest, ByteOrderHelpersReverseTheirValue) {
    load_tessera();
    // The 24 bytes of answer are two groups of a 64-bit and a 32-bit value, at offsets 0, 8, 12
    // and 20 after kAnswer. Both groups must hold the reversed input.
    Answer a = hook(Req(KM_HOOK_BYTE_ORDER).u64(0x0102030405060708ull).u32(0xA1B2C3D4u), 24);
    EXPECT_EQ(a.r.u64(kAnswer), 0x0807060504030201ull);
    EXPECT_EQ(a.r.u32(kAnswer + 8), 0xD4C3B2A1u);
    EXPECT_EQ(a.r.u64(kAnswer + 12), 0x0807060504030201ull);
    EXPECT_EQ(a.r.u32(kAnswer + 20), 0xD4C3B2A1u);
}

TEST_F(CryptoTest, DeviceKdfIsDeterministicPerDeviceAndBoundToItsInputAndLength) {
    load_tessera();
    // The input is 122 bytes long, and the change further down is in its last byte, so a
    // derivation that dropped the tail would give the same key and fail the test.
    const Bytes input = pattern(84 + 38, 0x55);
    Answer a = device_kdf(input, 32);
    ASSERT_EQ(a.word(0), 0);
    const Bytes key = a.bytes(kAnswer + 4, 32);
    EXPECT_EQ(key, stand_in_device_kdf(input, 32)) << "operation 2 of ICrypto, input as sent";
    EXPECT_EQ(device_kdf(input, 32).bytes(kAnswer + 4, 32), key) << "same call, same key";

    Answer eight = device_kdf(input, 8);
    EXPECT_EQ(eight.word(0), 0);
    // A shorter key must not be the head of a longer one: the requested length is part of the
    // derivation, not just a cut of its output.
    EXPECT_NE(eight.bytes(kAnswer + 4, 8), Bytes(key.begin(), key.begin() + 8)) << "bound to the length";
    Bytes other = input;
    other.back() ^= 1;
    EXPECT_NE(device_kdf(other, 32).bytes(kAnswer + 4, 32), key);

    reboot();  // the same device: its secret survives
    EXPECT_EQ(device_kdf(input, 32).bytes(kAnswer + 4, 32), key);
}

TEST_F(CryptoTest, DeviceKdfFailuresWipeTheOutputAndStillReleaseTheService) {
    load_tessera();
    struct Case {
        const char *what;
        const char *point;
        bool short_reply;
        int32_t value;
        const char *log;
    };
    // value means two things: the code the injected fault returns or, with short_reply, the number
    // of bytes delivered. In the third row the service reports success, 0, and only the length of
    // 16 against 32 reveals the failure.
    const Case cases[] = {
        {"service fails", "service:11", false, 1, "ICrypto_device_kdf failed: 1 output_len_temp: 32 output_len: 32"},
        {"service refuses", "service:11", false, 2, "ICrypto_device_kdf failed: 2 output_len_temp: 32 output_len: 32"},
        {"fewer bytes", "service:11", true, 16, "ICrypto_device_kdf failed: 0 output_len_temp: 16 output_len: 32"},
        {"open fails", "open:11", false, 1, "vesk_open failed: 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        k->clear_logs();
        if (c.short_reply) k->faults.short_nth(c.point, 1, static_cast<size_t>(c.value));
        else k->faults.fail_nth(c.point, 1, c.value);
        Answer a = device_kdf(pattern(40, 1), 32);
        // Each cause ends in the same -1, so the log line is what tells the rows apart.
        EXPECT_EQ(a.word(0), -1);
        EXPECT_EQ(a.bytes(kAnswer + 4, 32), Bytes(32, 0)) << "output wiped";
        EXPECT_TRUE(logged(c.log));
    }
    EXPECT_EQ(device_kdf(pattern(40, 1), 32).word(0), 0) << "the next derivation opens afresh";
    // Every ICrypto object opened above was released: none is left at unload.
    kernel::App &app = tessera();
    // The leak list is read after unloading, when whatever the application still held counts as
    // left behind. The message tests for an empty list again because it is built from front(),
    // which an empty list does not have.
    k->unload(app);
    EXPECT_TRUE(app.leaks().empty()) << (app.leaks().empty() ? "" : app.leaks().front());
}

TEST_F(CryptoTest, PlatformKdfPassesEverythingToTheLibraryDerivation) {
    load_tessera();
    const Bytes label = text("a label of twenty-nine bytes."), context = pattern(38, 0x70);
    // Adds a four-byte little-endian length and then the bytes. The lengths keep the borders
    // between key, label and context distinct; an empty key still contributes four zero bytes, and
    // the 38-byte context starts with 26 00 00 00.
    auto field = [](Bytes &ctx, const Bytes &b) {
        for (int i = 0; i < 4; ++i) ctx.push_back(static_cast<uint8_t>(b.size() >> (8 * i)));
        ctx.insert(ctx.end(), b.begin(), b.end());
    };
    auto run = [&](const Bytes &key, uint32_t out_len) {
        Req r(KM_HOOK_PLATFORM_KDF);
        r.u32(out_len);
        blob(r, key);
        blob(r, label);
        return hook(blob(r, context), 4 + out_len);
    };
    // The empty key is a valid input here, unlike for the one-shot HMAC, and has to give the
    // derivation over an empty first field.
    for (const Bytes &key : {Bytes(), pattern(32, 0x44)}) {
        for (uint32_t out_len : {8u, 32u, 64u}) {
            SCOPED_TRACE(std::to_string(key.size()) + "/" + std::to_string(out_len));
            Bytes ctx;
            field(ctx, key);
            field(ctx, label);
            field(ctx, context);
            Answer a = run(key, out_len);
            EXPECT_EQ(a.word(0), 0);
            EXPECT_EQ(a.bytes(kAnswer + 4, out_len),
                      services::platform_state(*k).secret->derive("vesk ICrypto library kdf", ctx, out_len));
        }
    }
    // This path keeps the service's codes apart: 2 comes back as -1 and 1 as -3, where the
    // device-bound derivation answers -1 to both.
    k->faults.fail_nth("service:11", 1, 2);
    EXPECT_EQ(run(Bytes(), 32).word(0), -1);
    k->faults.fail_nth("service:11", 1, 1);
    EXPECT_EQ(run(Bytes(), 32).word(0), -3);
}

TEST_F(CryptoTest, RandomBytesReportWhatWasDelivered) {
    load_tessera();
    // The word is a byte count, so success for 32 bytes reads 32, and 0 is the right answer only
    // for a request of none.
    EXPECT_EQ(hook(Req(KM_HOOK_RANDOM).u32(32), 4).word(0), 32);
    EXPECT_EQ(hook(Req(KM_HOOK_RANDOM).u32(0), 4).word(0), 0);
}

TEST_F(CryptoTest, HooksRefuseRequestsTooShortForTheirArguments) {
    load_tessera();
    Req r(KM_HOOK_HASH);
    r.u32(4).u32(32).u32(100).pad(10);  // a blob claiming 100 bytes
    // Sent directly because hook() expects status 0. The blob claims 100 bytes but 10 follow, so
    // the request must be refused on its length, and everything after the status word, the heap
    // words included, stays zero.
    Rsp a = send(r, 64);
    EXPECT_EQ(a.status(), kInvalidInputLength);
    EXPECT_TRUE(a.all_zero_from(4));
}

}  // namespace
}  // namespace vesk::test
