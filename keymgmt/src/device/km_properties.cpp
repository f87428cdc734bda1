/*
 * Configuration properties: numeric ones read once and cached with their
 * defaults, text ones read at every use (see km_properties.h for the list).
 *
 * Property buffer as the platform fills it: 8 bytes the application does
 * not interpret, then the value (a u32, or a terminated text). Buffers are
 * zero-filled before every read, so a text shorter than the buffer is
 * always terminated.
 */
#include "km_properties.h"

#include <string.h>

#include "km_bytes.h"
#include "km_device.h"
#include "km_errors.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kValueOffset = 8;
constexpr uint32_t kNumericBufferSize = 12;
constexpr uint32_t kTextBufferSize = 72;
constexpr uint32_t kListBufferSize = 8 + 256;  // soter_attk_clients: a list of names
static_assert(KM_FP_SENSOR_NAME_READ <= kListBufferSize, "the sensor name's read fits the buffer");
constexpr uint32_t kReprovisionFuse = 12;

struct numeric_property {
    const char *name;
    uint32_t fallback;   // the built-in default
    const char *getter;  // the step named in the failure line
};

// In km_numeric_property order. gk_timeout_config is read on behalf of the
// Gatekeeper's retry timeout, which is the step its failure line names.
const numeric_property kNumeric[KM_PROP_COUNT] = {
    {"gk_timeout_config", 0, "ComputeRetryTimeout"},
    {"allow_reprovision", 0, "get_allow_reprovision"},
    {"enable_set_bandwidth", 1, "get_enable_set_bandwidth"},
    {"use_128_256", 256, "get_use_128_256"},
    {"enable_throttle_iterations", 0, "get_enable_throttle_iterations"},
    {"gk_enable_soter_test", 0, "get_gk_enable_soter_test"},
    {"fp_sensor_version", 0, "get_fp_sensor_version"},
    {"enable_finger_id", 0, "get_enable_finger_id"},
    {"enable_soter", 0, "get_soter_enable"},
};

uint32_t g_cache_value[KM_PROP_COUNT];
uint8_t g_cache_filled[KM_PROP_COUNT];

int32_t read_property(const char *name, uint8_t *buffer, uint32_t size, uint32_t *ret_size) {
    mem_fill(buffer, 0, size);
    *ret_size = 0;
    const uint32_t name_len = static_cast<uint32_t>(strlen(name)) + 1;  // with its terminator
    return vesk_cfg_getpropval(name, name_len, buffer, size, ret_size);
}

void log_read_failure(const char *getter, const char *name, uint32_t ret_size, km_numeric_property which) {
    if (which == KM_PROP_ENABLE_THROTTLE_ITERATIONS)
        vesk_log_printf(VESK_LOG_ERROR, "Failed to get %s, ret_size = %d", name, (int)ret_size);
    else
        vesk_log_printf(VESK_LOG_ERROR, "Error: vesk_cfg_getpropval in %s failed for %s, ret_size = %d", getter,
                        name, (int)ret_size);
}

// The property's value, or its default when it cannot be read; not cached.
uint32_t read_numeric(km_numeric_property which) {
    const numeric_property &p = kNumeric[which];
    uint8_t buffer[kNumericBufferSize];
    uint32_t ret_size = 0;
    if (read_property(p.name, buffer, sizeof buffer, &ret_size) != 0) {
        log_read_failure(p.getter, p.name, ret_size, which);
        return p.fallback;
    }
    return km_get_u32le(buffer + kValueOffset);
}

// allow_reprovision's fallback: fuse 12 blown, root of trust set, secure
// boot on and a verified-boot state other than 0.
uint32_t reprovision_fallback(void) {
    uint8_t blown = 0;
    if (vesk_query_sw_fuse(kReprovisionFuse, &blown) != 0 || blown == 0) return 0;
    km_root_of_trust_t rot;
    mem_fill(&rot, 0, sizeof rot);
    uint32_t patch_level = 0;
    uint32_t os_version = 0;
    if (km_get_root_of_trust(&rot, &patch_level, &os_version) != 0) return 0;
    if (is_secure_boot_enabled() != 1) return 0;
    return rot.verifiedBootState != 0 ? 1 : 0;
}

int32_t cached(km_numeric_property which, uint32_t *value) {
    if (value == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    if (!g_cache_filled[which]) {
        uint32_t v = read_numeric(which);
        if (which == KM_PROP_ALLOW_REPROVISION && v == 0) v = reprovision_fallback();
        g_cache_value[which] = v;
        g_cache_filled[which] = 1;
    }
    *value = g_cache_value[which];
    return KM_ERROR_OK;
}

// Copies a text property into out, or its default when the read failed or
// the value does not fit.
int32_t read_text(const char *getter, const char *name, const char *fallback, char *out, uint32_t out_size,
                  uint32_t buffer_size = kTextBufferSize) {
    uint8_t buffer[kListBufferSize];
    if (buffer_size > sizeof buffer) buffer_size = sizeof buffer;
    uint32_t ret_size = 0;
    const int32_t ret = read_property(name, buffer, buffer_size, &ret_size);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "Error: vesk_cfg_getpropval in %s failed for %s, ret_size = %d", getter, name,
                        (int)ret_size);
    } else {
        const char *text = reinterpret_cast<const char *>(buffer + kValueOffset);
        const size_t len = vesk_strnlen(text, buffer_size - kValueOffset);
        if (ret_size <= out_size && len < out_size && len < buffer_size - kValueOffset) {
            vesk_strlcpy(out, text, out_size);
            return KM_ERROR_OK;
        }
    }
    if (strlen(fallback) >= out_size) return KM_ERROR_UNKNOWN_ERROR;
    vesk_strlcpy(out, fallback, out_size);
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

int32_t get_gk_timeout_config(uint32_t *value) { return cached(KM_PROP_GK_TIMEOUT_CONFIG, value); }
int32_t get_allow_reprovision(uint32_t *value) { return cached(KM_PROP_ALLOW_REPROVISION, value); }
int32_t get_enable_set_bandwidth(uint32_t *value) { return cached(KM_PROP_ENABLE_SET_BANDWIDTH, value); }
int32_t get_use_128_256(uint32_t *value) { return cached(KM_PROP_USE_128_256, value); }
int32_t get_enable_throttle_iterations(uint32_t *value) { return cached(KM_PROP_ENABLE_THROTTLE_ITERATIONS, value); }
int32_t get_gk_enable_soter_test(uint32_t *value) { return cached(KM_PROP_GK_ENABLE_SOTER_TEST, value); }
int32_t get_fp_sensor_version(uint32_t *value) { return cached(KM_PROP_FP_SENSOR_VERSION, value); }
int32_t get_enable_finger_id(uint32_t *value) { return cached(KM_PROP_ENABLE_FINGER_ID, value); }
int32_t get_soter_enable(uint32_t *value) { return cached(KM_PROP_ENABLE_SOTER, value); }

int32_t get_auth_ta_name(uint32_t authenticator_type, char *out, uint32_t out_size) {
    const char *name;
    const char *fallback;
    switch (authenticator_type) {
    case 2:
        name = "fpta_name";
        fallback = "fingerprint";
        break;
    case 4:
        name = "irista_name";
        fallback = "iris";
        break;
    case 16:
        name = "faceauth_ta_name";
        fallback = "vorrel";
        break;
    default: return KM_ERROR_INVALID_ARGUMENT;
    }
    if (out == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    vesk_log_printf(VESK_LOG_ERROR, "\"auth_prop_name: %s\"", name);
    vesk_log_printf(VESK_LOG_ERROR, "\"auth_prop_name_len: %u\"", (unsigned)(strlen(name) + 1));
    return read_text(__func__, name, fallback, out, out_size);
}

int32_t get_fp_sensor_name(char *out, uint32_t out_size) {
    if (out == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    return read_text(__func__, "fp_sensor_name", "Lumivane", out, out_size, KM_FP_SENSOR_NAME_READ);
}

int32_t get_soter_attk_clients(char *out, uint32_t out_size) {
    if (out == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    return read_text(__func__, "soter_attk_clients", "", out, out_size, kListBufferSize);
}

int32_t km_property_cache_peek(uint32_t which, uint32_t *value, uint8_t *filled) {
    if (which >= KM_PROP_COUNT || value == nullptr || filled == nullptr) return KM_ERROR_INVALID_ARGUMENT;
    *value = g_cache_value[which];
    *filled = g_cache_filled[which];
    return KM_ERROR_OK;
}

VESK_END_C
