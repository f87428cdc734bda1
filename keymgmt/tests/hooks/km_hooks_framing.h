/*
 * Shared by the framing hooks (km_hooks_framing*.cpp) and the tests that
 * read their answers: the hook ids, the flags of the operation-body hooks,
 * and the item tags that name what a parser produced besides the key's
 * parameters (type nibble 0xF: two words; 0xE: bytes).
 */
#ifndef KM_HOOKS_FRAMING_H
#define KM_HOOKS_FRAMING_H

#include <stdint.h>

enum km_hooks_framing_id : uint32_t {
    KM_HOOK_GENKEY = 0x7E010001,
    KM_HOOK_IMPORT = 0x7E010002,
    KM_HOOK_GET_CHARACTERISTICS = 0x7E010003,
    KM_HOOK_EXPORT = 0x7E010004,
    KM_HOOK_DELETE = 0x7E010005,
    KM_HOOK_BEGIN = 0x7E010006,
    KM_HOOK_UPDATE = 0x7E010007,
    KM_HOOK_FINISH = 0x7E010008,
    KM_HOOK_ABORT = 0x7E010009,
    KM_HOOK_UPGRADE = 0x7E01000A,
    KM_HOOK_ATTEST = 0x7E01000B,
    KM_HOOK_CONFIGURE = 0x7E01000C,
    KM_HOOK_DEVICE_IDS = 0x7E01000D,
    KM_HOOK_UPDATE_BODY = 0x7E010100, /* | flags */
    KM_HOOK_FINISH_BODY = 0x7E010200, /* | flags */
    KM_HOOK_CURSOR = 0x7E010010,
    KM_HOOK_PARAM_LIST = 0x7E010011,
    KM_HOOK_RECORD_FREE = 0x7E010020,
    KM_HOOK_HEAP_IN_USE = 0x7E010021,
    KM_HOOK_ALG_OPS = 0x7E010030,
    KM_HOOK_DIGEST_BITS = 0x7E010031,
};

/* Operation-body hooks: the record as an earlier command left it. */
enum {
    KM_HOOK_BODY_AAD_CLOSED = 1,  /* associated data already closed */
    KM_HOOK_BODY_PENDING_AAD = 2, /* pending associated data "PREV" */
    KM_HOOK_BODY_TOKEN = 4,       /* auth token of 69 bytes 0x11 */
};

/* Record hook: which members are set before km_operation_free. */
enum {
    KM_HOOK_FREE_NULL = 1,          /* km_operation_free(NULL) */
    KM_HOOK_FREE_MATERIAL_ONLY = 2, /* key material only */
};

enum km_hooks_item : uint32_t {
    KM_HOOK_ALG_PURPOSE = 0xF0000001,
    KM_HOOK_ALG_MODE = 0xF0000002,
    KM_HOOK_ALG_PADDING = 0xF0000003,
    KM_HOOK_ALG_DIGEST = 0xF0000004,
    KM_HOOK_OP_USER_ID = 0xF0000005,
    KM_HOOK_KEY_MATERIAL = 0xF0000010, /* offset in the request, length */
    KM_HOOK_INPUT = 0xF0000011,
    KM_HOOK_SIGNATURE = 0xF0000012,
    KM_HOOK_FORMAT = 0xF0000013,
    KM_HOOK_FOUND = 0xF0000014,
    KM_HOOK_LIST = 0xF0000015, /* entries offset, count */
    KM_HOOK_NOT_BEFORE = 0xE0000001,
    KM_HOOK_NOT_AFTER = 0xE0000002,
};

#endif
