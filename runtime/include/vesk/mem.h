/*
 * Bounded copies, secret wipes, constant-time comparison and bounded text
 * handling: the only sanctioned way to write into a fixed-size buffer. Every
 * helper takes the destination's size and never writes past it; a NULL
 * buffer is treated as empty instead of being dereferenced.
 */
#ifndef VESK_MEM_H
#define VESK_MEM_H

#include "basalt/types.h"

VESK_BEGIN_C

/* Copy min(dst_size, src_size) bytes and return that count. The buffers must
 * not overlap. */
size_t memcpy_bounded(void *dst, size_t dst_size, const void *src, size_t src_size);

/* As memcpy_bounded, for buffers that may overlap. */
size_t memmove_bounded(void *dst, size_t dst_size, const void *src, size_t src_size);

/* Fill len bytes with the low 8 bits of value; returns dst. The stores are
 * never dropped, so it is the wipe for keys, passwords and derived secrets. */
void *mem_fill(void *dst, int value, size_t len);

/* Copy at most size - 1 characters and terminate (nothing written for size
 * 0). Returns strlen(src): a result of size or more means the text was cut. */
size_t vesk_strlcpy(char *dst, const char *src, size_t size);

/* Append src to the text in dst, keeping the whole within size bytes and
 * terminated. Returns the length it tried to create; when dst holds no
 * terminator within size bytes nothing is written and the result is
 * size + strlen(src). */
size_t vesk_strlcat(char *dst, const char *src, size_t size);

/* Characters before the terminator, at most max. */
size_t vesk_strnlen(const char *text, size_t max);

/* 0 when the buffers are equal, 1 when they differ; every byte is read
 * whatever the position of a difference, so the time depends only on len.
 * For MACs, tags and password hashes. */
int ct_memcmp(const void *a, const void *b, size_t len);

VESK_END_C

#endif
