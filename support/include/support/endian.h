/*
 * Little- and big-endian loads and stores of 16, 32 and 64 bits on byte
 * pointers: no alignment is assumed and the host's order never shows. The
 * compiler turns each into a single (byte-swapped) move where it can.
 *
 * Names: vsup_load_<le|be><bits> reads, vsup_store_<le|be><bits> writes.
 */
#ifndef VESK_SUPPORT_ENDIAN_H
#define VESK_SUPPORT_ENDIAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

static inline uint16_t vsup_load_le16(const uint8_t *p) { return (uint16_t)(p[0] | (uint32_t)p[1] << 8); }
static inline uint16_t vsup_load_be16(const uint8_t *p) { return (uint16_t)((uint32_t)p[0] << 8 | p[1]); }

static inline uint32_t vsup_load_le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline uint32_t vsup_load_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static inline uint64_t vsup_load_le64(const uint8_t *p) {
    return (uint64_t)vsup_load_le32(p) | (uint64_t)vsup_load_le32(p + 4) << 32;
}
static inline uint64_t vsup_load_be64(const uint8_t *p) {
    return (uint64_t)vsup_load_be32(p) << 32 | (uint64_t)vsup_load_be32(p + 4);
}

static inline void vsup_store_le16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void vsup_store_be16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static inline void vsup_store_le32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
static inline void vsup_store_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static inline void vsup_store_le64(uint8_t *p, uint64_t v) {
    vsup_store_le32(p, (uint32_t)v);
    vsup_store_le32(p + 4, (uint32_t)(v >> 32));
}
static inline void vsup_store_be64(uint8_t *p, uint64_t v) {
    vsup_store_be32(p, (uint32_t)(v >> 32));
    vsup_store_be32(p + 4, (uint32_t)v);
}

#ifdef __cplusplus
}
#endif

#endif
