/*
 * ECIES inside the library: the descriptor's sizes and the key-derivation
 * functions that turn the shared x-coordinate into the AES key, the CBC IV
 * and the HMAC key (ecies_kdf.cpp); the entries are in ecies.cpp.
 */
#ifndef BASALT_ECIES_H
#define BASALT_ECIES_H

#include "basalt/sw_types.h"

VESK_BEGIN_C

enum {
    ECIES_KDF_HKDF_SHA256 = 1,
    ECIES_KDF_SHA1_FROM_0 = 2,
    ECIES_KDF_SHA256_FROM_0 = 3,
    ECIES_KDF_SHA1_FROM_1 = 4,
    ECIES_KDF_SHA256_FROM_1 = 5,
};

#define ECIES_MAX_LENGTH 0x7ffffff0u /* longest plaintext, label or ciphertext */
#define ECIES_IV_SIZE 16u

/* 1 when every field of the descriptor is in range. */
uint32_t ecies_desc_valid(const vesk_ecies_desc *d);
/* Coordinate size W, tag size T, AES key size K, the HMAC's hash
 * identifier and the cipher interface's algorithm code. */
uint32_t ecies_coord_size(const vesk_ecies_desc *d);
uint32_t ecies_tag_size(const vesk_ecies_desc *d);
uint32_t ecies_key_size(const vesk_ecies_desc *d);
uint32_t ecies_mac_hash(const vesk_ecies_desc *d);
uint32_t ecies_cipher_alg(const vesk_ecies_desc *d);

/* out (len bytes) = KDF(z) for the descriptor's kdf: 0; 1 a failing digest
 * step; 15 no memory for the HKDF buffer; 16 an unknown kdf or an HKDF
 * output above 8160 bytes. */
uint32_t ecies_kdf(uint32_t kdf, const uint8_t *z, uint32_t z_len, uint8_t *out, uint32_t len);

VESK_END_C

#endif
