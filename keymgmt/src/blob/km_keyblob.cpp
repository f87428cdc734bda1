/*
 * Key blobs (layout and protection in km_keyblob.h): writing a key into a
 * response, reading one back with its checks, the blob MAC and the
 * encryption of key material under the per-blob key.
 *
 * Both directions work only on secure memory: a blob that comes in is
 * copied into a heap buffer before anything of it is looked at, so the
 * client cannot change bytes between the MAC check and the parse; a blob
 * that goes out is built and authenticated in a heap buffer and copied to
 * the response as a whole, so the MAC covers exactly the bytes written.
 *
 * The parameter header is packed and unpacked by one field walker, so the
 * reader and the writer cannot disagree about an offset.
 */
#include "km_alg_table.h"
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_keyblob.h"
#include "km_key_derivation.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_properties.h"
#include "km_soter.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// Header offsets, each pinned to the field before it.
constexpr uint32_t kMagicAt = 0;
// The fields are packed without padding, so many sit at odd offsets (the key size at 57) and are
// reached only through byte-wise get and put helpers. A blob written under one set of offsets
// cannot be read under another, so moving a field makes stored blobs unreadable.
constexpr uint32_t kMagicHighAt = 4;
constexpr uint32_t kMinorAt = 8;
constexpr uint32_t kMajorAt = 12;
constexpr uint32_t kKeyIdAt = 16;
constexpr uint32_t kTeeCountAt = 24;
constexpr uint32_t kPurposeAt = 28;
// A repeated field keeps room for all its elements and puts the count behind them: five u32
// purposes from 28 end at 48, where the count goes, and the next field starts at 52.
constexpr uint32_t kPurposeCountAt = 48;
constexpr uint32_t kAlgorithmAt = 52;
constexpr uint32_t kKeySizeAt = 57;
constexpr uint32_t kBlockModeAt = 62;
constexpr uint32_t kBlockModeCountAt = 82;
constexpr uint32_t kDigestAt = 86;
constexpr uint32_t kDigestCountAt = 118;
constexpr uint32_t kPaddingAt = 122;
constexpr uint32_t kPaddingCountAt = 154;
constexpr uint32_t kCallerNonceAt = 158;
constexpr uint32_t kMinMacLengthAt = 159;
constexpr uint32_t kEcCurveAt = 164;
constexpr uint32_t kRsaPublicExponentAt = 169;
constexpr uint32_t kIncludeUniqueIdAt = 178;
constexpr uint32_t kBlobUsageAt = 179;
constexpr uint32_t kMinSecondsAt = 184;
constexpr uint32_t kMaxUsesAt = 189;
constexpr uint32_t kAllUsersAt = 194;
constexpr uint32_t kUserSecureIdAt = 195;
constexpr uint32_t kUserSecureIdCountAt = 235;
constexpr uint32_t kNoAuthRequiredAt = 239;
constexpr uint32_t kUserAuthTypeAt = 240;
constexpr uint32_t kAuthTimeoutAt = 245;
constexpr uint32_t kAllApplicationsAt = 250;
constexpr uint32_t kExportableAt = 251;
constexpr uint32_t kOriginAt = 252;
constexpr uint32_t kRollbackResistantAt = 257;
constexpr uint32_t kOsVersionAt = 258;
constexpr uint32_t kOsPatchLevelAt = 263;
// walk_params neither reads nor writes these five bytes. Packing leaves them as the caller's
// buffer had them, and the blob MAC still covers them.
constexpr uint32_t kReservedAt = 268;
constexpr uint32_t kSwCountAt = 273;
constexpr uint32_t kActiveAt = 277;
constexpr uint32_t kOriginationExpireAt = 286;
constexpr uint32_t kUsageExpireAt = 295;
constexpr uint32_t kUserIdAt = 304;
constexpr uint32_t kAllowWhileOnBodyAt = 309;
constexpr uint32_t kCreationAt = 310;
constexpr uint32_t kParamsEnd = 319;

// An optional field has the same size whether present or not, which keeps every later offset
// fixed. An algorithm at 52 has its present byte there and its value at 53 to 56, so the key size
// follows at 57.
constexpr uint32_t kOpt32 = 5;  // present byte + u32
constexpr uint32_t kOpt64 = 9;  // present byte + u64
// The checks below tie each offset to the one before it and to the public constants. Changing a
// capacity such as KM_MAX_DIGESTS stops the build instead of silently shifting the rest of the
// header.
static_assert(kKeyIdAt == KM_KEYBLOB_KEY_ID_AT && kTeeCountAt == KM_KEYBLOB_TEE_COUNT_AT, "key id, count");
static_assert(kPurposeCountAt == kPurposeAt + 4 * KM_MAX_PURPOSES && kAlgorithmAt == kPurposeCountAt + 4, "purpose");
static_assert(kKeySizeAt == kAlgorithmAt + kOpt32 && kBlockModeAt == kKeySizeAt + kOpt32, "algorithm, key size");
static_assert(kBlockModeCountAt == kBlockModeAt + 4 * KM_MAX_BLOCK_MODES && kDigestAt == kBlockModeCountAt + 4,
              "block mode");
static_assert(kDigestCountAt == kDigestAt + 4 * KM_MAX_DIGESTS && kPaddingAt == kDigestCountAt + 4, "digest");
static_assert(kPaddingCountAt == kPaddingAt + 4 * KM_MAX_PADDINGS && kCallerNonceAt == kPaddingCountAt + 4,
              "padding");
static_assert(kMinMacLengthAt == kCallerNonceAt + 1 && kEcCurveAt == kMinMacLengthAt + kOpt32 &&
                  kRsaPublicExponentAt == kEcCurveAt + kOpt32 && kIncludeUniqueIdAt == kRsaPublicExponentAt + kOpt64,
              "mac length .. exponent");
static_assert(kBlobUsageAt == kIncludeUniqueIdAt + 1 && kMinSecondsAt == kBlobUsageAt + kOpt32 &&
                  kMaxUsesAt == kMinSecondsAt + kOpt32 && kAllUsersAt == kMaxUsesAt + kOpt32,
              "usage .. max uses");
static_assert(kUserSecureIdAt == kAllUsersAt + 1 &&
                  kUserSecureIdCountAt == kUserSecureIdAt + 8 * KM_MAX_USER_SECURE_IDS &&
                  kNoAuthRequiredAt == kUserSecureIdCountAt + 4,
              "secure ids");
static_assert(kUserAuthTypeAt == kNoAuthRequiredAt + 1 && kAuthTimeoutAt == kUserAuthTypeAt + kOpt32 &&
                  kAllApplicationsAt == kAuthTimeoutAt + kOpt32 && kExportableAt == kAllApplicationsAt + 1 &&
                  kOriginAt == kExportableAt + 1 && kRollbackResistantAt == kOriginAt + kOpt32,
              "auth .. origin");
static_assert(kOsVersionAt == kRollbackResistantAt + 1 && kOsPatchLevelAt == kOsVersionAt + kOpt32 &&
                  kReservedAt == kOsPatchLevelAt + kOpt32 && kSwCountAt == kReservedAt + 5,
              "os version, patch level, reserved");
static_assert(kSwCountAt == KM_KEYBLOB_SW_COUNT_AT && kActiveAt == kSwCountAt + 4 &&
                  kOriginationExpireAt == kActiveAt + kOpt64 && kUsageExpireAt == kOriginationExpireAt + kOpt64 &&
                  kUserIdAt == kUsageExpireAt + kOpt64 && kAllowWhileOnBodyAt == kUserIdAt + kOpt32 &&
                  kCreationAt == kAllowWhileOnBodyAt + 1 && kParamsEnd == kCreationAt + kOpt64,
              "software parameters");
// The parameters end exactly where the protection fields begin. The MAC is the last header field,
// so key material can start right at KM_KEYBLOB_HEADER_SIZE.
static_assert(kParamsEnd == KM_KEYBLOB_PARAMS_END && KM_KEYBLOB_MATERIAL_OFFSET_AT == kParamsEnd &&
                  KM_KEYBLOB_MATERIAL_LENGTH_AT == KM_KEYBLOB_MATERIAL_OFFSET_AT + 4 &&
                  KM_KEYBLOB_TAG_AT == KM_KEYBLOB_MATERIAL_LENGTH_AT + 4 &&
                  KM_KEYBLOB_IV_AT == KM_KEYBLOB_TAG_AT + KM_KEYBLOB_TAG_SIZE &&
                  KM_KEYBLOB_PLUGIN_OFFSET_AT == KM_KEYBLOB_IV_AT + KM_KEYBLOB_IV_SIZE &&
                  KM_KEYBLOB_PLUGIN_LENGTH_AT == KM_KEYBLOB_PLUGIN_OFFSET_AT + 4 &&
                  KM_KEYBLOB_MAC_AT == KM_KEYBLOB_PLUGIN_LENGTH_AT + 4 &&
                  KM_KEYBLOB_HEADER_SIZE == KM_KEYBLOB_MAC_AT + KM_KEYBLOB_MAC_SIZE,
              "protection fields");

constexpr uint32_t kDerivedKeySize = 32;
constexpr uint32_t kSha256Size = 32;
// Key id (8), root of trust (76) and context text (38) add up to 122. The digest of the
// application values, when there is one, is appended at this offset and makes the input 154 bytes.
constexpr uint32_t kBaseInputSize = 8 + KM_ROOT_OF_TRUST_SIZE + KM_DERIVATION_CONTEXT_TAIL_SIZE;
static_assert(kBaseInputSize == 122, "the per-blob key input is 122 bytes without application binding");
// The two leading words of a plugin record, the magic and a zero, take up these 8 bytes. A record
// has to be longer than that to be accepted.
constexpr uint32_t kSoterRecordMin = 8;

// ---- the field walker -------------------------------------------------------

struct walker {
    // Borrowed, not owned. The field functions do no bounds checks of their own, so this must
    // point to at least a full parameter header.
    uint8_t *h;
    // Selects the direction for the whole walk: true copies from the context to the header, false
    // from the header to the context.
    bool write;
    uint32_t tee;  // counts of the fields written
    uint32_t sw;
    // Set once and never cleared during a walk. The walk carries on to the end, and
    // km_keyblob_unpack_params turns the mark into an error afterwards.
    bool bad;      // read: a repeated field's count above its capacity
};

// The field functions call the trace helpers only while reading. The error level is used for
// ordinary values here, so such a line does not by itself mean a failure.
void trace_u32(const char *name, uint32_t v) {
    vesk_log_printf(VESK_LOG_ERROR, "\"keyblob->%s: %u\"", name, (unsigned)v);
}

void trace_u64(const char *name, uint64_t v) {
    vesk_log_printf(VESK_LOG_ERROR, "\"keyblob->%s: %llu\"", name, (unsigned long long)v);
}

// For fields that are always there: no present byte is stored and neither parameter count changes.
void plain_u32(walker &w, uint32_t at, uint32_t *v, const char *name) {
    if (w.write) {
        km_put_u32le(w.h + at, *v);
    } else {
        *v = km_get_u32le(w.h + at);
        trace_u32(name, *v);
    }
}

void plain_u64(walker &w, uint32_t at, km_u64_t *v, const char *name) {
    if (w.write) {
        km_put_u64le(w.h + at, *v);
    } else {
        *v = km_get_u64le(w.h + at);
        trace_u64(name, *v);
    }
}

// Writing normalises the field. Present 7 with value 256 becomes the bytes 01 00 01 00 00 and adds
// one to the count; an absent field becomes five zero bytes even if the context still holds an old
// value. Reading takes the present byte as it is.
void opt_u32(walker &w, uint32_t at, km_opt_u32_t *f, const char *name, uint32_t *count) {
    if (w.write) {
        const uint8_t present = f->present != 0 ? 1 : 0;
        w.h[at] = present;
        km_put_u32le(w.h + at + 1, present ? f->value : 0);
        *count += present;
    } else {
        f->present = w.h[at];
        f->value = km_get_u32le(w.h + at + 1);
        trace_u32(name, f->value);
    }
}

// Works like opt_u32 with an eight-byte value, so the field takes nine bytes and an absent one is
// written as nine zeros.
void opt_u64(walker &w, uint32_t at, km_opt_u64_t *f, const char *name, uint32_t *count) {
    if (w.write) {
        const uint8_t present = f->present != 0 ? 1 : 0;
        w.h[at] = present;
        km_put_u64le(w.h + at + 1, present ? f->value : 0);
        *count += present;
    } else {
        f->present = w.h[at];
        f->value = km_get_u64le(w.h + at + 1);
        trace_u64(name, f->value);
    }
}

// A flag has no separate present byte: a clear flag and an absent one are the same zero byte, and
// only a set flag is counted. Any nonzero value in the context is written as 1.
void flag(walker &w, uint32_t at, uint8_t *b, const char *name, uint32_t *count) {
    if (w.write) {
        const uint8_t set = *b != 0 ? 1 : 0;
        w.h[at] = set;
        *count += set;
    } else {
        *b = w.h[at];
        trace_u32(name, *b);
    }
}

// The count after a repeated field of cap elements. Written: the count,
// capped, counted as fields. Read: false (count 0, the blob bad) when it is
// above the capacity, so that it is never used as an index.
void rep_count_put(walker &w, uint32_t count_at, uint32_t cap, uint32_t count) {
    // With a capacity of 5 and a count of 7, the header gets 5 and the TEE count grows by 5. The
    // stored count therefore cannot exceed what the reader accepts.
    const uint32_t n = count < cap ? count : cap;
    km_put_u32le(w.h + count_at, n);
    // This adds to the TEE count directly instead of taking a counter as the optional fields do,
    // so a repeated field among the software parameters would be counted in the wrong place.
    w.tee += n;
}

bool rep_count_take(walker &w, uint32_t count_at, uint32_t cap, uint32_t *count, const char *name) {
    const uint32_t n = km_get_u32le(w.h + count_at);
    // A count equal to the capacity is valid, since it is used as an upper bound and not as an
    // index.
    if (n > cap) {
        w.bad = true;
        *count = 0;
        vesk_log_printf(VESK_LOG_ERROR, "\"keyblob->teeParams.%sCount: %u\"", name, (unsigned)n);
        return false;
    }
    *count = n;
    return true;
}

// A repeated u32 field: cap elements, then the count.
void rep_u32(walker &w, uint32_t at, uint32_t *arr, uint32_t cap, uint32_t *count, const char *name) {
    // The count's offset is computed from the capacity and not passed in, so cap must be the same
    // constant that the offset checks above use for this field.
    const uint32_t count_at = at + 4 * cap;
    if (w.write) {
        // All slots are written whatever the count is, so elements past the count also reach the
        // header, with the values the context holds for them.
        for (uint32_t i = 0; i < cap; ++i) km_put_u32le(w.h + at + 4 * i, arr[i]);
        rep_count_put(w, count_at, cap, *count);
        return;
    }
    // The elements are read before the count is checked. This stays in bounds because the loop
    // runs over the fixed capacity and not over a number from the blob.
    for (uint32_t i = 0; i < cap; ++i) arr[i] = km_get_u32le(w.h + at + 4 * i);
    if (!rep_count_take(w, count_at, cap, count, name)) return;
    for (uint32_t i = 0; i < *count; ++i)
        vesk_log_printf(VESK_LOG_ERROR, "\"keyblob->teeParams.%s[%u]: %u\"", name, (unsigned)i, (unsigned)arr[i]);
    vesk_log_printf(VESK_LOG_ERROR, "\"keyblob->teeParams.%sCount: %u\"", name, (unsigned)*count);
}

void rep_u64(walker &w, uint32_t at, km_u64_t *arr, uint32_t cap, uint32_t *count, const char *name) {
    // Each element takes eight bytes here: five secure ids from 195 put the count at 235.
    const uint32_t count_at = at + 8 * cap;
    if (w.write) {
        for (uint32_t i = 0; i < cap; ++i) km_put_u64le(w.h + at + 8 * i, arr[i]);
        rep_count_put(w, count_at, cap, *count);
        return;
    }
    for (uint32_t i = 0; i < cap; ++i) arr[i] = km_get_u64le(w.h + at + 8 * i);
    if (!rep_count_take(w, count_at, cap, count, name)) return;
    for (uint32_t i = 0; i < *count; ++i)
        vesk_log_printf(VESK_LOG_ERROR, "\"keyblob->teeParams.%s[%u]: %llu\"", name, (unsigned)i,
                        (unsigned long long)arr[i]);
    vesk_log_printf(VESK_LOG_ERROR, "\"keyblob->teeParams.%sCount: %u\"", name, (unsigned)*count);
}

// Every parameter field in header order.
void walk_params(walker &w, km_key_context_t *key) {
    km_tee_params_t *t = &key->teeParams;
    km_sw_params_t *s = &key->swParams;
    // These point into the walker, so each optional field or flag adds to the right total: tc for
    // the TEE parameters, sc for the software ones. Passing the wrong one would leave the field
    // intact but falsify both stored counts.
    uint32_t *tc = &w.tee;
    uint32_t *sc = &w.sw;
    // The version fields and the key id are not parameters and go through the plain functions,
    // which leave the counts alone.
    plain_u32(w, kMagicAt, &key->magic, "magic");
    plain_u32(w, kMagicHighAt, &key->magicHigh, "magicHigh");
    plain_u32(w, kMinorAt, &key->minorVersion, "minorVersion");
    plain_u32(w, kMajorAt, &key->majorVersion, "majorVersion");
    plain_u64(w, kKeyIdAt, &key->keyId, "keyId");
    // No counter is passed for a repeated field, because rep_count_put adds its elements to the
    // TEE count itself.
    rep_u32(w, kPurposeAt, t->purpose, KM_MAX_PURPOSES, &t->purposeCount, "purpose");
    opt_u32(w, kAlgorithmAt, &t->algorithm, "teeParams.algorithm", tc);
    opt_u32(w, kKeySizeAt, &t->keySize, "teeParams.keySize", tc);
    rep_u32(w, kBlockModeAt, t->blockMode, KM_MAX_BLOCK_MODES, &t->blockModeCount, "blockMode");
    rep_u32(w, kDigestAt, t->digest, KM_MAX_DIGESTS, &t->digestCount, "digest");
    rep_u32(w, kPaddingAt, t->padding, KM_MAX_PADDINGS, &t->paddingCount, "padding");
    flag(w, kCallerNonceAt, &t->callerNonce, "teeParams.callerNonce", tc);
    opt_u32(w, kMinMacLengthAt, &t->minMacLength, "teeParams.minMacLength", tc);
    opt_u32(w, kEcCurveAt, &t->ecCurve, "teeParams.ecCurve", tc);
    opt_u64(w, kRsaPublicExponentAt, &t->rsaPublicExponent, "teeParams.rsaPublicExponent", tc);
    flag(w, kIncludeUniqueIdAt, &t->includeUniqueId, "teeParams.includeUniqueId", tc);
    opt_u32(w, kBlobUsageAt, &t->blobUsageRequirements, "teeParams.blobUsageRequirements", tc);
    opt_u32(w, kMinSecondsAt, &t->minSecondsBetweenOps, "teeParams.minSecondsBetweenOps", tc);
    opt_u32(w, kMaxUsesAt, &t->maxUsesPerBoot, "teeParams.maxUsesPerBoot", tc);
    flag(w, kAllUsersAt, &t->allUsers, "teeParams.allUsers", tc);
    rep_u64(w, kUserSecureIdAt, t->userSecureId, KM_MAX_USER_SECURE_IDS, &t->userSecureIdCount, "userSecureId");
    flag(w, kNoAuthRequiredAt, &t->noAuthRequired, "teeParams.noAuthRequired", tc);
    opt_u32(w, kUserAuthTypeAt, &t->userAuthType, "teeParams.userAuthType", tc);
    opt_u32(w, kAuthTimeoutAt, &t->authTimeout, "teeParams.authTimeout", tc);
    flag(w, kAllApplicationsAt, &t->allApplications, "teeParams.allApplications", tc);
    flag(w, kExportableAt, &t->exportable, "teeParams.exportable", tc);
    opt_u32(w, kOriginAt, &t->origin, "teeParams.origin", tc);
    flag(w, kRollbackResistantAt, &t->rollbackResistant, "teeParams.rollbackResistant", tc);
    opt_u32(w, kOsVersionAt, &t->osVersion, "teeParams.osVersion", tc);
    opt_u32(w, kOsPatchLevelAt, &t->osPatchLevel, "teeParams.osPatchLevel", tc);
    opt_u64(w, kActiveAt, &s->activeDateTime, "swParams.activeDateTime", sc);
    opt_u64(w, kOriginationExpireAt, &s->originationExpireDateTime, "swParams.originationExpireDateTime", sc);
    opt_u64(w, kUsageExpireAt, &s->usageExpireDateTime, "swParams.usageExpireDateTime", sc);
    opt_u32(w, kUserIdAt, &s->userId, "swParams.userId", sc);
    flag(w, kAllowWhileOnBodyAt, &s->allowWhileOnBody, "swParams.allowWhileOnBody", sc);
    opt_u64(w, kCreationAt, &s->creationDateTime, "swParams.creationDateTime", sc);
    // The totals are known only after the walk, although the TEE count lies in front of its fields
    // at 24. A key with two purposes, an algorithm, a key size and noAuthRequired set gives 2 + 1
    // + 1 + 1 = 5.
    if (w.write) {
        km_put_u32le(w.h + kTeeCountAt, w.tee);
        km_put_u32le(w.h + kSwCountAt, w.sw);
    } else {
        // When reading, the counts come from the header; the walker's own tee and sw stay 0 in
        // this direction.
        key->swParamsCount = km_get_u32le(w.h + kSwCountAt);
        key->teeParamsCount = km_get_u32le(w.h + kTeeCountAt);
        trace_u32("swParamsCount", key->swParamsCount);
        trace_u32("teeParamsCount", key->teeParamsCount);
    }
}

// ---- application binding ------------------------------------------------------

bool given(const km_buffer_t &b) { return b.data != nullptr && b.data_length != 0; }

// Appends a given byte, a little-endian u32 length and the bytes, then moves the position on. The
// length keeps the boundary between fields: id "ab" with data "c" encodes differently from id "a"
// with data "bc". The caller must have reserved 5 bytes plus the length.
void put_field(uint8_t *p, uint32_t *at, const km_buffer_t &b) {
    const uint32_t len = given(b) ? b.data_length : 0;
    p[*at] = given(b) ? 1 : 0;
    km_put_u32le(p + *at + 1, len);
    *at += 5;
    if (len != 0) memcpy_bounded(p + *at, len, b.data, len);
    *at += len;
}

// SHA-256 of the application id and data as the key was made with them.
int32_t application_digest(const km_operation_t *op, uint8_t out[kSha256Size]) {
    const uint32_t id_len = given(op->applicationId) ? op->applicationId.data_length : 0;
    const uint32_t data_len = given(op->applicationData) ? op->applicationData.data_length : 0;
    // The ten fixed bytes are two given bytes and two lengths. Checking by subtraction keeps the
    // sum below from wrapping, which would allocate too little for the copies that follow.
    if (id_len > UINT32_MAX - 10 || data_len > UINT32_MAX - 10 - id_len) return KM_ERROR_INVALID_INPUT_LENGTH;
    // For a three-byte id and no data this is 13: 5 + 3 for the id and 5 zero bytes for the
    // missing data.
    const uint32_t len = 10 + id_len + data_len;
    uint8_t *encoded = static_cast<uint8_t *>(km_zalloc(len));
    if (encoded == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    uint32_t at = 0;
    put_field(encoded, &at, op->applicationId);
    put_field(encoded, &at, op->applicationData);
    const int32_t hashed = km_hash(KM_DIGEST_SHA_2_256, encoded, len, out, kSha256Size);
    // The encoding contains the client's application values, so it is cleared before the memory
    // goes back to the heap, whether or not hashing succeeded.
    mem_fill(encoded, 0, len);
    km_free(encoded);
    return hashed == 0 ? KM_ERROR_OK : KM_ERROR_UNKNOWN_ERROR;
}

// The per-blob key: 32 bytes of the device-bound derivation.
int32_t blob_key(const km_operation_t *op, uint8_t key[kDerivedKeySize]) {
    // One of the two values is enough to bind the key. If only one is given, the other still
    // enters the digest as an absent field.
    const bool bound = given(op->applicationId) || given(op->applicationData);
    const uint32_t input_len = kBaseInputSize + (bound ? kSha256Size : 0);
    uint8_t *input = static_cast<uint8_t *>(km_zalloc(input_len));
    if (input == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    // The input is laid out as key id at 0, root of trust at 8, context text at 84 and the
    // optional digest at 122. Any change in order or content yields a different key, and blobs
    // already protected could not be decrypted.
    km_put_u64le(input, op->keyblob.keyId);
    memcpy_bounded(input + 8, KM_ROOT_OF_TRUST_SIZE, &op->rootOfTrust, sizeof op->rootOfTrust);
    int32_t ret = km_derivation_context_tail(0, input + 8 + KM_ROOT_OF_TRUST_SIZE);
    if (ret == KM_ERROR_OK && bound) ret = application_digest(op, input + kBaseInputSize);
    // The first argument, 0, asks for the derivation without extra iterations. A failure in an
    // earlier step skips it, so no key is made from an incomplete input.
    if (ret == KM_ERROR_OK) ret = getDeviceBoundDerivedKey(0, input, input_len, key, kDerivedKeySize);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE_IN("generate_key_context", ret);
    mem_fill(input, 0, input_len);
    km_free(input);
    return ret;
}

int32_t secret_protection(km_operation_t *op, uint32_t direction, uint8_t *blob) {
    // The algorithm comes from the key context, so when reading, the parameters must be unpacked
    // before this is called. A type without a table entry or without a protection function is
    // refused.
    const km_alg_ops_t *alg = km_get_alg_ops(op->keyblob.teeParams.algorithm.value);
    if (alg == nullptr || alg->encrypt_decrypt_secret == nullptr) return KM_ERROR_UNSUPPORTED_ALGORITHM;
    // The IV and the tag are handed over as pointers into the blob. When encrypting, blob must
    // therefore be the buffer that is later authenticated and copied out.
    return alg->encrypt_decrypt_secret(op, direction, blob + KM_KEYBLOB_IV_AT, KM_KEYBLOB_IV_SIZE,
                                       blob + KM_KEYBLOB_TAG_AT, KM_KEYBLOB_TAG_SIZE);
}

// ---- reading ------------------------------------------------------------------

int32_t copyKeyMaterial(const uint8_t *blob, uint32_t blob_len, km_operation_t *op) {
    const uint32_t offset = km_get_u32le(blob + KM_KEYBLOB_MATERIAL_OFFSET_AT);
    const uint32_t len = km_get_u32le(blob + KM_KEYBLOB_MATERIAL_LENGTH_AT);
    // Subtracting avoids a wrapping sum. With a blob of 1000 bytes, offset 600 and length
    // 0xFFFFFF00, offset + len would wrap to 344 and look valid, while the comparison with the
    // remaining 400 refuses it.
    if (offset > blob_len || len > blob_len - offset) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_INPUT_LENGTH);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    // Decrypting needs at least one byte of material. A blob without any can only be read with
    // decryption switched off.
    if (len == 0) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_KEY_BLOB);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    // The context owns its material, so what it held before is released before the pointer is
    // replaced.
    km_key_material_release(&op->keyblob);
    uint8_t *material = static_cast<uint8_t *>(km_zalloc(len));
    if (material == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    memcpy_bounded(material, len, blob + offset, len);
    // The encrypted bytes are attached to the context first, because the algorithm's protection
    // function works on keyMaterial and turns it into plain material there.
    op->keyblob.keyMaterial = material;
    op->keyblob.key_material_size = len;
    // The IV and the tag are read from the private copy as well.
    uint8_t *mutable_blob = const_cast<uint8_t *>(blob);
    const int32_t ret = secret_protection(op, KM_CIPHER_DECRYPT, mutable_blob);
    if (ret != KM_ERROR_OK) {
        // After a failure the buffer does not hold a usable key, so it is taken out of the context
        // and cannot be mistaken for one.
        km_key_material_release(&op->keyblob);
        KM_LOG_FAILURE(ret);
    }
    return ret;
}

int32_t parse_plugin_info(const uint8_t *blob, uint32_t blob_len, km_operation_t *op) {
    const uint32_t offset = km_get_u32le(blob + KM_KEYBLOB_PLUGIN_OFFSET_AT);
    const uint32_t len = km_get_u32le(blob + KM_KEYBLOB_PLUGIN_LENGTH_AT);
    // Either word being zero means that the blob has no plugin record. This is the normal case for
    // an ordinary key and not an error.
    if (offset == 0 || len == 0) return KM_ERROR_OK;
    km_serialized_blob_t cursor;
    // The cursor is set up with the header size and the blob length, and the record is fetched
    // through it instead of by adding the offset to the blob pointer directly.
    km_cursor_init(&cursor, blob, KM_KEYBLOB_HEADER_SIZE, blob_len);
    km_slice_t record = {nullptr, 0};
    int32_t ret = fetchIndirectData(&cursor, offset, len, &record);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    // The length test has to come first: the two reads after it need eight bytes to be there.
    if (record.data_length <= kSoterRecordMin || km_get_u32le(record.data) != KM_KEYBLOB_SOTER_MAGIC ||
        km_get_u32le(record.data + 4) != 0) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_KEY_BLOB);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    return soter_plugin_deserialize(record.data, record.data_length, op);
}

int32_t requiresBootStateUpgrade(const uint8_t *blob) {
    km_root_of_trust_t rot;
    uint32_t patch_level = 0;
    uint32_t os_version = 0;
    // The root of trust is fetched only because the call returns all three values. It is not
    // compared here; it takes part in the per-blob key instead.
    if (km_get_root_of_trust(&rot, &patch_level, &os_version) != KM_ERROR_OK) return KM_ERROR_UNKNOWN_ERROR;
    // The added 1 skips the present byte, so the values are read at 264 and 259. The packer writes
    // an absent field as zero, and it is then compared as zero.
    const uint32_t blob_patch_level = km_get_u32le(blob + kOsPatchLevelAt + 1);
    const uint32_t blob_os_version = km_get_u32le(blob + kOsVersionAt + 1);
    // Only equality counts: a blob with a higher patch level than the device's is answered with
    // KM_ERROR_KEY_REQUIRES_UPGRADE just like one with a lower level.
    if (blob_patch_level != patch_level) {
        KM_LOG_BOUND(blob_patch_level, "==", patch_level);
        return KM_ERROR_KEY_REQUIRES_UPGRADE;
    }
    if (blob_os_version != os_version) {
        KM_LOG_BOUND(blob_os_version, "==", os_version);
        return KM_ERROR_KEY_REQUIRES_UPGRADE;
    }
    return KM_ERROR_OK;
}

bool field_is(const uint8_t *blob, uint32_t at, uint32_t expected) {
    const uint32_t found = km_get_u32le(blob + at);
    if (found == expected) return true;
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u: 0x%x %s 0x%x", "keyBlobRequiresUpgrade", (unsigned)__LINE__,
                    (unsigned)found, "==", (unsigned)expected);
    return false;
}


int32_t write_blob_response(uint32_t blob_offset, uint8_t *response, uint32_t response_len,
                            km_operation_t *operation, const char *name) {
    uint32_t end = 0;
    uint32_t len = 0;
    // This has to come before the header words are written, because serializeCommon clears the
    // whole response first.
    const int32_t ret = serializeCommon(blob_offset, response, response_len, operation, &end, &len);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE_IN(name, ret);
        return ret;
    }
    // The words at 4, 8 and 12 tell where the blob ends, where it starts and how long it is: a
    // 500-byte blob at offset 16 gives 516, 16 and 500. The word at 0 stays zero here. The blob
    // must start at 16 or later, or these writes would damage it.
    km_put_u32le(response + 4, end);
    km_put_u32le(response + 8, blob_offset);
    km_put_u32le(response + 12, len);
    return KM_ERROR_OK;
}
}  // namespace

VESK_BEGIN_C

void km_keyblob_pack_params(const km_key_context_t *key, uint8_t header[KM_KEYBLOB_HEADER_SIZE]) {
    // Both counts start at 0 for each pack. Only the parameter part of the header is written; the
    // offsets, tag, IV and MAC after it are filled in by serializeCommon.
    walker w = {header, true, 0, 0, false};
    // The writer only reads the context.
    walk_params(w, const_cast<km_key_context_t *>(key));
}

int32_t km_keyblob_unpack_params(const uint8_t header[KM_KEYBLOB_HEADER_SIZE], km_key_context_t *key) {
    // The reader only reads the header.
    walker w = {const_cast<uint8_t *>(header), false, 0, 0, false};
    // When a count is out of range, the other fields have already been stored in key, so after an
    // error its contents must not be used.
    walk_params(w, key);
    if (w.bad) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_KEY_BLOB);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    return KM_ERROR_OK;
}

// In mode 0 mac receives the result, in mode 1 it holds the expected value. The data must have
// zeros in its own MAC field, as the writer computes the MAC before it is stored there.
int32_t hmacVerifyKeyBlob(uint32_t mode, const uint8_t *data, uint32_t data_len, uint8_t *mac, uint32_t mac_len) {
    if (mode > 1 || mac == nullptr || (data == nullptr && data_len != 0)) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_ARGUMENT);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint8_t key[kDerivedKeySize];
    int32_t ret = getDerivedKey(KM_DERIVED_KEY_BLOB_MAC, key, sizeof key);
    // The length must match exactly; a longer buffer is refused as well as a shorter one.
    if (ret == KM_ERROR_OK && mac_len != KM_KEYBLOB_MAC_SIZE) {
        KM_LOG_BOUND(mac_len, "==", KM_KEYBLOB_MAC_SIZE);
        ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    if (ret == KM_ERROR_OK)
        ret = km_mac_store_or_compare(mode, KM_DIGEST_SHA_2_256, key, sizeof key, data, data_len, mac, mac_len,
                                      KM_KEYBLOB_MAC_SIZE);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    // Reached on success and on failure alike, so the derived key does not stay on the stack.
    mem_fill(key, 0, sizeof key);
    return ret;
}

// The blob must be a writable private copy, because its MAC field is zeroed for the check. The
// field is restored only on success; after a failure it stays zero. The MAC covers all of
// blob_len, so even one extra trailing byte makes a valid blob fail.
int32_t isKm20Blob(uint8_t *blob, uint32_t blob_len) {
    if (blob == nullptr || blob_len < KM_KEYBLOB_HEADER_SIZE) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_KEY_BLOB);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    uint8_t mac[KM_KEYBLOB_MAC_SIZE];
    memcpy_bounded(mac, sizeof mac, blob + KM_KEYBLOB_MAC_AT, KM_KEYBLOB_MAC_SIZE);
    mem_fill(blob + KM_KEYBLOB_MAC_AT, 0, KM_KEYBLOB_MAC_SIZE);
    const int32_t ret = hmacVerifyKeyBlob(1, blob, blob_len, mac, sizeof mac);
    if (ret == KM_ERROR_OK) memcpy_bounded(blob + KM_KEYBLOB_MAC_AT, KM_KEYBLOB_MAC_SIZE, mac, sizeof mac);
    mem_fill(mac, 0, sizeof mac);
    return ret;
}

// The MAC is checked first, so version and boot state are judged only on an authenticated header.
// With check 0 the result is that of the MAC check alone.
int32_t keyBlobRequiresUpgrade(uint8_t *blob, uint32_t blob_len, uint32_t check) {
    int32_t ret = isKm20Blob(blob, blob_len);
    if (ret != KM_ERROR_OK || check == 0) return ret;
    // Every field is looked at, so each mismatch is logged.
    bool current = field_is(blob, kMagicAt, KM_KEYBLOB_MAGIC);
    // The call stands to the left of &&, so it runs even when an earlier field already differed.
    // The other way round, the first mismatch would suppress the remaining log lines.
    current = field_is(blob, kMagicHighAt, 0) && current;
    current = field_is(blob, kMinorAt, KM_KEYBLOB_MINOR_VERSION) && current;
    current = field_is(blob, kMajorAt, KM_KEYBLOB_MAJOR_VERSION) && current;
    if (!current) return KM_ERROR_KEY_REQUIRES_UPGRADE;
    ret = requiresBootStateUpgrade(blob);
    if (ret != KM_ERROR_OK)
        vesk_log_printf(VESK_LOG_ERROR, "%s: requiresBootStateUpgrade failed with ret: %d", __func__, (int)ret);
    return ret;
}

// Reads a blob into the operation. To decrypt, the operation must already carry the root of trust
// and the application id and data the key was made with, since these enter the per-blob key. Only
// the value 1 for decrypt recovers the material.
int32_t deserializeKeyBlobCommon(const uint8_t *blob, uint32_t blob_len, km_operation_t *operation, uint32_t decrypt,
                                 uint32_t check) {
    if (operation == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_UNEXPECTED_NULL_POINTER);
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    // A blob that consists of the header alone is refused too, hence <= and not <.
    if (blob == nullptr || blob_len <= KM_KEYBLOB_HEADER_SIZE) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_KEY_BLOB);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    // From here on the client's buffer is read once, into secure memory.
    uint8_t *copy = static_cast<uint8_t *>(km_zalloc(blob_len));
    if (copy == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    memcpy_bounded(copy, blob_len, blob, blob_len);

    // The order matters: authenticate, unpack, decrypt, then parse the plugin record, with
    // decryption relying on the unpacked algorithm and key id. A blob that needs an upgrade stops
    // here with nothing unpacked, so an outdated blob can be read only with check 0.
    int32_t ret = keyBlobRequiresUpgrade(copy, blob_len, check);
    if (ret == KM_ERROR_OK) ret = km_keyblob_unpack_params(copy, &operation->keyblob);
    if (ret == KM_ERROR_OK && decrypt == 1) ret = copyKeyMaterial(copy, blob_len, operation);
    if (ret == KM_ERROR_OK) ret = parse_plugin_info(copy, blob_len, operation);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);

    // The copy is cleared and freed on every outcome, so nothing kept in the operation may point
    // into it. This is why copyKeyMaterial gives the material a buffer of its own.
    mem_fill(copy, 0, blob_len);
    km_free(copy);
    return ret;
}

// Works in place: data is replaced by its encrypted or decrypted form. When decrypting, iv and tag
// must be those stored with the blob.
int32_t encryptDecryptKeyBlob(uint32_t direction, uint8_t *data, uint32_t data_len, uint8_t *iv, uint32_t iv_len,
                              uint8_t *tag, uint32_t tag_len, km_operation_t *operation) {
    const char *step = direction == KM_CIPHER_ENCRYPT ? "encryptKeyBlob" : "decryptKeyBlob";
    if (operation == nullptr || iv == nullptr || tag == nullptr || (data == nullptr && data_len != 0)) {
        KM_LOG_FAILURE_IN(step, KM_ERROR_UNEXPECTED_NULL_POINTER);
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    uint32_t bits = 0;
    int32_t ret = get_use_128_256(&bits);
    // Only these two sizes are accepted, so bits / 8 below is 16 or 32 and never exceeds the
    // 32-byte key buffer. For 128 bits just the first half of the derived key is used.
    if (ret == KM_ERROR_OK && bits != 128 && bits != 256) ret = KM_ERROR_UNSUPPORTED_KEY_SIZE;
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE_IN(step, ret);
        return ret;
    }
    uint8_t key[kDerivedKeySize];
    ret = blob_key(operation, key);
    if (ret == KM_ERROR_OK) {
        ret = KM2_Cipher_keyBlob(direction, key, bits / 8, iv, iv_len, tag, tag_len, data, data_len);
        // The library answers a tag that does not verify (other device,
        // root of trust, key id or application values) with its own code.
        if (ret > 0) ret = direction == KM_CIPHER_DECRYPT ? KM_ERROR_INVALID_KEY_BLOB : KM_ERROR_UNKNOWN_ERROR;
    }
    mem_fill(key, 0, sizeof key);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE_IN(step, ret);
    return ret;
}

// Checks that the header and material fit behind blob_offset. Without material_len only the offset
// itself is checked.
int32_t km_keyblob_check_room(uint32_t response_len, uint32_t blob_offset, const uint32_t *material_len) {
    if (response_len < blob_offset) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: rsplen less than required length rsplen:%u", "serializeCommon",
                        (unsigned)response_len);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    if (material_len == nullptr) return KM_ERROR_OK;
    const uint32_t space = response_len - blob_offset;
    // The first comparison protects the subtraction in the second: with 100 bytes of space and 120
    // of material, the difference would wrap to 4294967276 and appear to be plenty.
    if (*material_len <= space && space - *material_len >= KM_KEYBLOB_HEADER_SIZE) return KM_ERROR_OK;
    // This sum is only for the log line and is capped at the largest u32 so that it does not show
    // a small wrapped number.
    const uint32_t required =
        *material_len > UINT32_MAX - KM_KEYBLOB_HEADER_SIZE ? UINT32_MAX : KM_KEYBLOB_HEADER_SIZE + *material_len;
    vesk_log_printf(VESK_LOG_ERROR, "%s: rsplen less than required length rsplen: %u required_len: %u",
                    "serializeKeyBlob", (unsigned)space, (unsigned)required);
    return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
}

// Builds the blob in the order header, IV, encrypted material, plugin record, MAC. The outputs
// end_offset and blob_len are set only on success, and the operation keeps ownership of its plain
// key.
int32_t serializeCommon(uint32_t blob_offset, uint8_t *response, uint32_t response_len, km_operation_t *operation,
                        uint32_t *end_offset, uint32_t *blob_len) {
    if (response == nullptr || operation == nullptr || end_offset == nullptr || blob_len == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_UNEXPECTED_NULL_POINTER);
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    // Clearing first means that any later failure leaves zeros in the response and neither old
    // contents nor part of a blob.
    mem_fill(response, 0, response_len);
    km_key_context_t *key = &operation->keyblob;
    const uint32_t material_len = key->key_material_size;
    const int32_t room = km_keyblob_check_room(response_len, blob_offset, &material_len);
    if (room != KM_ERROR_OK) return room;
    if (key->keyMaterial == nullptr && material_len != 0) {
        KM_LOG_FAILURE_IN("serializeKeyBlob", KM_ERROR_UNEXPECTED_NULL_POINTER);
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }

    // This cannot overflow, because the room check has shown that header and material fit into the
    // response. At this point total does not include a plugin record; soter_plugin_serialize
    // updates it.
    uint32_t total = KM_KEYBLOB_HEADER_SIZE + material_len;
    const uint32_t allocated = total + soter_plugin_size(operation, total);
    uint8_t *blob = static_cast<uint8_t *>(km_zalloc(allocated));
    if (blob == nullptr) {
        KM_LOG_FAILURE_IN("serializeKeyBlob", KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    km_keyblob_pack_params(key, blob);

    int32_t ret = KM_ERROR_OK;
    // Each call draws a new IV, so writing the same key twice does not reuse one. It must be in
    // place before the encryption below, which reads it from the blob. The generator returns the
    // number of bytes delivered, and fewer than asked for is a failure.
    if (km_platform_prng_getdata(blob + KM_KEYBLOB_IV_AT, KM_KEYBLOB_IV_SIZE) != KM_KEYBLOB_IV_SIZE)
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    if (ret == KM_ERROR_OK) {
        // The material is encrypted in the private blob itself: the
        // algorithm protects whatever keyMaterial points to, and the
        // operation keeps its plain copy.
        if (material_len != 0) memcpy_bounded(blob + KM_KEYBLOB_HEADER_SIZE, material_len, key->keyMaterial, material_len);
        uint8_t *plain = key->keyMaterial;
        // With no material the pointer is null, so the algorithm is not given an address past the
        // header as if there were data.
        key->keyMaterial = material_len != 0 ? blob + KM_KEYBLOB_HEADER_SIZE : nullptr;
        ret = secret_protection(operation, KM_CIPHER_ENCRYPT, blob);
        // Put back before the result is looked at. Otherwise a failed encryption would leave the
        // operation pointing into a buffer that is freed below.
        key->keyMaterial = plain;
        if (ret != KM_ERROR_OK) KM_LOG_FAILURE_IN("encryptKeyBlob", ret);
    }
    if (ret == KM_ERROR_OK) {
        // These words are set before the MAC is computed, so it covers them. Material always
        // starts directly after the header in a blob written here.
        km_put_u32le(blob + KM_KEYBLOB_MATERIAL_OFFSET_AT, KM_KEYBLOB_HEADER_SIZE);
        km_put_u32le(blob + KM_KEYBLOB_MATERIAL_LENGTH_AT, material_len);
        // A SOTER key's record follows the material; a record that is not
        // one is refused.
        if (key->soterKey != nullptr && !is_soter_key(operation)) ret = KM_ERROR_INVALID_KEY_BLOB;
        else if (is_soter_key(operation))
            ret = soter_plugin_serialize(blob, operation, response_len - blob_offset - total, &total);
    }
    if (ret == KM_ERROR_OK) {
        uint8_t mac[KM_KEYBLOB_MAC_SIZE];
        // The MAC comes last, once every other byte is final, and its own field has not been
        // written yet. It covers total bytes and not the allocated size, as the reader is given
        // only the former.
        ret = hmacVerifyKeyBlob(0, blob, total, mac, sizeof mac);
        if (ret == KM_ERROR_OK) memcpy_bounded(blob + KM_KEYBLOB_MAC_AT, KM_KEYBLOB_MAC_SIZE, mac, sizeof mac);
        mem_fill(mac, 0, sizeof mac);
    }
    if (ret == KM_ERROR_OK) {
        memcpy_bounded(response + blob_offset, response_len - blob_offset, blob, total);
        *end_offset = blob_offset + total;
        *blob_len = total;
    } else {
        KM_LOG_FAILURE_IN("serializeKeyBlob", ret);
    }
    // The whole allocation is cleared and not just total, since a failed step may have written
    // beyond the last total it reported.
    mem_fill(blob, 0, allocated);
    km_free(blob);
    return ret;
}

// Generated and imported keys share one response layout and so the same blob offset. The function
// name is passed on only to label a failure in the log.
int32_t serializeGenKey(uint8_t *response, uint32_t response_len, km_operation_t *operation) {
    return write_blob_response(KM_GENKEY_BLOB_OFFSET, response, response_len, operation, __func__);
}

int32_t serializeImportKey(uint8_t *response, uint32_t response_len, km_operation_t *operation) {
    return write_blob_response(KM_GENKEY_BLOB_OFFSET, response, response_len, operation, __func__);
}

// An upgrade response starts its blob at an offset of its own; building the blob and filling in
// the three words work as for a generated key.
int32_t serializeUpgradeKey(uint8_t *response, uint32_t response_len, km_operation_t *operation) {
    return write_blob_response(KM_UPGRADE_BLOB_OFFSET, response, response_len, operation, __func__);
}

VESK_END_C
