#include "probe.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#ifndef BASALT_PROBE_PATH
#error "BASALT_PROBE_PATH must name the built probe library"
#endif

namespace vesk::test {

namespace {

template <typename F>
void resolve(void *handle, const char *name, F &fn) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
    if (fn == nullptr) throw std::runtime_error(std::string("probe missing: ") + name);
}

}  // namespace

ProbeHarness::ProbeHarness() : BasaltHarness(BASALT_PROBE_PATH) {}

void ProbeHarness::bind() {
    BasaltHarness::bind();
    // The image is already mapped; this only takes a handle for dlsym.
    void *handle = dlopen(BASALT_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) throw std::runtime_error("basalt_probe is not loaded");
    resolve(handle, "probe_cyWait", probes_.cyWait);
    resolve(handle, "probe_random_bytes", probes_.random_bytes);
    resolve(handle, "probe_request_service", probes_.request_service);
    resolve(handle, "probe_abort", probes_.abort);
    resolve(handle, "probe_stack_chk_fail", probes_.stack_chk_fail);
    resolve(handle, "probe_uptime_ms32", probes_.uptime_ms32);
    resolve(handle, "probe_strlcpy", probes_.strlcpy);
    resolve(handle, "probe_SW_alloc", probes_.SW_alloc);
    resolve(handle, "probe_SW_free", probes_.SW_free);
    resolve(handle, "probe_SW_memcpy", probes_.SW_memcpy);
    resolve(handle, "probe_SW_memset", probes_.SW_memset);
    resolve(handle, "probe_SW_memcmp", probes_.SW_memcmp);
    resolve(handle, "probe_SW_random", probes_.SW_random);
    dlclose(handle);
}

uint64_t ProbeHarness::syscall(int32_t id, const uintptr_t args[6]) {
    for (int i = 0; i < 6; ++i) last_syscall_args[i] = args[i];
    return BasaltHarness::syscall(id, args);
}

}  // namespace vesk::test
