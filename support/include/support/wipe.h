/*
 * Wipes the optimiser cannot drop, and wipe-then-free for the callers of
 * any allocator: the free function is passed in, so the library's heap and
 * the runtime's free share the one helper.
 *
 * Names: vsup_fill and vsup_wipe (a fill with zero) keep their stores;
 * vsup_wipe_free wipes a block and hands it to the given free function.
 */
#ifndef VESK_SUPPORT_WIPE_H
#define VESK_SUPPORT_WIPE_H

#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* n bytes of value byte at p. The asm claims to read the memory through p,
 * so the stores stay even when the buffer is freed or goes out of scope
 * right after. */
static inline void vsup_fill(void *p, int byte, size_t n) {
    memset(p, byte, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

static inline void vsup_wipe(void *p, size_t n) { vsup_fill(p, 0, n); }

/* Nothing for a null p. */
static inline void vsup_wipe_free(void *p, size_t n, void (*free_fn)(void *)) {
    if (p == NULL) return;
    vsup_wipe(p, n);
    free_fn(p);
}

#ifdef __cplusplus
}
#endif

#endif
