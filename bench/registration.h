// Registration of every benchmark case with its row identity, for the
// closing summary: a case is registered once per implementation through
// add_case, which records the case, size, basalt path and peer it measures,
// so nothing is parsed back out of names. register_family is the usual
// loop: basalt on its native path beside OpenSSL and mbedTLS, with the same
// arguments and time unit.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::bench {

// basalt's paths: as the processor comes; without AES and carry-less
// multiply instructions (the vector-permute AES where there is a byte
// shuffle); and the plain-integer code alone (no vector unit, no AVX2).
enum class Path { Native, Vector, Scalar };
const char *path_word(Path p);

// Tessera: a case run through tessera's commands, beside basalt's native
// call for the same operation (its own table, not a crypto peer).
enum class Peer { Basalt, OpenSsl, MbedTls, Tessera };
const char *peer_word(Peer p);

struct RowId {
    std::string case_name;
    std::string path;  // basalt's path; empty for the peers
    Peer peer;
};

using Run = std::function<void(benchmark::State &)>;

// Registers fn as "<case>/<peer>[-<path>]" with one argument per size.
benchmark::internal::Benchmark *add_case(const std::string &case_name, Peer peer, const std::string &path, Run fn,
                                         const std::vector<int64_t> &sizes);
const RowId *row_for(const std::string &function_name);

// by[0] runs basalt's native path, by[1] OpenSSL, by[2] mbedTLS; the three
// cases come back in that order for any further settings.
inline std::array<benchmark::internal::Benchmark *, 3> register_family(
    const std::string &family, const Run (&by)[3], const std::vector<int64_t> &sizes,
    benchmark::TimeUnit unit = benchmark::kMicrosecond) {
    const Peer peers[] = {Peer::Basalt, Peer::OpenSsl, Peer::MbedTls};
    std::array<benchmark::internal::Benchmark *, 3> cases{};
    for (int p = 0; p < 3; ++p)
        cases[p] = add_case(family, peers[p], p == 0 ? path_word(Path::Native) : "", by[p], sizes)->Unit(unit);
    return cases;
}

// The same for runners that take the family's case record.
template <class Case>
std::array<benchmark::internal::Benchmark *, 3> register_family(const std::string &family, const Case &c,
                                                                void (*const (&by)[3])(benchmark::State &, Case),
                                                                const std::vector<int64_t> &sizes,
                                                                benchmark::TimeUnit unit = benchmark::kMicrosecond) {
    return register_family(family,
                           {[c, f = by[0]](benchmark::State &s) { f(s, c); },
                            [c, f = by[1]](benchmark::State &s) { f(s, c); },
                            [c, f = by[2]](benchmark::State &s) { f(s, c); }},
                           sizes, unit);
}

// Stops a case whose output differs from the oracle's, before any timing.
bool check_output(benchmark::State &state, bool same, const char *what = "output differs from OpenSSL's");

}  // namespace vesk::bench
