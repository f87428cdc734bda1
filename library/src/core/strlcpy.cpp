/*
 * Bounded copy of a NUL-terminated text. The result is the full length of
 * the source, so a result of size or more tells the caller the text was cut.
 */
#include <string.h>

#include "core/platform.h"

extern "C" {

size_t basalt_strlcpy(char *dst, const char *src, size_t size) {
    if (src == nullptr) src = "";
    size_t len = strlen(src);
    if (dst == nullptr || size == 0) return len;
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return len;
}

}  // extern "C"
