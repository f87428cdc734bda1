/*
 * kest's RSA layer: key material parsed into the library's key record, its
 * own PKCS#1 paddings (v1.5 block type 2 and OAEP, RFC 8017) around the
 * library's raw key operation.
 *
 * Results: the padding and key-operation layer answers 0 or a library-style
 * code (1 failure, 4 size, 5 memory, 6 invalid argument, 4098 input
 * length, 4100 message too long); the decoders answer one failure code, 1,
 * whatever was wrong with a block, and never branch on its content.
 */
#ifndef KEST_RSA_H
#define KEST_RSA_H

#include "basalt/sw_types.h"
#include "basalt/types.h"

VESK_BEGIN_C

enum {
    KEST_RSA_PAD_PKCS1 = 2,
    KEST_RSA_PAD_OAEP = 3,
};

#define KEST_RSA_MAX_BYTES 516u /* the largest number the library holds */
#define KEST_RSA_MIN_K 11u

/* Material: e, n, d, p, q, dP, dQ, qInv, each a u32 big-endian byte count
 * and that many big-endian bytes. 0; 1 a number could not be allocated or a
 * component reaches beyond the material; else the loader's result (6 an
 * empty component, 4 one above 516 bytes). Numbers already built stay in
 * the record for kest_rsa_key_free. */
uint32_t buff2rsakey(const uint8_t *material, uint32_t len, vesk_rsa_key *key, uint32_t key_type);
/* Zeroes and frees every number of the record. */
void kest_rsa_key_free(vesk_rsa_key *key);

uint32_t ce_rsa_encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                        const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);
uint32_t ce_rsa_decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                        const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);

/* Encoding (rsa/kest_rsa_encode.cpp). *capacity below k is set to k. */
uint32_t Kest_NonzeroRandom(uint8_t *buffer, uint32_t len);
uint32_t Kest_Pkcs1Encode(uint32_t bits, const uint8_t *msg, uint32_t msg_len, uint8_t *block, uint32_t *capacity);
uint32_t Kest_OaepEncode(const vesk_rsa_oaep_params *oaep, uint32_t bits, const uint8_t *msg, uint32_t msg_len,
                         uint8_t *block, uint32_t *capacity);

/* Decoding (rsa/kest_rsa_decode.cpp): *out_len is the capacity on entry
 * and the message length on success. */
uint32_t Kest_Pkcs1Decode(const uint8_t *block, uint32_t block_len, uint32_t k, uint8_t *out, uint32_t *out_len);
uint32_t Kest_OaepDecode(const vesk_rsa_oaep_params *oaep, const uint8_t *block, uint32_t k, uint8_t *out,
                         uint32_t *out_len);
/* out ^= MGF1(seed) over out_len bytes (4-byte big-endian counter from 0);
 * 0 or 6. */
uint32_t Kest_Mgf1(uint32_t hash_id, const uint8_t *seed, uint32_t seed_len, uint8_t *out, uint32_t out_len);
/* The digest length of an OAEP hash id (2 SHA-1, 3 SHA-256), else 0. */
uint32_t kest_oaep_hash_length(uint32_t hash_id);
/* The label's hash: the stored hash of the empty string for no label. */
uint32_t kest_oaep_label_hash(const vesk_rsa_oaep_params *oaep, uint8_t *lhash);

VESK_END_C

#endif
