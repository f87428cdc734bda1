/*
 * The runtime's statics, one copy per application image: the root slot the
 * library fills, the saved mem-ops pointer, the heap context and descriptor,
 * the thread context and the application object's reference count.
 */
#ifndef VESK_RUNTIME_STATE_H
#define VESK_RUNTIME_STATE_H

#include "basalt/tables.h"
#include "basalt/thread_context.h"

VESK_BEGIN_C

extern basalt_root *vesk_root_slot;
extern basalt_mem_ops *vesk_saved_mem_ops;
extern basalt_heap_ctx vesk_heap_ctx;
extern basalt_heap_desc vesk_heap_desc;
extern vesk_thread_context vesk_tc;
extern uint32_t vesk_app_refcount;

/* Per-application values, fixed when the image is linked (app_config.cpp of
 * each application). */
extern const char vesk_app_name[];
extern const char vesk_app_metadata[];

VESK_END_C

#endif
