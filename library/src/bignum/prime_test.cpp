/*
 * The probable-prime test that key generation applies to every candidate:
 * trial division by the 2048 smallest odd primes, then Miller-Rabin rounds
 * with random bases through the public exponentiation.
 *
 * The candidate is a secret prime factor of the key to be, so every copy the
 * test makes is wiped before it returns. The test is defined for numbers of
 * at least two words whose top word is at least 0x40000000 (what key
 * generation draws); the exponentiation refuses anything smaller.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"

namespace {

constexpr vesk_SW_prime_table build_small_primes() {
    vesk_SW_prime_table t{};
    uint32_t count = 0;
    for (uint32_t n = 3; count < VESK_SW_SMALL_PRIME_COUNT; n += 2) {
        bool prime = true;
        for (uint32_t i = 0; i < count && t.p[i] * t.p[i] <= n; ++i) {
            if (n % t.p[i] == 0) {
                prime = false;
                break;
            }
        }
        if (prime) t.p[count++] = static_cast<uint16_t>(n);
    }
    return t;
}

// Bases are redrawn while they fall outside 2..n-w; with the top word at
// least 0x40000000 a uniform draw lands inside at least a quarter of the
// time, so only a broken random source reaches this many draws.
constexpr uint32_t kMaxBaseDraws = 256;

bool is_one(const uint32_t *a, uint32_t w) {
    if (a[0] != 1) return false;
    for (uint32_t j = 1; j < w; ++j) {
        if (a[j] != 0) return false;
    }
    return true;
}

struct mr_state {
    vesk_bigint number;   // the candidate, w words
    vesk_bigint minus1;   // number - 1
    vesk_bigint odd;      // d with number - 1 = 2^s d
    vesk_bigint bound;    // number - w, the largest base
    vesk_bigint base;
    vesk_bigint y;
    vesk_bigint y2;
    vesk_bigint two;
};

// One Miller-Rabin round: 0 passed, 1 composite, -1 not run to a verdict.
int32_t mr_round(mr_state &s, uint32_t w, uint32_t shifts) {
    uint32_t draws = 0;
    for (;;) {
        if (++draws > kMaxBaseDraws) return -1;
        if (vesk_SW_random(s.base.limbs, 4 * w) != 0) return -1;
        if (vesk_SW_words_cmp(s.base.limbs, s.bound.limbs, w) > 0) continue;
        if (vesk_SW_words_cmp(s.base.limbs, s.two.limbs, w) < 0) continue;
        break;
    }
    s.base.used = static_cast<int32_t>(w);
    if (vesk_SW_RSA_public_op(&s.y, &s.base, &s.odd, &s.number) != 0) return -1;
    if (is_one(s.y.limbs, w) || vesk_SW_words_cmp(s.y.limbs, s.minus1.limbs, w) == 0) return 0;
    for (uint32_t j = 1; j < shifts; ++j) {
        if (vesk_SW_RSA_public_op(&s.y2, &s.y, &s.two, &s.number) != 0) return -1;
        vesk_SW_memcpy(&s.y, &s.y2, sizeof s.y);
        if (is_one(s.y.limbs, w)) return 1;
        if (vesk_SW_words_cmp(s.y.limbs, s.minus1.limbs, w) == 0) return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

constexpr vesk_SW_prime_table vesk_SW_small_primes = build_small_primes();
static_assert(vesk_SW_small_primes.p[0] == 3 && vesk_SW_small_primes.p[VESK_SW_SMALL_PRIME_COUNT - 1] == 17881,
              "the 2048 smallest odd primes end at 17881");

uint32_t vesk_SW_prime_trial_division(const uint32_t *a, uint32_t w) {
    if (w < 1 || (a[0] & 1u) == 0) return 0;
    // Two table primes at a time: their product fits a word, and the
    // remainder modulo the product gives both remainders.
    uint32_t last = 0;
    for (uint32_t i = 0; i < VESK_SW_SMALL_PRIME_COUNT; i += 2) {
        uint32_t p = vesk_SW_small_primes.p[i], q = vesk_SW_small_primes.p[i + 1];
        uint32_t pq = p * q;
        uint32_t rem = 0;
        for (uint32_t j = w; j-- > 0;) vesk_SW_div_2by1(rem, a[j], pq, &rem);
        if (rem % p == 0 || rem % q == 0) return 0;
        last = rem % q;
    }
    return last;
}

uint32_t vesk_SW_prime_test(const vesk_bigint *number, uint32_t rounds, uint32_t *verdict) {
    if (verdict == nullptr) return 1;
    *verdict = 0;
    if (number == nullptr || number->used < 0 || number->used > static_cast<int32_t>(VESK_BIGINT_LIMBS)) return 1;
    const uint32_t w = static_cast<uint32_t>(number->used);
    if (vesk_SW_prime_trial_division(number->limbs, w) == 0) return 0;
    // One word: the exponentiation cannot run, and 1 would never decompose.
    if (w < 2) return 1;

    mr_state s;
    vesk_SW_memset(&s, 0, sizeof s);
    vesk_SW_memcpy(s.number.limbs, number->limbs, 4 * w);
    s.number.used = static_cast<int32_t>(w);
    s.minus1 = s.number;
    vesk_SW_words_sub_word(s.minus1.limbs, w, 1);
    uint32_t result = 1;
    int32_t top = vesk_SW_words_top_bit(s.minus1.limbs, w);
    if ((s.minus1.limbs[0] & 1u) == 0 && top > 0) {
        uint32_t shifts = 0;
        while (((s.minus1.limbs[shifts / 32] >> (shifts % 32)) & 1u) == 0) ++shifts;
        s.odd = s.minus1;
        vesk_SW_words_shr(s.odd.limbs, s.odd.limbs, w, shifts);
        s.bound = s.number;
        vesk_SW_words_sub_word(s.bound.limbs, w, w);
        s.two.limbs[0] = 2;
        s.two.used = 1;
        result = 0;
        uint32_t prime = 1;
        // A top word under 0x40000000 is refused by every exponentiation:
        // no base is drawn for a round that cannot run.
        if (rounds > 0 && s.number.limbs[w - 1] < 0x40000000u) result = 1;
        for (uint32_t r = 0; r < rounds && result == 0 && prime; ++r) {
            int32_t round = mr_round(s, w, shifts);
            if (round < 0) result = 1;
            if (round > 0) prime = 0;
        }
        if (result == 0) *verdict = prime;
    }
    vesk_SW_memset(&s, 0, sizeof s);
    return result;
}

}  // extern "C"
