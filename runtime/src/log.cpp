/*
 * The log front end every subsystem of the image uses. The message is
 * formatted here, into a bounded stack buffer, and reaches the library only
 * as the argument of a "%s" format, so text from callers or peers is never
 * interpreted as a format by the library or the environment.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vesk/runtime_state.h"
#include "vesk/runtime.h"

namespace {
constexpr size_t kLogLineSize = 120;  // 119 characters and the terminator
}

void vesk_log_printf(uint32_t level, const char *format, ...) {
    const basalt_root *root = vesk_root_slot;
    if (!root || !root->platform_ops || !root->platform_ops->vesk_log_write || !format) return;
    const basalt_slot_vesk_log_write sink = root->platform_ops->vesk_log_write;

    char line[kLogLineSize];
    memset(line, 0, sizeof line);
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink(level, "%s", line);
}
