/*
 * The application-information record the start-up hands to the kernel, and
 * the fixed layout it describes: the invoke thread's stack region followed
 * directly by the heap area, a work area, the thread context and the
 * stack-guard word.
 *
 * Record: fourteen u64 words, each a 32-bit value with a zero high half.
 *   1 entry-object invoke    2 invoke-thread entry   3 stack size   4 stack base
 *   5 work area              6 work area size        7 remote-object invoke
 *   8 metadata               9 metadata length      10 thread context
 *  11 its size (0x38)       12 stack-guard word     13 its size (4)
 *
 * The one unit of the runtime each image compiles for itself: the heap
 * region is sized by the image's VESK_APP_HEAP_SIZE. Everything else is the
 * runtime layer, built once.
 */
#include "vesk/app_info.h"

#include "vesk/runtime_state.h"

VESK_BEGIN_C

/* Written by the kernel before the invoke thread runs; a fixed placeholder
 * until then. The compiler's stack protector reads it (global guard). */
uintptr_t __stack_chk_guard = 0x5a17e5a1u;

#ifndef VESK_STARTUP_STACK_SIZE
#define VESK_STARTUP_STACK_SIZE 128
#endif
alignas(16) uint8_t vesk_startup_stack[VESK_STARTUP_STACK_SIZE];

static vesk_app_info g_app_info;
alignas(16) static uint8_t g_work_area[VESK_WORK_AREA_SIZE];

struct vesk_regions {
    alignas(16) uint8_t stack[VESK_INVOKE_STACK_SIZE];
    alignas(16) uint8_t heap[VESK_APP_HEAP_SIZE];
};
static vesk_regions g_regions;

static uint64_t word(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

vesk_app_info *vesk_build_app_info(void) {
    vesk_app_info *r = &g_app_info;
    r->entry_invoke = word(reinterpret_cast<const void *>(vesk_entry_object_invoke));
    r->thread_entry = word(reinterpret_cast<const void *>(vesk_invoke_thread_entry));
    r->stack_size = VESK_INVOKE_STACK_SIZE;
    r->stack_base = word(g_regions.stack);
    r->work_area = word(g_work_area);
    r->work_area_size = VESK_WORK_AREA_SIZE;
    r->remote_invoke = word(reinterpret_cast<const void *>(vesk_remote_object_invoke));
    r->metadata = word(vesk_app_metadata);
    r->metadata_len = static_cast<uint32_t>(__builtin_strlen(vesk_app_metadata));
    r->thread_context = word(&vesk_tc);
    r->thread_context_size = sizeof(vesk_tc);
    r->stack_guard = word(&__stack_chk_guard);
    r->stack_guard_size = 4;
    return r;
}

uintptr_t vesk_stack_region_base(void) { return reinterpret_cast<uintptr_t>(g_regions.stack); }
uint32_t vesk_stack_region_size(void) { return VESK_INVOKE_STACK_SIZE; }
uintptr_t vesk_heap_region_base(void) { return reinterpret_cast<uintptr_t>(g_regions.heap); }
uint32_t vesk_heap_region_size(void) { return VESK_APP_HEAP_SIZE; }

const char *vesk_get_app_name(void) { return vesk_app_name; }

const char *vesk_stub_text(void) { return "[stub]"; }

VESK_END_C
