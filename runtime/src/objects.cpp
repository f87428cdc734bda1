/*
 * The three objects the runtime hands out and the binding of the library.
 *
 *   entry object        START (op 0, counts 0x1101): library entry address
 *                       in an 8-byte buffer, the environment object in, the
 *                       application object out.
 *   application object OPEN (op 0, counts 0x1101), SHUTDOWN (op 1),
 *                       retain/release; the last release tears the library
 *                       down.
 *   legacy command      COMMAND (op 0, counts 1): one 36-byte descriptor.
 *   kernel-side objects every object the kernel hands in, invoked through
 *                       VESK_SYS_INVOKE_OBJECT with its handle as context.
 */
#include <string.h>

#include "vesk/runtime_state.h"
#include "vesk/app_info.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kOpMask = 0xffff;
constexpr uint8_t kLogFlags = 0x58;  // mask levels 8 and 16, cooperative yields on
constexpr uint64_t kYieldInterval = 800;
constexpr uint64_t kYieldValue = 50;

uint32_t g_cookie_table[BASALT_HEAP_SLOTS];
uint16_t g_slot_stack[BASALT_HEAP_SLOTS];

bool is_retain_or_release(uint32_t op) {
    op &= kOpMask;
    return op == VESK_OP_RETAIN || op == VESK_OP_RELEASE;
}

// Object entries are read byte by byte: the kernel promises no alignment.
vesk_object read_object(const vesk_invoke_arg *entry) {
    vesk_object o;
    memcpy(&o, entry, sizeof o);
    return o;
}

void write_object(vesk_invoke_arg *entry, vesk_invoke_fn invoke, void *context) {
    entry->o.invoke = invoke;
    entry->o.context = context;
}

// The library's entry lies behind a fixed, u32-wide address.
int32_t call_library_entry(uintptr_t entry) {
    for (uint32_t i = 0; i < BASALT_HEAP_SLOTS; ++i) {
        g_cookie_table[i] = 0xffffffffu;
        g_slot_stack[i] = static_cast<uint16_t>(i);
    }
    vesk_heap_desc.cookie_table = g_cookie_table;
    vesk_heap_desc.slot_stack = g_slot_stack;
    vesk_heap_desc.slot_count = 0;

    basalt_init_args args;
    args.heap_ctx = &vesk_heap_ctx;
    args.heap_desc = &vesk_heap_desc;
    args.heap_base = reinterpret_cast<void *>(vesk_heap_region_base());
    args.heap_size = vesk_heap_region_size();
    args.thread_context = &vesk_tc;
    return reinterpret_cast<basalt_entry_fn>(entry)(&vesk_root_slot, &args);
}

// A binding that failed leaves the application unable to serve anything:
// it stops here and the first invocation never completes.
__attribute__((noreturn)) void halt_forever() {
    for (;;) __asm__ volatile("" ::: "memory");
}

}  // namespace

VESK_BEGIN_C

int32_t vesk_runtime_init(uintptr_t library_entry) {
    vesk_tc.malloc_cb = vesk_heap_alloc;
    vesk_tc.free_cb = vesk_heap_free;
    vesk_tc.app_name = vesk_app_name;
    vesk_tc.get_service_cb = vesk_get_service_object;
    vesk_tc.open_object_cb = vesk_open;
    vesk_tc.print_cb = vesk_env_vprintf;
    vesk_tc.aux_ptr = &vesk_heap_ctx + 1;
    vesk_tc.log_flags = kLogFlags;

    const auto *tc = static_cast<const vesk_thread_context *>(vesk_read_thread_pointer());
    if (tc != nullptr && tc->log_flags >= VESK_LOG_FLAGS_YIELD) {
        vesk_tc.yield_interval = kYieldInterval;
        vesk_tc.yield_value = kYieldValue;
    }

    if (library_entry != 0) {
        if (call_library_entry(library_entry) != 0) halt_forever();
    }
    if (vesk_root_slot != nullptr) {
        vesk_saved_mem_ops = vesk_root_slot->mem_ops;
        vesk_saved_mem_ops->app_zalloc_fn = malloc;
        vesk_saved_mem_ops->app_free_fn = free;
    }
    vesk_call_app_startup();
    return 0;
}

int32_t vesk_call_app_startup(void) {
    tz_app_startup();
    return 0;
}

int32_t vesk_call_app_teardown(void) {
    tz_app_teardown();
    return 0;
}

int32_t vesk_entry_object_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts) {
    (void)context;
    if (is_retain_or_release(op)) return VESK_INVOKE_OK;
    if ((op & kOpMask) != VESK_ENTRY_OP_START) return VESK_INVOKE_ERROR_INVALID;
    if (counts != VESK_COUNTS(1, 0, 1, 1) || args[0].b.size != 8) return VESK_INVOKE_ERROR_INVALID;
    // A second START must not rebuild a live heap or rebind the library.
    if (vesk_root_slot != nullptr) return VESK_INVOKE_ERROR_INVALID;

    uint32_t entry;
    memcpy(&entry, args[0].b.ptr, sizeof entry);

    vesk_object env = read_object(&args[1]);
    vesk_set_env_object(env.invoke, env.context);
    vesk_runtime_init(entry);

    vesk_app_refcount = 1;
    write_object(&args[2], vesk_app_object_invoke, &vesk_app_refcount);
    return VESK_INVOKE_OK;
}

int32_t vesk_app_object_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts) {
    auto *count = static_cast<uint32_t *>(context);
    switch (op & kOpMask) {
    case VESK_APP_OP_OPEN: {
        if (counts != VESK_COUNTS(1, 0, 1, 1) || args[0].b.size != 4) return VESK_INVOKE_ERROR_INVALID;
        uint32_t id;
        memcpy(&id, args[0].b.ptr, sizeof id);
        if (id == 0) {
            write_object(&args[2], vesk_legacy_cmd_object_invoke, nullptr);
            return VESK_INVOKE_OK;
        }
        vesk_object caller = read_object(&args[1]);
        return tz_app_get_service(id, caller.invoke, caller.context, &args[2]);
    }
    case VESK_APP_OP_SHUTDOWN:
        vesk_call_app_teardown();
        return VESK_INVOKE_OK;
    case VESK_OP_RETAIN:
        ++*count;
        return VESK_INVOKE_OK;
    case VESK_OP_RELEASE:
        if (*count == 0) return VESK_INVOKE_ERROR_INVALID;  // nothing left to release
        if (--*count == 0) {
            if (vesk_tc.log_flags >= VESK_LOG_FLAGS_YIELD && vesk_tc.yield_ctx != nullptr) {
                free(vesk_tc.yield_ctx);
                vesk_tc.yield_ctx = nullptr;
            }
            if (vesk_root_slot != nullptr) {
                basalt_root *root = vesk_root_slot;
                basalt_mem_ops *mem = vesk_saved_mem_ops;
                // From here on every stub answers its default.
                vesk_root_slot = nullptr;
                vesk_saved_mem_ops = nullptr;
                mem->basalt_deinit(root, &vesk_heap_ctx, &vesk_heap_desc);
            }
        }
        return VESK_INVOKE_OK;
    default:
        return VESK_INVOKE_ERROR_INVALID;
    }
}

int32_t vesk_legacy_cmd_object_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts) {
    (void)context;
    if (is_retain_or_release(op)) return VESK_INVOKE_OK;
    if ((op & kOpMask) != VESK_LEGACY_OP_COMMAND) return VESK_INVOKE_ERROR_INVALID;
    if (counts != VESK_COUNTS(1, 0, 0, 0) || args[0].b.size != sizeof(vesk_legacy_cmd_desc))
        return VESK_INVOKE_ERROR_INVALID;
    vesk_legacy_cmd_desc d;
    memcpy(&d, args[0].b.ptr, sizeof d);
    if (d.flags != 0) return VESK_INVOKE_ERROR;
    // Buffers live in this 32-bit address space: an address with a high half
    // would point somewhere else once cut. Lengths are only cut.
    if ((d.request >> 32) != 0 || (d.response >> 32) != 0) return VESK_INVOKE_ERROR_INVALID;
    vesk_legacy_cmd_dispatch(d.request, d.request_len, d.response, d.response_len);
    return VESK_INVOKE_OK;
}

void vesk_legacy_cmd_dispatch(uint64_t request, uint64_t request_len, uint64_t response, uint64_t response_len) {
    tz_app_cmd_handler(reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uint32_t>(request))),
                       static_cast<uint32_t>(request_len),
                       reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uint32_t>(response))),
                       static_cast<uint32_t>(response_len));
}

int32_t vesk_remote_object_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts) {
    uint64_t out;
    vesk_kernel_invoke(&out, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)), op, args, counts);
    int32_t result = static_cast<int32_t>(static_cast<uint32_t>(out));
    uint32_t kept = static_cast<uint32_t>(out >> 32);

    vesk_invoke_arg *in_objects = args + VESK_COUNTS_BI(counts) + VESK_COUNTS_BO(counts);
    for (uint32_t i = 0; i < VESK_COUNTS_OI(counts); ++i) {
        if ((kept >> i) & 1u) {
            vesk_object o = read_object(&in_objects[i]);
            if (o.invoke != nullptr) o.invoke(o.context, VESK_OP_RETAIN, nullptr, 0);
        }
    }
    if (result == VESK_INVOKE_OK) {
        // Objects of this application that the kernel handed back are ours
        // to count again.
        vesk_invoke_arg *out_objects = in_objects + VESK_COUNTS_OI(counts);
        for (uint32_t i = 0; i < VESK_COUNTS_OO(counts); ++i) {
            vesk_object o = read_object(&out_objects[i]);
            if (o.invoke != nullptr && o.invoke != vesk_remote_object_invoke)
                o.invoke(o.context, VESK_OP_RETAIN, nullptr, 0);
        }
    }
    return result;
}

VESK_END_C
