/*
 * Cooperative yield: long computations call cyWait, which tells the normal
 * world's yield listener that the secure side is still busy once every
 * yield_interval milliseconds.
 *
 * The yield context is an 8-byte block off the thread context holding the
 * clock reading (low 32 bits of the uptime) of the last yield or reset;
 * 0 means nothing recorded. The application frees it at its last release.
 */
#include <string.h>

#include "core/platform.h"
#include "support/endian.h"

namespace {

constexpr uint32_t kYieldCtxBytes = 8;
constexpr uint32_t kYieldRequestBytes = 9;
constexpr uint32_t kYieldResponseBytes = 8;

uint32_t recorded(const void *ctx) {
    uint32_t v;
    memcpy(&v, ctx, sizeof v);
    return v;
}

void record_now(void *ctx) {
    uint32_t now = vesk_uptime_ms32();
    memcpy(ctx, &now, sizeof now);
}

}  // namespace

extern "C" {

void *cyCtx(void) {
    vesk_thread_context *t = vesk_read_thread_pointer();
    if (t->yield_ctx == nullptr) {
        void *ctx = vesk_malloc(kYieldCtxBytes);
        if (ctx == nullptr) {
            vesk_log_write(VESK_LOG_FATAL, "cyCtx::vesk_malloc failed to allocate memory");
            vesk_abort();
        }
        // Zeroed, so the first wait records the time instead of reading garbage.
        memset(ctx, 0, kYieldCtxBytes);
        t->yield_ctx = ctx;
    }
    return t->yield_ctx;
}

void cyWait(uint32_t reset) {
    vesk_thread_context *t = vesk_read_thread_pointer();
    if (t == nullptr || t->log_flags < VESK_LOG_FLAGS_YIELD) return;

    if (reset & 1u) {
        record_now(cyCtx());
        return;
    }

    uint32_t interval = static_cast<uint32_t>(t->yield_interval);
    uint32_t value = static_cast<uint32_t>(t->yield_value);

    void *ctx = cyCtx();
    uint32_t last = recorded(ctx);
    uint32_t elapsed;
    if (last == 0) {
        record_now(ctx);
        elapsed = 0;
    } else {
        uint32_t now = vesk_uptime_ms32();
        elapsed = now >= last ? now - last : now + (0xffffffffu - last);
    }
    if (elapsed < interval || value == 0) return;

    uint8_t request[kYieldRequestBytes];
    vsup_store_le32(request, 0);
    vsup_store_le32(request + 4, value);
    request[8] = 1;
    uint8_t response[kYieldResponseBytes];
    memset(response, 0, sizeof response);

    int32_t r = vesk_request_service(VESK_LISTENER_YIELD, request, sizeof request, response, sizeof response);
    if (r == 0) {
        record_now(ctx);
    } else {
        // Keep the old time so the next wait tries again.
        vesk_log_write(VESK_LOG_ERROR, "cyWait::vesk_request_service failed (ret = %x)", r);
    }
}

}  // extern "C"
