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
    memset(dst, static_cast<int>(byte & 0xffu), len);
    // The compiler must assume the filled bytes are read: a wipe before a
    // free is otherwise a dead store.
    __asm__ __volatile__("" : : "r"(dst) : "memory");
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_memcmp(const void *a, const void *b, uint32_t len) {
    if (len == 0) return 0;
    if (a == nullptr || b == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    const uint8_t *pa = static_cast<const uint8_t *>(a);
    const uint8_t *pb = static_cast<const uint8_t *>(b);
    uint32_t acc = 0;
    for (uint32_t i = 0; i < len; ++i) acc |= static_cast<uint32_t>(pa[i] ^ pb[i]);
    // acc is 0..255: its negation has the top bit set exactly when acc is not 0.
    return (0u - acc) >> 31;
}

uint32_t vesk_SW_random(void *buffer, uint32_t len) {
    if (buffer == nullptr || len == 0) return SW_CRYPTO_ERR_INVALID_ARG;
    return vesk_random_bytes(buffer, len) == len ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

}  // extern "C"
