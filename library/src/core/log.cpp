/*
 * Log sink: drops levels outside the thread context's mask, prefixes the
 * caller's format with "<level>name: " and hands it, with the caller's own
 * arguments, to the print callback.
 *
 * The mask is bits 0-5 of log_flags; bits 6-7 belong to the yield switch.
 * The caller's format is expanded only by the print callback, so callers
 * with finished text pass "%s". The application name is not a format: its
 * '%' characters are doubled so they print as themselves.
 */
#include <stdio.h>

#include "core/platform.h"

namespace {

constexpr uint32_t kCombinedBytes = 120;  // at most 119 characters and a NUL
constexpr uint8_t kMaskBits = 0x3f;
constexpr uint8_t kSettableBits = 0x1f;
constexpr uint8_t kYieldBits = 0xc0;

// Appends to a bounded buffer; once full, everything further is dropped.
struct Builder {
    char *buf;
    uint32_t len;
    uint32_t cap;  // characters, terminator excluded

    bool room(uint32_t n) const { return cap - len >= n; }
    void put(char c) {
        if (room(1)) buf[len++] = c;
    }
    void text(const char *s) {
        while (*s != '\0' && room(1)) buf[len++] = *s++;
    }
    void escaped(const char *s) {
        for (; *s != '\0'; ++s) {
            if (*s == '%') {
                // Both halves or neither: a lone '%' would start a conversion.
                if (!room(2)) {
                    cap = len;
                    return;
                }
                buf[len++] = '%';
                buf[len++] = '%';
            } else {
                if (!room(1)) return;
                buf[len++] = *s;
            }
        }
    }
};

}  // namespace

extern "C" {

void vesk_log_write(uint32_t level, const char *format, ...) {
    vesk_thread_context *t = vesk_read_thread_pointer();
    if (t == nullptr || format == nullptr) return;
    level &= 0xffu;
    if ((level & t->log_flags & kMaskBits) == 0) return;

    char combined[kCombinedBytes];
    Builder b{combined, 0, kCombinedBytes - 1};
    char num[8];
    snprintf(num, sizeof num, "<%u>", static_cast<unsigned>(level));
    b.text(num);
    b.escaped(t->app_name != nullptr ? t->app_name : "");
    b.text(": ");
    b.text(format);
    combined[b.len] = '\0';

    va_list ap;
    va_start(ap, format);
    vesk_vprint(combined, ap);
    va_end(ap);
}

void vesk_log_set_mask(uint32_t mask) {
    vesk_thread_context *t = vesk_read_thread_pointer();
    if (t == nullptr) return;
    t->log_flags = static_cast<uint8_t>((t->log_flags & kYieldBits) | (mask & kSettableBits));
}

uint32_t vesk_log_get_mask(void) {
    vesk_thread_context *t = vesk_read_thread_pointer();
    if (t == nullptr) return 0;
    return t->log_flags & kMaskBits;
}

}  // extern "C"
