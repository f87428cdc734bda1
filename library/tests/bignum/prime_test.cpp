// The probable-prime test: the small-prime table, trial division, verdicts
// on primes, semiprimes and Carmichael numbers, the refusals, and the
// schedule of random bases (scripted draws decide the verdict on a
// composite with many strong liars).
#include "bignum/bigint_fixture.h"

namespace vesk::test {
namespace {

class PrimeTest : public BigintFixture {
protected:
    static bool probable_prime(const mpz_class &z) { return mpz_probab_prime_p(z.get_mpz_t(), 30) != 0; }
    static mpz_class next_prime(const mpz_class &z) {
        mpz_class r;
        mpz_nextprime(r.get_mpz_t(), z.get_mpz_t());
        return r;
    }
    // Strong probable prime to base a (one Miller-Rabin round).
    static bool strong_liar(const mpz_class &n, const mpz_class &a) {
        mpz_class d = n - 1;
        unsigned s = 0;
        while (mpz_even_p(d.get_mpz_t())) {
            d >>= 1;
            ++s;
        }
        mpz_class y;
        mpz_powm(y.get_mpz_t(), a.get_mpz_t(), d.get_mpz_t(), n.get_mpz_t());
        if (y == 1 || y == n - 1) return true;
        for (unsigned j = 1; j < s; ++j) {
            y = y * y % n;
            if (y == n - 1) return true;
        }
        return false;
    }
    // A prime of `bits` bits with its top two bits set.
    mpz_class prime_of(unsigned bits) {
        for (;;) {
            mpz_class z = next_prime(random_modulus(bits));
            if (mpz_sizeinbase(z.get_mpz_t(), 2) == bits) return z;
        }
    }
    // Runs the test; the verdict, or -1 when it did not reach one.
    int verdict_of(const mpz_class &z, uint32_t rounds = 8, int32_t used = -1) {
        vesk_bigint n = to_big(z, used);
        uint32_t verdict = 7;
        uint32_t rc = p.prime_test(&n, rounds, &verdict);
        if (rc != 0) {
            EXPECT_EQ(verdict, 0u);
            return -1;
        }
        return static_cast<int>(verdict);
    }
    void script_words(const mpz_class &z, size_t w) {
        for (uint32_t word : to_words(z, w))
            for (int k = 0; k < 4; ++k) h.random_script.push_back(static_cast<uint8_t>(word >> (8 * k)));
    }
};

TEST_F(PrimeTest, TableHoldsTheFirst2048OddPrimes) {
    mpz_class q = 2;
    for (uint32_t i = 0; i < 2048; ++i) {
        q = next_prime(q);
        ASSERT_EQ(p.small_primes[i], q.get_ui()) << i;
    }
    EXPECT_EQ(p.small_primes[2047], 17881u);
}

TEST_F(PrimeTest, TrialDivision) {
    const mpz_class after = next_prime(17881);  // the first prime past the table
    const mpz_class semiprime = after * next_prime(after + 1000000);
    struct Case {
        mpz_class value;
        size_t words;
        bool composite;
    };
    const Case cases[] = {
        {mpz_class(17881) * 17881 * 17881 * 17881, 2, true},
        {mpz_class(17881) * 17881 * 17881 * 17881 * 17881, 3, true},
        {mpz_class(3) * prime_of(100), 4, true},
        {17881, 1, true},  // a table prime itself
        {3, 2, true},
        {(mpz_class(1) << 64) + 2, 3, true},  // even
        {after, 2, false},
        {semiprime, 2, false},
        {prime_of(1024), 32, false},
    };
    for (const auto &c : cases) {
        Words a = to_words(c.value, c.words);
        uint32_t r = p.prime_trial_division(a.data(), static_cast<uint32_t>(c.words));
        if (c.composite) {
            EXPECT_EQ(r, 0u) << c.value.get_str();
        } else {
            // Passing candidates get their remainder by the last table prime.
            EXPECT_EQ(r, mpz_class(c.value % 17881).get_ui()) << c.value.get_str();
        }
    }
    Words none(1, 7);
    EXPECT_EQ(p.prime_trial_division(none.data(), 0), 0u);
}

TEST_F(PrimeTest, Verdicts) {
    for (unsigned bits : {64u, 96u, 512u, 1024u}) EXPECT_EQ(verdict_of(prime_of(bits)), 1) << bits;

    // Composites that pass trial division: a semiprime and two Carmichael
    // numbers (6k+1)(12k+1)(18k+1) whose factors lie past the table.
    mpz_class semi = next_prime(mpz_class(0xb0000000u)) * next_prime(mpz_class(0xc0000000u));
    ASSERT_NE(p.prime_trial_division(to_words(semi, 2).data(), 2), 0u);
    EXPECT_EQ(verdict_of(semi), 0);
    EXPECT_EQ(verdict_of(prime_of(512) * prime_of(512)), 0);
    for (unsigned long k : {152806ul, 268435580ul}) {
        mpz_class f1 = 6 * mpz_class(k) + 1, f2 = 12 * mpz_class(k) + 1, f3 = 18 * mpz_class(k) + 1;
        ASSERT_TRUE(probable_prime(f1) && probable_prime(f2) && probable_prime(f3)) << k;
        mpz_class carmichael = f1 * f2 * f3;
        ASSERT_GE(carmichael >> (32 * (word_count(carmichael) - 1)), 0x40000000u);
        EXPECT_EQ(verdict_of(carmichael), 0) << carmichael.get_str(16);
    }

    // Composite by trial division; no rounds at all.
    EXPECT_EQ(verdict_of(mpz_class(3) * prime_of(200)), 0);
    EXPECT_EQ(verdict_of(random_exact(1024) * 2), 0);
    h.random_script.assign({1, 2, 3});
    EXPECT_EQ(verdict_of(semi, 0), 1);
    EXPECT_EQ(h.random_script.size(), 3u);  // nothing drawn
}

TEST_F(PrimeTest, NumbersTheTestCannotRun) {
    // 130 words, a single word, a top word under 0x40000000 (no base drawn),
    // a short random source, no verdict slot.
    vesk_bigint wide = to_big(prime_of(1024), 130);
    uint32_t verdict = 7;
    EXPECT_EQ(p.prime_test(&wide, 8, &verdict), 1u);
    EXPECT_EQ(verdict, 0u);
    EXPECT_EQ(verdict_of(next_prime(mpz_class(0xf0000000u))), -1);
    h.random_script.assign({9, 9});
    EXPECT_EQ(verdict_of(prime_of(1022), 8, 32), -1);
    EXPECT_EQ(h.random_script.size(), 2u);
    h.random_short_by = 1;
    EXPECT_EQ(verdict_of(prime_of(1024)), -1);
    h.random_short_by = 0;
    vesk_bigint n = to_big(prime_of(128));
    EXPECT_EQ(p.prime_test(&n, 8, nullptr), 1u);
    EXPECT_EQ(p.prime_test(nullptr, 8, &verdict), 1u);
}

TEST_F(PrimeTest, BasesAreDrawnAsScheduled) {
    // A prime of two words: a base above n - 2 and one below 2 are drawn
    // again; the third draw is used. One draw of eight bytes each.
    const mpz_class n = prime_of(64);
    script_words(n - 1, 2);
    script_words(1, 2);
    script_words(n - 2, 2);
    h.random_script.push_back(0xa1);
    EXPECT_EQ(verdict_of(n, 1), 1);
    EXPECT_EQ(h.random_script.size(), 1u);

    // Eight rounds, eight draws.
    h.random_script.clear();
    for (int i = 0; i < 8; ++i) script_words(2 + i, 2);
    EXPECT_EQ(verdict_of(n, 8), 1);
    EXPECT_TRUE(h.random_script.empty());

    // n = (2k+1)(4k+1) has about n/8 strong liars: the drawn base alone
    // decides the verdict of one round.
    mpz_class k = 0x30000001u, m;  // odd, so that n - 1 = 2 k (4k + 3)
    for (;; k += 2) {
        if (probable_prime(2 * k + 1) && probable_prime(4 * k + 1)) break;
    }
    m = (2 * k + 1) * (4 * k + 1);
    ASSERT_EQ(word_count(m), 2u);
    ASSERT_GE(m >> 32, 0x40000000u);
    mpz_class liar = 2, witness = 2;
    while (!strong_liar(m, liar)) ++liar;
    while (strong_liar(m, witness)) ++witness;
    h.random_script.clear();
    script_words(liar, 2);
    EXPECT_EQ(verdict_of(m, 1), 1);
    script_words(witness, 2);
    EXPECT_EQ(verdict_of(m, 1), 0);
    script_words(liar, 2);
    script_words(witness, 2);
    EXPECT_EQ(verdict_of(m, 2), 0);
    EXPECT_TRUE(h.random_script.empty());
}

}  // namespace
}  // namespace vesk::test
