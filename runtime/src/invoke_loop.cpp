/*
 * The invoke thread: wait inside the kernel's wait object, dispatch one
 * invocation at a time. After an invocation that returned objects, the next
 * wake-up releases the output objects the kernel left in the record and
 * dispatches nothing else.
 */
#include <string.h>

#include "vesk/app_info.h"
#include "vesk/runtime.h"

VESK_BEGIN_C

void vesk_invoke_loop(vesk_invoke_loop_record *record) {
    for (;;) {
        vesk_object wait = record->wait;
        if (wait.invoke(wait.context, 0, nullptr, 0) != 0) return;

        uint32_t counts = record->counts;
        if (record->release_pending) {
            vesk_invoke_arg *out = record->args + VESK_COUNTS_BI(counts) + VESK_COUNTS_BO(counts) +
                                   VESK_COUNTS_OI(counts);
            for (uint32_t i = 0; i < VESK_COUNTS_OO(counts); ++i) {
                vesk_object o;
                memcpy(&o, &out[i], sizeof o);
                if (o.invoke != nullptr) o.invoke(o.context, VESK_OP_RELEASE, nullptr, 0);
            }
            record->release_pending = 0;
            continue;
        }

        vesk_object target;
        memcpy(&target, record->target, sizeof target);
        int32_t result = target.invoke(target.context, record->op, record->args, counts);
        record->result = result;
        if (result == VESK_INVOKE_OK && VESK_COUNTS_OO(counts) != 0) record->release_pending = 1;
    }
}

void vesk_invoke_thread_entry(vesk_invoke_loop_record *record) {
    vesk_invoke_loop(record);
    uint64_t ignored;
    vesk_syscall64(&ignored, VESK_SYS_THREAD_EXIT, 0, 0, 0, 0);
    for (;;) {
    }
}

VESK_END_C
