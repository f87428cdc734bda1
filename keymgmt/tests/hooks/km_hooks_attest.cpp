// Test hooks 0x7E06xxxx: the attestation objects written directly, for the
// tests of what ATTEST makes of an object it did not write itself (an
// earlier build's, or a damaged one); the object reads ATTEST makes and
// the heap's peak, for the benchmark. Framing as in km_hooks_args.h.
//
//   0x7E060001  blob object id, blob content -> i32 km_write_attestation_key
//   0x7E060002  u32 algorithm -> i32: the attestation-key object of the
//               algorithm and the eight identifier objects read and freed
//               (the first failure; an identifier not there is skipped)
//   0x7E060003  u32 reset -> u32 bytes in use, u32 peak in use, u32 heap
//               size; reset 1 starts the peak again from what is in use
#include "km_attest.h"
#include "km_errors.h"
#include "km_hooks.h"
#include "km_hooks_args.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime_state.h"

namespace {

using namespace km_hooks;

constexpr int32_t kUnknown = KM_ERROR_INVALID_TAG;
constexpr int32_t kShort = KM_ERROR_INVALID_INPUT_LENGTH;
constexpr uint32_t kObjectIdMax = 64;

int32_t write_object(args &a, out &o) {
    const blob id = next_blob(a), content = next_blob(a);
    if (!a.ok || id.len == 0 || id.len > kObjectIdMax) return kShort;
    char name[kObjectIdMax + 1] = {};
    memcpy_bounded(name, kObjectIdMax, id.data, id.len);
    put_u32(o, static_cast<uint32_t>(km_write_attestation_key(name, content.data, content.len)));
    return 0;
}

int32_t read_one(const char *object) {
    uint8_t *data = nullptr;
    uint32_t size = 0;
    const int32_t ret = km_read_attestation_key(object, &data, &size);
    vsup_wipe_free(data, size, km_free);
    return ret;
}

int32_t read_objects(args &a, out &o) {
    const char *key = km_attest_key_object(next_u32(a));
    if (!a.ok || key == nullptr) return kShort;
    int32_t ret = read_one(key);
    for (const char *object : km_device_id_objects) {
        const int32_t id_ret = read_one(object);
        if (ret == KM_ERROR_OK && id_ret != KM_ERROR_PROVISIONED_OBJECT_UNREADABLE) ret = id_ret;
    }
    put_u32(o, static_cast<uint32_t>(ret));
    return 0;
}

int32_t heap_peak(args &a, out &o) {
    const uint32_t reset = next_u32(a);
    if (!a.ok) return kShort;
    if (reset == 1) vesk_heap_ctx.peak_in_use = vesk_heap_ctx.bytes_in_use;
    put_u32(o, vesk_heap_ctx.bytes_in_use);
    put_u32(o, vesk_heap_ctx.peak_in_use);
    put_u32(o, vesk_heap_ctx.arena_size);
    return 0;
}

int32_t dispatch(uint32_t id, args &a, out &o) {
    switch (id) {
    case 0x7E060001: return write_object(a, o);
    case 0x7E060002: return read_objects(a, o);
    case 0x7E060003: return heap_peak(a, o);
    default: return kUnknown;
    }
}

}  // namespace

VESK_BEGIN_C

int32_t km_hooks_attest(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len) {
    return run_measured(dispatch, id, req, req_len, rsp, rsp_len);
}

VESK_END_C
