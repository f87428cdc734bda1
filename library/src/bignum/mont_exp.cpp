/*
 * The public exponentiation: base^e mod N for public exponents (RSA public
 * operations, key generation's self-test, the prime test), by Montgomery
 * products with sliding windows of odd powers for exponents of up to 256
 * bits, and by the constant-time exponentiation beyond.
 *
 * The sliding windows' running time follows the exponent's bits, which are
 * public for short exponents. Everything that held a value of the
 * computation is wiped afterwards: in the prime test the values are
 * residues modulo a secret prime.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"

namespace {

constexpr uint32_t kMaxWindow = 4;
constexpr uint32_t kMaxOddPowers = 1u << (kMaxWindow - 1);

uint32_t exponent_bit(const uint32_t *e, uint32_t i) { return (e[i / 32] >> (i % 32)) & 1u; }

// Windows of one bit for short exponents such as 65537, more for longer ones.
uint32_t window_for(uint32_t bits) {
    if (bits <= 32) return 1;
    if (bits <= 128) return 3;
    return kMaxWindow;
}

// Exponents longer than this go through vesk_SW_mont_exp_ct.
constexpr uint32_t kLongExponentBits = 256;

// The sliding-window exponentiation for an exponent whose top set bit is
// top (at least 1); out untouched until the end. Kept out of line, so that
// its table is not on the stack while the constant-time path runs.
__attribute__((noinline)) int32_t exp_sliding(uint32_t *out, const uint32_t *base, const uint32_t *e,
                                              const uint32_t *N, uint32_t w, int32_t top, uint32_t mu,
                                              const vesk_SW_mont_ws *ws) {
    const uint32_t k = window_for(static_cast<uint32_t>(top) + 1);
    const uint32_t odd_powers = 1u << (k - 1);
    uint32_t *m = ws->scratch;
    uint32_t *acc = ws->acc0;
    uint32_t *spare = ws->acc1;
    // odd[i] = base^(2i+1) in Montgomery form.
    uint32_t odd[kMaxOddPowers][VESK_BIGINT_LIMBS];
    int32_t fail = vesk_SW_mont_to(odd[0], base, N, w);
    if (odd_powers > 1) {
        vesk_SW_mont_sqr_core(ws->sq, odd[0], N, w, mu, m);
        for (uint32_t i = 1; i < odd_powers; ++i) vesk_SW_mont_mul_core(odd[i], odd[i - 1], ws->sq, N, w, mu, m);
    }

    // Left to right: a window starts at a set bit and ends at the lowest set
    // bit within k bits of it.
    bool started = false;
    int32_t i = top;
    while (i >= 0) {
        if (!exponent_bit(e, static_cast<uint32_t>(i))) {
            vesk_SW_mont_sqr_core(acc, acc, N, w, mu, m);
            --i;
            continue;
        }
        int32_t low = i - static_cast<int32_t>(k) + 1;
        if (low < 0) low = 0;
        while (!exponent_bit(e, static_cast<uint32_t>(low))) ++low;
        uint32_t value = 0;
        for (int32_t j = i; j >= low; --j) value = (value << 1) | exponent_bit(e, static_cast<uint32_t>(j));
        if (!started) {
            for (uint32_t j = 0; j < w; ++j) acc[j] = odd[value >> 1][j];
            started = true;
        } else {
            for (int32_t j = i; j >= low; --j) vesk_SW_mont_sqr_core(acc, acc, N, w, mu, m);
            vesk_SW_mont_mul_core(spare, acc, odd[value >> 1], N, w, mu, m);
            uint32_t *t = acc;
            acc = spare;
            spare = t;
        }
        i = low - 1;
    }
    fail |= vesk_SW_mont_from(out, acc, N, w, mu);
    vesk_SW_memset(odd, 0, sizeof(uint32_t) * VESK_BIGINT_LIMBS * odd_powers);
    return fail;
}

}  // namespace

extern "C" {

int32_t vesk_SW_mont_exp(uint32_t *out, const uint32_t *base, const uint32_t *e, const uint32_t *N, uint32_t w,
                         uint32_t ew, const vesk_SW_mont_ws *ws) {
    // Refusals leave out untouched.
    if (w < 2 || w > VESK_BIGINT_LIMBS) return -1;
    if (vesk_SW_words_cmp(base, N, w) >= 0) return -1;
    if (N[w - 1] < 0x40000000u) return -1;
    int32_t top = vesk_SW_words_top_bit(e, ew);
    if (top == -2) return -1;
    if (top == -1) {
        out[0] = 1;
        for (uint32_t j = 1; j < w; ++j) out[j] = 0;
        return 0;
    }
    if (top == 0) {
        for (uint32_t j = 0; j < w; ++j) out[j] = base[j];
        return 0;
    }
    uint32_t mu = 0u - vesk_SW_mont_word_inverse(N[0]);
    if (N[0] * mu != 0xffffffffu) return -1;
    // Long exponents, such as the prime test's (which derive from a secret
    // candidate), take the constant-time exponentiation, also the faster one
    // for them where the processor has vector units.
    int32_t fail = static_cast<uint32_t>(top) + 1 > kLongExponentBits ? vesk_SW_mont_exp_ct(out, base, e, N, w, ew)
                                                                       : exp_sliding(out, base, e, N, w, top, mu, ws);
    if (fail != 0) {
        for (uint32_t j = 0; j < w; ++j) out[j] = 0;
        return -1;
    }
    return 0;
}

uint32_t vesk_SW_RSA_public_op(vesk_bigint *out, vesk_bigint *base, const vesk_bigint *exponent,
                               const vesk_bigint *modulus) {
    if (out == nullptr || base == nullptr || exponent == nullptr || modulus == nullptr) return SW_RSA_FAILURE;
    const int32_t limit = static_cast<int32_t>(VESK_BIGINT_LIMBS);
    if (modulus->used < 0 || modulus->used > limit || exponent->used < 0 || exponent->used > limit ||
        base->used < 0 || base->used > limit) {
        return SW_RSA_FAILURE;
    }
    void *block = nullptr;
    vesk_SW_alloc(&block, VESK_SW_MONT_WS_BYTES);
    if (block == nullptr) return SW_RSA_ERR_NO_MEMORY;
    uint32_t *words = static_cast<uint32_t *>(block);
    vesk_SW_mont_ws ws = {words, words + VESK_BIGINT_LIMBS, words + 2 * VESK_BIGINT_LIMBS,
                          words + 3 * VESK_BIGINT_LIMBS};

    const uint32_t w = static_cast<uint32_t>(modulus->used);
    const uint32_t bw = static_cast<uint32_t>(base->used);
    for (uint32_t j = bw; j < w; ++j) base->limbs[j] = 0;
    out->used = modulus->used;
    // A base with words beyond the modulus's is not below it.
    bool too_long = false;
    for (uint32_t j = w; j < bw; ++j) too_long |= base->limbs[j] != 0;
    uint32_t rc = SW_RSA_FAILURE;
    if (!too_long && vesk_SW_mont_exp(out->limbs, base->limbs, exponent->limbs, modulus->limbs, w,
                                      static_cast<uint32_t>(exponent->used), &ws) == 0) {
        rc = SW_RSA_SUCCESS;
    }
    vesk_SW_memset(block, 0, VESK_SW_MONT_WS_BYTES);
    vesk_SW_free(block);
    return rc;
}

}  // extern "C"
