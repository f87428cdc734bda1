/*
 * The two implementations behind aes.h, for the AES and GHASH files only.
 *
 * aes_ct_*: portable bitsliced AES over four blocks at a time, with the
 * round keys bitsliced once per call into an aes_ct_keys on the caller's
 * stack (wiped by the caller). ghash_ct_*: portable constant-time
 * multiplication in GF(2^128).
 *
 * aes_hw_* and ghash_hw_*: AES-NI and PCLMULQDQ, x86 only, called only for
 * schedules whose impl bits say so. aes_hw_features() reports what the
 * processor offers (0 elsewhere).
 *
 * Field elements cross these functions as 16-byte blocks in GCM's byte
 * order.
 */
#ifndef BASALT_AES_BACKEND_H
#define BASALT_AES_BACKEND_H

#include "sym/aes.h"

VESK_BEGIN_C

#if defined(__i386__) || defined(__x86_64__)
#define AES_HAVE_HW 1
#else
#define AES_HAVE_HW 0
#endif

typedef struct aes_ct_keys {
    uint64_t rk[15][8]; /* per round, eight bit planes */
    uint32_t rounds;
} aes_ct_keys;

void aes_ct_expand(aes_ct_keys *out, const aes_key_schedule *ks);
void aes_ct_wipe(aes_ct_keys *k);
/* Four blocks (64 bytes) in place. */
void aes_ct_encrypt4(const aes_ct_keys *k, uint8_t blocks[64]);
void aes_ct_decrypt4(const aes_ct_keys *k, uint8_t blocks[64]);
/* FIPS-197 SubWord on a big-endian word, for the key expansion. */
uint32_t aes_ct_subword(uint32_t w);

void aes_ct_ecb(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks, int decrypt);
void aes_ct_cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                        uint32_t nblocks);
void aes_ct_cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                        uint32_t nblocks);
/* ctr_bytes 16: use then increment 128 bits; 4: increment 32 bits then use. */
void aes_ct_ctr(const aes_key_schedule *ks, uint8_t ctr[16], uint32_t ctr_bytes, const uint8_t *in, uint8_t *out,
                uint32_t nblocks);
void aes_ct_ccm(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L, const uint8_t *in,
                uint8_t *out, uint32_t nblocks, int decrypt);

void ghash_ct_mul(uint8_t y[16], const uint8_t h[16]);
void ghash_ct_blocks(uint8_t y[16], const uint8_t h[16], const uint8_t *data, uint32_t nblocks);

#if AES_HAVE_HW
uint32_t aes_hw_features(void);
/* Turns an encryption schedule into the equivalent inverse cipher's. */
void aes_hw_invert_schedule(aes_key_schedule *ks);
void aes_hw_ecb(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks, int decrypt);
void aes_hw_cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                        uint32_t nblocks);
void aes_hw_cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                        uint32_t nblocks);
void aes_hw_ctr(const aes_key_schedule *ks, uint8_t ctr[16], uint32_t ctr_bytes, const uint8_t *in, uint8_t *out,
                uint32_t nblocks);
void aes_hw_ccm(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L, const uint8_t *in,
                uint8_t *out, uint32_t nblocks, int decrypt);

void ghash_hw_init(uint8_t powers[256], const uint8_t h[16]);
void ghash_hw_mul(uint8_t y[16], const uint8_t h[16]);
void ghash_hw_blocks(uint8_t y[16], const uint8_t powers[256], const uint8_t *data, uint32_t nblocks);
#endif

VESK_END_C

#endif
