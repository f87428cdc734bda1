// RSA with padding at 1024 to 4096 bits, and 2048-bit key generation:
// basalt (slots C2-C6) beside OpenSSL and mbedTLS.
//
//   rsa_decrypt_pkcs1/<peer>/<bits>   private operation, PKCS#1 v1.5 decoding
//   rsa_decrypt_oaep/<peer>/<bits>    private operation, OAEP with SHA-256
//   rsa_sign_pkcs1/<peer>/<bits>      SHA-256 DigestInfo, private operation
//   rsa_sign_pss/<peer>/<bits>        PSS with SHA-256 and a 32-byte salt
//   rsa_encrypt_pkcs1, rsa_encrypt_oaep, rsa_verify_pkcs1, rsa_verify_pss:
//                                     the public counterparts (e = 65537)
//   rsa_keygen/<peer>/2048            the median of kKeygenRuns generations
//
// basalt's private operation is non-CRT and blinded; OpenSSL and mbedTLS
// use CRT with their own blinding. One key per size, made once by OpenSSL
// and loaded into all three. basalt's random bytes come from the harness
// (its counter stream, and for key generation a script of seeded bytes
// filled before each run, outside the timing). Before timing, basalt's
// output is checked once by OpenSSL: decryptions give the message back,
// PKCS#1 signatures equal OpenSSL's, PSS signatures and encryptions are
// verified or decrypted by OpenSSL, and verdicts flip on a changed byte;
// a generated key is checked by OpenSSL after its run.
#include <benchmark/benchmark.h>
#include <mbedtls/rsa.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "registration.h"
#include "rsa_setup.h"

namespace {

using vesk::bench::Bytes;
using vesk::test::BasaltHarness;

// Odd, so that one run is the exact middle: with 9 runs it is index 4, with four values on either
// side.
constexpr int kKeygenRuns = 9;

// Selects the branch in every switch below and is the key of Key::input. Several switches treat
// their default as the two verifications, so an operation added here without its own cases would
// be run as a verify.
enum Op { kDecryptPkcs1, kDecryptOaep, kSignPkcs1, kSignPss, kEncryptPkcs1, kEncryptOaep, kVerifyPkcs1, kVerifyPss };

// True for the schemes that need a hash and a mask function besides the padding. The OpenSSL and
// mbedTLS setups both choose their padding by it.
bool is_oaep_or_pss(Op op) { return op == kDecryptOaep || op == kSignPss || op == kEncryptOaep || op == kVerifyPss; }

struct Key {
    // Borrowed from rsa_key and not freed here.
    const vesk::bench::RsaKey *parts = nullptr;
    Bytes message;  // 32 bytes: a digest, or a message to encrypt
    // Inputs of the private and public operations, made by OpenSSL.
    std::map<Op, Bytes> input;
};

// Returns a context ready for repeated use with op, or null if any step was refused. The caller
// frees it.
EVP_PKEY_CTX *openssl_ctx(EVP_PKEY *pkey, Op op) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    int ok = 0;
    // The operation has to be initialized first, because OpenSSL accepts padding settings only for
    // a context that has one.
    switch (op) {
    case kDecryptPkcs1:
    case kDecryptOaep: ok = EVP_PKEY_decrypt_init(ctx); break;
    case kEncryptPkcs1:
    case kEncryptOaep: ok = EVP_PKEY_encrypt_init(ctx); break;
    case kSignPkcs1:
    case kSignPss: ok = EVP_PKEY_sign_init(ctx); break;
    default: ok = EVP_PKEY_verify_init(ctx); break;
    }
    if (ok == 1 && is_oaep_or_pss(op)) {
        if (op == kDecryptOaep || op == kEncryptOaep) {
            // SHA-256 is set for the label and for the mask separately, to match the parameters
            // basalt is given in run().
            ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
                 EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
        } else {
            // The padding comes first, as a salt length is accepted only once PSS is chosen.
            ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                 EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32) == 1;
        }
    } else if (ok == 1) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
        // Naming the hash makes OpenSSL put the DigestInfo around the 32 bytes. Encryption has no
        // such wrapper, so only the signature operations set it.
        if (ok && (op == kSignPkcs1 || op == kVerifyPkcs1)) ok = EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1;
    }
    if (ok != 1) {
        EVP_PKEY_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// Builds the inputs of one key size at its first use and keeps them. References into a std::map
// stay valid as other entries are added, so the benchmarks may hold on to the result.
const Key &key_for(int bits) {
    static std::map<int, Key> keys;
    auto it = keys.find(bits);
    if (it != keys.end()) return it->second;
    Key k;
    k.parts = &vesk::bench::rsa_key(bits);
    // 32 bytes, because they are also handed to the signing calls as a SHA-256 digest, which must
    // have just that length.
    for (int i = 0; i < 32; ++i) k.message.push_back(static_cast<uint8_t>(i * 37 + 11));
    // Ciphertexts for the decryptions, signatures for the verifications.
    const std::pair<Op, Op> made[] = {{kEncryptPkcs1, kDecryptPkcs1},
                                      {kEncryptOaep, kDecryptOaep},
                                      {kSignPkcs1, kVerifyPkcs1},
                                      {kSignPss, kVerifyPss}};
    // Each pair runs one public or signing operation and files its output as the input of its
    // counterpart. The ciphertext of kEncryptOaep, for example, goes under kDecryptOaep and the
    // plain message under kEncryptOaep. Four pairs fill all eight entries, so input.at(op) finds
    // every operation.
    for (const auto &[maker, user] : made) {
        EVP_PKEY_CTX *ctx = openssl_ctx(k.parts->pkey, maker);
        // A ciphertext or signature is as long as the modulus, 256 bytes at 2048 bits, so the
        // buffer is stored whole without cutting it to len.
        Bytes out(k.parts->n.size());
        size_t len = out.size();
        if (maker == kEncryptPkcs1 || maker == kEncryptOaep)
            EVP_PKEY_encrypt(ctx, out.data(), &len, k.message.data(), k.message.size());
        else
            EVP_PKEY_sign(ctx, out.data(), &len, k.message.data(), k.message.size());
        EVP_PKEY_CTX_free(ctx);
        k.input[user] = out;
        k.input[maker] = k.message;
    }
    return keys.emplace(bits, std::move(k)).first->second;
}

// ---- basalt

struct BasaltRsa : vesk::bench::BasaltRsaKey {
    using BasaltRsaKey::BasaltRsaKey;
    // Runs one operation and returns basalt's status, 0 for success. A verification leaves out
    // untouched and reads digest_ instead, which must be set beforehand.
    uint32_t run(Op op, const Bytes &in, Bytes &out) {
        const vesk_rsa_oaep_params oaep{3, nullptr, 0};  // OAEP with SHA-256 and MGF1-SHA-256
        const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA256, 32};
        const uint32_t in_len = static_cast<uint32_t>(in.size());
        // A reference to the member, so the length written by the call is still there for
        // openssl_agrees after run() returns.
        uint32_t &len = last_len;
        // Goes in as the capacity and comes back as the length produced, so it is set anew for
        // every run.
        len = static_cast<uint32_t>(out.size());
        const bool private_op = op == kDecryptPkcs1 || op == kDecryptOaep || op == kSignPkcs1 || op == kSignPss;
        // One key object serves private and public operations, so its type is chosen at each run
        // and never left from the last one.
        key.type = private_op ? VESK_RSA_KEY_PRIVATE : VESK_RSA_KEY_PUBLIC;
        const uint8_t *i = in.data();
        uint8_t *o = out.data();
        switch (op) {
        case kDecryptPkcs1: return rsa->vesk_SW_RSA_decrypt(&key, SW_RSA_PAD_PKCS1_ENC, nullptr, i, in_len, o, &len);
        case kDecryptOaep: return rsa->vesk_SW_RSA_decrypt(&key, SW_RSA_PAD_OAEP, &oaep, i, in_len, o, &len);
        case kEncryptPkcs1: return rsa->vesk_SW_RSA_encrypt(&key, SW_RSA_PAD_PKCS1_ENC, nullptr, i, in_len, o, &len);
        case kEncryptOaep: return rsa->vesk_SW_RSA_encrypt(&key, SW_RSA_PAD_OAEP, &oaep, i, in_len, o, &len);
        case kSignPkcs1:
            return rsa->vesk_SW_RSA_sign(&key, SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_SHA256, i, in_len, o, &len);
        // The hash of PSS is named in its parameter block, and the separate hash argument stays 0.
        // PKCS#1 above has no block and names it in the call.
        case kSignPss: return rsa->vesk_SW_RSA_sign(&key, SW_RSA_PAD_PSS, &pss, 0, i, in_len, o, &len);
        default: break;
        }
        // Verification: `in` is the signature, the digest is the message.
        return rsa->vesk_SW_RSA_verify(&key, op == kVerifyPkcs1 ? SW_RSA_PAD_PKCS1_SIGN : SW_RSA_PAD_PSS, &pss,
                                       SW_HASH_ALG_SHA256, digest_.data(), static_cast<uint32_t>(digest_.size()),
                                       in.data(), in_len);
    }
    // The message digest for verifications; basalt_op fills it in before the first run.
    Bytes digest_;
    uint32_t last_len = 0;  // the output length of the last run
};

bool openssl_agrees(const Key &k, Op op, BasaltRsa &b, Bytes out);

void basalt_op(benchmark::State &state, Op op) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    BasaltRsa b(*k.parts);
    b.digest_ = k.message;
    Bytes out(k.parts->n.size());
    // The first run is outside the timing and leaves the output that the check below examines. For
    // a verification it also shows that the valid signature is accepted.
    if (b.run(op, k.input.at(op), out) != 0) return state.SkipWithError("basalt failed");
    if (!vesk::bench::check_output(state, openssl_agrees(k, op, b, out))) return;
    for (auto _ : state) {
        if (b.run(op, k.input.at(op), out) != 0) return state.SkipWithError("basalt failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- OpenSSL

void openssl_op(benchmark::State &state, Op op) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    // Set up once and used for all iterations, so the padding and hash settings are not measured.
    EVP_PKEY_CTX *ctx = openssl_ctx(k.parts->pkey, op);
    if (ctx == nullptr) return state.SkipWithError("OpenSSL setup failed");
    const Bytes &in = k.input.at(op);
    Bytes out(k.parts->n.size());
    for (auto _ : state) {
        // The call replaces the capacity with the length it produced. A decryption leaves 32 here,
        // and the next iteration must again offer the full buffer.
        size_t len = out.size();
        int rc = 0;
        switch (op) {
        case kDecryptPkcs1:
        case kDecryptOaep: rc = EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size()); break;
        case kEncryptPkcs1:
        case kEncryptOaep: rc = EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size()); break;
        case kSignPkcs1:
        case kSignPss: rc = EVP_PKEY_sign(ctx, out.data(), &len, in.data(), in.size()); break;
        // Here in is the signature and the message is the digest it covers; out stays unused.
        default: rc = EVP_PKEY_verify(ctx, in.data(), in.size(), k.message.data(), k.message.size()); break;
        }
        if (rc != 1) {
            state.SkipWithError("OpenSSL failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(ctx);
}

// basalt's first output (its length in b.last_len) against OpenSSL.
bool openssl_agrees(const Key &k, Op op, BasaltRsa &b, Bytes out) {
    // Cuts the buffer to what basalt produced: a decryption at 2048 bits goes from 256 bytes to
    // 32, or it could never equal the message. out is a copy, so the caller's buffer keeps its
    // size for the loop.
    out.resize(b.last_len);
    switch (op) {
    case kDecryptPkcs1:
    case kDecryptOaep: return out == k.message;
    // PKCS#1 v1.5 signatures have no random part, so the same key and digest must give the very
    // bytes OpenSSL made.
    case kSignPkcs1: return out == k.input.at(kVerifyPkcs1);
    // The random salt makes each PSS signature different, so OpenSSL verifies it rather than
    // comparing it.
    case kSignPss: {
        EVP_PKEY_CTX *ctx = openssl_ctx(k.parts->pkey, kVerifyPss);
        const bool ok = ctx != nullptr && EVP_PKEY_verify(ctx, out.data(), out.size(), k.message.data(), 32) == 1;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }
    case kEncryptPkcs1:
    case kEncryptOaep: {
        // Encryption padding is random as well, so the ciphertext is judged by decrypting it with
        // the matching scheme.
        EVP_PKEY_CTX *ctx = openssl_ctx(k.parts->pkey, op == kEncryptPkcs1 ? kDecryptPkcs1 : kDecryptOaep);
        Bytes plain(k.parts->n.size());
        size_t len = plain.size();
        const bool ok = ctx != nullptr && EVP_PKEY_decrypt(ctx, plain.data(), &len, out.data(), out.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        // Brings the buffer down to the decrypted length, since the comparison covers sizes as
        // well as bytes.
        plain.resize(len);
        return ok && plain == k.message;
    }
    default: {
        // OpenSSL made the signature; basalt must reject it once changed.
        Bytes bad = k.input.at(op);
        // Flips one bit in the middle byte; at 2048 bits that is index 128 of 256.
        bad[bad.size() / 2] ^= 1;
        Bytes scratch(k.parts->n.size());
        return b.run(op, bad, scratch) != 0;
    }
    }
}

// ---- mbedTLS

int mt_rng(void *state, unsigned char *out, size_t len) {
    auto *g = static_cast<std::mt19937 *>(state);
    // Uses the top 8 bits of each 32-bit number, one generator step per byte. The state belongs to
    // the caller and moves on between calls.
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<unsigned char>((*g)() >> 24);
    return 0;
}

struct MbedRsa : vesk::bench::MbedRsaKey {
    // A fixed seed, so every benchmark starts the same sequence when it builds its own key object.
    std::mt19937 rng{0x6d626564u};
    MbedRsa(const Key &k, int padding) : MbedRsaKey(*k.parts, padding, MBEDTLS_MD_SHA256) {}
};

void mbedtls_op(benchmark::State &state, Op op) {
    const Key &k = key_for(static_cast<int>(state.range(0)));
    // V21 covers both OAEP and PSS; which of them applies follows from calling decrypt, encrypt,
    // sign or verify.
    MbedRsa m(k, is_oaep_or_pss(op) ? MBEDTLS_RSA_PKCS_V21 : MBEDTLS_RSA_PKCS_V15);
    const Bytes &in = k.input.at(op);
    Bytes out(k.parts->n.size());
    for (auto _ : state) {
        size_t len = 0;
        int rc = 0;
        switch (op) {
        case kDecryptPkcs1:
        case kDecryptOaep:
            // No input length is passed, as the library takes it from the modulus. The last
            // argument limits the plaintext written to out.
            rc = mbedtls_rsa_pkcs1_decrypt(&m.rsa, mt_rng, &m.rng, MBEDTLS_RSA_PRIVATE, &len, in.data(), out.data(),
                                           out.size());
            break;
        case kEncryptPkcs1:
        case kEncryptOaep:
            rc = mbedtls_rsa_pkcs1_encrypt(&m.rsa, mt_rng, &m.rng, MBEDTLS_RSA_PUBLIC, in.size(), in.data(),
                                           out.data());
            break;
        case kSignPkcs1:
        case kSignPss:
            rc = mbedtls_rsa_pkcs1_sign(&m.rsa, mt_rng, &m.rng, MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_SHA256, 32, in.data(),
                                        out.data());
            break;
        default:
            // A public operation on public data needs no blinding, so no generator is passed.
            rc = mbedtls_rsa_pkcs1_verify(&m.rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32,
                                          k.message.data(), in.data());
            break;
        }
        if (rc != 0) return state.SkipWithError("mbedTLS failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// ---- key generation: the median of several runs, as manual time

template <typename Generate>
void keygen_median(benchmark::State &state, Generate generate) {
    // Each benchmark iteration makes kKeygenRuns generations and reports one time for them. The
    // search for primes takes a varying number of tries, and the median keeps one long search from
    // setting the result.
    for (auto _ : state) {
        std::vector<double> seconds;
        for (int i = 0; i < kKeygenRuns; ++i) {
            seconds.push_back(generate());
            // A negative time is the sign of failure, from timed() or from a key that was rejected
            // afterwards.
            if (seconds.back() < 0) return state.SkipWithError("key generation failed");
        }
        // Only puts the middle value in its place, with smaller ones before it and larger ones
        // after; a full sort isn't needed.
        std::nth_element(seconds.begin(), seconds.begin() + kKeygenRuns / 2, seconds.end());
        state.SetIterationTime(seconds[kKeygenRuns / 2]);
    }
}

template <typename F>
double timed(F f) {
    // The steady clock never goes backwards, so a measured time can't be negative and -1 is free
    // to mean failure.
    const auto start = std::chrono::steady_clock::now();
    const bool ok = f();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return ok ? took.count() : -1;
}

BIGNUM *bn_of(const vesk_bigint &v) {
    // Reads the limbs as little-endian bytes, 4 per limb, which relies on a little-endian machine.
    // 64 used limbs give 256 bytes. A zero or negative count is taken as length 0 and gives the
    // number 0. The caller frees the result.
    return BN_lebin2bn(reinterpret_cast<const uint8_t *>(v.limbs), 4 * (v.used > 0 ? v.used : 0), nullptr);
}

// OpenSSL's view of a generated key: n = p q, and 3^(e d) = 3 modulo n.
bool openssl_accepts(const vesk_bigint &n, const vesk_bigint &e, const vesk_bigint &d, const vesk_bigint &p,
                     const vesk_bigint &q) {
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *bn = bn_of(n), *be = bn_of(e), *bd = bn_of(d), *bp = bn_of(p), *bq = bn_of(q);
    BIGNUM *pq = BN_new(), *x = BN_new(), *three = BN_new();
    BN_set_word(three, 3);
    // The order matters: x first receives 3^e and is then raised to d in place. The product p q is
    // compared first, so a wrong modulus ends the chain early.
    const bool ok = BN_mul(pq, bp, bq, ctx) == 1 && BN_cmp(pq, bn) == 0 && BN_mod_exp(x, three, be, bn, ctx) == 1 &&
                    BN_mod_exp(x, x, bd, bn, ctx) == 1 && BN_cmp(x, three) == 0;
    for (BIGNUM *v : {bn, be, bd, bp, bq, pq, x, three}) BN_free(v);
    BN_CTX_free(ctx);
    return ok;
}

void basalt_keygen(benchmark::State &state) {
    BasaltHarness h;
    h.bind();
    // Outside the lambda, so the sequence runs on from one generation to the next and each gets
    // different bytes, while a repeated run of the benchmark sees the same ones.
    std::mt19937 rng(0x6b657967u);
    // Storage for the parts of the key; the key structure below only points to these.
    vesk_bigint e{}, d{}, n{}, p{}, q{}, qInv{}, dP{}, dQ{};
    // 65537 as three bytes, which read the same in either byte order.
    const uint8_t f4[] = {0x01, 0x00, 0x01};
    keygen_median(state, [&] {
        // Far more than a generation takes; drawn before the clock starts.
        h.random_script.clear();
        // 4 << 20 is 4194304 bytes. What the previous generation left over was cleared above, so
        // each starts with the same amount.
        for (int i = 0; i < (4 << 20); ++i) h.random_script.push_back(static_cast<uint8_t>(rng() >> 24));
        vesk_rsa_key key{VESK_RSA_KEY_GENERATED_CRT, 0, &e, &d, &n, &p, &q, &qInv, &dP, &dQ};
        const double took = timed([&] {
            // 256 is the modulus length in bytes, for 2048 bits. A script that has run empty
            // counts as a failure, because the generation may then not have had all its bytes from
            // it.
            return h.root()->rsa_ops->vesk_SW_RSA_keypair_generate(&key, 256, f4, sizeof f4) == 0 &&
                   !h.random_script.empty();
        });
        // Reads as (failed or accepted) ? took : -1. A failed run keeps its -1 without being
        // checked, an accepted key returns its time, and a rejected key turns into a failure. The
        // check runs after the clock has stopped.
        return took < 0 || openssl_accepts(n, e, d, p, q) ? took : -1;
    });
}

void openssl_keygen(benchmark::State &state) {
    keygen_median(state, [] {
        EVP_PKEY *key = nullptr;
        // key is assigned inside the timed call but freed after it, so the release isn't measured.
        // If generation fails it stays null, which the free accepts.
        const double s = timed([&] { return (key = EVP_RSA_gen(2048)) != nullptr; });
        EVP_PKEY_free(key);
        return s;
    });
}

void mbedtls_keygen(benchmark::State &state) {
    // Shared by all the generations of this benchmark, so each one searches from other random
    // bytes.
    std::mt19937 rng(0x6d626564u);
    keygen_median(state, [&] {
        // Every generation gets a new context, initialized and freed outside the clock.
        mbedtls_rsa_context rsa;
        mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
        const double s = timed([&] { return mbedtls_rsa_gen_key(&rsa, mt_rng, &rng, 2048, 65537) == 0; });
        mbedtls_rsa_free(&rsa);
        return s;
    });
}

const int kRegistered = [] {
    struct Family {
        const char *name;
        Op op;
    };
    const Family families[] = {
        {"rsa_decrypt_pkcs1", kDecryptPkcs1}, {"rsa_decrypt_oaep", kDecryptOaep},   {"rsa_sign_pkcs1", kSignPkcs1},
        {"rsa_sign_pss", kSignPss},           {"rsa_encrypt_pkcs1", kEncryptPkcs1}, {"rsa_encrypt_oaep", kEncryptOaep},
        {"rsa_verify_pkcs1", kVerifyPkcs1},   {"rsa_verify_pss", kVerifyPss},
    };
    for (const Family &f : families) {
        // The lambdas outlive this loop and the local array, so they capture a copy of the
        // operation and no reference to f.
        const Op op = f.op;
        vesk::bench::register_family(
            f.name,
            {[op](benchmark::State &s) { basalt_op(s, op); }, [op](benchmark::State &s) { openssl_op(s, op); },
             [op](benchmark::State &s) { mbedtls_op(s, op); }},
            vesk::bench::kRsaSizes);
    }
    // Manual time makes the reported value the median set in keygen_median; the ordinary clock
    // would also count filling the script and checking the key. One iteration is enough, as it
    // already holds all the runs.
    for (auto *b : vesk::bench::register_family("rsa_keygen", {basalt_keygen, openssl_keygen, mbedtls_keygen}, {2048},
                                                benchmark::kMillisecond))
        b->UseManualTime()->Iterations(1);
    return 0;
}();

}  // namespace
