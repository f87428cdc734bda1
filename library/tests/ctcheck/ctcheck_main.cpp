// basalt_ctcheck [self-test]
//
// Without an argument: every family's cases, each on a freshly bound
// library; exit 0 when every case that ran gave OpenSSL's answer (families
// still on their placeholders are listed as not built). Run under memcheck
// with --error-exitcode, any report turns the run into a failure.
//
// self-test: only the two deliberately leaky functions below, which
// memcheck must report; proves that the harness can see a leak at all.
#include <cstring>

#include "ctcheck.h"

namespace vesk::ctcheck {
namespace {

const uint8_t kLookupTable[256] = {1, 2, 3, 4, 5, 6, 7, 8};

// A table lookup indexed by a secret byte: memcheck reports "Use of
// uninitialised value of size N" at the load.
__attribute__((noinline)) uint8_t leaky_lookup(const uint8_t *secret) { return kLookupTable[*secret]; }

__attribute__((noinline)) void sink(volatile int *out) { *out += 1; }

// A branch on a secret byte (the call keeps it a real jump): memcheck
// reports "Conditional jump or move depends on uninitialised value(s)".
__attribute__((noinline)) void leaky_branch(const uint8_t *secret, volatile int *out) {
    if (*secret == 0x5a) sink(out);
}

int self_test() {
    if (!RUNNING_ON_VALGRIND) {
        std::fprintf(stderr, "self-test: run me under valgrind --tool=memcheck\n");
        return 2;
    }
    uint8_t secret[1] = {0x5a};
    make_secret(secret, sizeof secret);
    volatile int seen = 0;
    const unsigned before = VALGRIND_COUNT_ERRORS;
    std::fprintf(stderr, "self-test: a lookup and a branch on a secret byte; both must be reported\n");
    seen = leaky_lookup(secret);
    leaky_branch(secret, &seen);
    const unsigned reported = VALGRIND_COUNT_ERRORS - before;
    std::fprintf(stderr, "self-test: %u report(s)\n", reported);
    return reported >= 2 ? 0 : 2;
}

int run_all() {
    std::vector<Case> cases = des_cases();
    for (auto more : {aes_cases(), hmac_cases(), rsa_cases(), rsa_decode_cases(), rsa_keygen_cases(), p256_cases(),
                      ecc_cases(), runtime_cases(), tessera_cases(), kest_cases()})
        cases.insert(cases.end(), more.begin(), more.end());
    if (!RUNNING_ON_VALGRIND) std::fprintf(stderr, "not under valgrind: the answers are checked, the timing is not\n");

    int failed = 0, not_built = 0;
    std::string reported;
    for (const Case &c : cases) {
        std::fprintf(stderr, "%s\n", c.name.c_str());
        const unsigned before = VALGRIND_COUNT_ERRORS;
        BasaltHarness h;
        h.bind();
        const Outcome o = c.run(h);
        const unsigned reports = VALGRIND_COUNT_ERRORS - before;
        const char *verdict = o == Outcome::not_built ? "not built yet" : o == Outcome::fail ? "WRONG ANSWER" : "ok";
        if (reports != 0)
            std::fprintf(stderr, "    %s, %u memcheck report(s)\n", verdict, reports);
        else
            std::fprintf(stderr, "    %s\n", verdict);
        if (reports != 0) reported += " " + c.name;
        failed += o == Outcome::fail;
        not_built += o == Outcome::not_built;
    }
    std::fprintf(stderr, "%zu cases: %d wrong, %d not built yet\n", cases.size(), failed, not_built);
    if (!reported.empty()) std::fprintf(stderr, "memcheck reports in:%s\n", reported.c_str());
    return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vesk::ctcheck

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "self-test") == 0) return vesk::ctcheck::self_test();
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [self-test]\n", argv[0]);
        return 2;
    }
    return vesk::ctcheck::run_all();
}
