// The constant-time check: a driver run under valgrind's memcheck with the
// keys and data of each case marked undefined, so that any branch or
// memory address the library computes from them is reported ("Conditional
// jump or move depends on uninitialised value(s)", "Use of uninitialised
// value of size N"). Every case calls the real library through its bound
// tables, marks the outputs defined again and only then compares them with
// OpenSSL's, so a case also proves that the code under watch really ran.
//
// Naming: ct_<family>.cpp holds one family's cases; a case is named
// <family>/<what>.
#pragma once

#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::ctcheck {

using test::BasaltHarness;
using test::Bytes;

enum class Outcome { pass, fail, not_built };

struct Case {
    std::string name;
    Outcome (*run)(BasaltHarness &h);
};

std::vector<Case> des_cases();
std::vector<Case> aes_cases();
std::vector<Case> hmac_cases();
std::vector<Case> rsa_cases();
std::vector<Case> rsa_decode_cases();
std::vector<Case> rsa_keygen_cases();
std::vector<Case> p256_cases();
std::vector<Case> ecc_cases();
std::vector<Case> runtime_cases();
std::vector<Case> tessera_cases();
std::vector<Case> kest_cases();

// Secret bytes: memcheck treats them as undefined until made public.
inline void make_secret(const void *p, size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
inline void make_secret(const Bytes &b) { make_secret(b.data(), b.size()); }
inline void make_public(const void *p, size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }
inline void make_public(const Bytes &b) { make_public(b.data(), b.size()); }

// Deterministic test bytes (no clock, no global state).
inline Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x >> 11);
    }
    return b;
}

// Compares public bytes; prints what differs.
inline bool same(const char *what, const Bytes &got, const Bytes &want) {
    if (got == want) return true;
    std::fprintf(stderr, "    %s differs from OpenSSL's\n", what);
    return false;
}

}  // namespace vesk::ctcheck
