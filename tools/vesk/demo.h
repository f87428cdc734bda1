// `vesk demo`: one key's life, then a Gatekeeper user's password and the
// key it unlocks, RSA and EC signatures, their keys attested under a test
// PKI, then kest's key store, lock state and fuses, on a throwaway device,
// told step by step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vesk::cli {

struct DemoOptions {
    bool keep = false;     // leave the state directory behind
    bool verbose = false;  // the applications' log lines on stderr
};

// 0 when every step behaved as it should.
int run_demo(const DemoOptions &options);

class Session;

// The attestation section, steps first_step on: a test PKI provisioned, the
// RSA and EC key blobs attested and their chains checked by OpenSSL; true
// when every step behaved as it should.
bool run_attest_demo(Session &s, const std::filesystem::path &dir, int first_step, const std::vector<uint8_t> &rsa_blob,
                     const std::vector<uint8_t> &ec_blob);

// The kest section on the demo's state directory; true when every step
// behaved as it should.
bool run_kest_demo(const std::filesystem::path &dir, const DemoOptions &options);

// The SOTER section (demo_soter.cpp), likewise.
bool run_soter_demo(const std::filesystem::path &dir, const DemoOptions &options);

}  // namespace vesk::cli
