#include "vesk/runtime_state.h"

basalt_root *vesk_root_slot;
basalt_mem_ops *vesk_saved_mem_ops;
basalt_heap_ctx vesk_heap_ctx;
basalt_heap_desc vesk_heap_desc;
vesk_thread_context vesk_tc;
uint32_t vesk_app_refcount;
