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
// probe twin, without the slot's byte conversions. One key per size,
// made once by OpenSSL and loaded into all three; before timing, each
// basalt result is compared once with OpenSSL's raw operation.
#include <benchmark/benchmark.h>
#include <mbedtls/bignum.h>
#include <mbedtls/rsa.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_basalt.h"

namespace {

using vesk::bench::BasaltBinding;
using vesk::bench::Path;
using Bytes = std::vector<uint8_t>;

const int kSizes[] = {1024, 2048, 3072, 4096};

struct Key {
    EVP_PKEY *pkey = nullptr;
    Bytes n, e, d, p, q;
    Bytes message;  // below n
};

Bytes bn_bytes(const EVP_PKEY *pkey, const char *name, size_t len) {
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &bn);
    Bytes out(len);
    BN_bn2binpad(bn, out.data(), static_cast<int>(len));
    BN_free(bn);
    return out;
}

const Key &key_for(int bits) {
    static std::map<int, Key> keys;
    auto it = keys.find(bits);
    if (it != keys.end()) return it->second;
    Key k;
    k.pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    const size_t len = static_cast<size_t>(bits) / 8;
    k.n = bn_bytes(k.pkey, OSSL_PKEY_PARAM_RSA_N, len);
    k.e = bn_bytes(k.pkey, OSSL_PKEY_PARAM_RSA_E, 4);
    k.d = bn_bytes(k.pkey, OSSL_PKEY_PARAM_RSA_D, len);
    k.p = bn_bytes(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, len / 2);
    k.q = bn_bytes(k.pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, len / 2);
    k.message.assign(len, 0);
    for (size_t i = 1; i < len; ++i) k.message[i] = static_cast<uint8_t>(i * 131 + 7);
    return keys.emplace(bits, std::move(k)).first->second;
}

// ---- basalt

struct BasaltRsa {
    BasaltBinding h;
    basalt_rsa_ops *rsa = nullptr;
    vesk_bigint n{}, e{}, d{};
    vesk_rsa_key key{};

    BasaltRsa(const Key &k, Path path) : h(path) {
        rsa = h.root()->rsa_ops;
        basalt_bigint_ops *big = h.root()->bigint_ops;
        big->vesk_SW_BIGINT_read_unsigned_bin(&n, k.n.data(), static_cast<uint32_t>(k.n.size()));
        big->vesk_SW_BIGINT_read_unsigned_bin(&e, k.e.data(), static_cast<uint32_t>(k.e.size()));
        big->vesk_SW_BIGINT_read_unsigned_bin(&d, k.d.data(), static_cast<uint32_t>(k.d.size()));
        key.n = &n;
        key.e = &e;
        key.d = &d;
    }
    uint32_t run(uint32_t mode, const Bytes &in, Bytes &out) {
        key.type = mode == SW_RSA_MODE_PRIVATE ? VESK_RSA_KEY_PRIVATE : VESK_RSA_KEY_PUBLIC;
        uint32_t len = static_cast<uint32_t>(out.size());
        return rsa->vesk_SW_RSA_exptmod(&key, in.data(), static_cast<uint32_t>(in.size()), out.data(), &len, mode);
    }
};

Bytes openssl_raw(const Key &k, bool priv);

void basalt_op(benchmark::State &state, uint32_t mode) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    BasaltRsa b(k, Path::Native);
    Bytes out(k.n.size());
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
    BasaltRsa b(k, path);
    using Fn = int32_t (*)(uint32_t, uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t,
                           uint32_t);
    const Fn exp_on = reinterpret_cast<Fn>(b.h.probe("probe_rsa_blinded_exp_on"));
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
    for (uint32_t j = 0; j < w; ++j)
        for (int i = 0; i < 4; ++i) be[4 * w - 1 - (4 * j + i)] = static_cast<uint8_t>(out[j] >> (8 * i));
    if (!vesk::bench::check_output(state, Bytes(be.end() - static_cast<long>(k.n.size()), be.end()) ==
                                              openssl_raw(k, true)))
        return;
    for (auto _ : state) {
        if (exp(out.data(), m.limbs, b.d.limbs, b.n.limbs, w, dw) != 0) return state.SkipWithError("basalt failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- OpenSSL

void openssl_op(benchmark::State &state, bool priv) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    if ((priv ? EVP_PKEY_decrypt_init(ctx) : EVP_PKEY_encrypt_init(ctx)) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1) {
        EVP_PKEY_CTX_free(ctx);
        return state.SkipWithError("OpenSSL raw RSA unavailable");
    }
    Bytes out(k.n.size());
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
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    Bytes out(k.n.size());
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
    BIGNUM *n = BN_bin2bn(k.n.data(), static_cast<int>(k.n.size()), nullptr);
    BIGNUM *d = BN_bin2bn(k.d.data(), static_cast<int>(k.d.size()), nullptr);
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

struct MbedRsa {
    mbedtls_rsa_context rsa;
    uint8_t rng_state = 0;
    explicit MbedRsa(const Key &k) {
        mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
        mbedtls_rsa_import_raw(&rsa, k.n.data(), k.n.size(), k.p.data(), k.p.size(), k.q.data(), k.q.size(),
                               k.d.data(), k.d.size(), k.e.data(), k.e.size());
        mbedtls_rsa_complete(&rsa);
    }
    ~MbedRsa() { mbedtls_rsa_free(&rsa); }
};

void mbedtls_private(benchmark::State &state) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    MbedRsa m(k);
    Bytes out(k.n.size());
    for (auto _ : state) {
        if (mbedtls_rsa_private(&m.rsa, counter_rng, &m.rng_state, k.message.data(), out.data()) != 0)
            return state.SkipWithError("mbedtls_rsa_private failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void mbedtls_public(benchmark::State &state) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    MbedRsa m(k);
    Bytes out(k.n.size());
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
    mbedtls_mpi_read_binary(&n, k.n.data(), k.n.size());
    mbedtls_mpi_read_binary(&d, k.d.data(), k.d.size());
    mbedtls_mpi_read_binary(&msg, k.message.data(), k.message.size());
    for (auto _ : state) {
        mbedtls_mpi_exp_mod(&r, &msg, &d, &n, &rr);
        benchmark::DoNotOptimize(&r);
    }
    for (mbedtls_mpi *x : {&n, &d, &msg, &r, &rr}) mbedtls_mpi_free(x);
}

const int kRegistered = [] {
    using vesk::bench::add_case;
    using vesk::bench::Peer;
    using Fn = void (*)(benchmark::State &);
    struct Family {
        const char *name;
        Fn by[3];
    };
    // The private rows: basalt's is the blinded non-CRT operation the system
    // requires, beside each peer's own (CRT) and, like for like, beside the
    // peers' non-CRT constant-time exponentiation.
    const Family families[] = {
        {"rsa_private_blinded_noncrt_vs_crt", {basalt_private, openssl_private, mbedtls_private}},
        {"rsa_private_noncrt", {basalt_private, openssl_noncrt, mbedtls_noncrt}},
        {"rsa_public", {basalt_public, openssl_public, mbedtls_public}},
    };
    const std::vector<int64_t> sizes(std::begin(kSizes), std::end(kSizes));
    for (const Family &f : families) {
        add_case(f.name, Peer::Basalt, "native", f.by[0], sizes)->Unit(benchmark::kMicrosecond);
        if (f.by[0] == basalt_private)
            for (Path path : {Path::Vector, Path::Scalar})
                add_case(f.name, Peer::Basalt, vesk::bench::path_word(path),
                         [path](benchmark::State &s) { basalt_private_pinned(s, path); }, sizes)
                    ->Unit(benchmark::kMicrosecond);
        add_case(f.name, Peer::OpenSsl, "", f.by[1], sizes)->Unit(benchmark::kMicrosecond);
        add_case(f.name, Peer::MbedTls, "", f.by[2], sizes)->Unit(benchmark::kMicrosecond);
    }
    return 0;
}();

}  // namespace
