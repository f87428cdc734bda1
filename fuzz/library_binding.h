// A bound basalt for the library target and its seed writer: the library
// tests' harness, an RSA key with e = d = 1 over a 1024-bit modulus (so
// m = c mod n: what a padding decoder reads is what the caller gave), the
// four curves loaded for ECIES and a fixed ECIES private key.
#pragma once

#include <cstdint>

#include "ec/ecc_fixture.h"
#include "harness.h"
#include "rsa/rsa_fixture.h"

namespace vesk::fuzz {

constexpr size_t kModulusBytes = 128;
constexpr uint32_t kMaxOut = 4096;

struct Library {
    test::BasaltHarness h;
    vesk_bigint n{}, one{};
    vesk_rsa_key pub{}, priv{};
    vesk_ecc_ctx curves[4]{};
    vesk_ecc_bigval ecies_key{};

    Library() {
        h.bind();
        // A 1024-bit odd modulus (all ones).
        test::rsa::load_number(n, test::Bytes(kModulusBytes, 0xFF));
        test::rsa::load_number(one, {1});
        pub = test::rsa::key_of(VESK_RSA_KEY_PUBLIC, &one, &one, &n);
        priv = test::rsa::key_of(VESK_RSA_KEY_PRIVATE, &one, &one, &n);
        for (uint32_t c = 0; c < 4; ++c) {
            const test::ecc::Params p = test::ecc::params_of(test::ecc::curves()[c]);
            h.root()->ecc_ops->vesk_SW_GENERIC_ECC_init(&curves[c], p.p.c_str(), p.a.c_str(), p.b.c_str(),
                                                         p.gx.c_str(), p.gy.c_str(), p.n.c_str(), 1);
        }
        ecies_key.limbs[0] = 0x1234567;
    }
    basalt_rsa_ops *rsa() { return h.root()->rsa_ops; }
    basalt_ecc_ops *ecc() { return h.root()->ecc_ops; }
};

inline Library &library() {
    static Library *l = new Library;
    return *l;
}

}  // namespace vesk::fuzz
