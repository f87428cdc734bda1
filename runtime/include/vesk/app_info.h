/*
 * The start-up contract: the application-information record and the
 * objects and invoke loop it announces to the kernel.
 */
#ifndef VESK_APP_INFO_H
#define VESK_APP_INFO_H

#include "basalt/types.h"

VESK_BEGIN_C

typedef struct vesk_app_info {
    uint64_t reserved;        /* 0, never written */
    uint64_t entry_invoke;
    uint64_t thread_entry;
    uint64_t stack_size;
    uint64_t stack_base;
    uint64_t work_area;
    uint64_t work_area_size;
    uint64_t remote_invoke;
    uint64_t metadata;
    uint64_t metadata_len;
    uint64_t thread_context;
    uint64_t thread_context_size;
    uint64_t stack_guard;
    uint64_t stack_guard_size;
} vesk_app_info;

/* The one argument of the legacy command object, exactly 36 bytes. */
typedef struct __attribute__((packed)) vesk_legacy_cmd_desc {
    uint64_t request;
    uint64_t request_len;
    uint64_t response;
    uint64_t response_len;
    uint32_t flags; /* must be 0 */
} vesk_legacy_cmd_desc;

/* What the kernel hands the invoke thread and fills before each wake-up. */
#define VESK_LOOP_MAX_ARGS 60
typedef struct vesk_invoke_loop_record {
    uint32_t op;
    uint32_t counts;
    int32_t result;
    uint32_t release_pending;
    vesk_object wait;
    uint8_t target[2 * sizeof(void *)]; /* a vesk_object, read byte by byte */
    vesk_invoke_arg args[VESK_LOOP_MAX_ARGS];
} vesk_invoke_loop_record;

/* Operations of the runtime's objects. */
enum {
    VESK_ENTRY_OP_START = 0,
    VESK_APP_OP_OPEN = 0,
    VESK_APP_OP_SHUTDOWN = 1,
    VESK_LEGACY_OP_COMMAND = 0,
    VESK_ENV_OP_OPEN = 0,
    VESK_ENV_OP_LOG = 1,
};

#ifndef VESK_INVOKE_STACK_SIZE
#define VESK_INVOKE_STACK_SIZE 0x8000u
#endif
#define VESK_WORK_AREA_SIZE 4096u

/* The application's name and metadata text, fixed when the image is linked:
 * each application defines both (its app_config.cpp). */
extern const char vesk_app_name[];
extern const char vesk_app_metadata[];

vesk_app_info *vesk_build_app_info(void);
int32_t vesk_entry_object_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts);
int32_t vesk_app_object_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts);
int32_t vesk_legacy_cmd_object_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts);
int32_t vesk_remote_object_invoke(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts);
int32_t vesk_runtime_init(uintptr_t library_entry);
int32_t vesk_call_app_startup(void);
int32_t vesk_call_app_teardown(void);
void vesk_legacy_cmd_dispatch(uint64_t request, uint64_t request_len, uint64_t response, uint64_t response_len);
void vesk_invoke_thread_entry(vesk_invoke_loop_record *record);
void vesk_invoke_loop(vesk_invoke_loop_record *record);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(vesk_app_info) == 112, "vesk_app_info is fourteen u64 words");
static_assert(sizeof(vesk_legacy_cmd_desc) == 36, "vesk_legacy_cmd_desc is 36 bytes");
#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(vesk_invoke_loop_record, wait) == 0x10, "loop record: wait object");
static_assert(offsetof(vesk_invoke_loop_record, target) == 0x18, "loop record: target");
static_assert(offsetof(vesk_invoke_loop_record, args) == 0x20, "loop record: arguments");
#endif
#endif

#endif
