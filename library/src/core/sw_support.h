/*
 * The only road by which the library's software crypto code allocates,
 * frees, copies, fills (wipes), compares and draws random bytes.
 */
#ifndef BASALT_SW_SUPPORT_H
#define BASALT_SW_SUPPORT_H

#include "basalt/sw_types.h"
#include "basalt/types.h"

VESK_BEGIN_C

uint32_t vesk_SW_alloc(void **out, uint32_t size);
uint32_t vesk_SW_free(void *ptr);
uint32_t vesk_SW_memcpy(void *dst, const void *src, uint32_t len);
uint32_t vesk_SW_memset(void *dst, uint32_t byte, uint32_t len);
uint32_t vesk_SW_memcmp(const void *a, const void *b, uint32_t len);
uint32_t vesk_SW_random(void *buffer, uint32_t len);
/* Wipes len bytes at ptr, then frees it; nothing for a null ptr. */
void vesk_SW_wipe_free(void *ptr, uint32_t len);

VESK_END_C

#endif
