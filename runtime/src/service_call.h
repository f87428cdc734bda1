/*
 * Small helpers shared by the service wrappers: filling argument entries,
 * invoking and releasing an object, and the little-endian encoders of the
 * request records the services take.
 */
#ifndef VESK_RUNTIME_SERVICE_CALL_H
#define VESK_RUNTIME_SERVICE_CALL_H

#include <string.h>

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

inline void put_u32le(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put_u64le(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get_u32le(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t get_u64le(const uint8_t *p) {
    return static_cast<uint64_t>(get_u32le(p)) | static_cast<uint64_t>(get_u32le(p + 4)) << 32;
}

}  // namespace vesk_rt

#endif
