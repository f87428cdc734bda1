/*
 * The plain modes of vesk_SW_CipherData: ECB, CBC, CTR and CBC with
 * ciphertext stealing (CBC-CS3: the last two blocks always swapped).
 *
 * CBC and CTR continue from the IV area across calls; CBC-CTS leaves it
 * alone. A CTR call that ends inside a block still advances the counter,
 * so the next call starts on a fresh block. CBC-CTS decryption reads its
 * input without changing it.
 */
#include <string.h>

#include "sym/cipher_ctx.h"
#include "core/sw_support.h"

namespace {

// The schedule must match the direction the mode runs in; it is rebuilt
// from the stored key if the two ever disagree.
bool schedule_for(vesk_SW_cipher_ctx *ctx, bool decrypt) {
    aes_key_schedule *ks = &ctx->gcm.ks;
    if (ks->rounds == 0) return false;
    if (((ks->impl & AES_IMPL_DECRYPT) != 0) == decrypt) return true;
    const uint32_t len = cipher_key_len(ctx);
    return (decrypt ? aes_setkey_dec(ks, ctx->key, len) : aes_setkey_enc(ks, ctx->key, len)) == 0;
}

uint32_t run_ctr(vesk_SW_cipher_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len) {
    if (ctx->direction > SW_CIPHER_DIR_DECRYPT) return SW_CRYPTO_ERR_INVALID_ARG;
    if (!schedule_for(ctx, false)) return SW_CRYPTO_ERR_INVALID_ARG;
    const uint32_t full = len / 16, rest = len % 16;
    aes_ctr128_xor(&ctx->gcm.ks, ctx->iv, in, out, full);
    if (rest != 0) {
        uint8_t block[16] = {0};
        memcpy(block, in + 16 * full, rest);
        aes_ctr128_xor(&ctx->gcm.ks, ctx->iv, block, block, 1);
        memcpy(out + 16 * full, block, rest);
        vesk_SW_memset(block, 0, sizeof block);
    }
    return SW_CRYPTO_SUCCESS;
}

void cts_encrypt(const aes_key_schedule *ks, const uint8_t iv[16], const uint8_t *in, uint8_t *out, uint32_t len) {
    const uint32_t n = (len + 15) / 16, d = len % 16;
    uint8_t chain[16], last[16];
    memcpy(chain, iv, 16);
    if (d == 0) {
        aes_cbc_encrypt(ks, chain, in, out, n);
        memcpy(last, out + 16 * (n - 2), 16);
        memcpy(out + 16 * (n - 2), out + 16 * (n - 1), 16);
        memcpy(out + 16 * (n - 1), last, 16);
    } else {
        memset(last, 0, 16);
        memcpy(last, in + 16 * (n - 1), d);  // read before the chain overwrites anything
        aes_cbc_encrypt(ks, chain, in, out, n - 1);
        for (int i = 0; i < 16; ++i) last[i] ^= chain[i];
        aes_encrypt_block(ks, last, last);
        memcpy(out + 16 * (n - 2), last, 16);
        memcpy(out + 16 * (n - 1), chain, d);
    }
    vesk_SW_memset(chain, 0, sizeof chain);
    vesk_SW_memset(last, 0, sizeof last);
}

void cts_decrypt(const aes_key_schedule *ks, const uint8_t iv[16], const uint8_t *in, uint8_t *out, uint32_t len) {
    const uint32_t n = (len + 15) / 16, d = len % 16;
    uint8_t chain[16], tail[32];
    memcpy(chain, iv, 16);
    aes_cbc_decrypt(ks, chain, in, out, n - 2);
    if (d == 0) {
        // The two stolen blocks, back in order, in a copy of their own.
        memcpy(tail, in + 16 * (n - 1), 16);
        memcpy(tail + 16, in + 16 * (n - 2), 16);
        aes_cbc_decrypt(ks, chain, tail, tail, 2);
        memcpy(out + 16 * (n - 2), tail, 32);
    } else {
        uint8_t *dec = tail;        // D = D(C(n)) = (P(n) || 0) ^ C(n-1)
        uint8_t *prev = tail + 16;  // C(n-1), rebuilt from its stolen part
        aes_ecb_decrypt(ks, in + 16 * (n - 2), dec, 1);
        memcpy(prev, in + 16 * (n - 1), d);
        memcpy(prev + d, dec + d, 16 - d);
        for (uint32_t i = 0; i < d; ++i) dec[i] ^= prev[i];
        aes_cbc_decrypt(ks, chain, prev, prev, 1);
        memcpy(out + 16 * (n - 2), prev, 16);
        memcpy(out + 16 * (n - 1), dec, d);
    }
    vesk_SW_memset(chain, 0, sizeof chain);
    vesk_SW_memset(tail, 0, sizeof tail);
}

}  // namespace

extern "C" {

uint32_t cipher_plain_data(vesk_SW_cipher_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len) {
    const uint32_t dir = ctx->direction;
    switch (ctx->mode) {
    case SW_CIPHER_MODE_ECB:
    case SW_CIPHER_MODE_CBC: {
        if (len % 16 != 0 || dir > SW_CIPHER_DIR_DECRYPT) return SW_CRYPTO_ERR_INVALID_ARG;
        const bool decrypt = dir == SW_CIPHER_DIR_DECRYPT;
        if (!schedule_for(ctx, decrypt)) return SW_CRYPTO_ERR_INVALID_ARG;
        const aes_key_schedule *ks = &ctx->gcm.ks;
        if (ctx->mode == SW_CIPHER_MODE_ECB)
            decrypt ? aes_ecb_decrypt(ks, in, out, len / 16) : aes_ecb_encrypt(ks, in, out, len / 16);
        else
            decrypt ? aes_cbc_decrypt(ks, ctx->iv, in, out, len / 16) : aes_cbc_encrypt(ks, ctx->iv, in, out, len / 16);
        return SW_CRYPTO_SUCCESS;
    }
    case SW_CIPHER_MODE_CTR:
        return run_ctr(ctx, in, out, len);
    case SW_CIPHER_MODE_CBC_CTS: {
        if (len <= 16) return SW_CRYPTO_FAILURE;
        if (dir > SW_CIPHER_DIR_DECRYPT) return SW_CRYPTO_ERR_INVALID_ARG;
        const bool decrypt = dir == SW_CIPHER_DIR_DECRYPT;
        if (!schedule_for(ctx, decrypt)) return SW_CRYPTO_ERR_INVALID_ARG;
        if (decrypt)
            cts_decrypt(&ctx->gcm.ks, ctx->iv, in, out, len);
        else
            cts_encrypt(&ctx->gcm.ks, ctx->iv, in, out, len);
        return SW_CRYPTO_SUCCESS;
    }
    default:
        return SW_CRYPTO_ERR_INVALID_ARG;
    }
}

}  // extern "C"
