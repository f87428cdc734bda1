// `vesk demo`: one key's life, then a Gatekeeper user's password and the
// key it unlocks, on a throwaway device, told step by step.
#pragma once

namespace vesk::cli {

struct DemoOptions {
    bool keep = false;     // leave the state directory behind
    bool verbose = false;  // tessera's log lines on stderr
};

// 0 when every step behaved as it should.
int run_demo(const DemoOptions &options);

}  // namespace vesk::cli
