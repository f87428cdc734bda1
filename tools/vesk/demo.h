// `vesk demo`: one key's life, then a Gatekeeper user's password and the
// key it unlocks, then kest's key store, lock state and fuses, on a
// throwaway device, told step by step.
#pragma once

#include <filesystem>

namespace vesk::cli {

struct DemoOptions {
    bool keep = false;     // leave the state directory behind
    bool verbose = false;  // the applications' log lines on stderr
};

// 0 when every step behaved as it should.
int run_demo(const DemoOptions &options);

// The kest section on the demo's state directory; true when every step
// behaved as it should.
bool run_kest_demo(const std::filesystem::path &dir, const DemoOptions &options);

// The SOTER section (demo_soter.cpp), likewise.
bool run_soter_demo(const std::filesystem::path &dir, const DemoOptions &options);

}  // namespace vesk::cli
