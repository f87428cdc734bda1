// The generic curves' field kernels through the trampoline twin, against
// GMP: for each built-in curve, the product and square modulo p and modulo
// n (P-521's p on its shift-and-add pair, its n on the generic kernel of the
// same size) over the operands the point formulas may pass, up to 4096 m,
// with words of all ones and zeros. Each result must be congruent to
// a b / R and below 2 m, as the formulas rely on.
#include <dlfcn.h>
#include <gmpxx.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "ec/ecc_fixture.h"
#include "trampolines/trampolines.h"

namespace vesk::test::ecc {
namespace {

using FieldMul = void (*)(const vesk_ecc_ctx *, uint32_t, uint32_t *, const uint32_t *, const uint32_t *);

mpz_class to_mpz(const uint32_t *w, uint32_t count) {
    mpz_class z = 0;
    for (uint32_t i = count; i-- > 0;) z = (z << 32) + w[i];
    return z;
}

vesk_ecc_bigval from_mpz(const mpz_class &v) {
    vesk_ecc_bigval out{};
    mpz_class z = v;
    for (uint32_t &w : out.limbs) {
        w = static_cast<uint32_t>(mpz_class(z & 0xffffffffu).get_ui());
        z >>= 32;
    }
    return out;
}

class EccField : public BoundTrampolines, public ::testing::WithParamInterface<Curve> {
protected:
    void SetUp() override {
        BoundTrampolines::SetUp();
        void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) throw std::runtime_error("basalt_trampolines is not loaded");
        mul = reinterpret_cast<FieldMul>(dlsym(handle, "trampoline_ecc_field_mul"));
        dlclose(handle);
        if (mul == nullptr) throw std::runtime_error("trampoline missing: trampoline_ecc_field_mul");
        const Params prm = params_of(GetParam());
        ASSERT_EQ(h.root()->ecc_ops->vesk_SW_GENERIC_ECC_init(&ctx, prm.p.c_str(), prm.a.c_str(), prm.b.c_str(),
                                                               prm.gx.c_str(), prm.gy.c_str(), prm.n.c_str(), 1),
                  0u);
    }

    // Values at the edges (0, 1, next to m, 2 m and the 4096 m bound), words
    // of all ones or zeros below the bound, and random values below it.
    std::vector<mpz_class> operands(const mpz_class &m) {
        const mpz_class bound = 4096 * m;
        std::vector<mpz_class> v = {0, 1, 2, m - 1, m, m + 1, 2 * m - 1, 2 * m, bound - 1, bound - m, m * m % bound};
        std::uniform_int_distribution<int> pick(0, 4);
        const uint32_t edges[] = {0, 1, 0x80000000u, 0xffffffffu};
        const uint32_t words = static_cast<uint32_t>(mpz_sizeinbase(bound.get_mpz_t(), 2) + 31) / 32;
        while (v.size() < 120) {
            uint32_t w[18] = {};
            for (uint32_t i = 0; i < words; ++i) {
                const int k = pick(rng);
                w[i] = k < 4 ? edges[k] : static_cast<uint32_t>(rng());
            }
            const mpz_class z = to_mpz(w, words) % bound;
            v.push_back(v.size() % 2 ? z : mpz_class(z % m));
        }
        return v;
    }

    FieldMul mul = nullptr;
    vesk_ecc_ctx ctx{};
    std::mt19937 rng{0x521};
};

TEST_P(EccField, ProductsAndSquaresAreCongruentAndBelowTwiceTheModulus) {
    const Curve &c = GetParam();
    struct Modulus {
        const char *name;
        uint32_t which;
        const uint32_t *m;
        uint32_t limbs;
    };
    for (const Modulus &md : {Modulus{"p", 0, ctx.p, c.p_limbs}, Modulus{"n", 1, ctx.n, c.n_limbs}}) {
        SCOPED_TRACE(md.name);
        const mpz_class m = to_mpz(md.m, md.limbs), R = mpz_class(1) << (32 * md.limbs);
        const std::vector<mpz_class> xs = operands(m);
        for (size_t i = 0; i < xs.size(); ++i) {
            const mpz_class &a = xs[i], &b = xs[(i * 7 + 3) % xs.size()];
            const vesk_ecc_bigval wa = from_mpz(a), wb = from_mpz(b);
            for (bool square : {false, true}) {
                vesk_ecc_bigval out{};
                mul(&ctx, md.which, out.limbs, wa.limbs, square ? nullptr : wb.limbs);
                const mpz_class got = to_mpz(out.limbs, 18), want = square ? a * a : a * b;
                EXPECT_LT(got, 2 * m) << (square ? "square of " : "product of ") << a.get_str(16) << " "
                                      << b.get_str(16);
                EXPECT_EQ(mpz_class(got * R % m), mpz_class(want % m))
                    << (square ? "square of " : "product of ") << a.get_str(16) << " " << b.get_str(16);
            }
        }
        // In place, as the formulas call it: out is the first operand.
        vesk_ecc_bigval x = from_mpz(xs.back()), y = from_mpz(xs[1]);
        mul(&ctx, md.which, x.limbs, x.limbs, y.limbs);
        EXPECT_EQ(mpz_class(to_mpz(x.limbs, 18) * R % m), mpz_class(xs.back() * xs[1] % m));
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, EccField, ::testing::ValuesIn(curves()),
                         [](const auto &info) { return std::string(info.param.name).replace(1, 1, ""); });

}  // namespace
}  // namespace vesk::test::ecc
