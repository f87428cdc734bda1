/*
 * The software crypto code's only road to the heap, the memory functions
 * and the random service. The fill is the wipe of every secret, so it must
 * survive dead-store elimination; the comparison runs in time independent
 * of where the buffers differ.
 *
 * A null buffer with a non-zero length is refused with the invalid-argument
 * code instead of being touched.
 */
#include <string.h>

#include "core/platform.h"
#include "core/sw_support.h"
#include "support/ct.h"
#include "support/wipe.h"

extern "C" {

uint32_t vesk_SW_alloc(void **out, uint32_t size) {
    if (out == nullptr || size == 0) return SW_CRYPTO_ERR_INVALID_ARG;
    // Callers test the pointer; an allocation failure is not a result.
    *out = vesk_malloc(size);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_free(void *ptr) {
    vesk_free(ptr);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_memcpy(void *dst, const void *src, uint32_t len) {
    if (len == 0) return SW_CRYPTO_SUCCESS;
    if (dst == nullptr || src == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    memcpy(dst, src, len);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_memset(void *dst, uint32_t byte, uint32_t len) {
    if (len == 0) return SW_CRYPTO_SUCCESS;
    if (dst == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    // A fill the compiler keeps: a wipe before a free is otherwise a dead
    // store.
    vsup_fill(dst, static_cast<int>(byte & 0xffu), len);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_memcmp(const void *a, const void *b, uint32_t len) {
    if (len == 0) return 0;
    if (a == nullptr || b == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    return vsup_ct_differ(a, b, len);
}

void vesk_SW_wipe_free(void *ptr, uint32_t len) { vsup_wipe_free(ptr, len, vesk_free); }

uint32_t vesk_SW_random(void *buffer, uint32_t len) {
    if (buffer == nullptr || len == 0) return SW_CRYPTO_ERR_INVALID_ARG;
    return vesk_random_bytes(buffer, len) == len ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

}  // extern "C"
