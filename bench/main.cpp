// vesk-bench: every bench_*.cpp registers its cases; this runs them with
// the console output and, at the end, a table of basalt's time against
// each peer's for the same case, and one of tessera's commands against the
// bare library call.
//
// Naming: a case exists once per implementation, and its names differ only
// in the implementation's word, "basalt", "openssl" or "mbedtls" (any
// letter case), e.g. des_cbc_encrypt/basalt/4096 beside
// des_cbc_encrypt/openssl/4096; "tessera" names a case run through
// tessera's commands. Cases that report bytes processed are compared by
// throughput, others by time per iteration.
//
// Under an emulator (VESK_BENCH_EMULATED names it; make bench sets it for
// the ARM tree) every figure is marked as emulated: its times and ratios
// say nothing about the processor the code is built for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

enum Peer { kBasalt, kOpenSsl, kMbedTls, kTessera, kPeers };
const char *const kPeerWords[kPeers] = {"basalt", "openssl", "mbedtls", "tessera"};

struct Measure {
    bool present = false;
    double seconds = 0;           // per iteration
    double bytes_per_second = 0;  // 0 when the case reports no bytes
};

struct Row {
    Measure by[kPeers];
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(OutputOptions options, std::string emulator)
        : ConsoleReporter(options), emulator_(std::move(emulator)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.benchmark_name(), lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            for (int p = 0; p < kPeers; ++p) {
                const size_t at = lower.find(kPeerWords[p]);
                if (at == std::string::npos) continue;
                const std::string key = name.substr(0, at) + "*" + name.substr(at + std::string(kPeerWords[p]).size());
                if (table_.find(key) == table_.end()) order_.push_back(key);
                Measure &m = table_[key].by[p];
                m.present = true;
                m.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                auto bps = run.counters.find("bytes_per_second");
                m.bytes_per_second = bps == run.counters.end() ? 0 : static_cast<double>(bps->second);
                break;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream &out = GetOutputStream();
        size_t width = 4;
        for (const std::string &key : order_) width = std::max(width, key.size());
        char line[512];
        if (!emulator_.empty()) out << "\nEMULATED under " << emulator_ << ": the ratios below are not meaningful";
        std::snprintf(line, sizeof line,
                      "\nbasalt's time against its peers' (above 1: basalt is slower)\n%-*s %16s %16s\n",
                      static_cast<int>(width), "case", "basalt/OpenSSL", "basalt/mbedTLS");
        out << line;
        for (const std::string &key : order_) {
            const Measure *m = table_[key].by;
            if (!m[kBasalt].present || (!m[kOpenSsl].present && !m[kMbedTls].present)) continue;
            std::string cells[2];
            for (int p = kOpenSsl; p <= kMbedTls; ++p) cells[p - 1] = ratio(m[kBasalt], m[p]);
            std::snprintf(line, sizeof line, "%-*s %16s %16s\n", static_cast<int>(width), key.c_str(), cells[0].c_str(),
                          cells[1].c_str());
            out << line;
        }
        std::snprintf(line, sizeof line,
                      "\ntessera's commands against the bare library call\n%-*s %16s %16s\n",
                      static_cast<int>(width), "case", "tessera/basalt", "overhead (us)");
        bool any = false;
        for (const std::string &key : order_) {
            const Measure *m = table_[key].by;
            if (!m[kTessera].present || !m[kBasalt].present) continue;
            if (!any) out << line;
            any = true;
            char row[512];
            std::snprintf(row, sizeof row, "%-*s %16s %16.1f\n", static_cast<int>(width), key.c_str(),
                          ratio(m[kTessera], m[kBasalt]).c_str(), 1e6 * (m[kTessera].seconds - m[kBasalt].seconds));
            out << row;
        }
        out.flush();
    }

private:
    static std::string ratio(const Measure &basalt, const Measure &peer) {
        if (!peer.present) return "-";
        double r = 0;
        if (basalt.bytes_per_second > 0 && peer.bytes_per_second > 0)
            r = peer.bytes_per_second / basalt.bytes_per_second;
        else if (peer.seconds > 0)
            r = basalt.seconds / peer.seconds;
        else
            return "-";
        char cell[32];
        std::snprintf(cell, sizeof cell, "%.2f", r);
        return cell;
    }

    std::string emulator_;
    std::map<std::string, Row> table_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colour only on a terminal: a log or a pipe gets plain text.
    const char *emulator = std::getenv("VESK_BENCH_EMULATED");
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular,
                           emulator != nullptr ? emulator : "");
    if (emulator != nullptr && *emulator != '\0')
        benchmark::AddCustomContext("timing", std::string("EMULATED under ") + emulator + ", not meaningful");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
