// Registers a family of benchmark cases once per implementation, as
// <family>/basalt, <family>/openssl and <family>/mbedtls: the names that
// main.cpp pairs up for its table of ratios. Each case gets the same
// arguments and time unit.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::bench {

inline constexpr const char *kPeers[] = {"basalt", "openssl", "mbedtls"};

using Run = std::function<void(benchmark::State &)>;

// by[p] runs the family's case for kPeers[p].
inline void register_family(const char *family, const Run (&by)[3], const std::vector<int64_t> &args = {},
                            benchmark::TimeUnit unit = benchmark::kMicrosecond) {
    for (int p = 0; p < 3; ++p) {
        auto *b = benchmark::RegisterBenchmark((std::string(family) + "/" + kPeers[p]).c_str(), by[p]);
        for (int64_t a : args) b->Arg(a);
        b->Unit(unit);
    }
}

}  // namespace vesk::bench
