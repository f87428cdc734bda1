/*
 * Constant-time masks and selects, and the one point where a secret-derived
 * mask becomes a public truth value.
 *
 * Names across the support layer read vsup_<area>_<what> (vsup_ct_mask_eq,
 * vsup_ct_select) or, for byte order, vsup_<load|store>_<le|be><bits>.
 *
 * A mask is 0 or all ones. Everything here is unsigned arithmetic, which
 * wraps by definition, so the expressions are exact for every input; the
 * one compiler barrier (an empty asm the optimiser cannot see through)
 * keeps a mask from being turned back into a branch on its value.
 */
#ifndef VESK_SUPPORT_CT_H
#define VESK_SUPPORT_CT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline uint32_t vsup_ct_barrier(uint32_t x) {
    __asm__("" : "+r"(x));
    return x;
}

/* All ones when x is non-zero. */
static inline uint32_t vsup_ct_mask_nonzero(uint32_t x) { return vsup_ct_barrier(0u - ((x | (0u - x)) >> 31)); }
/* All ones when x is zero. */
static inline uint32_t vsup_ct_mask_zero(uint32_t x) { return ~vsup_ct_mask_nonzero(x); }
/* All ones when bit 0 of x is set. */
static inline uint32_t vsup_ct_mask_bit(uint32_t x) { return vsup_ct_barrier(0u - (x & 1u)); }
/* All ones when a equals b. */
static inline uint32_t vsup_ct_mask_eq(uint32_t a, uint32_t b) { return ~vsup_ct_mask_nonzero(a ^ b); }

/* All ones when a < b. a goes through the barrier too: with a loop index
 * for a and a secret for b, the compiler would otherwise fold a - b into an
 * induction variable and derive the loop's addresses and exit from it. */
static inline uint32_t vsup_ct_mask_lt(uint32_t a, uint32_t b) {
    const uint64_t d = (uint64_t)vsup_ct_barrier(a) - b;
    return vsup_ct_barrier(0u - (uint32_t)(d >> 63));
}
/* All ones when a <= b. */
static inline uint32_t vsup_ct_mask_le(uint32_t a, uint32_t b) { return ~vsup_ct_mask_lt(b, a); }

/* mask ? a : b. */
static inline uint32_t vsup_ct_select(uint32_t mask, uint32_t a, uint32_t b) { return (a & mask) | (b & ~mask); }

/* out = mask ? a : out over count words. */
static inline void vsup_ct_copy_words(uint32_t *out, const uint32_t *a, size_t count, uint32_t mask) {
    for (size_t i = 0; i < count; ++i) out[i] ^= (out[i] ^ a[i]) & mask;
}

/* 1 when the n bytes at a and b differ anywhere, else 0: every byte is
 * read whatever the others hold, so the time depends on n only. */
static inline uint32_t vsup_ct_differ(const void *a, const void *b, size_t n) {
    const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
    uint32_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= (uint32_t)(pa[i] ^ pb[i]);
    return vsup_ct_mask_nonzero(acc) & 1u;
}

/* The one place where a mask derived from a secret becomes a public truth
 * value (1 when the mask is non-zero): a rejected random candidate, a zero
 * signature half, the validity of a key. Never inlined or cloned, so the
 * constant-time check tells it apart by its name and admits its branch. */
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noinline, noclone))
#else
__attribute__((noinline))
#endif
static inline uint32_t
vsup_ct_declassify(uint32_t mask) {
    // Each arm stores its own constant through a volatile, so the compiler
    // can neither fold the branch into a flag move nor hand back the mask
    // itself for the zero case.
    volatile uint32_t truth;
    if (mask != 0) {
        truth = 1;
    } else {
        truth = 0;
    }
    return truth;
}

#ifdef __cplusplus
}
#endif

#endif
