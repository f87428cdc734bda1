// RSA and EC keys between the forms OpenSSL speaks and the ones tessera
// takes and gives, converted on the normal-world side with OpenSSL: a
// private-key file (PKCS#8 PEM or DER, or any PEM key OpenSSL reads) to an
// IMPORT_KEY payload, tessera's exported public key to a
// SubjectPublicKeyInfo (DER or PEM), and ECDSA signatures between DER,
// r || s and tessera's VERIFY form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::cli {

using Bytes = std::vector<uint8_t>;

// What IMPORT_KEY takes for a key: RSA as PKCS#8 DER (format PKCS8),
// EC as tessera's raw layout (also under format PKCS8).
struct ImportableKey {
    uint32_t algorithm = 0;  // km::kAlgRsa or km::kAlgEc
    uint32_t key_size = 0;   // bits
    uint32_t ec_curve = 0;   // km's curve number (EC)
    Bytes payload;
};

// Throws Failure(…, 1) for a file that holds no RSA or EC private key
// OpenSSL reads, or an EC key on a curve tessera lacks.
ImportableKey importable_key(const Bytes &file);

// A private-key file as PROVISION_ATTEST_KEY takes it: RSA n, e and d
// without leading zeros, or EC d, X and Y at the curve's width (P-224,
// P-256 or P-384). Throws Failure for any other key.
struct AttestationKeyValues {
    uint32_t algorithm = 0;  // km::kAlgRsa or km::kAlgEc
    uint32_t bits = 0;
    Bytes values[3];
};
AttestationKeyValues attestation_key_values(const Bytes &file);

// Whether a DER certificate holds the public key of a private-key file.
bool certificate_holds_key(const Bytes &certificate, const Bytes &key_file);

// The key's public part as a DER SubjectPublicKeyInfo, from what
// EXPORT_KEY answered: a SubjectPublicKeyInfo already, or tessera's raw
// layout of an RSA (n, e) or EC (X, Y) key of `key_size` bits. Throws
// Failure for anything else.
Bytes public_key_der(uint32_t algorithm, uint32_t key_size, const Bytes &exported);

// "-----BEGIN PUBLIC KEY-----" text of a SubjectPublicKeyInfo.
std::string public_key_pem(const Bytes &spki);

// Bytes of each ECDSA value on a curve of `key_size` bits.
size_t ec_value_bytes(uint32_t key_size);

// ECDSA signatures: r || s (width bytes each) as DER, DER as r || s (throws
// Failure when it is no ECDSA signature of that width), and r || s as the
// form tessera's VERIFY reads ({u32 r offset, r length, s offset, s
// length} and the values).
Bytes ecdsa_der(const Bytes &rs);
Bytes ecdsa_raw(const Bytes &der, size_t width);
Bytes ecdsa_verify_form(const Bytes &rs);

// Whether OpenSSL finds `signature` a valid signature of `message` under
// the SubjectPublicKeyInfo `spki`: RSA with PSS (salt as long as the
// digest) or PKCS#1 v1.5 `padding`, ECDSA (DER) for an EC key; `digest` is
// km's, SHA-1 to SHA-2-512.
bool openssl_verifies(const Bytes &spki, uint32_t padding, uint32_t digest, const Bytes &message,
                      const Bytes &signature);

// Overwrites the bytes (a private key's) so they do not linger in freed
// memory.
void wipe(Bytes &b);

}  // namespace vesk::cli
