// The key-attestation extension (km_attest.h): the KeyDescription of the
// attested key, in the published key-attestation schema,
//
//   KeyDescription ::= SEQUENCE {
//       attestationVersion INTEGER (2), attestationSecurityLevel ENUMERATED (1),
//       keymasterVersion INTEGER (3), keymasterSecurityLevel ENUMERATED (1),
//       attestationChallenge OCTET STRING, uniqueId OCTET STRING,
//       softwareEnforced AuthorizationList, teeEnforced AuthorizationList }
//
// each authorization [tag] EXPLICIT around its value, in ascending tag
// order; a value the key does not hold is left out. Every number is an
// unsigned INTEGER (a u64 of 2^63 or more gets its leading 00). Repeated
// values are a SET OF INTEGER in the order the key stores them.
#include "km_attest.h"
#include "km_errors.h"
#include "km_x509.h"
#include "km_x509_internal.h"

namespace {

constexpr uint32_t kSequence = DER_SEQUENCE & 0x1F;
constexpr uint32_t kSet = DER_SET & 0x1F;
constexpr uint32_t kEnumerated = 10;
constexpr uint64_t kAttestationVersion = 2, kKeymasterVersion = 3, kTrustedEnvironment = 1;
constexpr uint32_t kBootKeyField = 64;

// The writer keeps a pointer to primitive content until it encodes, so a
// one-byte value written as it stands comes from here, not the stack.
struct byte_values_t {
    uint8_t value[256];
    constexpr byte_values_t() : value() {
        for (uint32_t i = 0; i < 256; ++i) value[i] = static_cast<uint8_t>(i);
    }
};
constexpr byte_values_t kByteValues;

void enumerated(der_writer_t *w, uint64_t value) {
    der_add_uint64(w, value);
    der_set_implicit_tag(w, DER_CLASS_UNIVERSAL, kEnumerated);
}

void uint_at(der_writer_t *w, uint32_t tag, uint64_t value) {
    der_begin_constructed(w, DER_CLASS_CONTEXT, tag);
    der_add_uint64(w, value);
    der_end_constructed(w);
}

void opt32_at(der_writer_t *w, uint32_t tag, const km_opt_u32_t &v) {
    if (v.present) uint_at(w, tag, v.value);
}

void opt64_at(der_writer_t *w, uint32_t tag, const km_opt_u64_t &v) {
    if (v.present) uint_at(w, tag, v.value);
}

void null_at(der_writer_t *w, uint32_t tag, uint8_t flag) {
    if (!flag) return;
    der_begin_constructed(w, DER_CLASS_CONTEXT, tag);
    der_add_primitive(w, DER_NULL, nullptr, 0);
    der_end_constructed(w);
}

void set_at(der_writer_t *w, uint32_t tag, const uint32_t *values, uint32_t count, uint32_t capacity) {
    if (count > capacity) count = capacity;
    if (count == 0) return;
    der_begin_constructed(w, DER_CLASS_CONTEXT, tag);
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, kSet);
    for (uint32_t i = 0; i < count; ++i) der_add_uint64(w, values[i]);
    der_end_constructed(w);
    der_end_constructed(w);
}

void bytes_at(der_writer_t *w, uint32_t tag, const km_buffer_t &b) {
    if (b.data == nullptr) return;
    der_begin_constructed(w, DER_CLASS_CONTEXT, tag);
    der_add_primitive(w, DER_OCTET_STRING, b.data, b.data_length);
    der_end_constructed(w);
}

// RootOfTrust ::= SEQUENCE { verifiedBootKey OCTET STRING, deviceLocked
// BOOLEAN, verifiedBootState ENUMERATED }
void root_of_trust_at(der_writer_t *w, uint32_t tag, const km_root_of_trust_t &rot) {
    const uint32_t key_len = rot.verifiedBootKeyLength < kBootKeyField ? rot.verifiedBootKeyLength : kBootKeyField;
    const uint8_t *state = &kByteValues.value[rot.verifiedBootState & 0xFF];
    der_begin_constructed(w, DER_CLASS_CONTEXT, tag);
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, kSequence);
    der_add_primitive(w, DER_OCTET_STRING, rot.verifiedBootKey, key_len);
    der_add_boolean(w, rot.deviceLocked);
    der_add_primitive(w, static_cast<uint8_t>(kEnumerated), state, 1);
    der_end_constructed(w);
    der_end_constructed(w);
}

void software_enforced(der_writer_t *w, const km_operation_t *op) {
    const km_sw_params_t &sw = op->keyblob.swParams;
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, kSequence);
    opt64_at(w, 400, sw.activeDateTime);
    opt64_at(w, 401, sw.originationExpireDateTime);
    opt64_at(w, 402, sw.usageExpireDateTime);
    null_at(w, 506, sw.allowWhileOnBody);
    if (op->applicationId.data_length != 0) bytes_at(w, 601, op->applicationId);
    opt64_at(w, 701, sw.creationDateTime);
    bytes_at(w, 709, op->attestationApplicationId);
    der_end_constructed(w);
}

void tee_enforced(der_writer_t *w, const km_operation_t *op) {
    const km_tee_params_t &tee = op->keyblob.teeParams;
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, kSequence);
    set_at(w, 1, tee.purpose, tee.purposeCount, KM_MAX_PURPOSES);
    opt32_at(w, 2, tee.algorithm);
    opt32_at(w, 3, tee.keySize);
    set_at(w, 5, tee.digest, tee.digestCount, KM_MAX_DIGESTS);
    set_at(w, 6, tee.padding, tee.paddingCount, KM_MAX_PADDINGS);
    opt32_at(w, 10, tee.ecCurve);
    opt64_at(w, 200, tee.rsaPublicExponent);
    null_at(w, 503, tee.noAuthRequired);
    opt32_at(w, 504, tee.userAuthType);
    opt32_at(w, 505, tee.authTimeout);
    null_at(w, 600, tee.allApplications);
    opt32_at(w, 702, tee.origin);
    null_at(w, 703, tee.rollbackResistant);
    root_of_trust_at(w, 704, op->rootOfTrust);
    opt32_at(w, 705, tee.osVersion);
    opt32_at(w, 706, tee.osPatchLevel);
    for (uint32_t k = 0; k < KM_DEVICE_ID_KINDS; ++k) bytes_at(w, 710 + k, op->deviceIds[k]);
    der_end_constructed(w);
}

}  // namespace

VESK_BEGIN_C

int32_t x509Extensions_writeKeyMaster(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length,
                                      const km_operation_t *operation, const uint8_t *unique_id) {
    if (cert->error != 0) return cert->error;
    if (cert->extensionCount >= X509_MAX_EXTENSIONS) return X509_REFUSED;
    der_writer_t *w = x509_step_begin(cert, __func__, __LINE__);
    if (w == nullptr) return cert->error;
    const km_buffer_t &challenge = operation->attestationChallenge;
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, kSequence);
    der_add_uint64(w, kAttestationVersion);
    enumerated(w, kTrustedEnvironment);
    der_add_uint64(w, kKeymasterVersion);
    enumerated(w, kTrustedEnvironment);
    der_add_primitive(w, DER_OCTET_STRING, challenge.data, challenge.data != nullptr ? challenge.data_length : 0);
    der_add_primitive(w, DER_OCTET_STRING, unique_id, unique_id != nullptr ? KM_UNIQUE_ID_SIZE : 0);
    software_enforced(w, operation);
    tee_enforced(w, operation);
    der_end_constructed(w);
    km_buffer_t value = {nullptr, 0};
    const int32_t ret = x509_step_end(cert, w, &value, __func__, __LINE__);
    if (ret != KM_ERROR_OK) return ret;
    return x509Extensions_store(cert, oid, oid_length, 0, value.data, value.data_length);
}

VESK_END_C
