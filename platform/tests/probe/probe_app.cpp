// A probe application for the stand-in's tests: the real runtime with hooks
// that let a test drive each runtime behaviour through command buffers.
//
// Request: u32 command, then its arguments. Response: i32 status, then data.
#include <string.h>

#include "probe_common.h"
#include "vesk/app_info.h"
#include "vesk/basalt_stubs.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"
#include "vesk/runtime_state.h"

VESK_BEGIN_C
extern const char vesk_app_name[] = "probe";
// A const object at namespace scope is private to its source file in C++ unless declared extern,
// and the name and metadata must be visible outside it.
extern const char vesk_app_metadata[] = "n=probe;p=b:0;s=77";
VESK_END_C

namespace {

using probe::get_u32;
using probe::get_u64;
using probe::put_u32;
using probe::put_u64;

// The tests send these numbers as plain literals, so changing one here means changing the tests as
// well.
enum : uint32_t {
    kEcho = 1,
    kLeak = 2,
    kAbort = 3,
    kSmashStack = 4,
    kLog = 5,
    kPassObjects = 6,
    kSpin = 7,
    kReport = 8,
    kBump = 9,
    kRandom = 10,
    kProperty = 11,
    kUptime = 12,
};

// The object test registers its keeping service under this same class number.
constexpr uint32_t kProbeServiceClass = 0x7e;
constexpr uint32_t kProbeServiceId = 0x77;
constexpr uint32_t kFailingServiceId = 0x78;

// An object of this application with its own reference count.
struct ProbeObject {
    uint32_t refs;
};
// Entry 0 is the object handed out for kProbeServiceId; entries 1 to 3 are the ones kPassObjects
// gives away. kReport shows all four counts.
ProbeObject g_objects[4];
uint32_t g_bumps;
uint32_t g_startups;
uint32_t g_teardowns;

// Only the low 16 bits select the operation. A release at 0 leaves the count at 0 instead of
// wrapping, and any other operation succeeds without effect.
int32_t probe_object_invoke(void *context, uint32_t op, vesk_invoke_arg *, uint32_t) {
    auto *o = static_cast<ProbeObject *>(context);
    if ((op & 0xffff) == VESK_OP_RETAIN) ++o->refs;
    if ((op & 0xffff) == VESK_OP_RELEASE && o->refs != 0) --o->refs;
    return 0;
}

// Deliberately runs past its buffer, so only the stack guard sees it.
__attribute__((noinline, no_sanitize("address", "undefined"))) void smash(uint32_t n) {
    volatile char buf[16];
    for (uint32_t i = 0; i < n; ++i) buf[i] = 'x';
    (void)buf[0];  // the writes are what counts; a read keeps the buffer in use
}

}  // namespace

VESK_BEGIN_C

void tz_app_startup(void) { ++g_startups; }

void tz_app_teardown(void) { ++g_teardowns; }

int32_t tz_app_get_service(uint32_t service_id, vesk_invoke_fn, void *, vesk_invoke_arg *out) {
    if (service_id == kProbeServiceId) {
        // The count starts at 1 for the reference that the caller receives; when the caller
        // releases it, the report shows 0.
        g_objects[0].refs = 1;
        out->o.invoke = probe_object_invoke;
        out->o.context = &g_objects[0];
        return 0;
    }
    out->o.invoke = nullptr;
    out->o.context = nullptr;
    // The failing id answers 5, which no other id does, so a test can tell that this hook's own
    // result came back; other unknown ids answer 1.
    return service_id == kFailingServiceId ? 5 : 1;
}

void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len) {
    auto *req = static_cast<uint8_t *>(request);
    auto *rsp = static_cast<uint8_t *>(response);
    // Without room for both words nothing is written, not even a status.
    if (request_len < 4 || response_len < 4) return;
    uint32_t cmd = get_u32(req);
    int32_t status = 0;
    switch (cmd) {
    case kEcho:
        memcpy_bounded(rsp + 4, response_len - 4, req + 4, request_len - 4);
        break;
    case kLeak:
        // The pointer is dropped on purpose: the block stays in use until the teardown, which is
        // what the leak test needs.
        status = malloc(24) != nullptr ? 0 : -1;
        break;
    case kAbort:
        // There is no break, so this case relies on vesk_abort() not returning.
        vesk_abort();
    case kSmashStack:
        smash(request_len >= 8 ? get_u32(req + 4) : 64);
        break;
    case kLog: {
        // u32 level, then the text.
        if (request_len < 8) return;
        char text[400];
        // The size argument is the number of text bytes plus one for the terminator, up to the
        // whole array. With 301 bytes after the level it is 302; from 400 bytes on it is 400,
        // which keeps 399 characters.
        vesk_strlcpy(text, reinterpret_cast<const char *>(req + 8),
                     request_len - 8 < sizeof text ? request_len - 8 + 1 : sizeof text);
        vesk_log_printf(get_u32(req + 4), "%s", text);
        break;
    }
    case kPassObjects: {
        // Hands three objects of this application to the probe service.
        vesk_object svc;
        if (vesk_open(kProbeServiceClass, &svc) != 0) {
            status = -1;
            break;
        }
        vesk_invoke_arg args[3];
        for (int i = 0; i < 3; ++i) {
            // Each object starts with the probe's own reference, so after the call an input the
            // service kept counts 2 and one it did not keep counts 1.
            g_objects[i + 1].refs = 1;
            args[i].o.invoke = probe_object_invoke;
            args[i].o.context = &g_objects[i + 1];
        }
        status = svc.invoke(svc.context, 0, args, VESK_COUNTS(0, 0, 3, 0));
        // The service reference obtained by vesk_open is given back whatever the call returned.
        svc.invoke(svc.context, VESK_OP_RELEASE, nullptr, 0);
        break;
    }
    case kSpin:
        // The empty assembly statement counts as a side effect, so the compiler cannot remove the
        // endless loop.
        for (;;) __asm__ volatile("" ::: "memory");
    case kReport: {
        // bound, refcount, probe object counts, startups, teardowns, bumps,
        // log_flags, yield interval, yield value, heap bytes in use
        if (response_len < 4 + 13 * 4) return;
        const auto *tc = static_cast<const vesk_thread_context *>(vesk_read_thread_pointer());
        // The order must match the Report enum in kernel_fixture.h, which indexes these words:
        // g_bumps, for example, is entry 8, kBumps.
        uint32_t v[13] = {vesk_root_slot != nullptr,
                          vesk_app_refcount,
                          g_objects[0].refs,
                          g_objects[1].refs,
                          g_objects[2].refs,
                          g_objects[3].refs,
                          g_startups,
                          g_teardowns,
                          g_bumps,
                          tc != nullptr ? tc->log_flags : 0xffffffffu,
                          static_cast<uint32_t>(vesk_tc.yield_interval),
                          static_cast<uint32_t>(vesk_tc.yield_value),
                          vesk_heap_ctx.bytes_in_use};
        for (int i = 0; i < 13; ++i) put_u32(rsp + 4 + 4 * i, v[i]);
        break;
    }
    case kBump:
        ++g_bumps;
        break;
    case kRandom: {
        uint32_t n = response_len - 4;
        // The random bytes fill everything after the status, and the status is written here, so
        // the case returns without reaching the common write at the end.
        put_u32(rsp, static_cast<uint32_t>(vesk_random_bytes(rsp + 4, n) == n ? 0 : -1));
        return;
    }
    case kProperty: {
        // The name follows the command; answers the kernel's result, the
        // returned size and the whole 16-byte property buffer.
        char name[64];
        // The size is limited as in kLog. Below, n + 1 passes the name's length with its
        // terminator: 21 for a 20-character name.
        uint32_t n = vesk_strlcpy(name, reinterpret_cast<const char *>(req + 4),
                                  request_len - 4 < sizeof name ? request_len - 4 + 1 : sizeof name);
        uint8_t buf[16];
        // The fill makes bytes the kernel did not write recognisable in the reply.
        mem_fill(buf, 0xee, sizeof buf);
        uint32_t ret_size = 0;
        status = vesk_cfg_getpropval(name, n + 1, buf, sizeof buf, &ret_size);
        if (response_len < 4 + 4 + sizeof buf) return;
        put_u32(rsp + 4, ret_size);
        memcpy(rsp + 8, buf, sizeof buf);
        break;
    }
    case kUptime: {
        uint64_t ms = vesk_read_uptime_ms();
        if (response_len < 12) return;
        memcpy(rsp + 4, &ms, sizeof ms);
        break;
    }
    default:
        status = -40;
    }
    // Cases that break get their status written here; a case that returns earlier because a buffer
    // is too short leaves the status word as it was.
    put_u32(rsp, static_cast<uint32_t>(status));
}

VESK_END_C
