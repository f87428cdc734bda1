/*
 * Test hooks 0x7E01xxxx: request framing, key parameters, the operation
 * record and the algorithm table. Each hook runs one piece of tessera on
 * the hook request itself (the hook id stands where the command id
 * would) and answers 0, so the dispatcher keeps the response; what the
 * piece produced follows the status word:
 *
 *   4  i32 result of the piece
 *   8  u32 item count, then items: u32 tag, u32 a, u32 b; an item whose
 *      type nibble is BYTES (9) or 0xE carries a = length and is followed
 *      by that many bytes padded to a multiple of 4
 *
 * (the cursor, list, record and table hooks answer raw words from offset 8
 * instead, see each). Parser hooks allocate a fresh operation record and
 * free it before answering, so heap accounting before and after a hook
 * shows whether anything leaked.
 *
 *   0x7E010001..0D   deserializeGenKey .. deserializeDeviceIdProvisioning
 *   0x7E0101ff       deserializeOperationBody (UPDATE), flags in the low byte
 *   0x7E0102ff       deserializeOperationBody (FINISH), flags in the low byte
 *   0x7E010010       fetchIndirectData sequence
 *   0x7E010011       deserializeParamList
 *   0x7E010020       km_operation_free wipe and release
 *   0x7E010021       heap bytes in use
 *   0x7E010030/31    km_get_alg_ops / km_digest_bits
 */
#include "km_hooks.h"
#include "km_hooks_framing.h"
#include "km_hooks_framing_writer.h"
#include "km_request_parsers.h"
#include "vesk/runtime_state.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr int32_t kUnknown = -40;

using writer = km_hooks_writer;

void put(writer *w, uint32_t v) { km_hooks_put(w, v); }

void item(writer *w, uint32_t tag, uint32_t a, uint32_t b = 0) {
    put(w, tag);
    put(w, a);
    put(w, b);
    ++w->items;
}

void bytes_item(writer *w, uint32_t tag, const uint8_t *data, uint32_t len) {
    item(w, tag, len);
    for (uint32_t i = 0; i < len; i += 4) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < 4 && i + k < len; ++k) v |= (uint32_t)data[i + k] << (8 * k);
        put(w, v);
    }
}

void opt32(writer *w, uint32_t tag, const km_opt_u32_t &f) {
    if (f.present) item(w, tag, f.value);
}
void opt64(writer *w, uint32_t tag, const km_opt_u64_t &f) {
    if (f.present) item(w, tag, (uint32_t)f.value, (uint32_t)(f.value >> 32));
}
void flag(writer *w, uint32_t tag, uint8_t v) {
    if (v) item(w, tag, v);
}
void buffer(writer *w, uint32_t tag, const km_buffer_t &b) {
    if (b.data != nullptr) bytes_item(w, tag, b.data, b.data_length);
}
void slice(writer *w, uint32_t tag, const km_slice_t &s, const uint8_t *request) {
    if (s.data != nullptr) item(w, tag, (uint32_t)(s.data - request), s.data_length);
}

void encode_key(writer *w, const km_key_context_t &k) {
    const km_tee_params_t &t = k.teeParams;
    const km_sw_params_t &s = k.swParams;
    for (uint32_t i = 0; i < t.purposeCount; ++i) item(w, KM_TAG_PURPOSE, t.purpose[i]);
    opt32(w, KM_TAG_ALGORITHM, t.algorithm);
    opt32(w, KM_TAG_KEY_SIZE, t.keySize);
    for (uint32_t i = 0; i < t.blockModeCount; ++i) item(w, KM_TAG_BLOCK_MODE, t.blockMode[i]);
    for (uint32_t i = 0; i < t.digestCount; ++i) item(w, KM_TAG_DIGEST, t.digest[i]);
    for (uint32_t i = 0; i < t.paddingCount; ++i) item(w, KM_TAG_PADDING, t.padding[i]);
    flag(w, KM_TAG_CALLER_NONCE, t.callerNonce);
    opt32(w, KM_TAG_MIN_MAC_LENGTH, t.minMacLength);
    opt32(w, KM_TAG_EC_CURVE, t.ecCurve);
    opt64(w, KM_TAG_RSA_PUBLIC_EXPONENT, t.rsaPublicExponent);
    flag(w, KM_TAG_INCLUDE_UNIQUE_ID, t.includeUniqueId);
    opt32(w, KM_TAG_BLOB_USAGE_REQUIREMENTS, t.blobUsageRequirements);
    opt32(w, KM_TAG_MIN_SECONDS_BETWEEN_OPS, t.minSecondsBetweenOps);
    opt32(w, KM_TAG_MAX_USES_PER_BOOT, t.maxUsesPerBoot);
    flag(w, KM_TAG_ALL_USERS, t.allUsers);
    for (uint32_t i = 0; i < t.userSecureIdCount; ++i)
        item(w, KM_TAG_USER_SECURE_ID, (uint32_t)t.userSecureId[i], (uint32_t)(t.userSecureId[i] >> 32));
    flag(w, KM_TAG_NO_AUTH_REQUIRED, t.noAuthRequired);
    opt32(w, KM_TAG_USER_AUTH_TYPE, t.userAuthType);
    opt32(w, KM_TAG_AUTH_TIMEOUT, t.authTimeout);
    flag(w, KM_TAG_ALL_APPLICATIONS, t.allApplications);
    flag(w, KM_TAG_EXPORTABLE, t.exportable);
    opt32(w, KM_TAG_ORIGIN, t.origin);
    flag(w, KM_TAG_ROLLBACK_RESISTANT, t.rollbackResistant);
    opt32(w, KM_TAG_OS_VERSION, t.osVersion);
    opt32(w, KM_TAG_OS_PATCHLEVEL, t.osPatchLevel);
    opt64(w, KM_TAG_ACTIVE_DATETIME, s.activeDateTime);
    opt64(w, KM_TAG_ORIGINATION_EXPIRE_DATETIME, s.originationExpireDateTime);
    opt64(w, KM_TAG_USAGE_EXPIRE_DATETIME, s.usageExpireDateTime);
    opt32(w, KM_TAG_USER_ID, s.userId);
    flag(w, KM_TAG_ALLOW_WHILE_ON_BODY, s.allowWhileOnBody);
    opt64(w, KM_TAG_CREATION_DATETIME, s.creationDateTime);
}

bool any_set(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0) return true;
    return false;
}

void encode_operation(writer *w, const km_operation_t &op) {
    encode_key(w, op.keyblob);
    const km_alg_context_t &a = op.algCtx;
    opt32(w, KM_HOOK_ALG_PURPOSE, a.purpose);
    opt32(w, KM_HOOK_ALG_MODE, a.mode);
    opt32(w, KM_HOOK_ALG_PADDING, a.padding);
    opt32(w, KM_HOOK_ALG_DIGEST, a.digest);
    if (a.tag.data_length != 0) item(w, KM_TAG_MAC_LENGTH, a.tag.data_length);
    opt32(w, KM_HOOK_OP_USER_ID, op.userId);
    buffer(w, KM_TAG_NONCE, a.nonce);
    buffer(w, KM_TAG_ASSOCIATED_DATA, a.aad);
    buffer(w, KM_TAG_APPLICATION_ID, op.applicationId);
    buffer(w, KM_TAG_APPLICATION_DATA, op.applicationData);
    buffer(w, KM_TAG_ATTESTATION_APPLICATION_ID, op.attestationApplicationId);
    buffer(w, KM_TAG_ATTESTATION_CHALLENGE, op.attestationChallenge);
    for (uint32_t k = 0; k < KM_DEVICE_ID_KINDS; ++k) buffer(w, KM_TAG_ATTESTATION_ID_BRAND + k, op.deviceIds[k]);
    flag(w, KM_TAG_RESET_SINCE_ID_ROTATION, op.resetSinceIdRotation);
    if (any_set(op.authToken, sizeof op.authToken)) bytes_item(w, KM_TAG_AUTH_TOKEN, op.authToken, sizeof op.authToken);
}

// The two operation-body hooks carry the record's preparation in their low byte.
bool is_body(uint32_t id) { return (id & ~0xffu) == KM_HOOK_UPDATE_BODY || (id & ~0xffu) == KM_HOOK_FINISH_BODY; }

bool is_parser(uint32_t id) { return (id >= KM_HOOK_GENKEY && id <= KM_HOOK_DEVICE_IDS) || is_body(id); }

void prepare(km_operation_t *op, uint32_t flags) {
    if (flags & KM_HOOK_BODY_AAD_CLOSED) op->algCtx.aadClosed = 1;
    if (flags & KM_HOOK_BODY_PENDING_AAD) km_buffer_copy(&op->algCtx.aad, (const uint8_t *)"PREV", 4);
    if (flags & KM_HOOK_BODY_TOKEN) mem_fill(op->authToken, 0x11, sizeof op->authToken);
}

// Runs one parser on a fresh record and encodes what it produced; returns
// the parser's result.
int32_t run_parser(uint32_t id, const uint8_t *req, uint32_t len, writer *w) {
    km_operation_t *op = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (op == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    const uint32_t kind = is_body(id) ? id & ~0xffu : id;
    if (is_body(id)) prepare(op, id & 0xff);

    km_slice_t in = {nullptr, 0}, sig = {nullptr, 0};
    uint32_t format = 0;
    uint8_t not_before[KM_ATTEST_DATE_SIZE] = {0}, not_after[KM_ATTEST_DATE_SIZE] = {0};
    km_operation_t *found = nullptr;
    km_param_list_t list = {nullptr, 0, {nullptr, 0, 0}};
    int32_t ret = kUnknown;
    switch (kind) {
    case KM_HOOK_GENKEY: ret = deserializeGenKey(req, len, op); break;
    case KM_HOOK_IMPORT: ret = deserializeImportKey(req, len, op, &in, &format); break;
    case KM_HOOK_GET_CHARACTERISTICS: ret = deserializeGetCharacteristics(req, len, op); break;
    case KM_HOOK_EXPORT: ret = deserializeExport(req, len, op, &format); break;
    case KM_HOOK_DELETE: ret = deserializeDelete(req, len, op); break;
    case KM_HOOK_BEGIN: ret = deserializeBegin(req, len, op); break;
    case KM_HOOK_UPDATE: ret = deserializeUpdate(req, len, &found, &in); break;
    case KM_HOOK_FINISH: ret = deserializeFinish(req, len, &found, &in, &sig); break;
    case KM_HOOK_ABORT: ret = deserializeAbort(req, len, &found); break;
    case KM_HOOK_UPGRADE: ret = deserializeUpgrade(req, len, op); break;
    case KM_HOOK_ATTEST: ret = deserializeAttest(req, len, op, not_before, not_after); break;
    case KM_HOOK_CONFIGURE: ret = deserializeConfigure(req, len, &list); break;
    case KM_HOOK_DEVICE_IDS: ret = deserializeDeviceIdProvisioning(req, len, op); break;
    case KM_HOOK_UPDATE_BODY: ret = deserializeOperationBody(req, len, op, &in, nullptr); break;
    case KM_HOOK_FINISH_BODY: ret = deserializeOperationBody(req, len, op, &in, &sig); break;
    default: break;
    }

    encode_operation(w, *op);
    slice(w, kind == KM_HOOK_IMPORT ? KM_HOOK_KEY_MATERIAL : KM_HOOK_INPUT, in, req);
    slice(w, KM_HOOK_SIGNATURE, sig, req);
    if ((kind == KM_HOOK_IMPORT && ret == KM_ERROR_OK) || kind == KM_HOOK_EXPORT) item(w, KM_HOOK_FORMAT, format);
    if (kind == KM_HOOK_UPDATE || kind == KM_HOOK_FINISH || kind == KM_HOOK_ABORT)
        item(w, KM_HOOK_FOUND, found != nullptr);
    if (kind == KM_HOOK_ATTEST && ret == KM_ERROR_OK) {
        bytes_item(w, KM_HOOK_NOT_BEFORE, not_before, sizeof not_before);
        bytes_item(w, KM_HOOK_NOT_AFTER, not_after, sizeof not_after);
    }
    if (list.entries != nullptr)
        item(w, KM_HOOK_LIST, (uint32_t)((const uint8_t *)list.entries - req), list.count);
    km_operation_free(op);
    return ret;
}

// [4 min][8 max][12 n][16 n x (offset, length)] over the request itself
// (max at most the request length); answers [8 n] then per fetch
// [i32 result, offset taken or all ones, length, minimum after].
void run_cursor(const uint8_t *req, uint32_t len, writer *w) {
    if (len < 16) return;
    const uint32_t max = km_get_u32le(req + 8) < len ? km_get_u32le(req + 8) : len;
    const uint32_t n = km_get_u32le(req + 12);
    km_serialized_blob_t cursor;
    km_cursor_init(&cursor, req, km_get_u32le(req + 4), max);
    put(w, n);
    for (uint32_t i = 0; i < n && 16 + 8 * (uint64_t)i + 8 <= len; ++i) {
        km_slice_t s = {nullptr, 0};
        const uint8_t *pair = req + 16 + 8 * i;
        const int32_t ret = fetchIndirectData(&cursor, km_get_u32le(pair), km_get_u32le(pair + 4), &s);
        put(w, (uint32_t)ret);
        put(w, s.data != nullptr ? (uint32_t)(s.data - req) : 0xFFFFFFFFu);
        put(w, s.data_length);
        put(w, cursor.minIndirectDataOffset);
    }
}

// [4 list offset][8 count][12 request cursor minimum]; answers [4 result]
// [8 entries offset or all ones][12 count][16 list minimum][20 list maximum].
int32_t run_param_list(const uint8_t *req, uint32_t len, writer *w) {
    if (len < 16) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    const uint32_t min = km_get_u32le(req + 12);
    km_param_list_t list = {nullptr, 0, {nullptr, 0, 0}};
    const int32_t ret =
        deserializeParamList(req, len, km_get_u32le(req + 4), km_get_u32le(req + 8), min < len ? len - min : 0, &list);
    put(w, list.entries != nullptr ? (uint32_t)((const uint8_t *)list.entries - req) : 0xFFFFFFFFu);
    put(w, list.count);
    put(w, list.blob.minIndirectDataOffset);
    put(w, list.blob.maxIndirectDataOffset);
    return ret;
}

}  // namespace

VESK_BEGIN_C

int32_t km_hooks_framing(uint32_t id, const uint8_t *req, uint32_t req_len, uint8_t *rsp, uint32_t rsp_len) {
    if (rsp_len < 12) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    writer w = {rsp, rsp_len, 8, 0};
    const uint32_t arg = req_len >= 8 ? km_get_u32le(req + 4) : 0;
    int32_t ret = KM_ERROR_OK;
    switch (id) {
    case KM_HOOK_CURSOR: run_cursor(req, req_len, &w); break;
    case KM_HOOK_PARAM_LIST: ret = run_param_list(req, req_len, &w); break;
    case KM_HOOK_RECORD_FREE: ret = km_hooks_record_free(req, req_len, &w); break;
    case KM_HOOK_HEAP_IN_USE: put(&w, vesk_heap_ctx.bytes_in_use); break;
    case KM_HOOK_ALG_OPS: km_hooks_alg_ops(req, req_len, &w); break;
    case KM_HOOK_DIGEST_BITS: put(&w, km_digest_bits(arg)); break;
    default:
        if (!is_parser(id)) return kUnknown;
        w.pos = 12;
        ret = run_parser(id, req, req_len, &w);
        km_put_u32le(rsp + 8, w.items);
        break;
    }
    km_put_u32le(rsp + 4, (uint32_t)ret);
    return KM_ERROR_OK;
}

VESK_END_C
