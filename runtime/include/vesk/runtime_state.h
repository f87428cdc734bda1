/*
 * The runtime's statics, one copy per application image: the root slot the
 * library fills, the saved mem-ops pointer, the heap context and descriptor,
 * the thread context and the application object's reference count. The
 * runtime's own units keep them; test images read them to see its state.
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

VESK_END_C

#endif
