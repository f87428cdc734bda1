// Digests and HMAC: basalt (through its bound tables) beside OpenSSL's EVP
// and mbedTLS. Every iteration is a whole computation: a digest of 8 KiB
// (init, update, final, and basalt's deinit), or an HMAC of 1 KiB with its
// key set up afresh (basalt's one-shot vesk_SW_Hmac).
#include <benchmark/benchmark.h>
#include <mbedtls/md.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using vesk::test::BasaltHarness;

// With 64-byte blocks, as in SHA-1 and SHA-256, this is 128 blocks plus one for padding; SHA-512
// has 128-byte blocks and needs 64 plus one.
constexpr int64_t kDigestBytes = 8192;
// For HMAC-SHA256 the inner hash covers 64 + 1024 bytes and takes 18 blocks with padding, the
// outer one 64 + 32 bytes and 2 blocks. The fixed cost is therefore small but visible.
constexpr int64_t kHmacBytes = 1024;

// Names one algorithm three ways, once per library. The three must agree, or the peers would be
// timed on different hashes.
struct HashCase {
    const char *name;
    uint32_t id;
    const char *openssl;
    mbedtls_md_type_t mbedtls;
};

const HashCase kDigests[] = {
    {"sha1", SW_HASH_ALG_SHA1, "SHA1", MBEDTLS_MD_SHA1},
    {"sha256", SW_HASH_ALG_SHA256, "SHA256", MBEDTLS_MD_SHA256},
    {"sha512", SW_HASH_ALG_SHA512, "SHA512", MBEDTLS_MD_SHA512},
};
const HashCase kHmacs[] = {
    {"hmac_sha256", SW_HASH_ALG_SHA256, "SHA256", MBEDTLS_MD_SHA256},
};

// 32 bytes is shorter than SHA-256's 64-byte block, so HMAC pads the key with zeros and does not
// hash it first.
const uint8_t kKey[32] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5,
                          0xb4, 0xc3, 0xd2, 0xe1, 0xf0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                          0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};

// ---- basalt

struct BasaltHash {
    BasaltHarness h;
    basalt_hash_ops *ops = nullptr;
    BasaltHash() {
        h.bind();
        ops = h.root()->hash_ops;
    }
};

void basalt_digest(benchmark::State &state, HashCase c) {
    BasaltHash b;
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    // 64 bytes hold the longest digest in the table, SHA-512; SHA-1 fills 20 and SHA-256 fills 32.
    // The vector passed to Final states the full 64.
    uint8_t out[64];
    for (auto _ : state) {
        // Context pointer and vectors are built anew on each pass, so nothing a call may write
        // into them carries over to the next.
        vesk_SW_hash_ctx *ctx = nullptr;
        vesk_iovec in{msg.data(), static_cast<uint32_t>(msg.size())};
        vesk_iovec ov{out, sizeof out};
        vesk_SW_iovec_list list{&ov, 1};
        // || stops at the first failure, and the branch then calls DeInit before leaving, even
        // when Init was the call that failed. On success DeInit runs inside the timed loop too.
        if (b.ops->vesk_SW_Hash_Init(&ctx, c.id) != 0 || b.ops->vesk_SW_Hash_Update(ctx, &in, 1) != 0 ||
            b.ops->vesk_SW_Hash_Final(ctx, &list) != 0) {
            b.ops->vesk_SW_Hash_DeInit(&ctx);
            return state.SkipWithError("basalt digest failed");
        }
        b.ops->vesk_SW_Hash_DeInit(&ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void basalt_hmac(benchmark::State &state, HashCase c) {
    BasaltHash b;
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[64];
    for (auto _ : state) {
        vesk_iovec in{msg.data(), static_cast<uint32_t>(msg.size())};
        vesk_iovec ov{out, sizeof out};
        vesk_SW_iovec_list list{&ov, 1};
        // The one call takes key, message and output together, so no context lives between
        // iterations and the key is processed again each time.
        if (b.ops->vesk_SW_Hmac(kKey, sizeof kKey, &in, 1, &list, c.id) != 0)
            return state.SkipWithError("basalt HMAC failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- OpenSSL (fetched once, context reused)

void openssl_digest(benchmark::State &state, HashCase c) {
    // Fetching looks the algorithm up in the providers, which is slow beside a short hash, so it
    // is done once outside the loop.
    EVP_MD *md = EVP_MD_fetch(nullptr, c.openssl, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        // Init puts the reused context back to the start after the previous Final. A null md is
        // tested here, not before the loop, so that both ways out pass the frees below.
        if (md == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
            state.SkipWithError("OpenSSL digest unavailable");
            break;
        }
        EVP_DigestUpdate(ctx, msg.data(), msg.size());
        EVP_DigestFinal_ex(ctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

void openssl_hmac(benchmark::State &state, HashCase c) {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // Stays null when the fetch failed; the loop tests ctx alone, which covers both cases.
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // The parameter constructor wants a writable char pointer, hence the copy. params keeps that
    // pointer, so digest must outlive the loop. Size 0 tells OpenSSL to measure the string itself.
    std::string digest = c.openssl;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
                           OSSL_PARAM_construct_end()};
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[EVP_MAX_MD_SIZE];
    size_t n = 0;
    for (auto _ : state) {
        // Passing the key again makes OpenSSL redo the key set-up on each pass, to match the
        // one-shot calls of the other two.
        if (ctx == nullptr || EVP_MAC_init(ctx, kKey, sizeof kKey, params) != 1) {
            state.SkipWithError("OpenSSL HMAC unavailable");
            break;
        }
        EVP_MAC_update(ctx, msg.data(), msg.size());
        EVP_MAC_final(ctx, out, &n, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}

// ---- mbedTLS (one-shot entries)

void mbedtls_digest(benchmark::State &state, HashCase c) {
    // Null if the library was built without this hash; the loop then reports the error and stops
    // on its first pass.
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(c.mbedtls);
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[64];
    for (auto _ : state) {
        if (info == nullptr || mbedtls_md(info, msg.data(), msg.size(), out) != 0) {
            state.SkipWithError("mbedTLS digest failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void mbedtls_hmac(benchmark::State &state, HashCase c) {
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(c.mbedtls);
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[64];
    for (auto _ : state) {
        // The call creates, keys and releases its own context, so that work is timed as well.
        if (info == nullptr || mbedtls_md_hmac(info, kKey, sizeof kKey, msg.data(), msg.size(), out) != 0) {
            state.SkipWithError("mbedTLS HMAC failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Runs before main and registers (3 digests + 1 HMAC) x 3 peers = 12 runs, such as
// sha256/openssl/8192. The message length reaches the functions as state.range(0), and the
// HashCase is bound as the second argument. The function arrays and peers share the index p.
const int kRegistered = [] {
    using Fn = void (*)(benchmark::State &, HashCase);
    const Fn digest[] = {basalt_digest, openssl_digest, mbedtls_digest};
    const Fn hmac[] = {basalt_hmac, openssl_hmac, mbedtls_hmac};
    const char *const peers[] = {"basalt", "openssl", "mbedtls"};
    for (const HashCase &c : kDigests)
        for (int p = 0; p < 3; ++p)
            benchmark::RegisterBenchmark((std::string(c.name) + "/" + peers[p]).c_str(), digest[p], c)
                ->Arg(kDigestBytes);
    for (const HashCase &c : kHmacs)
        for (int p = 0; p < 3; ++p)
            benchmark::RegisterBenchmark((std::string(c.name) + "/" + peers[p]).c_str(), hmac[p], c)->Arg(kHmacBytes);
    return 0;
}();

}  // namespace
