/*
 * Checked additions and multiplications of lengths and offsets: each
 * computes the exact result in 64 bits and reports whether it fits the
 * width, so a size taken from outside input cannot wrap a bounds test.
 *
 * Names: vsup_<add|mul>_u<bits>(a, b, &out) returns 1 and leaves out
 * untouched on overflow, 0 with out set otherwise.
 */
#ifndef VESK_SUPPORT_CHECKED_H
#define VESK_SUPPORT_CHECKED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline int vsup_add_u32(uint32_t a, uint32_t b, uint32_t *out) {
    const uint64_t r = (uint64_t)a + b;
    if (r > UINT32_MAX) return 1;
    *out = (uint32_t)r;
    return 0;
}

static inline int vsup_mul_u32(uint32_t a, uint32_t b, uint32_t *out) {
    const uint64_t r = (uint64_t)a * b;
    if (r > UINT32_MAX) return 1;
    *out = (uint32_t)r;
    return 0;
}

static inline int vsup_add_u64(uint64_t a, uint64_t b, uint64_t *out) {
    const uint64_t r = a + b;
    if (r < a) return 1;
    *out = r;
    return 0;
}

static inline int vsup_mul_u64(uint64_t a, uint64_t b, uint64_t *out) {
    if (a != 0 && b > UINT64_MAX / a) return 1;
    *out = a * b;
    return 0;
}

#ifdef __cplusplus
}
#endif

#endif
