/*
 * DES block cipher core (FIPS 46-3): key schedule and the block operation
 * for single DES and three-key triple DES (EDE). Modes, contexts and
 * parameters live in des_iface.cpp; nothing here allocates or keeps state.
 *
 * Every step runs in time independent of the key and the data: no branch
 * and no memory index depends on either.
 */
#ifndef BASALT_DES_H
#define BASALT_DES_H

#include "basalt/types.h"

VESK_BEGIN_C

#define DES_BLOCK_BYTES 8u
#define DES_KEY_BYTES 8u
#define DES_ROUNDS 16u

/* Sixteen 48-bit round keys. Each round key is one 64-bit word, kept as two
 * u32 halves (low half first) so the record packs without padding: byte k
 * of the word holds the six key bits of one S-box, in the lane order of the
 * round function. 128 bytes. */
typedef struct des_schedule {
    uint32_t round_key[DES_ROUNDS][2];
} des_schedule;

/* Builds the schedule of an 8-byte key; the parity bits are ignored. */
void des_key_schedule(des_schedule *ks, const uint8_t key[DES_KEY_BYTES]);

/* One block in place. Single DES: encrypt or decrypt under ks[0].
 * Triple DES (three schedules): encryption E_K3(D_K2(E_K1(x))), decryption
 * D_K1(E_K2(D_K3(x))), with K1..K3 = ks[0..2]. */
void des_crypt_block(const des_schedule *ks, uint32_t decrypt, uint8_t block[DES_BLOCK_BYTES]);
void des_ede3_crypt_block(const des_schedule ks[3], uint32_t decrypt, uint8_t block[DES_BLOCK_BYTES]);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(des_schedule) == 128, "a DES key schedule is 128 bytes");
#endif

#endif
