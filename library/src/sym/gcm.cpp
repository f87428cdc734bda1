/*
 * GCM (NIST SP 800-38D) over the AES block layer. Additional data and
 * ciphertext are hashed into two separate accumulators, each multiplication
 * by H deferred until the next byte of its stream arrives, so both streams
 * may come in pieces of any size and in any interleaving; the tag joins
 * them (the additional-data hash is carried over the ciphertext blocks by
 * H^k) into GHASH in the standard order.
 *
 * The tag computation works on copies: it neither consumes the hashes nor
 * rewinds the counter, so a message whose IV is not renewed never reuses
 * keystream. Byte counts are 32-bit; an update that would overflow one is
 * refused.
 */
#include <string.h>

#include "core/sw_support.h"
#include "support/endian.h"
#include "sym/aes_backend.h"

namespace {

[[maybe_unused]] inline bool hw_hash(const gcm_state *st) {
#if AES_HAVE_HW
    return (st->ks.impl & AES_IMPL_HW_CLMUL) != 0;
#else
    (void)st;
    return false;
#endif
}

inline void mul([[maybe_unused]] const gcm_state *st, uint8_t y[16], const uint8_t x[16]) {
#if AES_HAVE_HW
    if (hw_hash(st)) return ghash_hw_mul(y, x);
#endif
    ghash_ct_mul(y, x);
}

inline void hash_blocks(const gcm_state *st, uint8_t y[16], const uint8_t *data, uint32_t nblocks) {
    if (nblocks == 0) return;
#if AES_HAVE_HW
    if (hw_hash(st)) return ghash_hw_blocks(y, st->h_powers, data, nblocks);
#endif
    ghash_ct_blocks(y, st->h, data, nblocks);
}

// Adds n bytes to a hash stream whose last block's multiplication is still
// pending. The caller has checked that *count cannot overflow.
void absorb(const gcm_state *st, uint8_t acc[16], uint32_t *count, const uint8_t *data, uint32_t n) {
    if (n == 0) return;
    uint32_t pos = *count % 16;
    *count += n;
    if (pos == 0 && *count != n) mul(st, acc, st->h);
    if (pos != 0) {
        const uint32_t take = n < 16 - pos ? n : 16 - pos;
        for (uint32_t i = 0; i < take; ++i) acc[pos + i] ^= data[i];
        data += take;
        n -= take;
        if (n == 0) return;
        mul(st, acc, st->h);
    }
    // At a block boundary with n > 0: every block followed by more bytes is
    // multiplied now, the last one stays pending.
    const uint32_t full = (n - 1) / 16;
    hash_blocks(st, acc, data, full);
    data += 16 * full;
    n -= 16 * full;
    for (uint32_t i = 0; i < n; ++i) acc[i] ^= data[i];
}

// Counter-mode step: keystream bytes of a started block first, then whole
// blocks, then a new block for the tail.
void counter_step(gcm_state *st, uint8_t *data, uint32_t n) {
    uint32_t pos = st->data_len % 16;
    st->data_len += n;
    uint32_t i = 0;
    if (pos != 0)
        for (; pos < 16 && i < n; ++i, ++pos) data[i] ^= st->keystream[pos];
    const uint32_t full = (n - i) / 16;
    aes_ctr32_xor(&st->ks, st->ctr, data + i, data + i, full);
    i += 16 * full;
    if (i < n) {
        uint8_t zero[16] = {0};
        aes_ctr32_xor(&st->ks, st->ctr, zero, st->keystream, 1);
        for (uint32_t j = 0; i < n; ++i, ++j) data[i] ^= st->keystream[j];
    }
}

bool counts_fit(const gcm_state *st, uint32_t n) {
    return st->data_len <= 0xFFFFFFFFu - n && st->hashed_len <= 0xFFFFFFFFu - n;
}

// y = y * H^k, k >= 1, by square and multiply (k is a public length).
void mul_h_power(const gcm_state *st, uint8_t y[16], uint32_t k) {
    uint8_t p[16];
    memcpy(p, st->h, 16);
    int top = 31;
    while (((k >> top) & 1u) == 0) --top;
    for (int b = top - 1; b >= 0; --b) {
        mul(st, p, p);
        if ((k >> b) & 1u) mul(st, p, st->h);
    }
    mul(st, y, p);
    vesk_SW_memset(p, 0, sizeof p);
}

// The tag from the two hashes and E(J0), which the caller has computed.
void tag_from(const gcm_state *st, const uint8_t ej0[16], uint8_t *tag, uint32_t tag_len) {
    uint8_t a[16], d[16];
    memcpy(a, st->aad_acc, 16);
    memcpy(d, st->data_acc, 16);
    if (st->aad_len != 0) mul(st, a, st->h);
    if (st->hashed_len != 0) mul(st, d, st->h);
    const uint32_t k = st->hashed_len / 16 + (st->hashed_len % 16 != 0);
    if (st->aad_len != 0 && k != 0) mul_h_power(st, a, k);
    for (int i = 0; i < 16; ++i) a[i] ^= d[i];
    uint8_t lens[16];
    vsup_store_be64(lens, static_cast<uint64_t>(st->aad_len) * 8);
    vsup_store_be64(lens + 8, static_cast<uint64_t>(st->hashed_len) * 8);
    for (int i = 0; i < 16; ++i) a[i] ^= lens[i];
    mul(st, a, st->h);
    for (uint32_t i = 0; i < tag_len; ++i) tag[i] = static_cast<uint8_t>(a[i] ^ ej0[i]);
    vesk_SW_memset(a, 0, sizeof a);
    vesk_SW_memset(d, 0, sizeof d);
}

void restore_j0(const gcm_state *st, uint8_t j0[16]) {
    memcpy(j0, st->ctr, 12);
    vsup_store_be32(j0 + 12, st->saved_ctr);
}

// The payload of a one-call message: all but its last block as usual, then
// the last block's keystream and E(J0) in one pass of the block layer (a
// short message would otherwise pay two passes that each use one block).
// decrypt hashes the ciphertext before the counter step. ej0 receives E(J0).
void oneshot_payload(gcm_state *st, uint8_t *data, uint32_t len, int decrypt, uint8_t ej0[16]) {
    uint8_t j0[16];
    restore_j0(st, j0);
    if (len == 0 || st->data_len % 16 != 0) {
        if (len != 0) (decrypt ? gcm_decrypt_update : gcm_encrypt_update)(data, len, st);
        aes_encrypt_block(&st->ks, j0, ej0);
        vesk_SW_memset(j0, 0, sizeof j0);
        return;
    }
    const uint32_t head = (len - 1) / 16 * 16, tail = len - head;
    if (head != 0) (decrypt ? gcm_decrypt_update : gcm_encrypt_update)(data, head, st);
    uint8_t *last = data + head;
    if (decrypt) absorb(st, st->data_acc, &st->hashed_len, last, tail);
    aes_counter_increment(st->ctr, 4);
    aes_encrypt_block2(&st->ks, st->ctr, st->keystream, j0, ej0);
    for (uint32_t i = 0; i < tail; ++i) last[i] ^= st->keystream[i];
    st->data_len += tail;
    if (!decrypt) absorb(st, st->data_acc, &st->hashed_len, last, tail);
    vesk_SW_memset(j0, 0, sizeof j0);
}

}  // namespace

extern "C" {

int gcm_setkey(const uint8_t *key, uint32_t key_len, gcm_state *st) {
    if (st == nullptr) return -1;
    vesk_SW_memset(st->h, 0, sizeof st->h);
    if (aes_setkey_enc(&st->ks, key, key_len) != 0) return -1;
    aes_encrypt_block(&st->ks, st->h, st->h);
#if AES_HAVE_HW
    if (hw_hash(st)) {
        ghash_hw_init(st->h_powers, st->h);
        return 0;
    }
#endif
    vesk_SW_memset(st->h_powers, 0, sizeof st->h_powers);
    return 0;
}

int gcm_setiv(const uint8_t *iv, uint32_t iv_len, gcm_state *st) {
    // An empty IV would give J0 = 0, a counter block every key shares.
    if (st == nullptr || iv == nullptr || iv_len == 0 || iv_len > 0x1FFFFFFFu) return -1;
    uint8_t j0[16] = {0};
    if (iv_len == 12) {
        memcpy(j0, iv, 12);
        j0[15] = 1;
    } else {
        const uint32_t full = iv_len / 16, rest = iv_len % 16;
        hash_blocks(st, j0, iv, full);
        if (rest != 0) {
            uint8_t last[16] = {0};
            memcpy(last, iv + 16 * full, rest);
            hash_blocks(st, j0, last, 1);
        }
        uint8_t len_block[16] = {0};
        vsup_store_be64(len_block + 8, static_cast<uint64_t>(iv_len) * 8);
        hash_blocks(st, j0, len_block, 1);
    }
    memcpy(st->ctr, j0, 16);
    st->saved_ctr = vsup_load_be32(j0 + 12);
    vesk_SW_memset(st->aad_acc, 0, 16);
    vesk_SW_memset(st->data_acc, 0, 16);
    st->aad_len = 0;
    st->data_len = 0;
    st->hashed_len = 0;
    return 0;
}

int gcm_update_aad(const uint8_t *data, uint32_t len, gcm_state *st) {
    if (st == nullptr) return -1;
    if (len == 0) return 0;
    if (data == nullptr || st->aad_len > 0xFFFFFFFFu - len) return -1;
    absorb(st, st->aad_acc, &st->aad_len, data, len);
    return 0;
}

int gcm_encrypt_update(uint8_t *data, uint32_t len, gcm_state *st) {
    if (st == nullptr) return -1;
    if (len == 0) return 0;
    if (data == nullptr || !counts_fit(st, len)) return -1;
    counter_step(st, data, len);
    absorb(st, st->data_acc, &st->hashed_len, data, len);
    return 0;
}

int gcm_decrypt_update(uint8_t *data, uint32_t len, gcm_state *st) {
    if (st == nullptr) return -1;
    if (len == 0) return 0;
    if (data == nullptr || !counts_fit(st, len)) return -1;
    absorb(st, st->data_acc, &st->hashed_len, data, len);
    counter_step(st, data, len);
    return 0;
}

int gcm_finish(uint8_t *tag, uint32_t tag_len, gcm_state *st) {
    if (st == nullptr || tag_len > 16 || (tag == nullptr && tag_len != 0)) return -1;
    if (st->data_len != st->hashed_len && st->data_len != 0) return -1;
    uint8_t j0[16];
    restore_j0(st, j0);
    aes_encrypt_block(&st->ks, j0, j0);
    tag_from(st, j0, tag, tag_len);
    vesk_SW_memset(j0, 0, sizeof j0);
    return st->data_len != st->hashed_len ? 1 : 0;
}

int gcm_encrypt_oneshot(const uint8_t *aad, uint32_t aad_len, const uint8_t *in, uint32_t in_len, uint8_t *out,
                        uint32_t out_len, uint8_t *tag, uint32_t tag_len, gcm_state *st) {
    if (st == nullptr || tag == nullptr || tag_len != 16 || out_len < in_len) return -1;
    if (in_len != 0 && (in == nullptr || out == nullptr || !counts_fit(st, in_len))) return -1;
    if (gcm_update_aad(aad, aad_len, st) != 0) return -1;
    if (in_len != 0 && out != in) memmove(out, in, in_len);
    uint8_t ej0[16];
    oneshot_payload(st, out, in_len, 0, ej0);
    const int r = st->data_len == st->hashed_len ? 0 : -1;
    if (r == 0) tag_from(st, ej0, tag, 16);
    vesk_SW_memset(ej0, 0, sizeof ej0);
    return r;
}

int gcm_decrypt_oneshot(const uint8_t *aad, uint32_t aad_len, const uint8_t *in, uint32_t in_len, uint8_t *out,
                        uint32_t out_len, const uint8_t *tag, uint32_t tag_len, gcm_state *st) {
    if (st == nullptr || tag == nullptr || tag_len != 16 || out_len < in_len) return -1;
    if (in_len != 0 && (in == nullptr || out == nullptr || !counts_fit(st, in_len))) return -1;
    if (gcm_update_aad(aad, aad_len, st) != 0) return -1;
    if (in_len != 0 && out != in) memmove(out, in, in_len);
    uint8_t ej0[16], computed[16];
    oneshot_payload(st, out, in_len, 1, ej0);
    int r = st->data_len == st->hashed_len ? 0 : -1;
    if (r == 0) {
        tag_from(st, ej0, computed, 16);
        if (vesk_SW_memcmp(computed, tag, 16) != 0) r = -1;
    }
    vesk_SW_memset(ej0, 0, sizeof ej0);
    vesk_SW_memset(computed, 0, sizeof computed);
    if (r != 0) vesk_SW_memset(out, 0, in_len);
    return r;
}

}  // extern "C"
