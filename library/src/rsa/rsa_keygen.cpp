/*
 * RSA key generation (slot vesk_SW_RSA_keypair_generate): two random
 * probable primes p and q of k/2 bytes each, n = p q, d = e^-1 mod
 * lcm(p - 1, q - 1), an encrypt-decrypt self-test, and on request (key type
 * 4 on entry) the CRT values p, q, dP, dQ and qInv.
 *
 * Schedule, which callers and tests rely on:
 *   cyWait(reset) first of all, before any check;
 *   per pass: cyWait, then p, then q;
 *   per prime candidate: cyWait, one draw of k/2 bytes straight into the
 *   candidate's words (least significant first), bit 0 and the top two bits
 *   set, rejection when e divides p - 1, then the prime test with 8
 *   Miller-Rabin rounds (its bases are the only other draws);
 *   a pass whose lcm, inverse, self-test or CRT step fails starts over.
 * The self-test draws nothing: the decryption runs the constant-time
 * exponentiation directly, without the blinding of the private operation.
 *
 * The candidates have their top two bits set, so p q has exactly 8k bits.
 * Refused (6): moduli under 16 bytes (primes of under two words, which the
 * prime test cannot handle), moduli that are not a multiple of 8 bytes
 * (primes of k/2 bytes must be whole words), and exponents that are even or
 * below 3 (no candidate would ever pass). A random source that fails ends
 * generation with 1 instead of drawing for ever.
 *
 * Everything that held a prime, p - 1, lambda or a remainder is wiped
 * before release.
 */
#include "core/platform.h"
#include "rsa/rsa.h"
#include "core/sw_support.h"

namespace {

constexpr uint32_t kMinModulusBytes = 16;
constexpr uint32_t kModulusGranule = 8;
constexpr uint32_t kMaxExponentBytes = 5;
constexpr uint32_t kMillerRabinRounds = 8;
constexpr uint32_t kCandidateTopBits = 0xc0000000u;
constexpr uint8_t kSelfTestMessage[] = {0x01, 0x02, 0x03};

// The exponent's value from its bytes (at most 5).
uint64_t exponent_value(const uint8_t *e, uint32_t e_len) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < e_len; ++i) v = (v << 8) | e[i];
    return v;
}

bool arguments_ok(const vesk_rsa_key *key, uint32_t k, const uint8_t *e, uint32_t e_len) {
    if (key == nullptr || k == 0 || e == nullptr || key->n == nullptr || key->d == nullptr || key->e == nullptr) {
        return false;
    }
    if (key->type == VESK_RSA_KEY_GENERATED_CRT &&
        (key->qInv == nullptr || key->dP == nullptr || key->dQ == nullptr || key->p == nullptr || key->q == nullptr)) {
        return false;
    }
    if (e_len > kMaxExponentBytes || k > VESK_BIGINT_BYTES || k % 4 != 0) return false;
    if (k < kMinModulusBytes || k % kModulusGranule != 0) return false;
    // An empty exponent is left to the load, which refuses it.
    if (e_len != 0) {
        const uint64_t v = exponent_value(e, e_len);
        if (v < 3 || v % 2 == 0) return false;
    }
    return true;
}

enum { kP_minus_1, kQ_minus_1, kOne, kRemainder, kLambda, kScratch, kTemporaries };

struct keygen_state {
    vesk_bigint *t[kTemporaries];
    vesk_bigint *p;
    vesk_bigint *q;
};

void release_all(keygen_state *s) {
    for (vesk_bigint *&a : s->t) {
        vesk_SW_wipe_free(a, sizeof *a);
        a = nullptr;
    }
    vesk_SW_wipe_free(s->p, sizeof *s->p);
    vesk_SW_wipe_free(s->q, sizeof *s->q);
    s->p = s->q = nullptr;
}

uint32_t make_all(keygen_state *s) {
    uint32_t rc = SW_RSA_SUCCESS;
    for (vesk_bigint *&a : s->t) {
        if (rc == SW_RSA_SUCCESS) rc = vesk_SW_BIGINT_init(&a);
    }
    if (rc == SW_RSA_SUCCESS) rc = vesk_SW_BIGINT_init(&s->p);
    if (rc == SW_RSA_SUCCESS) rc = vesk_SW_BIGINT_init(&s->q);
    return rc == SW_RSA_SUCCESS ? SW_RSA_SUCCESS : SW_RSA_ERR_NO_MEMORY;
}

// Outcome of one pass: a key, a reason to start over, or the end.
enum pass_result { kPassDone, kPassRetry, kPassFailed };

pass_result one_pass(vesk_rsa_key *key, uint32_t k, bool want_crt, keygen_state *s, uint32_t *rc) {
    vesk_bigint **t = s->t;
    *rc = vesk_SW_RSA_gen_prime(s->p, key, k / 2, t[kP_minus_1], t[kOne], t[kRemainder]);
    if (*rc == SW_RSA_SUCCESS) *rc = vesk_SW_RSA_gen_prime(s->q, key, k / 2, t[kQ_minus_1], t[kOne], t[kRemainder]);
    if (*rc != SW_RSA_SUCCESS) return kPassFailed;

    if (vesk_SW_BIGINT_lcm(t[kP_minus_1], t[kQ_minus_1], t[kLambda]) != 0) return kPassRetry;
    if (vesk_SW_BIGINT_mul(s->p, s->q, key->n) != 0) return kPassRetry;
    // d modulo lcm(p - 1, q - 1), not (p - 1)(q - 1).
    if (vesk_SW_BIGINT_invmod(key->e, t[kLambda], key->d) != 0) return kPassRetry;

    // The self-test's three records: m, c and m^ed, in the remainder, lambda
    // and scratch temporaries (lambda is no longer needed).
    *rc = vesk_SW_RSA_keygen_selftest(key->n, key->e, key->d, t[kRemainder], t[kLambda], t[kScratch]);
    vesk_SW_memset(t[kRemainder], 0, sizeof(vesk_bigint));
    if (*rc == SW_RSA_ERR_NO_MEMORY) return kPassFailed;
    if (*rc != SW_RSA_SUCCESS) return kPassRetry;

    if (want_crt) {
        vesk_SW_memcpy(key->p, s->p, sizeof(vesk_bigint));
        vesk_SW_memcpy(key->q, s->q, sizeof(vesk_bigint));
        *rc = vesk_SW_RSA_crt_exponent(key->dP, key->d, s->p);
        if (*rc == SW_RSA_SUCCESS) *rc = vesk_SW_RSA_crt_exponent(key->dQ, key->d, s->q);
        if (*rc == SW_RSA_ERR_NO_MEMORY) return kPassFailed;
        if (*rc != SW_RSA_SUCCESS) return kPassRetry;
        if (vesk_SW_BIGINT_invmod(s->q, s->p, key->qInv) != 0) return kPassRetry;
        key->type = VESK_RSA_KEY_GENERATED_CRT;
    }
    *rc = SW_RSA_SUCCESS;
    return kPassDone;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_RSA_gen_prime(vesk_bigint *candidate, const vesk_rsa_key *key, uint32_t bytes,
                               vesk_bigint *minus_one, const vesk_bigint *one, vesk_bigint *remainder) {
    if (candidate == nullptr || key == nullptr || key->e == nullptr || minus_one == nullptr || one == nullptr ||
        remainder == nullptr || bytes < 8 || bytes % 4 != 0 || bytes > VESK_BIGINT_BYTES) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    const uint32_t words = bytes / 4;
    for (;;) {
        cyWait(0);
        if (vesk_SW_random(candidate->limbs, bytes) != 0) return SW_RSA_FAILURE;
        candidate->used = static_cast<int32_t>(words);
        candidate->sign = 0;
        candidate->limbs[0] |= 1u;
        candidate->limbs[words - 1] |= kCandidateTopBits;
        if (vesk_SW_BIGINT_sub(candidate, one, minus_one) != 0) continue;
        // e dividing p - 1 leaves no inverse of e; for a prime e the test is
        // gcd(p - 1, e) = 1.
        if (vesk_SW_BIGINT_mod(minus_one, key->e, remainder) != 0) continue;
        const bool divides = vesk_SW_BIGINT_cmp_word(remainder, 0) == 0;
        vesk_SW_memset(remainder, 0, sizeof *remainder);
        if (divides) continue;
        uint32_t verdict = 0;
        // A test that cannot reach a verdict on a well-formed candidate has
        // run out of random bases.
        if (vesk_SW_prime_test(candidate, kMillerRabinRounds, &verdict) != 0) return SW_RSA_FAILURE;
        if (verdict == 1) return SW_RSA_SUCCESS;
    }
}

uint32_t vesk_SW_RSA_crt_exponent(vesk_bigint *out, const vesk_bigint *d, const vesk_bigint *prime) {
    if (out == nullptr || d == nullptr || prime == nullptr) return SW_RSA_ERR_INVALID_ARG;
    vesk_bigint *t = nullptr, *one = nullptr;
    uint32_t rc = vesk_SW_BIGINT_init(&t);
    if (rc == SW_RSA_SUCCESS) rc = vesk_SW_BIGINT_init(&one);
    if (rc != SW_RSA_SUCCESS) {
        rc = SW_RSA_ERR_NO_MEMORY;
    } else {
        one->limbs[0] = 1;
        one->used = 1;
        if (vesk_SW_BIGINT_sub(prime, one, t) != 0 || vesk_SW_BIGINT_mod(d, t, out) != 0) rc = SW_RSA_FAILURE;
    }
    vesk_SW_wipe_free(t, sizeof *t);
    vesk_SW_wipe_free(one, sizeof *one);
    return rc;
}

uint32_t vesk_SW_RSA_keygen_selftest(const vesk_bigint *n, const vesk_bigint *e, const vesk_bigint *d,
                                     vesk_bigint *m, vesk_bigint *c, vesk_bigint *m2) {
    if (n == nullptr || e == nullptr || d == nullptr || m == nullptr || c == nullptr || m2 == nullptr ||
        n->used < 2 || n->used > static_cast<int32_t>(VESK_BIGINT_LIMBS) || d->used < 0 ||
        d->used > static_cast<int32_t>(VESK_BIGINT_LIMBS)) {
        return SW_RSA_FAILURE;
    }
    const uint32_t w = static_cast<uint32_t>(n->used);
    vesk_SW_memset(m, 0, sizeof *m);
    if (vesk_SW_BIGINT_read_unsigned_bin(m, kSelfTestMessage, sizeof kSelfTestMessage) != 0) return SW_RSA_FAILURE;
    const uint32_t rc = vesk_SW_RSA_public_op(c, m, e, n);
    if (rc != SW_RSA_SUCCESS) return rc;
    // c^d with d secret: the constant-time exponentiation, and a comparison
    // that reads every word whatever the result.
    vesk_SW_memset(m2, 0, sizeof *m2);
    const int32_t failed = vesk_SW_mont_exp_ct(m2->limbs, c->limbs, d->limbs, n->limbs, w,
                                               static_cast<uint32_t>(d->used));
    uint32_t diff = static_cast<uint32_t>(failed);
    for (uint32_t j = 0; j < w; ++j) diff |= m2->limbs[j] ^ m->limbs[j];
    return vsup_ct_mask_nonzero(diff) & SW_RSA_FAILURE;
}

uint32_t vesk_SW_RSA_keypair_generate(vesk_rsa_key *key, uint32_t mod_len, const uint8_t *e, uint32_t e_len) {
    cyWait(1);
    if (!arguments_ok(key, mod_len, e, e_len)) return SW_RSA_ERR_INVALID_ARG;
    const bool want_crt = key->type == VESK_RSA_KEY_GENERATED_CRT;

    keygen_state s = {};
    uint32_t rc = make_all(&s);
    if (rc == SW_RSA_SUCCESS) {
        key->type = VESK_RSA_KEY_GENERATED;
        key->bits = 8 * mod_len;
        rc = vesk_SW_BIGINT_read_unsigned_bin(key->e, e, e_len);
    }
    if (rc == SW_RSA_SUCCESS) {
        // Leading zero words count.
        key->e->used = static_cast<int32_t>((e_len + 3) / 4);
        s.t[kOne]->limbs[0] = 1;
        s.t[kOne]->used = 1;
        for (;;) {
            cyWait(0);
            const pass_result r = one_pass(key, mod_len, want_crt, &s, &rc);
            if (r != kPassRetry) break;
        }
    }
    release_all(&s);
    return rc;
}

}  // extern "C"
