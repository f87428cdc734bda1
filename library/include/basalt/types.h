/*
 * Types shared by every piece that crosses an image boundary: objects and
 * their invocations, results, log levels.
 *
 * Naming: platform-facing types and functions read vesk_<area>_<verb>; the
 * library's own entry, heap and teardown read basalt_; kernel-call ids
 * VESK_SYS_, listener ids VESK_LISTENER_.
 *
 * Every layout here is fixed by the kernel's calling convention, so the
 * 32-bit sizes are pinned below.
 */
#ifndef BASALT_TYPES_H
#define BASALT_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VESK_EXTERN_C extern "C"
#define VESK_BEGIN_C extern "C" {
#define VESK_END_C }
#else
#define VESK_EXTERN_C
#define VESK_BEGIN_C
#define VESK_END_C
#endif

VESK_BEGIN_C

/* Results of every invoke function. */
enum {
    VESK_INVOKE_OK = 0,
    VESK_INVOKE_ERROR = 1,
    VESK_INVOKE_ERROR_INVALID = 2,
};

/* Operations every object understands (only the low 16 bits are compared). */
enum {
    VESK_OP_RETAIN = 0xfffe,
    VESK_OP_RELEASE = 0xffff,
};

/* Log levels, tested as bits against the thread context's log mask. */
enum {
    VESK_LOG_INFO = 1,
    VESK_LOG_ERROR = 8,
    VESK_LOG_FATAL = 16,
};

typedef union vesk_invoke_arg vesk_invoke_arg;

/* invoke(context, operation, argument array, counts) */
typedef int32_t (*vesk_invoke_fn)(void *context, uint32_t op, vesk_invoke_arg *args, uint32_t counts);

typedef struct vesk_object {
    vesk_invoke_fn invoke; /* 0: the empty object */
    void *context;
} vesk_object;

/* One argument entry: a buffer or an object, two pointer-size words.
 * Order in the array: input buffers, output buffers, input objects,
 * output objects. */
union vesk_invoke_arg {
    struct {
        void *ptr;
        size_t size; /* rewritten by the callee for output buffers */
    } b;
    vesk_object o;
};

/* vesk_invoke_counts: four 4-bit counts. */
#define VESK_COUNTS(bi, bo, oi, oo) \
    ((uint32_t)(bi) | ((uint32_t)(bo) << 4) | ((uint32_t)(oi) << 8) | ((uint32_t)(oo) << 12))
#define VESK_COUNTS_BI(c) ((c) & 0xfu)
#define VESK_COUNTS_BO(c) (((c) >> 4) & 0xfu)
#define VESK_COUNTS_OI(c) (((c) >> 8) & 0xfu)
#define VESK_COUNTS_OO(c) (((c) >> 12) & 0xfu)
#define VESK_COUNTS_TOTAL(c) (VESK_COUNTS_BI(c) + VESK_COUNTS_BO(c) + VESK_COUNTS_OI(c) + VESK_COUNTS_OO(c))

/* Kernel-call ids. */
enum {
    VESK_SYS_EXIT_STARTUP = -256,
    VESK_SYS_ABORT = -244,
    VESK_SYS_INVOKE_OBJECT = -243,
    VESK_SYS_THREAD_EXIT = -242,
    VESK_SYS_PREPARE_NS_READ = -250,
    VESK_SYS_PREPARE_SECURE_READ = -249,
    VESK_SYS_RPMB_QUERY = -121,
    VESK_SYS_BULLETIN_READ = -115,
    VESK_SYS_BULLETIN_POST = -114,
    VESK_SYS_SET_BANDWIDTH = -104,
    VESK_SYS_APP_ID = -97,
    VESK_SYS_CFG_GETPROPVAL = -95,
    VESK_SYS_SECURITY_STATE = -75,
    VESK_SYS_STOR_DEVICE_INIT = -35,
    VESK_SYS_STOR_OPEN_PARTITION = -36,
    VESK_SYS_STOR_ADD_PARTITION = -37,
    VESK_SYS_STOR_DEVICE_INFO = -38,
    VESK_SYS_STOR_PARTITION_INFO = -39,
    VESK_SYS_STOR_READ_SECTORS = -40,
    VESK_SYS_STOR_WRITE_SECTORS = -41,
    VESK_SYS_STOR_CLOSE_PARTITION = -44,
    VESK_SYS_SW_FUSE_QUERY = -9,
    VESK_SYS_SW_FUSE_BLOW = -10,
    VESK_SYS_UPTIME_MS = -1,
};

/* Platform service classes opened through the environment object. */
enum {
    VESK_CLASS_ICRYPTO = 11,
    VESK_CLASS_IDEVICEINFO = 12,
    VESK_CLASS_IMEMORYRANGE = 15,
    VESK_CLASS_IRANDOM = 17,
    VESK_CLASS_IAPPMESSAGE = 21,
    VESK_CLASS_ISHAREDBUFFER = 23,
    VESK_CLASS_IFUSEROW = 28,
    VESK_CLASS_IGPMX = 45,
    VESK_CLASS_IREQUESTSERVICE = 48,
};

/* Normal-world listeners reached through IRequestService. */
enum {
    VESK_LISTENER_FS = 10,
    VESK_LISTENER_TIME = 11,
    VESK_LISTENER_YIELD = 0x1100,
    VESK_LISTENER_STORAGE = 0x2001,
    VESK_LISTENER_GPFILE = 0x7000,
    VESK_LISTENER_ZIS = 0x9000,
};

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(vesk_object) == 2 * sizeof(void *), "vesk_object is two words");
static_assert(sizeof(vesk_invoke_arg) == 2 * sizeof(void *), "vesk_invoke_arg is two words");
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vesk_invoke_arg) == 8, "8-byte argument entries in the 32-bit build");
#endif
#endif

#endif
