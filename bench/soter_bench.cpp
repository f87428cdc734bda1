// SOTER's costs beside what they rest on, through tessera's commands:
//
//   km_soter_finish/plain_pss/2048      BEGIN, UPDATE, FINISH of an RSA-2048 PSS key
//   km_soter_finish/statement/2048      the same for a SOTER key: its JSON statement signed
//   km_soter_finish/counter/2048        a SOTER key whose statement carries the counter
//                                       (one more sector write of the SOTER header)
//   km_soter_export/statement/2048      EXPORT_KEY of a SOTER key: the public-key
//                                       statement signed by the ATTK
//   km_soter_attk_generate/tessera/4    SOTER_GENERATE_ATTK with four copies on a fresh
//                                       partition (median of five)
//
// Compare the first with the second (and third), the export with a PSS
// FINISH, and ATTK generation with km_rsa_keygen/basalt/2048.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "client/km_client.h"
#include "stand_in.h"

namespace {

namespace km = vesk::km;
using Bytes = std::vector<uint8_t>;
using km::P;

constexpr int kGenerationRuns = 5;

// Booted tessera with SOTER on and HAL 3.1 (EXPORT_KEY answers statements).
struct SoterDevice {
    explicit SoterDevice(const char *tag) : stand_in(TESSERA_IMAGE, tag) {
        stand_in.kernel().set_property("enable_soter", 1u);
        stand_in.kernel().set_clock(1000);
        km.output_slack = 1200;
    }

    vesk::bench::StandIn stand_in;
    km::Keymaster km{[this](const Bytes &req, size_t len) -> std::optional<Bytes> {
        return stand_in.command(req, len);
    }};

    bool boot() {
        const Bytes list = km::encode_list({P(km::kUint | 705, 0), P(km::kUint | 706, 0)});
        Bytes req(12 + list.size(), 0);
        km::wire::put32(req, 0, 0x116);  // CONFIGURE: the list at 12, two entries
        km::wire::put32(req, 4, 12);
        km::wire::put32(req, 8, 2);
        std::copy(list.begin(), list.end(), req.begin() + 12);
        return km.set_root_of_trust({'s', 'o', 't', 'e', 'r'}) == 0 && km.set_version(3, 1) == 0 &&
               km.raw(req, 8) == 0;
    }

    bool generate_attk(uint32_t copies) {
        Bytes req(8, 0);
        km::wire::put32(req, 0, 0x10001);
        km::wire::put32(req, 4, copies);
        return km.raw(req, 8) == 0;
    }

    bool sign(const Bytes &blob) {
        km::BeginResult b;
        if (km.begin(km::kPurposeSign, blob, {P(km::kTagPadding, km::kPadRsaPss), P(km::kTagDigest, km::kDigestSha256)},
                     &b) != 0)
            return false;
        km::UpdateResult u;
        Bytes out;
        return km.update(b.handle, {}, Bytes(32, 0x5A), &u) == 0 && km.finish(b.handle, {}, {}, {}, &out) == 0;
    }
};

// One device for the signing cases: the ATTK and three keys.
struct Keys {
    SoterDevice d{"-soter-keys"};
    Bytes plain, soter, counted;
    bool ok = false;

    Keys() {
        auto key = [this](std::vector<uint32_t> soter_tags, Bytes *blob) {
            km::Params p = {P(km::kTagAlgorithm, km::kAlgRsa),      P(km::kTagKeySize, 2048),
                            P(km::kTagRsaPublicExponent, 65537),    P(km::kTagPurpose, km::kPurposeSign),
                            P(km::kTagDigest, km::kDigestSha256),   P(km::kTagPadding, km::kPadRsaPss),
                            km::Pbool(km::kTagNoAuthRequired)};
            for (uint32_t number : soter_tags) p.push_back(km::Pbool(km::kBool | number));
            return d.km.generate_key(p, blob) == 0;
        };
        ok = d.boot() && d.generate_attk(4) && key({}, &plain) && key({11000, 11001}, &soter) &&
             key({11000, 11001, 11004}, &counted);
    }
};

Keys &keys() {
    static Keys k;
    return k;
}

void signing_case(benchmark::State &state, const std::function<bool(Keys &)> &step) {
    Keys &k = keys();
    if (!k.ok) return state.SkipWithError("tessera with SOTER did not come up");
    for (auto _ : state)
        if (!step(k)) return state.SkipWithError("a command failed");
}

void attk_generation(benchmark::State &state) {
    for (auto _ : state) {
        std::vector<double> seconds;
        for (int i = 0; i < kGenerationRuns; ++i) {
            SoterDevice d("-soter-generation");
            if (!d.boot()) return state.SkipWithError("tessera with SOTER did not come up");
            const auto start = std::chrono::steady_clock::now();
            if (!d.generate_attk(4)) return state.SkipWithError("ATTK generation failed");
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::nth_element(seconds.begin(), seconds.begin() + kGenerationRuns / 2, seconds.end());
        state.SetIterationTime(seconds[kGenerationRuns / 2]);
    }
}

const int kRegistered = [] {
    const std::pair<const char *, std::function<bool(Keys &)>> cases[] = {
        {"km_soter_finish/plain_pss/2048", [](Keys &k) { return k.d.sign(k.plain); }},
        {"km_soter_finish/statement/2048", [](Keys &k) { return k.d.sign(k.soter); }},
        {"km_soter_finish/counter/2048", [](Keys &k) { return k.d.sign(k.counted); }},
        {"km_soter_export/statement/2048",
         [](Keys &k) {
             Bytes out;
             return k.d.km.export_key(k.soter, km::kFormatX509, nullptr, nullptr, &out) == 0;
         }},
    };
    // First, while no other boot of tessera is alive in this process.
    benchmark::RegisterBenchmark("km_soter_attk_generate/tessera/4", attk_generation)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const auto &[name, fn] : cases) {
        auto f = fn;
        benchmark::RegisterBenchmark(name, [f](benchmark::State &s) { signing_case(s, f); })
            ->Unit(benchmark::kMicrosecond);
    }
    return 0;
}();

}  // namespace
