/*
 * The bridge between the gtest sources and the runtime's own allocator,
 * log front end and library stubs. Those carry C++-linkage names (malloc,
 * free, open, read, remove, ...) that would collide with the C library's
 * declarations a gtest source sees, so stub_calls.cpp calls them and exports
 * these vt_ (runtime test) functions instead.
 */
#ifndef VESK_RUNTIME_TESTS_STUB_CALLS_H
#define VESK_RUNTIME_TESTS_STUB_CALLS_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum { VT_MAX_ARGS = 12 };

/* One library stub, and the fake that stands in for its slot. Arguments and
 * results travel as pointer-size words. */
typedef struct vt_probe {
    const char *name;
    unsigned record;        /* root word of the stub's record, 2..8 */
    unsigned word;          /* the slot's word in that record */
    int returns;            /* 0: the stub has no result */
    int fixed;              /* a position the library leaves empty: the stub never looks */
    int unbound_is_arg0;    /* the default is the first argument */
    uintptr_t unbound;      /* the default result otherwise */
    uintptr_t (*call)(void);                /* call the stub with its probe arguments */
    unsigned (*args)(uintptr_t *out);       /* those arguments; returns their count */
    uintptr_t (*bound)(void);               /* what the fake returns */
    void (*bind)(int on);                   /* slot := its fake, or 0 */
} vt_probe;

/* What the last fake called saw. id = record * 64 + word. */
typedef struct vt_call {
    unsigned count;
    unsigned id;
    unsigned argc;
    uintptr_t args[VT_MAX_ARGS];
} vt_call;

enum {
    VT_ROOT_EMPTY = 0,      /* root slot 0 */
    VT_ROOT_NO_RECORDS = 1, /* root present, every record pointer 0 */
    VT_ROOT_TABLES = 2,     /* root and all seven records present */
};

size_t vt_probe_count(void);
const vt_probe *vt_probe_at(size_t i);
/* Zero every record (version words kept) and, with bind_all, bind every
 * slot to its fake. */
void vt_tables_reset(int bind_all);
void vt_root_install(int mode);
const vt_call *vt_last_call(void);
void vt_calls_clear(void);

void *vt_malloc(size_t size);
void vt_free(void *ptr);
void *vt_heap_alloc(size_t size);
void vt_heap_free(void *ptr);
void vt_log(uint32_t level, const char *format, const char *text);

}  // extern "C"

#endif
