/*
 * Little-endian field access, byte by byte: requests, responses and stored
 * records carry no alignment promise and are never copied as native structs.
 *
 * Names: km_get_<width>le reads, km_put_<width>le writes.
 */
#ifndef KM_BYTES_H
#define KM_BYTES_H

#include "basalt/types.h"

static inline uint32_t km_get_u32le(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline uint64_t km_get_u64le(const uint8_t *p) {
    return (uint64_t)km_get_u32le(p) | ((uint64_t)km_get_u32le(p + 4) << 32);
}

static inline void km_put_u32le(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline void km_put_u64le(uint8_t *p, uint64_t v) {
    km_put_u32le(p, (uint32_t)v);
    km_put_u32le(p + 4, (uint32_t)(v >> 32));
}

#endif
