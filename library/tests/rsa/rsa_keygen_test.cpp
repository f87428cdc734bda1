// RSA key generation through slot C2: keys checked with GMP (primality, bit
// lengths, e d = 1 mod lambda, the CRT values) and by OpenSSL (its own key
// check, and signatures and ciphertexts across the two libraries); the
// exact schedule of yields and random draws under a scripted source (a
// candidate rejected because e divides p - 1, a composite that survives
// trial division, then the two primes and their bases); the refusals; a
// failing random source; and the wiping of the primes.
//
// Random bytes come from a seeded generator through the harness's script,
// so every generation is the same on every run. 4096-bit generation is
// left out of the routine suite (DISABLED_).
#include <openssl/param_build.h>

#include "bignum/bigint_fixture.h"
#include "rsa/rsa_fixture.h"

namespace vesk::test::rsa {
namespace {

// The trampoline twin, with a clock that moves by `step` at every reading and a
// record of how much of the random script was left at each reading:
// cyWait reads the clock exactly once when the interval has not passed.
class ClockedHarness : public TrampolineHarness {
public:
    uint64_t syscall(int32_t id, const uintptr_t args[6]) override {
        if (id == VESK_SYS_UPTIME_MS) {
            clock_ms += step;
            script_left.push_back(random_script.size());
        }
        return TrampolineHarness::syscall(id, args);
    }
    uint64_t step = 0;
    std::vector<size_t> script_left;
};

// The caller's key: eight numbers and the record over them.
struct GenKey {
    GenKey() {
        key.e = &e;
        key.d = &d;
        key.n = &n;
        key.p = &p;
        key.q = &q;
        key.qInv = &qInv;
        key.dP = &dP;
        key.dQ = &dQ;
    }
    GenKey(const GenKey &) = delete;
    vesk_bigint e{}, d{}, n{}, p{}, q{}, qInv{}, dP{}, dQ{};
    vesk_rsa_key key{};
};

const Bytes kF4 = {0x01, 0x00, 0x01};

class KeygenTest : public RsaFixtureOn<ClockedHarness> {
protected:
    uint32_t generate(GenKey &g, uint32_t type, uint32_t k, const Bytes &e) {
        g.key.type = type;
        return rsa()->vesk_SW_RSA_keypair_generate(&g.key, k, e.empty() ? nullptr : e.data(),
                                                   static_cast<uint32_t>(e.size()));
    }
    // Enough seeded random bytes for one generation of k bytes, with a
    // check afterwards that the script did not run dry.
    void script_for(uint32_t k) { script(prng(size_t{k} * 8000)); }

    // A number's bytes as they lie in memory (least significant first).
    static Bytes memory_bytes(const vesk_bigint &b, size_t from, size_t count) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(b.limbs);
        return Bytes(p + from, p + from + count);
    }

    // Everything GMP can say about a generated key.
    void check_key(const GenKey &g, uint32_t k, bool crt) {
        const mpz_class n = from_big(g.n), e = from_big(g.e), d = from_big(g.d);
        EXPECT_EQ(mpz_sizeinbase(n.get_mpz_t(), 2), 8u * k);
        EXPECT_TRUE(normalised(g.n));
        EXPECT_TRUE(normalised(g.d));
        EXPECT_EQ(g.key.bits, 8 * k);
        if (!crt) return;
        const mpz_class p = from_big(g.p), q = from_big(g.q);
        EXPECT_EQ(p * q, n);
        for (const mpz_class *f : {&p, &q}) {
            EXPECT_NE(mpz_probab_prime_p(f->get_mpz_t(), 30), 0);
            EXPECT_EQ(mpz_sizeinbase(f->get_mpz_t(), 2), 4u * k);
            EXPECT_TRUE(mpz_tstbit(f->get_mpz_t(), 4 * k - 2));  // top two bits set
        }
        mpz_class lambda;
        const mpz_class p1 = p - 1, q1 = q - 1;
        mpz_lcm(lambda.get_mpz_t(), p1.get_mpz_t(), q1.get_mpz_t());
        EXPECT_EQ(mpz_class(e * d % lambda), 1);
        EXPECT_LT(d, lambda);
        EXPECT_EQ(from_big(g.dP), mpz_class(d % p1));
        EXPECT_EQ(from_big(g.dQ), mpz_class(d % q1));
        EXPECT_EQ(mpz_class(from_big(g.qInv) * q % p), 1);
        EXPECT_LT(from_big(g.qInv), p);
    }

    // The generated key as OpenSSL sees it, CRT values included.
    static Pkey openssl_key(const GenKey &g) {
        auto bn = [](const vesk_bigint &b) {
            const Bytes bytes = number_bytes(b);
            return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
        };
        BIGNUM *v[8] = {bn(g.n), bn(g.e), bn(g.d), bn(g.p), bn(g.q), bn(g.dP), bn(g.dQ), bn(g.qInv)};
        const char *names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
        OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
        for (int i = 0; i < 8; ++i) OSSL_PARAM_BLD_push_BN(bld, names[i], v[i]);
        OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY *pkey = nullptr;
        if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1) {
            pkey = nullptr;
        }
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        for (BIGNUM *x : v) BN_free(x);
        if (pkey == nullptr) throw std::runtime_error("OpenSSL does not take the generated key");
        return Pkey(pkey);
    }
};

TEST_F(KeygenTest, Generates2048BitKeyWithCrtValues) {
    GenKey g;
    script_for(256);
    ASSERT_EQ(generate(g, VESK_RSA_KEY_GENERATED_CRT, 256, kF4), 0u);
    ASSERT_FALSE(h.random_script.empty());
    EXPECT_EQ(g.key.type, static_cast<uint32_t>(VESK_RSA_KEY_GENERATED_CRT));
    EXPECT_EQ(g.e.used, 1);
    EXPECT_EQ(g.e.limbs[0], 65537u);
    check_key(g, 256, true);
    // No copy of a prime, p - 1 or lambda stays in the heap.
    EXPECT_FALSE(heap_holds(memory_bytes(g.p, 100, 28)));
    EXPECT_FALSE(heap_holds(memory_bytes(g.q, 100, 28)));

    // OpenSSL accepts the pair, and each library reads the other's work.
    Pkey pkey = openssl_key(g);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
    EXPECT_EQ(EVP_PKEY_check(ctx), 1);
    EVP_PKEY_CTX_free(ctx);
    g.key.type = VESK_RSA_KEY_PRIVATE;
    const Bytes dgst = digest(SW_HASH_ALG_SHA256, {'k', 'e', 'y'});
    const Out sig = sign(&g.key, SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_SHA256, dgst, 256);
    ASSERT_EQ(sig.rc, 0u);
    EXPECT_TRUE(ossl_verify(pkey.get(), {SW_RSA_PAD_PKCS1_SIGN, SW_HASH_ALG_SHA256}, dgst, sig.data));
    const Bytes msg = prng(64);
    EXPECT_EQ(decrypt(&g.key, SW_RSA_PAD_PKCS1_ENC, nullptr, ossl_encrypt(pkey.get(), {SW_RSA_PAD_PKCS1_ENC}, msg), 256)
                  .data,
              msg);
    g.key.type = VESK_RSA_KEY_PUBLIC;
    const vesk_rsa_oaep_params oaep{3, nullptr, 0};
    const Out ct = encrypt(&g.key, SW_RSA_PAD_OAEP, &oaep, msg, 256);
    Bytes back;
    ASSERT_TRUE(ossl_decrypt(pkey.get(), {SW_RSA_PAD_OAEP, 3}, ct.data, back));  // through OpenSSL's CRT
    EXPECT_EQ(back, msg);
}

TEST_F(KeygenTest, WithoutCrtTheFactorsAreNotWritten) {
    GenKey g;
    for (vesk_bigint *b : {&g.p, &g.q, &g.qInv, &g.dP, &g.dQ}) std::memset(b, 0xa5, sizeof *b);
    script_for(128);
    ASSERT_EQ(generate(g, VESK_RSA_KEY_PRIVATE, 128, kF4), 0u);
    ASSERT_FALSE(h.random_script.empty());
    EXPECT_EQ(g.key.type, static_cast<uint32_t>(VESK_RSA_KEY_GENERATED));
    check_key(g, 128, false);
    for (vesk_bigint *b : {&g.p, &g.q, &g.qInv, &g.dP, &g.dQ}) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(b);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof *b, [](uint8_t v) { return v == 0xa5; }));
    }
    // Not usable until the caller names the key's type.
    const Bytes msg = prng(30);
    EXPECT_EQ(sign(&g.key, SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_NONE, msg, 128).rc, 1u);
    g.key.type = VESK_RSA_KEY_PRIVATE;
    const Out sig = sign(&g.key, SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_NONE, msg, 128);
    ASSERT_EQ(sig.rc, 0u);
    g.key.type = VESK_RSA_KEY_PUBLIC;
    EXPECT_EQ(verify(&g.key, SW_RSA_PAD_PKCS1_SIGN, nullptr, SW_HASH_ALG_NONE, msg, sig.data), 0u);
}

// A 64-bit value with bit 0 and the top two bits set, as the candidates are.
mpz_class candidate_value(gmp_randclass &rng) {
    mpz_class v = rng.get_z_bits(64);
    mpz_setbit(v.get_mpz_t(), 0);
    mpz_setbit(v.get_mpz_t(), 62);
    mpz_setbit(v.get_mpz_t(), 63);
    return v;
}

// The value's two words as the draw delivers them, least significant first.
Bytes draw_of(const mpz_class &v) {
    Bytes b;
    for (uint32_t word : to_words(v, 2))
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(word >> s));
    return b;
}

bool strong_liar(const mpz_class &n, const mpz_class &a) {
    mpz_class d = n - 1, y;
    unsigned s = 0;
    for (; mpz_even_p(d.get_mpz_t()); ++s) d >>= 1;
    mpz_powm(y.get_mpz_t(), a.get_mpz_t(), d.get_mpz_t(), n.get_mpz_t());
    if (y == 1 || y == n - 1) return true;
    for (unsigned j = 1; j < s; ++j) {
        y = y * y % n;
        if (y == n - 1) return true;
    }
    return false;
}

TEST_F(KeygenTest, ScheduleOfYieldsAndDrawsIsExact) {
    gmp_randclass rng(gmp_randinit_default);
    rng.seed(0x6b657967u);
    const mpz_class e = 3;
    // A: e divides A - 1, so A is dropped before any prime test.
    mpz_class a;
    do a = candidate_value(rng);
    while (a % 3 != 1);
    // B: a product of two primes past the trial-division table, and a base
    // that witnesses it.
    mpz_class r, s, b, witness;
    do {
        mpz_class lo = rng.get_z_range(0x21ffffff) + 0xde000000u;
        mpz_nextprime(r.get_mpz_t(), lo.get_mpz_t());
        lo = rng.get_z_range(0x21ffffff) + 0xde000000u;
        mpz_nextprime(s.get_mpz_t(), lo.get_mpz_t());
        b = r * s;
    } while (mpz_sizeinbase(b.get_mpz_t(), 2) != 64 || !mpz_tstbit(b.get_mpz_t(), 62) || b % 3 == 1);
    do witness = rng.get_z_range(b - 3) + 2;
    while (strong_liar(b, witness));
    // P and Q: primes with 3 not dividing P - 1, each with eight bases.
    auto prime = [&] {
        for (;;) {
            mpz_class v = candidate_value(rng), q;
            mpz_nextprime(q.get_mpz_t(), v.get_mpz_t());
            if (mpz_sizeinbase(q.get_mpz_t(), 2) == 64 && mpz_tstbit(q.get_mpz_t(), 62) && q % 3 == 2) return q;
        }
    };
    const mpz_class P = prime(), Q = prime();
    ASSERT_NE(P, Q);
    auto bases = [&](const mpz_class &n) {
        Bytes out;
        for (int i = 0; i < 8; ++i) out = concat({out, draw_of(mpz_class(rng.get_z_range(n - 3) + 2))});
        return out;
    };
    const Bytes p_bases = bases(P), q_bases = bases(Q);
    const Bytes all =
        concat({draw_of(a), draw_of(b), draw_of(witness), draw_of(P), p_bases, draw_of(Q), q_bases, {0xee}});
    script(all);

    GenKey g;
    ASSERT_EQ(generate(g, VESK_RSA_KEY_GENERATED_CRT, 16, {0x03}), 0u);
    const size_t S = all.size();
    // The reset, the pass, then one yield before each of the four candidates.
    EXPECT_EQ(h.script_left, (std::vector<size_t>{S, S, S, S - 8, S - 24, S - 96}));
    EXPECT_EQ(h.random_script, (std::deque<uint8_t>{0xee}));
    EXPECT_EQ(from_big(g.p), P);
    EXPECT_EQ(from_big(g.q), Q);
    EXPECT_EQ(from_big(g.n), P * Q);
    mpz_class lambda, d;
    const mpz_class p1 = P - 1, q1 = Q - 1;
    mpz_lcm(lambda.get_mpz_t(), p1.get_mpz_t(), q1.get_mpz_t());
    mpz_invert(d.get_mpz_t(), e.get_mpz_t(), lambda.get_mpz_t());
    EXPECT_EQ(from_big(g.d), d);
    check_key(g, 16, true);
    EXPECT_FALSE(heap_holds(draw_of(P)));
    EXPECT_FALSE(heap_holds(draw_of(Q)));
}

TEST_F(KeygenTest, YieldsReachTheNormalWorld) {
    size_t yields = 0;
    h.listeners[VESK_LISTENER_YIELD] = [&](const Bytes &, uint8_t *, size_t &) {
        ++yields;
        return 0;
    };
    h.step = 1000;  // every reading is past the 800 ms interval
    GenKey g;
    script_for(16);
    ASSERT_EQ(generate(g, VESK_RSA_KEY_GENERATED, 16, kF4), 0u);
    ASSERT_FALSE(h.random_script.empty());
    // One yield per wait after the reset: every reading but the reset's is
    // followed by a yield and a second reading that records its time.
    ASSERT_GE(h.script_left.size(), 5u);
    EXPECT_EQ(yields, (h.script_left.size() - 1) / 2);
}

TEST_F(KeygenTest, ExponentsWithLeadingZerosAndOtherValues) {
    struct Case {
        Bytes e;
        int32_t used;
    };
    const Case cases[] = {
        {{0x00, 0x01, 0x00, 0x01}, 1},
        {{0x00, 0x00, 0x01, 0x00, 0x01}, 2},  // the leading zero word counts
        {{0x03}, 1},
        {{0x01, 0x00, 0x00, 0x00, 0x01}, 2},
        {{0x09}, 1},  // composite: some passes find no inverse
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.e));
        h.random_script.clear();
        GenKey g;
        script_for(32);
        ASSERT_EQ(generate(g, VESK_RSA_KEY_GENERATED_CRT, 32, c.e), 0u);
        ASSERT_FALSE(h.random_script.empty());
        EXPECT_EQ(g.e.used, c.used);
        check_key(g, 32, true);
    }
}

TEST_F(KeygenTest, RefusalsComeAfterTheYieldReset) {
    GenKey warm;
    generate(warm, 0, 0, kF4);  // allocates the yield context once
    GenKey g;
    vesk_rsa_key missing_p = g.key;
    missing_p.p = nullptr;
    missing_p.type = VESK_RSA_KEY_GENERATED_CRT;
    vesk_rsa_key missing_d = g.key;
    missing_d.d = nullptr;
    struct Case {
        const char *what;
        vesk_rsa_key *key;
        uint32_t k;
        Bytes e;
    };
    const Case cases[] = {
        {"no key", nullptr, 256, kF4},
        {"k of 0", &g.key, 0, kF4},
        {"no exponent", &g.key, 256, {}},
        {"no d", &missing_d, 256, kF4},
        {"CRT asked for, no p", &missing_p, 256, kF4},
        {"exponent of 6 bytes", &g.key, 256, {0x00, 0x00, 0x00, 0x01, 0x00, 0x01}},
        {"k of 258", &g.key, 258, kF4},
        {"k of 520", &g.key, 520, kF4},
        {"k of 8", &g.key, 8, kF4},
        {"k of 12", &g.key, 12, kF4},
        {"k of 20: not a multiple of 8", &g.key, 20, kF4},
        {"k of 260", &g.key, 260, kF4},
        {"exponent 1", &g.key, 256, {0x01}},
        {"exponent 0", &g.key, 256, {0x00}},
        {"even exponent", &g.key, 256, {0x01, 0x00, 0x00}},
        {"exponent 2", &g.key, 256, {0x02}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        h.script_left.clear();
        const uint32_t in_use = h.heap_ctx().bytes_in_use;
        script({0xee});
        const uint32_t rc = rsa()->vesk_SW_RSA_keypair_generate(c.key, c.k, c.e.empty() ? nullptr : c.e.data(),
                                                                static_cast<uint32_t>(c.e.size()));
        EXPECT_EQ(rc, 6u);
        EXPECT_EQ(h.script_left.size(), 1u);  // the reset only
        EXPECT_EQ(h.random_script, (std::deque<uint8_t>{0xee}));
        EXPECT_EQ(h.heap_ctx().bytes_in_use, in_use);
        h.random_script.clear();
    }
    // An empty exponent is refused by its load, after the key's type is set.
    g.key.type = VESK_RSA_KEY_PRIVATE;
    const uint8_t none = 0;
    EXPECT_EQ(rsa()->vesk_SW_RSA_keypair_generate(&g.key, 256, &none, 0), 6u);
    EXPECT_EQ(g.key.type, static_cast<uint32_t>(VESK_RSA_KEY_GENERATED));
}

TEST_F(KeygenTest, FailingRandomSourceEndsGeneration) {
    GenKey g;
    h.random_short_by = 1;
    EXPECT_EQ(generate(g, VESK_RSA_KEY_GENERATED, 64, kF4), 1u);
    h.random_short_by = 0;
    h.random_result = 1;
    EXPECT_EQ(generate(g, VESK_RSA_KEY_GENERATED, 64, kF4), 1u);
    h.random_result = 0;
    // A prime whose bases never fall in range: the test cannot run.
    mpz_class p;
    const mpz_class start = (mpz_class(3) << 62) + 12345;
    mpz_nextprime(p.get_mpz_t(), start.get_mpz_t());
    while (p % 65537 == 1) mpz_nextprime(p.get_mpz_t(), p.get_mpz_t());
    script(draw_of(p));
    script(Bytes(256 * 8, 0xff));
    h.script_left.clear();
    EXPECT_EQ(generate(g, VESK_RSA_KEY_GENERATED, 16, kF4), 1u);
    EXPECT_EQ(h.script_left.size(), 3u);  // the reset, the pass, one candidate
    EXPECT_TRUE(h.random_script.empty());
}

TEST_F(KeygenTest, SelfTestAndCrtSteps) {
    Pkey pkey = key_file("rsa1024.p8.der");
    vesk_bigint n{}, e{}, d{}, p1{}, m{}, c{}, m2{}, out{};
    load_number(n, bn_param(pkey.get(), "n"));
    load_number(e, bn_param(pkey.get(), "e"));
    load_number(d, bn_param(pkey.get(), "d"));
    EXPECT_EQ(p.keygen_selftest(&n, &e, &d, &m, &c, &m2), 0u);
    vesk_bigint wrong = d;
    wrong.limbs[3] ^= 0x10;
    EXPECT_EQ(p.keygen_selftest(&n, &e, &wrong, &m, &c, &m2), 1u);
    load_number(p1, bn_param(pkey.get(), "rsa-factor1"));
    ASSERT_EQ(p.crt_exponent(&out, &d, &p1), 0u);
    EXPECT_EQ(number_bytes(out), bn_param(pkey.get(), "rsa-exponent1"));
}

TEST_F(KeygenTest, DISABLED_Generates4096BitKey) {
    GenKey g;
    script_for(512);
    ASSERT_EQ(generate(g, VESK_RSA_KEY_GENERATED_CRT, 512, kF4), 0u);
    ASSERT_FALSE(h.random_script.empty());
    check_key(g, 512, true);
}

}  // namespace
}  // namespace vesk::test::rsa
