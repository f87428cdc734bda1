/*
 * basalt's interface tables: the root record and its eight records of
 * pointer-size words, built by basalt_entry in the caller's heap. The only
 * way into the library after the entry.
 *
 * Slot letters: A mem_ops, B bigint_ops, C rsa_ops, D platform_ops,
 * E ecc_ops, F cipher_ops, G hash_ops, H des_ops; "D2" is word 2 of
 * basalt_platform_ops. Every record but basalt_mem_ops starts with the
 * version word; an empty slot holds 0.
 */
#ifndef BASALT_TABLES_H
#define BASALT_TABLES_H

#include "basalt/heap.h"
#include "basalt/slots.h"

VESK_BEGIN_C

#define BASALT_API_VERSION 0x10000u

typedef struct basalt_root basalt_root;

/* A record's slot words, from the lists in slots.h. */
#define BASALT_SLOT_FIELD(ret, name, params) basalt_slot_##name name;
#define BASALT_EMPTY_FIELD(name) basalt_slot_fn name;

/* Argument block of basalt_entry: five pointer-size words. */
typedef struct basalt_init_args {
    basalt_heap_ctx *heap_ctx;
    basalt_heap_desc *heap_desc;
    void *heap_base;
    uintptr_t heap_size;  /* only the low 32 bits are read */
    void *thread_context; /* never read by the library */
} basalt_init_args;

typedef struct basalt_mem_ops {
    void *(*app_zalloc_fn)(size_t size); /* the application's own, never read by the library */
    void (*app_free_fn)(void *ptr);
    int (*basalt_heap_init)(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *base, uint32_t size);
    int (*basalt_heap_deinit)(basalt_heap_ctx *ctx, basalt_heap_desc *desc);
    void *(*basalt_heap_malloc)(basalt_heap_ctx *ctx, basalt_heap_desc *desc, uint32_t n);
    uint32_t (*basalt_heap_usable_size)(void *p);
    void *(*basalt_heap_realloc)(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p, uint32_t n);
    int (*basalt_heap_free)(basalt_heap_ctx *ctx, basalt_heap_desc *desc, void *p);
    void (*basalt_deinit)(basalt_root *root, basalt_heap_ctx *ctx, basalt_heap_desc *desc);
} basalt_mem_ops;

typedef struct basalt_bigint_ops {
    uintptr_t api_version;
    BASALT_SLOTS_B(BASALT_SLOT_FIELD, BASALT_EMPTY_FIELD)
} basalt_bigint_ops;

typedef struct basalt_rsa_ops {
    uintptr_t api_version;
    BASALT_SLOTS_C(BASALT_SLOT_FIELD, BASALT_EMPTY_FIELD)
} basalt_rsa_ops;

typedef struct basalt_platform_ops {
    uintptr_t api_version;
    BASALT_SLOTS_D(BASALT_SLOT_FIELD, BASALT_EMPTY_FIELD)
} basalt_platform_ops;

typedef struct basalt_ecc_ops {
    uintptr_t api_version;
    BASALT_SLOTS_E(BASALT_SLOT_FIELD, BASALT_EMPTY_FIELD)
} basalt_ecc_ops;

typedef struct basalt_cipher_ops {
    uintptr_t api_version;
    BASALT_SLOTS_F(BASALT_SLOT_FIELD, BASALT_EMPTY_FIELD)
} basalt_cipher_ops;

typedef struct basalt_hash_ops {
    uintptr_t api_version;
    BASALT_SLOTS_G(BASALT_SLOT_FIELD, BASALT_EMPTY_FIELD)
} basalt_hash_ops;

typedef struct basalt_des_ops {
    uintptr_t api_version;
    BASALT_SLOTS_H(BASALT_SLOT_FIELD, BASALT_EMPTY_FIELD)
} basalt_des_ops;

#undef BASALT_SLOT_FIELD
#undef BASALT_EMPTY_FIELD

struct basalt_root {
    basalt_mem_ops *mem_ops;
    uintptr_t api_version;
    basalt_bigint_ops *bigint_ops;
    basalt_rsa_ops *rsa_ops;
    basalt_platform_ops *platform_ops;
    basalt_ecc_ops *ecc_ops;
    basalt_cipher_ops *cipher_ops;
    basalt_hash_ops *hash_ops;
    basalt_des_ops *des_ops;
};

/* The library's one way in: the first instruction of the image. */
typedef int32_t (*basalt_entry_fn)(basalt_root **root_slot, basalt_init_args *args);

VESK_END_C

#ifdef __cplusplus
#define BASALT_WORDS(rec, n) static_assert(sizeof(rec) == (n) * sizeof(void *), #rec " is " #n " words")
BASALT_WORDS(basalt_init_args, 5);
BASALT_WORDS(basalt_root, 9);
BASALT_WORDS(basalt_mem_ops, 9);
BASALT_WORDS(basalt_bigint_ops, 3);
BASALT_WORDS(basalt_rsa_ops, 11);
BASALT_WORDS(basalt_platform_ops, 35);
BASALT_WORDS(basalt_ecc_ops, 24);
BASALT_WORDS(basalt_cipher_ops, 10);
BASALT_WORDS(basalt_hash_ops, 12);
BASALT_WORDS(basalt_des_ops, 5);
#undef BASALT_WORDS
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(basalt_platform_ops) == 140 && sizeof(basalt_ecc_ops) == 96, "32-bit record sizes");
#else
static_assert(sizeof(basalt_platform_ops) == 280 && sizeof(basalt_ecc_ops) == 192, "64-bit record sizes");
#endif
#endif

#endif
