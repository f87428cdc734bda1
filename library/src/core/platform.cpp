/*
 * Platform layer: the thread context's callbacks, the kernel calls the
 * library makes itself (abort, uptime), the stack guard, and the service
 * road to the platform's random and request services.
 *
 * The thread context is reached only through the thread-pointer register;
 * the library keeps no data of its own, so every field is read afresh.
 */
#include "core/platform.h"

/* Stack-guard word for -mstack-protector-guard=global. It lives in
 * read-only data because the library has no writable data; the leading
 * zero byte stops string overruns from copying a matching value. */
#if UINTPTR_MAX == 0xffffffffu
extern "C" const uintptr_t __stack_chk_guard = 0x00a7e3c5u;
#else
extern "C" const uintptr_t __stack_chk_guard = 0x00a7e3c5d21b94f6ull;
#endif

namespace {

vesk_thread_context *tc() { return vesk_read_thread_pointer(); }

constexpr uint32_t kRequestServiceOp = 0;
constexpr uint32_t kRandomOp = 0;

}  // namespace

extern "C" {

void vesk_abort(void) {
    vesk_syscall(VESK_SYS_ABORT, 0, 0, 0, 0, 0, 0);
    for (;;) {
        __asm__ __volatile__("");
    }
}

uint32_t vesk_uptime_ms32(void) {
    return static_cast<uint32_t>(vesk_syscall(VESK_SYS_UPTIME_MS, 0, 0, 0, 0, 0, 0));
}

void __stack_chk_fail(void) { vesk_abort(); }

void *vesk_malloc(size_t size) {
    vesk_thread_context *t = tc();
    if (t == nullptr || t->malloc_cb == nullptr) return nullptr;
    return t->malloc_cb(size);
}

void vesk_free(void *ptr) {
    vesk_thread_context *t = tc();
    if (ptr == nullptr || t == nullptr || t->free_cb == nullptr) return;
    t->free_cb(ptr);
}

void vesk_vprint(const char *format, va_list args) {
    vesk_thread_context *t = tc();
    if (format == nullptr || t == nullptr || t->print_cb == nullptr) return;
    // The callback may consume its list; the caller keeps its own.
    va_list copy;
    va_copy(copy, args);
    t->print_cb(format, copy);
    va_end(copy);
}

void vesk_print(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    vesk_vprint(format, ap);
    va_end(ap);
}

vesk_object vesk_get_service(uint32_t class_id) {
    vesk_thread_context *t = tc();
    if (t == nullptr || t->get_service_cb == nullptr) return vesk_object{nullptr, nullptr};
    return t->get_service_cb(class_id);
}

int32_t vesk_open_object(uint32_t class_id, vesk_object *out) {
    if (out == nullptr) return -1;
    out->invoke = nullptr;
    out->context = nullptr;
    vesk_thread_context *t = tc();
    if (t == nullptr || t->open_object_cb == nullptr) return -1;
    return t->open_object_cb(class_id, out);
}

int32_t vesk_request_service_sized(uint32_t listener_id, const void *request, uint32_t request_len,
                                   void *response, uint32_t response_len, uint32_t *reply_len) {
    if (reply_len != nullptr) *reply_len = 0;
    vesk_object svc = vesk_get_service(VESK_CLASS_IREQUESTSERVICE);
    if (svc.invoke == nullptr) return 1;

    uint32_t id = listener_id;
    vesk_invoke_arg args[3];
    args[0].b.ptr = &id;
    args[0].b.size = sizeof id;
    args[1].b.ptr = const_cast<void *>(request);
    args[1].b.size = request_len;
    args[2].b.ptr = response;
    args[2].b.size = response_len;
    if (svc.invoke(svc.context, kRequestServiceOp, args, VESK_COUNTS(2, 1, 0, 0)) != VESK_INVOKE_OK) return 1;

    if (reply_len != nullptr) {
        // A size beyond the buffer cannot be true; never let a reader go past it.
        size_t n = args[2].b.size;
        *reply_len = n < response_len ? static_cast<uint32_t>(n) : response_len;
    }
    return 0;
}

int32_t vesk_request_service(uint32_t listener_id, const void *request, uint32_t request_len, void *response,
                             uint32_t response_len) {
    return vesk_request_service_sized(listener_id, request, request_len, response, response_len, nullptr);
}

uint32_t vesk_random_bytes(void *buffer, uint32_t n) {
    vesk_object svc = vesk_get_service(VESK_CLASS_IRANDOM);
    if (svc.invoke == nullptr) return 0;

    vesk_invoke_arg arg;
    arg.b.ptr = buffer;
    arg.b.size = n;
    if (svc.invoke(svc.context, kRandomOp, &arg, VESK_COUNTS(0, 1, 0, 0)) != VESK_INVOKE_OK) return 0;
    // A service claiming more than the buffer holds delivered nothing usable.
    if (arg.b.size > n) return 0;
    return static_cast<uint32_t>(arg.b.size);
}

}  // extern "C"
