// Raw RSA key operations at 1024 to 4096 bits: basalt (slot C10, the
// blinded non-CRT private operation and the public one) beside OpenSSL and
// mbedTLS.
//
//   rsa_private_blinded_noncrt_vs_crt/<peer>/<bits>
//                                     each library's own private operation:
//                                     basalt non-CRT and blinded, OpenSSL and
//                                     mbedTLS with CRT and their blinding
//   rsa_private_noncrt/<peer>/<bits>  m^d mod n in constant time without CRT:
//                                     basalt's private operation again,
//                                     BN_mod_exp_mont_consttime, mbedtls_mpi_exp_mod
//   rsa_public/<peer>/<bits>          e = 65537
//
// basalt's private rows run on three paths: native (the slot, on AVX2
// where the processor has it), vector (the same blinded exponentiation on
// the SSE2 kernel, as an x86 processor without AVX2 runs it) and scalar (on
// the word-serial kernel alone); the pinned ones are reached through the
// trampoline twin, without the slot's byte conversions. One key per size,
// made once by OpenSSL and loaded into all three; before timing, each
// basalt result is compared once with OpenSSL's raw operation.
#include <benchmark/benchmark.h>
#include <mbedtls/bignum.h>
#include <mbedtls/rsa.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <vector>

#include "registration.h"
#include "rsa_setup.h"
#include "support/endian.h"

namespace {

using vesk::bench::Bytes;
using vesk::bench::Path;
using vesk::bench::rsa_key;

struct Key {
    const vesk::bench::RsaKey *parts = nullptr;
    Bytes message;  // below n
};

const Key &key_for(int bits) {
    static std::map<int, Key> keys;
    auto it = keys.find(bits);
    if (it != keys.end()) return it->second;
    Key k;
    k.parts = &rsa_key(bits);
    const size_t len = static_cast<size_t>(bits) / 8;
    k.message.assign(len, 0);
    for (size_t i = 1; i < len; ++i) k.message[i] = static_cast<uint8_t>(i * 131 + 7);
    return keys.emplace(bits, std::move(k)).first->second;
}

// ---- basalt

struct BasaltRsa : vesk::bench::BasaltRsaKey {
    using BasaltRsaKey::BasaltRsaKey;
    uint32_t run(uint32_t mode, const Bytes &in, Bytes &out) {
        key.type = mode == SW_RSA_MODE_PRIVATE ? VESK_RSA_KEY_PRIVATE : VESK_RSA_KEY_PUBLIC;
        uint32_t len = static_cast<uint32_t>(out.size());
        return rsa->vesk_SW_RSA_exptmod(&key, in.data(), static_cast<uint32_t>(in.size()), out.data(), &len, mode);
    }
};

Bytes openssl_raw(const Key &k, bool priv);

void basalt_op(benchmark::State &state, uint32_t mode) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    BasaltRsa b(*k.parts);
    Bytes out(k.parts->n.size());
    if (b.run(mode, k.message, out) != 0) return state.SkipWithError("basalt exptmod failed");
    if (!vesk::bench::check_output(state, out == openssl_raw(k, mode == SW_RSA_MODE_PRIVATE))) return;
    for (auto _ : state) {
        if (b.run(mode, k.message, out) != 0) return state.SkipWithError("basalt exptmod failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void basalt_private(benchmark::State &state) { basalt_op(state, SW_RSA_MODE_PRIVATE); }
void basalt_public(benchmark::State &state) { basalt_op(state, SW_RSA_MODE_PUBLIC); }

// The same blinded exponentiation on a pinned kernel: SSE2 for the vector
// path, the word-serial one for the scalar path.
void basalt_private_pinned(benchmark::State &state, Path path) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    BasaltRsa b(*k.parts, path);
    using Fn = int32_t (*)(uint32_t, uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t,
                           uint32_t);
    const Fn exp_on = reinterpret_cast<Fn>(b.h.trampoline("trampoline_rsa_blinded_exp_on"));
    const uint32_t kernel = path == Path::Vector ? 1 : 0;  // SSE2, words
    auto exp = [&](uint32_t *out, const uint32_t *m, const uint32_t *d, const uint32_t *n, uint32_t w, uint32_t dw) {
        return exp_on(kernel, out, m, d, n, w, dw);
    };
    vesk_bigint m{};
    b.h.root()->bigint_ops->vesk_SW_BIGINT_read_unsigned_bin(&m, k.message.data(),
                                                             static_cast<uint32_t>(k.message.size()));
    const uint32_t w = static_cast<uint32_t>(b.n.used), dw = static_cast<uint32_t>(b.d.used);
    for (uint32_t j = static_cast<uint32_t>(m.used); j < w; ++j) m.limbs[j] = 0;
    std::vector<uint32_t> out(w);
    if (exp(out.data(), m.limbs, b.d.limbs, b.n.limbs, w, dw) != 0) return state.SkipWithError("basalt failed");
    Bytes be(4 * w);
    for (uint32_t j = 0; j < w; ++j) vsup_store_be32(be.data() + 4 * (w - 1 - j), out[j]);
    const size_t len = k.parts->n.size();
    if (!vesk::bench::check_output(state, Bytes(be.end() - static_cast<long>(len), be.end()) == openssl_raw(k, true)))
        return;
    for (auto _ : state) {
        if (exp(out.data(), m.limbs, b.d.limbs, b.n.limbs, w, dw) != 0) return state.SkipWithError("basalt failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- OpenSSL

void openssl_op(benchmark::State &state, bool priv) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.parts->pkey, nullptr);
    if ((priv ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_encrypt_init(ctx)) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1) {
        EVP_PKEY_CTX_free(ctx);
        return state.SkipWithError("OpenSSL raw RSA unavailable");
    }
    Bytes out(k.parts->n.size());
    for (auto _ : state) {
        size_t len = out.size();
        int rc = priv ? EVP_PKEY_decrypt(ctx, out.data(), &len, k.message.data(), k.message.size())
                      : EVP_PKEY_encrypt(ctx, out.data(), &len, k.message.data(), k.message.size());
        if (rc != 1) {
            state.SkipWithError("OpenSSL raw RSA failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(ctx);
}

void openssl_private(benchmark::State &state) { openssl_op(state, true); }

Bytes openssl_raw(const Key &k, bool priv) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.parts->pkey, nullptr);
    Bytes out(k.parts->n.size());
    size_t len = out.size();
    const bool ok = (priv ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_encrypt_init(ctx)) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                    (priv ? EVP_PKEY_decrypt(ctx, out.data(), &len, k.message.data(), k.message.size())
                          : EVP_PKEY_encrypt(ctx, out.data(), &len, k.message.data(), k.message.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(len);
    return out;
}
void openssl_public(benchmark::State &state) { openssl_op(state, false); }

void openssl_noncrt(benchmark::State &state) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    const vesk::bench::RsaKey &key = *k.parts;
    BIGNUM *n = BN_bin2bn(key.n.data(), static_cast<int>(key.n.size()), nullptr);
    BIGNUM *d = BN_bin2bn(key.d.data(), static_cast<int>(key.d.size()), nullptr);
    BIGNUM *m = BN_bin2bn(k.message.data(), static_cast<int>(k.message.size()), nullptr);
    BIGNUM *r = BN_new();
    BN_CTX *bn_ctx = BN_CTX_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, n, bn_ctx);
    for (auto _ : state) {
        BN_mod_exp_mont_consttime(r, m, d, n, bn_ctx, mont);
        benchmark::DoNotOptimize(r);
    }
    BN_MONT_CTX_free(mont);
    BN_CTX_free(bn_ctx);
    BN_free(r);
    BN_free(m);
    BN_free(d);
    BN_free(n);
}

// ---- mbedTLS

int counter_rng(void *state, unsigned char *out, size_t len) {
    auto *c = static_cast<uint8_t *>(state);
    // The counter is a single byte and wraps from 255 to 0. From 0, the first output is 167 + 13 =
    // 180 and the second 347 - 256 = 91. The factor is odd, so all 256 values appear before the
    // sequence repeats.
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(++*c * 167 + 13);
    return 0;
}

struct MbedRsa : vesk::bench::MbedRsaKey {
    uint8_t rng_state = 0;
    explicit MbedRsa(const Key &k) : MbedRsaKey(*k.parts, MBEDTLS_RSA_PKCS_V15, 0) {}
};

void mbedtls_private(benchmark::State &state) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    MbedRsa m(k);
    Bytes out(k.parts->n.size());
    for (auto _ : state) {
        if (mbedtls_rsa_private(&m.rsa, counter_rng, &m.rng_state, k.message.data(), out.data()) != 0)
            return state.SkipWithError("mbedtls_rsa_private failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void mbedtls_public(benchmark::State &state) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    MbedRsa m(k);
    Bytes out(k.parts->n.size());
    for (auto _ : state) {
        if (mbedtls_rsa_public(&m.rsa, k.message.data(), out.data()) != 0)
            return state.SkipWithError("mbedtls_rsa_public failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void mbedtls_noncrt(benchmark::State &state) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    mbedtls_mpi n, d, msg, r, rr;
    for (mbedtls_mpi *x : {&n, &d, &msg, &r, &rr}) mbedtls_mpi_init(x);
    mbedtls_mpi_read_binary(&n, k.parts->n.data(), k.parts->n.size());
    mbedtls_mpi_read_binary(&d, k.parts->d.data(), k.parts->d.size());
    mbedtls_mpi_read_binary(&msg, k.message.data(), k.message.size());
    for (auto _ : state) {
        mbedtls_mpi_exp_mod(&r, &msg, &d, &n, &rr);
        benchmark::DoNotOptimize(&r);
    }
    for (mbedtls_mpi *x : {&n, &d, &msg, &r, &rr}) mbedtls_mpi_free(x);
}

const int kRegistered = [] {
    using vesk::bench::kRsaSizes;
    using vesk::bench::register_family;
    // The private rows: basalt's is the blinded non-CRT operation the system
    // requires, beside each peer's own (CRT) and, like for like, beside the
    // peers' non-CRT constant-time exponentiation; basalt's pinned kernels
    // run beside the native one.
    const char *const private_rows[] = {"rsa_private_blinded_noncrt_vs_crt", "rsa_private_noncrt"};
    register_family(private_rows[0], {basalt_private, openssl_private, mbedtls_private}, kRsaSizes);
    register_family(private_rows[1], {basalt_private, openssl_noncrt, mbedtls_noncrt}, kRsaSizes);
    for (const char *name : private_rows)
        for (Path path : {Path::Vector, Path::Scalar})
            vesk::bench::add_case(name, vesk::bench::Peer::Basalt, vesk::bench::path_word(path),
                                  [path](benchmark::State &s) { basalt_private_pinned(s, path); }, kRsaSizes)
                ->Unit(benchmark::kMicrosecond);
    register_family("rsa_public", {basalt_public, openssl_public, mbedtls_public}, kRsaSizes);
    return 0;
}();

}  // namespace
