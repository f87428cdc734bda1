/*
 * One key parameter as it travels in a request: 12 bytes, little-endian,
 * no alignment promised.
 *
 *   0   u32 tag (type in bits 28-31)
 *   4   value: ENUM, ENUM_REP, UINT, UINT_REP   u32 at 4
 *              ULONG, ULONG_REP, DATE           u64 at 4
 *              BOOL                             the byte at 4
 *              BYTES, BIGNUM                    u32 data offset at 4, u32 length at 8
 *
 * The record is kept as its bytes; read the fields with the km_get_*le
 * helpers (km_bytes.h).
 */
#ifndef KM_PARAM_TYPES_H
#define KM_PARAM_TYPES_H

#include "basalt/types.h"

VESK_BEGIN_C

enum { KM_PARAM_SIZE = 12 };

typedef struct km_param_t {
    uint8_t bytes[KM_PARAM_SIZE];
} km_param_t;

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(km_param_t) == 12, "a key parameter is 12 bytes");
#endif

#endif
