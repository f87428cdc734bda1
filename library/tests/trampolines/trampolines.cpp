/*
 * Loads the trampoline twin in place of the library and looks up its general exports by name. The
 * base harness binds first, then each symbol is stored in a typed pointer, and a missing one
 * throws. Kernel calls pass through an override that notes their arguments.
 */
#include "trampolines/trampolines.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#ifndef BASALT_TRAMPOLINES_PATH
#error "BASALT_TRAMPOLINES_PATH must name the built trampoline twin"
#endif

namespace vesk::test {

namespace {

template <typename F>
void resolve(void *handle, const char *name, F &fn) {
    // F comes from the destination field and the symbol carries no type, so that field must match
    // the export's signature.
    fn = reinterpret_cast<F>(dlsym(handle, name));
    if (fn == nullptr) throw std::runtime_error(std::string("trampoline missing: ") + name);
}

}  // namespace

TrampolineHarness::TrampolineHarness() : BasaltHarness(BASALT_TRAMPOLINES_PATH) {}

void TrampolineHarness::bind() {
    // This has to come first: with RTLD_NOLOAD, dlopen returns null unless the image is already
    // loaded.
    BasaltHarness::bind();
    // The image is already mapped; this only takes a handle for dlsym.
    void *handle = dlopen(BASALT_TRAMPOLINES_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) throw std::runtime_error("basalt_trampolines is not loaded");
    resolve(handle, "trampoline_cyWait", trampolines_.cyWait);
    resolve(handle, "trampoline_random_bytes", trampolines_.random_bytes);
    resolve(handle, "trampoline_request_service", trampolines_.request_service);
    resolve(handle, "trampoline_abort", trampolines_.abort);
    resolve(handle, "trampoline_stack_chk_fail", trampolines_.stack_chk_fail);
    resolve(handle, "trampoline_uptime_ms32", trampolines_.uptime_ms32);
    resolve(handle, "trampoline_strlcpy", trampolines_.strlcpy);
    resolve(handle, "trampoline_SW_alloc", trampolines_.SW_alloc);
    resolve(handle, "trampoline_SW_free", trampolines_.SW_free);
    resolve(handle, "trampoline_SW_memcpy", trampolines_.SW_memcpy);
    resolve(handle, "trampoline_SW_memset", trampolines_.SW_memset);
    resolve(handle, "trampoline_SW_memcmp", trampolines_.SW_memcmp);
    resolve(handle, "trampoline_SW_random", trampolines_.SW_random);
    // Drops only the extra reference taken above. The pointers stay valid while the harness keeps
    // the image loaded.
    dlclose(handle);
}

uint64_t TrampolineHarness::syscall(int32_t id, const uintptr_t args[6]) {
    // Copied before forwarding, so the arguments are recorded even if the base call throws.
    for (int i = 0; i < 6; ++i) last_syscall_args[i] = args[i];
    return BasaltHarness::syscall(id, args);
}

}  // namespace vesk::test
