/*
 * The three-step road of the cipher interface for GCM and CCM: additional
 * data, then data, then the final data with the tag. One context carries
 * one message on this road (a GCM message restarts with a new IV); the
 * CCM message is announced by the first call, from the nonce, the AAD
 * length, the payload length and the tag length set as parameters.
 *
 * In the other modes the data calls only copy. GCM decryption here takes
 * the tag length that was set, and refuses tags shorter than 4 bytes.
 */
#include <string.h>

#include "sym/cipher_ctx.h"
#include "core/sw_support.h"

namespace {

constexpr uint32_t kMinStreamTag = 4;

bool is_ae(const vesk_SW_cipher_ctx *ctx) {
    return ctx->mode == SW_CIPHER_MODE_GCM || ctx->mode == SW_CIPHER_MODE_CCM;
}

// Announces the CCM message on the first call of the road.
bool start_road(vesk_SW_cipher_ctx *ctx) {
    if (ctx->ae_started != 0) return true;
    if (ctx->mode == SW_CIPHER_MODE_CCM &&
        ccm_start(ctx->iv, ctx->iv_len, ctx->aad_len, ctx->payload_len, ctx->tag_len, &ctx->ccm) != 0)
        return false;
    ctx->ae_started = 1;
    return true;
}

// Checks shared by the data steps; on success *data is the output, where
// the input is processed in place once copied.
uint32_t take_data(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, vesk_SW_iovec_list *out, uint8_t **data,
                   uint32_t *len) {
    const uint32_t n = in->len;
    const uint8_t *src = static_cast<const uint8_t *>(in->data);
    uint8_t *dst = static_cast<uint8_t *>(out->iov->data);
    if (n != 0 && (src == nullptr || dst == nullptr)) return SW_CRYPTO_ERR_INVALID_ARG;
    if (out->iov->len < n) return SW_CRYPTO_ERR_BUFFER_TOO_SMALL;
    if (!is_ae(ctx) && n % 16 != 0) return SW_CRYPTO_ERR_INVALID_ARG;
    if (is_ae(ctx) && !cipher_ready_for_data(ctx)) return SW_CRYPTO_ERR_INVALID_ARG;
    *data = dst;
    *len = n;
    return SW_CRYPTO_SUCCESS;
}

void copy_in(const vesk_iovec *in, uint8_t *data, uint32_t len) {
    if (len != 0 && data != in->data) memmove(data, in->data, len);
}

// 0, or -1 when the mode's data step fails.
int data_step(vesk_SW_cipher_ctx *ctx, uint8_t *data, uint32_t len) {
    const uint32_t dir = ctx->direction;
    if (ctx->mode == SW_CIPHER_MODE_GCM) {
        if (dir == SW_CIPHER_DIR_ENCRYPT) return gcm_encrypt_update(data, len, &ctx->gcm);
        if (dir == SW_CIPHER_DIR_DECRYPT) return gcm_decrypt_update(data, len, &ctx->gcm);
    } else if (ctx->mode == SW_CIPHER_MODE_CCM) {
        if (dir == SW_CIPHER_DIR_ENCRYPT) return ccm_encrypt_update(data, len, &ctx->ccm);
        if (dir == SW_CIPHER_DIR_DECRYPT) return ccm_decrypt_update(data, len, &ctx->ccm);
    }
    return 0;
}

uint32_t gcm_final(vesk_SW_cipher_ctx *ctx, uint8_t *data, uint32_t len) {
    if (data_step(ctx, data, len) != 0) return SW_CRYPTO_ERR_INVALID_ARG;
    if (ctx->direction == SW_CIPHER_DIR_ENCRYPT)
        return gcm_finish(ctx->tag, 16, &ctx->gcm) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_ERR_INVALID_ARG;
    // A tag of a few bytes (or none) authenticates nothing worth the name.
    if (ctx->tag_len < kMinStreamTag) return SW_CRYPTO_FAILURE;
    uint8_t computed[16];
    uint32_t r = SW_CRYPTO_SUCCESS;
    if (gcm_finish(computed, ctx->tag_len, &ctx->gcm) != 0)
        r = SW_CRYPTO_ERR_INVALID_ARG;
    else if (vesk_SW_memcmp(computed, ctx->tag, ctx->tag_len) != 0)
        r = SW_CRYPTO_FAILURE;
    vesk_SW_memset(computed, 0, sizeof computed);
    return r;
}

uint32_t ccm_final(vesk_SW_cipher_ctx *ctx, uint8_t *data, uint32_t len) {
    if (data_step(ctx, data, len) != 0) return SW_CRYPTO_FAILURE;
    if (ctx->direction == SW_CIPHER_DIR_ENCRYPT)
        return ccm_finish(ctx->tag, ctx->tag_len, &ctx->ccm) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_ERR_INVALID_ARG;
    uint8_t computed[16];
    uint32_t r = SW_CRYPTO_SUCCESS;
    if (ctx->tag_len > 16 || ccm_finish(computed, ctx->tag_len, &ctx->ccm) != 0)
        r = SW_CRYPTO_FAILURE;
    else if (vesk_SW_memcmp(computed, ctx->tag, ctx->tag_len) != 0)
        r = SW_CRYPTO_FAILURE;
    vesk_SW_memset(computed, 0, sizeof computed);
    return r;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_AE_UpdateAAD(vesk_SW_cipher_ctx *ctx, const void *aad, uint32_t len) {
    if (ctx == nullptr || (aad == nullptr && len != 0)) return SW_CRYPTO_ERR_INVALID_ARG;
    if (is_ae(ctx) && !cipher_ready_for_data(ctx)) return SW_CRYPTO_ERR_INVALID_ARG;
    if (!start_road(ctx)) return SW_CRYPTO_ERR_INVALID_ARG;
    const uint8_t *data = static_cast<const uint8_t *>(aad);
    if (ctx->mode == SW_CIPHER_MODE_GCM)
        return gcm_update_aad(data, len, &ctx->gcm) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_ERR_INVALID_ARG;
    if (ctx->mode == SW_CIPHER_MODE_CCM)
        return ccm_update_aad(data, len, &ctx->ccm) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_ERR_INVALID_ARG;
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_AE_UpdateData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                               vesk_SW_iovec_list *out) {
    if (ctx == nullptr || out == nullptr || out->count != 1 || out->iov == nullptr || in_count != 1 || in == nullptr)
        return SW_CRYPTO_ERR_INVALID_ARG;
    uint8_t *data;
    uint32_t len;
    const uint32_t checked = take_data(ctx, in, out, &data, &len);
    if (checked != SW_CRYPTO_SUCCESS) return checked;
    if (!start_road(ctx)) return SW_CRYPTO_ERR_INVALID_ARG;
    copy_in(in, data, len);
    return data_step(ctx, data, len) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_ERR_INVALID_ARG;
}

uint32_t vesk_SW_AE_FinalData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                              vesk_SW_iovec_list *out) {
    (void)in_count;
    if (ctx == nullptr || in == nullptr || out == nullptr || out->iov == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    uint8_t *data;
    uint32_t len;
    const uint32_t checked = take_data(ctx, in, out, &data, &len);
    if (checked != SW_CRYPTO_SUCCESS) return checked;
    if (!start_road(ctx)) return SW_CRYPTO_FAILURE;
    copy_in(in, data, len);
    const uint32_t dir = ctx->direction;
    if (dir > SW_CIPHER_DIR_DECRYPT) return SW_CRYPTO_SUCCESS;
    if (ctx->mode == SW_CIPHER_MODE_GCM) return gcm_final(ctx, data, len);
    if (ctx->mode == SW_CIPHER_MODE_CCM) return ccm_final(ctx, data, len);
    return SW_CRYPTO_SUCCESS;
}

}  // extern "C"
