/*
 * The library's platform layer: everything basalt needs from its
 * surroundings comes through the thread context (reached only through the
 * thread-pointer register) or the kernel-call gate. All names are internal
 * to the library; nothing here is exported.
 */
#ifndef BASALT_PLATFORM_H
#define BASALT_PLATFORM_H

#include <stdarg.h>
#include "basalt/thread_context.h"

VESK_BEGIN_C

/* Architecture file: the gate and the thread-pointer read. */
int32_t vesk_syscall(int32_t id, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                     uintptr_t a6);
vesk_thread_context *vesk_read_thread_pointer(void);

__attribute__((noreturn)) void vesk_abort(void);
uint32_t vesk_uptime_ms32(void);
__attribute__((noreturn)) void __stack_chk_fail(void);

void *vesk_malloc(size_t size);
void vesk_free(void *ptr);
void vesk_vprint(const char *format, va_list args);
__attribute__((format(printf, 1, 2))) void vesk_print(const char *format, ...);
vesk_object vesk_get_service(uint32_t class_id);
int32_t vesk_open_object(uint32_t class_id, vesk_object *out);

/* 0 delivered, 1 failed. */
int32_t vesk_request_service(uint32_t listener_id, const void *request, uint32_t request_len, void *response,
                             uint32_t response_len);
/* As vesk_request_service, and *reply_len receives the response size the
 * service wrote back (never more than response_len; 0 when not delivered). */
int32_t vesk_request_service_sized(uint32_t listener_id, const void *request, uint32_t request_len,
                                   void *response, uint32_t response_len, uint32_t *reply_len);
/* Bytes delivered; callers compare with what they asked for. */
uint32_t vesk_random_bytes(void *buffer, uint32_t n);

void cyWait(uint32_t reset);
/* The yield context hanging off the thread context, allocated zeroed on
 * first use; ends the application when that allocation fails. */
void *cyCtx(void);

size_t basalt_strlcpy(char *dst, const char *src, size_t size);

/* Log sink (slot D2) and its mask, used by the library's own code too. */
void vesk_log_write(uint32_t level, const char *format, ...);
void vesk_log_set_mask(uint32_t mask);
uint32_t vesk_log_get_mask(void);

/* Time client (listener 11) and key derivation through ICrypto. */
int32_t vesk_time_get_current(uint64_t *out);
int32_t vesk_time_get_date_time(void *out36);
int32_t vesk_time_is_leap_year(uint32_t year);
int32_t vesk_kdf(const void *key, uint32_t key_len, const void *label, uint32_t label_len, const void *context,
                 uint32_t context_len, void *out, uint32_t out_len);

VESK_END_C

#endif
