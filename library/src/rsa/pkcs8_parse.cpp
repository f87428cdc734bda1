/*
 * PKCS#8 private-key parsing (slot vesk_SW_RSA_pkcs8_parse): an RSA key or
 * an EC key on P-256, split into its components without copying them; the
 * record's pointers point into the caller's bytes.
 *
 *   PrivateKeyInfo ::= SEQUENCE {                      (RFC 5208 / 5958)
 *     version              INTEGER (0),
 *     algorithm            SEQUENCE { OID, parameters },
 *     privateKey           OCTET STRING {
 *       RSAPrivateKey ::= SEQUENCE {                   (RFC 8017, A.1.2)
 *         version 0, n, e, d, p, q, dP, dQ, qInv }
 *     | ECPrivateKey ::= SEQUENCE {                    (RFC 5915)
 *         version 1, privateKey OCTET STRING,
 *         publicKey [1] BIT STRING (04 || X || Y) } } }
 *
 * Not accepted: attributes after privateKey, multi-prime RSA keys, EC
 * parameters inside ECPrivateKey, a missing publicKey, curves other than
 * prime256v1, and an outer SEQUENCE whose length differs from the bytes
 * given (1). Every other malformation gives 21; the record may then be
 * partly filled.
 *
 * Integers: n, p and q lose their leading zero bytes; e, d, dP, dQ and qInv
 * only those that make them longer than n, p, q, p and q respectively.
 */
#include "core/sw_support.h"
#include "rsa/rsa.h"
#include "support/endian.h"

namespace {

constexpr uint32_t kMaxModulusBytes = 512;
constexpr uint16_t kCurvePrime256v1 = 7;
constexpr uint8_t kPointUncompressed = 4;

// Object identifiers, as DER contents.
constexpr uint8_t kRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t kEcPublicKey[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t kPrime256v1[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

template <uint32_t N>
bool oid_is(const vesk_der_cursor &oid, const uint8_t (&want)[N]) {
    return oid.left == N && vesk_SW_ct_compare(oid.p, want, N) == 0;
}

// An INTEGER whose content is exactly one byte.
bool read_small(vesk_der_cursor *parent, uint8_t *value) {
    vesk_der_cursor v;
    if (vesk_SW_der_read(parent, VESK_DER_INTEGER, &v) != VESK_DER_OK || v.left != 1) return false;
    *value = v.p[0];
    return true;
}

void skip_byte(vesk_der_cursor *v) {
    ++v->p;
    --v->left;
}

// A positive INTEGER without its leading zeros, non-empty and at most
// `limit` bytes.
bool read_stripped(vesk_der_cursor *parent, uint32_t limit, uint16_t *len, const uint8_t **value) {
    vesk_der_cursor v;
    if (vesk_SW_der_read(parent, VESK_DER_INTEGER, &v) != VESK_DER_OK) return false;
    while (v.left > 0 && v.p[0] == 0) skip_byte(&v);
    if (v.left == 0 || v.left > limit) return false;
    *len = v.left;
    *value = v.p;
    return true;
}

// An INTEGER brought down to `limit` bytes by dropping leading zeros only.
bool read_fitted(vesk_der_cursor *parent, uint32_t limit, uint16_t *len, const uint8_t **value) {
    vesk_der_cursor v;
    if (vesk_SW_der_read(parent, VESK_DER_INTEGER, &v) != VESK_DER_OK) return false;
    while (v.left > limit) {
        if (v.p[0] != 0) return false;
        skip_byte(&v);
    }
    *len = v.left;
    *value = v.p;
    return true;
}

uint32_t parse_rsa(vesk_der_cursor *seq, vesk_pkcs8_key *out) {
    if (!read_small(seq, &out->key_version) || out->key_version != 0) return SW_CRYPTO_ERR_OPERATION_FAILED;
    bool ok = read_stripped(seq, kMaxModulusBytes, &out->n_len, &out->n) &&
              read_fitted(seq, out->n_len, &out->e_len, &out->e) &&
              read_fitted(seq, out->n_len, &out->d_len, &out->d) &&
              read_stripped(seq, out->n_len, &out->p_len, &out->p) &&
              read_stripped(seq, out->n_len, &out->q_len, &out->q) &&
              read_fitted(seq, out->p_len, &out->dP_len, &out->dP) &&
              read_fitted(seq, out->q_len, &out->dQ_len, &out->dQ) &&
              read_fitted(seq, out->p_len, &out->qInv_len, &out->qInv);
    return ok ? SW_CRYPTO_SUCCESS : SW_CRYPTO_ERR_OPERATION_FAILED;
}

uint32_t parse_ec(vesk_der_cursor *seq, vesk_pkcs8_key *out) {
    if (!read_small(seq, &out->key_version)) return SW_CRYPTO_ERR_OPERATION_FAILED;
    if (out->key_version != 1) return SW_CRYPTO_ERR_UNSUPPORTED;
    vesk_der_cursor priv, tagged, bits;
    if (vesk_SW_der_read(seq, VESK_DER_OCTET_STRING, &priv) != VESK_DER_OK) return SW_CRYPTO_ERR_OPERATION_FAILED;
    out->priv_len = priv.left;
    out->priv = priv.p;
    out->curve = kCurvePrime256v1;
    if (vesk_SW_der_read(seq, VESK_DER_CONTEXT_1, &tagged) != VESK_DER_OK ||
        vesk_SW_der_read(&tagged, VESK_DER_BIT_STRING, &bits) != VESK_DER_OK || bits.left < 2) {
        return SW_CRYPTO_ERR_OPERATION_FAILED;
    }
    // Unused-bit count 0 and the uncompressed form, or an empty point.
    const uint32_t lead = vsup_load_be16(bits.p);
    if (lead == kPointUncompressed) {
        const uint16_t half = static_cast<uint16_t>((bits.left - 2) / 2);
        out->x_len = half;
        out->x = bits.p + 2;
        out->y_len = half;
        out->y = bits.p + 2 + half;
        out->point_format = kPointUncompressed;
    } else if (lead == 0) {
        out->x_len = 0;
        out->y_len = 0;
    } else {
        return SW_CRYPTO_ERR_OPERATION_FAILED;
    }
    return vesk_SW_der_close(seq, &tagged) == VESK_DER_OK ? SW_CRYPTO_SUCCESS : SW_CRYPTO_ERR_OPERATION_FAILED;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_RSA_pkcs8_parse(const uint8_t *der, uint16_t der_len, vesk_pkcs8_key *out) {
    if (der == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    vesk_der_cursor info;
    uint32_t element_len = 0;
    if (vesk_SW_der_open_sequence(der, der_len, &info, &element_len) != VESK_DER_OK) {
        return SW_CRYPTO_ERR_OPERATION_FAILED;
    }
    // An indefinite outer length states no length, so it never matches.
    if (info.indefinite || element_len != der_len) return SW_CRYPTO_FAILURE;
    if (out == nullptr) return SW_CRYPTO_ERR_OPERATION_FAILED;

    if (!read_small(&info, &out->version)) return SW_CRYPTO_ERR_OPERATION_FAILED;
    if (out->version != 0) return SW_CRYPTO_ERR_UNSUPPORTED;

    vesk_der_cursor algorithm, oid, params;
    if (vesk_SW_der_read(&info, VESK_DER_SEQUENCE, &algorithm) != VESK_DER_OK ||
        vesk_SW_der_read(&algorithm, VESK_DER_OID, &oid) != VESK_DER_OK) {
        return SW_CRYPTO_ERR_OPERATION_FAILED;
    }
    if (oid_is(oid, kRsaEncryption)) {
        out->kind = VESK_PKCS8_KIND_RSA;
        if (vesk_SW_der_read(&algorithm, VESK_DER_ANY, &params) != VESK_DER_OK) return SW_CRYPTO_ERR_OPERATION_FAILED;
    } else if (oid_is(oid, kEcPublicKey)) {
        out->kind = VESK_PKCS8_KIND_EC;
        if (vesk_SW_der_read(&algorithm, VESK_DER_OID, &params) != VESK_DER_OK) return SW_CRYPTO_ERR_OPERATION_FAILED;
        if (!oid_is(params, kPrime256v1)) return SW_CRYPTO_ERR_UNSUPPORTED;
    } else {
        return SW_CRYPTO_ERR_UNSUPPORTED;
    }
    if (vesk_SW_der_close(&info, &algorithm) != VESK_DER_OK) return SW_CRYPTO_ERR_OPERATION_FAILED;

    vesk_der_cursor octets, key;
    if (vesk_SW_der_read(&info, VESK_DER_OCTET_STRING, &octets) != VESK_DER_OK ||
        vesk_SW_der_read(&octets, VESK_DER_SEQUENCE, &key) != VESK_DER_OK) {
        return SW_CRYPTO_ERR_OPERATION_FAILED;
    }
    const uint32_t rc = out->kind == VESK_PKCS8_KIND_RSA ? parse_rsa(&key, out) : parse_ec(&key, out);
    if (rc != SW_CRYPTO_SUCCESS) return rc;
    // The key fills the OCTET STRING exactly, and nothing follows it.
    if (vesk_SW_der_close(&octets, &key) != VESK_DER_OK || vesk_SW_der_finish(&octets) != VESK_DER_OK ||
        vesk_SW_der_finish(&info) != VESK_DER_OK) {
        return SW_CRYPTO_ERR_OPERATION_FAILED;
    }
    return SW_CRYPTO_SUCCESS;
}

}  // extern "C"
