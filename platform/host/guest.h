// Per-host-thread state of code that runs guest images (the library, an
// application), and the one dispatcher every kernel call ends in.
//
// A host thread runs guest code either directly (the library's tests call
// the library on their own stack) or on an image's own stack (an
// application's invoke thread, its start-up). Kernel calls made by the guest
// arrive in dispatch_syscall() on the thread's kernel stack, and go to the
// thread's SyscallHandler.
#pragma once

#include <cstdint>

namespace vesk::host {

// Result of a kernel call that no handler knows.
constexpr int32_t kUnknownSyscall = -0x7ffffff0;

class SyscallHandler {
public:
    virtual ~SyscallHandler() = default;
    // Returns the call's 64-bit result (low word in the first result register).
    virtual uint64_t syscall(int32_t id, const uintptr_t args[6]) = 0;
};

struct GuestState {
    void *thread_pointer = nullptr;   // what the guest's thread-pointer read returns
    uintptr_t kernel_stack_top = 0;   // 0: kernel calls run on the caller's stack
    SyscallHandler *handler = nullptr;
};

GuestState &guest();
uint64_t dispatch_syscall(int32_t id, const uintptr_t args[6]);

// Makes `handler` and `thread_pointer` current on this thread for a scope.
class GuestScope {
public:
    GuestScope(SyscallHandler *handler, void *thread_pointer) : saved_(guest()) {
        guest().handler = handler;
        guest().thread_pointer = thread_pointer;
    }
    ~GuestScope() { guest() = saved_; }
    GuestScope(const GuestScope &) = delete;
    GuestScope &operator=(const GuestScope &) = delete;

private:
    GuestState saved_;
};

// Sanitizer bookkeeping around stack switches and non-local exits.
void sanitizer_no_return();
void sanitizer_unpoison(void *addr, std::size_t size);

}  // namespace vesk::host

extern "C" {
void vesk_call_on_stack(void (*fn)(void *), void *arg, void *stack_top);
[[noreturn]] void vesk_enter_startup(uintptr_t entry, uint32_t r0, uint32_t r1);
}
