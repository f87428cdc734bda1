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
// operation is timed. Before timing, basalt's output is checked by OpenSSL
// once: the key pair (d G = Q), the signature (it verifies), the verdict
// (OpenSSL agrees) and the shared secret (OpenSSL computes the same).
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

#include "basalt_binding.h"
#include "bench_curves.h"

namespace {

using vesk::bench::BasaltBinding;
using vesk::bench::Path;

// Times key generation, signing, verification and key agreement on four curves in three libraries.
// The benchmark argument is the curve's bit size, which curve_for turns back into a table row.
// Each function then builds its library's fixture, whose constructor makes two key pairs and a
// signature over kDigest, so that the loop holds only the operation itself. For basalt, helper
// functions rebuild its raw records as OpenSSL objects, and the loop is entered only after OpenSSL
// has agreed with them.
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
    // An unknown size falls back to P-256. The registered sizes are taken from kCurves itself, so
    // they are all found; a size added by hand elsewhere would be timed as P-256 under its own
    // label.
    return kCurves[1];
}

const uint8_t kDigest[32] = {0x9f, 0x86, 0xd0, 0x81, 0x88, 0x4c, 0x7d, 0x65, 0x9a, 0x2f, 0xea,
                             0xa0, 0xc5, 0x5a, 0xd0, 0x15, 0xa3, 0xbf, 0x4f, 0x1b, 0x2b, 0x0b,
                             0x82, 0x2c, 0xd1, 0x5d, 0x6c, 0x15, 0xb0, 0xf0, 0x0a, 0x08};


// ---- basalt

struct BasaltEcc {
    BasaltBinding h{Path::Native};
    basalt_ecc_ops *ops = nullptr;
    vesk_ecc_ctx ctx{};
    vesk_ecc_bigval d{}, peer_d{};
    vesk_ecc_point q{}, peer_q{};
    vesk_ecc_signature sig{};
    bool ok = false;
    int nid = 0;

    explicit BasaltEcc(const CurveCase &c) {
        ops = h.root()->ecc_ops;
        // The domain parameters as OpenSSL holds them.
        const auto t = vesk::bench::curve_texts(c.nid);
        nid = c.nid;
        // The texts go in as p, a, b, Gx, Gy and n, the order curve_texts returns. The chain stops
        // at the first failure and leaves ok false, so callers must test ok before using the keys.
        // The signature comes last because it needs d.
        ok = ops->vesk_SW_GENERIC_ECC_init(&ctx, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                           t[5].c_str(), 1) == 0 &&
             ops->vesk_SW_GENERIC_ECC_keypair_generate(&d, &q, &ctx) == 0 &&
             ops->vesk_SW_GENERIC_ECC_keypair_generate(&peer_d, &peer_q, &ctx) == 0 &&
             ops->vesk_SW_GENERIC_ECC_ECDSA_sign(kDigest, 32, &d, &sig, &ctx) == 0;
    }
};

// basalt's records in OpenSSL's terms (limbs are little-endian words).
BIGNUM *bn_of(const vesk_ecc_bigval &v) { return BN_lebin2bn(reinterpret_cast<const uint8_t *>(&v), sizeof v, nullptr); }

// Reads x from bytes 0 to 71 and y from 72 to 143; 72 bytes are 576 bits, room for 521. All 72
// bytes count, so on P-224 the words above the value must be zero. A change to the record's layout
// must be made in these offsets too. The caller frees the result.
EC_POINT *point_of(const EC_GROUP *g, const vesk_ecc_point &q) {
    BIGNUM *x = BN_lebin2bn(reinterpret_cast<const uint8_t *>(&q), 72, nullptr);
    BIGNUM *y = BN_lebin2bn(reinterpret_cast<const uint8_t *>(&q) + 72, 72, nullptr);
    EC_POINT *pt = EC_POINT_new(g);
    // OpenSSL refuses coordinates that are not on the curve, and the null returned then marks the
    // key as bad.
    if (EC_POINT_set_affine_coordinates(g, pt, x, y, nullptr) != 1) {
        EC_POINT_free(pt);
        pt = nullptr;
    }
    BN_free(x);
    BN_free(y);
    return pt;
}

// OpenSSL's key for basalt's pair, or null when Q is not d G on the curve.
EC_KEY *openssl_key_of(int nid, const vesk_ecc_bigval &d, const vesk_ecc_point &q) {
    EC_KEY *key = EC_KEY_new_by_curve_name(nid);
    const EC_GROUP *g = EC_KEY_get0_group(key);
    BIGNUM *priv = bn_of(d);
    EC_POINT *pub = point_of(g, q), *want = EC_POINT_new(g);
    // With no other point given, EC_POINT_mul computes priv times the generator. pub is tested
    // first so that the comparison never gets a null point.
    bool ok = pub != nullptr && EC_POINT_mul(g, want, priv, nullptr, nullptr, nullptr) == 1 &&
              EC_POINT_cmp(g, pub, want, nullptr) == 0 && EC_KEY_set_private_key(key, priv) == 1 &&
              EC_KEY_set_public_key(key, pub) == 1;
    // The key holds its own copies of the number and the point, so the locals are freed on success
    // and on failure alike.
    BN_free(priv);
    EC_POINT_free(pub);
    EC_POINT_free(want);
    if (!ok) {
        EC_KEY_free(key);
        key = nullptr;
    }
    return key;
}

bool openssl_verifies(int nid, const vesk_ecc_bigval &d, const vesk_ecc_point &q, const vesk_ecc_signature &sig) {
    // Verifying needs only the public key, but d is passed so that the pair is checked as well: a
    // bad pair gives false before the signature is looked at.
    EC_KEY *key = openssl_key_of(nid, d, q);
    if (key == nullptr) return false;
    ECDSA_SIG *s = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both numbers, so freeing s frees r and s with it; freeing
    // them separately would be a double free.
    ECDSA_SIG_set0(s, BN_lebin2bn(reinterpret_cast<const uint8_t *>(&sig), 72, nullptr),
                   BN_lebin2bn(reinterpret_cast<const uint8_t *>(&sig) + 72, 72, nullptr));
    const bool ok = ECDSA_do_verify(kDigest, 32, s, key) == 1;
    ECDSA_SIG_free(s);
    EC_KEY_free(key);
    return ok;
}

void basalt_keygen(benchmark::State &state) {
    BasaltEcc b(curve_for(state.range(0)));
    if (!b.ok) return state.SkipWithError("basalt set-up failed");
    EC_KEY *check = openssl_key_of(b.nid, b.d, b.q);
    EC_KEY_free(check);
    if (!vesk::bench::check_output(state, check != nullptr, "basalt's Q is not d G by OpenSSL")) return;
    for (auto _ : state) {
        // Overwrites the pair that was checked above. The fixture's signature no longer fits the
        // new key, but this case does not use it.
        if (b.ops->vesk_SW_GENERIC_ECC_keypair_generate(&b.d, &b.q, &b.ctx) != 0)
            return state.SkipWithError("basalt key generation failed");
        benchmark::DoNotOptimize(&b.q);
    }
}

void basalt_sign(benchmark::State &state) {
    BasaltEcc b(curve_for(state.range(0)));
    if (!b.ok) return state.SkipWithError("basalt set-up failed");
    if (!vesk::bench::check_output(state, openssl_verifies(b.nid, b.d, b.q, b.sig),
                                   "OpenSSL rejects basalt's signature"))
        return;
    for (auto _ : state) {
        if (b.ops->vesk_SW_GENERIC_ECC_ECDSA_sign(kDigest, 32, &b.d, &b.sig, &b.ctx) != 0)
            return state.SkipWithError("basalt signing failed");
        benchmark::DoNotOptimize(&b.sig);
    }
}

void basalt_verify(benchmark::State &state) {
    BasaltEcc b(curve_for(state.range(0)));
    if (!b.ok) return state.SkipWithError("basalt set-up failed");
    // The verdict: OpenSSL accepts the signature basalt accepts, and basalt
    // rejects it once r is changed.
    vesk_ecc_signature bad = b.sig;
    // limbs[0] is the lowest word, so this flips the lowest bit of r and moves it by exactly one.
    bad.r.limbs[0] ^= 1;
    // Here OpenSSL must accept the good signature and basalt must refuse the altered one, with
    // nonzero meaning refused. That basalt accepts the good one is tested by the loop, which stops
    // with an error otherwise.
    const bool agree = openssl_verifies(b.nid, b.d, b.q, b.sig) &&
                       b.ops->vesk_SW_GENERIC_ECC_ECDSA_verify(kDigest, 32, &b.q, &bad, &b.ctx) != 0;
    if (!vesk::bench::check_output(state, agree, "basalt's verdict differs from OpenSSL's")) return;
    for (auto _ : state) {
        if (b.ops->vesk_SW_GENERIC_ECC_ECDSA_verify(kDigest, 32, &b.q, &b.sig, &b.ctx) != 0)
            return state.SkipWithError("basalt verification failed");
    }
}

void basalt_ecdh(benchmark::State &state) {
    BasaltEcc b(curve_for(state.range(0)));
    if (!b.ok) return state.SkipWithError("basalt set-up failed");
    vesk_ecc_bigval z{};
    if (b.ops->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(&z, &b.d, &b.peer_q, &b.ctx) != 0)
        return state.SkipWithError("basalt ECDH failed");
    // The derivation uses only the peer's public point; peer_d is needed here because
    // openssl_key_of checks a whole pair.
    EC_KEY *mine = openssl_key_of(b.nid, b.d, b.q), *peer = openssl_key_of(b.nid, b.peer_d, b.peer_q);
    bool same = false;
    if (mine != nullptr && peer != nullptr) {
        // 521 bits fill 65 bytes and one bit more, so 66 bytes hold the secret on the largest
        // curve.
        uint8_t want[66];
        const int n = ECDH_compute_key(want, sizeof want, EC_KEY_get0_public_key(peer), mine, nullptr);
        BIGNUM *got = bn_of(z);
        uint8_t have[66];
        // Without a derivation function OpenSSL returns the bare x coordinate at the full field
        // length, 28 bytes on P-224. basalt's number is padded with leading zeros to the same n,
        // so a secret whose top byte is zero still compares equal.
        same = n > 0 && BN_bn2binpad(got, have, n) == n && std::memcmp(have, want, static_cast<size_t>(n)) == 0;
        BN_free(got);
    }
    EC_KEY_free(mine);
    EC_KEY_free(peer);
    if (!vesk::bench::check_output(state, same)) return;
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
        // Signs with the key generated just above, and gives openssl_verify a signature that fits
        // it.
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
        // Each call to ECDSA_do_sign returns a new object, so its allocation and release are part
        // of the measured time; without this the memory would grow with each pass.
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
    // state must point to a nonzero 64-bit word: the shifts and XORs turn zero into zero, so the
    // output would be all zero bytes. Each output byte costs one full step and takes bits 24 to 31
    // of the new word. Returning 0 tells mbedTLS that the request was met.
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
    // Each fixture starts from this same nonzero seed, so a curve gets the same mbedTLS keys on
    // each run.
    uint64_t rng = 0x9e3779b97f4a7c15ull;
    explicit MbedtlsEcc(const CurveCase &c) {
        mbedtls_ecp_group_init(&grp);
        for (mbedtls_mpi *m : {&d, &peer_d, &r, &s, &z}) mbedtls_mpi_init(m);
        mbedtls_ecp_point_init(&q);
        mbedtls_ecp_point_init(&peer_q);
        // The group must be loaded before the key pairs are made, and d must exist before the
        // signature. r and s stay in the fixture for mbedtls_verify.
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
        // Signing draws on m.rng for its secret number, so the generator's cost is inside the
        // measured time and each signature differs from the last.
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

// Takes the sizes from kCurves, so a new row there reaches all four families without a change
// here. Each list keeps the order basalt, OpenSSL, mbedTLS, as in the other benches.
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
