/*
 * The request reader and answer writer every hook area uses: arguments
 * after the id, read in order (u32/u64 little-endian words and blobs, a u32
 * length then the bytes; any shortfall clears ok), and an answer written
 * from a given offset with writes past the end dropped.
 */
#ifndef KM_HOOKS_ARGS_H
#define KM_HOOKS_ARGS_H

#include "km_bytes.h"
#include "vesk/runtime_state.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace km_hooks {

struct args {
    const uint8_t *p;
    uint32_t left;
    bool ok;
};

struct blob {
    const uint8_t *data;
    uint32_t len;
};

inline uint32_t next_u32(args &a) {
    if (a.left < 4) {
        a.ok = false;
        return 0;
    }
    const uint32_t v = km_get_u32le(a.p);
    a.p += 4;
    a.left -= 4;
    return v;
}

inline uint64_t next_u64(args &a) {
    const uint64_t lo = next_u32(a);
    return lo | (static_cast<uint64_t>(next_u32(a)) << 32);
}

inline blob next_blob(args &a) {
    blob b = {nullptr, 0};
    const uint32_t len = next_u32(a);
    if (!a.ok || len > a.left) {
        a.ok = false;
        return b;
    }
    b.data = a.p;
    b.len = len;
    a.p += len;
    a.left -= len;
    return b;
}

struct out {
    uint8_t *p;
    uint32_t len;
    uint32_t at;
};

inline void put_u32(out &o, uint32_t v) {
    if (o.at <= o.len && o.len - o.at >= 4) km_put_u32le(o.p + o.at, v);
    o.at += 4;
}

inline void put_u64(out &o, uint64_t v) {
    put_u32(o, static_cast<uint32_t>(v));
    put_u32(o, static_cast<uint32_t>(v >> 32));
}

// A null source writes nothing but still moves on (memcpy_bounded skips it).
inline void put_bytes(out &o, const void *src, uint32_t n) {
    if (o.at < o.len) memcpy_bounded(o.p + o.at, o.len - o.at, src, n);
    o.at += n;
}

typedef int32_t (*hook_fn)(uint32_t id, args &a, out &o);

// Runs a hook on the arguments after the id and answers the heap bytes in
// use before (4) and after (8) it, its own words from 12. A hook's failure
// is the answer alone.
inline int32_t run_measured(hook_fn hook, uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp,
                            uint32_t rsp_len) {
    args a = {req + 4, req_len - 4, true};
    out o = {rsp, rsp_len, 12};
    const uint32_t before = vesk_heap_ctx.bytes_in_use;
    const int32_t ret = hook(id, a, o);
    const uint32_t after = vesk_heap_ctx.bytes_in_use;
    if (ret != 0) return ret;
    out head = {rsp, rsp_len, 4};
    put_u32(head, before);
    put_u32(head, after);
    return 0;
}

}  // namespace km_hooks

#endif
