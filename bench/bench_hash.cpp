// Digests and HMAC: basalt (through its bound tables) beside OpenSSL's EVP
// and mbedTLS, at 64 bytes, 1 KiB and 8 KiB. Every iteration is a whole
// computation, and every library reuses one context: a digest is a fresh
// start on it (basalt's Reset, OpenSSL's DigestInit, mbedTLS's starts), the
// data and the final; an HMAC sets its key up afresh on it (basalt's
// one-shot vesk_SW_Hmac, which keeps no context between calls). Before
// timing, each library's result is compared once with OpenSSL's.
#include <benchmark/benchmark.h>
#include <mbedtls/md.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include <openssl/hmac.h>

#include "basalt_binding.h"

namespace {

using vesk::bench::BasaltBinding;
using vesk::bench::Path;
using Bytes = std::vector<uint8_t>;

// Message lengths in bytes. Each one reaches a benchmark as state.range(0), and the same number
// sizes the oracle's message.
const std::vector<int64_t> kSizes = {64, 1024, 8192};

// One algorithm under the identifier each library knows it by. The three identifiers of a row must
// name the same algorithm, because the checks compare the libraries' results byte for byte.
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

// One key for all libraries and for the oracle. At 32 bytes it is shorter than SHA-256's 64-byte
// block, so HMAC pads it with zeros rather than hashing it first.
const uint8_t kKey[32] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5,
                          0xb4, 0xc3, 0xd2, 0xe1, 0xf0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                          0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};

// ---- basalt

struct BasaltHash {
    // Declared before ops because members are built in order and the constructor reads the table
    // pointer out of h.
    BasaltBinding h{Path::Native};
    basalt_hash_ops *ops = nullptr;
    BasaltHash() { ops = h.root()->hash_ops; }
};

// OpenSSL's digest or HMAC of n bytes of 0x5a: the oracle.
Bytes openssl_once(const HashCase &c, size_t n, bool hmac) {
    // The length and the fill byte must match the msg buffers of the benchmarks, or every check
    // would fail.
    const Bytes msg(n, 0x5a);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const EVP_MD *md = EVP_get_digestbyname(c.openssl);
    // An unknown name gives an empty result, which never equals a real digest, so the case stops
    // at its check instead of passing unchecked.
    if (md == nullptr) return {};
    if (hmac)
        HMAC(md, kKey, sizeof kKey, msg.data(), msg.size(), out, &len);
    else
        EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr);
    return Bytes(out, out + len);
}

void basalt_digest(benchmark::State &state, HashCase c) {
    BasaltHash b;
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    // 64 bytes hold the longest digest used here, that of SHA-512.
    uint8_t out[64];
    vesk_SW_hash_ctx *ctx = nullptr;
    vesk_iovec in{msg.data(), static_cast<uint32_t>(msg.size())};
    vesk_iovec ov{out, sizeof out};
    // The list holds the address of ov, so a later write to ov.len is seen through it and the list
    // need not be rebuilt.
    vesk_SW_iovec_list list{&ov, 1};
    // One whole computation ahead of the timing, on the context that the loop then reuses. The
    // chain stops at the first nonzero status.
    if (b.ops->vesk_SW_Hash_Init(&ctx, c.id) != 0 || b.ops->vesk_SW_Hash_Update(ctx, &in, 1) != 0 ||
        b.ops->vesk_SW_Hash_Final(ctx, &list) != 0) {
        b.ops->vesk_SW_Hash_DeInit(&ctx);
        return state.SkipWithError("basalt digest failed");
    }
    // The comparison covers the length too: it holds for SHA-1 only if Final has brought ov.len
    // down from 64 to 20.
    if (vesk::bench::check_output(state, Bytes(out, out + ov.len) == openssl_once(c, msg.size(), false))) {
        for (auto _ : state) {
            // Final leaves the digest's length here, so the full capacity is put back before the
            // next one. Otherwise a SHA-256 pass would offer 32 bytes instead of 64.
            ov.len = sizeof out;
            // The context has always been through a Final by now, from the check above or from the
            // previous iteration, so Reset has to come before new data.
            if (b.ops->vesk_SW_Hash_Reset(ctx) != 0 || b.ops->vesk_SW_Hash_Update(ctx, &in, 1) != 0 ||
                b.ops->vesk_SW_Hash_Final(ctx, &list) != 0) {
                state.SkipWithError("basalt digest failed");
                // Leaves the loop rather than the function, so that the context is still released
                // below.
                break;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    b.ops->vesk_SW_Hash_DeInit(&ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void basalt_hmac(benchmark::State &state, HashCase c) {
    BasaltHash b;
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[64];
    vesk_iovec in{msg.data(), static_cast<uint32_t>(msg.size())};
    vesk_iovec ov{out, sizeof out};
    vesk_SW_iovec_list list{&ov, 1};
    // No context outlives this call, so the early returns in this function have nothing to
    // release.
    if (b.ops->vesk_SW_Hmac(kKey, sizeof kKey, &in, 1, &list, c.id) != 0)
        return state.SkipWithError("basalt HMAC failed");
    if (!vesk::bench::check_output(state, Bytes(out, out + ov.len) == openssl_once(c, msg.size(), true))) return;
    for (auto _ : state) {
        ov.len = sizeof out;
        if (b.ops->vesk_SW_Hmac(kKey, sizeof kKey, &in, 1, &list, c.id) != 0)
            return state.SkipWithError("basalt HMAC failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// ---- OpenSSL (fetched once, context reused)

void openssl_digest(benchmark::State &state, HashCase c) {
    EVP_MD *md = EVP_MD_fetch(nullptr, c.openssl, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        // A failed fetch is reported from inside the loop, so it shares the exit and the clean-up
        // below with a failed start.
        if (md == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
            state.SkipWithError("OpenSSL digest unavailable");
            break;
        }
        EVP_DigestUpdate(ctx, msg.data(), msg.size());
        EVP_DigestFinal_ex(ctx, out, &n);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // Reached on failure as well. Both free functions accept null, which covers a fetch that found
    // nothing.
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

void openssl_hmac(benchmark::State &state, HashCase c) {
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // The parameter constructor wants a writable char pointer, hence the copy. It stores only that
    // pointer, and the length 0 makes it measure the string itself, so digest must live as long as
    // params is used.
    std::string digest = c.openssl;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
                           OSSL_PARAM_construct_end()};
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[EVP_MAX_MD_SIZE];
    size_t n = 0;
    for (auto _ : state) {
        // Handing over the key at every init makes OpenSSL repeat the key setup in each iteration,
        // as the other two libraries do. With a null key it would keep the earlier one.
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

// ---- mbedTLS (one md context, set up once)

void mbedtls_case(benchmark::State &state, HashCase c, bool hmac) {
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(c.mbedtls);
    mbedtls_md_context_t ctx;
    // Puts the context in a state that mbedtls_md_free accepts, which the failure path below needs
    // even when setup never ran.
    mbedtls_md_init(&ctx);
    std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5a);
    uint8_t out[64];
    // One whole computation on the shared context, used for the first check and for the timed loop
    // alike, so both run the same calls. It yields false at the first call that fails.
    auto once = [&] {
        if (hmac)
            return mbedtls_md_hmac_starts(&ctx, kKey, sizeof kKey) == 0 &&
                   mbedtls_md_hmac_update(&ctx, msg.data(), msg.size()) == 0 && mbedtls_md_hmac_finish(&ctx, out) == 0;
        return mbedtls_md_starts(&ctx) == 0 && mbedtls_md_update(&ctx, msg.data(), msg.size()) == 0 &&
               mbedtls_md_finish(&ctx, out) == 0;
    };
    // The order matters: info is tested before setup uses it, and setup must succeed before once()
    // runs. The last setup argument reserves the HMAC state, without which the hmac calls would be
    // refused.
    if (info == nullptr || mbedtls_md_setup(&ctx, info, hmac ? 1 : 0) != 0 || !once()) {
        mbedtls_md_free(&ctx);
        return state.SkipWithError("mbedTLS digest failed");
    }
    // The finish calls report no length, so the digest's size comes from the algorithm's
    // description.
    const size_t size = mbedtls_md_get_size(info);
    if (vesk::bench::check_output(state, Bytes(out, out + size) == openssl_once(c, msg.size(), hmac))) {
        for (auto _ : state) {
            if (!once()) {
                state.SkipWithError("mbedTLS digest failed");
                break;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    mbedtls_md_free(&ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void mbedtls_digest(benchmark::State &state, HashCase c) { mbedtls_case(state, c, false); }
void mbedtls_hmac(benchmark::State &state, HashCase c) { mbedtls_case(state, c, true); }

// The initializer runs during static initialization, which is what registers the cases; the 0 it
// returns has no use of its own.
const int kRegistered = [] {
    using vesk::bench::register_family;
    using Fn = void (*)(benchmark::State &, HashCase);
    // The functions carry no library name here, so their position is what tells them apart. Both
    // arrays keep the order basalt, OpenSSL, mbedTLS.
    const Fn digest[] = {basalt_digest, openssl_digest, mbedtls_digest};
    const Fn hmac[] = {basalt_hmac, openssl_hmac, mbedtls_hmac};
    for (const HashCase &c : kDigests) register_family(c.name, c, digest, kSizes, benchmark::kNanosecond);
    for (const HashCase &c : kHmacs) register_family(c.name, c, hmac, kSizes, benchmark::kNanosecond);
    return 0;
}();

}  // namespace
