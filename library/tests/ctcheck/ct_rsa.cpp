// The raw private RSA operation under watch (slot C10, mode 1): the
// private exponent is secret, so the blinded exponentiation, the final
// reduction and the writing of the result must not branch on it or index by
// it. The modulus, the input and the blinding draws are public. Run at two
// sizes, through whichever exponentiation the processor selects (memcheck's
// own processor decides which one that is), and on the trampoline twin
// through each kernel pinned: the word-serial one and the two-lane vector
// one.
#include <dlfcn.h>
#include <openssl/bn.h>

#include <cstring>

#include "ctcheck.h"

#ifndef BASALT_TRAMPOLINES_PATH
#error "BASALT_TRAMPOLINES_PATH must name the built trampoline twin"
#endif

namespace vesk::ctcheck {
namespace {

// An odd modulus of `bytes` bytes with its top two bits set, a message
// below it and a full-length exponent, from the test pattern.
struct Operands {
    Bytes n, d, m;
};

Operands operands(size_t bytes, uint32_t seed) {
    Operands o{pattern(bytes, seed), pattern(bytes, seed + 1), pattern(bytes, seed + 2)};
    o.n[0] |= 0xc0;
    o.n[bytes - 1] |= 1;
    o.m[0] &= 0x3f;
    o.d[0] |= 0x80;
    return o;
}

Bytes openssl_exp(const Operands &o) {
    BIGNUM *n = BN_bin2bn(o.n.data(), static_cast<int>(o.n.size()), nullptr);
    BIGNUM *d = BN_bin2bn(o.d.data(), static_cast<int>(o.d.size()), nullptr);
    BIGNUM *m = BN_bin2bn(o.m.data(), static_cast<int>(o.m.size()), nullptr);
    BIGNUM *r = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    BN_mod_exp(r, m, d, n, ctx);
    Bytes out(o.n.size());
    BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
    BN_CTX_free(ctx);
    for (BIGNUM *x : {n, d, m, r}) BN_free(x);
    return out;
}

template <size_t Bytes_>
Outcome private_raw(BasaltHarness &h) {
    basalt_rsa_ops *rsa = h.root()->rsa_ops;
    basalt_bigint_ops *big = h.root()->bigint_ops;
    const Operands o = operands(Bytes_, static_cast<uint32_t>(Bytes_));
    const Bytes want = openssl_exp(o);

    vesk_bigint n{}, d{};
    if (big->vesk_SW_BIGINT_read_unsigned_bin(&n, o.n.data(), Bytes_) != 0 ||
        big->vesk_SW_BIGINT_read_unsigned_bin(&d, o.d.data(), Bytes_) != 0) {
        return Outcome::fail;
    }
    // The exponent's words are secret; its word count is not.
    make_secret(d.limbs, sizeof(uint32_t) * static_cast<size_t>(d.used));
    vesk_rsa_key key{};
    key.type = VESK_RSA_KEY_PRIVATE;
    key.n = &n;
    key.d = &d;
    Bytes out(Bytes_);
    uint32_t len = static_cast<uint32_t>(out.size());
    const uint32_t rc = rsa->vesk_SW_RSA_exptmod(&key, o.m.data(), Bytes_, out.data(), &len, SW_RSA_MODE_PRIVATE);
    make_public(out);
    return rc == 0 && len == Bytes_ && same("m^d mod n", out, want) ? Outcome::pass : Outcome::fail;
}

// The blinded exponentiation of the private operation on one kernel
// (0 word-serial, 1 vector), m^d mod n of 2048 bits with d secret.
template <uint32_t Kernel>
Outcome blinded_on_kernel(BasaltHarness &) {
    BasaltHarness twin(BASALT_TRAMPOLINES_PATH);
    twin.bind();
    using Fn = int32_t (*)(uint32_t, uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t,
                           uint32_t);
    void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
    const Fn exp_on = handle != nullptr ? reinterpret_cast<Fn>(dlsym(handle, "trampoline_rsa_blinded_exp_on")) : nullptr;
    if (handle != nullptr) dlclose(handle);
    if (exp_on == nullptr) return Outcome::fail;
    constexpr size_t kBytes = 256;
    constexpr uint32_t w = kBytes / 4;
    const Operands o = operands(kBytes, 77);
    const Bytes want = openssl_exp(o);
    auto words = [](const Bytes &be) {
        std::vector<uint32_t> v(w);
        for (uint32_t j = 0; j < w; ++j)
            for (int i = 0; i < 4; ++i) v[j] |= static_cast<uint32_t>(be[kBytes - 1 - (4 * j + i)]) << (8 * i);
        return v;
    };
    std::vector<uint32_t> n = words(o.n), d = words(o.d), m = words(o.m), out(w);
    make_secret(d.data(), 4 * d.size());
    const int32_t rc = exp_on(Kernel, out.data(), m.data(), d.data(), n.data(), w, w);
    make_public(out.data(), 4 * out.size());
    Bytes got(kBytes);
    for (uint32_t j = 0; j < w; ++j)
        for (int i = 0; i < 4; ++i) got[kBytes - 1 - (4 * j + i)] = static_cast<uint8_t>(out[j] >> (8 * i));
    return rc == 0 && same("m^d mod n", got, want) ? Outcome::pass : Outcome::fail;
}

}  // namespace

std::vector<Case> rsa_cases() {
    return {
        {"rsa/private-1024", private_raw<128>},
        {"rsa/private-2048", private_raw<256>},
        {"rsa/blinded-2048/words", blinded_on_kernel<0>},
        {"rsa/blinded-2048/vector", blinded_on_kernel<1>},
    };
}

}  // namespace vesk::ctcheck
