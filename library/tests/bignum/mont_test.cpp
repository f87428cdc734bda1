// The Montgomery kit and the exponentiations, against GMP: the exact partly
// reduced product (which the curve code relies on), the conversions, the
// public and the blinded private operation at RSA sizes, the draw schedule
// of the blinding, and the raw key operation (slot C10).
#include <map>

#include "bignum/bigint_fixture.h"

namespace vesk::test {
namespace {

// Watches the thread context's allocation callbacks: every block the
// library frees must have been wiped over the size it asked for.
struct FreeWatch {
    static inline void *(*malloc_cb)(size_t) = nullptr;
    static inline void (*free_cb)(void *) = nullptr;
    static inline std::map<void *, size_t> sizes;
    static inline size_t freed = 0, dirty = 0;

    static void *watch_malloc(size_t n) {
        void *p = malloc_cb(n);
        if (p != nullptr) sizes[p] = n;
        return p;
    }
    static void watch_free(void *p) {
        auto it = sizes.find(p);
        if (it != sizes.end()) {
            const uint8_t *b = static_cast<const uint8_t *>(p);
            bool zero = true;
            for (size_t i = 0; i < it->second; ++i) zero &= b[i] == 0;
            ++freed;
            dirty += !zero;
            sizes.erase(it);
        }
        free_cb(p);
    }
    static void install(vesk_thread_context &tc) {
        malloc_cb = tc.malloc_cb;
        free_cb = tc.free_cb;
        sizes.clear();
        freed = dirty = 0;
        tc.malloc_cb = watch_malloc;
        tc.free_cb = watch_free;
    }
    static void remove(vesk_thread_context &tc) {
        tc.malloc_cb = malloc_cb;
        tc.free_cb = free_cb;
    }
};

class MontTest : public BigintFixture {
protected:
    // (a b + M N) / R, less N when that does not fit w words.
    static mpz_class mont_expect(const mpz_class &a, const mpz_class &b, const mpz_class &N, size_t w) {
        mpz_class R = mpz_class(1) << (32 * w), inv, M;
        mpz_invert(inv.get_mpz_t(), N.get_mpz_t(), R.get_mpz_t());
        mpz_class t = -(a * b * inv);
        mpz_fdiv_r(M.get_mpz_t(), t.get_mpz_t(), R.get_mpz_t());
        mpz_class T = (a * b + M * N) / R;
        return T >= R ? mpz_class(T - N) : T;
    }
    static uint32_t mu_for(const mpz_class &N) {
        uint32_t n0 = static_cast<uint32_t>(mpz_getlimbn(N.get_mpz_t(), 0));
        uint32_t inv = 1;
        for (int i = 0; i < 5; ++i) inv *= 2 - n0 * inv;
        return 0u - inv;
    }
    static mpz_class powm(const mpz_class &b, const mpz_class &e, const mpz_class &n) {
        mpz_class r;
        mpz_powm(r.get_mpz_t(), b.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
        return r;
    }

    // A private operation of n, d on m, against GMP.
    void expect_private(const mpz_class &m, const mpz_class &d, const mpz_class &n, const char *what) {
        vesk_bigint out = to_big(0), msg = to_big(m), dd = to_big(d), nn = to_big(n);
        ASSERT_EQ(p.private_op(&out, &msg, &dd, &nn), 0u) << what;
        EXPECT_EQ(out.used, nn.used) << what;
        EXPECT_EQ(from_big(out), powm(m, d, n)) << what;
    }

    // 24 scripted blinding bytes: r2 and r1 words interleaved, low word first.
    void script_blinding(uint32_t r2, uint32_t r1) {
        for (int i = 0; i < 3; ++i)
            for (uint32_t v : {r2, r1})
                for (int k = 0; k < 4; ++k) h.random_script.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
};

TEST_F(MontTest, WordInverse) {
    EXPECT_EQ(p.mont_word_inverse(1), 1u);
    EXPECT_EQ(p.mont_word_inverse(3), 0xaaaaaaabu);
    for (int i = 0; i < 1000; ++i) {
        uint32_t v = static_cast<uint32_t>(random_bits(32).get_ui()) | 1u;
        EXPECT_EQ(v * p.mont_word_inverse(v), 1u) << v;
    }
}

// The product's value is fixed by the definition, also for operands at or
// above N and for moduli with small top words, where the final correction
// runs.
TEST_F(MontTest, ProductIsTheExactPartlyReducedValue) {
    for (size_t w : {1u, 2u, 3u, 9u, 18u, 67u, 131u, 132u}) {
        const mpz_class R = mpz_class(1) << (32 * w);
        std::vector<mpz_class> moduli = {random_exact(32 * w, true), random_exact(32 * w - 29, true), R - 1};
        for (const auto &N : moduli) {
            std::vector<std::pair<mpz_class, mpz_class>> ops = {
                {random_bits(32 * w), random_bits(32 * w)}, {R - 1, R - 1}, {0, R - 1}, {N - 1, N - 1}};
            for (const auto &[x, y] : ops) {
                Words a = to_words(x, w), b = to_words(y, w), out(w);
                uint32_t mu = mu_for(N);
                Words n = to_words(N, w);
                ASSERT_EQ(p.mont_mul(out.data(), a.data(), b.data(), n.data(), static_cast<uint32_t>(w), mu), 0);
                EXPECT_EQ(from_words(out), mont_expect(x, y, N, w)) << "w=" << w << " N=" << N.get_str(16);
                ASSERT_EQ(p.mont_sqr(out.data(), a.data(), n.data(), static_cast<uint32_t>(w), mu), 0);
                EXPECT_EQ(from_words(out), mont_expect(x, x, N, w)) << "square w=" << w;
                // In place.
                Words c = a;
                ASSERT_EQ(p.mont_mul(c.data(), c.data(), b.data(), n.data(), static_cast<uint32_t>(w), mu), 0);
                EXPECT_EQ(from_words(c), mont_expect(x, y, N, w));
                c = a;
                ASSERT_EQ(p.mont_sqr(c.data(), c.data(), n.data(), static_cast<uint32_t>(w), mu), 0);
                EXPECT_EQ(from_words(c), mont_expect(x, x, N, w));
            }
        }
    }
}

TEST_F(MontTest, Conversions) {
    for (size_t w : {1u, 2u, 18u, 64u, 132u}) {
        mpz_class N = random_modulus(32 * static_cast<unsigned>(w)), R = mpz_class(1) << (32 * w);
        Words n = to_words(N, w);
        uint32_t mu = mu_for(N);
        for (const mpz_class &x : {mpz_class(0), mpz_class(1), mpz_class(N - 1), mpz_class(random_bits(32 * w) % N)}) {
            Words a = to_words(x, w), m(w), back(w);
            ASSERT_EQ(p.mont_to(m.data(), a.data(), n.data(), static_cast<uint32_t>(w)), 0);
            EXPECT_EQ(from_words(m), x * R % N);
            ASSERT_EQ(p.mont_from(back.data(), m.data(), n.data(), static_cast<uint32_t>(w), mu), 0);
            EXPECT_EQ(from_words(back), x);
        }
        // From any value below R, also one at N: reduced fully, or not at all.
        mpz_class inv;
        mpz_invert(inv.get_mpz_t(), R.get_mpz_t(), N.get_mpz_t());
        for (const mpz_class &x : {mpz_class(N), mpz_class(R - 1)}) {
            Words a = to_words(x, w), out(w);
            ASSERT_EQ(p.mont_from(out.data(), a.data(), n.data(), static_cast<uint32_t>(w), mu), 0);
            EXPECT_EQ(from_words(out), x * inv % N);
            ASSERT_EQ(p.mont_redc(out.data(), a.data(), n.data(), static_cast<uint32_t>(w), mu), 0);
            mpz_class redc = from_words(out);
            EXPECT_TRUE(redc == x * inv % N || redc == x * inv % N + N);
            EXPECT_LE(redc, N);
        }
    }
    // Into Montgomery form needs a top word of at least 0x20000000; below
    // it the value is still computed.
    for (uint32_t top : {0x1fffffffu, 0x20000000u}) {
        mpz_class N = (mpz_class(top) << 32) + 12345;
        Words n = to_words(N, 2), a = to_words(777, 2), out(2);
        EXPECT_EQ(p.mont_to(out.data(), a.data(), n.data(), 2), top < 0x20000000u ? -1 : 0);
        EXPECT_EQ(from_words(out), (mpz_class(777) << 64) % N);
    }
}

TEST_F(MontTest, PublicOperationMatchesPowm) {
    for (unsigned bits : {1024u, 2048u, 3072u, 4096u}) {
        mpz_class n = random_modulus(bits);
        // Exponents for each window width, and a long one for the constant-time path.
        const mpz_class exponents[] = {3, 65537, random_bits(100), random_bits(256), random_bits(bits)};
        for (const mpz_class &e : exponents) {
            mpz_class m = random_bits(bits) % n;
            vesk_bigint out = to_big(0), base = to_big(m), ee = to_big(e), nn = to_big(n);
            ASSERT_EQ(p.public_op(&out, &base, &ee, &nn), 0u) << bits;
            EXPECT_EQ(out.used, nn.used);
            EXPECT_EQ(from_big(out), powm(m, e, n)) << bits << " e=" << e.get_str(16).substr(0, 16);
        }
    }
}

TEST_F(MontTest, PublicOperationEdges) {
    const mpz_class n = random_modulus(1024);
    vesk_bigint nn = to_big(n), e = to_big(65537), out = to_big(0);

    // A base equal to the modulus: refused, the result's words untouched.
    vesk_bigint base = to_big(n);
    std::memset(out.limbs, 0x77, sizeof out.limbs);
    EXPECT_EQ(p.public_op(&out, &base, &e, &nn), 1u);
    EXPECT_EQ(out.used, nn.used);
    EXPECT_EQ(out.limbs[0], 0x77777777u);

    // Exponent 0 gives 1, exponent 1 the base; a small result keeps the
    // modulus's word count.
    base = to_big(5);
    vesk_bigint zero = to_big(0), one = to_big(1);
    ASSERT_EQ(p.public_op(&out, &base, &zero, &nn), 0u);
    EXPECT_EQ(from_big(out), 1);
    EXPECT_EQ(out.used, 32);
    ASSERT_EQ(p.public_op(&out, &base, &one, &nn), 0u);
    EXPECT_EQ(from_big(out), 5);
    EXPECT_EQ(out.used, 32);

    // Refused moduli: top word under 0x40000000 (1022 bits in 32 words),
    // even, a single word.
    const std::pair<mpz_class, int32_t> refused[] = {{random_exact(1022, true), 32}, {n + 1, 32}, {0xc0000001u, 1}};
    for (const auto &[m, used] : refused) {
        vesk_bigint mm = to_big(m, used);
        EXPECT_EQ(p.public_op(&out, &base, &e, &mm), 1u) << m.get_str(16);
    }

    // A base with more words than the modulus: its extra words must be zero.
    vesk_bigint longer = to_big(12345, 40);
    ASSERT_EQ(p.public_op(&out, &longer, &e, &nn), 0u);
    EXPECT_EQ(from_big(out), powm(12345, 65537, n));
    longer.limbs[39] = 1;
    EXPECT_EQ(p.public_op(&out, &longer, &e, &nn), 1u);

    // The workspace is wiped before it is freed; no memory gives 5.
    FreeWatch::install(h.tc());
    base = to_big(random_bits(1000));
    vesk_bigint d = to_big(random_bits(1024));
    ASSERT_EQ(p.public_op(&out, &base, &d, &nn), 0u);
    FreeWatch::remove(h.tc());
    EXPECT_EQ(FreeWatch::freed, 1u);
    EXPECT_EQ(FreeWatch::dirty, 0u);
    auto saved = h.tc().malloc_cb;
    h.tc().malloc_cb = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(p.public_op(&out, &base, &e, &nn), 5u);
    h.tc().malloc_cb = saved;
}

TEST_F(MontTest, PrivateOperationMatchesPowm) {
    for (unsigned bits : {1024u, 2048u, 3072u, 4096u}) {
        mpz_class n = random_modulus(bits);
        expect_private(random_bits(bits) % n, random_bits(bits), n, "random");
    }
    mpz_class n = random_modulus(1024);
    expect_private(0, random_bits(1024), n, "message 0");
    expect_private(1, random_bits(1024), n, "message 1");
    expect_private(n - 1, random_bits(1024), n, "message n - 1");
    expect_private(random_bits(1000), 0, n, "exponent 0");
    expect_private(random_bits(1000), 1, n, "exponent 1");
    expect_private(random_bits(1000), random_bits(200), n, "short exponent");

    // A message at or above n with n's word count is reduced along the way.
    mpz_class big = (mpz_class(1) << 1024) - 1;
    expect_private(big, 65537, n, "message above n");

    // More words than n: the whole message is reduced first.
    mpz_class longer = random_bits(1500);
    vesk_bigint out = to_big(0), msg = to_big(longer), d = to_big(65537), nn = to_big(n);
    ASSERT_EQ(p.private_op(&out, &msg, &d, &nn), 0u);
    EXPECT_EQ(from_big(out), powm(longer % n, 65537, n));

    // An exponent with zero top words counts all its words.
    vesk_bigint padded = to_big(65537, 40);
    msg = to_big(12345);
    ASSERT_EQ(p.private_op(&out, &msg, &padded, &nn), 0u);
    EXPECT_EQ(from_big(out), powm(12345, 65537, n));
}

// The word-level blinded exponentiation through the kernel the processor
// chooses and through each kernel it runs give the same m^d mod n.
TEST_F(MontTest, BlindedExponentiationOnEveryKernel) {
    [[maybe_unused]] constexpr uint32_t kWords = 0, kVector = 1, kAvx2 = 2;  // kVector: SSE2 or NEON
    const uint32_t best = p.mont_vector_kernel();
    EXPECT_EQ(best == kAvx2, p.mont_avx2_available() != 0);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_GE(best, __builtin_cpu_supports("sse2") ? kVector : kWords);
#elif defined(__ARM_NEON)
    EXPECT_EQ(best, kVector);
#else
    EXPECT_EQ(best, kWords);
#endif
    for (unsigned bits : {1024u, 2048u}) {
        const uint32_t w = bits / 32;
        mpz_class n = random_modulus(bits), m = random_bits(bits) % n, d = random_bits(bits);
        Words nn = to_words(n, w), mm = to_words(m, w), dd = to_words(d, w), out(w);
        ASSERT_EQ(p.blinded_exp(out.data(), mm.data(), dd.data(), nn.data(), w, w), 0) << bits;
        EXPECT_EQ(from_words(out), powm(m, d, n)) << bits;
        for (uint32_t kernel = kWords; kernel <= best; ++kernel) {
            ASSERT_EQ(p.blinded_exp_on(kernel, out.data(), mm.data(), dd.data(), nn.data(), w, w), 0) << kernel;
            EXPECT_EQ(from_words(out), powm(m, d, n)) << bits << " kernel " << kernel;
        }
    }
}

TEST_F(MontTest, PrivateOperationDrawsTheBlindingInOrder) {
    // n's top word 0x30000000: the blinded modulus r1 n reaches the needed
    // top word only for large r1, so the outcome shows which draws became r1.
    mpz_class n = (mpz_class(0x30000000u) << (32 * 31)) + (random_bits(32 * 31) | 1);
    mpz_class m = random_bits(1000), d = random_bits(1024);
    vesk_bigint out = to_big(0), msg = to_big(m), dd = to_big(d), nn = to_big(n);

    script_blinding(0xffffffffu, 0);  // r1 = 2^95 + 1: too small
    h.random_script.push_back(0xa1);
    EXPECT_EQ(p.private_op(&out, &msg, &dd, &nn), 1u);
    ASSERT_EQ(h.random_script.size(), 1u);  // exactly six draws of four bytes
    EXPECT_EQ(from_big(out), 0);

    h.random_script.clear();
    script_blinding(0, 0xffffffffu);  // r1 = 2^96 - 1
    h.random_script.push_back(0xa1);
    ASSERT_EQ(p.private_op(&out, &msg, &dd, &nn), 0u);
    EXPECT_EQ(h.random_script.size(), 1u);
    EXPECT_EQ(from_big(out), powm(m, d, n));

    // Other blinding values, the same result.
    vesk_bigint again = to_big(0);
    ASSERT_EQ(p.private_op(&again, &msg, &dd, &nn), 0u);
    EXPECT_EQ(from_big(again), powm(m, d, n));

    // A top word under 0x20000000 always fails; a short or missing random
    // source fails instead of waiting.
    vesk_bigint small = to_big(random_exact(1021, true), 32);
    EXPECT_EQ(p.private_op(&out, &msg, &dd, &small), 1u);
    h.random_short_by = 1;
    EXPECT_EQ(p.private_op(&out, &msg, &dd, &nn), 1u);
    h.random_short_by = 0;
    h.services_open.erase(17);
    EXPECT_EQ(p.private_op(&out, &msg, &dd, &nn), 1u);
}

TEST_F(MontTest, PrivateOperationRefusals) {
    mpz_class n = random_modulus(1024);
    vesk_bigint out = to_big(0), msg = to_big(5), d = to_big(random_bits(1024)), nn = to_big(n);
    vesk_bigint even = to_big(n + 1), zero = to_big(0), bad = nn;
    bad.used = 130;
    EXPECT_EQ(p.private_op(&out, &msg, &d, &even), 1u);  // no Montgomery form
    EXPECT_EQ(p.private_op(&out, &msg, &d, &zero), 1u);
    EXPECT_EQ(p.private_op(&out, &msg, &d, &bad), 1u);
    EXPECT_EQ(p.private_op(nullptr, &msg, &d, &nn), 1u);
}

// The constant-time exponentiation on its own, in every implementation
// (the vector ones where the processor has them), at sizes from one word to
// the blinded 4096-bit modulus and over exponent shapes GMP checks quickly.
TEST_F(MontTest, ConstantTimeExponentiation) {
    using Fn = int32_t (*)(uint32_t *, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t, uint32_t);
    std::vector<std::pair<const char *, Fn>> impls = {{"portable", p.mont_exp_ct_portable},
                                                      {"dispatch", p.mont_exp_ct}};
    if (p.mont_vector_kernel() >= 1) impls.emplace_back("sse2", p.mont_exp_ct_vector);
    if (p.mont_avx2_available()) impls.emplace_back("avx2", p.mont_exp_ct_avx2);
    for (const auto &[name, fn] : impls) {
        for (uint32_t w : {1u, 2u, 5u, 33u, 67u, 132u}) {
            mpz_class N = random_modulus(32 * w);
            Words n = to_words(N, w);
            for (uint32_t ew : {0u, 1u, 2u, 7u}) {
                mpz_class e = random_bits(32 * ew), x = random_bits(32 * w) % N;
                Words ee = to_words(e, std::max(ew, 1u)), xx = to_words(x, w), out(w);
                ASSERT_EQ(fn(out.data(), xx.data(), ee.data(), n.data(), w, ew), 0) << name;
                EXPECT_EQ(from_words(out), ew ? powm(x, e, N) : mpz_class(1)) << name << " " << w << " " << ew;
            }
            // x = 0 and x = N - 1.
            Words zero(w, 0), top = to_words(N - 1, w), e = to_words(12345, 1), out(w);
            ASSERT_EQ(fn(out.data(), zero.data(), e.data(), n.data(), w, 1), 0);
            EXPECT_EQ(from_words(out), 0) << name;
            ASSERT_EQ(fn(out.data(), top.data(), e.data(), n.data(), w, 1), 0);
            EXPECT_EQ(from_words(out), N - 1) << name;
        }
        // A top word of exactly 0x20000000 is the smallest accepted.
        mpz_class edge = (mpz_class(0x20000000u) << 96) + 0x12345;
        Words n = to_words(edge, 4), x = to_words(random_bits(100), 4), e = to_words(random_bits(64), 2), out(4);
        ASSERT_EQ(fn(out.data(), x.data(), e.data(), n.data(), 4, 2), 0) << name;
        EXPECT_EQ(from_words(out), powm(from_words(x), from_words(e), edge)) << name;
        // Refused: below the top-word threshold, or even; out is cleared.
        const mpz_class refused[] = {(mpz_class(0x1fffffffu) << 32) + 1, mpz_class(0xc0000000u) << 32};
        for (const mpz_class &bad : refused) {
            Words bn = to_words(bad, 2), bx = to_words(3, 2), be = to_words(5, 1), bo = {7, 7};
            EXPECT_EQ(fn(bo.data(), bx.data(), be.data(), bn.data(), 2, 1), -1) << name;
            EXPECT_EQ(from_words(bo), 0) << name;
        }
    }
}

// The raw key operation through its slot.
class RawKeyTest : public MontTest {
protected:
    void SetUp() override {
        MontTest::SetUp();
        mpz_class p1, q1;
        mpz_class a = random_exact(512) | (mpz_class(3) << 510), b = random_exact(512) | (mpz_class(3) << 510);
        mpz_nextprime(p1.get_mpz_t(), a.get_mpz_t());
        mpz_nextprime(q1.get_mpz_t(), b.get_mpz_t());
        N = p1 * q1;
        mpz_class lambda = lcm(p1 - 1, q1 - 1);
        mpz_invert(D.get_mpz_t(), E.get_mpz_t(), lambda.get_mpz_t());
        n = to_big(N);
        e = to_big(E);
        d = to_big(D);
        key = {VESK_RSA_KEY_PUBLIC, 1024, &e, &d, &n, nullptr, nullptr, nullptr, nullptr, nullptr};
    }
    uint32_t exptmod(const Bytes &in, Bytes &out, uint32_t mode) {
        uint32_t len = static_cast<uint32_t>(out.size());
        uint32_t rc = h.root()->rsa_ops->vesk_SW_RSA_exptmod(&key, in.data(), static_cast<uint32_t>(in.size()),
                                                              out.data(), &len, mode);
        out.resize(len);
        return rc;
    }
    static Bytes bytes_of(const mpz_class &z, size_t k) {
        Bytes b(k, 0);
        size_t count = 0;
        std::vector<uint8_t> raw((mpz_sizeinbase(z.get_mpz_t(), 2) + 7) / 8 + 1);
        mpz_export(raw.data(), &count, 1, 1, 0, 0, z.get_mpz_t());
        std::copy(raw.begin(), raw.begin() + static_cast<long>(count), b.end() - static_cast<long>(count));
        return b;
    }

    mpz_class N, E = 65537, D;
    vesk_bigint n, e, d;
    vesk_rsa_key key;
};

TEST_F(RawKeyTest, PublicAndPrivateRoundTrip) {
    // A small value: the output is still k bytes, left-padded with zeros.
    for (const mpz_class &m : {mpz_class(2), mpz_class(random_bits(1023) % N)}) {
        Bytes in = bytes_of(m, 128), c(200, 0xee), back(128, 0xee);
        key.type = VESK_RSA_KEY_PUBLIC;
        ASSERT_EQ(exptmod(in, c, SW_RSA_MODE_PUBLIC), 0u);
        EXPECT_EQ(c, bytes_of(powm(m, E, N), 128));
        key.type = VESK_RSA_KEY_PRIVATE;
        ASSERT_EQ(exptmod(c, back, SW_RSA_MODE_PRIVATE), 0u);
        EXPECT_EQ(back, in);
        key.type = 2;
        ASSERT_EQ(exptmod(c, back, SW_RSA_MODE_PRIVATE), 0u);
        EXPECT_EQ(back, in);
    }
}

TEST_F(RawKeyTest, ArgumentChecks) {
    Bytes in = bytes_of(12345, 128), out(128);
    auto *op = h.root()->rsa_ops->vesk_SW_RSA_exptmod;
    uint32_t len = 128;
    EXPECT_EQ(op(nullptr, in.data(), 128, out.data(), &len, 0), 6u);
    EXPECT_EQ(op(&key, nullptr, 128, out.data(), &len, 0), 6u);
    EXPECT_EQ(op(&key, in.data(), 128, nullptr, &len, 0), 6u);
    EXPECT_EQ(op(&key, in.data(), 128, out.data(), nullptr, 0), 6u);
    EXPECT_EQ(op(&key, in.data(), 128, out.data(), &len, 2), 6u);
    struct Case {
        uint32_t type, mode;
    };
    // Generated keys (3, 4) are refused until the caller sets the type.
    for (Case c : {Case{1, 0}, Case{2, 0}, Case{0, 1}, Case{3, 0}, Case{3, 1}, Case{4, 1}}) {
        key.type = c.type;
        EXPECT_EQ(op(&key, in.data(), 128, out.data(), &len, c.mode), 6u) << c.type << "/" << c.mode;
    }
    key.type = VESK_RSA_KEY_PUBLIC;
    vesk_bigint bad = n;
    bad.used = 130;
    key.n = &bad;
    EXPECT_EQ(op(&key, in.data(), 128, out.data(), &len, 0), 6u);
    key.n = nullptr;
    EXPECT_EQ(op(&key, in.data(), 128, out.data(), &len, 0), 6u);
    key.n = &n;
    key.e = nullptr;
    EXPECT_EQ(op(&key, in.data(), 128, out.data(), &len, 0), 6u);
    key.e = &e;
    key.type = VESK_RSA_KEY_PRIVATE;
    bad = d;
    bad.used = -1;
    key.d = &bad;
    EXPECT_EQ(op(&key, in.data(), 128, out.data(), &len, 1), 6u);
    key.d = &d;
    key.type = VESK_RSA_KEY_PUBLIC;

    // Sizes: a short output gets k back with 4; empty and oversized inputs.
    len = 127;
    EXPECT_EQ(op(&key, in.data(), 128, out.data(), &len, 0), 4u);
    EXPECT_EQ(len, 128u);
    Bytes huge(517, 0);
    len = 128;
    EXPECT_EQ(op(&key, huge.data(), 517, out.data(), &len, 0), 4u);
    EXPECT_EQ(op(&key, in.data(), 0, out.data(), &len, 0), 6u);
    // The public operation refuses a value not below n.
    Bytes at_n = bytes_of(N, 128);
    EXPECT_EQ(op(&key, at_n.data(), 128, out.data(), &len, 0), 1u);
}

TEST_F(RawKeyTest, InputsLongerThanTheModulus) {
    mpz_class m = random_bits(1100);  // 35 words against n's 32
    Bytes in = bytes_of(m, 140), out(128);
    key.type = VESK_RSA_KEY_PRIVATE;
    ASSERT_EQ(exptmod(in, out, SW_RSA_MODE_PRIVATE), 0u);
    EXPECT_EQ(out, bytes_of(powm(m % N, D, N), 128));

    key.type = VESK_RSA_KEY_PUBLIC;
    out.assign(128, 0);
    EXPECT_EQ(exptmod(in, out, SW_RSA_MODE_PUBLIC), 1u);
    // Leading zero bytes are no extra length.
    mpz_class small = random_bits(1000);
    Bytes padded = bytes_of(small, 140);
    out.assign(128, 0);
    ASSERT_EQ(exptmod(padded, out, SW_RSA_MODE_PUBLIC), 0u);
    EXPECT_EQ(out, bytes_of(powm(small, E, N), 128));
}

TEST_F(RawKeyTest, TemporariesAreWipedBeforeRelease) {
    Bytes in = bytes_of(random_bits(1000), 128), out(128);
    FreeWatch::install(h.tc());
    key.type = VESK_RSA_KEY_PRIVATE;
    ASSERT_EQ(exptmod(in, out, SW_RSA_MODE_PRIVATE), 0u);
    out.assign(128, 0);
    key.type = VESK_RSA_KEY_PUBLIC;
    ASSERT_EQ(exptmod(in, out, SW_RSA_MODE_PUBLIC), 0u);
    FreeWatch::remove(h.tc());
    EXPECT_EQ(FreeWatch::freed, 5u);  // two numbers each time, and the public workspace
    EXPECT_EQ(FreeWatch::dirty, 0u);
}

}  // namespace
}  // namespace vesk::test
