// SOTER keys (km_soter.h): the SOTER tags of GENERATE_KEY and IMPORT_KEY,
// the rules a SOTER key obeys, and the record a key blob carries for it.
//
// A stored record is read only when it holds its whole 40-byte header and
// its common key lies inside it (sums in 64 bits): a shorter record would
// be read past its end.
#include "km_soter.h"

#include "km_bytes.h"
#include "km_errors.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_params.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kFlagsAt = 8;
constexpr uint32_t kUidAt = 28;
constexpr uint32_t kKeyOffsetAt = 32;
constexpr uint32_t kKeyLengthAt = 36;
static_assert(kFlagsAt + 4 * KM_SOTER_FLAGS == kUidAt && kKeyLengthAt + 4 == KM_SOTER_PLUGIN_HEADER,
              "the plugin record's header is 40 bytes");

soter_key_record_t *record_of(km_operation_t *op) {
    return is_soter_key(op) ? reinterpret_cast<soter_key_record_t *>(op->keyblob.soterKey) : nullptr;
}

void set_flag(soter_key_record_t *r, uint32_t flag) { r->flags[flag - 1] = 1; }

// A fresh record on the operation (the old one, if any, released first).
int32_t attach_record(km_operation_t *op, soter_key_record_t **out) {
    if (op->keyblob.soterKey != nullptr) {
        soter_key_release(op);  // only a record with its magic owns a key
        vsup_wipe_free(op->keyblob.soterKey, op->keyblob.soterKeySize, km_free);
        op->keyblob.soterKey = nullptr;
        op->keyblob.soterKeySize = 0;
    }
    auto *r = static_cast<soter_key_record_t *>(km_zalloc(sizeof(soter_key_record_t)));
    if (r == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    r->magic = KM_SOTER_MAGIC;
    r->word = 0;
    op->keyblob.soterKey = reinterpret_cast<uint8_t *>(r);
    op->keyblob.soterKeySize = sizeof(soter_key_record_t);
    *out = r;
    return KM_ERROR_OK;
}

int32_t keep_common_key(soter_key_record_t *r, const uint8_t *key, uint32_t len) {
    if (len == 0) return KM_ERROR_OK;
    r->key.data = static_cast<uint8_t *>(km_zalloc(len));
    if (r->key.data == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    memcpy_bounded(r->key.data, len, key, len);
    r->key_length = len;
    return KM_ERROR_OK;
}

uint32_t aligned(uint32_t at) { return (at + KM_SOTER_PLUGIN_ALIGN - 1) & ~(KM_SOTER_PLUGIN_ALIGN - 1u); }

bool listed_only(const uint32_t *values, uint32_t count, uint32_t limit, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < count && i < limit; ++i)
        if (values[i] != a && values[i] != b) return false;
    return true;
}

bool never_listed(const uint32_t *values, uint32_t count, uint32_t limit, uint32_t value) {
    for (uint32_t i = 0; i < count && i < limit; ++i)
        if (values[i] == value) return false;
    return true;
}

}  // namespace

VESK_BEGIN_C

uint32_t is_soter_key(const km_operation_t *operation) {
    if (operation == nullptr || operation->keyblob.soterKey == nullptr || operation->keyblob.soterKeySize < 8)
        return 0;
    const uint8_t *record = operation->keyblob.soterKey;
    return km_get_u32le(record) == KM_SOTER_MAGIC && km_get_u32le(record + 4) == 0;
}

const soter_key_record_t *soter_record(const km_operation_t *operation) {
    if (!is_soter_key(operation) || operation->keyblob.soterKeySize < sizeof(soter_key_record_t)) return nullptr;
    return reinterpret_cast<const soter_key_record_t *>(operation->keyblob.soterKey);
}

void soter_key_release(km_operation_t *operation) {
    if (soter_record(operation) == nullptr) return;
    auto *r = reinterpret_cast<soter_key_record_t *>(operation->keyblob.soterKey);
    if (r->key.data == nullptr) return;
    vsup_wipe_free(r->key.data, r->key_length, km_free);
    r->key.data = nullptr;
    r->key_length = 0;
}

int32_t parse_soter_tags_genkey(km_serialized_blob_t *list_cursor, const km_param_t *entry,
                                km_operation_t *operation) {
    soter_key_record_t *r = record_of(operation);
    if (r == nullptr) {
        const int32_t ret = attach_record(operation, &r);
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return ret;
        }
    }
    switch (km_param_tag(entry)) {
    case KM_TAG_SOTER_IS_FROM_SOTER: set_flag(r, KM_SOTER_FLAG_FROM_SOTER); break;
    case KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_ATTK_WHEN_GET_PUBLIC_KEY: set_flag(r, KM_SOTER_FLAG_SIGNED_WITH_ATTK); break;
    case KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_COMMON_KEY_WHEN_GET_PUBLIC_KEY:
        set_flag(r, KM_SOTER_FLAG_SIGNED_WITH_COMMON_KEY);
        break;
    case KM_TAG_SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY: set_flag(r, KM_SOTER_FLAG_ADD_COUNTER); break;
    case KM_TAG_SOTER_IS_SECMSG_FID_COUNTER_SIGNED_WHEN_SIGN: set_flag(r, KM_SOTER_FLAG_FID_COUNTER_WHEN_SIGN); break;
    case KM_TAG_SOTER_UID: r->uid = km_param_u32(entry); break;
    case KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY_BLOB: {
        if (r->key.data != nullptr) {
            vesk_log_printf(VESK_LOG_ERROR, "%s: soter->key.key_material repeated", __func__);
            return KM_ERROR_INVALID_ARGUMENT;
        }
        km_slice_t value = {nullptr, 0};
        int32_t ret = fetchIndirectData(list_cursor, km_param_data_offset(entry), km_param_data_length(entry), &value);
        if (ret == KM_ERROR_OK) ret = keep_common_key(r, value.data, value.data_length);
        if (ret != KM_ERROR_OK) {
            KM_LOG_FAILURE(ret);
            return ret;
        }
        break;
    }
    default: break;
    }
    return KM_ERROR_OK;
}

int32_t soter_check_key_rules(km_operation_t *operation) {
    const km_tee_params_t *t = &operation->keyblob.teeParams;
    const bool rsa = t->algorithm.present && t->algorithm.value == KM_ALGORITHM_RSA;
    if (!rsa || !listed_only(t->purpose, t->purposeCount, KM_MAX_PURPOSES, KM_PURPOSE_SIGN, KM_PURPOSE_VERIFY) ||
        !never_listed(t->digest, t->digestCount, KM_MAX_DIGESTS, KM_DIGEST_NONE) ||
        !never_listed(t->padding, t->paddingCount, KM_MAX_PADDINGS, KM_PAD_NONE)) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_ARGUMENT);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    return KM_ERROR_OK;
}

uint32_t soter_plugin_size(const km_operation_t *operation, uint32_t blob_len) {
    const soter_key_record_t *r = soter_record(operation);
    if (r == nullptr) return 0;
    return aligned(blob_len) - blob_len + KM_SOTER_PLUGIN_HEADER + r->key_length;
}

int32_t soter_plugin_serialize(uint8_t *blob, km_operation_t *operation, uint32_t response_room,
                               uint32_t *blob_len) {
    const soter_key_record_t *r = soter_record(operation);
    if (r == nullptr) return KM_ERROR_INVALID_KEY_BLOB;
    const uint32_t at = aligned(*blob_len);
    const uint32_t record_len = KM_SOTER_PLUGIN_HEADER + r->key_length;
    if (static_cast<uint64_t>(response_room) < static_cast<uint64_t>(at - *blob_len) + record_len) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: rsplen less than required length rsplen: %u required_len: %u", __func__,
                        (unsigned)response_room, (unsigned)record_len);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    km_put_u32le(blob + KM_KEYBLOB_PLUGIN_OFFSET_AT, at);
    km_put_u32le(blob + KM_KEYBLOB_PLUGIN_LENGTH_AT, record_len);
    uint8_t *p = blob + at;
    km_put_u32le(p, KM_SOTER_MAGIC);
    km_put_u32le(p + 4, 0);
    for (uint32_t i = 0; i < KM_SOTER_FLAGS; ++i) km_put_u32le(p + kFlagsAt + 4 * i, r->flags[i] != 0 ? 1 : 0);
    km_put_u32le(p + kUidAt, r->uid);
    if (r->key.data != nullptr && r->key_length != 0) {
        km_put_u32le(p + kKeyOffsetAt, KM_SOTER_PLUGIN_HEADER);
        km_put_u32le(p + kKeyLengthAt, r->key_length);
        memcpy_bounded(p + KM_SOTER_PLUGIN_HEADER, r->key_length, r->key.data, r->key_length);
    }
    *blob_len = at + record_len;
    return KM_ERROR_OK;
}

int32_t soter_plugin_deserialize(const uint8_t *plugin, uint32_t plugin_len, km_operation_t *operation) {
    if (plugin == nullptr || plugin_len < KM_SOTER_PLUGIN_HEADER) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_KEY_BLOB);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    const uint32_t key_offset = km_get_u32le(plugin + kKeyOffsetAt);
    const uint32_t key_length = key_offset != 0 ? km_get_u32le(plugin + kKeyLengthAt) : 0;
    if (key_offset != 0 && static_cast<uint64_t>(key_offset) + key_length > plugin_len) {
        KM_LOG_BOUND(key_offset, "+ length <=", plugin_len);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    soter_key_record_t *r = nullptr;
    int32_t ret = attach_record(operation, &r);
    if (ret == KM_ERROR_OK) {
        r->magic = km_get_u32le(plugin);
        r->word = km_get_u32le(plugin + 4);
        for (uint32_t i = 0; i < KM_SOTER_FLAGS; ++i) r->flags[i] = km_get_u32le(plugin + kFlagsAt + 4 * i) != 0;
        r->uid = km_get_u32le(plugin + kUidAt);
        ret = keep_common_key(r, plugin + key_offset, key_length);
        if (ret == KM_ERROR_OK && key_offset != 0)
            vesk_log_printf(VESK_LOG_ERROR, "\"soter->key.key_material_size: %zu\"", (size_t)r->key_length);
    }
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

VESK_END_C
