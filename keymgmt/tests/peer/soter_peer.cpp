// soter_peer: a small trusted application that takes the SOTER service of
// tessera the way a peer application would, through the kernel's
// IAppService, for tessera's tests.
//
// One command (the legacy command object):
//   request   u32 1, u32 service id, u32 buffer size, u32 where the buffer
//             lives (0 this application's heap, 1 the response after its
//             16-byte head: normal-world memory)
//   response  i32 0, i32 OPEN result, i32 result of op 0 with the one
//             output buffer (not run when OPEN failed), u32 the buffer's
//             size afterwards, then (heap buffer) its bytes as far as the
//             response holds them
#include <string.h>

#include "vesk/app_services.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

VESK_BEGIN_C
extern const char vesk_app_name[] = "soter_peer";
extern const char vesk_app_metadata[] = "n=soter_peer;p=b:0;s=78";
VESK_END_C

namespace {

constexpr uint32_t kFetch = 1;
constexpr uint32_t kHead = 16;
constexpr int32_t kNotRun = -1;

uint32_t get_u32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void put_u32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

void fetch(const uint8_t *req, uint8_t *rsp, uint32_t response_len) {
    const uint32_t service_id = get_u32(req + 4), size = get_u32(req + 8), where = get_u32(req + 12);
    uint8_t *buffer = nullptr;
    if (where == 1) {
        if (size > response_len - kHead) return;
        buffer = rsp + kHead;
    } else {
        buffer = static_cast<uint8_t *>(malloc(size != 0 ? size : 1));
        if (buffer == nullptr) return;
    }
    vesk_object svc;
    const int32_t opened = vesk_open_app_service("tessera", service_id, &svc);
    int32_t invoked = kNotRun;
    vesk_invoke_arg arg;
    arg.b.ptr = buffer;
    arg.b.size = size;
    if (opened == 0) {
        invoked = svc.invoke(svc.context, 0, &arg, VESK_COUNTS(0, 1, 0, 0));
        svc.invoke(svc.context, VESK_OP_RELEASE, nullptr, 0);
    }
    put_u32(rsp + 4, static_cast<uint32_t>(opened));
    put_u32(rsp + 8, static_cast<uint32_t>(invoked));
    put_u32(rsp + 12, static_cast<uint32_t>(arg.b.size));
    if (where != 1) {
        memcpy_bounded(rsp + kHead, response_len - kHead, buffer, size);
        mem_fill(buffer, 0, size);  // it may hold a private key
        free(buffer);
    }
    put_u32(rsp, 0);
}

}  // namespace

VESK_BEGIN_C

void tz_app_startup(void) {}
void tz_app_teardown(void) {}

int32_t tz_app_get_service(uint32_t, vesk_invoke_fn, void *, vesk_invoke_arg *out) {
    out->o.invoke = nullptr;
    out->o.context = nullptr;
    return 1;
}

void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len) {
    auto *req = static_cast<uint8_t *>(request);
    auto *rsp = static_cast<uint8_t *>(response);
    if (response_len < kHead) return;
    put_u32(rsp, static_cast<uint32_t>(-40));
    if (request_len >= 16 && get_u32(req) == kFetch) fetch(req, rsp, response_len);
}

VESK_END_C
