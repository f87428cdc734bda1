// vesk-bench: every bench_*.cpp registers its cases through add_case; this
// runs them with the console output and records each measured row.
//
//   vesk-bench [--rows=FILE] [benchmark flags]   run, and write the rows
//   vesk-bench --summary=OUT.json ROWS...        the tables over the rows of
//                                                both word sizes, and OUT.json
//
// Cases that report bytes processed are compared by throughput, others by
// operations per second. The summary has two tables:
//  - basalt beside OpenSSL and mbedTLS, per path; a ratio is basalt's speed
//    over the peer's (above 1: basalt is faster). OUT.json holds these rows
//    and only these, as {case, size, word_bits, path, peer, ratio}.
//  - tessera's commands beside the bare library call they rest on (the
//    cases registered with the tessera peer, 32-bit only): tessera's time
//    over basalt's (above 1: the command costs more than the call) and the
//    difference in microseconds; the cases with no library twin (the blob
//    open, the round trip) show tessera's time alone. These stay out of
//    OUT.json, whose every ratio is basalt's speed over a peer's.
//
// Under an emulator (VESK_BENCH_EMULATED names it; make bench sets it for
// the ARM tree) every figure is marked as emulated: its times and ratios
// say nothing about the processor the code is built for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "registration.h"

namespace vesk::bench {

namespace {

struct Registered {
    std::map<std::string, RowId> rows;
};

Registered &registry() {
    static Registered r;
    return r;
}

class RowReporter : public benchmark::ConsoleReporter {
public:
    RowReporter(OutputOptions options, std::string emulator)
        : ConsoleReporter(options), emulator_(std::move(emulator)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const RowId *id = row_for(run.run_name.function_name);
            if (id == nullptr) continue;
            nlohmann::json row;
            row["case"] = id->case_name;
            row["size"] = run.run_name.args.empty() ? 0 : std::stoll(run.run_name.args);
            row["path"] = id->path;
            row["peer"] = peer_word(id->peer);
            row["seconds"] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto bps = run.counters.find("bytes_per_second");
            row["bytes_per_second"] = bps == run.counters.end() ? 0.0 : static_cast<double>(bps->second);
            rows_.push_back(row);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (!emulator_.empty())
            GetOutputStream() << "\nEMULATED under " << emulator_ << ": the figures above are not meaningful\n";
    }
    nlohmann::json rows() const { return rows_; }

private:
    std::string emulator_;
    nlohmann::json rows_ = nlohmann::json::array();
};

double speed(const nlohmann::json &row) {
    const double bps = row.value("bytes_per_second", 0.0);
    if (bps > 0) return bps;
    const double s = row.value("seconds", 0.0);
    return s > 0 ? 1.0 / s : 0.0;
}

std::string figure(double speed, bool bytes) {
    char cell[32];
    if (speed <= 0) return "-";
    if (bytes)
        std::snprintf(cell, sizeof cell, "%.1f MB/s", speed / 1e6);
    else if (speed >= 1e4)
        std::snprintf(cell, sizeof cell, "%.0f/s", speed);
    else
        std::snprintf(cell, sizeof cell, "%.1f/s", speed);
    return cell;
}

std::string ratio_cell(double r) {
    if (r <= 0) return "-";
    char cell[16];
    std::snprintf(cell, sizeof cell, "%.2f", r);
    return cell;
}

// tessera's commands beside the bare library call: per case and size, the
// time per operation of each side and word size.
class CommandTable {
public:
    void add_tessera(const nlohmann::json &row, int wb) {
        const Key key{row.at("case"), row.at("size")};
        if (cells_.find(key) == cells_.end()) order_.push_back(key);
        cells_[key][wb].tessera = row.value("seconds", 0.0);
    }
    // Takes basalt's row of a case tessera also ran; false for the others.
    bool add_basalt(const nlohmann::json &row, int wb) {
        const auto it = cells_.find(Key{row.at("case"), row.at("size")});
        if (it == cells_.end() || it->second.find(wb) == it->second.end()) return false;
        it->second[wb].basalt = row.value("seconds", 0.0);
        return true;
    }
    // Only the word sizes that ran tessera get a column.
    void print(const std::vector<int> &all_bits) {
        if (order_.empty()) return;
        std::vector<int> bits;
        for (int wb : all_bits)
            for (const Key &k : order_)
                if (cells_[k].count(wb) != 0) {
                    bits.push_back(wb);
                    break;
                }
        size_t width = 4;
        for (const Key &k : order_) width = std::max(width, k.first.size());
        std::string head = "case";
        head.resize(width, ' ');
        std::printf("\ntessera's commands beside the bare library call: times, then tessera's over basalt's"
                    " (above 1: the command costs more) and the difference\n");
        std::printf("%s %7s", head.c_str(), "size");
        for (int wb : bits)
            std::printf(" | %2d-bit %12s %12s %14s %13s", wb, "tessera", "basalt", "tessera/basalt", "overhead");
        std::printf("\n");
        for (const Key &k : order_) {
            std::string name = k.first;
            name.resize(width, ' ');
            std::printf("%s %7lld", name.c_str(), static_cast<long long>(k.second));
            for (int wb : bits) {
                const auto it = cells_[k].find(wb);
                const Cell c = it == cells_[k].end() ? Cell{} : it->second;
                const bool both = c.tessera > 0 && c.basalt > 0;
                std::printf(" | %6s %12s %12s %14s %13s", "", time_cell(c.tessera).c_str(), time_cell(c.basalt).c_str(),
                            ratio_cell(both ? c.tessera / c.basalt : 0).c_str(),
                            both ? time_cell(c.tessera - c.basalt, true).c_str() : "-");
            }
            std::printf("\n");
        }
    }

private:
    using Key = std::pair<std::string, int64_t>;
    struct Cell {
        double tessera = 0, basalt = 0;
    };
    static std::string time_cell(double seconds, bool signed_ = false) {
        if (seconds <= 0 && !signed_) return "-";
        char cell[32];
        std::snprintf(cell, sizeof cell, signed_ ? "%+.1f us" : "%.1f us", seconds * 1e6);
        return cell;
    }
    std::map<Key, std::map<int, Cell>> cells_;
    std::vector<Key> order_;
};

}  // namespace

const char *path_word(Path p) {
    return p == Path::Native ? "native" : p == Path::Vector ? "vector" : "scalar";
}

const char *peer_word(Peer p) {
    return p == Peer::Basalt ? "basalt" : p == Peer::OpenSsl ? "openssl" : p == Peer::MbedTls ? "mbedtls" : "tessera";
}

benchmark::internal::Benchmark *add_case(const std::string &case_name, Peer peer, const std::string &path, Run fn,
                                         const std::vector<int64_t> &sizes) {
    std::string name = case_name + "/" + peer_word(peer);
    if (!path.empty()) name += "-" + path;
    registry().rows[name] = RowId{case_name, path, peer};
    auto *b = benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State &s) { fn(s); });
    for (int64_t size : sizes) b->Arg(size);
    return b;
}

const RowId *row_for(const std::string &function_name) {
    auto it = registry().rows.find(function_name);
    return it == registry().rows.end() ? nullptr : &it->second;
}

bool check_output(benchmark::State &state, bool same, const char *what) {
    if (!same) state.SkipWithError(what);
    return same;
}

int write_summary(const std::string &json_out, const std::vector<std::string> &rows_files) {
    struct Cell {
        double basalt = 0, peer[2] = {0, 0};
        bool bytes = false;
    };
    struct Key {
        std::string case_name;
        int64_t size;
        std::string path;
        bool operator<(const Key &o) const {
            return std::tie(case_name, size, path) < std::tie(o.case_name, o.size, o.path);
        }
    };
    std::vector<int> bits;
    std::map<Key, std::map<int, Cell>> table;
    std::vector<Key> order;
    CommandTable commands;
    for (const std::string &file : rows_files) {
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "summary: cannot read %s\n", file.c_str());
            return 1;
        }
        const nlohmann::json doc = nlohmann::json::parse(in);
        const int wb = doc.at("word_bits").get<int>();
        bits.push_back(wb);
        // Peers first, so every basalt path of a case finds them.
        std::map<std::pair<std::string, int64_t>, std::pair<double, double>> peers;
        for (const auto &row : doc.at("rows")) {
            const std::string peer = row.at("peer");
            if (peer == "basalt") continue;
            if (peer == "tessera") {
                commands.add_tessera(row, wb);
                continue;
            }
            auto &p = peers[{row.at("case"), row.at("size")}];
            (peer == "openssl" ? p.first : p.second) = speed(row);
        }
        for (const auto &row : doc.at("rows")) {
            if (row.at("peer") != "basalt" || commands.add_basalt(row, wb)) continue;
            const Key key{row.at("case"), row.at("size"), row.at("path")};
            if (table.find(key) == table.end()) order.push_back(key);
            Cell &c = table[key][wb];
            c.basalt = speed(row);
            c.bytes = row.value("bytes_per_second", 0.0) > 0;
            const auto &p = peers[{key.case_name, key.size}];
            c.peer[0] = p.first;
            c.peer[1] = p.second;
        }
    }
    size_t width = 4;
    for (const Key &k : order) width = std::max(width, k.case_name.size());
    std::string head = "case";
    head.resize(width, ' ');
    std::printf("\nbasalt beside its peers: speeds, then basalt's speed over the peer's (above 1: basalt is faster)\n");
    std::printf("%s %7s %-7s", head.c_str(), "size", "path");
    for (int wb : bits)
        std::printf(" | %2d-bit %12s %12s %12s %7s %7s", wb, "basalt", "OpenSSL", "mbedTLS", "/OpenSSL", "/mbedTLS");
    std::printf("\n");
    nlohmann::json summary = nlohmann::json::array();
    for (const Key &k : order) {
        std::string name = k.case_name;
        name.resize(width, ' ');
        std::printf("%s %7lld %-7s", name.c_str(), static_cast<long long>(k.size), k.path.c_str());
        for (int wb : bits) {
            const auto it = table[k].find(wb);
            if (it == table[k].end()) {
                std::printf(" | %6s %12s %12s %12s %7s %7s", "", "-", "-", "-", "-", "-");
                continue;
            }
            const Cell &c = it->second;
            double r[2];
            for (int p = 0; p < 2; ++p) {
                r[p] = c.basalt > 0 && c.peer[p] > 0 ? c.basalt / c.peer[p] : 0;
                if (r[p] > 0)
                    summary.push_back({{"case", k.case_name},
                                       {"size", k.size},
                                       {"word_bits", wb},
                                       {"path", k.path},
                                       {"peer", p == 0 ? "openssl" : "mbedtls"},
                                       {"ratio", r[p]}});
            }
            std::printf(" | %6s %12s %12s %12s %7s %7s", "", figure(c.basalt, c.bytes).c_str(),
                        figure(c.peer[0], c.bytes).c_str(), figure(c.peer[1], c.bytes).c_str(),
                        ratio_cell(r[0]).c_str(), ratio_cell(r[1]).c_str());
        }
        std::printf("\n");
    }
    commands.print(bits);
    std::ofstream out(json_out);
    out << summary.dump(1) << "\n";
    return out ? 0 : 1;
}

}  // namespace vesk::bench

int main(int argc, char **argv) {
    using namespace vesk::bench;
    if (argc >= 2 && std::strncmp(argv[1], "--summary=", 10) == 0) {
        return write_summary(argv[1] + 10, std::vector<std::string>(argv + 2, argv + argc));
    }
    std::string rows_file;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--rows=", 7) == 0)
            rows_file = argv[i] + 7;
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    // Colour only on a terminal: a log or a pipe gets plain text.
    const char *emulator = std::getenv("VESK_BENCH_EMULATED");
    RowReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                               : benchmark::ConsoleReporter::OO_Tabular,
                         emulator != nullptr ? emulator : "");
    if (emulator != nullptr && *emulator != '\0')
        benchmark::AddCustomContext("timing", std::string("EMULATED under ") + emulator + ", not meaningful");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!rows_file.empty()) {
        nlohmann::json doc;
        doc["word_bits"] = static_cast<int>(8 * sizeof(void *));
        doc["rows"] = reporter.rows();
        std::ofstream out(rows_file);
        out << doc.dump(1) << "\n";
        if (!out) return 1;
    }
    return 0;
}
