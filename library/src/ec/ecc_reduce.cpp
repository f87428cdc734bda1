/*
 * Reductions of the curve library: the quotient estimate from the
 * modulus's reciprocal (no division anywhere), shifts that reduce as they
 * go, powers of two modulo m, long values modulo m and the canonical
 * representative.
 *
 * The estimate reads the value's top 64 bits, scales them to 8 bits beyond
 * the modulus and multiplies by the upper half of the reciprocal; the
 * quotient it gives is within a few units of the true one, so a value of up
 * to 2^23 m lands near zero in one step. All of it is branch-free.
 */
#include "ec/ecc_ostra.h"

namespace {

inline bool arith_ok(const ostra_modulus *rec) {
    return rec != nullptr && rec->m != nullptr && rec->limbs >= 1 && rec->limbs <= OSTRA_LIMBS;
}

// out = a + (m AND mask) over L limbs (the carry out of the top is dropped:
// it is only used on a negative a).
void add_masked(uint32_t *out, const uint32_t *a, const uint32_t *m, uint32_t L, uint32_t mask) {
    uint64_t c = 0;
    for (uint32_t i = 0; i < L; ++i) {
        c += static_cast<uint64_t>(a[i]) + (m[i] & mask);
        out[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
}

// out = a - (m AND mask); all ones when that borrowed (a was below m).
uint32_t sub_masked(uint32_t *out, const uint32_t *a, const uint32_t *m, uint32_t L, uint32_t mask) {
    int64_t c = 0;
    for (uint32_t i = 0; i < L; ++i) {
        c += static_cast<int64_t>(a[i]) - (m[i] & mask);
        out[i] = static_cast<uint32_t>(c);
        c >>= 32;
    }
    return static_cast<uint32_t>(c);
}

}  // namespace

extern "C" {

int32_t ostra_reduce(uint32_t *out, const uint32_t *a, const ostra_modulus *rec, uint32_t flags) {
    if (!arith_ok(rec)) return -1;
    const uint32_t L = static_cast<uint32_t>(rec->limbs);
    int32_t rc = 0;
    if (flags & (OSTRA_RED_NEAREST | OSTRA_RED_FLOOR)) {
        const uint32_t s = rec->shift - 1;
        const uint32_t next = L >= 2 ? a[L - 2] : 0;
        const int64_t t = static_cast<int64_t>(static_cast<int32_t>(a[L - 1])) * (int64_t{1} << 31) + (next >> 1);
        const int64_t q0 = (t + (int64_t{1} << s)) >> s;
        rc |=
            ostra_fail_if(vsup_ct_mask_nonzero(static_cast<uint32_t>((static_cast<uint64_t>(q0) + 0x80000000u) >> 32)));
        const int64_t rhi = static_cast<int64_t>(rec->reciprocal >> 32);
        const int64_t q1 = (static_cast<int64_t>(static_cast<int32_t>(q0)) * rhi + (int64_t{1} << 31)) >> 32;
        const int64_t q = (flags & OSTRA_RED_NEAREST) ? (q1 + 8) >> 4 : (q1 - 1) >> 4;
        rc |= ostra_add_multiple(out, a, static_cast<int32_t>(-q), rec);
    } else {
        ostra_copy(out, a, L);
    }
    if (flags & OSTRA_RED_ADD_IF_NEG) add_masked(out, out, rec->m, L, vsup_ct_mask_bit(out[L - 1] >> 31));
    return rc;
}

int32_t ostra_shift_left_reduce(uint32_t *out, const uint32_t *a, uint32_t k, int32_t c, const ostra_modulus *rec,
                                uint32_t flags) {
    if (!arith_ok(rec) || (k == 0 && c != 0)) return -1;
    const uint32_t L = static_cast<uint32_t>(rec->limbs);
    if (out != a) ostra_copy(out, a, L);
    if (k == 0) return ostra_reduce(out, out, rec, flags);
    int32_t rc = 0;
    while (k > 0) {
        const uint32_t step = k < 22 ? k : 22;
        k -= step;
        rc |= ostra_mul_small(out, out, int32_t{1} << step, k == 0 ? c : 0, rec);
        rc |= ostra_reduce(out, out, rec, k == 0 ? flags : OSTRA_RED_NEAREST);
    }
    return rc;
}

int32_t ostra_pow2_mod(uint32_t *out, uint32_t k, const ostra_modulus *rec) {
    if (!arith_ok(rec)) return 1;
    const uint32_t L = static_cast<uint32_t>(rec->limbs);
    const uint32_t bits = static_cast<uint32_t>(rec->bits);
    for (uint32_t i = 0; i < L; ++i) out[i] = 0;
    if (k < bits) {
        out[k >> 5] = 1u << (k & 31);
        return 0;
    }
    out[bits >> 5] = 1u << (bits & 31);
    return ostra_shift_left_reduce(out, out, k - bits, 0, rec, OSTRA_RED_FULL) != 0 ? 1 : 0;
}

int32_t ostra_canonical(uint32_t *out, const uint32_t *a, const ostra_modulus *rec) {
    if (!arith_ok(rec)) return -1;
    const uint32_t L = static_cast<uint32_t>(rec->limbs);
    int32_t rc = ostra_reduce(out, a, rec, OSTRA_RED_FULL);
    // The estimate is off by at most a unit or two: settle it exactly.
    uint32_t t[OSTRA_LIMBS];
    for (int round = 0; round < 2; ++round) {
        add_masked(out, out, rec->m, L, vsup_ct_mask_bit(out[L - 1] >> 31));
        const uint32_t borrow = sub_masked(t, out, rec->m, L, 0xffffffffu);
        vsup_ct_copy_words(out, t, L, ~borrow);
    }
    rc |= ostra_fail_if(vsup_ct_mask_bit(out[L - 1] >> 31));
    ostra_wipe(t, sizeof t);
    return rc;
}

int32_t ostra_reduce_long(uint32_t *out, const uint32_t *a, uint32_t count, const ostra_modulus *rec, uint32_t flags) {
    if (!arith_ok(rec) || count > OSTRA_LIMBS) return -1;
    (void)flags;  // the values given are always unsigned
    const uint32_t L = static_cast<uint32_t>(rec->limbs);
    for (uint32_t i = 0; i < OSTRA_LIMBS; ++i) out[i] = 0;
    int32_t rc = 0;
    // Each limb from the top down comes in as two 16-bit halves, so every
    // carry-in is small and positive.
    for (uint32_t i = count; i-- > 0;) {
        rc |= ostra_shift_left_reduce(out, out, 16, static_cast<int32_t>(a[i] >> 16), rec, OSTRA_RED_NEAREST);
        rc |= ostra_shift_left_reduce(out, out, 16, static_cast<int32_t>(a[i] & 0xffffu), rec, OSTRA_RED_NEAREST);
    }
    rc |= ostra_canonical(out, out, rec);
    for (uint32_t i = L; i < OSTRA_LIMBS; ++i) out[i] = 0;
    return rc;
}

}  // extern "C"
