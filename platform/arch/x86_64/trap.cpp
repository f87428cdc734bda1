// The stand-in kernel's architecture-specific entry points, x86_64 host.
// Only the 64-bit library runs here (no application images), so the gate's
// other side is a plain C call on the caller's own stack.
#include "host/guest.h"

extern "C" __attribute__((visibility("default"))) int64_t vesk_kernel_trap(int32_t id, uintptr_t a1, uintptr_t a2,
                                                                          uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                                                          uintptr_t a6) {
    const uintptr_t args[6] = {a1, a2, a3, a4, a5, a6};
    return static_cast<int64_t>(vesk::host::dispatch_syscall(id, args));
}
