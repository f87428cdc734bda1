// The signed JSON statements of SOTER keys (km_soter.h).
//
// Sign data, keys in this order, no spaces:
//   "raw"      the signed data up to its first zero byte (never past its
//              length), escaped as RFC 8259 requires
//   "fid"      the finger that has just authenticated this operation,
//              quoted (the key's flag 5 and enable_finger_id)
//   "counter"  the new SOTER counter (flag 4)
//   "tee_n" "VESK", "tee_v" "4", "fp_n" fp_sensor_name (escaped), "fp_v"
//   fp_sensor_version quoted, "cpu_id" the device id in hex (quoted: a
//   JSON value can only carry it as a string), "uid" quoted
//
// Public key: "pub_key" the key's SubjectPublicKeyInfo as PEM (JSON
// escaped, "/" as "\/"), "cpu_id", "counter" (flag 4), "uid"; written as
// {u32 JSON length, JSON, signature by the ATTK (flag 2) or the common key
// (flag 3); no signature with neither}.
//
// A fingerprint result counts only when the fingerprint application
// posted it (its name from fpta_name), or tessera itself while
// gk_enable_soter_test is set, no more than 3000 ms ago, for this very
// operation. A counter that cannot be updated fails the statement.
#include <string.h>

#include "km_base64.h"
#include "km_errors.h"
#include "km_json.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_properties.h"
#include "km_soter.h"
#include "km_soter_attk.h"
#include "km_soter_signers.h"
#include "vesk/bulletin.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint64_t kFreshForMs = 3000;
constexpr uint32_t kSensorNameSize = KM_FP_SENSOR_NAME_READ;  // a name of up to 64 characters, terminated
constexpr uint32_t kPemLine = 64;
constexpr uint32_t kPemRoom = 80;  // markers and line ends beside the base64 text
constexpr uint32_t kLengthWord = 4;
constexpr uint32_t kNameSize = 65;
const char kPemBegin[] = "-----BEGIN PUBLIC KEY-----\n";
const char kPemEnd[] = "-----END PUBLIC KEY-----";

uint8_t flag(const soter_key_record_t *r, uint32_t which) { return r->flags[which - 1]; }

// Adds "name":value to the statement; NULL (everything freed) on failure.
char *add(char *json, const char *name, char *value) { return json_object_add(json, json_pair(name, value)); }

bool trusted_poster(const char *poster) {
    char fingerprint_app[kNameSize];
    if (get_auth_ta_name(2, fingerprint_app, sizeof fingerprint_app) == KM_ERROR_OK &&
        strcmp(poster, fingerprint_app) == 0)
        return true;
    uint32_t test_mode = 0;
    return strcmp(poster, vesk_get_app_name()) == 0 && get_gk_enable_soter_test(&test_mode) == KM_ERROR_OK &&
           test_mode != 0;
}

// The finger of a fresh, trusted, successful result for this operation.
int32_t fresh_finger(const km_operation_t *op, uint64_t *finger_id) {
    bio_auth_result result;
    mem_fill(&result, 0, sizeof result);
    result.kind = BIO_KIND_FINGER;
    uint64_t posted = 0;
    char poster[BIO_POSTER_NAME_SIZE];
    mem_fill(poster, 0, sizeof poster);
    bio_data_desc who = {poster, sizeof poster};
    const int32_t got = bio_get_auth_result(&result, &posted, nullptr, &who);
    if (got != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "bio_get_auth_result() failed: %d", (int)got);
        return KM_ERROR_VERIFICATION_FAILED;
    }
    if (!trusted_poster(poster)) {
        vesk_log_printf(VESK_LOG_ERROR, "SOTER: fingerprint result posted by %s, not trusted", poster);
        return KM_ERROR_VERIFICATION_FAILED;
    }
    const uint64_t now = vesk_read_uptime_ms();
    if (now < posted || now - posted > kFreshForMs) {
        vesk_log_printf(VESK_LOG_ERROR, "%dms TIMEOUT, %lld-%lld=%lld", (int)kFreshForMs, (long long)now,
                        (long long)posted, (long long)(now - posted));
        return KM_ERROR_INVALID_AUTHORIZATION_TIMEOUT;
    }
    if (result.result == 0) {
        vesk_log_printf(VESK_LOG_ERROR, "authentication failed");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    if (result.operation_id != op->operationHandle) {
        vesk_log_printf(VESK_LOG_ERROR, "operation_handle: 0x%llx", (unsigned long long)op->operationHandle);
        vesk_log_printf(VESK_LOG_ERROR, "transaction_id: 0x%llx", (unsigned long long)result.operation_id);
        vesk_log_printf(VESK_LOG_ERROR, "operation ID not matched");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    *finger_id = result.second_value;
    return KM_ERROR_OK;
}

// The members both statements end with: "cpu_id" and "uid", with the new
// counter between them for the public-key statement (none without one).
char *add_cpu_id_and_uid(char *json, const soter_key_record_t *r, const uint8_t id[KM_SOTER_DEVICE_ID_SIZE],
                         const uint64_t *counter) {
    char *hex = soter_cpu_id_hex(id);
    json = add(json, "cpu_id", json_string(hex));
    json_free(hex);
    if (json != nullptr && counter != nullptr) json = add(json, "counter", json_u64(*counter, 0));
    if (json != nullptr) json = add(json, "uid", json_u64(r->uid, 1));
    return json;
}

// The next counter value when the key asks for one (flag 4).
int32_t next_counter(const soter_key_record_t *r, uint64_t *counter, bool *wanted) {
    *wanted = flag(r, KM_SOTER_FLAG_ADD_COUNTER) != 0;
    return *wanted ? soter_query_update_counter(counter) : KM_ERROR_OK;
}

// The device's own members of the sign-data statement, before cpu_id.
char *add_tee_facts(char *json) {
    json = add(json, "tee_n", json_string("VESK"));
    if (json != nullptr) json = add(json, "tee_v", json_string("4"));
    char sensor[kSensorNameSize];
    mem_fill(sensor, 0, sizeof sensor);
    if (get_fp_sensor_name(sensor, sizeof sensor) != KM_ERROR_OK) sensor[0] = '\0';
    if (json != nullptr)
        json = add(json, "fp_n",
                   json_escaped_string(reinterpret_cast<const uint8_t *>(sensor), (uint32_t)strlen(sensor)));
    uint32_t version = 0;
    get_fp_sensor_version(&version);
    if (json != nullptr) json = add(json, "fp_v", json_u64(version, 1));
    return json;
}

// lines of 64 base64 characters between the PEM markers: false when they
// do not fit pem_size.
bool build_pem(const char *base64, char *pem, uint32_t pem_size) {
    const size_t len = strlen(base64);
    size_t at = vesk_strlcpy(pem, kPemBegin, pem_size);
    for (size_t i = 0; i < len && at < pem_size; i += kPemLine) {
        if (i != 0) pem[at++] = '\n';
        const size_t n = len - i < kPemLine ? len - i : kPemLine;
        at += memcpy_bounded(pem + at, pem_size - at, base64 + i, n);
    }
    if (at < pem_size) pem[at++] = '\n';
    if (at >= pem_size) return false;
    return vesk_strlcat(pem, kPemEnd, pem_size) < pem_size;
}

// The SubjectPublicKeyInfo as PEM, escaped for a JSON string.
int32_t convert_pubkey_to_JSON_string(const uint8_t *der, uint32_t der_len, char **out) {
    *out = nullptr;
    const uint64_t base64_size = km_base64_encoded_size(der_len);
    if (base64_size + kPemRoom > UINT32_MAX) return KM_ERROR_INVALID_ARGUMENT;
    char *base64 = static_cast<char *>(km_zalloc(base64_size));
    char *pem = base64 != nullptr ? static_cast<char *>(km_zalloc(base64_size + kPemRoom)) : nullptr;
    int32_t ret = pem != nullptr ? KM_ERROR_OK : KM_ERROR_MEMORY_ALLOCATION_FAILED;
    uint8_t reason = 0;
    if (ret == KM_ERROR_OK &&
        EncodeBase64(der, der_len, base64, (uint32_t)base64_size, KM_BASE64_STANDARD, &reason) == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "base64 encoded failed:%d", (int)reason);
        ret = KM_ERROR_UNKNOWN_ERROR;
    }
    if (ret == KM_ERROR_OK && !build_pem(base64, pem, (uint32_t)(base64_size + kPemRoom)))
        ret = KM_ERROR_INVALID_ARGUMENT;
    if (ret == KM_ERROR_OK) {
        *out = JSON_stringer(pem);
        if (*out == nullptr) ret = KM_ERROR_UNKNOWN_ERROR;
    }
    json_free(base64);
    json_free(pem);
    return ret;
}

// The signature of the statement into sig (room bytes): 0 and its length.
int32_t sign_public_key_statement(const km_operation_t *op, const soter_key_record_t *r, const char *json,
                                  uint32_t json_len, uint8_t *sig, uint32_t room, uint32_t *sig_len) {
    *sig_len = room;
    if (flag(r, KM_SOTER_FLAG_SIGNED_WITH_ATTK)) return keymaster_soter_sign_data_attk(op, json, json_len, sig, sig_len);
    if (flag(r, KM_SOTER_FLAG_SIGNED_WITH_COMMON_KEY))
        return keymaster_soter_sign_data_ask(op, json, json_len, sig, sig_len);
    vesk_log_printf(VESK_LOG_ERROR, "No specify sign key");
    *sig_len = 0;
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

int32_t construct_soter_sign_data(km_operation_t *operation, const uint8_t *data, uint32_t data_len, char **text,
                                  uint32_t *text_len) {
    *text = nullptr;
    *text_len = 0;
    const soter_key_record_t *r = soter_record(operation);
    if (r == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_INVALID_KEY_BLOB);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    const uint32_t raw_len =
        data != nullptr ? (uint32_t)vesk_strnlen(reinterpret_cast<const char *>(data), data_len) : 0;
    char *json = add(json_object_new(), "raw", json_escaped_string(data, raw_len));
    int32_t ret = json != nullptr ? KM_ERROR_OK : KM_ERROR_MEMORY_ALLOCATION_FAILED;
    uint32_t finger_ids = 0;
    if (ret == KM_ERROR_OK && flag(r, KM_SOTER_FLAG_FID_COUNTER_WHEN_SIGN) &&
        get_enable_finger_id(&finger_ids) == KM_ERROR_OK && finger_ids != 0) {
        uint64_t finger = 0;
        ret = fresh_finger(operation, &finger);
        if (ret == KM_ERROR_OK) json = add(json, "fid", json_u64(finger, 1));
        if (ret == KM_ERROR_OK && json == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    uint64_t counter = 0;
    bool counted = false;
    if (ret == KM_ERROR_OK) ret = next_counter(r, &counter, &counted);
    if (ret == KM_ERROR_OK) {
        if (counted) json = add(json, "counter", json_u64(counter, 0));
        if (json != nullptr) json = add_tee_facts(json);
        if (json == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    uint8_t id[KM_SOTER_DEVICE_ID_SIZE];
    if (ret == KM_ERROR_OK) ret = query_device_id(id);
    if (ret == KM_ERROR_OK) {
        json = add_cpu_id_and_uid(json, r, id, nullptr);
        if (json == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        json_free(json);
        return ret;
    }
    *text = json;
    *text_len = (uint32_t)strlen(json);
    return KM_ERROR_OK;
}

int32_t export_soter_key(km_operation_t *operation, const uint8_t *der, uint32_t der_len, uint8_t *output,
                         uint32_t capacity, uint32_t *output_len) {
    *output_len = 0;
    uint32_t enabled = 0;
    if (get_soter_enable(&enabled) != KM_ERROR_OK || enabled == 0) return KM_ERROR_SOTER_DISABLED;
    const soter_key_record_t *r = soter_record(operation);
    if (r == nullptr) return KM_ERROR_INVALID_KEY_BLOB;
    char *json = json_object_new();
    if (json == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    char *pem = nullptr;
    int32_t ret = convert_pubkey_to_JSON_string(der, der_len, &pem);
    if (ret == KM_ERROR_OK) {
        json = add(json, "pub_key", json_string(pem));
        if (json == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    json_free(pem);
    uint8_t id[KM_SOTER_DEVICE_ID_SIZE];
    if (ret == KM_ERROR_OK) ret = query_device_id(id);
    uint64_t counter = 0;
    bool counted = false;
    if (ret == KM_ERROR_OK) ret = next_counter(r, &counter, &counted);
    if (ret == KM_ERROR_OK) {
        json = add_cpu_id_and_uid(json, r, id, counted ? &counter : nullptr);
        if (json == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    const uint32_t json_len = json != nullptr ? (uint32_t)strlen(json) : 0;
    if (ret == KM_ERROR_OK && static_cast<uint64_t>(capacity) < static_cast<uint64_t>(json_len) + kLengthWord) {
        vesk_log_printf(VESK_LOG_ERROR, "insufficient buffer for signature:%d", (int)KM_ERROR_INSUFFICIENT_BUFFER_SPACE);
        ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    uint32_t sig_len = 0;
    if (ret == KM_ERROR_OK) {
        km_put_u32le(output, json_len);
        memcpy_bounded(output + kLengthWord, capacity - kLengthWord, json, json_len);
        ret = sign_public_key_statement(operation, r, json, json_len, output + kLengthWord + json_len,
                                        capacity - kLengthWord - json_len, &sig_len);
    }
    json_free(json);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    *output_len = kLengthWord + json_len + sig_len;
    return KM_ERROR_OK;
}

VESK_END_C
