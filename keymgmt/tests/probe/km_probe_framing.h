/*
 * Shared by the framing hooks (km_probe_framing*.cpp) and the tests that
 * read their answers: the hook ids, the flags of the operation-body hooks,
 * and the item tags that name what a parser produced besides the key's
 * parameters (type nibble 0xF: two words; 0xE: bytes).
 */
#ifndef KM_PROBE_FRAMING_H
#define KM_PROBE_FRAMING_H

#include <stdint.h>

enum km_probe_framing_id : uint32_t {
    KM_PROBE_GENKEY = 0x7E010001,
    KM_PROBE_IMPORT = 0x7E010002,
    KM_PROBE_GET_CHARACTERISTICS = 0x7E010003,
    KM_PROBE_EXPORT = 0x7E010004,
    KM_PROBE_DELETE = 0x7E010005,
    KM_PROBE_BEGIN = 0x7E010006,
    KM_PROBE_UPDATE = 0x7E010007,
    KM_PROBE_FINISH = 0x7E010008,
    KM_PROBE_ABORT = 0x7E010009,
    KM_PROBE_UPGRADE = 0x7E01000A,
    KM_PROBE_ATTEST = 0x7E01000B,
    KM_PROBE_CONFIGURE = 0x7E01000C,
    KM_PROBE_DEVICE_IDS = 0x7E01000D,
    KM_PROBE_UPDATE_BODY = 0x7E010100, /* | flags */
    KM_PROBE_FINISH_BODY = 0x7E010200, /* | flags */
    KM_PROBE_CURSOR = 0x7E010010,
    KM_PROBE_PARAM_LIST = 0x7E010011,
    KM_PROBE_RECORD_FREE = 0x7E010020,
    KM_PROBE_HEAP_IN_USE = 0x7E010021,
    KM_PROBE_ALG_OPS = 0x7E010030,
    KM_PROBE_DIGEST_BITS = 0x7E010031,
};

/* Operation-body hooks: the record as an earlier command left it. */
enum {
    KM_PROBE_BODY_AAD_CLOSED = 1,  /* associated data already closed */
    KM_PROBE_BODY_PENDING_AAD = 2, /* pending associated data "PREV" */
    KM_PROBE_BODY_TOKEN = 4,       /* auth token of 69 bytes 0x11 */
};

/* Record hook: which members are set before km_operation_free. */
enum {
    KM_PROBE_FREE_NULL = 1,          /* km_operation_free(NULL) */
    KM_PROBE_FREE_MATERIAL_ONLY = 2, /* key material only */
};

enum km_probe_item : uint32_t {
    KM_PROBE_ALG_PURPOSE = 0xF0000001,
    KM_PROBE_ALG_MODE = 0xF0000002,
    KM_PROBE_ALG_PADDING = 0xF0000003,
    KM_PROBE_ALG_DIGEST = 0xF0000004,
    KM_PROBE_OP_USER_ID = 0xF0000005,
    KM_PROBE_KEY_MATERIAL = 0xF0000010, /* offset in the request, length */
    KM_PROBE_INPUT = 0xF0000011,
    KM_PROBE_SIGNATURE = 0xF0000012,
    KM_PROBE_FORMAT = 0xF0000013,
    KM_PROBE_FOUND = 0xF0000014,
    KM_PROBE_LIST = 0xF0000015, /* entries offset, count */
    KM_PROBE_NOT_BEFORE = 0xE0000001,
    KM_PROBE_NOT_AFTER = 0xE0000002,
};

#ifdef KM_TEST_HOOKS
#include "km_alg_table.h"
#include "km_bytes.h"

/* Answer words written from offset `pos` of a response of `cap` bytes;
 * words past the end are counted but not written. */
struct km_probe_writer {
    uint8_t *out;
    uint32_t cap;
    uint32_t pos;
    uint32_t items;
};

static inline void km_probe_put(km_probe_writer *w, uint32_t v) {
    if (w->pos <= w->cap && w->cap - w->pos >= 4) km_put_u32le(w->out + w->pos, v);
    w->pos += 4;
}

/* 0x7E010020: [4 flags]; see km_probe_framing_record.cpp. */
int32_t km_probe_record_free(const uint8_t *req, uint32_t req_len, km_probe_writer *w);

/* 0x7E010030: [4 algorithm]; answers found, algorithm, slot mask. */
void km_probe_alg_ops(const uint8_t *req, uint32_t req_len, km_probe_writer *w);
#endif

#endif
