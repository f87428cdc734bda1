/*
 * The library heap: a next-fit allocator over a circular list of blocks with
 * checked 8-byte headers, working on an application-owned context and
 * descriptor. Every inconsistency ends the application through the abort
 * kernel call; running out of space only gives NULL.
 *
 * Heap area:  base -> [align to 16][scratch 128][arena: blocks ... ] <- base+size
 * Block:      [check u16][pad u8][flags u8][size u32][caller data ...]
 */
#ifndef BASALT_HEAP_H
#define BASALT_HEAP_H

#include "basalt/types.h"

VESK_BEGIN_C

/* Shared by up to five heaps of one application. */
typedef struct basalt_heap_desc {
    uint32_t *cookie_table; /* 5 heap ids, started at 0xffffffff */
    uint16_t *slot_stack;   /* 5 free slot indices, started as 0..4 */
    uint16_t slot_count;    /* slots in use, 0 to 5 */
} basalt_heap_desc;

#define BASALT_HEAP_SLOTS 5u

typedef struct basalt_heap_ctx basalt_heap_ctx;

typedef struct basalt_heap_ctx {
    uint32_t heap_id;
    uint8_t *arena_start;
    uint8_t *cursor;
    uint32_t block_count;
    uint32_t arena_size;
    uint32_t bytes_in_use;
    uint32_t peak_in_use;
    uint32_t largest_request;
    int (*enter_hook)(basalt_heap_ctx *ctx);
    int (*leave_hook)(basalt_heap_ctx *ctx);
    uint8_t *scratch;
    uint16_t free_cookie;
    uint16_t used_cookie;
    uint16_t slot;
} basalt_heap_ctx;

typedef struct basalt_heap_block_hdr {
    uint16_t blk_check;
    uint8_t blk_pad;
    uint8_t blk_flags; /* bits 0-3: 1 free, 0 in use; bits 4-7 non-zero: last block */
    uint32_t blk_size;
} basalt_heap_block_hdr;

#define BASALT_HEAP_SCRATCH 128u

int basalt_heap_init(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *base, uint32_t size);
int basalt_heap_deinit(basalt_heap_ctx *ctx, basalt_heap_desc *desc);
void *basalt_heap_malloc(basalt_heap_ctx *ctx, basalt_heap_desc *desc, uint32_t n);
uint32_t basalt_heap_usable_size(void *p);
void *basalt_heap_realloc(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p, uint32_t n);
int basalt_heap_free(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(basalt_heap_block_hdr) == 8, "8-byte block header");
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(basalt_heap_ctx) == 52, "basalt_heap_ctx is 52 bytes (32-bit)");
static_assert(offsetof(basalt_heap_desc, slot_count) == 8, "slot_count at 8 (32-bit)");
#else
static_assert(sizeof(basalt_heap_ctx) == 80, "basalt_heap_ctx is 80 bytes (64-bit)");
static_assert(offsetof(basalt_heap_desc, slot_count) == 16, "slot_count at 16 (64-bit)");
#endif
#endif

#endif
