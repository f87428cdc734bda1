// Test-only trampolines into the library's internal functions. Built only
// into basalt_probe, the twin of basalt that the tests load to reach what
// has no slot in the interface tables.
#include "platform.h"
#include "sw_support.h"

// C linkage keeps the exported name unmangled, so dlsym finds it by the plain string, and default
// visibility exports it even when the library is built with hidden symbols.
#define PROBE extern "C" __attribute__((visibility("default")))

// The name is repeated as a string in ProbeHarness::bind(); if only one of the two is renamed,
// bind() throws "probe missing".
PROBE void probe_cyWait(uint32_t reset) { cyWait(reset); }
PROBE uint32_t probe_random_bytes(void *buffer, uint32_t n) { return vesk_random_bytes(buffer, n); }
PROBE int32_t probe_request_service(uint32_t listener_id, const void *request, uint32_t request_len,
                                    void *response, uint32_t response_len) {
    return vesk_request_service(listener_id, request, request_len, response, response_len);
}
PROBE void probe_abort(void) { vesk_abort(); }
// Calls the handler that stack-protector code enters on a damaged canary, so a test can reach it
// without corrupting a stack.
PROBE void probe_stack_chk_fail(void) { __stack_chk_fail(); }
// A uint32_t count of milliseconds wraps after 4,294,967,296 ms, about 49.7 days. Unsigned
// subtraction still gives the elapsed time across the wrap: 5 - 4294967290 is 11.
PROBE uint32_t probe_uptime_ms32(void) { return vesk_uptime_ms32(); }
PROBE size_t probe_strlcpy(char *dst, const char *src, size_t size) { return basalt_strlcpy(dst, src, size); }

PROBE uint32_t probe_SW_alloc(void **out, uint32_t size) { return vesk_SW_alloc(out, size); }
PROBE uint32_t probe_SW_free(void *ptr) { return vesk_SW_free(ptr); }
PROBE uint32_t probe_SW_memcpy(void *dst, const void *src, uint32_t len) { return vesk_SW_memcpy(dst, src, len); }
// The fill value is passed on at its full 32 bits; narrowing it here would hide from a test how
// the callee treats the upper bits.
PROBE uint32_t probe_SW_memset(void *dst, uint32_t byte, uint32_t len) { return vesk_SW_memset(dst, byte, len); }
PROBE uint32_t probe_SW_memcmp(const void *a, const void *b, uint32_t len) { return vesk_SW_memcmp(a, b, len); }
PROBE uint32_t probe_SW_random(void *buffer, uint32_t len) { return vesk_SW_random(buffer, len); }
