/*
 * tessera's key derivation (km_key_derivation.cpp): the keys of the fixed
 * derivation types, the platform's device-bound derivation behind the
 * per-blob and Gatekeeper keys, the keyed MAC step both MAC checks share,
 * and the device-identifier HMAC.
 *
 * Derivation types of getDerivedKey: 0 to 8 except 2, each the library's
 * derivation from the platform's device key under a label and context of
 * its own, except type 4, the auth-token key (32 random bytes drawn once
 * per load). The context texts of types 0 and 3 also end the per-blob and
 * Gatekeeper derivation inputs.
 */
#ifndef KM_KEY_DERIVATION_H
#define KM_KEY_DERIVATION_H

#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KM_DERIVED_KEY_BLOB_MAC = 1,
    KM_DERIVED_KEY_AUTH_TOKEN = 4,
    KM_DERIVED_KEY_UNIQUE_ID = 5,
    KM_DERIVED_KEY_DEVICE_ID = 6,
    KM_DERIVED_KEY_SOTER = 7,

    KM_AUTH_TOKEN_KEY_SIZE = 32,
};

/* The key of a fixed derivation type into out. */
int32_t getDerivedKey(uint32_t type, uint8_t *out, uint32_t out_len);

/* The platform's device-bound derivation of input (at most 32 bytes out),
 * iterated enable_throttle_iterations more times when iterate is 1. */
int32_t getDeviceBoundDerivedKey(uint32_t iterate, const uint8_t *input, uint32_t input_len, uint8_t *out,
                                 uint32_t out_len);

/* Gatekeeper's derivation: prefix (u64 little-endian) || data || type-3
 * context text, iterated. */
int32_t getGkDerivedKey(uint64_t prefix, const uint8_t *data, uint32_t data_len, uint8_t *out, uint32_t out_len);

/* The 38-byte context text of derivation type 0 or 3 as it ends a
 * device-bound derivation input: its first 37 characters and a zero byte.
 * KM_ERROR_INVALID_TAG for any other type. */
enum { KM_DERIVATION_CONTEXT_TAIL_SIZE = 38 };
int32_t km_derivation_context_tail(uint32_t type, uint8_t out[KM_DERIVATION_CONTEXT_TAIL_SIZE]);

/* The keyed step of both MAC checks: the HMAC (digest, mac_size bytes, at
 * most 64) of data under key; mode 0 hands it out into mac, mode 1 compares
 * it with mac in constant time (KM_ERROR_INVALID_KEY_BLOB on mismatch). A
 * library failure is KM_ERROR_UNKNOWN_ERROR. */
int32_t km_mac_store_or_compare(uint32_t mode, uint32_t digest, const uint8_t *key, uint32_t key_len,
                                const uint8_t *data, uint32_t data_len, uint8_t *mac, uint32_t mac_len,
                                uint32_t mac_size);

/* Mode 0 writes the 64-byte HMAC-SHA512 of the identifier into the digest
 * (digest_len at least 64); mode 1 compares. */
int32_t hmacVerifyDeviceId(uint32_t mode, const uint8_t *identifier, uint32_t identifier_len, uint8_t *digest,
                           uint32_t digest_len);

VESK_END_C

#endif
