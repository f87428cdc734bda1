/*
 * Small helpers shared by the service wrappers: filling argument entries,
 * invoking and releasing an object. The request records the services take
 * are little-endian, through support/endian.h.
 */
#ifndef VESK_RUNTIME_SERVICE_CALL_H
#define VESK_RUNTIME_SERVICE_CALL_H

#include <string.h>

#include "support/endian.h"
#include "basalt/types.h"

namespace vesk_rt {

inline void set_buffer(vesk_invoke_arg *a, const void *p, size_t n) {
    a->b.ptr = const_cast<void *>(p);
    a->b.size = n;
}

inline void set_object(vesk_invoke_arg *a, const vesk_object &o) {
    a->o.invoke = o.invoke;
    a->o.context = o.context;
}

inline int32_t call(const vesk_object &o, uint32_t op, vesk_invoke_arg *args, uint32_t counts) {
    return o.invoke(o.context, op, args, counts);
}

inline void release(const vesk_object &o) {
    if (o.invoke != nullptr) o.invoke(o.context, VESK_OP_RELEASE, nullptr, 0);
}

}  // namespace vesk_rt

#endif
