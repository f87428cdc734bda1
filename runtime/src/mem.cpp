/*
 * Memory and text helpers of the runtime: bounded copies, a wipe that the
 * optimiser cannot remove, a branch-free comparison and strlcpy-style text
 * functions.
 */
#include "vesk/mem.h"

#include <string.h>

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
    memset(dst, value & 0xff, len);
    // The asm claims to read the filled memory through dst, so the stores
    // stay even when the buffer is freed or goes out of scope right after.
    __asm__ __volatile__("" : : "r"(dst) : "memory");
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
    const uint8_t *pa = static_cast<const uint8_t *>(a);
    const uint8_t *pb = static_cast<const uint8_t *>(b);
    uint32_t acc = 0;
    for (size_t i = 0; i < len; i++) acc |= static_cast<uint32_t>(pa[i] ^ pb[i]);
    // acc is 0..255: 0 - acc has its top bit set exactly when acc is non-zero.
    return static_cast<int>((0u - acc) >> 31);
}
