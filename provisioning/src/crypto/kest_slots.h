/*
 * The handle slots of kest's cipher and HMAC contexts: ten u32 handles, 0
 * marking a free slot. A slot is taken by the first free position and
 * found by the first slot in use whose handle matches; handle 0 is never
 * found.
 */
#ifndef KEST_SLOTS_H
#define KEST_SLOTS_H

#include "kest.h"

#define KEST_SLOTS 10u

/* The slot of handle, or -1. */
static inline int kest_slot_find(const uint32_t *handles, uint32_t handle) {
    for (uint32_t i = 0; handle != 0 && i < KEST_SLOTS; ++i)
        if (handles[i] == handle) return (int)i;
    return -1;
}

/* The first free slot, or -1. */
static inline int kest_slot_free(const uint32_t *handles) {
    for (uint32_t i = 0; i < KEST_SLOTS; ++i)
        if (handles[i] == 0) return (int)i;
    return -1;
}

/* KEST_ERR_CONTEXT, logged under name, when no slot holds the handle. */
static inline uint32_t kest_slot_lookup(const char *name, const uint32_t *handles, uint32_t handle, int *slot) {
    *slot = kest_slot_find(handles, handle);
    if (*slot < 0) {
        KEST_LOG("%s: could not find context (%x)", name, handle);
        return KEST_ERR_CONTEXT;
    }
    return KEST_OK;
}

#endif
