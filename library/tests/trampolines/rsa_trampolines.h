// The RSA layer's internal functions, as the trampoline twin hands them to
// the tests: trampoline_rsa_fill(&trampolines) fills every pointer. Included
// by the trampoline twin (where the assignments check each signature against
// the library's own declarations) and by the tests.
#pragma once

#include <stdint.h>

#include "basalt/sw_types.h"

// The DER reader's cursor, laid out as the library's vesk_der_cursor (the
// trampoline twin checks the layout).
struct RsaDerCursor {
    const uint8_t *p;
    uint16_t left;
    uint8_t indefinite;
};

struct RsaHashRecord {
    uint32_t digest_len;
    uint32_t prefix_len;
    uint8_t prefix[32];
};

struct RsaTrampolines {
    // Padding layer
    uint32_t (*pkcs1_encode)(const uint8_t *msg, uint32_t len, uint32_t type, uint32_t mod_bits, uint32_t hash,
                             uint8_t *out, uint32_t *capacity);
    uint32_t (*pkcs1_decode)(uint8_t *block, uint32_t len, uint32_t type, uint32_t mod_bits, uint8_t *out,
                             uint32_t *capacity);
    uint32_t (*oaep_encode)(const uint8_t *msg, uint32_t len, const uint8_t *label, uint32_t label_len,
                            uint32_t mod_bits, uint32_t oaep_id, uint8_t *out, uint32_t *capacity);
    uint32_t (*oaep_decode)(const uint8_t *block, uint32_t len, const uint8_t *label, uint32_t label_len,
                            uint32_t mod_bits, uint32_t oaep_id, uint8_t *out, uint32_t *capacity);
    uint32_t (*pss_encode)(const uint8_t *digest, uint32_t len, uint32_t salt_len, uint32_t mod_bits, uint32_t hash,
                           uint8_t *out, uint32_t *capacity);
    uint32_t (*pss_verify)(const uint8_t *digest, uint32_t len, const uint8_t *block, uint32_t block_len,
                           uint32_t salt_len, uint32_t mod_bits, uint32_t hash);
    uint32_t (*pss_verify_auto_salt)(const uint8_t *digest, uint32_t len, const uint8_t *block, uint32_t block_len,
                                     uint32_t mod_bits, uint32_t hash);
    uint32_t (*mgf1)(uint32_t hash, const uint8_t *seed, uint32_t seed_len, uint8_t *out, uint32_t out_len);
    uint32_t (*nonzero_fill)(uint8_t *buf, uint32_t len);
    uint32_t (*oaep_label_hash)(uint32_t oaep_id);
    uint32_t (*oaep_mgf1_hash)(uint32_t oaep_id);
    const RsaHashRecord *hash_info;
    // DER reader
    uint32_t (*der_read_length)(RsaDerCursor *c, uint16_t *len, uint8_t *indefinite);
    uint32_t (*der_open_sequence)(const uint8_t *der, uint16_t len, RsaDerCursor *content, uint32_t *element_len);
    uint32_t (*der_read)(RsaDerCursor *parent, uint32_t tag, RsaDerCursor *child);
    uint32_t (*der_close)(RsaDerCursor *parent, const RsaDerCursor *child);
    uint32_t (*der_finish)(const RsaDerCursor *c);
    // Key generation
    uint32_t (*gen_prime)(vesk_bigint *candidate, const vesk_rsa_key *key, uint32_t bytes, vesk_bigint *minus_one,
                          const vesk_bigint *one, vesk_bigint *remainder);
    uint32_t (*crt_exponent)(vesk_bigint *out, const vesk_bigint *d, const vesk_bigint *prime);
    uint32_t (*keygen_selftest)(const vesk_bigint *n, const vesk_bigint *e, const vesk_bigint *d, vesk_bigint *m,
                                vesk_bigint *c, vesk_bigint *m2);
};
