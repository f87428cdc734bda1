/*
 * Request framing: the increasing-offset cursor through which every variable
 * field of a request is fetched, and the view of one key-parameter list.
 *
 * A request is a fixed header of little-endian words followed by variable
 * fields that the header points to with (u32 offset, u32 length) pairs,
 * offsets measured from the start of the request. A parameter list is
 * pointed to by a (u32 list offset, u32 count) pair; its entries are 12
 * bytes each (km_param_t, km_param_types.h) and the data of its BYTES and
 * BIGNUM entries lies after the entries, addressed from the list's start:
 *
 *   request  0          header            list offset
 *            +----------+-----------------+------------------------+------+
 *            | cmd id   | words, pairs    | entry 0 .. entry n-1   | data |
 *            +----------+-----------------+------------------------+------+
 *                                         ^ list base   ^ 12 * n   ^ end
 *
 *   entry    0  u32 tag (type in bits 28-31)
 *            4  ENUM, ENUM_REP, UINT, UINT_REP: u32 | ULONG, ULONG_REP,
 *               DATE: u64 | BOOL: byte | BYTES, BIGNUM: u32 data offset
 *               (from the list base) at 4, u32 data length at 8
 *
 * Every field, in a request and in a list, must lie after the one taken
 * before it: the cursor's minimum only moves forward, so no two fields
 * overlap and none reaches back into the header or the entries. Offsets
 * and lengths are compared without ever forming a sum that could wrap.
 *
 * Names: fetchIndirectData and deserializeParamList keep the names of the
 * system's log texts; the km_param_* accessors read one entry field; the
 * km_request_* and km_list_* helpers are the steps every parser shares.
 */
#ifndef KM_PARAMS_H
#define KM_PARAMS_H

#include "km_bytes.h"
#include "km_keymaster_defs.h"
#include "km_param_types.h"
#include "basalt/types.h"

VESK_BEGIN_C

/* The cursor over one region: the request, or a parameter list. */
typedef struct km_serialized_blob_t {
    const uint8_t *base;            /* start of the region */
    uint32_t minIndirectDataOffset; /* first offset that may still be fetched */
    uint32_t maxIndirectDataOffset; /* end of the region, from base */
} km_serialized_blob_t;

/* A view into a request, valid while the command runs. An absent field is
 * { NULL, 0 }; a field fetched with length 0 points into the request. */
typedef struct km_slice_t {
    const uint8_t *data;
    uint32_t data_length;
} km_slice_t;

/* A buffer owned by the operation record (zero-filled heap block). */
typedef struct km_buffer_t {
    uint8_t *data;
    uint32_t data_length;
} km_buffer_t;

/* One parameter list of a request. Empty: entries NULL and count 0. */
typedef struct km_param_list_t {
    const km_param_t *entries;
    uint32_t count;
    km_serialized_blob_t blob; /* base = first entry, minimum 12 * count */
} km_param_list_t;

/* Entry fields, read byte by byte (entries carry no alignment promise). */
static inline uint32_t km_param_tag(const km_param_t *p) { return km_get_u32le(p->bytes); }
static inline uint32_t km_param_u32(const km_param_t *p) { return km_get_u32le(p->bytes + 4); }
static inline uint64_t km_param_u64(const km_param_t *p) { return km_get_u64le(p->bytes + 4); }
static inline uint8_t km_param_bool(const km_param_t *p) { return p->bytes[4]; }
static inline uint32_t km_param_data_offset(const km_param_t *p) { return km_get_u32le(p->bytes + 4); }
static inline uint32_t km_param_data_length(const km_param_t *p) { return km_get_u32le(p->bytes + 8); }

/* A cursor over [base, base + max) whose first fetchable offset is min. */
void km_cursor_init(km_serialized_blob_t *cursor, const uint8_t *base, uint32_t min, uint32_t max);

/* Takes (offset, length) from the cursor: 0 and the slice (base + offset,
 * length) when min <= offset <= max and length <= max - offset; the minimum
 * then moves to offset + length. Otherwise logs the three offsets and
 * returns KM_ERROR_INVALID_INPUT_LENGTH; the cursor and the slice are left
 * as they were. */
int32_t fetchIndirectData(km_serialized_blob_t *cursor, uint32_t offset, uint32_t length, km_slice_t *out);

/* The list (list offset, count) of a request of request_len bytes, where
 * remaining = max - min of the request cursor: an empty pair (offset or
 * count 0) gives an empty list; otherwise the list must start at or after
 * the request cursor's minimum and inside the request, and hold count
 * entries, else KM_ERROR_INVALID_INPUT_LENGTH. The request cursor does not
 * move (see km_request_skip_list). */
int32_t deserializeParamList(const uint8_t *request, uint32_t request_len, uint32_t list_offset, uint32_t count,
                             uint32_t remaining, km_param_list_t *out);

/* Reads the (offset, length) pair at header offset pair_at and fetches it
 * through the request cursor. */
int32_t km_request_fetch_pair(km_serialized_blob_t *request, uint32_t pair_at, km_slice_t *out);

/* As km_request_fetch_pair for an optional field: an offset of 0 (or, with
 * absent_when_empty, a length of 0) leaves the slice { NULL, 0 } and the
 * cursor unmoved. */
int32_t km_request_fetch_optional(km_serialized_blob_t *request, uint32_t pair_at, uint32_t absent_when_empty,
                                  km_slice_t *out);

/* Reads the (list offset, count) pair at header offset pair_at and builds
 * the list at the request cursor's current position. */
int32_t km_request_take_list(km_serialized_blob_t *request, uint32_t pair_at, km_param_list_t *list,
                             uint32_t *list_offset);

/* After a list has been parsed: later request fields must lie after the
 * list's entries and after every value taken from it. An empty list does
 * not move the cursor. */
void km_request_skip_list(km_serialized_blob_t *request, uint32_t list_offset, const km_param_list_t *list);

/* Fetches the data of a BYTES or BIGNUM entry through the list's cursor. */
int32_t km_list_fetch(km_param_list_t *list, const km_param_t *entry, km_slice_t *out);

/* Fetches the data of a BYTES entry and copies it into a new zero-filled
 * buffer (at least one byte, so that an empty value still marks the field
 * as given). KM_ERROR_INVALID_INPUT_LENGTH or
 * KM_ERROR_MEMORY_ALLOCATION_FAILED; dst is untouched on failure. */
int32_t km_list_copy_bytes(km_param_list_t *list, const km_param_t *entry, km_buffer_t *dst);

/* km_list_copy_bytes for a field that may be given once: `repeated` when
 * dst already holds a value. */
int32_t km_list_copy_once(km_param_list_t *list, const km_param_t *entry, km_buffer_t *dst, int32_t repeated);

/* Copies a slice into a new zero-filled buffer as km_list_copy_bytes. */
int32_t km_buffer_copy(km_buffer_t *dst, const uint8_t *src, uint32_t len);

/* Wipes the buffer's data_length bytes, frees it and clears it. */
void km_buffer_release(km_buffer_t *buffer);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(km_param_t) == 12 && alignof(km_param_t) == 1,
              "a key parameter is 12 bytes at any alignment");
#endif

#endif
