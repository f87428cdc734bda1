// Raw RSA key operations at 1024 to 4096 bits: basalt (slot C10, the
// blinded non-CRT private operation and the public one) beside OpenSSL and
// mbedTLS.
//
//   rsa_private/<peer>/<bits>         each library's own private operation:
//                                     basalt non-CRT and blinded, OpenSSL and
//                                     mbedTLS with CRT and their blinding
//   rsa_private_noncrt/<peer>/<bits>  m^d mod n in constant time without CRT:
//                                     basalt's private operation again,
//                                     BN_mod_exp_mont_consttime, mbedtls_mpi_exp_mod
//   rsa_public/<peer>/<bits>          e = 65537
//
// One key per size, made once by OpenSSL and loaded into all three.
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

namespace {

using vesk::bench::Bytes;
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

void basalt_op(benchmark::State &state, uint32_t mode) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    BasaltRsa b(*k.parts);
    Bytes out(k.parts->n.size());
    for (auto _ : state) {
        if (b.run(mode, k.message, out) != 0) return state.SkipWithError("basalt exptmod failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void basalt_private(benchmark::State &state) { basalt_op(state, SW_RSA_MODE_PRIVATE); }
void basalt_public(benchmark::State &state) { basalt_op(state, SW_RSA_MODE_PUBLIC); }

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
    register_family("rsa_private", {basalt_private, openssl_private, mbedtls_private}, kRsaSizes);
    register_family("rsa_private_noncrt", {basalt_private, openssl_noncrt, mbedtls_noncrt}, kRsaSizes);
    register_family("rsa_public", {basalt_public, openssl_public, mbedtls_public}, kRsaSizes);
    return 0;
}();

}  // namespace
