// The generic curves P-224, P-256, P-384 and P-521: key generation, ECDSA
// signing and verification (of a 32-byte digest) and ECDH, basalt (slots
// E12 to E15 on a loaded context) beside OpenSSL (EC_KEY, ECDSA_do_*,
// ECDH_compute_key) and mbedTLS (ecp, ecdsa, ecdh).
//
//   ecc_keygen/<peer>/<bits>    a key pair
//   ecdsa_sign/<peer>/<bits>    one signature
//   ecdsa_verify/<peer>/<bits>  one verification
//   ecdh/<peer>/<bits>          one shared secret with a fixed peer key
//
// The keys are made once per case by each library itself; only the
// operation is timed.
#define OPENSSL_SUPPRESS_DEPRECATED  // EC_KEY: the lowest-overhead OpenSSL road
#include <benchmark/benchmark.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_curves.h"
#include "harness.h"
#include "registration.h"

namespace {

using vesk::test::BasaltHarness;

struct CurveCase {
    int bits;
    int nid;
    mbedtls_ecp_group_id mbedtls;
};

const CurveCase kCurves[] = {
    {224, NID_secp224r1, MBEDTLS_ECP_DP_SECP224R1},
    {256, NID_X9_62_prime256v1, MBEDTLS_ECP_DP_SECP256R1},
    {384, NID_secp384r1, MBEDTLS_ECP_DP_SECP384R1},
    {521, NID_secp521r1, MBEDTLS_ECP_DP_SECP521R1},
};

const CurveCase &curve_for(int64_t bits) {
    for (const CurveCase &c : kCurves)
        if (c.bits == bits) return c;
    return kCurves[1];
}

const uint8_t kDigest[32] = {0x9f, 0x86, 0xd0, 0x81, 0x88, 0x4c, 0x7d, 0x65, 0x9a, 0x2f, 0xea,
                             0xa0, 0xc5, 0x5a, 0xd0, 0x15, 0xa3, 0xbf, 0x4f, 0x1b, 0x2b, 0x0b,
                             0x82, 0x2c, 0xd1, 0x5d, 0x6c, 0x15, 0xb0, 0xf0, 0x0a, 0x08};


// ---- basalt

struct BasaltEcc {
    BasaltHarness h;
    basalt_ecc_ops *ops = nullptr;
    vesk_ecc_ctx ctx{};
    vesk_ecc_bigval d{}, peer_d{};
    vesk_ecc_point q{}, peer_q{};
    vesk_ecc_signature sig{};
    bool ok = false;

    explicit BasaltEcc(const CurveCase &c) {
        h.bind();
        ops = h.root()->ecc_ops;
        // The domain parameters as OpenSSL holds them.
        const auto t = vesk::bench::curve_texts(c.nid);
        ok = ops->vesk_SW_GENERIC_ECC_init(&ctx, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                           t[5].c_str(), 1) == 0 &&
             ops->vesk_SW_GENERIC_ECC_keypair_generate(&d, &q, &ctx) == 0 &&
             ops->vesk_SW_GENERIC_ECC_keypair_generate(&peer_d, &peer_q, &ctx) == 0 &&
             ops->vesk_SW_GENERIC_ECC_ECDSA_sign(kDigest, 32, &d, &sig, &ctx) == 0;
    }
};

void basalt_keygen(benchmark::State &state) {
    BasaltEcc b(curve_for(state.range(0)));
    if (!b.ok) return state.SkipWithError("basalt set-up failed");
    for (auto _ : state) {
        if (b.ops->vesk_SW_GENERIC_ECC_keypair_generate(&b.d, &b.q, &b.ctx) != 0)
            return state.SkipWithError("basalt key generation failed");
        benchmark::DoNotOptimize(&b.q);
    }
}

void basalt_sign(benchmark::State &state) {
    BasaltEcc b(curve_for(state.range(0)));
    if (!b.ok) return state.SkipWithError("basalt set-up failed");
    for (auto _ : state) {
        if (b.ops->vesk_SW_GENERIC_ECC_ECDSA_sign(kDigest, 32, &b.d, &b.sig, &b.ctx) != 0)
            return state.SkipWithError("basalt signing failed");
        benchmark::DoNotOptimize(&b.sig);
    }
}

void basalt_verify(benchmark::State &state) {
    BasaltEcc b(curve_for(state.range(0)));
    if (!b.ok) return state.SkipWithError("basalt set-up failed");
    for (auto _ : state) {
        if (b.ops->vesk_SW_GENERIC_ECC_ECDSA_verify(kDigest, 32, &b.q, &b.sig, &b.ctx) != 0)
            return state.SkipWithError("basalt verification failed");
    }
}

void basalt_ecdh(benchmark::State &state) {
    BasaltEcc b(curve_for(state.range(0)));
    if (!b.ok) return state.SkipWithError("basalt set-up failed");
    vesk_ecc_bigval z{};
    for (auto _ : state) {
        if (b.ops->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, &b.d, &b.peer_q, &b.ctx) != 0)
            return state.SkipWithError("basalt ECDH failed");
        benchmark::DoNotOptimize(&z);
    }
}

// ---- OpenSSL

struct OpensslEcc {
    EC_KEY *key, *peer;
    ECDSA_SIG *sig;
    explicit OpensslEcc(const CurveCase &c)
        : key(EC_KEY_new_by_curve_name(c.nid)), peer(EC_KEY_new_by_curve_name(c.nid)), sig(nullptr) {
        EC_KEY_generate_key(key);
        EC_KEY_generate_key(peer);
        sig = ECDSA_do_sign(kDigest, 32, key);
    }
    ~OpensslEcc() {
        ECDSA_SIG_free(sig);
        EC_KEY_free(key);
        EC_KEY_free(peer);
    }
};

void openssl_keygen(benchmark::State &state) {
    OpensslEcc o(curve_for(state.range(0)));
    for (auto _ : state) {
        if (EC_KEY_generate_key(o.key) != 1) return state.SkipWithError("OpenSSL key generation failed");
    }
}

void openssl_sign(benchmark::State &state) {
    OpensslEcc o(curve_for(state.range(0)));
    for (auto _ : state) {
        ECDSA_SIG *s = ECDSA_do_sign(kDigest, 32, o.key);
        if (s == nullptr) return state.SkipWithError("OpenSSL signing failed");
        ECDSA_SIG_free(s);
    }
}

void openssl_verify(benchmark::State &state) {
    OpensslEcc o(curve_for(state.range(0)));
    for (auto _ : state) {
        if (ECDSA_do_verify(kDigest, 32, o.sig, o.key) != 1) return state.SkipWithError("OpenSSL verification failed");
    }
}

void openssl_ecdh(benchmark::State &state) {
    OpensslEcc o(curve_for(state.range(0)));
    uint8_t z[66];
    for (auto _ : state) {
        if (ECDH_compute_key(z, sizeof z, EC_KEY_get0_public_key(o.peer), o.key, nullptr) <= 0)
            return state.SkipWithError("OpenSSL ECDH failed");
        benchmark::DoNotOptimize(z);
    }
}

// ---- mbedTLS

// A fast deterministic generator: the benchmark measures the curve code.
int bench_rng(void *state, unsigned char *out, size_t len) {
    uint64_t &x = *static_cast<uint64_t *>(state);
    for (size_t i = 0; i < len; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<unsigned char>(x >> 24);
    }
    return 0;
}

struct MbedtlsEcc {
    mbedtls_ecp_group grp;
    mbedtls_mpi d, peer_d, r, s, z;
    mbedtls_ecp_point q, peer_q;
    uint64_t rng = 0x9e3779b97f4a7c15ull;
    explicit MbedtlsEcc(const CurveCase &c) {
        mbedtls_ecp_group_init(&grp);
        for (mbedtls_mpi *m : {&d, &peer_d, &r, &s, &z}) mbedtls_mpi_init(m);
        mbedtls_ecp_point_init(&q);
        mbedtls_ecp_point_init(&peer_q);
        mbedtls_ecp_group_load(&grp, c.mbedtls);
        mbedtls_ecp_gen_keypair(&grp, &d, &q, bench_rng, &rng);
        mbedtls_ecp_gen_keypair(&grp, &peer_d, &peer_q, bench_rng, &rng);
        mbedtls_ecdsa_sign(&grp, &r, &s, &d, kDigest, 32, bench_rng, &rng);
    }
    ~MbedtlsEcc() {
        for (mbedtls_mpi *m : {&d, &peer_d, &r, &s, &z}) mbedtls_mpi_free(m);
        mbedtls_ecp_point_free(&q);
        mbedtls_ecp_point_free(&peer_q);
        mbedtls_ecp_group_free(&grp);
    }
};

void mbedtls_keygen(benchmark::State &state) {
    MbedtlsEcc m(curve_for(state.range(0)));
    for (auto _ : state) {
        if (mbedtls_ecp_gen_keypair(&m.grp, &m.d, &m.q, bench_rng, &m.rng) != 0)
            return state.SkipWithError("mbedTLS key generation failed");
    }
}

void mbedtls_sign(benchmark::State &state) {
    MbedtlsEcc m(curve_for(state.range(0)));
    mbedtls_mpi r, s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    for (auto _ : state) {
        if (mbedtls_ecdsa_sign(&m.grp, &r, &s, &m.d, kDigest, 32, bench_rng, &m.rng) != 0)
            return state.SkipWithError("mbedTLS signing failed");
    }
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
}

void mbedtls_verify(benchmark::State &state) {
    MbedtlsEcc m(curve_for(state.range(0)));
    for (auto _ : state) {
        if (mbedtls_ecdsa_verify(&m.grp, kDigest, 32, &m.q, &m.r, &m.s) != 0)
            return state.SkipWithError("mbedTLS verification failed");
    }
}

void mbedtls_ecdh(benchmark::State &state) {
    MbedtlsEcc m(curve_for(state.range(0)));
    for (auto _ : state) {
        if (mbedtls_ecdh_compute_shared(&m.grp, &m.z, &m.peer_q, &m.d, bench_rng, &m.rng) != 0)
            return state.SkipWithError("mbedTLS ECDH failed");
    }
}

const int kRegistered = [] {
    std::vector<int64_t> bits;
    for (const CurveCase &c : kCurves) bits.push_back(c.bits);
    using vesk::bench::register_family;
    register_family("ecc_keygen", {basalt_keygen, openssl_keygen, mbedtls_keygen}, bits);
    register_family("ecdsa_sign", {basalt_sign, openssl_sign, mbedtls_sign}, bits);
    register_family("ecdsa_verify", {basalt_verify, openssl_verify, mbedtls_verify}, bits);
    register_family("ecdh", {basalt_ecdh, openssl_ecdh, mbedtls_ecdh}, bits);
    return 0;
}();

}  // namespace
