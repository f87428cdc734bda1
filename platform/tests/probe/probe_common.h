// What every probe application of the stand-in's tests shares: unaligned
// little-endian words of command buffers, and the answer to a service
// request when the probe offers none.
#pragma once

#include <string.h>

#include "vesk/runtime.h"

namespace probe {

inline uint32_t get_u32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline uint64_t get_u64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline void put_u32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
inline void put_u64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }

// tz_app_get_service's answer for an id the probe does not serve: the
// empty object and result 1.
inline int32_t no_service(vesk_invoke_arg *out) {
    out->o.invoke = nullptr;
    out->o.context = nullptr;
    return 1;
}

}  // namespace probe
