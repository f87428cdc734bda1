// The self-test of RSA key generation under watch: m^e with the public
// exponent, then the decryption with the fresh private exponent, which is
// secret, and the comparison with m. It has no slot of its own, so the
// case loads the trampoline twin (the library plus trampolines into its
// internal functions) and calls it there; the verdict is made public only
// after the call. A right and a wrong exponent must give 0 and 1.
//
// The rest of key generation (the prime search, lcm and inverse) is not
// covered: it branches on the candidates by design.
#include <dlfcn.h>

#include "ct_rsa_keys.h"
#include "trampolines/rsa_trampolines.h"

#ifndef BASALT_TRAMPOLINES_PATH
#error "BASALT_TRAMPOLINES_PATH must name the built trampoline twin"
#endif

namespace vesk::ctcheck {
namespace {

Outcome keygen_selftest(BasaltHarness &) {
    BasaltHarness twin(BASALT_TRAMPOLINES_PATH);
    twin.bind();
    void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto fill = handle != nullptr
                    ? reinterpret_cast<void (*)(RsaTrampolines *)>(dlsym(handle, "trampoline_rsa_fill"))
                    : nullptr;
    if (handle != nullptr) dlclose(handle);
    if (fill == nullptr) return Outcome::fail;
    RsaTrampolines p{};
    fill(&p);

    EVP_PKEY *key = ct_rsa_test_key("rsa2048.p8.der");
    CtRsaKey k;
    const bool loaded = key != nullptr && ct_rsa_load(twin, key, &k);
    EVP_PKEY_free(key);
    if (!loaded) return Outcome::fail;
    vesk_bigint m{}, c{}, m2{};
    uint32_t right = p.keygen_selftest(&k.n, &k.e, &k.d, &m, &c, &m2);
    // A wrong exponent: one secret bit flipped.
    k.d.limbs[5] ^= 0x100;
    uint32_t wrong = p.keygen_selftest(&k.n, &k.e, &k.d, &m, &c, &m2);
    make_public(&right, sizeof right);
    make_public(&wrong, sizeof wrong);
    if (right != 0 || wrong != 1) {
        std::fprintf(stderr, "    self-test gave %u and %u, expected 0 and 1\n", right, wrong);
        return Outcome::fail;
    }
    return Outcome::pass;
}

}  // namespace

std::vector<Case> rsa_keygen_cases() { return {{"rsa/keygen-selftest-2048", keygen_selftest}}; }

}  // namespace vesk::ctcheck
