// Row identity of every benchmark, for the closing summary: each case is
// registered once per implementation through add_case, which records the
// case, size, basalt path and peer it measures, so nothing is parsed back
// out of names. A run writes its measured rows to a JSON file; the summary
// reads the rows of both word sizes and prints one table.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace vesk::bench {

// basalt's paths: as the processor comes; without AES and carry-less
// multiply instructions (the vector-permute AES where there is a byte
// shuffle); and the plain-integer code alone (no vector unit, no AVX2).
enum class Path { Native, Vector, Scalar };
const char *path_word(Path p);

enum class Peer { Basalt, OpenSsl, MbedTls };
const char *peer_word(Peer p);

struct RowId {
    std::string case_name;
    std::string path;  // basalt's path; empty for the peers
    Peer peer;
};

// Registers fn as "<case>/<peer>[-<path>]" with one argument per size.
benchmark::internal::Benchmark *add_case(const std::string &case_name, Peer peer, const std::string &path,
                                         std::function<void(benchmark::State &)> fn,
                                         const std::vector<int64_t> &sizes);
const RowId *row_for(const std::string &function_name);

// Stops a case whose output differs from the oracle's, before any timing.
bool check_output(benchmark::State &state, bool same, const char *what = "output differs from OpenSSL's");

// The closing summary: rows files of one or more word sizes in, the table
// on stdout and the ratios as JSON. 0 on success.
int write_summary(const std::string &json_out, const std::vector<std::string> &rows_files);

}  // namespace vesk::bench
