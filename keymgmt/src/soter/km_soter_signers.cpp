// The two signers of the public-key statement (km_soter_signers.h): the
// ATTK, or the SOTER key's common key, a key blob of this application.
//
// Both hash the statement with SHA-256 and sign that digest as SHA-256,
// whatever digests the exported key lists, so that the signature names the
// digest it was computed with; the padding is the exported key's first
// (PSS with a 20-byte salt).
#include "km_soter_signers.h"

#include "km_alg_rsa.h"
#include "km_crypto.h"
#include "km_crypto_pk.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_soter.h"
#include "km_soter_attk.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kSha256Bytes = 32;
constexpr uint32_t kPssSalt = 20;
constexpr uint32_t kCrtKeyType = 2;  // the library's private key with its CRT values

uint32_t first_padding(const km_operation_t *op) {
    const km_tee_params_t *t = &op->keyblob.teeParams;
    return t->paddingCount != 0 ? t->padding[0] : 0;
}

// SHA-256 of the text signed with the key in the material.
int32_t sign_with_material(const uint8_t *material, uint32_t material_len, uint32_t crt, uint32_t padding,
                           const char *text, uint32_t text_len, uint8_t *signature, uint32_t *signature_len) {
    if (km_rsa_material_check(material, material_len) != KM_ERROR_OK) return KM_ERROR_INVALID_KEY_BLOB;
    km_rsa_value_t values[KM_RSA_ENTRIES];
    for (uint32_t i = 0; i < KM_RSA_ENTRIES; ++i) values[i] = km_rsa_material_value(material, i);
    vesk_rsa_key key;
    mem_fill(&key, 0, sizeof key);
    uint8_t digest[kSha256Bytes];
    int32_t ret = km_rsa_load_numbers(&key, values, crt);
    if (ret == KM_ERROR_OK && km_hash(KM_DIGEST_SHA_2_256, text, text_len, digest, sizeof digest) != 0)
        ret = KM_ERROR_UNKNOWN_ERROR;
    if (ret == KM_ERROR_OK) {
        key.type = crt ? kCrtKeyType : static_cast<uint32_t>(VESK_RSA_KEY_PRIVATE);
        ret = km2_rsa_sign_hash(&key, padding, KM_DIGEST_SHA_2_256, kPssSalt, digest, sizeof digest, signature,
                                signature_len);
    }
    rsa_free_key_values(&key);
    vsup_wipe(digest, sizeof digest);
    return ret;
}

}  // namespace

VESK_BEGIN_C

int32_t keymaster_soter_sign_data_attk(const km_operation_t *operation, const char *text, uint32_t text_len,
                                       uint8_t *signature, uint32_t *signature_len) {
    int32_t ret = get_validated_attk();
    if (ret == KM_ERROR_OK) {
        uint32_t material_len = 0;
        const uint8_t *material = soter_attk_material(&material_len);
        ret = sign_with_material(material, material_len, 0, first_padding(operation), text, text_len, signature,
                                 signature_len);
    }
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t keymaster_soter_sign_data_ask(const km_operation_t *operation, const char *text, uint32_t text_len,
                                      uint8_t *signature, uint32_t *signature_len) {
    const soter_key_record_t *r = soter_record(operation);
    if (r == nullptr || r->key.data == nullptr || r->key_length == 0) {
        vesk_log_printf(VESK_LOG_ERROR, "SOTER: the key names no common key");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    auto *common = static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t)));
    if (common == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    uint32_t patch_level = 0, os_version = 0;
    int32_t ret = km_get_root_of_trust(&common->rootOfTrust, &patch_level, &os_version);
    if (ret == KM_ERROR_OK) ret = deserializeKeyBlobCommon(r->key.data, r->key_length, common, 1, 1);
    const km_tee_params_t *t = &common->keyblob.teeParams;
    if (ret == KM_ERROR_OK && (!t->algorithm.present || t->algorithm.value != KM_ALGORITHM_RSA)) {
        vesk_log_printf(VESK_LOG_ERROR, "SOTER: the common key is not an RSA key");
        ret = KM_ERROR_INCOMPATIBLE_ALGORITHM;
    }
    if (ret == KM_ERROR_OK)
        ret = sign_with_material(common->keyblob.keyMaterial, common->keyblob.key_material_size,
                                 rsa_crt_available(common), first_padding(operation), text, text_len, signature,
                                 signature_len);
    km_operation_free(common);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    return ret;
}

VESK_END_C
