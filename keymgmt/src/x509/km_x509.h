/*
 * tessera's X.509 writer and parser. The writer builds a version 3
 * certificate piece by piece in a work record, each piece DER-encoded on
 * its own and kept as bytes until the certificate is put together and
 * signed; it also writes standalone SubjectPublicKeyInfo structures for
 * key export. The parser walks a DER certificate far enough to hand out
 * its names and fields as spans into the caller's buffer.
 *
 * Every writer step returns the record's sticky error at once when it is
 * set, and stores its own failure there: a failure anywhere makes every
 * later step, and x509Cert_write, return that first error. Errors are
 * KM_ERROR_MEMORY_ALLOCATION_FAILED for memory, -1 for a refused input,
 * or a positive der_encode result (km_der.h). RDN and extension lists that
 * are full answer -1 without touching the record's error.
 *
 * Pieces hold their encoding without the outer SEQUENCE header: a name as
 * its run of SETs, the validity as two times, the key info as the
 * AlgorithmIdentifier followed by the BIT STRING, an algorithm identifier
 * as the OID (and NULL).
 */
#ifndef KM_X509_H
#define KM_X509_H

#include "km_der.h"
#include "km_operation.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    X509_MAX_RDNS = 20,
    X509_MAX_EXTENSIONS = 5,
    X509_ISSUER = 0,
    X509_SUBJECT = 1,
    X509_ALG_NULL_PARAMETER = 1, /* x509SigAlg_t flags bit 0 */
    X509_KEY_RSA = 1,
    X509_KEY_EC = 3,
    X509_REFUSED = -1,
};

typedef struct x509_extension_t {
    km_buffer_t oid;   /* owned copy of the OID content */
    uint8_t critical;
    km_buffer_t value; /* owned DER of the extension value */
} x509_extension_t;

typedef struct x509_unique_id_t {
    uint8_t present;
    uint32_t unused_bits;
    km_buffer_t bits;
} x509_unique_id_t;

typedef struct x509Cert_t {
    km_buffer_t issuerRdn[X509_MAX_RDNS]; /* encoded AttributeTypeAndValue SEQUENCEs */
    uint32_t issuerRdnCount;
    km_buffer_t subjectRdn[X509_MAX_RDNS];
    uint32_t subjectRdnCount;
    x509_extension_t extensions[X509_MAX_EXTENSIONS];
    uint32_t extensionCount;
    km_u64_t version; /* 0: version 1, no explicit field; 2: version 3 */
    km_buffer_t serialNumber; /* the INTEGER's content as given */
    km_buffer_t signatureAlgorithm;
    km_buffer_t issuer;
    km_buffer_t validity;
    km_buffer_t subject;
    km_buffer_t subjectPublicKeyInfo;
    x509_unique_id_t issuerUniqueId;
    x509_unique_id_t subjectUniqueId;
    uint8_t extensionsPresent;
    km_buffer_t extensionsDer;
    km_buffer_t outerSignatureAlgorithm;
    uint32_t signatureUnusedBits;
    km_buffer_t signature;
    int32_t error;
} x509Cert_t;

/* A certificate's signature algorithm, from an algorithm's slot. */
struct x509SigAlg_t {
    const uint8_t *oid;
    uint32_t oid_length;
    uint8_t flags; /* X509_ALG_NULL_PARAMETER */
    uint32_t reserved[2];
};

/* A public key for a certificate, from an algorithm's slot: RSA (n, e) or
 * EC (X, Y) with the curve's OID as parameter. */
struct x509CertKeyInfo_t {
    const uint8_t *algorithm_oid;
    uint32_t algorithm_oid_length;
    uint8_t has_parameters;
    const uint8_t *parameter_oid;
    uint32_t parameter_oid_length;
    uint32_t key_type; /* X509_KEY_RSA, X509_KEY_EC */
    const uint8_t *first; /* n or X */
    uint32_t first_length;
    const uint8_t *second; /* e or Y */
    uint32_t second_length;
};

typedef struct x509_parsed_unique_id_t {
    uint8_t present;
    der_bit_string_t value;
} x509_parsed_unique_id_t;

/* Spans into the parsed DER buffer, which must outlive the record. */
typedef struct x509ParsedCert_t {
    der_span_t issuerRdn[X509_MAX_RDNS];
    uint32_t issuerRdnCount;
    der_span_t subjectRdn[X509_MAX_RDNS];
    uint32_t subjectRdnCount;
    km_u64_t version;
    der_span_t serialNumber;
    der_span_t signatureAlgorithm;
    der_span_t issuer;
    der_span_t validity;
    der_span_t subject;
    der_span_t subjectPublicKeyInfo;
    x509_parsed_unique_id_t issuerUniqueId;
    x509_parsed_unique_id_t subjectUniqueId;
    uint8_t extensionsPresent;
    der_span_t extensions; /* the content of the SEQUENCE inside [3] */
    der_span_t outerSignatureAlgorithm;
    der_bit_string_t signature;
} x509ParsedCert_t;

typedef struct x509Rdn_t {
    const uint8_t *oid;
    uint32_t oid_length;
    const uint8_t *value;
    uint32_t value_length;
} x509Rdn_t;

/* Attribute value types of the X.520 names (arc 2.5.4, 3-byte OIDs). */
enum {
    X509_ATTR_UNSUPPORTED = 0,
    X509_ATTR_UTF8 = 1,      /* UTF8String */
    X509_ATTR_PRINTABLE = 2, /* PrintableString */
};
uint32_t x509_attr_string_type(const uint8_t *oid, uint32_t oid_length);

/* ---- Writer -------------------------------------------------------------- */

x509Cert_t *x509Cert_new(void);
void x509Cert_free(x509Cert_t *cert);

int32_t x509Version_write(x509Cert_t *cert, uint64_t version);
int32_t x509SerialNumber_write(x509Cert_t *cert, const uint8_t *bytes, uint32_t len);
int32_t x509AlgorithmID_write(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length, uint8_t flags);
int32_t x509SignatureAlgorithm_write(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length, uint8_t flags);

/* One more RDN {OID, value} for the issuer or subject list. */
int32_t x509Name_writeDN(x509Cert_t *cert, uint32_t which, const uint8_t *oid, uint32_t oid_length,
                         const uint8_t *value, uint32_t value_length);
/* The issuer or subject piece from its RDN list, one SET per RDN. */
int32_t x509Name_write(x509Cert_t *cert, uint32_t which);
/* The issuer or subject piece as a copy of another certificate's name, byte
 * for byte (the content of its Name SEQUENCE): the chain then matches
 * whatever that name holds. */
int32_t x509Name_copy(x509Cert_t *cert, uint32_t which, const uint8_t *name, uint32_t name_length);

int32_t x509Validity_write(x509Cert_t *cert, const der_time_t *not_before, const der_time_t *not_after);
int32_t X509SubKeyInfo_write(x509Cert_t *cert, const x509CertKeyInfo_t *key);

/* A keyUsage extension: the usage byte in DER bit order (0x80
 * digitalSignature, 0x40 nonRepudiation, 0x20 keyEncipherment, ...). */
int32_t x509Extensions_writeKeyUsage(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length, uint8_t critical,
                                     uint8_t usage);
/* Appends an extension with an owned copy of its OID and its DER value
 * (ownership of value passes to the record, also on failure). */
int32_t x509Extensions_store(x509Cert_t *cert, const uint8_t *oid, uint32_t oid_length, uint8_t critical,
                             uint8_t *value, uint32_t value_length);
/* Encodes every stored extension; sets extensionsPresent. */
int32_t x509Extensions_write(x509Cert_t *cert);

/* Encodes the TBSCertificate once, signs exactly those bytes with the
 * attestation key the operation holds for its key's algorithm, and puts
 * the certificate into operation->certificate. */
int32_t x509Cert_write(x509Cert_t *cert, km_operation_t *operation);

/* A complete SubjectPublicKeyInfo in a new km_zalloc block the caller
 * frees. */
int32_t X509SubKeyInfo_write_noCert(const x509CertKeyInfo_t *key, uint8_t **out, uint32_t *out_len);

/* ---- Parser ---------------------------------------------------------------- */

x509ParsedCert_t *x509Cert_readInit(const uint8_t *der, uint32_t len);
int32_t x509Name_splitRDN(x509ParsedCert_t *parsed, uint32_t which);
int32_t x509Name_getCount(const x509ParsedCert_t *parsed, uint32_t which, uint32_t *count);
int32_t x509Name_readDN(const x509ParsedCert_t *parsed, uint32_t which, x509Rdn_t *out, uint32_t count);
/* The value of the first RDN whose attribute has exactly this OID: 0 with
 * *found 1 or 0, -1 when an RDN cannot be read. */
int32_t x509Name_findDN(const x509ParsedCert_t *parsed, uint32_t which, const uint8_t *oid, uint32_t oid_length,
                        der_span_t *value, uint32_t *found);
void x509Cert_readFree(x509ParsedCert_t *parsed);

/* A parsed certificate's public key, spans into its buffer: RSA (n and e
 * as magnitudes, leading zeros dropped) or EC (the curve's OID and the
 * uncompressed point's X and Y). */
typedef struct x509PublicKey_t {
    uint32_t key_type;    /* X509_KEY_RSA, X509_KEY_EC */
    der_span_t parameter; /* EC: the curve's OID content */
    der_span_t first;     /* n or X */
    der_span_t second;    /* e or Y */
} x509PublicKey_t;

/* 0 and the key; X509_REFUSED for another algorithm, a compressed or
 * malformed point, or a key info that is not exactly one of these. */
int32_t x509PublicKey_read(const x509ParsedCert_t *parsed, x509PublicKey_t *out);

VESK_END_C

#endif
