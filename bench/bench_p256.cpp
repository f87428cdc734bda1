// P-256: basalt (slots E1..E4) beside OpenSSL and mbedTLS.
//
//   p256_keygen/<peer>   a fresh key pair (one fixed-base multiplication)
//   p256_sign/<peer>     ECDSA on a 32-byte digest, fresh nonce each time
//   p256_verify/<peer>   ECDSA verification of a valid signature
//   p256_ecdh/<peer>     the shared secret with a fixed peer key
//
// Each library keeps what it can reuse across iterations (OpenSSL's key
// objects, mbedTLS's group with its cached table for G). One key and
// signature for all three, made by OpenSSL. Before timing, basalt's output
// is checked once by OpenSSL (the oracle of the P-256 tests).
#include <benchmark/benchmark.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>

#include <string>

#include "basalt_binding.h"
#include "ec/p256_fixture.h"

namespace {

namespace p256 = vesk::test::p256;
using Bytes = std::vector<uint8_t>;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The inputs that the three libraries share: a key pair, a peer's key pair, a digest and its
// signature.
struct Material {
    p256::Oracle oracle;
    p256_elem d{}, peer_d{};
    p256_affine q{}, peer{};
    Bytes digest = Bytes(32);
    p256_elem r{}, s{};
    Material() {
        // A fixed pattern that wraps at 256: index 0 gives 11, index 1 gives 48, and index 7 gives
        // 270, stored as 14.
        for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i * 37 + 11);
        std::tie(d, q) = oracle.keypair();
        std::tie(peer_d, peer) = oracle.keypair();
        // Needs both the digest and d, so it comes after the loop and the first key pair.
        std::tie(r, s) = oracle.sign(digest, d);
    }
};

const Material &material() {
    // Built at the first call and then kept, so all benchmarks of a run see the same key and
    // signature. Callers fetch it before their loops, which keeps the OpenSSL work out of the
    // timings.
    static Material m;
    return m;
}

// The uncompressed point encoding: the byte 0x04, then x, then y, both big-endian. With 32-byte
// coordinates that makes 65 bytes. OpenSSL and mbedTLS both import their points from it.
Bytes point_bytes(const p256_affine &a) {
    Bytes out{0x04};
    const Bytes x = p256::be_bytes(a.x), y = p256::be_bytes(a.y);
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), y.begin(), y.end());
    return out;
}

// ---- basalt

struct Basalt {
    vesk::bench::BasaltBinding h{vesk::bench::Path::Native};
    basalt_ecc_ops *ecc;
    Basalt() { ecc = h.root()->ecc_ops; }
};

void basalt_keygen(benchmark::State &state) {
    const Material &m = material();
    Basalt b;
    p256_affine pub;
    p256_elem priv;
    if (b.ecc->vesk_SW_ECC_keypair_generate(&pub, &priv) != 0) return state.SkipWithError("keypair failed");
    // A random key has no expected value, so the oracle multiplies the generator by priv and the
    // result must be pub.
    if (!vesk::bench::check_output(state, p256::same_point(pub, m.oracle.mul(priv)))) return;
    for (auto _ : state) {
        if (b.ecc->vesk_SW_ECC_keypair_generate(&pub, &priv) != 0) return state.SkipWithError("keypair failed");
        benchmark::DoNotOptimize(&pub);
    }
}

void basalt_sign(benchmark::State &state) {
    const Material &m = material();
    Basalt b;
    p256_elem e;
    // basalt signs a number, not bytes. The conversion is done once here and is not part of the
    // measured time.
    b.ecc->vesk_SW_ECC_binary_to_bigval(&e, m.digest.data(), 32);
    p256_signature sig;
    if (b.ecc->vesk_SW_ECC_ECDSA_sign(&e, &m.d, &sig) != 0) return state.SkipWithError("sign failed");
    // With a fresh nonce two signatures of the same digest differ, so they can't be compared.
    // OpenSSL verifies this one under the public key instead.
    if (!vesk::bench::check_output(state, m.oracle.verify(m.digest, m.q, sig.r, sig.s),
                                   "OpenSSL rejects basalt's signature"))
        return;
    for (auto _ : state) {
        if (b.ecc->vesk_SW_ECC_ECDSA_sign(&e, &m.d, &sig) != 0) return state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(&sig);
    }
}

void basalt_verify(benchmark::State &state) {
    const Material &m = material();
    Basalt b;
    p256_elem e;
    b.ecc->vesk_SW_ECC_binary_to_bigval(&e, m.digest.data(), 32);
    const p256_signature sig{m.r, m.s};
    p256_signature bad = sig;
    // Changes a single bit of r and leaves s, the digest and the key alone.
    bad.r.w[0] ^= 1;
    // Only the rejection needs a check of its own: a verifier that accepted everything would pass
    // the loop below. Acceptance of the valid signature is tested there in every iteration.
    if (!vesk::bench::check_output(state, b.ecc->vesk_SW_ECC_ECDSA_verify(&e, &m.q, &bad) != 0,
                                   "basalt accepts a signature OpenSSL rejects"))
        return;
    for (auto _ : state) {
        if (b.ecc->vesk_SW_ECC_ECDSA_verify(&e, &m.q, &sig) != 0) return state.SkipWithError("verify failed");
    }
}

void basalt_ecdh(benchmark::State &state) {
    const Material &m = material();
    Basalt b;
    p256_affine shared;
    if (b.ecc->vesk_SW_ECC_ECDH_shared_key_derive(&shared, &m.d, &m.peer) != 0)
        return state.SkipWithError("ECDH failed");
    // The shared secret is the x coordinate alone, so y takes no part in the comparison.
    if (!vesk::bench::check_output(state, p256::be_bytes(shared.x) == m.oracle.ecdh(m.d, m.peer))) return;
    for (auto _ : state) {
        if (b.ecc->vesk_SW_ECC_ECDH_shared_key_derive(&shared, &m.d, &m.peer) != 0)
            return state.SkipWithError("ECDH failed");
        benchmark::DoNotOptimize(&shared);
    }
}

// ---- OpenSSL

struct OpenSsl {
    EC_KEY *key, *peer;
    EC_POINT *peer_point;
    ECDSA_SIG *sig;
    OpenSsl() {
        const Material &m = material();
        key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
        const Bytes pub = point_bytes(m.q), d = p256::be_bytes(m.d);
        // The public point and the private scalar are imported separately. Signing needs the
        // scalar, verification the point.
        EC_KEY_oct2key(key, pub.data(), pub.size(), nullptr);
        EC_KEY_oct2priv(key, d.data(), d.size());
        peer = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
        const Bytes peer_pub = point_bytes(m.peer);
        // The peer's key gets its public half only, which is all that a derivation with our own d
        // requires.
        EC_KEY_oct2key(peer, peer_pub.data(), peer_pub.size(), nullptr);
        // The get0 calls lend pointers that still belong to peer. The copy is owned here, so the
        // destructor frees it separately.
        peer_point = EC_POINT_dup(EC_KEY_get0_public_key(peer), EC_KEY_get0_group(peer));
        sig = ECDSA_SIG_new();
        // On success set0 takes over both numbers, so they go away with sig and must not be freed
        // again.
        ECDSA_SIG_set0(sig, p256::Oracle::bn(m.r), p256::Oracle::bn(m.s));
    }
    // Runs on the early returns of the benchmarks too, so they can leave their loops without
    // clean-up.
    ~OpenSsl() {
        ECDSA_SIG_free(sig);
        EC_POINT_free(peer_point);
        EC_KEY_free(peer);
        EC_KEY_free(key);
    }
};

void openssl_keygen(benchmark::State &state) {
    // One key object serves all iterations, each generation replacing the pair in it. Its
    // allocation therefore stays out of the timing.
    EC_KEY *key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    for (auto _ : state) {
        if (EC_KEY_generate_key(key) != 1) {
            state.SkipWithError("EC_KEY_generate_key failed");
            break;
        }
    }
    EC_KEY_free(key);
}

void openssl_sign(benchmark::State &state) {
    const Material &m = material();
    OpenSsl o;
    for (auto _ : state) {
        // OpenSSL returns a newly allocated signature, so allocating and freeing it is part of
        // each timed iteration.
        ECDSA_SIG *sig = ECDSA_do_sign(m.digest.data(), 32, o.key);
        if (sig == nullptr) return state.SkipWithError("ECDSA_do_sign failed");
        ECDSA_SIG_free(sig);
    }
}

void openssl_verify(benchmark::State &state) {
    const Material &m = material();
    OpenSsl o;
    for (auto _ : state) {
        // The call gives 1 for valid, 0 for invalid and -1 for an error; comparing with 1 catches
        // both of the others.
        if (ECDSA_do_verify(m.digest.data(), 32, o.sig, o.key) != 1) return state.SkipWithError("verify failed");
    }
}

void openssl_ecdh(benchmark::State &state) {
    OpenSsl o;
    uint8_t out[32];
    for (auto _ : state) {
        // Without a key derivation function the raw x coordinate is copied out, hence exactly 32
        // bytes on success.
        if (ECDH_compute_key(out, sizeof out, o.peer_point, o.key, nullptr) != 32)
            return state.SkipWithError("ECDH_compute_key failed");
        benchmark::DoNotOptimize(out);
    }
}

// ---- mbedTLS

int counter_rng(void *state, unsigned char *out, size_t len) {
    // The caller's counter carries over from call to call, so successive requests continue one
    // sequence. The same starting value repeats the same bytes.
    auto *c = static_cast<uint32_t *>(state);
    for (size_t i = 0; i < len; ++i) {
        *c = *c * 1664525u + 1013904223u;
        // Takes the top byte, as the low bits of such a generator repeat after short periods. From
        // a state of 1 the first step gives 1015568748, whose top byte is 60.
        out[i] = static_cast<uint8_t>(*c >> 24);
    }
    return 0;
}

// The shared material in mbedTLS's own types, with the group and the random state that its calls
// modify. Every benchmark builds its own, so nothing carries over between them.
struct Mbed {
    mbedtls_ecp_group grp;
    mbedtls_mpi d, r, s, z;
    mbedtls_ecp_point q, peer;
    uint32_t rng = 1;
    Mbed() {
        const Material &m = material();
        mbedtls_ecp_group_init(&grp);
        // Has to come before the points are read below, since decoding a point needs the curve's
        // parameters.
        mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
        for (mbedtls_mpi *x : {&d, &r, &s, &z}) mbedtls_mpi_init(x);
        mbedtls_ecp_point_init(&q);
        mbedtls_ecp_point_init(&peer);
        const Bytes db = p256::be_bytes(m.d), rb = p256::be_bytes(m.r), sb = p256::be_bytes(m.s);
        mbedtls_mpi_read_binary(&d, db.data(), db.size());
        mbedtls_mpi_read_binary(&r, rb.data(), rb.size());
        mbedtls_mpi_read_binary(&s, sb.data(), sb.size());
        const Bytes qb = point_bytes(m.q), pb = point_bytes(m.peer);
        mbedtls_ecp_point_read_binary(&grp, &q, qb.data(), qb.size());
        mbedtls_ecp_point_read_binary(&grp, &peer, pb.data(), pb.size());
    }
    // Frees the numbers, points and group, including whatever the group gathered while the loops
    // ran.
    ~Mbed() {
        for (mbedtls_mpi *x : {&d, &r, &s, &z}) mbedtls_mpi_free(x);
        mbedtls_ecp_point_free(&q);
        mbedtls_ecp_point_free(&peer);
        mbedtls_ecp_group_free(&grp);
    }
};

void mbedtls_keygen(benchmark::State &state) {
    Mbed m;
    mbedtls_mpi k;
    mbedtls_ecp_point pub;
    mbedtls_mpi_init(&k);
    mbedtls_ecp_point_init(&pub);
    for (auto _ : state) {
        // Overwrites k and pub each time, while the group lives on across iterations.
        if (mbedtls_ecp_gen_keypair(&m.grp, &k, &pub, counter_rng, &m.rng) != 0) {
            state.SkipWithError("mbedtls_ecp_gen_keypair failed");
            break;
        }
    }
    mbedtls_mpi_free(&k);
    mbedtls_ecp_point_free(&pub);
}

void mbedtls_sign(benchmark::State &state) {
    const Material &mat = material();
    Mbed m;
    for (auto _ : state) {
        // The new signature replaces the loaded r and s. That is harmless only because this Mbed
        // is local and signing reads neither of them.
        if (mbedtls_ecdsa_sign(&m.grp, &m.r, &m.s, &m.d, mat.digest.data(), 32, counter_rng, &m.rng) != 0)
            return state.SkipWithError("mbedtls_ecdsa_sign failed");
    }
}

void mbedtls_verify(benchmark::State &state) {
    const Material &mat = material();
    Mbed m;
    for (auto _ : state) {
        if (mbedtls_ecdsa_verify(&m.grp, mat.digest.data(), 32, &m.q, &m.r, &m.s) != 0)
            return state.SkipWithError("mbedtls_ecdsa_verify failed");
    }
}

void mbedtls_ecdh(benchmark::State &state) {
    Mbed m;
    for (auto _ : state) {
        // Writes the shared x coordinate to z. The generator feeds the library's randomization of
        // its coordinates and has no influence on the result.
        if (mbedtls_ecdh_compute_shared(&m.grp, &m.z, &m.peer, &m.d, counter_rng, &m.rng) != 0)
            return state.SkipWithError("mbedtls_ecdh_compute_shared failed");
    }
}

#pragma GCC diagnostic pop

// Registers during static initialization. In each list the position decides the library, in the
// order basalt, OpenSSL, mbedTLS. The single argument 256 is not read by any of the functions.
const int kRegistered = [] {
    using vesk::bench::register_family;
    register_family("p256_keygen", {basalt_keygen, openssl_keygen, mbedtls_keygen}, {256});
    register_family("p256_sign", {basalt_sign, openssl_sign, mbedtls_sign}, {256});
    register_family("p256_verify", {basalt_verify, openssl_verify, mbedtls_verify}, {256});
    register_family("p256_ecdh", {basalt_ecdh, openssl_ecdh, mbedtls_ecdh}, {256});
    return 0;
}();

}  // namespace
