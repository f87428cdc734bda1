/*
 * Keeps the guest state of each host thread and routes kernel calls to the handler set there. The
 * exported C functions let the architecture code read that state and enter the dispatcher, and the
 * sanitizer helpers do nothing in builds without AddressSanitizer.
 */
#include "host/guest.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vesk::host {

GuestState &guest() {
    static thread_local GuestState state;
    return state;
}

uint64_t dispatch_syscall(int32_t id, const uintptr_t args[6]) {
    SyscallHandler *h = guest().handler;
    // The cast keeps the high word zero: -0x7ffffff0 is returned as 0x80000010, not sign-extended.
    if (h == nullptr) return static_cast<uint32_t>(kUnknownSyscall);
    return h->syscall(id, args);
}

void sanitizer_no_return() {
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
}

void sanitizer_unpoison(void *addr, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    __asan_unpoison_memory_region(addr, size);
#else
    (void)addr;
    (void)size;
#endif
}

}  // namespace vesk::host

// Reached from the architecture files; exported so the images resolve them.
extern "C" __attribute__((visibility("default"))) void *vesk_kernel_thread_pointer() {
    return vesk::host::guest().thread_pointer;
}

extern "C" __attribute__((visibility("default"))) uintptr_t vesk_kernel_stack_top() {
    return vesk::host::guest().kernel_stack_top;
}

extern "C" __attribute__((visibility("default"))) uint64_t vesk_kernel_trap_entry(const uint32_t *regs) {
    uintptr_t args[6];
    // regs[0] is the call's id, so argument i sits at regs[i + 1].
    for (int i = 0; i < 6; ++i) args[i] = regs[i + 1];
    return vesk::host::dispatch_syscall(static_cast<int32_t>(regs[0]), args);
}
