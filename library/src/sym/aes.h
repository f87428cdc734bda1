/*
 * AES inside the library: key schedules, the batched block operations of
 * the plain modes, and the GCM and CCM message states. The cipher interface
 * is built on these; other library code (ECIES) may use them directly.
 *
 * Every operation is constant-time in the key and the data. Three AES
 * paths: the processor's AES instructions (AES-NI with PCLMULQDQ on x86);
 * without them, a vector-permute AES on a 16-byte shuffle (SSSE3, NEON);
 * and as the last fallback a bitsliced AES in plain integers. GHASH is a
 * carry-less multiply built from integer multiplications unless PCLMULQDQ
 * is there. The choice is made when a key is set and recorded in the
 * schedule, so nothing global is kept.
 *
 * Naming: aes_<mode>_<verb> for the block layer, gcm_<verb> and ccm_<verb>
 * for the message layer. Block-layer lengths count 16-byte blocks; input
 * and output may be the same buffer, never partly overlapping ones.
 * Message-layer functions return 0 for success and a negative value for
 * failure (ccm_finish also 1, see below).
 */
#ifndef BASALT_AES_H
#define BASALT_AES_H

#include "basalt/sw_types.h"
#include "basalt/types.h"

VESK_BEGIN_C

#define AES_BLOCK_SIZE 16u

/* Implementation bits of a schedule. The PIN bits are kept across key
 * set-ups (the tests and the benchmark run each path through them):
 * PIN_PORTABLE keeps a schedule on the bitsliced code, PIN_VECTOR off the
 * AES and carry-less multiply instructions (the vector path where the
 * processor has it, else the bitsliced code). */
enum {
    AES_IMPL_HW_AES = 0x1u,      /* round keys in the AES-NI layout */
    AES_IMPL_HW_CLMUL = 0x2u,    /* GCM: the hash uses PCLMULQDQ */
    AES_IMPL_VEC = 0x4u,         /* round keys in the vector-permute form */
    AES_IMPL_DECRYPT = 0x10u,    /* schedule prepared for decryption */
    AES_IMPL_PIN_PORTABLE = 0x100u,
    AES_IMPL_PIN_VECTOR = 0x200u,
    AES_IMPL_PINS = AES_IMPL_PIN_PORTABLE | AES_IMPL_PIN_VECTOR,
};

/* 280 bytes. rk holds rounds + 1 round keys of 16 bytes: the FIPS-197
 * expansion in byte order, except that a hardware decryption schedule
 * holds the equivalent inverse cipher's keys in the order they are used,
 * and a vector schedule its keys moved into the vector path's basis. */
typedef struct aes_key_schedule {
    uint32_t rounds; /* 10, 12 or 14; 0 while no key was set */
    uint32_t impl;
    uint32_t rk[68];
} aes_key_schedule;

/* 0, or -1 for a key length other than 16, 24 or 32. */
int aes_setkey_enc(aes_key_schedule *ks, const uint8_t *key, uint32_t key_len);
int aes_setkey_dec(aes_key_schedule *ks, const uint8_t *key, uint32_t key_len);
/* Clears a schedule, keeping only its PIN bits. */
void aes_schedule_wipe(aes_key_schedule *ks);

void aes_encrypt_block(const aes_key_schedule *ks, const uint8_t in[16], uint8_t out[16]);
/* Two independent blocks in one pass of whichever path the schedule uses. */
void aes_encrypt_block2(const aes_key_schedule *ks, const uint8_t a_in[16], uint8_t a_out[16],
                        const uint8_t b_in[16], uint8_t b_out[16]);
void aes_ecb_encrypt(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks);
void aes_ecb_decrypt(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks);
/* iv is the chaining value; it ends as the last ciphertext block. */
void aes_cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out, uint32_t nblocks);
void aes_cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out, uint32_t nblocks);
/* Counter mode over a 128-bit big-endian counter: each block uses the
 * counter, then adds 1 modulo 2^128. */
void aes_ctr128_xor(const aes_key_schedule *ks, uint8_t ctr[16], const uint8_t *in, uint8_t *out, uint32_t nblocks);
/* GCM's counter mode: each block first adds 1 to the last 32 bits
 * (big-endian, modulo 2^32), then uses the counter. */
void aes_ctr32_xor(const aes_key_schedule *ks, uint8_t ctr[16], const uint8_t *in, uint8_t *out, uint32_t nblocks);
/* CCM's inner loop over whole blocks: per block the last L bytes of ctr
 * are incremented (big-endian), the keystream E(ctr) is applied, and the
 * plaintext is absorbed into the CBC-MAC mac. */
void aes_ccm_blocks(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L, const uint8_t *in,
                    uint8_t *out, uint32_t nblocks, int decrypt);

/* GCM state: counts, schedule, hash-key powers, counter and the two
 * separately kept hashes (additional data, ciphertext). The powers area
 * holds H^1..H^8 in the layout of the hash code chosen at gcm_setkey. */
typedef struct gcm_state {
    uint32_t saved_ctr;  /* last word of J0 */
    uint32_t aad_len;    /* additional-data bytes absorbed */
    uint32_t data_len;   /* payload bytes run through the counter */
    uint32_t hashed_len; /* ciphertext bytes absorbed */
    aes_key_schedule ks;
    uint8_t h_powers[256];
    uint8_t ctr[16];
    uint8_t keystream[16];
    uint8_t aad_acc[16];
    uint8_t data_acc[16];
    uint8_t h[16];
} gcm_state;

int gcm_setkey(const uint8_t *key, uint32_t key_len, gcm_state *st);
int gcm_setiv(const uint8_t *iv, uint32_t iv_len, gcm_state *st);
int gcm_update_aad(const uint8_t *data, uint32_t len, gcm_state *st);
int gcm_encrypt_update(uint8_t *data, uint32_t len, gcm_state *st);
int gcm_decrypt_update(uint8_t *data, uint32_t len, gcm_state *st);
/* tag_len 0 to 16; 1 when the two data counts differ after the tag. */
int gcm_finish(uint8_t *tag, uint32_t tag_len, gcm_state *st);
int gcm_encrypt_oneshot(const uint8_t *aad, uint32_t aad_len, const uint8_t *in, uint32_t in_len, uint8_t *out,
                        uint32_t out_len, uint8_t *tag, uint32_t tag_len, gcm_state *st);
/* On a mismatch the output is cleared over in_len. */
int gcm_decrypt_oneshot(const uint8_t *aad, uint32_t aad_len, const uint8_t *in, uint32_t in_len, uint8_t *out,
                        uint32_t out_len, const uint8_t *tag, uint32_t tag_len, gcm_state *st);

/* CCM states; negative ones stay until the next ccm_start. */
enum {
    CCM_STATE_KEYED = 0,
    CCM_STATE_AAD = 11,
    CCM_STATE_PAYLOAD = 12,
    CCM_ERR_UNEQUAL = -1,
    CCM_ERR_KEY_LEN = -2,
    CCM_ERR_TAG_LEN = -3,
    CCM_ERR_NONCE_LEN = -4,
    CCM_ERR_AAD_PHASE = -5,
    CCM_ERR_ORDER = -6,
    CCM_ERR_PAYLOAD_LEN = -7,
};

typedef struct ccm_state {
    uint8_t ctr[16];       /* A(i) */
    uint8_t keystream[16]; /* E(A(i)) */
    uint8_t mac[16];       /* X */
    aes_key_schedule ks;
    alignas(8) uint64_t aad_len;
    uint64_t payload_len;
    uint64_t aad_total; /* announced additional data plus its length prefix */
    uint64_t ctr_count;
    uint64_t mac_count;
    uint32_t nonce_len;
    uint32_t tag_len;
    int32_t state;
} ccm_state;

int ccm_setkey(const uint8_t *key, uint32_t key_len, ccm_state *st);
int ccm_start(const uint8_t *nonce, uint32_t nonce_len, uint64_t aad_len, uint64_t payload_len, uint32_t tag_len,
              ccm_state *st);
int ccm_update_aad(const uint8_t *data, uint32_t len, ccm_state *st);
int ccm_encrypt_update(uint8_t *data, uint32_t len, ccm_state *st);
int ccm_decrypt_update(uint8_t *data, uint32_t len, ccm_state *st);
/* 0, the negative state, or 1 when the counter and MAC counts differ. */
int ccm_finish(uint8_t *tag, uint32_t tag_len, ccm_state *st);
int ccm_encrypt_oneshot(const uint8_t *nonce, uint32_t nonce_len, const uint8_t *aad, uint32_t aad_len,
                        const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t out_len, uint8_t *tag,
                        uint32_t tag_len, ccm_state *st);
int ccm_decrypt_oneshot(const uint8_t *nonce, uint32_t nonce_len, const uint8_t *aad, uint32_t aad_len,
                        const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t out_len, const uint8_t *tag,
                        uint32_t tag_len, ccm_state *st);

/* Adds 1 to the last `bytes` bytes of a counter block, big-endian, with
 * carry. Branch-free: a GCM counter derived from a long IV depends on the
 * hash key. */
static inline void aes_counter_increment(uint8_t ctr[16], uint32_t bytes) {
    uint32_t carry = 1;
    for (uint32_t i = 16; i-- > 16 - bytes;) {
        carry += ctr[i];
        ctr[i] = (uint8_t)carry;
        carry >>= 8;
    }
}

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(aes_key_schedule) == 280, "aes_key_schedule is 280 bytes");
static_assert(sizeof(gcm_state) == 16 + 280 + 256 + 80, "gcm_state layout");
static_assert(offsetof(ccm_state, aad_len) == 328 && sizeof(ccm_state) == 384, "ccm_state layout");
#endif

#endif
