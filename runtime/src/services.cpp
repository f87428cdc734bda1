/*
 * The environment object and the platform services opened through it: the
 * per-class cache every lookup goes through, the print callback that
 * carries log lines out, random bytes and listener requests.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vesk/app_info.h"
#include "vesk/runtime.h"

namespace {

// Stays empty until vesk_set_env_object runs; while its invoke is null, opens fail with -1 and log
// lines are dropped.
vesk_object g_env;

// Classes with a cache slot, in slot order; any other class has none.
constexpr uint32_t kCachedClasses[] = {17, 12, 15, 11, 43, 16, 28, 48, 45, 20, 51, 25, 19, 23, 255, 53, 54, 52, 21, 26};
constexpr unsigned kCacheSlots = sizeof kCachedClasses / sizeof kCachedClasses[0];
// A slot is empty while its invoke is null. The first successful open fills it, and later lookups
// reuse that object.
vesk_object g_cache[kCacheSlots];

char g_print_buffer[160];

// Maps a class id to its index in the table: 17 gives 0, 12 gives 1, an unlisted id gives -1.
int cache_slot(uint32_t class_id) {
    for (unsigned i = 0; i < kCacheSlots; ++i)
        if (kCachedClasses[i] == class_id) return static_cast<int>(i);
    return -1;
}

void set_buffer(vesk_invoke_arg *a, const void *p, size_t n) {
    a->b.ptr = const_cast<void *>(p);
    a->b.size = n;
}

}  // namespace

VESK_BEGIN_C

void vesk_set_env_object(vesk_invoke_fn invoke, void *context) {
    g_env.invoke = invoke;
    g_env.context = context;
    // The pointer pair is kept beyond the caller's invocation, so a reference is taken for it.
    if (invoke != nullptr) invoke(context, VESK_OP_RETAIN, nullptr, 0);
}

// Clears out before trying, so a failed open leaves an empty object there, not stale pointers.
int32_t vesk_open(uint32_t class_id, vesk_object *out) {
    if (out == nullptr) return -1;
    out->invoke = nullptr;
    out->context = nullptr;
    if (g_env.invoke == nullptr) return -1;
    vesk_invoke_arg args[2];
    set_buffer(&args[0], &class_id, sizeof class_id);
    args[1].o.invoke = nullptr;
    args[1].o.context = nullptr;
    int32_t r = g_env.invoke(g_env.context, VESK_ENV_OP_OPEN, args, VESK_COUNTS(1, 0, 0, 1));
    vesk_object o;
    memcpy(&o, &args[1], sizeof o);
    if (r != 0) return r;
    // A success code without an object counts as failure, so 0 guarantees a callable object.
    if (o.invoke == nullptr) return -1;
    *out = o;
    return 0;
}

vesk_object vesk_get_service_object(uint32_t class_id) {
    vesk_object empty = {nullptr, nullptr};
    int slot = cache_slot(class_id);
    if (slot < 0) return empty;
    // Returned without a retain: callers share the cache's reference, and releasing it would
    // undercut later lookups.
    if (g_cache[slot].invoke != nullptr) return g_cache[slot];
    vesk_object o;
    // Failures are not cached, so the next lookup tries the open again.
    if (vesk_open(class_id, &o) != 0) return empty;
    g_cache[slot] = o;
    return o;
}

void vesk_env_vprintf(const char *format, va_list args) {
    va_list copy;
    // Formatting consumes the copy, leaving the caller's args untouched.
    va_copy(copy, args);
    int n = vsnprintf(g_print_buffer, sizeof g_print_buffer, format, copy);
    va_end(copy);
    if (n < 0 || g_env.invoke == nullptr) return;
    // vsnprintf returns the untruncated length, so it is capped at the 159 characters stored: 200
    // sends 159, 10 sends 10. The terminator is not sent.
    size_t len = static_cast<size_t>(n) < sizeof g_print_buffer - 1 ? static_cast<size_t>(n) : sizeof g_print_buffer - 1;
    vesk_invoke_arg arg;
    set_buffer(&arg, g_print_buffer, len);
    g_env.invoke(g_env.context, VESK_ENV_OP_LOG, &arg, VESK_COUNTS(1, 0, 0, 0));
}

void vesk_env_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vesk_env_vprintf(format, args);
    va_end(args);
}

// Returns the number of bytes delivered, possibly fewer than count, and 0 on failure, so callers
// must compare it with count.
uint32_t vesk_random_bytes(void *buffer, uint32_t count) {
    vesk_object rng = vesk_get_service_object(VESK_CLASS_IRANDOM);
    if (rng.invoke == nullptr) return 0;
    vesk_invoke_arg arg;
    set_buffer(&arg, buffer, count);
    if (rng.invoke(rng.context, 0, &arg, VESK_COUNTS(0, 1, 0, 0)) != 0) return 0;
    // A service never delivers more than it was given room for.
    return arg.b.size < count ? static_cast<uint32_t>(arg.b.size) : count;
}

int32_t vesk_request_service(uint32_t listener_id, const void *request, uint32_t request_len, void *response,
                             uint32_t response_len) {
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IREQUESTSERVICE);
    if (svc.invoke == nullptr) return 1;
    vesk_invoke_arg args[3];
    set_buffer(&args[0], &listener_id, sizeof listener_id);
    set_buffer(&args[1], request, request_len);
    set_buffer(&args[2], response, response_len);
    // Every non-zero service result becomes 1, the same answer as a missing service.
    return svc.invoke(svc.context, 0, args, VESK_COUNTS(2, 1, 0, 0)) == 0 ? 0 : 1;
}

VESK_END_C
