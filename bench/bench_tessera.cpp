// tessera's key operations through command buffers beside the bare library
// call they rest on: BEGIN, UPDATE and FINISH of a loaded tessera (the
// stand-in kernel, the normal-world client) against the same key in
// basalt's slots called in-process.
//
//   km_rsa_sign_pkcs1/<side>/2048    SHA-256 of 32 bytes, PKCS#1 v1.5 signature
//   km_rsa_sign_pss/<side>/2048      SHA-256, PSS with a 32-byte salt
//   km_rsa_decrypt_oaep/<side>/2048  OAEP (label hash SHA-256, MGF1 over SHA-1)
//   km_rsa_decrypt_bad/<side>/2048   the same with a ciphertext that fails the padding
//   km_ecdsa_sign/<side>/<bits>      SHA-256 of 32 bytes, ECDSA on P-256 or P-384
//   km_ecdsa_verify/<side>/<bits>
//   km_rsa_keygen/<side>/2048        the median of kKeygenRuns generations
//   km_ec_keygen/<side>/256
//   km_aes_gcm_1k/<side>             AES-256-GCM over 1 KiB with a fresh context
//   km_hmac_sha256_1k/<side>         HMAC-SHA-256 over 1 KiB
//   km_blob_open/tessera             one command that opens an AES key blob
//   km_round_trip/tessera            GET_VERSION: what every command costs
//   km_attest_<alg>/<side>           ATTEST of the RSA-2048 or P-256 key above by
//                                    the attestation key of its algorithm (the
//                                    same key) over a three-certificate chain,
//                                    all eight device identifiers asked for
//
// For km_attest the basalt side is the sum ATTEST is held to: one signature
// of the attestation key in the bare library, and the reads of the
// attestation-key object and the eight identifier objects inside tessera.
// The tessera side also reports the heap's peak during ATTEST against
// tessera's heap (heap_peak_share) and what it left in use (heap_left).
//
// <side> is "tessera" or "basalt-native" (each registered through add_case,
// tessera as its own peer); the tessera side includes every command
// (blob open at BEGIN, the library state, the key load). The keys are made
// by OpenSSL once and imported into tessera; the library side loads the
// same numbers. Only the 32-bit tree has tessera images.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/km_client.h"
#include "bench_curves.h"
#include "harness.h"
#include "kernel/kernel.h"
#include "registration.h"
#include "rsa_setup.h"
#include "testing/openssl_pki.h"

namespace {

using vesk::bench::add_case;
using vesk::bench::Path;
using vesk::bench::path_word;
using vesk::bench::Peer;
using vesk::test::BasaltHarness;
using Bytes = std::vector<uint8_t>;
namespace km = vesk::km;

// An odd count makes the median a time that was really measured: of five sorted values, index 5 /
// 2 = 2 has two on either side.
constexpr int kKeygenRuns = 5;
// Goes out as the first word of a raw request, past the typed calls of km::Keymaster. Device loads
// TESSERA_PROBE_IMAGE, and the cases that use these words depend on that image answering them.
constexpr uint32_t kProbeBlobRead = 0x7E040006;
constexpr uint32_t kProbeAttestReads = 0x7E060002, kProbeHeapPeak = 0x7E060003;

// ---- keys ------------------------------------------------------------------

struct EcKey {
    EVP_PKEY *pkey;
    uint32_t bits;
    size_t width;
    // Each vector has to hold exactly width bytes, leading zeros included, because material()
    // works out its offsets from width and not from the vectors' sizes.
    Bytes d, x, y;
    // A 28-byte header, then d, x and y back to back. The header is the curve size in bits
    // followed by three pairs of offset and length, at bytes 4, 12 and 20. For P-256 the offsets
    // are 28, 60 and 92, each length is 32 and the whole is 124 bytes. The order of the final loop
    // must match the order of the pairs.
    Bytes material() const {  // tessera's raw layout
        Bytes m(28, 0);
        km::wire::put32(m, 0, bits);
        for (uint32_t i = 0; i < 3; ++i) {
            km::wire::put32(m, 4 + 8 * i, static_cast<uint32_t>(28 + i * width));
            km::wire::put32(m, 8 + 8 * i, static_cast<uint32_t>(width));
        }
        for (const Bytes *v : {&d, &x, &y}) m.insert(m.end(), v->begin(), v->end());
        return m;
    }
};

// One set of numbers for both sides: Device imports it through commands and Library loads it
// directly, so the rows of a pair work on the same key. The rsa handle is borrowed from
// rsa_key(2048), which the library side uses as well.
struct Keys {
    EVP_PKEY *rsa = nullptr;
    Bytes rsa_der, good_ct, bad_ct;
    EcKey p256{}, p384{};
    // Signed, verified and OAEP-encrypted alike. The signatures kept for the verify cases and
    // good_ct are made from it, so it must not change once keys() has returned.
    Bytes message = Bytes(32, 0x5A);
};

EcKey make_ec(const char *curve, uint32_t bits) {
    // The width rounds up to whole bytes: (256 + 7) / 8 = 32 and (384 + 7) / 8 = 48.
    EcKey k{EVP_EC_gen(curve), bits, (bits + 7) / 8, {}, {}, {}};
    k.d = vesk::bench::rsa_param(k.pkey, OSSL_PKEY_PARAM_PRIV_KEY, k.width);
    // An uncompressed point takes 1 + 2 * width bytes, which is 97 for P-384, so 200 leaves room
    // for both curves.
    unsigned char pub[200];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(k.pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len);
    // The first byte of the encoded point is its format marker and is skipped. For P-256, x is
    // bytes 1 to 32 and y is bytes 33 to 64.
    k.x.assign(pub + 1, pub + 1 + k.width);
    k.y.assign(pub + 1 + k.width, pub + 1 + 2 * k.width);
    return k;
}

// Built at the first call and shared from then on. Registration does not call it, so listing the
// benchmarks makes no keys here.
const Keys &keys() {
    static const Keys k = [] {
        Keys out;
        out.rsa = vesk::bench::rsa_key(2048).pkey;
        PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(out.rsa);
        // A null pointer makes i2d_PKCS8_PRIV_KEY_INFO allocate the buffer itself, which is why it
        // is released with OPENSSL_free once the bytes are copied.
        unsigned char *der = nullptr;
        const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
        out.rsa_der.assign(der, der + n);
        OPENSSL_free(der);
        PKCS8_PRIV_KEY_INFO_free(p8);
        EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(out.rsa, nullptr);
        EVP_PKEY_encrypt_init(c);
        EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(c, EVP_sha256());
        // Has to be set explicitly: OpenSSL otherwise takes the OAEP digest, SHA-256 here, for
        // MGF1 too, and the ciphertext would not match the parameters library_decrypt passes.
        EVP_PKEY_CTX_set_rsa_mgf1_md(c, EVP_sha1());
        // The length of a 2048-bit modulus, 2048 / 8. Raw RSA output is always that long, whatever
        // the size of the message.
        out.good_ct.resize(256);
        size_t len = out.good_ct.size();
        EVP_PKEY_encrypt(c, out.good_ct.data(), &len, out.message.data(), out.message.size());
        EVP_PKEY_CTX_free(c);
        out.bad_ct = out.good_ct;
        // Guarantees a value different from good_ct. Clearing the top byte alone would change
        // nothing for a ciphertext that already starts with zero.
        out.bad_ct[255] ^= 0x5A;
        // A 2048-bit n has its top bit set, so it is at least 2^2047, while a zero first byte
        // keeps the ciphertext below 2^2040. The decryption therefore runs the full private
        // operation and fails at the padding, not at a range check.
        out.bad_ct[0] = 0;  // still below n
        out.p256 = make_ec("P-256", 256);
        out.p384 = make_ec("P-384", 384);
        return out;
    }();
    return k;
}

// ---- tessera -----------------------------------------------------------------

// One loaded tessera on a throwaway state directory, its root of trust set,
// with the keys imported.
struct Device {
    std::filesystem::path dir;
    std::unique_ptr<vesk::kernel::Kernel> kernel;
    // Used by the callback inside km for its request and response buffers, and by nw through a
    // reference, so it has to outlive both.
    std::unique_ptr<vesk::client::Arena> arena;
    std::unique_ptr<vesk::client::Client> nw;
    vesk::kernel::KObjectPtr cmd;
    std::unique_ptr<km::Keymaster> km;
    Bytes rsa, p256, p384, aes, hmac;
    // Stays false when the constructor returns early, and then km is still null. tessera_case and
    // the attestation cases test it before they send a command.
    bool ok = false;

    Device() {
        // The process id keeps two benchmark processes running side by side out of each other's
        // state.
        dir = std::filesystem::temp_directory_path() / ("vesk-bench-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left, so that tessera starts
        // from an empty state directory.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        vesk::kernel::KernelConfig cfg;
        cfg.state_dir = dir;
        cfg.library_path = BASALT_LIBRARY_PATH;
        kernel = std::make_unique<vesk::kernel::Kernel>(cfg);
        kernel->set_clock(1000);
        arena = std::make_unique<vesk::client::Arena>();
        nw = std::make_unique<vesk::client::Client>(*kernel, *arena);
        vesk::kernel::App &app = kernel->load(TESSERA_PROBE_IMAGE);
        cmd = nw->open(app, 0);
        if (!cmd) return;
        // The transport for km: it copies the request into an arena buffer, provides a response
        // buffer of the length the caller asked for, and returns the bytes, or nothing when the
        // command fails. It captures this, so a Device must stay where it was built; device()
        // holds it as a static for that reason.
        km = std::make_unique<km::Keymaster>([this](const Bytes &request, size_t response_len) -> std::optional<Bytes> {
            auto req = arena->alloc(request.size());
            if (!request.empty()) req.fill(request);
            auto rsp = arena->alloc(response_len);
            if (nw->command(cmd, req, rsp) != 0) return std::nullopt;
            return rsp.bytes();
        });
        km->output_slack = 600;
        const Keys &k = keys();
        using km::P;
        const km::Params base = {km::Pbool(km::kTagNoAuthRequired)};
        // Takes the list by value and appends base to it, so the imported and the generated keys
        // here all carry kTagNoAuthRequired and can be used without an authorization step.
        auto with = [&base](km::Params p) {
            p.insert(p.end(), base.begin(), base.end());
            return p;
        };
        // The chain stops at the first failure and leaves ok false. The root of trust comes before
        // the keys. One RSA blob serves the PKCS#1, PSS, OAEP and attestation cases, hence its two
        // purposes and three paddings; the EC blobs serve both sign and verify.
        ok = km->set_root_of_trust({'b', 'e', 'n', 'c', 'h'}) == 0 &&
             km->import_key(with({P(km::kTagAlgorithm, km::kAlgRsa), P(km::kTagPurpose, km::kPurposeSign),
                                  P(km::kTagPurpose, km::kPurposeDecrypt), P(km::kTagDigest, km::kDigestSha256),
                                  P(km::kTagPadding, km::kPadPkcs1Sign), P(km::kTagPadding, km::kPadRsaPss),
                                  P(km::kTagPadding, km::kPadRsaOaep)}),
                            km::kFormatPkcs8, k.rsa_der, &rsa) == 0 &&
             km->import_key(with({P(km::kTagAlgorithm, km::kAlgEc), P(km::kTagPurpose, km::kPurposeSign),
                                  P(km::kTagPurpose, km::kPurposeVerify), P(km::kTagDigest, km::kDigestSha256)}),
                            km::kFormatPkcs8, k.p256.material(), &p256) == 0 &&
             km->import_key(with({P(km::kTagAlgorithm, km::kAlgEc), P(km::kTagPurpose, km::kPurposeSign),
                                  P(km::kTagPurpose, km::kPurposeVerify), P(km::kTagDigest, km::kDigestSha256)}),
                            km::kFormatPkcs8, k.p384.material(), &p384) == 0 &&
             km->generate_key(with({P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, 256),
                                    P(km::kTagPurpose, km::kPurposeEncrypt), P(km::kTagBlockMode, km::kModeGcm),
                                    P(km::kTagPadding, km::kPadNone), P(km::kTagMinMacLength, 128)}),
                              &aes) == 0 &&
             km->generate_key(with({P(km::kTagAlgorithm, km::kAlgHmac), P(km::kTagKeySize, 256),
                                    P(km::kTagPurpose, km::kPurposeSign), P(km::kTagDigest, km::kDigestSha256),
                                    P(km::kTagMinMacLength, 256)}),
                              &hmac) == 0;
    }
    // Order matters: km goes first because its callback uses cmd, nw and arena, cmd is released
    // while the kernel still exists, and the state directory is removed only after the kernel that
    // was given it is gone.
    ~Device() {
        km.reset();
        cmd.reset();
        if (kernel) kernel->unload_all();
        kernel.reset();
        std::filesystem::remove_all(dir);
    }

    // BEGIN, one UPDATE, FINISH: true when all three succeed.
    bool run(uint32_t purpose, const Bytes &blob, const km::Params &params, const Bytes &input,
             const Bytes &signature = {}, int32_t expect = 0) {
        // The handle BEGIN returns ties the three commands together. The expect value applies to
        // FINISH alone; BEGIN and UPDATE have to return 0 in every case, also in the one where
        // FINISH is meant to fail.
        km::BeginResult b;
        if (km->begin(purpose, blob, params, &b) != 0) return false;
        km::UpdateResult u;
        if (km->update(b.handle, {}, input, &u) != 0) return false;
        Bytes out;
        return km->finish(b.handle, {}, {}, signature, &out) == expect;
    }
};

// Loaded at the first call, so a run filtered to the library's signing, cipher or hash cases
// brings up no tessera at all. The cases share this one instance and its key blobs.
Device &device() {
    static Device d;
    return d;
}

using km::P;

void tessera_case(benchmark::State &state, const std::function<bool(Device &)> &step) {
    // Fetched ahead of the loop, which keeps the kernel start, the image load and the key imports
    // out of the measured time.
    Device &d = device();
    if (!d.ok) return state.SkipWithError("tessera did not come up");
    for (auto _ : state)
        if (!step(d)) return state.SkipWithError("a command failed");
}

// Makes the signature a verify case feeds to FINISH. OpenSSL gives DER, and tessera takes a
// 16-byte header of offset and length for r and then s, followed by the two values. For P-256 the
// header reads 16, 32, 48, 32 and the result is 80 bytes.
Bytes ecdsa_form(EVP_PKEY *key, const Bytes &msg, size_t width) {
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    EVP_DigestSignInit(c, nullptr, EVP_sha256(), nullptr, key);
    size_t len = 0;
    EVP_DigestSign(c, nullptr, &len, msg.data(), msg.size());
    // The first call reports only the largest possible size. The second one sets len to the real
    // DER length, often shorter, and it is that length the parser gets.
    Bytes der(len);
    EVP_DigestSign(c, der.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(c);
    const unsigned char *p = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
    Bytes out(16 + 2 * width);
    km::wire::put32(out, 0, 16);
    km::wire::put32(out, 4, static_cast<uint32_t>(width));
    km::wire::put32(out, 8, static_cast<uint32_t>(16 + width));
    km::wire::put32(out, 12, static_cast<uint32_t>(width));
    // Pads on the left with zeros to the full width. About one r in 256 has a zero top byte, and
    // an unpadded copy would shift it within its field.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data() + 16, static_cast<int>(width));
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 16 + width, static_cast<int>(width));
    // The get0 calls return r and s still owned by sig, so it may be freed only after both are
    // copied out.
    ECDSA_SIG_free(sig);
    return out;
}

// ---- basalt ------------------------------------------------------------------

// The bound library with the same keys loaded: the RSA key's harness also
// runs the curve, hash and cipher calls.
struct Library {
    vesk::bench::BasaltRsaKey rsa_key{vesk::bench::rsa_key(2048)};
    // This reference and the next point into rsa_key, which is declared first so that it exists
    // when they are bound. A copied Library would still refer to the original's key, so it is used
    // through library() only.
    BasaltHarness &h = rsa_key.h.harness();
    vesk_rsa_key &rsa = rsa_key.key;
    struct Curve {
        vesk_ecc_ctx ctx{};
        vesk_ecc_bigval d{};
        vesk_ecc_point q{};
        vesk_ecc_signature sig{};
    } p256, p384;

    Library() {
        // Calling keys() here, before any timing, also makes sure that the OpenSSL key generation
        // is finished when the library cases start.
        const Keys &k = keys();
        load(p256, k.p256, NID_X9_62_prime256v1);
        load(p384, k.p384, NID_secp384r1);
    }
    // The context is set up first because the conversions and the signature all take it. The last
    // step signs the shared message, so c.sig is filled before a verify case runs, even when a
    // filter leaves out the sign case.
    void load(Curve &c, const EcKey &key, int nid) {
        const auto t = vesk::bench::curve_texts(nid);
        basalt_ecc_ops *ecc = h.root()->ecc_ops;
        const uint32_t w = static_cast<uint32_t>(key.width);
        ecc->vesk_SW_GENERIC_ECC_init(&c.ctx, t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                      t[5].c_str(), 1);
        ecc->vesk_SW_GENERIC_ECC_binary_to_bigval(&c.d, key.d.data(), w, &c.ctx, 6);
        ecc->vesk_SW_GENERIC_ECC_binary_to_bigval(&c.q.x, key.x.data(), w, &c.ctx, 1);
        ecc->vesk_SW_GENERIC_ECC_binary_to_bigval(&c.q.y, key.y.data(), w, &c.ctx, 2);
        uint8_t digest[32];
        if (this->digest(keys().message, digest)) ecc->vesk_SW_GENERIC_ECC_ECDSA_sign(digest, 32, &c.d, &c.sig, &c.ctx);
    }
    bool digest(const Bytes &m, uint8_t out[32]) {
        basalt_hash_ops *hash = h.root()->hash_ops;
        vesk_SW_hash_ctx *ctx = nullptr;
        vesk_iovec in{const_cast<uint8_t *>(m.data()), static_cast<uint32_t>(m.size())};
        vesk_iovec ov{out, 32};
        vesk_SW_iovec_list list{&ov, 1};
        const bool ok = hash->vesk_SW_Hash_Init(&ctx, SW_HASH_ALG_SHA256) == 0 &&
                        hash->vesk_SW_Hash_Update(ctx, &in, 1) == 0 && hash->vesk_SW_Hash_Final(ctx, &list) == 0;
        // Stands outside the chain above, so the context is released on a failed step as well as
        // on success.
        hash->vesk_SW_Hash_DeInit(&ctx);
        return ok;
    }
};

Library &library() {
    static Library l;
    return l;
}

void library_case(benchmark::State &state, const std::function<bool(Library &)> &step) {
    Library &l = library();
    for (auto _ : state)
        if (!step(l)) return state.SkipWithError("the library call failed");
}

// Hashes the message inside the timed step, since the tessera side also receives the message and
// not its digest. The PSS parameters, SHA-256 and a 32-byte salt, are passed only for that
// padding; PKCS#1 gets a null pointer.
bool library_sign(Library &l, uint32_t padding) {
    uint8_t digest[32];
    uint8_t sig[256];
    uint32_t len = sizeof sig;
    const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA256, 32};
    // The key object is shared by the signing, decryption and attestation cases, so its type is
    // set before each private operation and does not depend on which case ran earlier.
    l.rsa.type = VESK_RSA_KEY_PRIVATE;
    return l.digest(keys().message, digest) &&
           l.h.root()->rsa_ops->vesk_SW_RSA_sign(&l.rsa, padding, padding == SW_RSA_PAD_PSS ? &pss : nullptr,
                                                 SW_HASH_ALG_SHA256, digest, 32, sig, &len) == 0;
}

bool library_decrypt(Library &l, const Bytes &ct) {
    uint8_t out[256];
    uint32_t len = sizeof out;
    // The label is empty, as keys() sets none in OpenSSL. Digests and label have to agree with the
    // ones used there, or good_ct would fail the padding check like bad_ct.
    const vesk_rsa_oaep_params oaep{8, nullptr, 0};  // label hash SHA-256, MGF1 over SHA-1
    l.rsa.type = VESK_RSA_KEY_PRIVATE;
    l.h.root()->rsa_ops->vesk_SW_RSA_decrypt(&l.rsa, SW_RSA_PAD_OAEP, &oaep, ct.data(), 256, out, &len);
    return true;  // the bad ciphertext fails by design
}

// Signing overwrites c.sig and verifying reads it. Both use the digest of the same message and the
// same key, so the two cases can run in either order. The digest is computed in both, to match
// what tessera does in its commands.
bool library_ecdsa(Library &l, Library::Curve &c, bool verify) {
    uint8_t digest[32];
    if (!l.digest(keys().message, digest)) return false;
    basalt_ecc_ops *ecc = l.h.root()->ecc_ops;
    if (!verify) return ecc->vesk_SW_GENERIC_ECC_ECDSA_sign(digest, 32, &c.d, &c.sig, &c.ctx) == 0;
    return ecc->vesk_SW_GENERIC_ECC_ECDSA_verify(digest, 32, &c.q, &c.sig, &c.ctx) == 0;
}

// ---- attestation ---------------------------------------------------------------

// The device identifiers every ATTEST of the bench asks for.
km::Params device_ids() {
    km::Params ids;
    // The position in this array selects the tag: entry k goes out under kTagAttestationIdBrand +
    // k, so entry 3, SN-1, gets the tag three above the first. Reordering the strings assigns them
    // to other identifiers.
    const char *const values[8] = {"vesk", "bench", "vesk-bench", "SN-1", "356938035643809", "A0000012345678",
                                   "Vesk Ltd", "b1"};
    for (uint32_t k = 0; k < 8; ++k)
        ids.push_back(P(km::kTagAttestationIdBrand + k, Bytes(values[k], values[k] + std::strlen(values[k]))));
    return ids;
}

// A test PKI (test only) over the device's RSA-2048 and P-256 keys as
// attestation keys, provisioned once with the identifiers.
bool attestation_ready(Device &d) {
    // Runs once per process and remembers the outcome, so a failed provisioning makes every
    // attestation case skip. The result belongs to the Device of the first call, which is enough
    // because device() only ever returns one.
    static const bool ready = [&d] {
        using namespace vesk::test;
        const Keys &k = keys();
        EVP_PKEY *root_key = EVP_EC_gen("P-384"), *inter_key = EVP_EC_gen("P-256");
        X509Ptr root = ca_cert(root_key, test_name("bench root"), nullptr, nullptr, 1);
        X509Ptr inter = ca_cert(inter_key, test_name("bench intermediate"), root.get(), root_key, 2);
        // Returns the chain leaf first, then the intermediate, then the root. Both attestation
        // keys hang under the same intermediate, and the serial numbers 1 to 4 keep the four
        // certificates apart.
        auto chain_of = [&](EVP_PKEY *key, const char *cn, long serial) {
            X509Ptr cert = ca_cert(key, test_name(cn), inter.get(), inter_key, serial);
            return std::vector<Bytes>{cert_der(cert.get()), cert_der(inter.get()), cert_der(root.get())};
        };
        km::AttestationKey rsa, ec;
        rsa.algorithm = km::kAlgRsa;
        rsa.values[0] = vesk::bench::rsa_param(k.rsa, OSSL_PKEY_PARAM_RSA_N, 256);
        rsa.values[1] = vesk::bench::rsa_param(k.rsa, OSSL_PKEY_PARAM_RSA_E, 4);
        rsa.values[2] = vesk::bench::rsa_param(k.rsa, OSSL_PKEY_PARAM_RSA_D, 256);
        rsa.chain = chain_of(k.rsa, "bench RSA attestation", 3);
        ec.algorithm = km::kAlgEc;
        ec.values[0] = k.p256.d;
        ec.values[1] = k.p256.x;
        ec.values[2] = k.p256.y;
        ec.chain = chain_of(k.p256.pkey, "bench EC attestation", 4);
        // Only now, after both chains are made: chain_of signs each leaf with inter_key. From here
        // on just the DER bytes are needed.
        EVP_PKEY_free(root_key);
        EVP_PKEY_free(inter_key);
        return d.km->provision_attest_key(rsa, ec) == 0 && d.km->provision_device_ids(device_ids()) == 0;
    }();
    return ready;
}

// Succeeds only with four certificates: the new one for the attested key, followed by the three
// provisioned by attestation_ready. The identifiers come from the same device_ids() as the
// provisioned ones, so the two lists agree.
bool attest(Device &d, const Bytes &blob) {
    km::Params params = {P(km::kTagAttestationChallenge, Bytes(32, 0xC5)),
                         P(km::kTagAttestationApplicationId, Bytes(48, 'a'))};
    const km::Params ids = device_ids();
    params.insert(params.end(), ids.begin(), ids.end());
    std::vector<Bytes> chain;
    return d.km->attest_key(blob, params, {2025, 1, 1, 0, 0, 0}, {2035, 1, 1, 0, 0, 0}, &chain) == 0 &&
           chain.size() == 4;
}

// Eight bytes: the command word and one argument, which is the reset flag for the heap probe and
// the algorithm for the attestation reads.
Bytes probe_request(uint32_t id, uint32_t arg) {
    Bytes request(8);
    km::wire::put32(request, 0, id);
    km::wire::put32(request, 4, arg);
    return request;
}

// The probe's heap words: in use, peak in use, heap size (reset 1 starts
// the peak again).
std::array<uint32_t, 3> heap_words(Device &d, uint32_t reset) {
    Bytes rsp;
    // The three words start at byte 12, so 12 + 3 * 4 = 24 is the shortest answer that holds them
    // all.
    d.km->raw(probe_request(kProbeHeapPeak, reset), 24, &rsp);
    // A short or missing answer gives a heap size of 1 and not 0, since the caller divides by it.
    if (rsp.size() < 24) return {0, 0, 1};
    return {km::wire::get32(rsp.data() + 12), km::wire::get32(rsp.data() + 16), km::wire::get32(rsp.data() + 20)};
}

// Each benchmark iteration generates kKeygenRuns keys and reports their median. Prime search takes
// a very uneven time, and a median is not pulled up by one unlucky run. An empty prepare is
// skipped; otherwise it runs before the clock is read, so its cost does not count.
template <typename P, typename F>
void keygen_median(benchmark::State &state, const P &prepare, F generate) {
    for (auto _ : state) {
        std::vector<double> seconds;
        for (int i = 0; i < kKeygenRuns; ++i) {
            if (prepare) prepare();
            const auto start = std::chrono::steady_clock::now();
            if (!generate()) return state.SkipWithError("key generation failed");
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Puts the middle value at index 2 without sorting the rest. Runs of 90, 40, 300, 55 and
        // 60 ms give 60, while their mean would be 109.
        std::nth_element(seconds.begin(), seconds.begin() + kKeygenRuns / 2, seconds.end());
        // The time is in seconds, and it counts only because the registration asks for manual
        // time.
        state.SetIterationTime(seconds[kKeygenRuns / 2]);
    }
}

// ---- registration ------------------------------------------------------------

const int kRegistered = [] {
    // One row for each side of a comparison. An empty size list is for cases whose name carries no
    // size. This lambda runs during static initialisation and merely stores closures; devices,
    // keys and contexts are made when a case first runs.
    struct Pair {
        const char *name;
        std::vector<int64_t> sizes;
        std::function<bool(Device &)> tessera;
        std::function<bool(Library &)> basalt;
    };
    // The closures below capture it by value, because they run long after this local is gone.
    const Bytes kKiB(1024, 0x5A);
    const std::vector<Pair> pairs = {
        {"km_rsa_sign_pkcs1", {2048},
         [](Device &d) {
             return d.run(km::kPurposeSign, d.rsa, {P(km::kTagPadding, km::kPadPkcs1Sign), P(km::kTagDigest, km::kDigestSha256)},
                          keys().message);
         },
         [](Library &l) { return library_sign(l, SW_RSA_PAD_PKCS1_SIGN); }},
        {"km_rsa_sign_pss", {2048},
         [](Device &d) {
             return d.run(km::kPurposeSign, d.rsa, {P(km::kTagPadding, km::kPadRsaPss), P(km::kTagDigest, km::kDigestSha256)},
                          keys().message);
         },
         [](Library &l) { return library_sign(l, SW_RSA_PAD_PSS); }},
        {"km_rsa_decrypt_oaep", {2048},
         [](Device &d) {
             return d.run(km::kPurposeDecrypt, d.rsa,
                          {P(km::kTagPadding, km::kPadRsaOaep), P(km::kTagDigest, km::kDigestSha256)}, keys().good_ct);
         },
         [](Library &l) { return library_decrypt(l, keys().good_ct); }},
        {"km_rsa_decrypt_bad", {2048},
         [](Device &d) {
             // FINISH has to return exactly -1000 for the step to pass, so a ciphertext that
             // decrypted after all would stop the case with an error.
             return d.run(km::kPurposeDecrypt, d.rsa,
                          {P(km::kTagPadding, km::kPadRsaOaep), P(km::kTagDigest, km::kDigestSha256)}, keys().bad_ct, {},
                          -1000);
         },
         [](Library &l) { return library_decrypt(l, keys().bad_ct); }},
        {"km_ecdsa_sign", {256},
         [](Device &d) { return d.run(km::kPurposeSign, d.p256, {P(km::kTagDigest, km::kDigestSha256)}, keys().message); },
         [](Library &l) { return library_ecdsa(l, l.p256, false); }},
        {"km_ecdsa_sign", {384},
         [](Device &d) { return d.run(km::kPurposeSign, d.p384, {P(km::kTagDigest, km::kDigestSha256)}, keys().message); },
         [](Library &l) { return library_ecdsa(l, l.p384, false); }},
        {"km_ecdsa_verify", {256},
         [](Device &d) {
             // Made once and kept for the later steps. The width is that of the curve's values, 32
             // bytes here and 48 in the P-384 case.
             static const Bytes sig = ecdsa_form(keys().p256.pkey, keys().message, 32);
             return d.run(km::kPurposeVerify, d.p256, {P(km::kTagDigest, km::kDigestSha256)}, keys().message, sig);
         },
         [](Library &l) { return library_ecdsa(l, l.p256, true); }},
        {"km_ecdsa_verify", {384},
         [](Device &d) {
             static const Bytes sig = ecdsa_form(keys().p384.pkey, keys().message, 48);
             return d.run(km::kPurposeVerify, d.p384, {P(km::kTagDigest, km::kDigestSha256)}, keys().message, sig);
         },
         [](Library &l) { return library_ecdsa(l, l.p384, true); }},
        {"km_aes_gcm_1k", {},
         [kKiB](Device &d) {
             // The tag length is in bits: 128 is the 16 bytes the library side reads, and it meets
             // the minimum of 128 set when the key was generated.
             return d.run(km::kPurposeEncrypt, d.aes,
                          {P(km::kTagBlockMode, km::kModeGcm), P(km::kTagPadding, km::kPadNone), P(km::kTagMacLength, 128)},
                          kKiB);
         },
         [kKiB](Library &l) {
             basalt_cipher_ops *c = l.h.root()->cipher_ops;
             vesk_SW_cipher_ctx *ctx = nullptr;
             static const uint8_t key[32] = {1}, iv[12] = {2};
             const uint32_t dir = SW_CIPHER_DIR_ENCRYPT, mode = SW_CIPHER_MODE_GCM;
             // A fresh copy in each step, because the encryption works in place: io describes both
             // the input and the output.
             Bytes buf = kKiB;
             uint8_t tag[16];
             vesk_iovec io{buf.data(), static_cast<uint32_t>(buf.size())};
             vesk_SW_iovec_list list{&io, 1};
             // All the data has passed through UpdateData, so FinalData gets an empty input and an
             // empty output, with a valid address behind the zero length.
             uint8_t none = 0;
             vesk_iovec empty{&none, 0};
             vesk_SW_iovec_list empty_list{&empty, 1};
             // The direction, mode, key and IV are set before any data, and the tag is read only
             // after FinalData. The first failure ends the chain, and the DeInit below still
             // releases the context.
             const bool ok = c->vesk_SW_Cipher_Init(&ctx, SW_CIPHER_ALG_AES256) == 0 &&
                             c->vesk_SW_Cipher_SetParam(ctx, SW_CIPHER_PARAM_DIRECTION, &dir, 4) == 0 &&
                             c->vesk_SW_Cipher_SetParam(ctx, SW_CIPHER_PARAM_MODE, &mode, 4) == 0 &&
                             c->vesk_SW_Cipher_SetParam(ctx, SW_CIPHER_PARAM_KEY, key, 32) == 0 &&
                             c->vesk_SW_Cipher_SetParam(ctx, SW_CIPHER_PARAM_IV, iv, 12) == 0 &&
                             c->vesk_SW_AE_UpdateData(ctx, &io, 1, &list) == 0 &&
                             c->vesk_SW_AE_FinalData(ctx, &empty, 1, &empty_list) == 0 &&
                             c->vesk_SW_Cipher_GetParam(ctx, SW_CIPHER_PARAM_TAG, tag, 16) == 0;
             c->vesk_SW_Cipher_DeInit(&ctx, SW_CIPHER_ALG_AES256);
             return ok;
         }},
        {"km_hmac_sha256_1k", {},
         [kKiB](Device &d) {
             // 256 bits, the 32 bytes of a full SHA-256 MAC, as on the library side and as the
             // key's minimum demands.
             return d.run(km::kPurposeSign, d.hmac, {P(km::kTagDigest, km::kDigestSha256), P(km::kTagMacLength, 256)}, kKiB);
         },
         [kKiB](Library &l) {
             static const uint8_t key[32] = {3};
             uint8_t mac[32];
             vesk_iovec in{const_cast<uint8_t *>(kKiB.data()), 1024};
             vesk_iovec ov{mac, 32};
             vesk_SW_iovec_list list{&ov, 1};
             return l.h.root()->hash_ops->vesk_SW_Hmac(key, 32, &in, 1, &list, SW_HASH_ALG_SHA256) == 0;
         }},
    };
    for (const Pair &p : pairs) {
        // Copied out of the row, since the pairs vector is destroyed when this lambda returns and
        // the benchmarks run later.
        const auto t = p.tessera;
        const auto b = p.basalt;
        add_case(p.name, Peer::Tessera, "", [t](benchmark::State &s) { tessera_case(s, t); }, p.sizes)
            ->Unit(benchmark::kMicrosecond);
        add_case(p.name, Peer::Basalt, path_word(Path::Native), [b](benchmark::State &s) { library_case(s, b); },
                 p.sizes)
            ->Unit(benchmark::kMicrosecond);
    }

    // What any command costs: GET_VERSION through the stand-in and back.
    add_case("km_round_trip", Peer::Tessera, "", [](benchmark::State &s) {
        Device &d = device();
        if (!d.ok) return s.SkipWithError("tessera did not come up");
        const Bytes request = {0x00, 0x02, 0x00, 0x00};
        for (auto _ : s)
            if (d.km->raw(request, 20) != 0) return s.SkipWithError("GET_VERSION failed");
    }, {})->Unit(benchmark::kMicrosecond);

    add_case("km_blob_open", Peer::Tessera, "", [](benchmark::State &s) {
        Device &d = device();
        if (!d.ok) return s.SkipWithError("tessera did not come up");
        // Decrypt and check the blob, no application values.
        Bytes request;
        // Writes the four words low byte first, so kProbeBlobRead goes out as 06 00 04 7E. The
        // last word is the blob's length and has to match the bytes appended next.
        for (uint32_t word : {kProbeBlobRead, 1u, 1u, static_cast<uint32_t>(d.aes.size())})
            for (int i = 0; i < 4; ++i) request.push_back(static_cast<uint8_t>(word >> (8 * i)));
        for (uint8_t b : d.aes) request.push_back(b);
        for (int i = 0; i < 12; ++i) request.push_back(0);
        for (auto _ : s) {
            Bytes rsp;
            // Two results are checked: that of the command itself and the word at byte 12 of the
            // answer. The command comes first, so the answer is not read when it failed.
            if (d.km->raw(request, 12 + 4 + 319 + 4 + 64, &rsp) != 0 || km::wire::get32(rsp.data() + 12) != 0)
                return s.SkipWithError("the blob did not open");
        }
    }, {})->Unit(benchmark::kMicrosecond);

    // ATTEST beside the sum of its parts; its heap peak and what it leaves.
    for (uint32_t alg : {km::kAlgRsa, km::kAlgEc}) {
        const char *name = alg == km::kAlgRsa ? "rsa" : "ec";
        add_case(std::string("km_attest_") + name, Peer::Tessera, "", [alg](benchmark::State &s) {
            Device &d = device();
            if (!d.ok || !attestation_ready(d)) return s.SkipWithError("attestation was not provisioned");
            // The attested key and the attestation key have the same algorithm, so each row
            // measures one kind of signature.
            const Bytes &blob = alg == km::kAlgRsa ? d.rsa : d.p256;
            // The heap size starts at 1 so that the division for the share is defined before a
            // probe has answered.
            uint32_t peak = 0, left = 0, heap = 1;
            for (auto _ : s) {
                // The heap probes are commands too; with the clock stopped around them, only
                // ATTEST is measured.
                s.PauseTiming();
                const auto before = heap_words(d, 1);
                s.ResumeTiming();
                if (!attest(d, blob)) return s.SkipWithError("ATTEST failed");
                s.PauseTiming();
                const auto after = heap_words(d, 0);
                // Measured against what was in use before the command. With 1000 bytes in use
                // before, a peak of 9000 and 1000 in use afterwards, the peak counts as 8000 and
                // nothing is left. The largest value over all iterations is reported.
                peak = std::max(peak, after[1] - before[0]);
                left = std::max(left, after[0] - before[0]);
                heap = after[2];
                s.ResumeTiming();
            }
            s.counters["heap_peak_bytes"] = peak;
            s.counters["heap_peak_share"] = static_cast<double>(peak) / heap;
            s.counters["heap_left"] = left;
        }, {})->Unit(benchmark::kMicrosecond);
        add_case(std::string("km_attest_") + name, Peer::Basalt, path_word(Path::Native), [alg](benchmark::State &s) {
            Device &d = device();
            Library &l = library();
            if (!d.ok || !attestation_ready(d)) return s.SkipWithError("attestation was not provisioned");
            const Bytes request = probe_request(kProbeAttestReads, alg);
            for (auto _ : s) {
                Bytes rsp;
                // The reads and the signature below share one timed step, so the row shows their
                // sum directly.
                if (d.km->raw(request, 16, &rsp) != 0 || km::wire::get32(rsp.data() + 12) != 0)
                    return s.SkipWithError("the object reads failed");
                // The signature matches the attestation key of the algorithm: PKCS#1 with
                // RSA-2048, or ECDSA on P-256.
                if (!(alg == km::kAlgRsa ? library_sign(l, SW_RSA_PAD_PKCS1_SIGN) : library_ecdsa(l, l.p256, false)))
                    return s.SkipWithError("the signature failed");
            }
        }, {})->Unit(benchmark::kMicrosecond);
    }

    struct Keygen {
        const char *name;
        Peer side;
        int64_t size;
        // A null entry becomes an empty function, which keygen_median tests for before it calls.
        std::function<void()> prepare;  // untimed, before each generation
        std::function<bool()> generate;
    };
    const Keygen keygens[] = {
        {"km_rsa_keygen", Peer::Tessera, 2048, nullptr,
         [] {
             Bytes blob;
             return device().km->generate_key({P(km::kTagAlgorithm, km::kAlgRsa), P(km::kTagKeySize, 2048),
                                               P(km::kTagRsaPublicExponent, 65537), P(km::kTagPurpose, km::kPurposeSign),
                                               km::Pbool(km::kTagNoAuthRequired)},
                                              &blob) == 0;
         }},
        {"km_rsa_keygen", Peer::Basalt, 2048,
         [] {
             // The library draws from the harness's script: refilled
             // outside the timed call, as tessera's draws cost nothing here.
             Library &l = library();
             // The fixed seed gives the same keys in each run of the program. Being static, the
             // generator moves on between calls, so the five generations of a median search
             // different numbers.
             static std::mt19937 rng(0x6b657967u);
             l.h.random_script.clear();
             // Refills the script with 4 * 2^20 = 4194304 bytes, taking the top byte of each
             // 32-bit draw. It is cleared first, so leftovers of the previous generation neither
             // pile up nor get used.
             for (int i = 0; i < (4 << 20); ++i) l.h.random_script.push_back(static_cast<uint8_t>(rng() >> 24));
         },
         [] {
             Library &l = library();
             vesk_bigint e{}, d{}, n{}, p{}, q{}, qInv{}, dP{}, dQ{};
             // The key holds only pointers to the zeroed numbers above, so these have to live
             // until the call returns. The generated key is then dropped.
             vesk_rsa_key key{VESK_RSA_KEY_GENERATED_CRT, 0, &e, &d, &n, &p, &q, &qInv, &dP, &dQ};
             // The exponent, most significant byte first: 1 * 65536 + 1 = 65537, the same as in
             // the tessera row.
             const uint8_t f4[] = {0, 0, 1, 0, 1};
             return l.h.root()->rsa_ops->vesk_SW_RSA_keypair_generate(&key, 256, f4, sizeof f4) == 0;
         }},
        {"km_ec_keygen", Peer::Tessera, 256, nullptr,
         [] {
             Bytes blob;
             return device().km->generate_key({P(km::kTagAlgorithm, km::kAlgEc), P(km::kTagKeySize, 256),
                                               P(km::kTagPurpose, km::kPurposeSign), km::Pbool(km::kTagNoAuthRequired)},
                                              &blob) == 0;
         }},
        {"km_ec_keygen", Peer::Basalt, 256, nullptr,
         [] {
             Library &l = library();
             vesk_ecc_bigval d{};
             vesk_ecc_point q{};
             // Borrows only the curve context of the loaded P-256 key. The results go to locals,
             // so the key and signature used by the ECDSA cases stay as they are.
             return l.h.root()->ecc_ops->vesk_SW_GENERIC_ECC_keypair_generate(&d, &q, &l.p256.ctx) == 0;
         }},
    };
    for (const Keygen &k : keygens) {
        // Copied for the same reason as the pairs above: the table is a local of this lambda.
        auto prepare = k.prepare;
        auto f = k.generate;
        // Manual time makes the benchmark use the median that keygen_median sets, and a single
        // iteration fixes the work at kKeygenRuns generations instead of repeating until a minimum
        // time is reached.
        add_case(k.name, k.side, k.side == Peer::Basalt ? path_word(Path::Native) : "",
                 [prepare, f](benchmark::State &s) { keygen_median(s, prepare, f); }, {k.size})
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
