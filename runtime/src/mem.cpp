/*
 * Memory and text helpers of the runtime: bounded copies, a wipe that the
 * optimiser cannot remove, a branch-free comparison and strlcpy-style text
 * functions.
 */
#include "vesk/mem.h"

#include <string.h>

#include "support/ct.h"
#include "support/wipe.h"

namespace {

inline size_t min_size(size_t a, size_t b) { return a < b ? a : b; }

size_t text_len(const char *text) { return text ? strlen(text) : 0; }

}  // namespace

size_t memcpy_bounded(void *dst, size_t dst_size, const void *src, size_t src_size) {
    if (!dst || !src) return 0;
    size_t n = min_size(dst_size, src_size);
    memcpy(dst, src, n);
    return n;
}

size_t memmove_bounded(void *dst, size_t dst_size, const void *src, size_t src_size) {
    if (!dst || !src) return 0;
    size_t n = min_size(dst_size, src_size);
    memmove(dst, src, n);
    return n;
}

void *mem_fill(void *dst, int value, size_t len) {
    if (!dst || len == 0) return dst;
    // A fill the compiler keeps, even when the buffer is freed or goes out
    // of scope right after.
    vsup_fill(dst, value & 0xff, len);
    return dst;
}

size_t vesk_strlcpy(char *dst, const char *src, size_t size) {
    size_t len = text_len(src);
    if (dst && size > 0) {
        size_t n = min_size(len, size - 1);
        if (n) memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

size_t vesk_strlcat(char *dst, const char *src, size_t size) {
    size_t len = text_len(src);
    // No terminator within size (or no buffer at all): leave dst alone.
    size_t d = dst ? vesk_strnlen(dst, size) : size;
    if (d == size) return size + len;
    size_t n = min_size(len, size - d - 1);
    if (n) memcpy(dst + d, src, n);
    dst[d + n] = '\0';
    return d + len;
}

size_t vesk_strnlen(const char *text, size_t max) {
    if (!text) return 0;
    size_t n = 0;
    while (n < max && text[n] != '\0') n++;
    return n;
}

int ct_memcmp(const void *a, const void *b, size_t len) {
    if (len == 0) return 0;
    if (!a || !b) return 1;
    return static_cast<int>(vsup_ct_differ(a, b, len));
}
