/*
 * Modulus records and the lazy signed arithmetic of the curve library:
 * binding and setting up a modulus (its bit length, limb count, reciprocal,
 * R, R^2 and Montgomery constant), additions, small multiples, shifts,
 * comparisons and the zero, one and range tests.
 *
 * Limbs 0 to L - 2 are unsigned, limb L - 1 is signed; a result that does
 * not fit the signed top limb is reported (-1), never wrapped silently.
 * Everything except ostra_top_bit, ostra_low_bit_from and the early-exit
 * comparison runs without branches on the values, so it may see secrets.
 */
#include "ec/ecc_ostra.h"
#include "core/sw_support.h"

#include "bignum/bigint.h"

namespace {

// 2^37 / (33 + 2i) to the nearest integer: 2^32 / (1 + (i + 0.5) / 16).
constexpr uint32_t seed(uint32_t i) {
    return static_cast<uint32_t>(((uint64_t{1} << 37) + (33 + 2 * i) / 2) / (33 + 2 * i));
}
const uint32_t kReciprocalSeed[16] = {seed(0),  seed(1),  seed(2),  seed(3),  seed(4),  seed(5),
                                      seed(6),  seed(7),  seed(8),  seed(9),  seed(10), seed(11),
                                      seed(12), seed(13), seed(14), seed(15)};

// Upper 64 bits of u v from the three upper partial products only (the
// low x low product is left out).
uint64_t hi3(uint64_t u, uint64_t v) {
    const uint64_t uh = u >> 32, ul = u & 0xffffffffu, vh = v >> 32, vl = v & 0xffffffffu;
    const uint64_t b = uh * vl, c = ul * vh;
    const uint64_t mid = (b >> 32) + (c >> 32) + (((b & 0xffffffffu) + (c & 0xffffffffu)) >> 32);
    return uh * vh + mid;
}

// The 64 bits of m from bit t downwards; bits below bit 0 read as 0.
uint64_t top64(const uint32_t *m, uint32_t count, int32_t t) {
    uint64_t x = 0;
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t bit = t - k;
        if (bit < 0) break;
        const uint32_t limb = static_cast<uint32_t>(bit) >> 5;
        if (limb < count && ((m[limb] >> (bit & 31)) & 1u)) x |= uint64_t{1} << (63 - k);
    }
    return x;
}

uint64_t reciprocal_of(uint64_t x) {
    uint64_t e = static_cast<uint64_t>(kReciprocalSeed[(x >> 59) & 15u]) << 32;
    for (int step = 0; step < 4; ++step) {
        const uint64_t y = 0 - hi3(x, e);
        e = 2 * hi3(e, y);
    }
    return e + 4 < e ? uint64_t{1} << 61 : (e + 4) >> 3;
}

inline uint32_t limbs_of(const ostra_modulus *rec) { return static_cast<uint32_t>(rec->limbs); }

// Fails unless the signed 64-bit top fits the signed top limb.
inline int32_t store_top(uint32_t *out, uint32_t L, int64_t top) {
    out[L - 1] = static_cast<uint32_t>(top);
    const uint64_t shifted = static_cast<uint64_t>(top) + 0x80000000u;
    return ostra_fail_if(vsup_ct_mask_nonzero(static_cast<uint32_t>(shifted >> 32)));
}

// The signed limb counts of a record the arithmetic accepts.
inline bool arith_ok(const ostra_modulus *rec) { return rec != nullptr && rec->limbs >= 1 && rec->limbs <= OSTRA_LIMBS; }

}  // namespace

extern "C" {

int32_t ostra_modulus_bind(ostra_modulus *rec, uintptr_t capacity, uint32_t *m, uint32_t *r, uint32_t *r2) {
    if (rec == nullptr) return -1;
    rec->capacity = capacity;
    rec->m = m;
    rec->r = r;
    rec->r2 = r2;
    return 0;
}

int32_t ostra_modulus_ready(const ostra_modulus *rec) {
    return rec != nullptr && rec->m != nullptr && rec->r != nullptr && rec->r2 != nullptr &&
           rec->capacity <= OSTRA_MAX_CAPACITY && rec->limbs >= 1 && rec->limbs <= OSTRA_LIMBS &&
           rec->limbs <= rec->capacity;
}

int32_t ostra_modulus_setup(ostra_modulus *rec, uint32_t flags) {
    if (rec == nullptr || rec->m == nullptr || rec->r == nullptr || rec->r2 == nullptr ||
        rec->capacity > OSTRA_MAX_CAPACITY)
        return -1;
    rec->flags = flags;
    const uint32_t cap = static_cast<uint32_t>(rec->capacity);
    const int32_t t = ostra_top_bit(rec->m, cap);
    if (t < 40) return -1;
    const uint32_t bits = static_cast<uint32_t>(t) + 1;
    const uint32_t L = (bits + 55) / 32;
    if (L > cap) return -1;
    rec->bits = bits;
    rec->limbs = L;
    rec->shift = bits - 32 * L + 56;
    rec->reciprocal = reciprocal_of(top64(rec->m, cap, t));
    if (flags & OSTRA_SETUP_NO_MONT) return 0;
    if (L > OSTRA_LIMBS) return -1;
    int32_t rc = ostra_pow2_mod(rec->r, 32 * L, rec);
    rc |= ostra_pow2_mod(rec->r2, 64 * L, rec);
    if ((rec->m[0] & 1u) == 0) {
        rec->mont = 0;
        return -1;
    }
    rec->mont = vesk_SW_mont_word_inverse(rec->m[0]);
    return rc;
}

int32_t ostra_add(uint32_t *out, const uint32_t *a, const uint32_t *b, const ostra_modulus *rec) {
    if (!arith_ok(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    int64_t c = 0;
    for (uint32_t i = 0; i + 1 < L; ++i) {
        c += static_cast<int64_t>(a[i]) + b[i];
        out[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    return store_top(out, L, c + static_cast<int32_t>(a[L - 1]) + static_cast<int32_t>(b[L - 1]));
}

int32_t ostra_sub(uint32_t *out, const uint32_t *a, const uint32_t *b, const ostra_modulus *rec) {
    if (!arith_ok(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    int64_t c = 0;
    for (uint32_t i = 0; i + 1 < L; ++i) {
        c += static_cast<int64_t>(a[i]) - b[i];
        out[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    return store_top(out, L, c + static_cast<int32_t>(a[L - 1]) - static_cast<int32_t>(b[L - 1]));
}

int32_t ostra_mul_small(uint32_t *out, const uint32_t *a, int32_t k, int32_t c, const ostra_modulus *rec) {
    if (!arith_ok(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    // The product of a limb and k takes up to 63 bits: its low word joins
    // the running carry and its high word is carried separately.
    int64_t carry = c;
    for (uint32_t i = 0; i + 1 < L; ++i) {
        const int64_t p = static_cast<int64_t>(a[i]) * k;
        const int64_t s = carry + static_cast<int64_t>(static_cast<uint32_t>(p));
        out[i] = static_cast<uint32_t>(s);
        carry = (s >> 32) + (p >> 32);
    }
    return store_top(out, L, carry + static_cast<int64_t>(static_cast<int32_t>(a[L - 1])) * k);
}

int32_t ostra_add_multiple(uint32_t *out, const uint32_t *a, int32_t k, const ostra_modulus *rec) {
    if (!arith_ok(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    const uint32_t *m = rec->m;
    int64_t carry = 0;
    for (uint32_t i = 0; i + 1 < L; ++i) {
        const int64_t p = static_cast<int64_t>(m[i]) * k;
        const int64_t s = carry + static_cast<int64_t>(a[i]) + static_cast<int64_t>(static_cast<uint32_t>(p));
        out[i] = static_cast<uint32_t>(s);
        carry = (s >> 32) + (p >> 32);
    }
    const int64_t top = carry + static_cast<int32_t>(a[L - 1]) +
                        static_cast<int64_t>(static_cast<int32_t>(m[L - 1])) * k;
    return store_top(out, L, top);
}

int32_t ostra_shift_right(uint32_t *out, const uint32_t *a, uint32_t k, const ostra_modulus *rec) {
    if (!arith_ok(rec)) return -1;
    const uint32_t L = limbs_of(rec);
    const uint32_t sign = 0u - (a[L - 1] >> 31);
    const uint32_t ws = k / 32, bs = k % 32;
    for (uint32_t i = 0; i < L; ++i) {
        const uint32_t j = i + ws;
        const uint32_t lo = j < L ? a[j] : sign;
        const uint32_t hi = j + 1 < L ? a[j + 1] : sign;
        out[i] = bs == 0 ? lo : (lo >> bs) | (hi << (32 - bs));
    }
    return 0;
}

int32_t ostra_half(uint32_t *out, const uint32_t *a, const ostra_modulus *rec) {
    return ostra_shift_right(out, a, 1, rec);
}

int32_t ostra_compare(const uint32_t *a, const uint32_t *b, const ostra_modulus *rec, uint32_t mode) {
    if (a == nullptr || b == nullptr || rec == nullptr || rec->limbs > OSTRA_MAX_CAPACITY) return -1;
    const uint32_t L = limbs_of(rec);
    if (L == 0) return 0;
    // The top limb compares signed: flipping its sign bit makes that an
    // unsigned comparison.
    if (mode & OSTRA_CMP_EARLY_EXIT) {
        for (uint32_t i = L; i-- > 0;) {
            const uint32_t flip = i == L - 1 ? 0x80000000u : 0;
            const uint32_t x = a[i] ^ flip, y = b[i] ^ flip;
            if (x != y) return x > y ? 1 : -1;
        }
        return 0;
    }
    uint32_t gt = 0, lt = 0;  // masks of the highest differing limb so far
    for (uint32_t i = 0; i < L; ++i) {
        const uint32_t flip = i == L - 1 ? 0x80000000u : 0;
        const uint32_t x = a[i] ^ flip, y = b[i] ^ flip;
        const uint32_t differ = vsup_ct_mask_nonzero(x ^ y);
        gt = (gt & ~differ) | (vsup_ct_mask_lt(y, x) & differ);
        lt = (lt & ~differ) | (vsup_ct_mask_lt(x, y) & differ);
    }
    return static_cast<int32_t>(gt & 1u) - static_cast<int32_t>(lt & 1u);
}

uint32_t ostra_is_zero(const uint32_t *a, const ostra_modulus *rec) {
    uint32_t acc = 0;
    for (uint32_t i = 0; i < limbs_of(rec) && i < OSTRA_LIMBS; ++i) acc |= a[i];
    return 1u + vsup_ct_mask_nonzero(acc);
}

uint32_t ostra_is_one(const uint32_t *a, const ostra_modulus *rec) {
    const uint32_t L = limbs_of(rec);
    if (L == 0 || L > OSTRA_LIMBS) return 0;
    uint32_t acc = a[0] ^ 1u;
    for (uint32_t i = 1; i < L; ++i) acc |= a[i];
    return 1u + vsup_ct_mask_nonzero(acc);
}

int32_t ostra_check_below(const uint32_t *a, const ostra_modulus *rec) {
    if (!arith_ok(rec) || rec->m == nullptr) return -1;
    const uint32_t L = limbs_of(rec);
    // Every value buffer holds 18 limbs, whatever the record's capacity.
    const uint32_t end = rec->capacity < OSTRA_LIMBS ? static_cast<uint32_t>(rec->capacity) : OSTRA_LIMBS;
    uint32_t above = 0;
    for (uint32_t i = L; i < end; ++i) above |= a[i];
    const uint32_t below =
        vsup_ct_mask_eq(static_cast<uint32_t>(ostra_compare(a, rec->m, rec, OSTRA_CMP_CT)), 0xffffffffu);
    return ostra_fail_if(vsup_ct_mask_nonzero(above) | ~below);
}

int32_t ostra_check_range(const uint32_t *a, uint32_t minimum, const ostra_modulus *rec) {
    if (!arith_ok(rec) || rec->m == nullptr) return -1;
    const uint32_t L = limbs_of(rec);
    const uint32_t below =
        vsup_ct_mask_eq(static_cast<uint32_t>(ostra_compare(a, rec->m, rec, OSTRA_CMP_CT)), 0xffffffffu);
    uint32_t high = 0, above = 0;
    for (uint32_t i = 1; i < L; ++i) high |= a[i];
    // The whole 18-limb value counts: limbs above L make it at least m.
    for (uint32_t i = L; i < OSTRA_LIMBS; ++i) above |= a[i];
    const uint32_t negative = vsup_ct_mask_bit(a[L - 1] >> 31);
    const uint32_t at_least = vsup_ct_mask_nonzero(high) | ~vsup_ct_mask_lt(a[0], minimum);
    return ostra_fail_if(~below | negative | ~at_least | vsup_ct_mask_nonzero(above));
}

int32_t ostra_top_bit(const uint32_t *limbs, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t v = limbs[i];
        if (v != 0) return static_cast<int32_t>(32 * i + 31 - static_cast<uint32_t>(__builtin_clz(v)));
    }
    return -1;
}

int32_t ostra_low_bit_from(const uint32_t *limbs, uint32_t count, uint32_t start) {
    for (uint32_t bit = start; bit < 32 * count; ++bit)
        if ((limbs[bit >> 5] >> (bit & 31)) & 1u) return static_cast<int32_t>(bit);
    return static_cast<int32_t>(32 * count);
}

void ostra_wipe(void *buffer, uint32_t bytes) { vesk_SW_memset(buffer, 0, bytes); }

void ostra_wipe_words(uint32_t *limbs, uint32_t count) { vesk_SW_memset(limbs, 0, 4 * count); }

void ostra_copy(uint32_t *out, const uint32_t *a, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out[i] = a[i];
}

}  // extern "C"
