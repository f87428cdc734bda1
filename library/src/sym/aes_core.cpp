/*
 * AES key schedules and the block layer of aes.h: the FIPS-197 key
 * expansion (constant-time, its SubWord is the bitsliced S-box), the choice
 * between AES-NI, the vector-permute core and the bitsliced core, recorded
 * in the schedule, and the dispatch of every block operation to that choice.
 */
#include <string.h>

#include "core/sw_support.h"
#include "support/endian.h"
#include "sym/aes_backend.h"
#include "sym/aes_vec.h"

namespace {

// Turns a raw key into a schedule and runs each block operation on the core that schedule names.
// Key set-up picks the core from the pins already in impl, expands the key into rk, records the
// choice and only then converts rk to that core's form. The block functions read nothing but impl
// to decide, testing hardware, then vector, then falling through to bitsliced. The schedule is the
// only shared state, so impl must hold zero or wanted pins before the first key set-up, and a key
// must be set before any block call.
[[maybe_unused]] inline bool uses_hw(const aes_key_schedule *ks) {
#if AES_HAVE_HW
    return (ks->impl & AES_IMPL_HW_AES) != 0;
#else
    (void)ks;
    return false;
#endif
}

[[maybe_unused]] inline bool uses_vec(const aes_key_schedule *ks) {
#if AES_HAVE_VEC
    return (ks->impl & AES_IMPL_VEC) != 0;
#else
    (void)ks;
    return false;
#endif
}

// FIPS-197 KeyExpansion into rk as bytes; the round constants are public.
int expand_key(aes_key_schedule *ks, const uint8_t *key, uint32_t key_len) {
    // Rejected before anything is written, so a failed key set-up leaves the previous schedule
    // intact, impl included.
    if (key == nullptr || (key_len != 16 && key_len != 24 && key_len != 32)) return -1;
    const uint32_t nk = key_len / 4;
    const uint32_t rounds = nk + 6;
    // A 16-byte key gives nk 4, 10 rounds and 44 words; a 32-byte key gives nk 8, 14 rounds and 60
    // words, which fills w exactly.
    const uint32_t words = 4 * (rounds + 1);
    uint32_t w[60];
    for (uint32_t i = 0; i < nk; ++i) w[i] = vsup_load_be32(key + 4 * i);
    uint32_t rcon = 1;
    for (uint32_t i = nk; i < words; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // Words are loaded big-endian, so rotating left by 8 moves the first key byte to the
            // end, and the round constant lands on the first byte.
            t = aes_ct_subword((t << 8) | (t >> 24)) ^ (rcon << 24);
            // Doubling in GF(2^8): 0x80 becomes 0x100 ^ 0x11b = 0x1b, then 0x36, the tenth and
            // last constant a 16-byte key needs.
            rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11bu);
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with nk 8: 32-byte keys get an extra substitution halfway through each
            // group, without rotation or constant.
            t = aes_ct_subword(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    uint8_t *rk = reinterpret_cast<uint8_t *>(ks->rk);
    // Clears round keys left by a longer earlier key, since a shorter one overwrites only part of
    // rk.
    memset(ks->rk, 0, sizeof ks->rk);
    for (uint32_t i = 0; i < words; ++i) vsup_store_be32(rk + 4 * i, w[i]);
    vesk_SW_memset(w, 0, sizeof w);
    ks->rounds = rounds;
    return 0;
}

// Every path the processor offers, less what the schedule's pins forbid.
// AES-NI wins over the vector core; GHASH's PCLMULQDQ rides with AES-NI.
uint32_t choose_impl(const aes_key_schedule *ks) {
    // Drops the old path and decrypt bits, so setting a new key decides afresh.
    const uint32_t pins = ks->impl & AES_IMPL_PINS;
    if ((pins & AES_IMPL_PIN_PORTABLE) != 0) return pins;
    uint32_t f = 0;
#if AES_HAVE_HW
    // A vector pin skips the feature query, which keeps AES-NI and PCLMULQDQ off together.
    if (pins == 0) f = aes_hw_features();
#endif
#if AES_HAVE_VEC
    if ((f & AES_IMPL_HW_AES) == 0 && aes_vec_available()) f |= AES_IMPL_VEC;
#endif
    return f | pins;
}

}  // namespace

extern "C" {

int aes_setkey_enc(aes_key_schedule *ks, const uint8_t *key, uint32_t key_len) {
    const uint32_t impl = choose_impl(ks);
    if (expand_key(ks, key, key_len) != 0) return -1;
    ks->impl = impl;
#if AES_HAVE_VEC
    // Must follow the assignment to impl, which uses_vec reads.
    if (uses_vec(ks)) aes_vec_prepare(ks, 0);
#endif
    return 0;
}

int aes_setkey_dec(aes_key_schedule *ks, const uint8_t *key, uint32_t key_len) {
    const uint32_t impl = choose_impl(ks);
    if (expand_key(ks, key, key_len) != 0) return -1;
    ks->impl = impl | AES_IMPL_DECRYPT;
#if AES_HAVE_HW
    // The bitsliced core runs the inverse cipher on the encryption keys.
    if (uses_hw(ks)) aes_hw_invert_schedule(ks);
#endif
#if AES_HAVE_VEC
    if (uses_vec(ks)) aes_vec_prepare(ks, 1);
#endif
    return 0;
}

void aes_schedule_wipe(aes_key_schedule *ks) {
    // Saved first because the wipe also zeroes impl; rounds ends at 0, marking the schedule as
    // keyless.
    const uint32_t pins = ks->impl & AES_IMPL_PINS;
    vesk_SW_memset(ks, 0, sizeof *ks);
    ks->impl = pins;
}

void aes_encrypt_block(const aes_key_schedule *ks, const uint8_t in[16], uint8_t out[16]) {
    aes_ecb_encrypt(ks, in, out, 1);
}

void aes_encrypt_block2(const aes_key_schedule *ks, const uint8_t a_in[16], uint8_t a_out[16],
                        const uint8_t b_in[16], uint8_t b_out[16]) {
#if AES_HAVE_VEC
    if (uses_vec(ks)) return aes_vec_encrypt2(ks, a_in, a_out, b_in, b_out);
#endif
    // Both inputs are gathered before any output is written, so on this path an output may overlap
    // either input.
    uint8_t pair[32];
    memcpy(pair, a_in, 16);
    memcpy(pair + 16, b_in, 16);
    aes_ecb_encrypt(ks, pair, pair, 2);
    memcpy(a_out, pair, 16);
    memcpy(b_out, pair + 16, 16);
    vesk_SW_memset(pair, 0, sizeof pair);
}

void aes_ecb_encrypt(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks) {
#if AES_HAVE_HW
    if (uses_hw(ks)) return aes_hw_ecb(ks, in, out, nblocks, 0);
#endif
#if AES_HAVE_VEC
    if (uses_vec(ks)) return aes_vec_ecb(ks, in, out, nblocks, 0);
#endif
    aes_ct_ecb(ks, in, out, nblocks, 0);
}

// Needs a schedule from aes_setkey_dec, because the hardware core expects inverted round keys.
void aes_ecb_decrypt(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks) {
#if AES_HAVE_HW
    if (uses_hw(ks)) return aes_hw_ecb(ks, in, out, nblocks, 1);
#endif
#if AES_HAVE_VEC
    if (uses_vec(ks)) return aes_vec_ecb(ks, in, out, nblocks, 1);
#endif
    aes_ct_ecb(ks, in, out, nblocks, 1);
}

void aes_cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out, uint32_t nblocks) {
#if AES_HAVE_HW
    if (uses_hw(ks)) return aes_hw_cbc_encrypt(ks, iv, in, out, nblocks);
#endif
#if AES_HAVE_VEC
    if (uses_vec(ks)) return aes_vec_cbc_encrypt(ks, iv, in, out, nblocks);
#endif
    aes_ct_cbc_encrypt(ks, iv, in, out, nblocks);
}

void aes_cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out, uint32_t nblocks) {
#if AES_HAVE_HW
    if (uses_hw(ks)) return aes_hw_cbc_decrypt(ks, iv, in, out, nblocks);
#endif
#if AES_HAVE_VEC
    if (uses_vec(ks)) return aes_vec_cbc_decrypt(ks, iv, in, out, nblocks);
#endif
    aes_ct_cbc_decrypt(ks, iv, in, out, nblocks);
}

// Encrypts the counter in both directions, so decryption also takes an encryption schedule.
void aes_ctr128_xor(const aes_key_schedule *ks, uint8_t ctr[16], const uint8_t *in, uint8_t *out, uint32_t nblocks) {
#if AES_HAVE_HW
    if (uses_hw(ks)) return aes_hw_ctr(ks, ctr, 16, in, out, nblocks);
#endif
#if AES_HAVE_VEC
    if (uses_vec(ks)) return aes_vec_ctr(ks, ctr, 16, in, out, nblocks);
#endif
    aes_ct_ctr(ks, ctr, 16, in, out, nblocks);
}

void aes_ctr32_xor(const aes_key_schedule *ks, uint8_t ctr[16], const uint8_t *in, uint8_t *out, uint32_t nblocks) {
#if AES_HAVE_HW
    // Width 4 selects increment-before-use: a counter ending in ff ff ff ff is used as 00 00 00
    // 00, with the upper 12 bytes unchanged.
    if (uses_hw(ks)) return aes_hw_ctr(ks, ctr, 4, in, out, nblocks);
#endif
#if AES_HAVE_VEC
    if (uses_vec(ks)) return aes_vec_ctr(ks, ctr, 4, in, out, nblocks);
#endif
    aes_ct_ctr(ks, ctr, 4, in, out, nblocks);
}

void aes_ccm_blocks(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L, const uint8_t *in,
                    uint8_t *out, uint32_t nblocks, int decrypt) {
    // Keeps the counter width inside the 16-byte block; a width of 0 would leave the counter
    // standing still and repeat the keystream.
    if (L < 1 || L > 16) L = 16;
#if AES_HAVE_HW
    if (uses_hw(ks)) return aes_hw_ccm(ks, mac, ctr, L, in, out, nblocks, decrypt);
#endif
#if AES_HAVE_VEC
    if (uses_vec(ks)) return aes_vec_ccm(ks, mac, ctr, L, in, out, nblocks, decrypt);
#endif
    aes_ct_ccm(ks, mac, ctr, L, in, out, nblocks, decrypt);
}

}  // extern "C"
