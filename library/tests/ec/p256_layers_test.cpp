// The layers under the P-256 slots, through the trampoline twin, against GMP:
// field and scalar arithmetic on the values where carries and reductions
// are most likely to go wrong (words of all ones or zeros, values next to
// p, n and 2^256), the full reduction of signed nine-word records, and the
// scalar multiplications at their edges (0, 1, n - 1).
#include <dlfcn.h>
#include <gmpxx.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "ec/p256_fixture.h"
#include "trampolines/p256_trampolines.h"
#include "trampolines/trampolines.h"

// The trampoline twin's records, as p256.h lays them out.
struct p256_fe {
    uint32_t w[8];
};
struct p256_scalar {
    uint32_t w[8];
};
struct p256_xy {
    p256_fe x, y;
};
struct p256_jacobian {
    p256_fe X, Y, Z;
};

namespace vesk::test::p256 {
namespace {

// Folds from the top word down, so word 0 lands in the lowest 32 bits: {5, 1} with count 2 gives
// 2^32 + 5. The words count as unsigned; a record with a signed word 8 goes through signed_value
// instead.
mpz_class to_mpz(const uint32_t *w, int count) {
    mpz_class z = 0;
    for (int i = count - 1; i >= 0; --i) z = (z << 32) + w[i];
    return z;
}

// Keeps the low 256 bits of v and drops higher ones without notice, so callers pass values in [0,
// 2^256). T can be a record with eight or more words in w; words past the eighth stay zero through
// T{}.
template <typename T>
T from_mpz(const mpz_class &v) {
    T out{};
    mpz_class z = v;
    for (int i = 0; i < 8; ++i) {
        out.w[i] = static_cast<uint32_t>(mpz_class(z & 0xffffffffu).get_ui());
        z >>= 32;
    }
    return out;
}

// Signed value of a nine-word record.
mpz_class signed_value(const p256_elem &e) {
    // Word 8 passes through int32_t before it widens, so 0xffffffff counts as -1 and the record is
    // worth low - 2^256. Widened directly it would count as 2^32 - 1.
    mpz_class low = to_mpz(e.w, 8), high = static_cast<long>(static_cast<int32_t>(e.w[8]));
    return low + (high << 256);
}

// GMP's % truncates toward zero and gives the remainder the sign of a: -1 % 7 is -1, which is then
// lifted to 6. The differences a - b and the negative records depend on this.
mpz_class mod(const mpz_class &a, const mpz_class &m) {
    mpz_class r = a % m;
    return r < 0 ? mpz_class(r + m) : r;
}

class P256Layers : public BoundTrampolines {
protected:
    void SetUp() override {
        BoundTrampolines::SetUp();
        // RTLD_NOLOAD yields a handle only if the library is already in the process, so this call
        // never loads it; null means it was not resident.
        void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) throw std::runtime_error("basalt_trampolines is not loaded");
        auto fill = reinterpret_cast<void (*)(P256Trampolines *)>(dlsym(handle, "trampoline_p256_fill"));
        // Gives back only the reference taken by the dlopen above. The library was resident before
        // that call, so fill stays callable.
        dlclose(handle);
        if (fill == nullptr) throw std::runtime_error("trampoline missing: trampoline_p256_fill");
        fill(&p);
    }

    // Edge values below m, then values whose words are drawn from the edges
    // of a word, then plain random values.
    std::vector<mpz_class> values(const mpz_class &m) {
        const mpz_class two256 = mpz_class(1) << 256;
        // Sixteen fixed values. The inversion loops take the first 40 entries, so they cover these
        // and 24 drawn ones. two256 - m is 2^256 mod m, and (m - 1) / 2 and (m + 1) / 2 double to
        // m - 1 and m + 1, either side of a reduction.
        std::vector<mpz_class> v = {0,          1,          2,          3,          m - 1,     m - 2,
                                    m - 3,      (m - 1) / 2, (m + 1) / 2, two256 - m, two256 - m - 1,
                                    (mpz_class(1) << 255), (mpz_class(1) << 255) - 1, (mpz_class(1) << 224),
                                    (mpz_class(1) << 192) - 1, (mpz_class(1) << 96) - 1};
        const uint32_t edges[] = {0, 1, 2, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
        std::uniform_int_distribution<int> pick(0, 7);
        while (v.size() < 400) {
            uint32_t w[8];
            for (uint32_t &x : w) {
                // Picks 0 to 6 take an edge word and 7 a raw random one, so on average seven words
                // in eight are edges.
                const int k = pick(rng);
                x = k < 7 ? edges[k] : static_cast<uint32_t>(rng());
            }
            const mpz_class z = to_mpz(w, 8);
            // Eight words can reach 2^256 - 1, so values at or above m are dropped and drawn
            // again; the operands stay canonical.
            if (z < m) v.push_back(z);
        }
        return v;
    }

    P256Trampolines p{};
    // The seed is fixed and each test gets a new fixture, so a test's draws do not depend on which
    // tests ran before it.
    std::mt19937 rng{0x9256};
    const mpz_class P{std::string(kP), 16}, N{std::string(kN), 16};
};

TEST_F(P256Layers, FieldArithmeticMatchesGmp) {
    const std::vector<mpz_class> v = values(P);
    std::uniform_int_distribution<size_t> any(0, v.size() - 1);
    for (size_t i = 0; i < 3000; ++i) {
        // The first 400 rounds pair each value with itself, so fe_add doubles and fe_sub must
        // return 0; later rounds draw b at random.
        const mpz_class &a = v[i % v.size()], &b = v[i < v.size() ? i : any(rng)];
        const p256_fe fa = from_mpz<p256_fe>(a), fb = from_mpz<p256_fe>(b);
        p256_fe r;
        p.fe_mul(&r, &fa, &fb);
        // Integers are compared, not residues: a result left as x + P fails although it is
        // congruent.
        ASSERT_EQ(to_mpz(r.w, 8), mod(a * b, P)) << a.get_str(16) << " * " << b.get_str(16);
        p.fe_sqr(&r, &fa);
        ASSERT_EQ(to_mpz(r.w, 8), mod(a * a, P)) << a.get_str(16) << "^2";
        p.fe_add(&r, &fa, &fb);
        ASSERT_EQ(to_mpz(r.w, 8), mod(a + b, P)) << a.get_str(16) << " + " << b.get_str(16);
        p.fe_sub(&r, &fa, &fb);
        ASSERT_EQ(to_mpz(r.w, 8), mod(a - b, P)) << a.get_str(16) << " - " << b.get_str(16);
    }
    for (size_t i = 0; i < 40; ++i) {
        const p256_fe fa = from_mpz<p256_fe>(v[i]);
        p256_fe r;
        p.fe_inv(&r, &fa);
        mpz_class want = 0;
        // Zero has no inverse, so want stays 0 and fe_inv must map 0 to 0. P is prime, so the
        // other values do have one.
        if (v[i] != 0) mpz_invert(want.get_mpz_t(), v[i].get_mpz_t(), P.get_mpz_t());
        ASSERT_EQ(to_mpz(r.w, 8), want) << "1 / " << v[i].get_str(16);
    }
}

TEST_F(P256Layers, ScalarArithmeticMatchesGmp) {
    const std::vector<mpz_class> v = values(N);
    std::uniform_int_distribution<size_t> any(0, v.size() - 1);
    for (size_t i = 0; i < 2000; ++i) {
        const mpz_class &a = v[i % v.size()], &b = v[i < v.size() ? i : any(rng)];
        const p256_scalar sa = from_mpz<p256_scalar>(a), sb = from_mpz<p256_scalar>(b);
        p256_scalar r;
        p.sc_mul(&r, &sa, &sb);
        ASSERT_EQ(to_mpz(r.w, 8), mod(a * b, N)) << a.get_str(16) << " * " << b.get_str(16);
    }
    for (size_t i = 0; i < 40; ++i) {
        const p256_scalar sa = from_mpz<p256_scalar>(v[i]);
        p256_scalar r;
        p.sc_inv(&r, &sa);
        mpz_class want = 0;
        if (v[i] != 0) mpz_invert(want.get_mpz_t(), v[i].get_mpz_t(), N.get_mpz_t());
        ASSERT_EQ(to_mpz(r.w, 8), want) << "1 / " << v[i].get_str(16);
    }
}

// Eight top words, each with two constant fills and 20 random ones, give 176 records per modulus.
// They reach both ends of the signed range, -2^287 (top 0x80000000, fill 0) and 2^287 - 1 (top
// 0x7fffffff, fill of ones). A record of all ones is -1 and must reduce to m - 1.
TEST_F(P256Layers, ReduceTakesAnySignedRecord) {
    const uint32_t tops[] = {0, 1, 2, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 0x12345678};
    const uint32_t fills[] = {0, 0xffffffff};
    std::vector<p256_elem> records;
    for (uint32_t top : tops) {
        for (uint32_t fill : fills) {
            p256_elem e;
            for (int i = 0; i < 8; ++i) e.w[i] = fill;
            e.w[8] = top;
            records.push_back(e);
        }
        for (int k = 0; k < 20; ++k) {
            p256_elem e;
            for (int i = 0; i < 8; ++i) e.w[i] = static_cast<uint32_t>(rng());
            e.w[8] = top;
            records.push_back(e);
        }
    }
    for (const mpz_class *m : {&P, &N}) {
        const p256_fe modulus = from_mpz<p256_fe>(*m);
        for (const p256_elem &e : records) {
            uint32_t out[8];
            p.reduce(out, &e, modulus.w);
            ASSERT_EQ(to_mpz(out, 8), mod(signed_value(e), *m)) << hex(e) << " mod " << m->get_str(16);
        }
    }
}

TEST_F(P256Layers, ScalarMultiplicationEdges) {
    Oracle oracle;
    const p256_affine peer = oracle.mul(elem("fedcba9876543210"));
    const p256_xy q = {from_mpz<p256_fe>(to_mpz(peer.x.w, 8)), from_mpz<p256_fe>(to_mpz(peer.y.w, 8))};
    const struct {
        const char *name;
        mpz_class k;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"n - 1", N - 1}, {"n - 2", N - 2}, {"2^255", mpz_class(1) << 255}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const p256_scalar k = from_mpz<p256_scalar>(c.k);
        p256_elem ke{};
        for (int i = 0; i < 8; ++i) ke.w[i] = k.w[i];
        for (bool base : {true, false}) {
            p256_jacobian r;
            if (base) {
                p.base_mul(&r, &k);
            } else {
                p.point_mul(&r, &k, &q);
            }
            p256_xy xy;
            const uint32_t infinite = p.to_affine(&xy, &r);
            const p256_affine want = base ? oracle.mul(ke) : oracle.mul(ke, &peer);
            ASSERT_EQ(infinite != 0, want.infinity != 0);
            // For k = 0 both sides report infinity, and the coordinates in xy are not compared.
            if (want.infinity) continue;
            EXPECT_EQ(to_mpz(xy.x.w, 8), to_mpz(want.x.w, 8));
            EXPECT_EQ(to_mpz(xy.y.w, 8), to_mpz(want.y.w, 8));
        }
    }
}

}  // namespace
}  // namespace vesk::test::p256
