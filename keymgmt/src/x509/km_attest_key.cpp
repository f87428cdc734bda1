// Views into a provisioned attestation-key image (km_attest_key.h): every
// length is checked against its field before a pointer is handed out.
#include "km_attest_key.h"
#include "km_bytes.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"

static_assert(KM_ATTEST_RSA_MODULUS_LEN_AT == KM_ATTEST_RSA_MODULUS_AT + KM_ATTEST_RSA_FIELD_SIZE &&
                  KM_ATTEST_RSA_EXPONENT_LEN_AT == KM_ATTEST_RSA_EXPONENT_AT + KM_ATTEST_RSA_FIELD_SIZE &&
                  KM_ATTEST_RSA_PRIVATE_LEN_AT == KM_ATTEST_RSA_PRIVATE_AT + KM_ATTEST_RSA_FIELD_SIZE &&
                  KM_ATTEST_RSA_PRIVATE_AT == KM_ATTEST_RSA_EXPONENT_LEN_AT + 4 + 16 &&
                  KM_ATTEST_RSA_PRIVATE_LEN_AT + 16 == KM_ATTEST_KEY_HEADER_SIZE &&
                  KM_ATTEST_RSA_CHAIN_RECORD_AT == KM_ATTEST_RSA_PRIVATE_LEN_AT + 4,
              "RSA attestation-key image layout");
static_assert(KM_ATTEST_EC_X_LEN_AT == KM_ATTEST_EC_X_AT + KM_ATTEST_EC_FIELD_SIZE &&
                  KM_ATTEST_EC_Y_LEN_AT == KM_ATTEST_EC_Y_AT + KM_ATTEST_EC_FIELD_SIZE &&
                  KM_ATTEST_EC_PRIVATE_AT == KM_ATTEST_EC_Y_LEN_AT + 4 + 16 &&
                  KM_ATTEST_EC_PRIVATE_LEN_AT == KM_ATTEST_EC_PRIVATE_AT + KM_ATTEST_EC_PRIVATE_FIELD_SIZE &&
                  KM_ATTEST_EC_CHAIN_RECORD_AT == KM_ATTEST_EC_PRIVATE_LEN_AT + 4,
              "EC attestation-key image layout");

namespace {

bool header_is(const km_buffer_t *image, uint32_t algorithm) {
    return image != nullptr && image->data != nullptr && image->data_length >= KM_ATTEST_KEY_HEADER_SIZE &&
           km_get_u32le(image->data) == KM_ATTEST_KEY_MAGIC && km_get_u32le(image->data + 4) == KM_ATTEST_KEY_VERSION &&
           km_get_u32le(image->data + 8) == algorithm;
}

// The field at `at` with the length stored at `len_at`, at most `size` bytes.
bool field(const km_buffer_t *image, uint32_t at, uint32_t len_at, uint32_t size, const uint8_t **value,
           uint32_t *length) {
    *length = km_get_u32le(image->data + len_at);
    *value = image->data + at;
    return *length <= size;
}

}  // namespace

VESK_BEGIN_C

int32_t km_attest_rsa_key_view(const km_buffer_t *image, km_attest_rsa_key_t *out) {
    if (!header_is(image, KM_ALGORITHM_RSA) ||
        !field(image, KM_ATTEST_RSA_MODULUS_AT, KM_ATTEST_RSA_MODULUS_LEN_AT, KM_ATTEST_RSA_FIELD_SIZE, &out->modulus,
               &out->modulus_length) ||
        !field(image, KM_ATTEST_RSA_EXPONENT_AT, KM_ATTEST_RSA_EXPONENT_LEN_AT, KM_ATTEST_RSA_FIELD_SIZE,
               &out->public_exponent, &out->public_exponent_length) ||
        !field(image, KM_ATTEST_RSA_PRIVATE_AT, KM_ATTEST_RSA_PRIVATE_LEN_AT, KM_ATTEST_RSA_FIELD_SIZE,
               &out->private_exponent, &out->private_exponent_length))
        return KM_ERROR_INVALID_KEY_BLOB;
    return KM_ERROR_OK;
}

int32_t km_attest_ec_key_view(const km_buffer_t *image, km_attest_ec_key_t *out) {
    if (!header_is(image, KM_ALGORITHM_EC) ||
        !field(image, KM_ATTEST_EC_X_AT, KM_ATTEST_EC_X_LEN_AT, KM_ATTEST_EC_FIELD_SIZE, &out->x, &out->x_length) ||
        !field(image, KM_ATTEST_EC_Y_AT, KM_ATTEST_EC_Y_LEN_AT, KM_ATTEST_EC_FIELD_SIZE, &out->y, &out->y_length) ||
        !field(image, KM_ATTEST_EC_PRIVATE_AT, KM_ATTEST_EC_PRIVATE_LEN_AT, KM_ATTEST_EC_PRIVATE_FIELD_SIZE,
               &out->private_key, &out->private_key_length))
        return KM_ERROR_INVALID_KEY_BLOB;
    return KM_ERROR_OK;
}

VESK_END_C
