// The X.509 parser (km_x509.h): a DER certificate walked far enough to hand
// out its fields and names as spans into the caller's buffer. Optional
// fields that are absent leave the reader exactly as it was before the
// try, end and position alike.
#include "km_errors.h"
#include "km_log.h"
#include "km_x509.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kSequence = DER_SEQUENCE & 0x1F;

void read_sequence(der_reader_t *r, der_span_t *out) { der_read_element(r, DER_SEQUENCE, out); }

// [number] IMPLICIT BIT STRING, when it is there.
void try_unique_id(der_reader_t *r, uint32_t number, x509_parsed_unique_id_t *out) {
    const der_reader_mark_t mark = der_reader_mark(r);
    der_reader_implicit(r, DER_CLASS_CONTEXT, number);
    der_read_bit_string(r, &out->value);
    out->present = der_reader_ok(r) ? 1 : 0;
    if (!out->present) {
        der_reader_restore(r, mark);
        out->value = der_bit_string_t{0, {nullptr, 0}};
    }
}

void try_version(der_reader_t *r, x509ParsedCert_t *out) {
    const der_reader_mark_t mark = der_reader_mark(r);
    const uint32_t saved = der_enter(r, DER_CONTEXT_CONSTRUCTED, 0);
    int64_t version = 0;
    der_read_int64(r, &version);
    der_leave(r, saved);
    if (der_reader_ok(r)) {
        out->version = static_cast<uint64_t>(version);
        return;
    }
    der_reader_restore(r, mark);
    out->version = 0;
}

void try_extensions(der_reader_t *r, x509ParsedCert_t *out) {
    const der_reader_mark_t mark = der_reader_mark(r);
    const uint32_t saved = der_enter(r, DER_CONTEXT_CONSTRUCTED, 3);
    read_sequence(r, &out->extensions);
    der_leave(r, saved);
    out->extensionsPresent = der_reader_ok(r) ? 1 : 0;
    if (!out->extensionsPresent) {
        der_reader_restore(r, mark);
        out->extensions = der_span_t{nullptr, 0};
    }
}

const der_span_t *name_of(const x509ParsedCert_t *parsed, uint32_t which) {
    if (which == X509_ISSUER) return &parsed->issuer;
    return which == X509_SUBJECT ? &parsed->subject : nullptr;
}

const der_span_t *rdns_of(const x509ParsedCert_t *parsed, uint32_t which, uint32_t *count) {
    if (which == X509_ISSUER) {
        *count = parsed->issuerRdnCount;
        return parsed->issuerRdn;
    }
    *count = which == X509_SUBJECT ? parsed->subjectRdnCount : 0;
    return which == X509_SUBJECT ? parsed->subjectRdn : nullptr;
}

// The first AttributeTypeAndValue of an RDN's SET content: 0 read, 1 not a
// SEQUENCE (skipped), -1 unreadable.
int32_t read_attribute(const der_span_t *rdn, x509Rdn_t *out) {
    der_reader_t r;
    der_reader_init(&r, rdn->data, rdn->length);
    const uint32_t saved = der_enter(&r, DER_SEQUENCE, kSequence);
    if (!der_reader_ok(&r)) return 1;
    der_span_t oid, value;
    der_read_element(&r, DER_OID, &oid);
    const uint32_t type = x509_attr_string_type(oid.data, oid.length);
    if (!der_reader_ok(&r) || type == X509_ATTR_UNSUPPORTED) return X509_REFUSED;
    der_read_element(&r, type == X509_ATTR_UTF8 ? DER_UTF8_STRING : DER_PRINTABLE_STRING, &value);
    der_leave(&r, saved);
    if (!der_reader_ok(&r)) return X509_REFUSED;
    *out = x509Rdn_t{oid.data, oid.length, value.data, value.length};
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

x509ParsedCert_t *x509Cert_readInit(const uint8_t *der, uint32_t len) {
    x509ParsedCert_t *out = static_cast<x509ParsedCert_t *>(km_zalloc(sizeof(x509ParsedCert_t)));
    if (out == nullptr) return nullptr;
    der_reader_t r;
    der_reader_init(&r, der, len);
    const uint32_t certificate = der_enter(&r, DER_SEQUENCE, kSequence);
    const uint32_t tbs = der_enter(&r, DER_SEQUENCE, kSequence);
    if (der_reader_ok(&r)) try_version(&r, out);
    der_read_element(&r, DER_INTEGER, &out->serialNumber);
    der_span_t *const sequences[] = {&out->signatureAlgorithm, &out->issuer, &out->validity, &out->subject,
                                     &out->subjectPublicKeyInfo};
    for (der_span_t *field : sequences) read_sequence(&r, field);
    if (der_reader_ok(&r)) {
        try_unique_id(&r, 1, &out->issuerUniqueId);
        try_unique_id(&r, 2, &out->subjectUniqueId);
        try_extensions(&r, out);
    }
    der_leave(&r, tbs);
    read_sequence(&r, &out->outerSignatureAlgorithm);
    der_read_bit_string(&r, &out->signature);
    der_leave(&r, certificate);
    if (!der_reader_ok(&r) || r.position != len) {
        KM_LOG_FAILURE(X509_REFUSED);
        x509Cert_readFree(out);
        return nullptr;
    }
    return out;
}

int32_t x509Name_splitRDN(x509ParsedCert_t *parsed, uint32_t which) {
    const der_span_t *name = name_of(parsed, which);
    if (name == nullptr) return X509_REFUSED;
    der_span_t *list = which == X509_ISSUER ? parsed->issuerRdn : parsed->subjectRdn;
    uint32_t *count = which == X509_ISSUER ? &parsed->issuerRdnCount : &parsed->subjectRdnCount;
    der_reader_t r;
    der_reader_init(&r, name->data, name->length);
    *count = 0;
    while (*count < X509_MAX_RDNS && r.position < r.end) {
        der_read_set(&r, &list[*count]);
        if (!der_reader_ok(&r)) break;
        ++*count;
    }
    return KM_ERROR_OK;
}

int32_t x509Name_getCount(const x509ParsedCert_t *parsed, uint32_t which, uint32_t *count) {
    rdns_of(parsed, which, count);
    return KM_ERROR_OK;
}

int32_t x509Name_readDN(const x509ParsedCert_t *parsed, uint32_t which, x509Rdn_t *out, uint32_t count) {
    uint32_t stored = 0;
    const der_span_t *rdns = rdns_of(parsed, which, &stored);
    if (rdns == nullptr || stored != count) {
        vesk_log_printf(VESK_LOG_ERROR, "dnCount in cert and value provided dont match");
        vesk_log_printf(VESK_LOG_ERROR, "dnCount: %zu", (size_t)stored);
        vesk_log_printf(VESK_LOG_ERROR, "readCount: %zu", (size_t)count);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (read_attribute(&rdns[i], &out[i]) < 0) return X509_REFUSED;
    }
    return KM_ERROR_OK;
}

int32_t x509Name_findDN(const x509ParsedCert_t *parsed, uint32_t which, const uint8_t *oid, uint32_t oid_length,
                        der_span_t *value, uint32_t *found) {
    *found = 0;
    *value = der_span_t{nullptr, 0};
    uint32_t count = 0;
    const der_span_t *rdns = rdns_of(parsed, which, &count);
    for (uint32_t i = 0; rdns != nullptr && i < count; ++i) {
        x509Rdn_t rdn = {nullptr, 0, nullptr, 0};
        const int32_t ret = read_attribute(&rdns[i], &rdn);
        if (ret < 0) return X509_REFUSED;
        if (ret == 0 && rdn.oid_length == oid_length && ct_memcmp(rdn.oid, oid, oid_length) == 0) {
            *value = der_span_t{rdn.value, rdn.value_length};
            *found = 1;
            return KM_ERROR_OK;
        }
    }
    return KM_ERROR_OK;
}

void x509Cert_readFree(x509ParsedCert_t *parsed) { vsup_wipe_free(parsed, sizeof *parsed, km_free); }

VESK_END_C
