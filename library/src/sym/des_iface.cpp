/*
 * DES and triple-DES interface: context, parameters and the ECB and CBC
 * modes over the block core of des.cpp.
 *
 * The context keeps one bank per direction (IV, key, key schedules), so a
 * caller sets the direction first and then that direction's key and IV.
 * A bank's schedules are built from its key at its first data call and
 * kept for the life of the context; a key set afterwards is not used.
 *
 * Beyond the parameter rules, a data call refuses (invalid argument) a
 * missing input or output descriptor, a missing buffer behind a non-empty
 * length and an output shorter than the input, instead of touching memory
 * it was not given.
 */
#include "sym/des_iface.h"

#include "sym/des.h"
#include "core/sw_support.h"

namespace {

constexpr uint32_t kKeyFieldBytes = 3 * DES_KEY_BYTES;

struct des_bank {
    uint8_t iv[DES_BLOCK_BYTES];
    uint8_t key[kKeyFieldBytes];  // K1, K2, K3; single DES reads K1 only
    des_schedule schedule[3];
    uint32_t schedule_ready;
};

}  // namespace

struct vesk_SW_des_ctx {
    uint32_t alg;
    uint32_t unused_4;
    uint32_t direction;
    uint32_t mode;
    uint32_t unused_16;
    des_bank bank[2];  // indexed by direction: encryption, decryption
};

static_assert(sizeof(des_bank) == 420, "a DES bank is 420 bytes");
static_assert(offsetof(des_bank, key) == 8 && offsetof(des_bank, schedule) == 32 &&
                  offsetof(des_bank, schedule_ready) == 416,
              "DES bank fields");
static_assert(sizeof(vesk_SW_des_ctx) == 860, "the DES context is 860 bytes in both builds");
static_assert(offsetof(vesk_SW_des_ctx, direction) == 8 && offsetof(vesk_SW_des_ctx, mode) == 12 &&
                  offsetof(vesk_SW_des_ctx, bank) == 20,
              "DES context fields");

namespace {

bool known_alg(const vesk_SW_des_ctx *ctx) { return ctx->alg == SW_DES_ALG_DES || ctx->alg == SW_DES_ALG_3DES; }

bool known_direction(const vesk_SW_des_ctx *ctx) {
    return ctx->direction == SW_CIPHER_DIR_ENCRYPT || ctx->direction == SW_CIPHER_DIR_DECRYPT;
}

void build_schedules(const vesk_SW_des_ctx *ctx, des_bank *bank) {
    const uint32_t keys = ctx->alg == SW_DES_ALG_3DES ? 3 : 1;
    for (uint32_t i = 0; i < keys; ++i) des_key_schedule(&bank->schedule[i], &bank->key[i * DES_KEY_BYTES]);
    bank->schedule_ready = 1;
}

void crypt_block(const vesk_SW_des_ctx *ctx, const des_bank *bank, uint8_t block[DES_BLOCK_BYTES]) {
    if (ctx->alg == SW_DES_ALG_3DES)
        des_ede3_crypt_block(bank->schedule, ctx->direction, block);
    else
        des_crypt_block(&bank->schedule[0], ctx->direction, block);
}

void xor_block(uint8_t *dst, const uint8_t *src) {
    for (uint32_t i = 0; i < DES_BLOCK_BYTES; ++i) dst[i] ^= src[i];
}

// Every block goes through a local copy, so input and output may be the
// same buffer.
void run_blocks(const vesk_SW_des_ctx *ctx, des_bank *bank, const uint8_t *in, uint8_t *out, uint32_t len) {
    uint8_t block[DES_BLOCK_BYTES];
    uint8_t cipher_in[DES_BLOCK_BYTES];
    const bool cbc = ctx->mode == SW_CIPHER_MODE_CBC;
    const bool decrypt = ctx->direction == SW_CIPHER_DIR_DECRYPT;
    for (uint32_t off = 0; off < len; off += DES_BLOCK_BYTES) {
        vesk_SW_memcpy(block, in + off, DES_BLOCK_BYTES);
        if (!cbc) {
            crypt_block(ctx, bank, block);
        } else if (!decrypt) {
            xor_block(block, bank->iv);
            crypt_block(ctx, bank, block);
            vesk_SW_memcpy(bank->iv, block, DES_BLOCK_BYTES);
        } else {
            vesk_SW_memcpy(cipher_in, block, DES_BLOCK_BYTES);
            crypt_block(ctx, bank, block);
            xor_block(block, bank->iv);
            vesk_SW_memcpy(bank->iv, cipher_in, DES_BLOCK_BYTES);
        }
        vesk_SW_memcpy(out + off, block, DES_BLOCK_BYTES);
    }
    vesk_SW_memset(block, 0, sizeof block);
    vesk_SW_memset(cipher_in, 0, sizeof cipher_in);
}

}  // namespace

extern "C" {

uint32_t vesk_SW_DES_Init(vesk_SW_des_ctx **out, uint32_t alg) {
    if (out == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    *out = nullptr;
    void *mem = nullptr;
    vesk_SW_alloc(&mem, sizeof(vesk_SW_des_ctx));
    if (mem == nullptr) return SW_CRYPTO_ERR_NO_MEMORY;
    vesk_SW_memset(mem, 0, sizeof(vesk_SW_des_ctx));
    vesk_SW_des_ctx *ctx = static_cast<vesk_SW_des_ctx *>(mem);
    ctx->alg = alg;  // an unknown value is refused by the key, IV and data calls
    *out = ctx;
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_DES_DeInit(vesk_SW_des_ctx **ctx) {
    if (ctx == nullptr || *ctx == nullptr) return SW_CRYPTO_SUCCESS;
    vesk_SW_memset(*ctx, 0, sizeof(vesk_SW_des_ctx));
    vesk_SW_free(*ctx);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_DES_SetParam(vesk_SW_des_ctx *ctx, uint32_t id, const void *value, uint32_t len) {
    if (ctx == nullptr || value == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    switch (id) {
    case SW_CIPHER_PARAM_DIRECTION:
        // Stored as given; the key, IV and data calls refuse a value other
        // than encrypt or decrypt.
        if (len < sizeof(uint32_t)) return SW_CRYPTO_ERR_INVALID_ARG;
        vesk_SW_memcpy(&ctx->direction, value, sizeof(uint32_t));
        return SW_CRYPTO_SUCCESS;
    case SW_CIPHER_PARAM_KEY:
        if (!known_alg(ctx) || !known_direction(ctx) || len > kKeyFieldBytes) return SW_CRYPTO_ERR_INVALID_ARG;
        // A shorter key overwrites only its own bytes of the field.
        vesk_SW_memcpy(ctx->bank[ctx->direction].key, value, len);
        return SW_CRYPTO_SUCCESS;
    case SW_CIPHER_PARAM_IV:
        if (len != DES_BLOCK_BYTES || !known_alg(ctx) || !known_direction(ctx)) return SW_CRYPTO_ERR_INVALID_ARG;
        vesk_SW_memcpy(ctx->bank[ctx->direction].iv, value, DES_BLOCK_BYTES);
        return SW_CRYPTO_SUCCESS;
    case SW_CIPHER_PARAM_MODE: {
        // Only the first byte of the value is read.
        if (len < 1) return SW_CRYPTO_ERR_INVALID_ARG;
        const uint8_t mode = *static_cast<const uint8_t *>(value);
        if (mode != SW_CIPHER_MODE_ECB && mode != SW_CIPHER_MODE_CBC) return SW_CRYPTO_ERR_INVALID_ARG;
        ctx->mode = mode;
        return SW_CRYPTO_SUCCESS;
    }
    default:
        return SW_CRYPTO_ERR_INVALID_ARG;
    }
}

uint32_t vesk_SW_DES_CipherData(vesk_SW_des_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                                vesk_SW_iovec_list *out) {
    (void)in_count;  // one descriptor each way; the counts are not consulted
    if (ctx == nullptr || in == nullptr || out == nullptr || out->iov == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    const uint32_t len = in->len;
    if (len % DES_BLOCK_BYTES != 0) return SW_CRYPTO_ERR_INVALID_ARG;
    if (len != 0 && (in->data == nullptr || out->iov->data == nullptr)) return SW_CRYPTO_ERR_INVALID_ARG;
    if (out->iov->len < len) return SW_CRYPTO_ERR_INVALID_ARG;

    if (known_direction(ctx) && ctx->bank[ctx->direction].schedule_ready == 0)
        build_schedules(ctx, &ctx->bank[ctx->direction]);
    if (!known_alg(ctx)) return SW_CRYPTO_SUCCESS;  // nothing is written
    if ((ctx->mode != SW_CIPHER_MODE_ECB && ctx->mode != SW_CIPHER_MODE_CBC) || !known_direction(ctx))
        return SW_CRYPTO_ERR_INVALID_ARG;

    run_blocks(ctx, &ctx->bank[ctx->direction], static_cast<const uint8_t *>(in->data),
               static_cast<uint8_t *>(out->iov->data), len);
    return SW_CRYPTO_SUCCESS;
}

}  // extern "C"
