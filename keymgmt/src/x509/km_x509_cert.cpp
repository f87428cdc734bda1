// The X.509 work record and the certificate itself (km_x509.h): the step
// pattern every piece follows, the TBSCertificate from the pieces, its
// signature with the attestation key, and the standalone key info.
//
// The TBSCertificate is encoded exactly once: the bytes that are signed are
// the bytes the certificate carries.
#include "km_attest_key.h"
#include "km_errors.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_x509.h"
#include "km_x509_internal.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kSequence = DER_SEQUENCE & 0x1F;

void release_extension(x509_extension_t *ext) {
    km_buffer_release(&ext->oid);
    km_buffer_release(&ext->value);
}

void add_unique_id(der_writer_t *w, const x509_unique_id_t *id, uint32_t number) {
    if (!id->present) return;
    der_add_bit_string(w, static_cast<uint8_t>(id->unused_bits), id->bits.data, id->bits.data_length);
    der_set_implicit_tag(w, DER_CLASS_CONTEXT, number);
}

void add_tbs_certificate(der_writer_t *w, const x509Cert_t *cert) {
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, kSequence);
    if (cert->version != 0) {
        der_begin_constructed(w, DER_CLASS_CONTEXT, 0);
        der_add_uint64(w, cert->version);
        der_end_constructed(w);
    }
    der_add_primitive(w, DER_INTEGER, cert->serialNumber.data, cert->serialNumber.data_length);
    const km_buffer_t *const sequences[] = {&cert->signatureAlgorithm, &cert->issuer, &cert->validity,
                                            &cert->subject, &cert->subjectPublicKeyInfo};
    for (const km_buffer_t *piece : sequences) der_add_primitive(w, DER_SEQUENCE, piece->data, piece->data_length);
    add_unique_id(w, &cert->issuerUniqueId, 1);
    add_unique_id(w, &cert->subjectUniqueId, 2);
    if (cert->extensionsPresent) {
        der_begin_constructed(w, DER_CLASS_CONTEXT, 3);
        der_add_primitive(w, DER_SEQUENCE, cert->extensionsDer.data, cert->extensionsDer.data_length);
        der_end_constructed(w);
    }
    der_end_constructed(w);
}

// SEQUENCE {INTEGER r, INTEGER s} of an ECDSA signature.
int32_t ecdsa_signature_der(const km_ecdsa_sig_t *sig, km_buffer_t *out) {
    der_writer_t *w = der_writer_new();
    if (w == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, kSequence);
    der_add_integer_bytes(w, sig->r, sig->r_length);
    der_add_integer_bytes(w, sig->s, sig->s_length);
    der_end_constructed(w);
    const int32_t ret = der_encode_alloc(w, &out->data, &out->data_length);
    der_writer_free(w);
    return ret;
}

int32_t sign_with_ec(const km_operation_t *op, const uint8_t *tbs, uint32_t tbs_len, km_buffer_t *out) {
    km_attest_ec_key_t key;
    int32_t ret = km_attest_ec_key_view(&op->ecAttestationKey, &key);
    km_ecdsa_sig_t sig = {nullptr, 0, nullptr, 0};
    if (ret == KM_ERROR_OK) ret = sign_ecc_tbscert(&key, tbs, tbs_len, &sig);
    if (ret != KM_ERROR_OK) {
        vesk_log_printf(VESK_LOG_ERROR, "%s: sign_ecc_tbscert failed with ret: %d", "x509Cert_write", (int)ret);
        return ret;
    }
    ret = ecdsa_signature_der(&sig, out);
    km_free(sig.r);
    km_free(sig.s);
    return ret;
}

int32_t sign_with_rsa(const km_operation_t *op, const uint8_t *tbs, uint32_t tbs_len, km_buffer_t *out) {
    km_attest_rsa_key_t key = {nullptr, 0, nullptr, 0, nullptr, 0};
    int32_t ret = km_attest_rsa_key_view(&op->rsaAttestationKey, &key);
    if (ret == KM_ERROR_OK && key.modulus_length == 0) ret = KM_ERROR_INVALID_KEY_BLOB;
    uint8_t *sig = nullptr;
    uint32_t sig_len = key.modulus_length;
    if (ret == KM_ERROR_OK) {
        sig = static_cast<uint8_t *>(km_zalloc(sig_len));
        if (sig == nullptr) ret = KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (ret == KM_ERROR_OK) ret = sign_rsa_tbscert(&key, tbs, tbs_len, sig, &sig_len);
    if (ret != KM_ERROR_OK || sig_len > key.modulus_length) {
        if (ret == KM_ERROR_OK) ret = KM_ERROR_UNKNOWN_ERROR;
        vesk_log_printf(VESK_LOG_ERROR, "%s: sign_rsa_tbscert failed with ret: %d", "x509Cert_write", (int)ret);
        km_free(sig);
        return ret;
    }
    out->data = sig;
    out->data_length = sig_len;  // what the library wrote
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

der_writer_t *x509_step_begin(x509Cert_t *cert, const char *step, unsigned line) {
    if (cert->error != 0) return nullptr;
    der_writer_t *w = der_writer_new();
    if (w == nullptr) x509_step_fail(cert, KM_ERROR_MEMORY_ALLOCATION_FAILED, step, line);
    return w;
}

int32_t x509_step_end(x509Cert_t *cert, der_writer_t *writer, km_buffer_t *piece, const char *step, unsigned line) {
    km_buffer_t encoded = {nullptr, 0};
    const int32_t ret = der_encode_alloc(writer, &encoded.data, &encoded.data_length);
    der_writer_free(writer);
    if (ret != KM_ERROR_OK) return x509_step_fail(cert, ret, step, line);
    km_buffer_release(piece);
    *piece = encoded;
    return KM_ERROR_OK;
}

int32_t x509_step_fail(x509Cert_t *cert, int32_t ret, const char *step, unsigned line) {
    if (ret == KM_ERROR_OK) return ret;
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", step, line, (int)ret);
    if (cert->error == 0) cert->error = ret;
    return ret;
}

x509Cert_t *x509Cert_new(void) { return static_cast<x509Cert_t *>(km_zalloc(sizeof(x509Cert_t))); }

void x509Cert_free(x509Cert_t *cert) {
    if (cert == nullptr) return;
    for (uint32_t i = 0; i < X509_MAX_RDNS; ++i) {
        km_buffer_release(&cert->issuerRdn[i]);
        km_buffer_release(&cert->subjectRdn[i]);
    }
    for (uint32_t i = 0; i < X509_MAX_EXTENSIONS; ++i) release_extension(&cert->extensions[i]);
    km_buffer_t *const pieces[] = {&cert->serialNumber, &cert->signatureAlgorithm, &cert->issuer,
                                   &cert->validity, &cert->subject, &cert->subjectPublicKeyInfo,
                                   &cert->issuerUniqueId.bits, &cert->subjectUniqueId.bits,
                                   &cert->extensionsDer, &cert->outerSignatureAlgorithm, &cert->signature};
    for (km_buffer_t *piece : pieces) km_buffer_release(piece);
    vsup_wipe_free(cert, sizeof *cert, km_free);
}

int32_t x509Cert_write(x509Cert_t *cert, km_operation_t *operation) {
    if (cert->error != 0) return cert->error;
    if (operation == nullptr) return x509_step_fail(cert, KM_ERROR_UNEXPECTED_NULL_POINTER, __func__, __LINE__);
    der_writer_t *w = x509_step_begin(cert, __func__, __LINE__);
    if (w == nullptr) return cert->error;
    add_tbs_certificate(w, cert);
    km_buffer_t tbs = {nullptr, 0};
    int32_t ret = x509_step_end(cert, w, &tbs, __func__, __LINE__);
    if (ret != KM_ERROR_OK) return ret;

    km_buffer_t signature = {nullptr, 0};
    switch (operation->keyblob.teeParams.algorithm.value) {
    case KM_ALGORITHM_EC: ret = sign_with_ec(operation, tbs.data, tbs.data_length, &signature); break;
    case KM_ALGORITHM_RSA: ret = sign_with_rsa(operation, tbs.data, tbs.data_length, &signature); break;
    default:
        vesk_log_printf(VESK_LOG_ERROR, " Attestation only for assymetric algos");
        ret = KM_ERROR_UNKNOWN_ERROR;
        break;
    }
    if (ret == KM_ERROR_OK) {
        km_buffer_release(&cert->signature);
        cert->signature = signature;
        cert->signatureUnusedBits = 0;
        w = x509_step_begin(cert, __func__, __LINE__);
        if (w != nullptr) {
            der_begin_constructed(w, DER_CLASS_UNIVERSAL, kSequence);
            der_add_raw(w, tbs.data, tbs.data_length);
            der_add_primitive(w, DER_SEQUENCE, cert->outerSignatureAlgorithm.data,
                              cert->outerSignatureAlgorithm.data_length);
            der_add_bit_string(w, 0, cert->signature.data, cert->signature.data_length);
            der_end_constructed(w);
            km_buffer_t certificate = {nullptr, 0};
            ret = x509_step_end(cert, w, &certificate, __func__, __LINE__);
            if (ret == KM_ERROR_OK) {
                km_buffer_release(&operation->certificate);
                operation->certificate = certificate;
            }
        } else {
            ret = cert->error;
        }
    } else {
        x509_step_fail(cert, ret, __func__, __LINE__);
    }
    km_buffer_release(&tbs);
    return ret;
}

int32_t X509SubKeyInfo_write_noCert(const x509CertKeyInfo_t *key, uint8_t **out, uint32_t *out_len) {
    *out = nullptr;
    *out_len = 0;
    x509Cert_t *cert = x509Cert_new();
    if (cert == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    int32_t ret = X509SubKeyInfo_write(cert, key);
    der_writer_t *w = ret == KM_ERROR_OK ? x509_step_begin(cert, __func__, __LINE__) : nullptr;
    if (w != nullptr) {
        der_add_primitive(w, DER_SEQUENCE, cert->subjectPublicKeyInfo.data, cert->subjectPublicKeyInfo.data_length);
        km_buffer_t encoded = {nullptr, 0};
        ret = x509_step_end(cert, w, &encoded, __func__, __LINE__);
        *out = encoded.data;
        *out_len = encoded.data_length;
    } else if (ret == KM_ERROR_OK) {
        ret = cert->error;
    }
    x509Cert_free(cert);
    return ret;
}

VESK_END_C
