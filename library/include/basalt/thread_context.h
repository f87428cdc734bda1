/*
 * The per-application block the runtime fills and the library reads through
 * the thread-pointer register. An interface between deliverables: 88 bytes in
 * the 64-bit build, 56 in the 32-bit build.
 */
#ifndef BASALT_THREAD_CONTEXT_H
#define BASALT_THREAD_CONTEXT_H

#include <stdarg.h>
#include "basalt/types.h"

VESK_BEGIN_C

typedef struct vesk_thread_context {
    void *(*malloc_cb)(size_t size);
    void (*free_cb)(void *ptr);
    const char *app_name;
    vesk_object (*get_service_cb)(uint32_t class_id);
    int32_t (*open_object_cb)(uint32_t class_id, vesk_object *out);
    void (*print_cb)(const char *format, va_list args);
    void *aux_ptr;
    int32_t fs_errno;
    uint8_t log_flags;  /* bits 0-5 log mask; 64 or more: cooperative yields on */
    void *yield_ctx;    /* 8-byte block holding the last yield's clock reading */
    alignas(8) uint64_t yield_interval;
    uint64_t yield_value;
} vesk_thread_context;

/* log_flags of 64 or more switch cooperative yields on. */
#define VESK_LOG_FLAGS_YIELD 0x40u

VESK_END_C

#ifdef __cplusplus
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vesk_thread_context) == 56, "vesk_thread_context is 56 bytes (32-bit)");
static_assert(offsetof(vesk_thread_context, print_cb) == 0x14, "print_cb");
static_assert(offsetof(vesk_thread_context, aux_ptr) == 0x18, "aux_ptr");
static_assert(offsetof(vesk_thread_context, fs_errno) == 0x1c, "fs_errno");
static_assert(offsetof(vesk_thread_context, log_flags) == 0x20, "log_flags");
static_assert(offsetof(vesk_thread_context, yield_ctx) == 0x24, "yield_ctx");
static_assert(offsetof(vesk_thread_context, yield_interval) == 0x28, "yield_interval");
static_assert(offsetof(vesk_thread_context, yield_value) == 0x30, "yield_value");
#else
static_assert(sizeof(vesk_thread_context) == 88, "vesk_thread_context is 88 bytes (64-bit)");
static_assert(offsetof(vesk_thread_context, fs_errno) == 56, "fs_errno");
static_assert(offsetof(vesk_thread_context, log_flags) == 60, "log_flags");
static_assert(offsetof(vesk_thread_context, yield_ctx) == 64, "yield_ctx");
static_assert(offsetof(vesk_thread_context, yield_interval) == 72, "yield_interval");
static_assert(offsetof(vesk_thread_context, yield_value) == 80, "yield_value");
#endif
#endif

#endif
