// The X.509 writer's pieces (km_x509.h): version, serial number, algorithm
// identifiers, names, validity, the key info and the extensions, each
// encoded on its own into the work record.
#include "km_errors.h"
#include "km_log.h"
#include "km_x509.h"
#include "km_x509_internal.h"
#include "vesk/mem.h"

namespace {

// Encodes the parts of a certificate into separate buffers of an x509Cert_t. Most writers take one
// path: x509_step_begin gives a der_writer_t, the elements are added, and x509_step_end puts the
// outcome in the target buffer. Names and extensions need two stages: x509Name_writeDN and
// x509Extensions_store collect entries, then x509Name_write and x509Extensions_write encode what
// has been collected so far, so entries added later are not in that encoding. A null writer means
// that the status to return is in cert->error.
constexpr uint8_t kUncompressedPoint = 0x04;

// 2.5.4.x with x the attribute's last byte.
constexpr uint8_t kX520Arc[2] = {0x55, 0x04};

// For an unknown which the list is null, but *count still points at the subject's counter, so
// callers must test the list and not the count.
km_buffer_t *rdn_list(x509Cert_t *cert, uint32_t which, uint32_t **count) {
    if (which == X509_ISSUER) {
        *count = &cert->issuerRdnCount;
        return cert->issuerRdn;
    }
    *count = &cert->subjectRdnCount;
    return which == X509_SUBJECT ? cert->subjectRdn : nullptr;
}

km_buffer_t *name_piece(x509Cert_t *cert, uint32_t which) {
    if (which == X509_ISSUER) return &cert->issuer;
    return which == X509_SUBJECT ? &cert->subject : nullptr;
}

// Adds the OID and the optional NULL; no enclosing SEQUENCE is opened here. The caller passes its
// own __func__ as step, so the step is reported under the public function's name.
int32_t algorithm_id(x509Cert_t *cert, km_buffer_t *piece, const uint8_t *oid, uint32_t oid_length, uint8_t flags,
                     const char *step) {
    der_writer_t *w = x509_step_begin(cert, step, __LINE__);
    if (w == nullptr) return cert->error;
    der_add_primitive(w, DER_OID, oid, oid_length);
    // Some algorithms carry an explicit NULL, such as sha256WithRSAEncryption, while
    // ecdsa-with-SHA256 has no parameters at all, so the caller decides by flag.
    if (flags & X509_ALG_NULL_PARAMETER) der_add_primitive(w, DER_NULL, nullptr, 0);
    return x509_step_end(cert, w, piece, step, __LINE__);
}

// The trailing zero bits of a usage byte (0 for a zero byte).
uint8_t unused_bits_of(uint8_t usage) {
    // With no bit set the loop below would find nothing to stop at and shift past the width of 1u.
    if (usage == 0) return 0;
    // For 0x06 bit 0 is clear and bit 1 is set, so n ends at 1; 0x80 gives 7.
    uint8_t n = 0;
    while ((usage & (1u << n)) == 0) ++n;
    return n;
}

// DER of SEQUENCE {INTEGER n, INTEGER e}, the RSA public key.
int32_t rsa_public_key(const x509CertKeyInfo_t *key, uint8_t **out, uint32_t *len) {
    der_writer_t *w = der_writer_new();
    if (w == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, DER_SEQUENCE & 0x1F);
    der_add_integer_bytes(w, key->first, key->first_length);
    der_add_integer_bytes(w, key->second, key->second_length);
    der_end_constructed(w);
    // The add calls are not checked one by one; this status is the one returned. The writer is
    // freed on success and failure alike, and the caller frees *out with km_free.
    const int32_t ret = der_encode_alloc(w, out, len);
    der_writer_free(w);
    return ret;
}

// 04 || X || Y; X and Y must be of one non-zero length.
int32_t ec_point(const x509CertKeyInfo_t *key, uint8_t **out, uint32_t *len) {
    // The upper limit keeps 1 + 2 * length within 32 bits: 2147483647 still gives exactly
    // UINT32_MAX. Coordinates of 32 bytes give a point of 65 bytes, with X at offset 1 and Y at
    // 33.
    if (key->first == nullptr || key->second == nullptr || key->first_length == 0 ||
        key->first_length != key->second_length || key->first_length > (UINT32_MAX - 1) / 2)
        return X509_REFUSED;
    *len = 1 + 2 * key->first_length;
    *out = static_cast<uint8_t *>(km_zalloc(*len));
    if (*out == nullptr) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    (*out)[0] = kUncompressedPoint;
    memcpy_bounded(*out + 1, key->first_length, key->first, key->first_length);
    memcpy_bounded(*out + 1 + key->first_length, key->second_length, key->second, key->second_length);
    return KM_ERROR_OK;
}

}  // namespace

VESK_BEGIN_C

uint32_t x509_attr_string_type(const uint8_t *oid, uint32_t oid_length) {
    // The OID is compared as content bytes, without tag and length. 2.5 packs into 2 * 40 + 5 =
    // 0x55, so commonName is the three bytes 55 04 03.
    if (oid == nullptr || oid_length != 3 || oid[0] != kX520Arc[0] || oid[1] != kX520Arc[1]) return X509_ATTR_UNSUPPORTED;
    switch (oid[2]) {
    case 3:   // commonName
    case 4:   // surname
    case 7:   // localityName
    case 8:   // stateOrProvinceName
    case 9:   // streetAddress
    case 10:  // organizationName
    case 11:  // organizationalUnitName
    case 12:  // title
    case 42:  // givenName
        return X509_ATTR_UTF8;
    // X.520 defines these two as PrintableString, while the attributes above also allow
    // UTF8String.
    case 5:  // serialNumber
    case 6:  // countryName
        return X509_ATTR_PRINTABLE;
    default: return X509_ATTR_UNSUPPORTED;
    }
}

int32_t x509Version_write(x509Cert_t *cert, uint64_t version) {
    if (cert->error != 0) return cert->error;
    cert->version = version;
    return KM_ERROR_OK;
}

int32_t x509SerialNumber_write(x509Cert_t *cert, const uint8_t *bytes, uint32_t len) {
    if (cert->error != 0) return cert->error;
    if (bytes == nullptr || len == 0) return x509_step_fail(cert, X509_REFUSED, __func__, __LINE__);
    // Dropping the old bytes first lets the serial number be set twice without a leak.
    km_buffer_release(&cert->serialNumber);
    const int32_t ret = km_buffer_copy(&cert->serialNumber, bytes, len);
    return x509_step_fail(cert, ret, __func__, __LINE__);
}

int32_t x509AlgorithmID_write(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length, uint8_t flags) {
    return algorithm_id(cert, &cert->signatureAlgorithm, oid, oid_length, flags, __func__);
}

int32_t x509SignatureAlgorithm_write(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length, uint8_t flags) {
    return algorithm_id(cert, &cert->outerSignatureAlgorithm, oid, oid_length, flags, __func__);
}

int32_t x509Name_writeDN(x509Cert_t *cert, uint32_t which, const uint8_t *oid, uint32_t oid_length,
                         const uint8_t *value, uint32_t value_length) {
    if (cert->error != 0) return cert->error;
    uint32_t *count = nullptr;
    km_buffer_t *list = rdn_list(cert, which, &count);
    // A full list or an unknown which is returned directly, without x509_step_fail, unlike the
    // unsupported attribute below.
    if (list == nullptr || *count >= X509_MAX_RDNS) return X509_REFUSED;
    const uint32_t type = x509_attr_string_type(oid, oid_length);
    if (type == X509_ATTR_UNSUPPORTED) return x509_step_fail(cert, X509_REFUSED, __func__, __LINE__);
    der_writer_t *w = x509_step_begin(cert, __func__, __LINE__);
    if (w == nullptr) return cert->error;
    der_begin_constructed(w, DER_CLASS_UNIVERSAL, DER_SEQUENCE & 0x1F);
    der_add_primitive(w, DER_OID, oid, oid_length);
    der_add_primitive(w, type == X509_ATTR_UTF8 ? DER_UTF8_STRING : DER_PRINTABLE_STRING, value, value_length);
    der_end_constructed(w);
    const int32_t ret = x509_step_end(cert, w, &list[*count], __func__, __LINE__);
    // Counting only after success keeps a failed entry out of the name; the next call uses the
    // same slot.
    if (ret == KM_ERROR_OK) ++*count;
    return ret;
}

int32_t x509Name_write(x509Cert_t *cert, uint32_t which) {
    if (cert->error != 0) return cert->error;
    uint32_t *count = nullptr;
    const km_buffer_t *list = rdn_list(cert, which, &count);
    if (list == nullptr) return x509_step_fail(cert, X509_REFUSED, __func__, __LINE__);
    der_writer_t *w = x509_step_begin(cert, __func__, __LINE__);
    if (w == nullptr) return cert->error;
    // Each entry is already an encoded SEQUENCE, so it goes in as the ready content of its own
    // SET: one attribute per RDN, in the order of the x509Name_writeDN calls.
    for (uint32_t i = 0; i < *count; ++i) der_add_primitive(w, DER_SET, list[i].data, list[i].data_length);
    return x509_step_end(cert, w, name_piece(cert, which), __func__, __LINE__);
}

int32_t x509Name_copy(x509Cert_t *cert, uint32_t which, const uint8_t *name, uint32_t name_length) {
    if (cert->error != 0) return cert->error;
    km_buffer_t *piece = name_piece(cert, which);
    if (piece == nullptr || (name == nullptr && name_length != 0))
        return x509_step_fail(cert, X509_REFUSED, __func__, __LINE__);
    km_buffer_release(piece);
    // An empty name is allowed and just leaves the piece released.
    if (name_length == 0) return KM_ERROR_OK;
    return x509_step_fail(cert, km_buffer_copy(piece, name, name_length), __func__, __LINE__);
}

int32_t x509Validity_write(x509Cert_t *cert, const der_time_t *not_before, const der_time_t *not_after) {
    der_writer_t *w = x509_step_begin(cert, __func__, __LINE__);
    if (w == nullptr) return cert->error;
    der_add_time(w, not_before);
    der_add_time(w, not_after);
    return x509_step_end(cert, w, &cert->validity, __func__, __LINE__);
}

int32_t X509SubKeyInfo_write(x509Cert_t *cert, const x509CertKeyInfo_t *key) {
    if (cert->error != 0) return cert->error;
    uint8_t *bits = nullptr;
    uint32_t bits_len = 0;
    // A null key or an unknown key type leaves this value in place and is refused below.
    int32_t ret = X509_REFUSED;
    if (key != nullptr && key->key_type == X509_KEY_RSA) ret = rsa_public_key(key, &bits, &bits_len);
    else if (key != nullptr && key->key_type == X509_KEY_EC) ret = ec_point(key, &bits, &bits_len);
    if (ret != KM_ERROR_OK) return x509_step_fail(cert, ret, __func__, __LINE__);
    der_writer_t *w = x509_step_begin(cert, __func__, __LINE__);
    if (w != nullptr) {
        der_begin_constructed(w, DER_CLASS_UNIVERSAL, DER_SEQUENCE & 0x1F);
        der_add_primitive(w, DER_OID, key->algorithm_oid, key->algorithm_oid_length);
        if (key->has_parameters) {
            if (key->key_type == X509_KEY_RSA) der_add_primitive(w, DER_NULL, nullptr, 0);
            else der_add_primitive(w, DER_OID, key->parameter_oid, key->parameter_oid_length);
        }
        der_end_constructed(w);
        der_add_bit_string(w, 0, bits, bits_len);
        ret = x509_step_end(cert, w, &cert->subjectPublicKeyInfo, __func__, __LINE__);
    }
    // The key bytes were allocated before the step began, so they are freed here even when no
    // writer was given; an early return above would leak them.
    km_free(bits);
    // Without a writer, ret still holds the KM_ERROR_OK of the key encoding, so the error has to
    // come from cert.
    return w != nullptr ? ret : cert->error;
}

// Takes over value on every path: it is released on failure and belongs to the extension on
// success, so the caller must not free it either way.
int32_t x509Extensions_store(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length, uint8_t critical,
                             uint8_t *value, uint32_t value_length) {
    km_buffer_t owned = {value, value_length};
    if (cert->error != 0 || cert->extensionCount >= X509_MAX_EXTENSIONS) {
        km_buffer_release(&owned);
        return cert->error != 0 ? cert->error : X509_REFUSED;
    }
    x509_extension_t *ext = &cert->extensions[cert->extensionCount];
    if (km_buffer_copy(&ext->oid, oid, oid_length) != KM_ERROR_OK) {
        km_buffer_release(&owned);
        return x509_step_fail(cert, DER_WRITER_REFUSED, __func__, __LINE__);
    }
    ext->critical = critical;
    ext->value = owned;
    ++cert->extensionCount;
    return KM_ERROR_OK;
}

int32_t x509Extensions_writeKeyUsage(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length, uint8_t critical,
                                     uint8_t usage) {
    if (cert->error != 0) return cert->error;
    if (cert->extensionCount >= X509_MAX_EXTENSIONS) return X509_REFUSED;
    km_buffer_t value = {nullptr, 0};
    der_writer_t *w = x509_step_begin(cert, __func__, __LINE__);
    if (w == nullptr) return cert->error;
    // DER drops the trailing zero bits of a named bit list: keyCertSign and cRLSign are 0x06, with
    // one unused bit, encoded as 03 02 01 06.
    der_add_bit_string(w, unused_bits_of(usage), &usage, 1);
    const int32_t ret = x509_step_end(cert, w, &value, __func__, __LINE__);
    if (ret != KM_ERROR_OK) return ret;
    return x509Extensions_store(cert, oid, oid_length, critical, value.data, value.data_length);
}

int32_t x509Extensions_write(x509Cert_t *cert) {
    der_writer_t *w = x509_step_begin(cert, __func__, __LINE__);
    if (w == nullptr) return cert->error;
    for (uint32_t i = 0; i < cert->extensionCount; ++i) {
        const x509_extension_t *ext = &cert->extensions[i];
        der_begin_constructed(w, DER_CLASS_UNIVERSAL, DER_SEQUENCE & 0x1F);
        der_add_primitive(w, DER_OID, ext->oid.data, ext->oid.data_length);
        // The field defaults to FALSE, and DER leaves default values out.
        if (ext->critical) der_add_boolean(w, 1);
        der_add_primitive(w, DER_OCTET_STRING, ext->value.data, ext->value.data_length);
        der_end_constructed(w);
    }
    const int32_t ret = x509_step_end(cert, w, &cert->extensionsDer, __func__, __LINE__);
    if (ret == KM_ERROR_OK) cert->extensionsPresent = 1;
    return ret;
}

VESK_END_C
