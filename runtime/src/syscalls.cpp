/*
 * One thin wrapper per kernel call the applications make. Each passes six
 * arguments (0 where unused) and returns the kernel's value unchanged.
 */
#include "vesk/runtime.h"

namespace {
// Pointers travel to the kernel as integer words, so w converts each address before a call. Status
// results come straight back from vesk_syscall, while the invoke and uptime calls use
// vesk_syscall64, which delivers a 64-bit result through its first argument. Nothing here checks a
// pointer or length or keeps state between calls.
inline uintptr_t w(const void *p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

VESK_BEGIN_C

void vesk_abort(void) {
    vesk_syscall(VESK_SYS_ABORT, 0, 0, 0, 0, 0, 0);
    // Should the kernel call return, the loop holds control here, so no caller ever resumes.
    for (;;) {
    }
}

// Compiled stack-protector checks call this when a frame's guard word has changed, so it must not
// return into that frame.
void __stack_chk_fail(void) { vesk_abort(); }

void vesk_exit_startup(int32_t status, const void *record) {
    // The cast sign-extends where uintptr_t is wider than 32 bits, so a status of -1 arrives as
    // all ones.
    vesk_syscall(VESK_SYS_EXIT_STARTUP, static_cast<uintptr_t>(status), w(record), 0, 0, 0, 0);
    for (;;) {
    }
}

void vesk_kernel_invoke(uint64_t *out, uint32_t handle, uint32_t op, vesk_invoke_arg *args, uint32_t counts) {
    vesk_syscall64(out, VESK_SYS_INVOKE_OBJECT, handle, op, w(args), counts);
}

uint64_t vesk_read_uptime_ms(void) {
    uint64_t ms;
    vesk_syscall64(&ms, VESK_SYS_UPTIME_MS, 0, 0, 0, 0);
    return ms;
}

int32_t vesk_set_bandwidth(const char *client, uint32_t client_len, uint32_t resource, uint32_t level) {
    return vesk_syscall(VESK_SYS_SET_BANDWIDTH, w(client), client_len, resource, level, 0, 0);
}

int32_t vesk_read_app_id(void *buffer, uint32_t len) {
    return vesk_syscall(VESK_SYS_APP_ID, w(buffer), len, 0, 0, 0, 0);
}

int32_t vesk_cfg_getpropval(const char *name, uint32_t name_len, void *buffer, uint32_t size, uint32_t *ret_size) {
    // The third word is a fixed 0, which puts buffer, size and ret_size in words four to six.
    return vesk_syscall(VESK_SYS_CFG_GETPROPVAL, w(name), name_len, 0, w(buffer), size, w(ret_size));
}

int32_t vesk_read_security_state(uint32_t *state) {
    return vesk_syscall(VESK_SYS_SECURITY_STATE, w(state), 0, 0, 0, 0, 0);
}

int32_t vesk_query_rpmb(uint8_t *usable) { return vesk_syscall(VESK_SYS_RPMB_QUERY, w(usable), 0, 0, 0, 0, 0); }

int32_t vesk_blow_sw_fuse(uint32_t fuse_id) { return vesk_syscall(VESK_SYS_SW_FUSE_BLOW, fuse_id, 0, 0, 0, 0, 0); }

int32_t vesk_query_sw_fuse(uint32_t fuse_id, uint8_t *blown) {
    return vesk_syscall(VESK_SYS_SW_FUSE_QUERY, fuse_id, w(blown), 1, 0, 0, 0);
}

int32_t vesk_prepare_shared_buf_for_nosecure_read(void *addr, uint32_t len) {
    return vesk_syscall(VESK_SYS_PREPARE_NS_READ, w(addr), len, 0, 0, 0, 0);
}

int32_t vesk_prepare_shared_buf_for_secure_read(void *addr, uint32_t len) {
    return vesk_syscall(VESK_SYS_PREPARE_SECURE_READ, w(addr), len, 0, 0, 0, 0);
}

VESK_END_C
