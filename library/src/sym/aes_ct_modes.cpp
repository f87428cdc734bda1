/*
 * Mode loops of the portable AES core. Independent blocks (ECB, CBC
 * decryption, counter mode) go four to a batch; CBC encryption is a chain
 * and spends a batch per block; CCM puts the MAC block and the counter
 * block of the same step into one batch.
 *
 * Each call bitslices the round keys once and wipes them, and every
 * temporary, before it returns. Input and output may be the same buffer:
 * a batch is read completely before any of it is written.
 */
#include <string.h>

#include "sym/aes_backend.h"
#include "core/sw_support.h"

namespace {

inline void xor16(uint8_t *dst, const uint8_t *a, const uint8_t *b) {
    for (int i = 0; i < 16; ++i) dst[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

struct Batch {
    aes_ct_keys keys;
    uint8_t buf[64];
    uint8_t aux[64];
};

void batch_open(Batch *b, const aes_key_schedule *ks) {
    memset(b->buf, 0, sizeof b->buf);
    aes_ct_expand(&b->keys, ks);
}

void batch_close(Batch *b) { vesk_SW_memset(b, 0, sizeof *b); }

}  // namespace

extern "C" {

void aes_ct_ecb(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks, int decrypt) {
    Batch b;
    batch_open(&b, ks);
    while (nblocks > 0) {
        const uint32_t m = nblocks < 4 ? nblocks : 4;
        memcpy(b.buf, in, 16 * m);
        if (decrypt)
            aes_ct_decrypt4(&b.keys, b.buf);
        else
            aes_ct_encrypt4(&b.keys, b.buf);
        memcpy(out, b.buf, 16 * m);
        in += 16 * m;
        out += 16 * m;
        nblocks -= m;
    }
    batch_close(&b);
}

void aes_ct_cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                        uint32_t nblocks) {
    Batch b;
    batch_open(&b, ks);
    for (; nblocks > 0; --nblocks, in += 16, out += 16) {
        xor16(b.buf, in, iv);
        aes_ct_encrypt4(&b.keys, b.buf);
        memcpy(iv, b.buf, 16);
        memcpy(out, b.buf, 16);
    }
    batch_close(&b);
}

void aes_ct_cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                        uint32_t nblocks) {
    Batch b;
    batch_open(&b, ks);
    while (nblocks > 0) {
        const uint32_t m = nblocks < 4 ? nblocks : 4;
        memcpy(b.aux, in, 16 * m);  // the ciphertext, kept for the chaining
        memcpy(b.buf, in, 16 * m);
        aes_ct_decrypt4(&b.keys, b.buf);
        xor16(out, b.buf, iv);
        for (uint32_t i = 1; i < m; ++i) xor16(out + 16 * i, b.buf + 16 * i, b.aux + 16 * (i - 1));
        memcpy(iv, b.aux + 16 * (m - 1), 16);
        in += 16 * m;
        out += 16 * m;
        nblocks -= m;
    }
    batch_close(&b);
}

void aes_ct_ctr(const aes_key_schedule *ks, uint8_t ctr[16], uint32_t ctr_bytes, const uint8_t *in, uint8_t *out,
                uint32_t nblocks) {
    Batch b;
    batch_open(&b, ks);
    while (nblocks > 0) {
        const uint32_t m = nblocks < 4 ? nblocks : 4;
        for (uint32_t i = 0; i < m; ++i) {
            if (ctr_bytes == 16) {
                memcpy(b.buf + 16 * i, ctr, 16);
                aes_counter_increment(ctr, 16);
            } else {
                aes_counter_increment(ctr, 4);
                memcpy(b.buf + 16 * i, ctr, 16);
            }
        }
        aes_ct_encrypt4(&b.keys, b.buf);
        for (uint32_t i = 0; i < m; ++i) xor16(out + 16 * i, in + 16 * i, b.buf + 16 * i);
        in += 16 * m;
        out += 16 * m;
        nblocks -= m;
    }
    batch_close(&b);
}

// Lane 0 carries the MAC, lane 1 the counter. Decryption needs the
// plaintext before its MAC step, so the MAC of block i shares a batch with
// the keystream of block i + 1.
void aes_ct_ccm(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L, const uint8_t *in,
                uint8_t *out, uint32_t nblocks, int decrypt) {
    Batch b;
    batch_open(&b, ks);
    uint8_t *lane_mac = b.buf;
    uint8_t *lane_ctr = b.buf + 16;
    uint8_t *plain = b.aux;
    if (!decrypt) {
        for (; nblocks > 0; --nblocks, in += 16, out += 16) {
            xor16(lane_mac, mac, in);
            aes_counter_increment(ctr, L);
            memcpy(lane_ctr, ctr, 16);
            aes_ct_encrypt4(&b.keys, b.buf);
            memcpy(mac, lane_mac, 16);
            xor16(out, in, lane_ctr);
        }
    } else if (nblocks > 0) {
        bool have_plain = false;
        for (; nblocks > 0; --nblocks, in += 16, out += 16) {
            if (have_plain) xor16(lane_mac, mac, plain);
            aes_counter_increment(ctr, L);
            memcpy(lane_ctr, ctr, 16);
            aes_ct_encrypt4(&b.keys, b.buf);
            if (have_plain) memcpy(mac, lane_mac, 16);
            xor16(plain, in, lane_ctr);
            memcpy(out, plain, 16);
            have_plain = true;
        }
        xor16(lane_mac, mac, plain);
        aes_ct_encrypt4(&b.keys, b.buf);
        memcpy(mac, lane_mac, 16);
    }
    batch_close(&b);
}

}  // extern "C"
