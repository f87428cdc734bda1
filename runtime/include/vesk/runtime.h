/*
 * The application runtime as the application sees it: the four hooks it
 * supplies, the kernel-call wrappers, the platform service wrappers, the
 * heap and log front ends. The library stubs are in vesk/basalt_stubs.h and
 * the memory and string helpers in vesk/mem.h.
 *
 * Everything here is internal to one image (hidden visibility): `malloc`
 * and `free` are the image's own and never interpose the C library, so an
 * image's sources include none of the C library's allocation headers.
 */
#ifndef VESK_RUNTIME_H
#define VESK_RUNTIME_H

#include <stdarg.h>

#include "basalt/types.h"

VESK_BEGIN_C

/* Hooks the application supplies. */
void tz_app_startup(void);
void tz_app_teardown(void);
int32_t tz_app_get_service(uint32_t service_id, vesk_invoke_fn caller_invoke, void *caller_context,
                           vesk_invoke_arg *out_object);
void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len);

/* Kernel-call gate and wrappers. */
int32_t vesk_syscall(int32_t id, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5, uintptr_t a6);
void vesk_syscall64(uint64_t *out, int32_t id, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4);
__attribute__((noreturn)) void vesk_abort(void);
__attribute__((noreturn)) void vesk_exit_startup(int32_t status, const void *record);
void vesk_kernel_invoke(uint64_t *out, uint32_t handle, uint32_t op, vesk_invoke_arg *args, uint32_t counts);
uint64_t vesk_read_uptime_ms(void);
int32_t vesk_set_bandwidth(const char *client, uint32_t client_len, uint32_t resource, uint32_t level);
int32_t vesk_read_app_id(void *buffer, uint32_t len);
int32_t vesk_cfg_getpropval(const char *name, uint32_t name_len, void *buffer, uint32_t size, uint32_t *ret_size);
int32_t vesk_read_security_state(uint32_t *state);
int32_t vesk_query_rpmb(uint8_t *usable);
int32_t vesk_blow_sw_fuse(uint32_t fuse_id);
int32_t vesk_query_sw_fuse(uint32_t fuse_id, uint8_t *blown);
int32_t vesk_prepare_shared_buf_for_nosecure_read(void *addr, uint32_t len);
int32_t vesk_prepare_shared_buf_for_secure_read(void *addr, uint32_t len);
void *vesk_read_thread_pointer(void);

/* Platform service objects. */
void vesk_set_env_object(vesk_invoke_fn invoke, void *context);
int32_t vesk_open(uint32_t class_id, vesk_object *out);
vesk_object vesk_get_service_object(uint32_t class_id);
void vesk_env_vprintf(const char *format, va_list args);
__attribute__((format(printf, 1, 2))) void vesk_env_printf(const char *format, ...);
uint32_t vesk_random_bytes(void *buffer, uint32_t count);
int32_t vesk_request_service(uint32_t listener_id, const void *request, uint32_t request_len, void *response,
                             uint32_t response_len);

/* Identity and layout. */
const char *vesk_get_app_name(void);
uintptr_t vesk_stack_region_base(void);
uint32_t vesk_stack_region_size(void);
uintptr_t vesk_heap_region_base(void);
uint32_t vesk_heap_region_size(void);

/* Heap: zero-filled malloc and free over the library heap. */
void *vesk_heap_alloc(size_t size);
void vesk_heap_free(void *ptr);

/* Log front end: formats into 120 bytes, hands the text to the library as "%s". */
__attribute__((format(printf, 2, 3))) void vesk_log_printf(uint32_t level, const char *format, ...);

VESK_END_C

/* The image's own allocator (C++ linkage, hidden): never the C library's. */
void *malloc(size_t size);
void free(void *ptr);

#endif
