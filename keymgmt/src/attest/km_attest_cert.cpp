// The attestation certificate of ATTEST (km_attest.h): X.509 version 3,
// serial 1, the issuer the subject of the attestation key's own
// certificate copied byte for byte (so the chain matches whatever that name
// holds: more RDNs than the writer keeps, multi-valued RDNs, any string
// type), the request's validity, subject commonName "Android Keystore Key",
// the key's public key, keyUsage (critical) from its first purpose and the
// key-attestation extension; signed by the attestation key of the key's
// algorithm.
#include "km_alg_table.h"
#include "km_attest.h"
#include "km_bytes.h"
#include "km_crypto.h"
#include "km_errors.h"
#include "km_key_derivation.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_x509.h"
#include "support/wipe.h"
#include "vesk/mem.h"

namespace {

constexpr uint8_t kCommonNameOid[3] = {0x55, 0x04, 0x03};
constexpr uint8_t kKeyUsageOid[3] = {0x55, 0x1D, 0x0F};
constexpr uint8_t kKeyDescriptionOid[10] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xD6, 0x79, 0x02, 0x01, 0x11};
constexpr char kSubjectName[] = "Android Keystore Key";
constexpr uint8_t kSerialNumber = 0x01;
constexpr uint64_t kCertificateVersion3 = 2;
constexpr uint64_t kRotationPeriodMs = 2592000000ull;  // 30 days
constexpr uint32_t kUniqueIdKeySize = 32;
constexpr uint32_t kSha256Size = 32;
constexpr uint8_t kDigitalSignature = 0x80;
constexpr uint8_t kKeyAndDataEncipherment = 0x30;

const char kWriteCert[] = "write_attestation_cert";

uint8_t key_usage_of(const km_tee_params_t &tee) {
    if (tee.purposeCount == 0) return 0;
    switch (tee.purpose[0]) {
    case KM_PURPOSE_SIGN:
    case KM_PURPOSE_VERIFY: return kDigitalSignature;
    case KM_PURPOSE_ENCRYPT:
    case KM_PURPOSE_DECRYPT: return kKeyAndDataEncipherment;
    default: return 0;
    }
}

// HMAC-SHA256 under the unique-id key of T || attestation application id
// || R (T the key's creation time in whole 30-day periods, u64
// little-endian; R 1 after an id rotation), cut to 16 bytes.
int32_t generate_unique_id(const km_operation_t *op, uint8_t out[KM_UNIQUE_ID_SIZE]) {
    const km_buffer_t &app_id = op->attestationApplicationId;
    const uint32_t len = 8 + app_id.data_length + 1;
    uint8_t *input = static_cast<uint8_t *>(km_zalloc(len));
    if (input == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    const km_opt_u64_t &created = op->keyblob.swParams.creationDateTime;
    km_put_u64le(input, created.present ? created.value / kRotationPeriodMs : 0);
    memcpy_bounded(input + 8, app_id.data_length, app_id.data, app_id.data_length);
    input[len - 1] = op->resetSinceIdRotation ? 1 : 0;
    uint8_t key[kUniqueIdKeySize];
    uint8_t mac[kSha256Size];
    int32_t ret = getDerivedKey(KM_DERIVED_KEY_UNIQUE_ID, key, sizeof key);
    if (ret == KM_ERROR_OK && km_hmac(KM_DIGEST_SHA_2_256, input, len, key, sizeof key, mac, sizeof mac) != 0)
        ret = KM_ERROR_UNKNOWN_ERROR;
    if (ret == KM_ERROR_OK) memcpy_bounded(out, KM_UNIQUE_ID_SIZE, mac, KM_UNIQUE_ID_SIZE);
    vsup_wipe(key, sizeof key);
    vsup_wipe(mac, sizeof mac);
    vsup_wipe_free(input, len, km_free);
    return ret;
}

// Every step after the work record exists; the first failure is returned.
int32_t build(x509Cert_t *cert, km_operation_t *op, const x509ParsedCert_t *parent, const der_time_t *not_before,
              const der_time_t *not_after) {
    uint8_t unique_id[KM_UNIQUE_ID_SIZE];
    const bool with_unique_id = op->keyblob.teeParams.includeUniqueId != 0;
    int32_t ret = with_unique_id ? generate_unique_id(op, unique_id) : KM_ERROR_OK;
    const km_alg_ops_t *ops = ret == KM_ERROR_OK ? km_get_alg_ops(op->keyblob.teeParams.algorithm.value) : nullptr;
    if (ret == KM_ERROR_OK && (ops == nullptr || ops->get_cert_key_info == nullptr || ops->get_cert_sig_alg == nullptr))
        ret = KM_ERROR_UNSUPPORTED_ALGORITHM;
    x509SigAlg_t sig_alg;
    x509CertKeyInfo_t key_info;
    if (ret == KM_ERROR_OK) ret = ops->get_cert_sig_alg(op, &sig_alg);
    if (ret == KM_ERROR_OK) ret = ops->get_cert_key_info(op, &key_info);
    if (ret == KM_ERROR_OK) {
        x509Version_write(cert, kCertificateVersion3);
        x509SerialNumber_write(cert, &kSerialNumber, 1);
        x509AlgorithmID_write(cert, sig_alg.oid, sig_alg.oid_length, sig_alg.flags);
        x509Name_copy(cert, X509_ISSUER, parent->subject.data, parent->subject.length);
        x509Validity_write(cert, not_before, not_after);
        x509Name_writeDN(cert, X509_SUBJECT, kCommonNameOid, sizeof kCommonNameOid,
                         reinterpret_cast<const uint8_t *>(kSubjectName), sizeof kSubjectName - 1);
        x509Name_write(cert, X509_SUBJECT);
        X509SubKeyInfo_write(cert, &key_info);
        x509Extensions_writeKeyUsage(cert, kKeyUsageOid, sizeof kKeyUsageOid, 1, key_usage_of(op->keyblob.teeParams));
        x509Extensions_writeKeyMaster(cert, kKeyDescriptionOid, sizeof kKeyDescriptionOid, op,
                                      with_unique_id ? unique_id : nullptr);
        x509Extensions_write(cert);
        x509SignatureAlgorithm_write(cert, sig_alg.oid, sig_alg.oid_length, sig_alg.flags);
        // Every step returns the first failure once the record holds one;
        // the extension writers refuse a full list without recording it.
        ret = cert->extensionCount == 2 ? x509Cert_write(cert, op) : X509_REFUSED;
    }
    vsup_wipe(unique_id, sizeof unique_id);
    return ret;
}

}  // namespace

VESK_BEGIN_C

int32_t write_attestation_cert(km_operation_t *operation, const der_span_t *parent, const der_time_t *not_before,
                               const der_time_t *not_after) {
    x509Cert_t *cert = x509Cert_new();
    if (cert == nullptr) {
        KM_LOG_FAILURE_IN(kWriteCert, KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    mem_fill(cert, 0, sizeof *cert);
    x509ParsedCert_t *parsed = x509Cert_readInit(parent->data, parent->length);
    int32_t ret = parsed != nullptr ? build(cert, operation, parsed, not_before, not_after) : KM_ERROR_UNKNOWN_ERROR;
    if (ret > 0) ret = KM_ERROR_UNKNOWN_ERROR;  // an encoding the DER writer refused
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE_IN(kWriteCert, ret);
    if (parsed != nullptr) x509Cert_readFree(parsed);
    x509Cert_free(cert);
    return ret;
}

VESK_END_C
