// The algorithm table, the digest sizes and the steps the back ends share
// (km_alg_table.h).
//
// The table lists the four back ends in their fixed order, RSA, EC, AES,
// HMAC. A row left empty (NULL) makes its algorithm unknown to every key
// command.
#include "km_alg_table.h"

#include "km_errors.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_state.h"
#include "km_x509.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// Rows in order: RSA, EC, AES, HMAC (each the back end's &km_<alg>_alg_ops).
const km_alg_ops_t *const kAlgTable[] = {
    &km_rsa_alg_ops,
    &km_ec_alg_ops,
    &km_aes_alg_ops,
    &km_hmac_alg_ops,
};

// Computed from the table, so adding a row needs no second change here.
constexpr uint32_t kAlgTableRows = sizeof kAlgTable / sizeof kAlgTable[0];
constexpr uint32_t kSpkiHalMajor = 3;

}  // namespace

VESK_BEGIN_C

const km_alg_ops_t *km_get_alg_ops(uint32_t algorithm) {
    // The test uses i before decrementing it, so the body sees 3, 2, 1, 0 and the unsigned index
    // ends the loop without wrapping in the body.
    for (uint32_t i = kAlgTableRows; i-- > 0;) {
        const km_alg_ops_t *entry = kAlgTable[i];
        if (entry != nullptr && entry->algorithm == algorithm) return entry;
    }
    return nullptr;
}

// NONE and unknown values both give 0, so a caller that must tell them apart has to look at the
// digest itself. Callers divide by 8 for bytes: SHA-256 gives 32.
uint32_t km_digest_bits(uint32_t digest) {
    switch (digest) {
    case KM_DIGEST_NONE: return 0;
    case KM_DIGEST_MD5: return 128;
    case KM_DIGEST_SHA1: return 160;
    case KM_DIGEST_SHA_2_224: return 224;
    case KM_DIGEST_SHA_2_256: return 256;
    case KM_DIGEST_SHA_2_384: return 384;
    case KM_DIGEST_SHA_2_512: return 512;
    default: return 0;
    }
}

int km_alg_listed(const uint32_t *values, uint32_t count, uint32_t capacity, uint32_t value) {
    // The stored count is capped at the array size, so a count of 40 for an 8-entry array reads 8
    // entries. A count of 0 finds nothing.
    const uint32_t n = count < capacity ? count : capacity;
    for (uint32_t i = 0; i < n; ++i)
        if (values[i] == value) return 1;
    return 0;
}

void km_key_material_release(km_key_context_t *key) {
    if (key->keyMaterial != nullptr) {
        // The wipe needs the old size, so it comes before the free and before the size is cleared.
        mem_fill(key->keyMaterial, 0, key->key_material_size);
        km_free(key->keyMaterial);
    }
    // Clearing both fields makes a second release do nothing.
    key->keyMaterial = nullptr;
    key->key_material_size = 0;
}

int32_t km_key_material_random(km_key_context_t *key, uint32_t len, const char *caller) {
    uint8_t *material = static_cast<uint8_t *>(km_zalloc(len));
    if (material == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    // Fewer bytes than asked for count as failure, and the partly filled block is wiped before it
    // is freed.
    if (km_platform_prng_getdata(material, len) != len) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: km_platform_prng_getdata failed", caller);
        mem_fill(material, 0, len);
        km_free(material);
        return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    }
    // The old material goes only after the new is complete, so every failure above leaves the key
    // as it was.
    km_key_material_release(key);
    key->keyMaterial = material;
    key->key_material_size = len;
    return KM_ERROR_OK;
}

int32_t km_key_material_copy(km_key_context_t *key, const uint8_t *data, uint32_t len) {
    uint8_t *material = static_cast<uint8_t *>(km_zalloc(len));
    if (material == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    // Copying before the release matters when data points into the key's present material, which
    // the release would wipe.
    memcpy_bounded(material, len, data, len);
    km_key_material_release(key);
    key->keyMaterial = material;
    key->key_material_size = len;
    return KM_ERROR_OK;
}

// Returns quietly on a match; a mismatch logs both the caller's name and the format received.
int32_t km_key_format_only(uint32_t expected, uint32_t key_format, const char *caller) {
    if (key_format == expected) return KM_ERROR_OK;
    vesk_log_printf(VESK_LOG_ERROR, "Unsupported key import format in %s", caller);
    vesk_log_printf(VESK_LOG_ERROR, "key format: %u", (unsigned)key_format);
    return KM_ERROR_UNSUPPORTED_KEY_FORMAT;
}

int km_alg_exports_spki(void) { return hal_major_version >= kSpkiHalMajor && hal_minor_version != 0; }

int32_t km_alg_public_key_der(km_operation_t *operation,
                              int32_t (*key_info)(km_operation_t *operation, x509CertKeyInfo_t *out),
                              uint32_t capacity, uint8_t **der, uint32_t *der_len) {
    *der = nullptr;
    *der_len = 0;
    x509CertKeyInfo_t info;
    // The encoder runs only if key_info succeeded in filling info.
    int32_t ret = key_info(operation, &info);
    if (ret == KM_ERROR_OK) ret = X509SubKeyInfo_write_noCert(&info, der, der_len);
    if (ret > 0) ret = KM_ERROR_UNKNOWN_ERROR;  // an encoding the writer refused
    // The length is known only after encoding, so the capacity is compared here. A length equal to
    // capacity passes.
    if (ret == KM_ERROR_OK && capacity < *der_len) {
        KM_LOG_BOUND(capacity, ">=", *der_len);
        ret = KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    // Each failure, including the capacity one, drops the block and clears both outputs, so the
    // caller has something to free only on success.
    if (ret != KM_ERROR_OK) {
        km_free(*der);
        *der = nullptr;
        *der_len = 0;
    }
    return ret;
}

int32_t km_alg_copy_out(uint8_t *output, uint32_t capacity, const uint8_t *data, uint32_t len, uint32_t *output_len,
                        const char *caller) {
    // A copy count other than len means that the data did not fit; *output_len then keeps its
    // earlier value.
    if (memcpy_bounded(output, capacity, data, len) != len) {
        KM_LOG_FAILURE_IN(caller, KM_ERROR_UNKNOWN_ERROR);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    *output_len = len;
    return KM_ERROR_OK;
}

int32_t km_alg_no_public_operation(uint8_t *is_public) {
    // The flag is optional: with a null pointer the call still succeeds.
    if (is_public != nullptr) *is_public = 0;
    return KM_ERROR_OK;
}

// Zero and negative values pass unchanged, so Keymaster errors keep their meaning and only results
// above zero are replaced.
int32_t km_alg_library_result(int32_t ret) { return ret > 0 ? KM_ERROR_SECURE_HW_COMMUNICATION_FAILED : ret; }

int32_t km_alg_encrypt_decrypt_material(km_operation_t *operation, uint32_t direction, uint8_t *iv, uint32_t iv_len,
                                        uint8_t *tag, uint32_t tag_len) {
    // Hands over the operation's own material pointer and full size, with direction, IV and tag
    // passed on unchanged.
    return encryptDecryptKeyBlob(direction, operation->keyblob.keyMaterial, operation->keyblob.key_material_size, iv,
                                 iv_len, tag, tag_len, operation);
}

VESK_END_C
