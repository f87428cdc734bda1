// kest's costs against what they are built from (32-bit build: kest runs
// in its image under the stand-in):
//
//   kest_round_trip        GET_VERSION; tessera_us: tessera's GET_VERSION
//                          on the same boot, x_tessera = kest / tessera
//   kest_import/N          an import of an N-byte key over an N-byte key;
//                          store_us: the store's own write of the same
//                          object content (N + 4 bytes over an open
//                          object, in the object store's probe image with
//                          kest's 32 KB heap), x_store = kest / store
//   kest_export/N          an export; store_us: the store's read of it
//   kest_rsa_decrypt_2048  command 114 with a 2048-bit key; ref_us: the
//                          library's own PKCS#1 v1.5 decryption with the
//                          same key plus one store read of the key object,
//                          x_ref = kest / ref
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>

#include <chrono>

#include "client/kest_client.h"
#include "client/km_client.h"
#include "objstore_probe_ids.h"
#include "rsa_setup.h"
#include "stand_in.h"

namespace {

using namespace objstore_probe;
using vesk::bench::StandIn;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr size_t kKest = 0, kTessera = 1, kStore = 2;
constexpr uint32_t kKeyId = 7, kRsaKeyId = 8;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Boot {
    StandIn s{KEST_IMAGE};
    vesk::kest::Kest kest{[this](const Bytes &req, size_t len) -> std::optional<Bytes> {
        return s.command(req, len, kKest);
    }};
    Boot() {
        s.load(TESSERA_IMAGE);
        s.load(OBJSTORE_PROBE_IMAGE);
        vesk::km::Keymaster km([this](const Bytes &req, size_t len) -> std::optional<Bytes> {
            return s.command(req, len, kTessera);
        });
        km.set_root_of_trust({'b', 'e', 'n', 'c', 'h'});
    }
};

Boot &boot() {
    static Boot b;
    return b;
}

// An object of the probe holding `size` bytes, kept open.
uint32_t store_object(uint32_t size) {
    static std::map<uint32_t, uint32_t> open;
    auto it = open.find(size);
    if (it != open.end()) return it->second;
    const std::string id = "kest.bench." + std::to_string(size);
    auto o = boot().s.call(kCreate, {1, 0x7, static_cast<uint32_t>(id.size()), 0, 0}, id, kStore);
    boot().s.call(kBenchFill, {o[1], size, size, 1}, {}, kStore);
    return open[size] = o[1];
}

double store_write(uint32_t size) {
    StandIn &s = boot().s;
    const uint32_t h = store_object(size);
    s.call(kSeek, {h, 0, 0}, {}, kStore);
    const auto t0 = Clock::now();
    s.call(kBenchFill, {h, size, size, 2}, {}, kStore);
    return seconds(Clock::now() - t0);
}

double store_read(uint32_t size) {
    StandIn &s = boot().s;
    const uint32_t h = store_object(size);
    s.call(kSeek, {h, 0, 0}, {}, kStore);
    const auto t0 = Clock::now();
    s.call(kBenchRead, {h, size}, {}, kStore);
    return seconds(Clock::now() - t0);
}

void kest_round_trip(benchmark::State &state) {
    StandIn &s = boot().s;
    const Bytes version = {11, 0, 0, 0}, tessera_version = {0, 2, 0, 0};
    double kest = 0, tessera = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        s.command(version, 12, kKest);
        const auto t1 = Clock::now();
        s.command(tessera_version, 64, kTessera);
        const auto t2 = Clock::now();
        state.SetIterationTime(seconds(t1 - t0));
        kest += seconds(t1 - t0);
        tessera += seconds(t2 - t1);
    }
    state.counters["tessera_us"] = 1e6 * tessera / static_cast<double>(state.iterations());
    state.counters["x_tessera"] = kest / tessera;
}

void kest_import(benchmark::State &state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const Bytes key(size, 0x6b);
    boot().kest.import_key(kKeyId, 1, key);
    double kest = 0, store = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const uint32_t st = boot().kest.import_key(kKeyId, 1, key);
        const auto t1 = Clock::now();
        if (st != 0) state.SkipWithError("the import failed");
        store += store_write(size + 4);
        state.SetIterationTime(seconds(t1 - t0));
        kest += seconds(t1 - t0);
    }
    state.counters["store_us"] = 1e6 * store / static_cast<double>(state.iterations());
    state.counters["x_store"] = kest / store;
}

void kest_export(benchmark::State &state) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    boot().kest.import_key(kKeyId, 1, Bytes(size, 0x6b));
    double kest = 0, store = 0;
    for (auto _ : state) {
        Bytes key;
        const auto t0 = Clock::now();
        const uint32_t st = boot().kest.export_key(kKeyId, &key);
        const auto t1 = Clock::now();
        if (st != 0 || key.size() != size) state.SkipWithError("the export failed");
        store += store_read(size + 4);
        state.SetIterationTime(seconds(t1 - t0));
        kest += seconds(t1 - t0);
    }
    state.counters["store_us"] = 1e6 * store / static_cast<double>(state.iterations());
    state.counters["x_store"] = kest / store;
}

void kest_rsa_decrypt_2048(benchmark::State &state) {
    const vesk::bench::RsaKey &k = vesk::bench::rsa_key(2048);
    using vesk::bench::rsa_param;
    const vesk::kest::RsaComponents c{k.e, k.n, k.d, k.p, k.q,
                                      rsa_param(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, 128),
                                      rsa_param(k.pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, 128),
                                      rsa_param(k.pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 128)};
    const Bytes material = vesk::kest::rsa_material(c);
    boot().kest.import_key(kRsaKeyId, 0, material);
    // One ciphertext of 32 bytes under the public key.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    Bytes cipher(256);
    size_t clen = cipher.size();
    const Bytes plain(32, 0x70);
    EVP_PKEY_encrypt(ctx, cipher.data(), &clen, plain.data(), plain.size());
    EVP_PKEY_CTX_free(ctx);

    vesk::bench::BasaltRsaKey lib(k);
    lib.key.type = 1;
    double kest = 0, ref = 0;
    for (auto _ : state) {
        Bytes out;
        const auto t0 = Clock::now();
        const uint32_t st = boot().kest.rsa_decrypt(kRsaKeyId, cipher, 2, 1, 245, &out);
        const auto t1 = Clock::now();
        if (st != 0 || out != plain) state.SkipWithError("kest's decryption failed");
        uint8_t buf[256];
        uint32_t len = sizeof buf;
        const auto t2 = Clock::now();
        lib.rsa->vesk_SW_RSA_decrypt(&lib.key, SW_RSA_PAD_PKCS1_ENC, nullptr, cipher.data(), 256, buf, &len);
        const auto t3 = Clock::now();
        ref += seconds(t3 - t2) + store_read(static_cast<uint32_t>(material.size()) + 4);
        state.SetIterationTime(seconds(t1 - t0));
        kest += seconds(t1 - t0);
    }
    state.counters["ref_us"] = 1e6 * ref / static_cast<double>(state.iterations());
    state.counters["x_ref"] = kest / ref;
}

}  // namespace

BENCHMARK(kest_round_trip)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kest_import)->Arg(16)->Arg(256)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kest_export)->Arg(16)->Arg(256)->Arg(1000)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kest_rsa_decrypt_2048)->UseManualTime()->Unit(benchmark::kMicrosecond);
