/*
 * tessera's configuration properties, read by name from the platform
 * (vesk_cfg_getpropval; the value starts at offset 8 of the buffer).
 *
 * Numeric properties are read once per load and cached; a failed read caches
 * the built-in default. Text properties are read at every use.
 *
 *   property                    default        getter
 *   gk_timeout_config           0              get_gk_timeout_config
 *   allow_reprovision           0 (fallback)   get_allow_reprovision
 *   enable_set_bandwidth        1              get_enable_set_bandwidth
 *   use_128_256                 256            get_use_128_256
 *   enable_throttle_iterations  0              get_enable_throttle_iterations
 *   gk_enable_soter_test        0              get_gk_enable_soter_test
 *   fp_sensor_version           0              get_fp_sensor_version
 *   enable_finger_id            0              get_enable_finger_id
 *   enable_soter                0              get_soter_enable
 *   fpta_name                   "fingerprint"  get_auth_ta_name (type 2)
 *   irista_name                 "iris"         get_auth_ta_name (type 4)
 *   faceauth_ta_name            "vorrel"       get_auth_ta_name (type 16)
 *   fp_sensor_name              "Lumivane"     get_fp_sensor_name
 *   soter_attk_clients          ""             get_soter_attk_clients
 *
 * allow_reprovision, when 0 or unreadable, reads as 1 if software fuse 12 is
 * blown, the root of trust is set, secure boot is on and the verified-boot
 * state is not 0; that result is what gets cached.
 */
#ifndef KM_PROPERTIES_H
#define KM_PROPERTIES_H

#include "basalt/types.h"

VESK_BEGIN_C

/* The cached numeric properties, in the order of the table above. */
typedef enum km_numeric_property {
    KM_PROP_GK_TIMEOUT_CONFIG = 0,
    KM_PROP_ALLOW_REPROVISION,
    KM_PROP_ENABLE_SET_BANDWIDTH,
    KM_PROP_USE_128_256,
    KM_PROP_ENABLE_THROTTLE_ITERATIONS,
    KM_PROP_GK_ENABLE_SOTER_TEST,
    KM_PROP_FP_SENSOR_VERSION,
    KM_PROP_ENABLE_FINGER_ID,
    KM_PROP_ENABLE_SOTER,
    KM_PROP_COUNT
} km_numeric_property;

/* Numeric getters: store the (cached) value and return 0; a NULL result
 * address gives KM_ERROR_INVALID_ARGUMENT. */
int32_t get_gk_timeout_config(uint32_t *value);
int32_t get_allow_reprovision(uint32_t *value);
int32_t get_enable_set_bandwidth(uint32_t *value);
int32_t get_use_128_256(uint32_t *value);
int32_t get_enable_throttle_iterations(uint32_t *value);
int32_t get_gk_enable_soter_test(uint32_t *value);
int32_t get_fp_sensor_version(uint32_t *value);
int32_t get_enable_finger_id(uint32_t *value);
int32_t get_soter_enable(uint32_t *value);

/* Text getters: the value, or the default when the read fails or the value
 * does not fit the output; terminated. get_auth_ta_name answers
 * KM_ERROR_INVALID_ARGUMENT for an authenticator type other than 2, 4 or 16
 * (or a NULL output); both answer KM_ERROR_UNKNOWN_ERROR when even the
 * default does not fit. */
int32_t get_auth_ta_name(uint32_t authenticator_type, char *out, uint32_t out_size);
/* fp_sensor_name is read whole up to 64 characters: the platform's answer
 * (its 8-byte header, the name, the terminator) and an output of
 * KM_FP_SENSOR_NAME_READ bytes hold them. */
enum { KM_FP_SENSOR_NAME_READ = 8 + 64 + 1 };
int32_t get_fp_sensor_name(char *out, uint32_t out_size);
/* The comma-separated names of the applications the SOTER service hands
 * the ATTK to (up to 255 characters; none by default). */
int32_t get_soter_attk_clients(char *out, uint32_t out_size);

/* The cache as it stands, without reading anything: 0 and the slot, or
 * KM_ERROR_INVALID_ARGUMENT for an unknown property. For the test hooks. */
int32_t km_property_cache_peek(uint32_t which, uint32_t *value, uint8_t *filled);

VESK_END_C

#endif
