/*
 * The image's allocators over the library heap. malloc hands out zeroed
 * blocks (the library's own allocate does not clear), vesk_heap_alloc and
 * vesk_heap_free are the thread context's callbacks for the library's own
 * allocations. Until the library is bound (and after it is torn down) the
 * saved mem-ops pointer is 0: allocation gives NULL and freeing does nothing.
 */
#include <string.h>

#include "vesk/runtime_state.h"
#include "vesk/runtime.h"

namespace {

// Sizes reach the library as u32; anything wider can never be served, and
// truncating it would hand back a block shorter than the caller clears.
inline bool fits_heap(size_t size) {
#if SIZE_MAX > UINT32_MAX
    return size <= UINT32_MAX;
#else
    (void)size;
    return true;
#endif
}

// Reallocate and clear the bytes beyond the old block's usable size. Nothing
// is cleared for a new size of 0 or a failed reallocation.
void *zero_realloc(void *old, uint32_t size) {
    const basalt_mem_ops *ops = vesk_saved_mem_ops;
    if (!ops || !ops->basalt_heap_realloc) return nullptr;
    uint32_t old_size = 0;
    if (old) {
        if (!ops->basalt_heap_usable_size) return nullptr;
        old_size = ops->basalt_heap_usable_size(old);
    }
    void *p = ops->basalt_heap_realloc(&vesk_heap_ctx, &vesk_heap_desc, old, size);
    if (p && size > old_size) memset(static_cast<uint8_t *>(p) + old_size, 0, size - old_size);
    return p;
}

}  // namespace

void *malloc(size_t size) {
    if (!fits_heap(size)) return nullptr;
    return zero_realloc(nullptr, static_cast<uint32_t>(size));
}

void free(void *ptr) {
    const basalt_mem_ops *ops = vesk_saved_mem_ops;
    if (ops && ops->basalt_heap_free) ops->basalt_heap_free(&vesk_heap_ctx, &vesk_heap_desc, ptr);
}

extern "C" void *vesk_heap_alloc(size_t size) {
    const basalt_mem_ops *ops = vesk_saved_mem_ops;
    if (!ops || !ops->basalt_heap_malloc || !fits_heap(size)) return nullptr;
    return ops->basalt_heap_malloc(&vesk_heap_ctx, &vesk_heap_desc, static_cast<uint32_t>(size));
}

extern "C" void vesk_heap_free(void *ptr) { free(ptr); }
