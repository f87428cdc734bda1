// Shared ground for the big-number tests: a bound trampoline twin with the
// internal functions resolved (BigintTrampolines), GMP as the oracle, and
// conversions between GMP values, numbers and word arrays.
//
// Random operands come from GMP's generator with a fixed seed, so every run
// sees the same values.
#pragma once

#include <dlfcn.h>
#include <gmpxx.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "trampolines/bigint_trampolines.h"
#include "trampolines/trampolines.h"

namespace vesk::test {

using Words = std::vector<uint32_t>;

inline mpz_class from_words(const uint32_t *w, size_t n) {
    mpz_class z;
    mpz_import(z.get_mpz_t(), n, -1, sizeof(uint32_t), 0, 0, w);
    return z;
}

inline mpz_class from_words(const Words &w) { return from_words(w.data(), w.size()); }

// The low n words of abs(z).
inline Words to_words(const mpz_class &z, size_t n) {
    mpz_class a = abs(z);
    Words w(std::max<size_t>(n, mpz_size(a.get_mpz_t()) * sizeof(mp_limb_t) / 4 + 1), 0);
    size_t count = 0;
    mpz_export(w.data(), &count, -1, sizeof(uint32_t), 0, 0, a.get_mpz_t());
    w.resize(n);
    return w;
}

inline size_t word_count(const mpz_class &z) { return (mpz_sizeinbase(z.get_mpz_t(), 2) + 31) / 32 * (z != 0); }

// A number holding z; `used` is z's word count unless given (larger counts
// keep zero top words).
inline vesk_bigint to_big(const mpz_class &z, int32_t used = -1) {
    vesk_bigint b;
    std::memset(&b, 0, sizeof b);
    Words w = to_words(z, VESK_BIGINT_LIMBS);
    std::memcpy(b.limbs, w.data(), sizeof b.limbs);
    b.used = used >= 0 ? used : static_cast<int32_t>(word_count(z));
    b.sign = z < 0 ? 1 : 0;
    return b;
}

inline mpz_class from_big(const vesk_bigint &b) {
    mpz_class z = from_words(b.limbs, static_cast<size_t>(std::max(0, std::min<int32_t>(b.used, 129))));
    return b.sign ? mpz_class(-z) : z;
}

// Normalised: no zero top word, a zero is non-negative.
inline bool normalised(const vesk_bigint &b) {
    if (b.used < 0 || b.used > 129) return false;
    if (b.used > 0 && b.limbs[b.used - 1] == 0) return false;
    return b.used != 0 || b.sign == 0;
}

class BigintFixture : public BoundTrampolines {
protected:
    void SetUp() override {
        BoundTrampolines::SetUp();
        void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) throw std::runtime_error("basalt_trampolines is not loaded");
        auto fill = reinterpret_cast<void (*)(BigintTrampolines *)>(dlsym(handle, "trampoline_bigint_fill"));
        dlclose(handle);
        if (fill == nullptr) throw std::runtime_error("trampoline missing: trampoline_bigint_fill");
        fill(&p);
        rng.seed(0x5eed1234u);
    }

    // Uniform below 2^bits.
    mpz_class random_bits(unsigned bits) { return rng.get_z_bits(bits); }
    // Exactly `bits` bits long, odd when asked.
    mpz_class random_exact(unsigned bits, bool odd = false) {
        mpz_class z = rng.get_z_bits(bits);
        mpz_setbit(z.get_mpz_t(), bits - 1);
        if (odd) mpz_setbit(z.get_mpz_t(), 0);
        return z;
    }
    // An odd modulus of `bits` bits whose top two bits are set, as RSA moduli
    // of whole words are.
    mpz_class random_modulus(unsigned bits) {
        mpz_class z = random_exact(bits, true);
        mpz_setbit(z.get_mpz_t(), bits - 2);
        return z;
    }

    BigintTrampolines p{};
    gmp_randclass rng{gmp_randinit_default};
};

}  // namespace vesk::test
