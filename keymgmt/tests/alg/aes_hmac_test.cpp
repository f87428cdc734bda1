// AES and HMAC keys end to end through command buffers, with OpenSSL as the
// independent oracle: every block mode and padding at every key size in
// both directions with random UPDATE splits, HMAC at every digest, the
// streaming rules (what an UPDATE may hand out and what it must hold back),
// output room, and the parameter checks of generation, import and BEGIN.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <random>

#include "km_fixture.h"
#include "testing/openssl_oracle.h"

namespace vesk::test {
namespace {

// Drives keys through import or generation, BEGIN, UPDATE and FINISH and compares the results with
// one-shot OpenSSL calls on the same data. The parameter builders make key and operation
// parameters, AesHmacTest::stream runs a whole operation and records its status, nonce, output and
// the size of each step's output, and ossl_aes and ossl_hmac give the expected bytes. Tables of
// cases cover the refusals, each with the exact status it must give. The last tests look at a
// request that changes during BEGIN and at heap use.
enum : int32_t {
    kOk = 0,
    kUnsupportedPurpose = -2,
    kIncompatiblePurpose = -3,
    kUnsupportedKeySize = -6,
    kUnsupportedBlockMode = -7,
    kIncompatibleBlockMode = -8,
    kUnsupportedMacLength = -9,
    kUnsupportedPadding = -10,
    kIncompatiblePadding = -11,
    kUnsupportedDigest = -12,
    kBadArgument = -38,
    kImportMismatch = -44,
    kInvalidNonce = -52,
    kCallerNonceProhibited = -55,
    kInvalidMacLength = -57,
    kMissingMinMacLength = -58,
    kUnsupportedMinMacLength = -59,
};

// Keeps the low byte of each 32-bit draw, so n bytes cost n draws from the shared generator.
Bytes random_bytes(std::mt19937 &rng, size_t n) {
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Random pieces (empty ones included) that concatenate to data.
std::vector<Bytes> random_split(const Bytes &data, std::mt19937 &rng) {
    std::vector<Bytes> pieces;
    size_t at = 0;
    while (at < data.size()) {
        // A piece has 0 to 40 bytes, so it can be empty, end inside a block or span more than two
        // blocks. An empty one leaves at unchanged and the loop draws again. Empty data gives no
        // pieces at all, which makes stream go straight from BEGIN to FINISH.
        const size_t n = std::min<size_t>(data.size() - at, rng() % 41);
        pieces.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
    }
    return pieces;
}

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- OpenSSL oracle --------------------------------------------------------

const EVP_CIPHER *evp_cipher(uint32_t mode, size_t key_len) {
    // Index 0, 1 or 2 stands for 16, 24 or 32 key bytes; any other length also lands on 2, so
    // callers must pass a real AES key size.
    const size_t k = key_len == 16 ? 0 : key_len == 24 ? 1 : 2;
    const EVP_CIPHER *ecb[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
    const EVP_CIPHER *cbc[] = {EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc()};
    const EVP_CIPHER *ctr[] = {EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr()};
    const EVP_CIPHER *gcm[] = {EVP_aes_128_gcm(), EVP_aes_192_gcm(), EVP_aes_256_gcm()};
    switch (mode) {
    case km::kModeEcb: return ecb[k];
    case km::kModeCbc: return cbc[k];
    case km::kModeCtr: return ctr[k];
    // GCM is the fallback, so a mode unknown to this switch would be compared with GCM output.
    default: return gcm[k];
    }
}

// ok is false when an OpenSSL step failed, which includes a wrong GCM tag or wrong padding on
// decryption. data may then hold partial output, so tests look at ok first.
struct Sealed {
    bool ok = false;
    Bytes data;
};

// One-shot AES. GCM: encryption appends tag_len bytes of tag, decryption
// takes them from the end of `in` and fails on a mismatch.
Sealed ossl_aes(bool encrypt, uint32_t mode, uint32_t padding, const Bytes &key, const Bytes &iv, Bytes in,
                const Bytes &aad = {}, size_t tag_len = 0) {
    Sealed r;
    const bool gcm = mode == km::kModeGcm;
    Bytes tag;
    if (gcm && !encrypt) {
        // Returning here comes before the context is allocated, so there is nothing to free yet.
        if (in.size() < tag_len) return r;
        tag.assign(in.end() - static_cast<long>(tag_len), in.end());
        in.resize(in.size() - tag_len);
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // This first call sets only the cipher and the direction. Key and IV have to wait, because the
    // GCM IV length must be set before the IV itself is given.
    bool ok = EVP_CipherInit_ex(ctx, evp_cipher(mode, key.size()), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1;
    if (ok && gcm) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1;
    // The direction -1 keeps what the first call set. ECB has an empty iv, which is passed as
    // null.
    ok = ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1) == 1;
    // OpenSSL pads by default, so NONE has to switch it off; otherwise a 16-byte input would come
    // out as 32 bytes.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, padding == km::kPadPkcs7 ? 1 : 0) == 1;
    // A null output buffer tells OpenSSL that these bytes are associated data: they are
    // authenticated but give no output.
    if (ok && gcm && !aad.empty()) ok = EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1;
    // The expected tag must be in place before EVP_CipherFinal_ex, since that call does the
    // comparison.
    if (ok && gcm && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_len), tag.data()) == 1;
    // Encryption adds at most one padding block of 16 bytes, so 32 extra bytes are more than
    // enough. The buffer is cut to the real size after the final call.
    r.data.resize(in.size() + 32);
    int out_len = 0;
    if (ok && !in.empty()) ok = EVP_CipherUpdate(ctx, r.data.data(), &out_len, in.data(), static_cast<int>(in.size())) == 1;
    int fin = 0;
    // Final writes the last padded block on encryption. On decryption it fails for bad padding or,
    // with GCM, for a tag that does not match.
    ok = ok && EVP_CipherFinal_ex(ctx, r.data.data() + out_len, &fin) == 1;
    r.data.resize(static_cast<size_t>(out_len + fin));
    // The tag exists only after Final, so it is fetched here and put after the ciphertext, the
    // same layout that the decrypt branch at the top takes apart.
    if (ok && gcm && encrypt) {
        tag.resize(tag_len);
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_len), tag.data()) == 1;
        r.data = concat(r.data, tag);
    }
    EVP_CIPHER_CTX_free(ctx);
    r.ok = ok;
    return r;
}

// Returns the whole MAC; tests that ask for a shorter one compare with its first bytes.
Bytes ossl_hmac(uint32_t digest, const Bytes &key, const Bytes &data) {
    // Room for the largest digest, cut afterwards to the length HMAC reports, for example 32 bytes
    // for SHA-256.
    Bytes mac(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    HMAC(md_of(digest), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &len);
    mac.resize(len);
    return mac;
}

// --- keys and operations ---------------------------------------------------

Params aes_key_params(uint32_t bits, std::vector<uint32_t> modes, std::vector<uint32_t> paddings,
                      bool caller_nonce = true, uint32_t min_mac = 96) {
    // The order of these entries matters: BeginChecksTheOperationAgainstTheKey takes out the
    // DECRYPT purpose by its index, 3.
    Params p = {P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, bits), P(km::kTagPurpose, km::kPurposeEncrypt),
                P(km::kTagPurpose, km::kPurposeDecrypt), Pbool(km::kTagNoAuthRequired)};
    for (uint32_t m : modes) p.push_back(P(km::kTagBlockMode, m));
    for (uint32_t pad : paddings) p.push_back(P(km::kTagPadding, pad));
    if (caller_nonce) p.push_back(Pbool(km::kTagCallerNonce));
    // The minimum is added whatever the block modes are; 0 leaves the tag out.
    if (min_mac != 0) p.push_back(P(km::kTagMinMacLength, min_mac));
    return p;
}

Params hmac_key_params(uint32_t digest, uint32_t min_mac, uint32_t bits = 0) {
    Params p = {P(km::kTagAlgorithm, km::kAlgHmac), P(km::kTagPurpose, km::kPurposeSign),
                P(km::kTagPurpose, km::kPurposeVerify), P(km::kTagDigest, digest), P(km::kTagMinMacLength, min_mac),
                Pbool(km::kTagNoAuthRequired)};
    // With 0 the size tag is left out, which suits an import, where the key bytes give the size.
    // Generation without it is refused, as the key rules test checks.
    if (bits != 0) p.push_back(P(km::kTagKeySize, bits));
    return p;
}

// nonce is a pointer so that a missing nonce and an empty one stay different: null adds no tag.
// mac_bits of 0 likewise leaves the MAC length out, which the refusal cases need.
Params cipher_params(uint32_t mode, uint32_t padding, const Bytes *nonce = nullptr, uint32_t mac_bits = 0) {
    Params p = {P(km::kTagBlockMode, mode), P(km::kTagPadding, padding)};
    if (nonce != nullptr) p.push_back(P(km::kTagNonce, *nonce));
    if (mac_bits != 0) p.push_back(P(km::kTagMacLength, mac_bits));
    return p;
}

// What one operation gave: the status of the step that ended it, the whole
// output, and the output size of each UPDATE and then of FINISH.
struct Outcome {
    int32_t status = 0;
    Bytes output;
    Bytes nonce;
    // An UPDATE that fails adds no entry, so a test must check status before it indexes sizes by
    // piece. Once FINISH has been sent its size is the last entry, even if FINISH failed.
    std::vector<size_t> sizes;
};

// One BEGIN and the status it must answer.
struct BeginCase {
    const char *what;
    // Only points at the test's key blob, which must stay alive while the table is used.
    const Bytes *blob;
    uint32_t purpose;
    Params params;
    int32_t status;
};

// Fixture for the tests below: expect_begins runs tables of BEGIN calls, stream runs one operation
// from start to end, and import_key makes a blob from known key bytes, which the comparison with
// OpenSSL depends on.
class AesHmacTest : public KeymasterTest {
protected:
    // Each BEGIN answers its status; one that succeeds is aborted again.
    template <size_t N>
    void expect_begins(const BeginCase (&cases)[N]) {
        for (const BeginCase &c : cases) {
            SCOPED_TRACE(c.what);
            km::BeginResult b;
            EXPECT_EQ(km().begin(c.purpose, *c.blob, c.params, &b), c.status);
            // The choice follows the expected status. If such a BEGIN fails after all, the abort
            // is still sent with whatever handle b holds.
            if (c.status == kOk) {
                EXPECT_EQ(km().abort(b.handle), 0);
            }
        }
    }

    // BEGIN, one UPDATE per piece (the first also carries update_params),
    // FINISH with finish_input and signature.
    Outcome stream(uint32_t purpose, const Bytes &blob, const Params &begin_params, const std::vector<Bytes> &pieces,
               const Params &update_params = {}, const Bytes &finish_input = {}, const Bytes &signature = {}) {
        Outcome r;
        km::BeginResult b;
        r.status = km().begin(purpose, blob, begin_params, &b);
        // With no operation begun, the nonce, the output and the sizes stay empty.
        if (r.status != 0) return r;
        r.nonce = b.nonce;
        bool first = true;
        for (const Bytes &piece : pieces) {
            km::UpdateResult u;
            r.status = km().update(b.handle, first ? update_params : Params{}, piece, &u);
            first = false;
            // After a failed UPDATE neither FINISH nor abort is sent. The heap test at the end
            // runs failing operations through here too, so it depends on them being cleaned up
            // without an abort.
            if (r.status != 0) return r;
            // An UPDATE must take its whole piece, even when it holds back part of the output;
            // stream never sends leftover input again.
            EXPECT_EQ(u.consumed, piece.size());
            r.sizes.push_back(u.output.size());
            r.output = concat(r.output, u.output);
        }
        Bytes fin;
        // When there were no pieces, first is still true and FINISH carries update_params. Without
        // this, the associated data of an empty GCM message would never be sent.
        r.status = km().finish(b.handle, first ? update_params : Params{}, finish_input, signature, &fin);
        r.sizes.push_back(fin.size());
        r.output = concat(r.output, fin);
        return r;
    }

    // A failed import is recorded as a test failure, but the blob is returned all the same, so
    // later failures in the same test may only follow from it.
    Bytes import_key(const Params &params, const Bytes &key) {
        Bytes blob;
        EXPECT_EQ(km().import_key(params, km::kFormatRaw, key, &blob), 0);
        return blob;
    }

    // The fixed seed makes each run repeat the same keys, lengths and splits. GoogleTest builds a
    // new fixture for each test, so the draws of one test do not shift those of another, but a
    // draw added inside a test changes all that follow in it.
    std::mt19937 rng_{20261226};
};

struct Cipher {
    uint32_t mode;
    uint32_t padding;
    const char *name;
};

// CTR and GCM appear only with NONE, because BEGIN refuses them with PKCS7, as the BEGIN checks
// below show.
const Cipher kCiphers[] = {
    {km::kModeEcb, km::kPadNone, "ECB/NONE"}, {km::kModeEcb, km::kPadPkcs7, "ECB/PKCS7"},
    {km::kModeCbc, km::kPadNone, "CBC/NONE"}, {km::kModeCbc, km::kPadPkcs7, "CBC/PKCS7"},
    {km::kModeCtr, km::kPadNone, "CTR/NONE"}, {km::kModeGcm, km::kPadNone, "GCM/NONE"},
};

// Every mode and padding at every key size: tessera's ciphertext opens
// under OpenSSL and OpenSSL's ciphertext opens under tessera, whatever the
// UPDATE split.
TEST_F(AesHmacTest, EveryModeAndKeySizeAgreesWithOpenSslBothWays) {
    // The five tag lengths are used in turn. GCM runs 7 lengths at 3 key sizes, which makes 21
    // messages, so each tag length comes up at least four times.
    const uint32_t kTagBits[] = {96, 104, 112, 120, 128};
    size_t tag_pick = 0;
    for (uint32_t bits : {128u, 192u, 256u}) {
        for (const Cipher &c : kCiphers) {
            SCOPED_TRACE(testing::Message() << c.name << " " << bits);
            const Bytes key = random_bytes(rng_, bits / 8);
            const Bytes blob = import_key(aes_key_params(bits, {c.mode}, {c.padding}), key);
            // ECB and CBC without padding take only multiples of 16 bytes; the other combinations
            // also get lengths just below, at and just above a block.
            const bool whole_blocks = c.padding == km::kPadNone && (c.mode == km::kModeEcb || c.mode == km::kModeCbc);
            const std::vector<size_t> lengths =
                whole_blocks ? std::vector<size_t>{0, 16, 48, 112} : std::vector<size_t>{0, 1, 15, 16, 17, 47, 100};
            const bool gcm = c.mode == km::kModeGcm;
            for (size_t len : lengths) {
                SCOPED_TRACE(len);
                const Bytes plain = random_bytes(rng_, len);
                // Between 1 and 40 bytes, so the associated data is never empty and always sent,
                // at times longer than two blocks.
                const Bytes aad = gcm ? random_bytes(rng_, 1 + rng_() % 40) : Bytes{};
                // Stays 0 outside GCM, and cipher_params then adds no MAC length.
                const uint32_t tag_bits = gcm ? kTagBits[tag_pick++ % 5] : 0;
                const Params update_params = gcm ? Params{P(km::kTagAssociatedData, aad)} : Params{};

                // tessera encrypts under a nonce of its own choosing.
                Outcome enc = stream(km::kPurposeEncrypt, blob, cipher_params(c.mode, c.padding, nullptr, tag_bits),
                                 random_split(plain, rng_), update_params);
                ASSERT_EQ(enc.status, kOk);
                // ECB has no nonce, GCM generates 12 bytes, and CBC and CTR generate a full block
                // of 16.
                EXPECT_EQ(enc.nonce.size(), c.mode == km::kModeEcb ? 0u : gcm ? 12u : 16u);
                if (gcm) {
                    EXPECT_EQ(enc.sizes.back(), tag_bits / 8) << "FINISH gives the tag alone";
                }
                // OpenSSL gets the nonce that BEGIN returned. For GCM a true ok also proves the
                // tag, since ossl_aes takes it from the end of the output.
                const Sealed opened = ossl_aes(false, c.mode, c.padding, key, enc.nonce, enc.output, aad, tag_bits / 8);
                ASSERT_TRUE(opened.ok);
                EXPECT_EQ(opened.data, plain);

                // OpenSSL encrypts, tessera decrypts under the caller's nonce.
                const Bytes iv = c.mode == km::kModeEcb ? Bytes{} : random_bytes(rng_, gcm ? 12 : 16);
                const Sealed sealed = ossl_aes(true, c.mode, c.padding, key, iv, plain, aad, tag_bits / 8);
                ASSERT_TRUE(sealed.ok);
                // For ECB no nonce tag is sent at all, in place of an empty one.
                const Bytes *nonce = c.mode == km::kModeEcb ? nullptr : &iv;
                // For GCM the split covers ciphertext and tag together, so a piece may end inside
                // the tag or hold the end of one and the start of the other.
                Outcome dec = stream(km::kPurposeDecrypt, blob, cipher_params(c.mode, c.padding, nonce, tag_bits),
                                 random_split(sealed.data, rng_), update_params);
                ASSERT_EQ(dec.status, kOk);
                EXPECT_EQ(dec.output, plain);
            }
        }
    }
}

// The overflow buffer at work: what each UPDATE may give out and what it
// must keep back, checked against OpenSSL.
TEST_F(AesHmacTest, StreamingHoldsBackExactlyWhatTheModeNeeds) {
    const Bytes key = random_bytes(rng_, 16);
    const Bytes iv = random_bytes(rng_, 16);
    const Bytes blob = import_key(aes_key_params(128, {km::kModeEcb, km::kModeCbc, km::kModeCtr},
                                                 {km::kPadNone, km::kPadPkcs7}),
                                  key);
    const Bytes plain = random_bytes(rng_, 32);
    {
        SCOPED_TRACE("CBC PKCS7 encrypt 5, 20, 7");
        Outcome r = stream(km::kPurposeEncrypt, blob, cipher_params(km::kModeCbc, km::kPadPkcs7, &iv),
                       {Bytes(plain.begin(), plain.begin() + 5), Bytes(plain.begin() + 5, plain.begin() + 25),
                        Bytes(plain.begin() + 25, plain.end())});
        ASSERT_EQ(r.status, kOk);
        // After 5 bytes nothing is due. After 25, one block goes out and 9 bytes stay. After 32,
        // the second block goes out, and FINISH adds a whole block of padding because the input
        // ended on a block boundary.
        EXPECT_EQ(r.sizes, (std::vector<size_t>{0, 16, 16, 16}));
        EXPECT_EQ(r.output, ossl_aes(true, km::kModeCbc, km::kPadPkcs7, key, iv, plain).data);
    }
    {
        SCOPED_TRACE("CBC PKCS7 decrypt 32 bytes in one update");
        const Bytes twenty(plain.begin(), plain.begin() + 20);
        const Bytes ct = ossl_aes(true, km::kModeCbc, km::kPadPkcs7, key, iv, twenty).data;
        ASSERT_EQ(ct.size(), 32u);
        Outcome r = stream(km::kPurposeDecrypt, blob, cipher_params(km::kModeCbc, km::kPadPkcs7, &iv), {ct});
        ASSERT_EQ(r.status, kOk);
        // The second block completes in the UPDATE but may hold the padding, so it is kept for
        // FINISH. There 12 padding bytes are removed and 4 remain: 16 + 4 = 20.
        EXPECT_EQ(r.sizes, (std::vector<size_t>{16, 4}));
        EXPECT_EQ(r.output, twenty);
    }
    {
        SCOPED_TRACE("CTR 3 + 5 equals one shot");
        const Bytes eight(plain.begin(), plain.begin() + 8);
        Outcome r = stream(km::kPurposeEncrypt, blob, cipher_params(km::kModeCtr, km::kPadNone, &iv),
                       {Bytes(eight.begin(), eight.begin() + 3), Bytes(eight.begin() + 3, eight.end())});
        ASSERT_EQ(r.status, kOk);
        // CTR is a stream mode, so each UPDATE gives as many bytes as it got and FINISH has
        // nothing left to give.
        EXPECT_EQ(r.sizes, (std::vector<size_t>{3, 5, 0}));
        EXPECT_EQ(r.output, ossl_aes(true, km::kModeCtr, km::kPadNone, key, iv, eight).data);
    }
    {
        SCOPED_TRACE("CTR partial blocks across block boundaries");
        const Bytes forty = random_bytes(rng_, 40);
        // The cuts give pieces of 7, 9, 3, 14 and 7 bytes. The second ends exactly at 16, the
        // fourth runs from 19 to 33 across the boundary at 32, and the others start or stop inside
        // a block.
        const size_t cuts[] = {0, 7, 16, 19, 33, 40};
        std::vector<Bytes> pieces;
        for (size_t i = 0; i + 1 < std::size(cuts); ++i)
            pieces.emplace_back(forty.begin() + static_cast<long>(cuts[i]), forty.begin() + static_cast<long>(cuts[i + 1]));
        Outcome r = stream(km::kPurposeEncrypt, blob, cipher_params(km::kModeCtr, km::kPadNone, &iv), pieces);
        ASSERT_EQ(r.status, kOk);
        // Sizes alone would not show key stream that is used twice or skipped at a cut; the
        // comparison with the one-shot result on the next line does.
        EXPECT_EQ(r.sizes, (std::vector<size_t>{7, 9, 3, 14, 7, 0}));
        EXPECT_EQ(r.output, ossl_aes(true, km::kModeCtr, km::kPadNone, key, iv, forty).data);
    }
    {
        SCOPED_TRACE("ECB NONE with 17 bytes");
        Outcome r = stream(km::kPurposeEncrypt, blob, cipher_params(km::kModeEcb, km::kPadNone),
                       {Bytes(plain.begin(), plain.begin() + 17)});
        // 17 is one block and one byte over, and NONE has nothing to fill the second block with.
        // The status may come from UPDATE or FINISH, as stream reports whichever step failed.
        EXPECT_EQ(r.status, kInvalidInputLength);
    }
    {
        SCOPED_TRACE("CBC NONE decrypt of a partial block");
        Outcome r = stream(km::kPurposeDecrypt, blob, cipher_params(km::kModeCbc, km::kPadNone, &iv), {Bytes(20, 1)});
        EXPECT_EQ(r.status, kInvalidInputLength);
    }
    {
        SCOPED_TRACE("CBC PKCS7 decrypt of a partial last block");
        // 24 bytes are a block and a half, which CBC encryption cannot have produced. The error is
        // about length and differs from the one for bad padding in a whole block.
        Outcome r = stream(km::kPurposeDecrypt, blob, cipher_params(km::kModeCbc, km::kPadPkcs7, &iv), {Bytes(24, 1)});
        EXPECT_EQ(r.status, kInvalidInputLength);
    }
}

TEST_F(AesHmacTest, GcmDecryptionNeverGivesOutTheLastTagBytesReceived) {
    const Bytes key = random_bytes(rng_, 32);
    const Bytes blob = import_key(aes_key_params(256, {km::kModeGcm}, {km::kPadNone}), key);
    // Two tag lengths show that the amount held back follows the MAC length given to BEGIN and is
    // not fixed at 16 bytes.
    for (uint32_t tag_bits : {128u, 96u}) {
        SCOPED_TRACE(tag_bits);
        const size_t tag_len = tag_bits / 8;
        const Bytes nonce = random_bytes(rng_, 12);
        const Bytes aad = random_bytes(rng_, 20);
        const Bytes plain = random_bytes(rng_, 70);
        const Bytes sealed = ossl_aes(true, km::kModeGcm, km::kPadNone, key, nonce, plain, aad, tag_len).data;
        // The same message is split in four random ways, so different piece boundaries fall inside
        // or next to the tag.
        for (int round = 0; round < 4; ++round) {
            const std::vector<Bytes> pieces = random_split(sealed, rng_);
            Outcome r = stream(km::kPurposeDecrypt, blob, cipher_params(km::kModeGcm, km::kPadNone, &nonce, tag_bits),
                           pieces, {P(km::kTagAssociatedData, aad)});
            // This has to stop the test on failure: the loop below reads one entry of sizes for
            // each piece, and a failed run has fewer.
            ASSERT_EQ(r.status, kOk);
            EXPECT_EQ(r.output, plain);
            size_t received = 0, given = 0;
            for (size_t i = 0; i < pieces.size(); ++i) {
                received += pieces[i].size();
                given += r.sizes[i];
                // The reader cannot know which bytes are the tag until the input ends, so the
                // newest tag_len bytes are always held. With a 16-byte tag, 10 bytes received give
                // 0 and 20 give 4; all 86 give the 70 of the message.
                EXPECT_EQ(given, received > tag_len ? received - tag_len : 0) << "after update " << i;
            }
            // All plaintext went out during the updates; FINISH only compares the tag.
            EXPECT_EQ(r.sizes.back(), 0u);
        }
        // Fewer bytes than a tag: nothing to check the message against.
        Outcome short_run = stream(km::kPurposeDecrypt, blob,
                               cipher_params(km::kModeGcm, km::kPadNone, &nonce, tag_bits),
                               {Bytes(sealed.begin(), sealed.begin() + static_cast<long>(tag_len - 1))});
        EXPECT_EQ(short_run.status, kUnsupportedMacLength);
    }
}

TEST_F(AesHmacTest, TamperedTagsAndPaddingAreRefused) {
    const Bytes key = random_bytes(rng_, 16);
    const Bytes blob =
        import_key(aes_key_params(128, {km::kModeGcm, km::kModeCbc}, {km::kPadNone, km::kPadPkcs7}), key);
    const Bytes nonce = random_bytes(rng_, 12);
    const Bytes aad = {1, 2, 3};
    const Bytes plain = random_bytes(rng_, 33);
    const Bytes sealed = ossl_aes(true, km::kModeGcm, km::kPadNone, key, nonce, plain, aad, 16).data;
    struct Tamper {
        const char *what;
        Bytes data;
        Bytes aad;
    };
    Bytes bad_tag = sealed, bad_ct = sealed;
    // One flipped bit in the last tag byte fails only if the comparison reaches the end of the
    // tag.
    bad_tag.back() ^= 1;
    bad_ct[0] ^= 0x80;
    for (const Tamper &t : {Tamper{"tag", bad_tag, aad}, Tamper{"ciphertext", bad_ct, aad},
                            Tamper{"associated data", sealed, Bytes{1, 2, 4}}, Tamper{"no associated data", sealed, {}}}) {
        SCOPED_TRACE(t.what);
        // The last case sends no associated data tag at all, while the one before it sends data of
        // the right length with one byte changed.
        const Params update_params = t.aad.empty() ? Params{} : Params{P(km::kTagAssociatedData, t.aad)};
        Outcome r = stream(km::kPurposeDecrypt, blob, cipher_params(km::kModeGcm, km::kPadNone, &nonce, 128),
                       random_split(t.data, rng_), update_params);
        // Only the status is checked: UPDATE has handed out plaintext before FINISH sees the tag,
        // so a caller must drop that output when FINISH fails.
        EXPECT_EQ(r.status, kVerificationFailed);
    }

    // A last block that does not end in valid PKCS#7 padding.
    const Bytes iv = random_bytes(rng_, 16);
    // Three ways to break the padding: a count of 0, a count of 17, which is more than a block,
    // and a count of 4 where byte 13, one of the last four, holds 5.
    for (const Bytes &last : {Bytes(16, 0x00), Bytes(16, 0x11), [] { Bytes b(16, 0x04); b[13] = 0x05; return b; }()}) {
        SCOPED_TRACE(static_cast<int>(last.back()));
        // Encrypting with padding off puts the chosen last block in as it stands; with PKCS7 on,
        // OpenSSL would add a correct block after it.
        const Bytes ct = ossl_aes(true, km::kModeCbc, km::kPadNone, key, iv, concat(Bytes(16, 7), last)).data;
        Outcome r = stream(km::kPurposeDecrypt, blob, cipher_params(km::kModeCbc, km::kPadPkcs7, &iv), {ct});
        EXPECT_EQ(r.status, kBadArgument);
        EXPECT_EQ(r.output.size(), 16u) << "only the block before the bad one was given out";
    }
}

// Room in the response is checked before the library writes: a response
// without room for the output fails, it is never overrun.
TEST_F(AesHmacTest, OutputRoomIsCheckedBeforeTheLibraryWrites) {
    const Bytes key = random_bytes(rng_, 16);
    const Bytes iv = random_bytes(rng_, 16);
    const Bytes nonce = random_bytes(rng_, 12);
    const Bytes aes = import_key(aes_key_params(128, {km::kModeCbc, km::kModeGcm}, {km::kPadNone, km::kPadPkcs7}), key);
    const Bytes hmac = import_key(hmac_key_params(km::kDigestSha256, 128), random_bytes(rng_, 32));
    km().output_slack = 0;  // responses hold exactly as many output bytes as the request has input

    // 15 bytes held, then 1 more: a whole block is due but 1 byte of room.
    Outcome cbc = stream(km::kPurposeEncrypt, aes, cipher_params(km::kModeCbc, km::kPadNone, &iv), {Bytes(15, 1), Bytes(1, 2)});
    // The first UPDATE gives nothing, so it passes; the second has 1 byte of input and owes 16
    // bytes of output.
    EXPECT_EQ(cbc.status, kInsufficientBuffer);
    // The padding block at FINISH.
    Outcome pkcs7 = stream(km::kPurposeEncrypt, aes, cipher_params(km::kModeCbc, km::kPadPkcs7, &iv), {Bytes(16, 1)});
    // The 16 bytes of the UPDATE fit exactly. FINISH has no input, hence no room, and owes a full
    // block of padding.
    EXPECT_EQ(pkcs7.status, kInsufficientBuffer);
    // The GCM tag after the ciphertext.
    Outcome gcm = stream(km::kPurposeEncrypt, aes, cipher_params(km::kModeGcm, km::kPadNone, &nonce, 128), {Bytes(5, 1)});
    // The 5 ciphertext bytes fit in the UPDATE's response; the 16-byte tag at FINISH does not.
    EXPECT_EQ(gcm.status, kInsufficientBuffer);
    // The MAC.
    Outcome mac = stream(km::kPurposeSign, hmac, {P(km::kTagMacLength, 256)}, {Bytes(10, 1)});
    EXPECT_EQ(mac.status, kInsufficientBuffer);

    // Room for 16 extra bytes in a response is just what the GCM tag needs, so the same call as
    // above now succeeds with 5 + 16 = 21 bytes.
    km().output_slack = 16;
    Outcome fits = stream(km::kPurposeEncrypt, aes, cipher_params(km::kModeGcm, km::kPadNone, &nonce, 128), {Bytes(5, 1)});
    EXPECT_EQ(fits.status, kOk);
    EXPECT_EQ(fits.output.size(), 21u);
}

TEST_F(AesHmacTest, HmacAtEveryDigestAgreesWithOpenSsl) {
    struct Digest {
        uint32_t digest;
        uint32_t bits;
    };
    // bits is the full output length of the digest and so the longest MAC asked for below.
    for (const Digest &d : {Digest{km::kDigestMd5, 128}, Digest{km::kDigestSha1, 160}, Digest{km::kDigestSha224, 224},
                            Digest{km::kDigestSha256, 256}, Digest{km::kDigestSha384, 384},
                            Digest{km::kDigestSha512, 512}}) {
        for (uint32_t key_bytes : {8u, 32u, 200u}) {  // short, typical, longer than any hash block
            SCOPED_TRACE(testing::Message() << "digest " << d.digest << " key " << key_bytes);
            const Bytes key = random_bytes(rng_, key_bytes);
            // The minimum of 64 bits is the lowest that the key rules accept, so that the shortest
            // MAC below is allowed.
            const Bytes blob = import_key(hmac_key_params(d.digest, 64), key);
            // The lowest allowed length, one that is whole bytes but cuts every digest short, and
            // the full digest. 120 still fits MD5's 128.
            for (uint32_t mac_bits : {64u, 120u, d.bits}) {
                SCOPED_TRACE(mac_bits);
                // Lengths run from 0 to 299 bytes, so an empty message is possible and long ones
                // cover several hash blocks.
                const Bytes msg = random_bytes(rng_, rng_() % 300);
                const Bytes want = ossl_hmac(d.digest, key, msg);
                Outcome sign = stream(km::kPurposeSign, blob, {P(km::kTagMacLength, mac_bits)}, random_split(msg, rng_));
                ASSERT_EQ(sign.status, kOk);
                EXPECT_EQ(sign.output, Bytes(want.begin(), want.begin() + mac_bits / 8));
                // Verification gets no MAC length: the length of the signature given to FINISH
                // decides how many bytes are compared.
                Outcome verify = stream(km::kPurposeVerify, blob, {}, random_split(msg, rng_), {}, {}, sign.output);
                EXPECT_EQ(verify.status, kOk);
                EXPECT_TRUE(verify.output.empty());
            }
        }
    }
}

TEST_F(AesHmacTest, HmacSignatureLengthsFollowTheKeyAndTheDigest) {
    const Bytes key = random_bytes(rng_, 32);
    const Bytes blob = import_key(hmac_key_params(km::kDigestSha256, 128), key);
    const Bytes msg = {'m', 'e', 's', 's', 'a', 'g', 'e'};
    const Bytes full = ossl_hmac(km::kDigestSha256, key, msg);

    Outcome sign = stream(km::kPurposeSign, blob, {P(km::kTagMacLength, 160)}, {msg});
    ASSERT_EQ(sign.status, kOk);
    // 160 bits are the first 20 bytes of the full MAC: truncation keeps the left end.
    EXPECT_EQ(sign.output, Bytes(full.begin(), full.begin() + 20));

    struct Case {
        const char *what;
        Bytes signature;
        int32_t status;
    };
    // One wrong byte at the end of a short MAC and one at the start of a full MAC show together
    // that the comparison covers both ends.
    Bytes last_differs(full.begin(), full.begin() + 20);
    last_differs.back() ^= 1;
    Bytes first_differs = full;
    first_differs[0] ^= 1;
    // Accepted lengths run from the key's minimum, 128 / 8 = 16 bytes, to the 32 bytes of SHA-256.
    // With 15, 33 or 0 bytes the length itself is refused, which is a different status from a MAC
    // of allowed length that does not match.
    const Case cases[] = {
        {"20 bytes", Bytes(full.begin(), full.begin() + 20), kOk},
        {"20 bytes, the last one wrong", last_differs, kVerificationFailed},
        {"the whole MAC", full, kOk},
        {"the whole MAC, the first byte wrong", first_differs, kVerificationFailed},
        {"the minimum, 16 bytes", Bytes(full.begin(), full.begin() + 16), kOk},
        {"below the minimum", Bytes(full.begin(), full.begin() + 15), kInvalidMacLength},
        {"longer than the digest", concat(full, {0}), kInvalidMacLength},
        {"none", {}, kInvalidMacLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = stream(km::kPurposeVerify, blob, {}, {msg}, {}, {}, c.signature);
        EXPECT_EQ(r.status, c.status);
    }
    // A message given to FINISH itself.
    Outcome at_finish = stream(km::kPurposeVerify, blob, {}, {}, {}, msg, full);
    EXPECT_EQ(at_finish.status, kOk);
}

TEST_F(AesHmacTest, NoncesFollowTheKeyAndThePurpose) {
    const Bytes key = random_bytes(rng_, 16);
    // The two keys hold the same bytes and differ only in the caller nonce tag, so a different
    // answer can only come from that tag.
    const Bytes fixed = import_key(aes_key_params(128, {km::kModeCbc, km::kModeGcm}, {km::kPadNone}, false), key);
    const Bytes chosen = import_key(aes_key_params(128, {km::kModeCbc, km::kModeGcm}, {km::kPadNone}, true), key);
    const Bytes iv16 = random_bytes(rng_, 16), iv12 = random_bytes(rng_, 12), iv8 = random_bytes(rng_, 8);
    // The caller nonce tag limits encryption only. Decryption always needs the nonce that was used
    // to encrypt, so with the key that lacks the tag it is refused for a missing nonce or a wrong
    // length: 12 bytes for GCM, 16 for CBC.
    const BeginCase cases[] = {
        {"encrypt with a nonce, no caller nonce", &fixed, km::kPurposeEncrypt,
         cipher_params(km::kModeCbc, km::kPadNone, &iv16), kCallerNonceProhibited},
        {"encrypt GCM with a nonce, no caller nonce", &fixed, km::kPurposeEncrypt,
         cipher_params(km::kModeGcm, km::kPadNone, &iv12, 128), kCallerNonceProhibited},
        {"CBC decrypt without a nonce", &fixed, km::kPurposeDecrypt, cipher_params(km::kModeCbc, km::kPadNone),
         kInvalidNonce},
        {"GCM decrypt without a nonce", &fixed, km::kPurposeDecrypt,
         cipher_params(km::kModeGcm, km::kPadNone, nullptr, 128), kInvalidNonce},
        {"GCM decrypt with 16 bytes", &fixed, km::kPurposeDecrypt,
         cipher_params(km::kModeGcm, km::kPadNone, &iv16, 128), kInvalidNonce},
        {"CBC decrypt with 12 bytes", &fixed, km::kPurposeDecrypt, cipher_params(km::kModeCbc, km::kPadNone, &iv12),
         kInvalidNonce},
        {"caller nonce of 8 bytes", &chosen, km::kPurposeEncrypt, cipher_params(km::kModeCbc, km::kPadNone, &iv8),
         kInvalidNonce},
        {"caller nonce of 16 bytes", &chosen, km::kPurposeEncrypt, cipher_params(km::kModeCbc, km::kPadNone, &iv16),
         kOk},
        {"no nonce, no caller nonce", &fixed, km::kPurposeEncrypt, cipher_params(km::kModeCbc, km::kPadNone), kOk},
    };
    expect_begins(cases);
    // The caller's nonce is the one used; generated ones differ.
    Outcome given = stream(km::kPurposeEncrypt, chosen, cipher_params(km::kModeCbc, km::kPadNone, &iv16), {Bytes(16, 3)});
    ASSERT_EQ(given.status, kOk);
    // BEGIN reports the caller's nonce back, and the next line shows that it was really used.
    EXPECT_EQ(given.nonce, iv16);
    EXPECT_EQ(given.output, ossl_aes(true, km::kModeCbc, km::kPadNone, key, iv16, Bytes(16, 3)).data);
    Outcome a = stream(km::kPurposeEncrypt, fixed, cipher_params(km::kModeGcm, km::kPadNone, nullptr, 128), {});
    Outcome b = stream(km::kPurposeEncrypt, fixed, cipher_params(km::kModeGcm, km::kPadNone, nullptr, 128), {});
    ASSERT_EQ(a.status, kOk);
    ASSERT_EQ(b.status, kOk);
    // A repeated nonce under one key breaks GCM, so two operations must not get the same one.
    EXPECT_NE(a.nonce, b.nonce);
}

TEST_F(AesHmacTest, BeginChecksTheOperationAgainstTheKey) {
    const Bytes iv = Bytes(16, 9), nonce = Bytes(12, 9);
    Params enc_only = aes_key_params(128, {km::kModeCbc, km::kModeCtr, km::kModeGcm}, {km::kPadNone});
    // Index 3 relies on the order in aes_key_params; a change there would silently take out
    // another entry.
    enc_only.erase(enc_only.begin() + 3);  // the DECRYPT purpose
    const Bytes aes = import_key(aes_key_params(128, {km::kModeCbc, km::kModeCtr, km::kModeGcm}, {km::kPadNone}),
                                 Bytes(16, 1));
    const Bytes aes_enc = import_key(enc_only, Bytes(16, 1));
    const Bytes hmac = import_key(hmac_key_params(km::kDigestSha256, 128), Bytes(32, 2));
    // Two kinds of MAC length error are kept apart. Lengths the algorithm cannot give are
    // unsupported, such as 136 and 100 for GCM or 264 and 132 for HMAC with SHA-256. A possible
    // length below the key's own minimum is invalid: 88 against 96 for GCM, 120 against 128 for
    // HMAC.
    const BeginCase cases[] = {
        {"AES to sign", &aes, km::kPurposeSign, cipher_params(km::kModeCbc, km::kPadNone, &iv), kUnsupportedPurpose},
        {"purpose not in the key", &aes_enc, km::kPurposeDecrypt, cipher_params(km::kModeCbc, km::kPadNone, &iv),
         kIncompatiblePurpose},
        {"no block mode", &aes, km::kPurposeEncrypt, {P(km::kTagPadding, km::kPadNone)}, kUnsupportedBlockMode},
        {"block mode not in the key", &aes, km::kPurposeEncrypt, cipher_params(km::kModeEcb, km::kPadNone),
         kIncompatibleBlockMode},
        {"no padding", &aes, km::kPurposeEncrypt, {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagNonce, iv)},
         kUnsupportedPadding},
        {"padding not in the key", &aes, km::kPurposeEncrypt, cipher_params(km::kModeCbc, km::kPadPkcs7, &iv),
         kIncompatiblePadding},
        {"RSA padding", &aes, km::kPurposeEncrypt, cipher_params(km::kModeCbc, km::kPadRsaOaep, &iv),
         kUnsupportedPadding},
        {"CTR with PKCS7", &aes, km::kPurposeEncrypt, cipher_params(km::kModeCtr, km::kPadPkcs7, &iv),
         kIncompatiblePadding},
        {"GCM with PKCS7", &aes, km::kPurposeEncrypt, cipher_params(km::kModeGcm, km::kPadPkcs7, &nonce, 128),
         kIncompatiblePadding},
        {"GCM without a MAC length", &aes, km::kPurposeEncrypt, cipher_params(km::kModeGcm, km::kPadNone, &nonce),
         kUnsupportedMacLength},
        {"GCM MAC length 136", &aes, km::kPurposeEncrypt, cipher_params(km::kModeGcm, km::kPadNone, &nonce, 136),
         kUnsupportedMacLength},
        {"GCM MAC length 100", &aes, km::kPurposeEncrypt, cipher_params(km::kModeGcm, km::kPadNone, &nonce, 100),
         kUnsupportedMacLength},
        {"GCM MAC length below the minimum", &aes, km::kPurposeEncrypt,
         cipher_params(km::kModeGcm, km::kPadNone, &nonce, 88), kInvalidMacLength},
        {"HMAC to encrypt", &hmac, km::kPurposeEncrypt, {P(km::kTagMacLength, 256)}, kUnsupportedPurpose},
        {"HMAC without a MAC length", &hmac, km::kPurposeSign, {}, kUnsupportedMacLength},
        {"HMAC MAC length above the digest", &hmac, km::kPurposeSign, {P(km::kTagMacLength, 264)},
         kUnsupportedMacLength},
        {"HMAC MAC length 132", &hmac, km::kPurposeSign, {P(km::kTagMacLength, 132)}, kUnsupportedMacLength},
        {"HMAC MAC length below the minimum", &hmac, km::kPurposeSign, {P(km::kTagMacLength, 120)},
         kInvalidMacLength},
    };
    expect_begins(cases);
}

TEST_F(AesHmacTest, GenerationAndImportEnforceTheSameKeyRules) {
    // Takes out every entry with the tag, however many there are, and works on its own copy, so
    // the list passed in stays as it was.
    const auto without = [](Params p, uint32_t tag) {
        p.erase(std::remove_if(p.begin(), p.end(), [tag](const km::Param &x) { return x.tag == tag; }), p.end());
        return p;
    };
    const auto with = [](Params p, const km::Param &extra) {
        p.push_back(extra);
        return p;
    };
    // These two lists have no minimum MAC length, so a case can use them as they are for the
    // missing tag or add one value without ending up with two.
    const Params gcm = without(aes_key_params(128, {km::kModeGcm}, {km::kPadNone}), km::kTagMinMacLength);
    const Params hmac = without(hmac_key_params(km::kDigestSha256, 128), km::kTagMinMacLength);
    struct Case {
        const char *what;
        Params params;
        Bytes key;  // empty: generate
        uint32_t format;
        int32_t status;
    };
    // 20 bytes are 160 bits, which is no AES size but a valid HMAC key, so the same bytes are
    // refused in one case and accepted in another.
    const Bytes k16(16, 1), k20(20, 1), k32(32, 1);
    // Minimum MAC lengths must be at least 64 and a multiple of 8, which refuses 56, 60 and 100;
    // GCM also refuses 136, above its largest tag of 128. On import, a size tag that disagrees
    // with the key bytes is a mismatch, while without the tag the length of the bytes is judged by
    // itself.
    const Case cases[] = {
        {"AES 64 bits", aes_key_params(64, {km::kModeCbc}, {km::kPadNone}), {}, 0, kUnsupportedKeySize},
        {"AES without a size", without(aes_key_params(128, {km::kModeCbc}, {km::kPadNone}), km::kTagKeySize), {}, 0,
         kUnsupportedKeySize},
        {"AES GCM without a minimum", gcm, {}, 0, kMissingMinMacLength},
        {"AES GCM minimum 56", with(gcm, P(km::kTagMinMacLength, 56)), {}, 0, kUnsupportedMinMacLength},
        {"AES GCM minimum 100", with(gcm, P(km::kTagMinMacLength, 100)), {}, 0, kUnsupportedMinMacLength},
        {"AES GCM minimum 136", with(gcm, P(km::kTagMinMacLength, 136)), {}, 0, kUnsupportedMinMacLength},
        {"AES GCM minimum 128", with(gcm, P(km::kTagMinMacLength, 128)), {}, 0, kOk},
        {"AES import not raw", aes_key_params(128, {km::kModeCbc}, {km::kPadNone}), k16, km::kFormatPkcs8,
         kUnsupportedKeyFormat},
        {"AES import size mismatch", aes_key_params(128, {km::kModeCbc}, {km::kPadNone}), k20, km::kFormatRaw,
         kImportMismatch},
        {"AES import of 20 bytes", without(aes_key_params(128, {km::kModeCbc}, {km::kPadNone}), km::kTagKeySize), k20,
         km::kFormatRaw, kUnsupportedKeySize},
        {"AES import GCM without a minimum", gcm, k16, km::kFormatRaw, kMissingMinMacLength},
        {"AES import GCM minimum 60", with(gcm, P(km::kTagMinMacLength, 60)), k16, km::kFormatRaw,
         kUnsupportedMinMacLength},
        {"AES import GCM minimum 64", with(gcm, P(km::kTagMinMacLength, 64)), k16, km::kFormatRaw, kOk},
        {"HMAC without a digest", without(hmac_key_params(km::kDigestSha256, 128, 256), km::kTagDigest), {}, 0,
         kUnsupportedDigest},
        {"HMAC with two digests", with(hmac_key_params(km::kDigestSha256, 128, 256), P(km::kTagDigest, km::kDigestSha1)),
         {}, 0, kUnsupportedDigest},
        {"HMAC digest NONE", hmac_key_params(km::kDigestNone, 128, 256), {}, 0, kUnsupportedDigest},
        {"HMAC 56 bits", hmac_key_params(km::kDigestSha256, 128, 56), {}, 0, kUnsupportedKeySize},
        {"HMAC 100 bits", hmac_key_params(km::kDigestSha256, 128, 100), {}, 0, kUnsupportedKeySize},
        {"HMAC without a size", hmac_key_params(km::kDigestSha256, 128), {}, 0, kUnsupportedKeySize},
        {"HMAC without a minimum", with(hmac, P(km::kTagKeySize, 256)), {}, 0, kMissingMinMacLength},
        {"HMAC minimum 56", hmac_key_params(km::kDigestSha256, 56, 256), {}, 0, kUnsupportedMinMacLength},
        {"HMAC minimum 100", hmac_key_params(km::kDigestSha256, 100, 256), {}, 0, kUnsupportedMinMacLength},
        {"HMAC 64 bits, minimum 64", hmac_key_params(km::kDigestSha256, 64, 64), {}, 0, kOk},
        {"HMAC import not raw", hmac_key_params(km::kDigestSha256, 128), k32, km::kFormatX509, kUnsupportedKeyFormat},
        {"HMAC import size mismatch", hmac_key_params(km::kDigestSha256, 128, 128), k20, km::kFormatRaw,
         kImportMismatch},
        {"HMAC import without a digest", without(hmac_key_params(km::kDigestSha256, 128), km::kTagDigest), k32,
         km::kFormatRaw, kUnsupportedDigest},
        {"HMAC import without a minimum", hmac, k32, km::kFormatRaw, kMissingMinMacLength},
        {"HMAC import minimum 60", hmac_key_params(km::kDigestSha256, 60), k32, km::kFormatRaw,
         kUnsupportedMinMacLength},
        {"HMAC import of 20 bytes", hmac_key_params(km::kDigestSha1, 64), k20, km::kFormatRaw, kOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes blob;
        // The format column is used only for imports; the 0 in the generation rows has no effect.
        const int32_t status =
            c.key.empty() ? km().generate_key(c.params, &blob) : km().import_key(c.params, c.format, c.key, &blob);
        EXPECT_EQ(status, c.status);
    }
}

// A generated key works (its material came from the random source and
// survived the blob), and neither kind of key can be exported.
TEST_F(AesHmacTest, GeneratedKeysWorkAndNeverLeave) {
    // The bytes of a generated key are unknown here, so OpenSSL cannot give the expected output.
    // The test relies on round trips in place of that.
    const Bytes aes = generate(aes_key_params(256, {km::kModeGcm}, {km::kPadNone}));
    const Bytes hmac = generate(hmac_key_params(km::kDigestSha512, 256, 512));
    const Bytes plain = random_bytes(rng_, 50);
    Outcome enc = stream(km::kPurposeEncrypt, aes, cipher_params(km::kModeGcm, km::kPadNone, nullptr, 128), {plain});
    ASSERT_EQ(enc.status, kOk);
    // Decryption needs the nonce that the encryption generated. enc.output already ends with the
    // tag, so it is passed on whole.
    Outcome dec = stream(km::kPurposeDecrypt, aes, cipher_params(km::kModeGcm, km::kPadNone, &enc.nonce, 128),
                     {enc.output});
    ASSERT_EQ(dec.status, kOk);
    EXPECT_EQ(dec.output, plain);
    Outcome sign = stream(km::kPurposeSign, hmac, {P(km::kTagMacLength, 512)}, {plain});
    ASSERT_EQ(sign.status, kOk);
    EXPECT_EQ(sign.output.size(), 64u);
    EXPECT_EQ(stream(km::kPurposeVerify, hmac, {}, {plain}, {}, {}, sign.output).status, kOk);

    // Two generated keys do not share material.
    const Bytes other = generate(hmac_key_params(km::kDigestSha512, 256, 512));
    Outcome other_sign = stream(km::kPurposeSign, other, {P(km::kTagMacLength, 512)}, {plain});
    ASSERT_EQ(other_sign.status, kOk);
    // HMAC gives the same result for the same key and message, so different MACs over one message
    // show that the keys differ.
    EXPECT_NE(other_sign.output, sign.output);

    for (const Bytes *blob : {&aes, &hmac}) {
        Bytes out;
        EXPECT_EQ(km().export_key(*blob, km::kFormatRaw, nullptr, nullptr, &out), kUnsupportedKeyFormat);
    }
}

// Every operation, however it ends, gives back what it took from the heap.
// tessera reads a blob once, into its own memory: a client that rewrites
// the blob in its request while BEGIN runs changes nothing that is used.
// The client flips every byte of the blob at the Nth reading of the clock
// and at each one after it, for every N that BEGIN reaches (the use limit
// makes BEGIN read the clock once the blob is read): BEGIN either refuses
// the changed blob or encrypts exactly as OpenSSL does with the real key.
TEST_F(AesHmacTest, BeginUsesItsOwnCopyOfTheBlob) {
    const Bytes key = random_bytes(rng_, 16);
    // ECB has no nonce, so the output depends on key and plaintext alone and can be compared with
    // OpenSSL even though BEGIN ran on a request that was being changed.
    const Bytes blob = import_key({P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, 128),
                                   P(km::kTagPurpose, km::kPurposeEncrypt), P(km::kTagBlockMode, km::kModeEcb),
                                   P(km::kTagPadding, km::kPadNone), Pbool(km::kTagNoAuthRequired),
                                   P(km::kTagMaxUsesPerBoot, 1000)},
                                  key);
    // The hook treats null as no request to touch. racing_transport gets the address of this
    // pointer, so it must stay alive as long as racing is used.
    uint8_t *live = nullptr;
    int reads = 0, rewrite_from = 0, rewrites = 0;
    k->register_syscall(VESK_SYS_UPTIME_MS, [&](kernel::App &, const uintptr_t *) -> uint64_t {
        // The count goes up before rewrite_from is tested, so with rewrite_from at 0 readings are
        // counted but nothing is changed. That is how the first BEGIN below measures how many
        // readings there are.
        if (live != nullptr && ++reads >= rewrite_from && rewrite_from > 0) {
            // BEGIN's request holds the blob's (offset, length) pair at 8.
            const uint32_t at = get32(live + 8), n = get32(live + 12);
            // Flipping with 0xFF a second time restores a byte, so with several readings after the
            // Nth the blob changes back and forth between the wrong bytes and the real ones.
            for (uint32_t i = 0; i < n; ++i) live[at + i] ^= 0xFF;
            ++rewrites;
        }
        return k->uptime_ms();
    });
    km::Keymaster racing(racing_transport(&live));
    const Params ecb = {P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone)};
    km::BeginResult b;
    ASSERT_EQ(racing.begin(km::kPurposeEncrypt, blob, ecb, &b), kOk);
    ASSERT_EQ(km().abort(b.handle), kOk);
    const int clock_reads = reads;
    // With no readings the loop below would not run at all and the test would show nothing.
    ASSERT_GT(clock_reads, 0);
    int changed_and_used = 0;
    for (int n = 1; n <= clock_reads; ++n) {
        SCOPED_TRACE(n);
        // reads must start again at 0 for each round, because n counts the readings within a
        // single BEGIN.
        reads = rewrites = 0;
        rewrite_from = n;
        const int32_t status = racing.begin(km::kPurposeEncrypt, blob, ecb, &b);
        // Shows that the blob was really changed in this round; otherwise a success would mean
        // nothing.
        EXPECT_GT(rewrites, 0);
        // The last reading is the use limit's, after the blob was read.
        if (n == clock_reads) {
            EXPECT_EQ(status, kOk);
        }
        if (status != kOk) {
            EXPECT_EQ(status, -33) << "a changed blob is refused";
            continue;
        }
        ++changed_and_used;
        const Bytes plain = random_bytes(rng_, 32);
        Bytes out;
        ASSERT_EQ(km().finish(b.handle, {}, plain, {}, &out), kOk);
        // The expected bytes use the key that was imported, so an operation that picked up altered
        // key material would give a different result here.
        EXPECT_EQ(out, ossl_aes(true, km::kModeEcb, km::kPadNone, key, {}, plain).data);
    }
    // If every round ended in a refusal, the comparison with OpenSSL would never have run, so at
    // least one BEGIN must have succeeded.
    EXPECT_GT(changed_and_used, 0) << "no rewrite came after the blob was read";
}

TEST_F(AesHmacTest, OperationsLeaveNothingBehindInTheHeap) {
    const Bytes key = random_bytes(rng_, 16);
    const Bytes aes = import_key(aes_key_params(128, {km::kModeCbc, km::kModeCtr, km::kModeGcm},
                                                {km::kPadNone, km::kPadPkcs7}),
                                 key);
    const Bytes hmac = import_key(hmac_key_params(km::kDigestSha256, 128), Bytes(32, 5));
    const Bytes iv(16, 4), nonce(12, 4);
    const Params gcm_dec = cipher_params(km::kModeGcm, km::kPadNone, &nonce, 128);
    // Runs operations that succeed, fail and are aborted. The statuses from stream are ignored on
    // purpose, since only the heap afterwards matters.
    const auto everything = [&] {
        stream(km::kPurposeEncrypt, aes, cipher_params(km::kModeCbc, km::kPadPkcs7, &iv), {Bytes(7, 1), Bytes(30, 2)});
        stream(km::kPurposeEncrypt, aes, cipher_params(km::kModeCtr, km::kPadNone, &iv), {Bytes(7, 1)});
        stream(km::kPurposeEncrypt, aes, cipher_params(km::kModeGcm, km::kPadNone, nullptr, 128), {Bytes(7, 1)},
               {P(km::kTagAssociatedData, Bytes(9, 9))});
        stream(km::kPurposeDecrypt, aes, gcm_dec, {Bytes(40, 1)});                               // wrong tag
        stream(km::kPurposeDecrypt, aes, gcm_dec, {Bytes(4, 1)});                                // short tag
        stream(km::kPurposeDecrypt, aes, cipher_params(km::kModeCbc, km::kPadPkcs7, &iv), {Bytes(32, 1)});
        stream(km::kPurposeSign, hmac, {P(km::kTagMacLength, 128)}, {Bytes(100, 1)});
        stream(km::kPurposeVerify, hmac, {}, {Bytes(100, 1)}, {}, {}, Bytes(16, 0));             // mismatch
        km::BeginResult b;
        for (const Params &p : {cipher_params(km::kModeCbc, km::kPadNone, &iv), gcm_dec}) {
            // A BEGIN that failed gave no handle to update or abort.
            if (km().begin(km::kPurposeDecrypt, aes, p, &b) != 0) continue;
            km::UpdateResult u;
            // 20 bytes leave a partial block held in CBC, and in GCM they leave the last 16 bytes
            // held as a possible tag, so the abort comes while input is still buffered.
            km().update(b.handle, {P(km::kTagAssociatedData, Bytes(3, 3))}, Bytes(20, 1), &u);
            EXPECT_EQ(km().abort(b.handle), 0);
        }
        if (km().begin(km::kPurposeSign, hmac, {P(km::kTagMacLength, 128)}, &b) == 0) {
            EXPECT_EQ(km().abort(b.handle), 0);
        }
    };
    everything();  // tables and caches that live until shutdown are filled now
    const uint32_t before = heap_in_use();
    everything();
    everything();
    // Two more rounds must leave the count exactly as it was; a single block lost in each round
    // would already show as a difference.
    EXPECT_EQ(heap_in_use(), before);
}

}  // namespace
}  // namespace vesk::test
