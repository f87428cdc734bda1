// DES and triple DES: basalt (through its bound tables) beside OpenSSL's EVP
// ciphers and mbedTLS. Bulk cases run a 4 KiB buffer through one keyed
// context, chaining across iterations; the setup cases pay for a fresh key
// and one block each iteration (basalt builds its schedule at the first
// data call, so that is where its key cost shows).
#include <benchmark/benchmark.h>
#include <mbedtls/des.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>
#include <vector>

#include "basalt_binding.h"

namespace {

using vesk::bench::BasaltBinding;
using vesk::bench::Path;

// Times DES and triple DES in three libraries, in two kinds of run. The bulk functions key a
// context once and transform one buffer in place, each pass taking the last pass's output, while
// the set-up functions redo the keying inside the loop. Case rows are written in basalt's
// constants, which the OpenSSL and mbedTLS code translates into its own ciphers, directions and
// schedules. basalt's first bulk output is compared with openssl_once, so both must begin with the
// same key, IV and 0x5a fill.
constexpr int64_t kBulkBytes = 4096;

struct DesCase {
    const char *name;
    uint32_t alg;
    uint32_t mode;
    uint32_t dir;
};

const DesCase kBulkCases[] = {
    {"des_ecb_encrypt", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, SW_CIPHER_DIR_ENCRYPT},
    {"des_cbc_encrypt", SW_DES_ALG_DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_ENCRYPT},
    {"des_cbc_decrypt", SW_DES_ALG_DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_DECRYPT},
    {"3des_ecb_encrypt", SW_DES_ALG_3DES, SW_CIPHER_MODE_ECB, SW_CIPHER_DIR_ENCRYPT},
    {"3des_cbc_encrypt", SW_DES_ALG_3DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_ENCRYPT},
    {"3des_cbc_decrypt", SW_DES_ALG_3DES, SW_CIPHER_MODE_CBC, SW_CIPHER_DIR_DECRYPT},
};

const DesCase kSetupCases[] = {
    {"des_key_and_one_block", SW_DES_ALG_DES, SW_CIPHER_MODE_ECB, SW_CIPHER_DIR_ENCRYPT},
    {"3des_key_and_one_block", SW_DES_ALG_3DES, SW_CIPHER_MODE_ECB, SW_CIPHER_DIR_ENCRYPT},
};

// Single DES reads the first 8 bytes; triple DES reads all 24 as three 8-byte keys in a row.
const uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x23, 0x45, 0x67, 0x89,
                          0xab, 0xcd, 0xef, 0x01, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23};
const uint8_t kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};

uint32_t key_len(const DesCase &c) { return c.alg == SW_DES_ALG_3DES ? 24 : 8; }

// ---- basalt

struct BasaltDes {
    BasaltBinding h{Path::Native};
    basalt_des_ops *ops = nullptr;
    vesk_SW_des_ctx *ctx = nullptr;

    BasaltDes() { ops = h.root()->des_ops; }
    ~BasaltDes() { ops->vesk_SW_DES_DeInit(&ctx); }

    // Each call runs only if the one before returned 0, so no parameter is set on a context that
    // Init refused. After a failure ctx is left as it is, for the destructor to release.
    bool open(const DesCase &c) {
        uint32_t mode = c.mode, dir = c.dir;
        return ops->vesk_SW_DES_Init(&ctx, c.alg) == 0 &&
               ops->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_MODE, &mode, sizeof mode) == 0 &&
               ops->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_DIRECTION, &dir, sizeof dir) == 0 &&
               ops->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_KEY, kKey, key_len(c)) == 0 &&
               ops->vesk_SW_DES_SetParam(ctx, SW_CIPHER_PARAM_IV, kIv, sizeof kIv) == 0;
    }
    uint32_t run(uint8_t *buf, uint32_t len) {
        vesk_iovec io{buf, len};
        vesk_SW_iovec_list list{&io, 1};
        return ops->vesk_SW_DES_CipherData(ctx, &io, 1, &list);
    }
};

std::vector<uint8_t> openssl_once(const DesCase &c, size_t len);

void basalt_bulk(benchmark::State &state, DesCase c) {
    BasaltDes d;
    if (!d.open(c)) return state.SkipWithError("basalt DES refused its parameters");
    const int64_t len = state.range(0);
    std::vector<uint8_t> buf(static_cast<size_t>(len), 0x5a);
    // This untimed call builds the key schedule as well, so the loop below measures data alone.
    if (d.run(buf.data(), static_cast<uint32_t>(len)) != 0) return state.SkipWithError("basalt DES data call failed");
    // openssl_once returns an empty vector when OpenSSL fails. That cannot equal a 4096-byte
    // buffer, so a missing oracle counts as a mismatch.
    if (!vesk::bench::check_output(state, buf == openssl_once(c, buf.size()))) return;
    for (auto _ : state) {
        if (d.run(buf.data(), static_cast<uint32_t>(len)) != 0)
            return state.SkipWithError("basalt DES data call failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}

void basalt_setup(benchmark::State &state, DesCase c) {
    BasaltDes d;
    uint8_t block[8] = {0};
    for (auto _ : state) {
        if (!d.open(c) || d.run(block, 8) != 0) return state.SkipWithError("basalt DES failed");
        // open makes a new context on each pass, so the old one is released first, inside the
        // measured time. Nulling ctx lets the next Init start just as the first did.
        d.ops->vesk_SW_DES_DeInit(&d.ctx);
        d.ctx = nullptr;
        benchmark::DoNotOptimize(block);
    }
}

// ---- OpenSSL

const EVP_CIPHER *openssl_cipher(const DesCase &c) {
    // Single DES lives in the legacy provider.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider by hand stops OpenSSL from bringing in the default one by itself.
    // Triple DES comes from the default, so it is loaded by hand too.
    static OSSL_PROVIDER *fallback = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)fallback;
    // These statics are set once, in order, on the first call, so the fetches must stay below the
    // provider loads. A failed fetch leaves null, which the callers test for.
    static EVP_CIPHER *des_ecb = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    static EVP_CIPHER *des_cbc = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    static EVP_CIPHER *ede3_ecb = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
    static EVP_CIPHER *ede3_cbc = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    if (c.alg == SW_DES_ALG_3DES) return c.mode == SW_CIPHER_MODE_CBC ? ede3_cbc : ede3_ecb;
    return c.mode == SW_CIPHER_MODE_CBC ? des_cbc : des_ecb;
}

// OpenSSL's output for one call over len bytes of 0x5a: the oracle.
std::vector<uint8_t> openssl_once(const DesCase &c, size_t len) {
    std::vector<uint8_t> buf(len, 0x5a);
    const EVP_CIPHER *cipher = openssl_cipher(c);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // Padding has to be off before the update: otherwise decryption would hold back the last
    // block, and of 4096 bytes only 4088 would be written, the last 8 staying 0x5a.
    if (cipher == nullptr ||
        EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, c.dir == SW_CIPHER_DIR_ENCRYPT ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1 || EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), static_cast<int>(len)) != 1)
        buf.clear();
    EVP_CIPHER_CTX_free(ctx);
    return buf;
}

void openssl_bulk(benchmark::State &state, DesCase c) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER *cipher = openssl_cipher(c);
    if (cipher == nullptr ||
        EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, c.dir == SW_CIPHER_DIR_ENCRYPT ? 1 : 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return state.SkipWithError("OpenSSL DES unavailable");
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const int64_t len = state.range(0);
    std::vector<uint8_t> buf(static_cast<size_t>(len), 0x5a);
    int n = 0;
    for (auto _ : state) {
        EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), static_cast<int>(len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
    EVP_CIPHER_CTX_free(ctx);
}

void openssl_setup(benchmark::State &state, DesCase c) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER *cipher = openssl_cipher(c);
    uint8_t block[8] = {0};
    int n = 0;
    for (auto _ : state) {
        // Passing cipher and key on each pass makes OpenSSL build the schedule anew. The null IV
        // and the fixed direction 1 fit because kSetupCases holds only ECB encryption.
        if (cipher == nullptr || EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, nullptr, 1) != 1) {
            state.SkipWithError("OpenSSL DES unavailable");
            // Leaves the loop without returning, so the context is still freed below.
            break;
        }
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, block, &n, block, 8);
        benchmark::DoNotOptimize(block);
    }
    EVP_CIPHER_CTX_free(ctx);
}

// ---- mbedTLS (ECB is one block per call in its interface)

struct MbedDes {
    mbedtls_des_context des;
    mbedtls_des3_context des3;
    // Both contexts are initialised though a case keys just one, so that the destructor can free
    // both without asking which was used.
    MbedDes() {
        mbedtls_des_init(&des);
        mbedtls_des3_init(&des3);
    }
    ~MbedDes() {
        mbedtls_des_free(&des);
        mbedtls_des3_free(&des3);
    }
    // The mbedTLS ECB calls take no direction, as it lies in the key schedule. run must therefore
    // get the same case that key was given.
    void key(const DesCase &c) {
        const bool enc = c.dir == SW_CIPHER_DIR_ENCRYPT;
        if (c.alg == SW_DES_ALG_3DES)
            enc ? mbedtls_des3_set3key_enc(&des3, kKey) : mbedtls_des3_set3key_dec(&des3, kKey);
        else
            enc ? mbedtls_des_setkey_enc(&des, kKey) : mbedtls_des_setkey_dec(&des, kKey);
    }
    // CBC writes the last ciphertext block back into iv, which chains one call to the next. ECB
    // never touches iv, so only an ECB case may pass null.
    void run(const DesCase &c, uint8_t *iv, uint8_t *buf, size_t len) {
        const int dir = c.dir == SW_CIPHER_DIR_ENCRYPT ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT;
        if (c.mode == SW_CIPHER_MODE_CBC) {
            if (c.alg == SW_DES_ALG_3DES)
                mbedtls_des3_crypt_cbc(&des3, dir, len, iv, buf, buf);
            else
                mbedtls_des_crypt_cbc(&des, dir, len, iv, buf, buf);
            return;
        }
        // len must be a multiple of 8. 4096 bytes take 512 calls; a length of 12 would make the
        // second call reach 4 bytes past the end.
        for (size_t off = 0; off < len; off += 8) {
            if (c.alg == SW_DES_ALG_3DES)
                mbedtls_des3_crypt_ecb(&des3, buf + off, buf + off);
            else
                mbedtls_des_crypt_ecb(&des, buf + off, buf + off);
        }
    }
};

void mbedtls_bulk(benchmark::State &state, DesCase c) {
    MbedDes m;
    m.key(c);
    uint8_t iv[8];
    std::memcpy(iv, kIv, sizeof iv);
    const int64_t len = state.range(0);
    std::vector<uint8_t> buf(static_cast<size_t>(len), 0x5a);
    for (auto _ : state) {
        m.run(c, iv, buf.data(), static_cast<size_t>(len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}

void mbedtls_setup(benchmark::State &state, DesCase c) {
    MbedDes m;
    uint8_t block[8] = {0};
    for (auto _ : state) {
        m.key(c);
        m.run(c, nullptr, block, 8);
        benchmark::DoNotOptimize(block);
    }
}

// Both arrays keep the order basalt, OpenSSL, mbedTLS. The bulk functions read their length from
// the registered size, but the set-up functions work on a fixed 8-byte block and ignore it, so a
// change to {8} would alter the label and not the work.
const int kRegistered = [] {
    using vesk::bench::register_family;
    using Fn = void (*)(benchmark::State &, DesCase);
    const Fn bulk[] = {basalt_bulk, openssl_bulk, mbedtls_bulk};
    const Fn setup[] = {basalt_setup, openssl_setup, mbedtls_setup};
    for (const DesCase &c : kBulkCases) register_family(c.name, c, bulk, {kBulkBytes}, benchmark::kNanosecond);
    for (const DesCase &c : kSetupCases) register_family(c.name, c, setup, {8}, benchmark::kNanosecond);
    return 0;
}();

}  // namespace
