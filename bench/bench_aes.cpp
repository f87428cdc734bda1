// AES: basalt (through its bound cipher table) beside OpenSSL's EVP ciphers
// and mbedTLS, for AES-128 and AES-256 at 16 bytes, 1 KiB and 16 KiB, with
// basalt on each of its paths (native, vector, scalar).
//
// CBC and CTR run the buffer through one keyed context, chaining across
// iterations. GCM and CCM seal one whole message per iteration: a new IV
// (nonce), the data and the 16-byte tag, no additional data; the key is set
// once, as an application holding a key handle does. Before timing, each
// library's first output (and tag) is compared with OpenSSL's.
#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>
#include <mbedtls/ccm.h>
#include <mbedtls/gcm.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "basalt_binding.h"

namespace {

using vesk::bench::BasaltBinding;
using vesk::bench::Path;
using Bytes = std::vector<uint8_t>;

// Runs the same AES work through three libraries and holds basalt's and mbedTLS's first results
// against OpenSSL's. A static initialiser walks the case table and registers one function per
// library, and the case row chooses key length, mode and direction inside it. Each function fills
// a buffer with 0x5a and then transforms it in place again and again. openssl_once replays the
// first step on its own buffer, so every library has to start from the same key, IV and fill, and
// has to raise the IV before sealing, not after.
enum class Mode { CbcEncrypt, CbcDecrypt, Ctr, Gcm, Ccm };

struct AesCase {
    const char *name;
    Mode mode;
    // Counted in bytes. The basalt and OpenSSL code tests only for 32 and takes any other value as
    // AES-128, while mbedTLS gets key_len * 8 bits, so a row with 24 would make the libraries run
    // different ciphers.
    uint32_t key_len;
};

const AesCase kCases[] = {
    {"aes128_cbc_encrypt", Mode::CbcEncrypt, 16}, {"aes256_cbc_encrypt", Mode::CbcEncrypt, 32},
    {"aes128_cbc_decrypt", Mode::CbcDecrypt, 16}, {"aes256_cbc_decrypt", Mode::CbcDecrypt, 32},
    {"aes128_ctr", Mode::Ctr, 16},                {"aes256_ctr", Mode::Ctr, 32},
    {"aes128_gcm_seal", Mode::Gcm, 16},           {"aes256_gcm_seal", Mode::Gcm, 32},
    {"aes128_ccm_seal", Mode::Ccm, 16},           {"aes256_ccm_seal", Mode::Ccm, 32},
};

// Each size is a multiple of 16, which CBC needs because nothing here pads. The table must stay
// above kRegistered, which reads it during static initialisation.
const std::vector<int64_t> kSizes = {16, 1024, 16384};

const uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                          0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                          0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// CBC and CTR take all 16 bytes. The sealing modes take the first 12 and raise the last of those
// before each message, so their first IV ends in 0xfc, not 0xfb.
const uint8_t kIv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                         0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
constexpr uint32_t kAeIvLen = 12;  // GCM IV and CCM nonce
constexpr uint32_t kTagLen = 16;

bool is_ae(Mode m) { return m == Mode::Gcm || m == Mode::Ccm; }

// ---- basalt

struct BasaltAes {
    BasaltBinding b;
    basalt_cipher_ops *ops = nullptr;
    vesk_SW_cipher_ctx *ctx = nullptr;
    uint32_t alg = 0;

    // ops comes from the root that b hands out, so b must live as long as ops is used. The
    // destructor's body runs before b is destroyed, which lets it still call through ops.
    explicit BasaltAes(Path path) : b(path) { ops = b.root()->cipher_ops; }
    ~BasaltAes() { ops->vesk_SW_Cipher_DeInit(&ctx, alg); }

    uint32_t set(uint32_t id, const void *v, uint32_t len) { return ops->vesk_SW_Cipher_SetParam(ctx, id, v, len); }
    bool open(const AesCase &c) {
        alg = c.key_len == 32 ? SW_CIPHER_ALG_AES256 : SW_CIPHER_ALG_AES128;
        const uint32_t mode = c.mode == Mode::Gcm   ? SW_CIPHER_MODE_GCM
                              : c.mode == Mode::Ccm ? SW_CIPHER_MODE_CCM
                              : c.mode == Mode::Ctr ? SW_CIPHER_MODE_CTR
                                                    : SW_CIPHER_MODE_CBC;
        const uint32_t dir = c.mode == Mode::CbcDecrypt ? SW_CIPHER_DIR_DECRYPT : SW_CIPHER_DIR_ENCRYPT;
        const uint8_t zero_tag[kTagLen] = {0};
        if (ops->vesk_SW_Cipher_Init(&ctx, alg) != 0) return false;
        // pin skips a null context, so it has to follow Init. It precedes the parameters so that
        // the key and data calls both meet a context that is already pinned.
        b.pin(ctx);
        // The chain stops at the first nonzero result. For GCM and CCM the 12-byte IV set here is
        // replaced by basalt_step before any data is passed.
        return set(SW_CIPHER_PARAM_DIRECTION, &dir, 4) == 0 &&
               set(SW_CIPHER_PARAM_MODE, &mode, 4) == 0 && set(SW_CIPHER_PARAM_KEY, kKey, c.key_len) == 0 &&
               set(SW_CIPHER_PARAM_IV, kIv, is_ae(c.mode) ? kAeIvLen : 16) == 0 &&
               (c.mode != Mode::Ccm || set(SW_CIPHER_PARAM_TAG, zero_tag, kTagLen) == 0);
    }
    // One segment describes buf as both source and destination, so the next call works on this
    // call's output.
    uint32_t run(uint8_t *buf, uint32_t len) {
        vesk_iovec io{buf, len};
        vesk_SW_iovec_list list{&io, 1};
        return ops->vesk_SW_CipherData(ctx, &io, 1, &list);
    }
};

// One message or chunk: a fresh IV for the sealing modes, the data in place,
// the tag read back.
uint32_t basalt_step(BasaltAes &a, const AesCase &c, uint8_t *buf, uint32_t len, uint8_t *iv, uint8_t *tag) {
    if (is_ae(c.mode)) {
        ++iv[kAeIvLen - 1];
        if (a.set(SW_CIPHER_PARAM_IV, iv, kAeIvLen) != 0) return 1;
    }
    if (a.run(buf, len) != 0) return 1;
    if (is_ae(c.mode)) a.ops->vesk_SW_Cipher_GetParam(a.ctx, SW_CIPHER_PARAM_TAG, tag, kTagLen);
    return 0;
}

Bytes openssl_once(const AesCase &c, uint32_t len, Bytes *tag);

void basalt_case(benchmark::State &state, AesCase c, Path path) {
    BasaltAes a(path);
    if (!a.open(c)) return state.SkipWithError("basalt refused its parameters");
    const uint32_t len = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> buf(len, 0x5a);
    uint8_t iv[kAeIvLen], tag[kTagLen];
    std::memcpy(iv, kIv, sizeof iv);
    Bytes want_tag;
    const Bytes want = openssl_once(c, len, &want_tag);
    if (basalt_step(a, c, buf.data(), len, iv, tag) != 0) return state.SkipWithError("basalt data call failed");
    // For CBC and CTR basalt_step leaves the tag array unfilled, so is_ae must be tested before
    // the tag is read.
    if (!vesk::bench::check_output(state, buf == want && (!is_ae(c.mode) || Bytes(tag, tag + kTagLen) == want_tag)))
        return;
    for (auto _ : state) {
        if (basalt_step(a, c, buf.data(), len, iv, tag) != 0) return state.SkipWithError("basalt data call failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(len));
}

// ---- OpenSSL

const EVP_CIPHER *openssl_cipher(const AesCase &c) {
    const bool big = c.key_len == 32;
    switch (c.mode) {
    case Mode::Gcm:
        return big ? EVP_aes_256_gcm() : EVP_aes_128_gcm();
    case Mode::Ccm:
        return big ? EVP_aes_256_ccm() : EVP_aes_128_ccm();
    case Mode::Ctr:
        return big ? EVP_aes_256_ctr() : EVP_aes_128_ctr();
    default:
        return big ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    }
}

struct OpensslAes {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int enc = 1;
    uint8_t iv[kAeIvLen];

    explicit OpensslAes(const AesCase &c) {
        enc = c.mode == Mode::CbcDecrypt ? 0 : 1;
        // OpenSSL needs the CCM lengths before the key and IV go in, so set-up is split: cipher
        // first, then lengths, then key and IV. The null tag pointer sets the tag length alone.
        EVP_CipherInit_ex(ctx, openssl_cipher(c), nullptr, nullptr, nullptr, enc);
        if (is_ae(c.mode)) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, kAeIvLen, nullptr);
        if (c.mode == Mode::Ccm) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLen, nullptr);
        EVP_CipherInit_ex(ctx, nullptr, nullptr, kKey, kIv, enc);
        // With padding on, CBC decryption holds back the last block of an update, so the 16-byte
        // case would get no output from its first call.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        std::memcpy(iv, kIv, sizeof iv);
    }
    ~OpensslAes() { EVP_CIPHER_CTX_free(ctx); }

    void step(const AesCase &c, uint8_t *buf, int len, uint8_t *tag) {
        uint8_t spare[16];
        int n = 0;
        if (is_ae(c.mode)) {
            ++iv[kAeIvLen - 1];
            // The null cipher and key keep the expanded key in place; only the IV changes between
            // messages.
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
            // CCM puts the message length into its first authenticated block, so it must learn the
            // total before the data. A call with null buffers passes it.
            if (c.mode == Mode::Ccm) EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, len);
        }
        EVP_CipherUpdate(ctx, buf, &n, buf, len);
        if (is_ae(c.mode)) {
            // Final completes the tag, so it has to come before the tag is fetched. It yields no
            // data in these modes; spare just gives it somewhere to point.
            EVP_EncryptFinal_ex(ctx, spare, &n);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLen, tag);
        }
    }
};

// OpenSSL's first output for a case: the oracle of every library's.
Bytes openssl_once(const AesCase &c, uint32_t len, Bytes *tag) {
    OpensslAes o(c);
    Bytes buf(len, 0x5a);
    tag->assign(kTagLen, 0);
    o.step(c, buf.data(), static_cast<int>(len), tag->data());
    return buf;
}

void openssl_case(benchmark::State &state, AesCase c) {
    OpensslAes o(c);
    const int len = static_cast<int>(state.range(0));
    std::vector<uint8_t> buf(static_cast<size_t>(len), 0x5a);
    uint8_t tag[kTagLen];
    for (auto _ : state) {
        o.step(c, buf.data(), len, tag);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}

// ---- mbedTLS

void mbedtls_case(benchmark::State &state, AesCase c) {
    const size_t len = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buf(len, 0x5a);
    uint8_t iv[16], tag[kTagLen], block[16];
    std::memcpy(iv, kIv, sizeof iv);
    mbedtls_aes_context aes;
    mbedtls_gcm_context gcm;
    mbedtls_ccm_context ccm;
    mbedtls_aes_init(&aes);
    mbedtls_gcm_init(&gcm);
    mbedtls_ccm_init(&ccm);
    const unsigned bits = c.key_len * 8;
    // CTR, GCM and CCM use the forward cipher in both directions, so only CBC decryption needs the
    // decryption schedule.
    if (c.mode == Mode::CbcDecrypt)
        mbedtls_aes_setkey_dec(&aes, kKey, bits);
    else
        mbedtls_aes_setkey_enc(&aes, kKey, bits);
    mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, kKey, bits);
    mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, kKey, bits);
    // ctr_off, iv and block together carry the CTR stream from call to call. ctr_off is the
    // position inside block and returns to 0 after each call, since the sizes are multiples of 16.
    size_t ctr_off = 0;
    Bytes want_tag;
    const Bytes want = openssl_once(c, static_cast<uint32_t>(len), &want_tag);
    bool first = true;
    for (auto _ : state) {
        switch (c.mode) {
        case Mode::CbcEncrypt:
            mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, len, iv, buf.data(), buf.data());
            break;
        case Mode::CbcDecrypt:
            mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, len, iv, buf.data(), buf.data());
            break;
        case Mode::Ctr:
            mbedtls_aes_crypt_ctr(&aes, len, &ctr_off, iv, block, buf.data(), buf.data());
            break;
        case Mode::Gcm:
            ++iv[kAeIvLen - 1];
            mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, len, iv, kAeIvLen, nullptr, 0, buf.data(), buf.data(),
                                      kTagLen, tag);
            break;
        case Mode::Ccm:
            ++iv[kAeIvLen - 1];
            mbedtls_ccm_encrypt_and_tag(&ccm, len, iv, kAeIvLen, nullptr, 0, buf.data(), buf.data(), tag, kTagLen);
            break;
        }
        if (first) {
            // The one unmeasured look at the output; the run stops on a mismatch.
            first = false;
            // Only the first output can match, as later passes work on changed data. Leaving by
            // break, not return, lets the three contexts below be freed.
            if (!vesk::bench::check_output(state, buf == want && (!is_ae(c.mode) || Bytes(tag, tag + kTagLen) == want_tag)))
                break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(len));
    mbedtls_aes_free(&aes);
    mbedtls_gcm_free(&gcm);
    mbedtls_ccm_free(&ccm);
}

// Runs during static initialisation, so the cases exist before main starts the benchmarks. The
// lambdas copy c and path because they are called long after these loops have ended.
const int kRegistered = [] {
    using vesk::bench::Peer;
    for (const AesCase &c : kCases) {
        auto cases = vesk::bench::register_family(c.name,
                                                  {[c](benchmark::State &s) { basalt_case(s, c, Path::Native); },
                                                   [c](benchmark::State &s) { openssl_case(s, c); },
                                                   [c](benchmark::State &s) { mbedtls_case(s, c); }},
                                                  kSizes, benchmark::kNanosecond);
        for (auto *b : cases) b->MinTime(0.1);
        // The pinned paths beside the native one.
        for (Path path : {Path::Vector, Path::Scalar})
            vesk::bench::add_case(c.name, Peer::Basalt, vesk::bench::path_word(path),
                                  [c, path](benchmark::State &s) { basalt_case(s, c, path); }, kSizes)
                ->MinTime(0.1);
    }
    return 0;
}();

}  // namespace
