/*
 * The object store's own small helpers: little-endian fields of the stored
 * layouts, the failure log line every layer writes, wiping and freeing.
 * Byte order and wiping come from the shared support layer.
 */
#ifndef VESK_OBJSTORE_GP_SUPPORT_H
#define VESK_OBJSTORE_GP_SUPPORT_H

#include "support/endian.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

static inline uint32_t gp_min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
static inline uint32_t gp_max_u32(uint32_t a, uint32_t b) { return a > b ? a : b; }

/* Fills with zeros, then frees into the application heap; a null pointer
 * is left alone. */
static inline void gp_wipe_free(void *p, size_t len) { vsup_wipe_free(p, len, free); }

/* The one failure line: the function that found or passed the failure, its
 * source line and the code. */
#define GP_LOG_RC(rc) \
    vesk_log_printf(VESK_LOG_ERROR, "%s:%d retvalue=[0x%x]", __func__, __LINE__, (unsigned)(uint32_t)(rc))

/* Passes a result up, logging it under the caller's name when it failed. */
static inline uint32_t gp_passed(const char *name, int line, uint32_t rc) {
    if (rc != 0) vesk_log_printf(VESK_LOG_ERROR, "%s:%d retvalue=[0x%x]", name, line, (unsigned)rc);
    return rc;
}

#define GP_PASS(rc) gp_passed(__func__, __LINE__, (rc))

#endif
