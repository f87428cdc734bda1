/*
 * Little-endian field access, byte by byte: requests, responses and stored
 * records carry no alignment promise and are never copied as native structs.
 * The loads and stores are support/endian.h's, under tessera's names.
 *
 * Names: km_get_<width>le reads, km_put_<width>le writes.
 */
#ifndef KM_BYTES_H
#define KM_BYTES_H

#include "support/endian.h"
#include "basalt/types.h"

static inline uint32_t km_get_u32le(const uint8_t *p) { return vsup_load_le32(p); }
static inline uint64_t km_get_u64le(const uint8_t *p) { return vsup_load_le64(p); }
static inline void km_put_u32le(uint8_t *p, uint32_t v) { vsup_store_le32(p, v); }
static inline void km_put_u64le(uint8_t *p, uint64_t v) { vsup_store_le64(p, v); }

#endif
