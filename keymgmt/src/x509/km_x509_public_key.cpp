// The public key of a parsed certificate (km_x509.h): its
// SubjectPublicKeyInfo read as an RSA key (RFC 8017's RSAPublicKey) or an
// EC key on a named curve with an uncompressed point (RFC 5480).
#include "km_errors.h"
#include "km_x509.h"

namespace {

// Takes the algorithm OID, the optional parameters and the key bits from a parsed certificate and
// fills an x509PublicKey_t. x509PublicKey_read picks read_rsa or read_ec_point by the OID;
// anything else is refused with out cleared. The results are spans and not copies, so the
// certificate's bytes must outlive out.
constexpr uint32_t kSequence = DER_SEQUENCE & 0x1F;
constexpr uint8_t kUncompressedPoint = 0x04;
constexpr uint8_t kRsaEncryption[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t kEcPublicKey[7] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

bool span_is(const der_span_t &span, const uint8_t *bytes, uint32_t len) {
    if (span.length != len) return false;
    for (uint32_t i = 0; i < len; ++i)
        if (span.data[i] != bytes[i]) return false;
    return true;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
bool read_rsa(const der_bit_string_t &bits, x509PublicKey_t *out) {
    der_reader_t r;
    der_reader_init(&r, bits.bits.data, bits.bits.length);
    const uint32_t saved = der_enter(&r, DER_SEQUENCE, kSequence);
    der_read_integer_bytes(&r, &out->first);
    der_read_integer_bytes(&r, &out->second);
    der_leave(&r, saved);
    // The reads above are checked once, here; the position test also refuses bytes after the
    // SEQUENCE.
    return der_reader_ok(&r) && r.position == bits.bits.length;
}

// 04 || X || Y, X and Y of one length.
bool read_ec_point(const der_bit_string_t &bits, x509PublicKey_t *out) {
    const uint32_t len = bits.bits.length;
    // One format byte and two equal halves always make an odd length: 65 gives halves of 32, and 3
    // is the smallest with non-empty halves.
    if (len < 3 || len % 2 == 0 || bits.bits.data[0] != kUncompressedPoint) return false;
    const uint32_t half = (len - 1) / 2;
    out->first = der_span_t{bits.bits.data + 1, half};
    out->second = der_span_t{bits.bits.data + 1 + half, half};
    return true;
}

}  // namespace

VESK_BEGIN_C

int32_t x509PublicKey_read(const x509ParsedCert_t *parsed, x509PublicKey_t *out) {
    *out = x509PublicKey_t{0, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    der_reader_t r;
    der_reader_init(&r, parsed->subjectPublicKeyInfo.data, parsed->subjectPublicKeyInfo.length);
    const uint32_t saved = der_enter(&r, DER_SEQUENCE, kSequence);
    der_span_t algorithm;
    der_read_element(&r, DER_OID, &algorithm);
    const bool rsa = der_reader_ok(&r) && span_is(algorithm, kRsaEncryption, sizeof kRsaEncryption);
    const bool ec = der_reader_ok(&r) && span_is(algorithm, kEcPublicKey, sizeof kEcPublicKey);
    if (rsa && r.position < r.end) der_read_null(&r);  // the parameters are NULL or absent
    // The named curve is required for EC: a missing OID makes the reader fail and the key is
    // refused below.
    if (ec) der_read_element(&r, DER_OID, &out->parameter);
    der_leave(&r, saved);
    der_bit_string_t bits;
    der_read_bit_string(&r, &bits);
    // Key bits must be whole bytes, and nothing may follow the BIT STRING.
    const bool whole = der_reader_ok(&r) && r.position == parsed->subjectPublicKeyInfo.length && bits.unused_bits == 0;
    if (whole && rsa && read_rsa(bits, out)) {
        out->key_type = X509_KEY_RSA;
        return KM_ERROR_OK;
    }
    if (whole && ec && read_ec_point(bits, out)) {
        out->key_type = X509_KEY_EC;
        return KM_ERROR_OK;
    }
    *out = x509PublicKey_t{0, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    // The reset above matters because read_rsa may already have filled a span before it failed.
    return X509_REFUSED;
}

VESK_END_C
