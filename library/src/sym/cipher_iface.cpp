/*
 * The software cipher interface of basalt_cipher_ops: context lifetime,
 * parameters and the one-call data entry over every mode.
 *
 * Keys are prepared for the mode in force when they are set and again
 * whenever the mode changes, so a key set before the mode still gets its
 * GCM hash key or CCM schedule. Data is refused while no key has been set.
 * Data calls check every pointer (16) and the output's capacity (17), and
 * never free the context: only vesk_SW_Cipher_DeInit releases it.
 */
#include <string.h>

#include "sym/cipher_ctx.h"
#include "core/sw_support.h"

namespace {

// Copying through memcpy lets the caller's buffer have any alignment. Exactly four bytes are read
// in host byte order, so callers must first check that len is at least 4; bytes after the fourth
// are ignored.
uint32_t load_u32(const void *value) {
    uint32_t v;
    memcpy(&v, value, 4);
    return v;
}

// Builds the AES schedule inside the GCM state from the stored key. CTR takes the encryption
// schedule in both directions, because its keystream comes from the forward cipher even when
// decrypting.
uint32_t plain_schedule(vesk_SW_cipher_ctx *ctx) {
    const uint32_t len = cipher_key_len(ctx);
    const bool decrypt = ctx->direction != SW_CIPHER_DIR_ENCRYPT && ctx->mode != SW_CIPHER_MODE_CTR;
    const int r = decrypt ? aes_setkey_dec(&ctx->gcm.ks, ctx->key, len) : aes_setkey_enc(&ctx->gcm.ks, ctx->key, len);
    return r == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

// The direction is stored before the key check, so it may be set ahead of the key; set_key then
// builds the schedule from it. With a key present the schedule is rebuilt at once, because ECB and
// CBC need a different one for each direction.
uint32_t set_direction(vesk_SW_cipher_ctx *ctx, const void *value, uint32_t len) {
    if (len < 4) return SW_CRYPTO_ERR_INVALID_ARG;
    ctx->direction = load_u32(value);
    if (!cipher_has_key(ctx)) return SW_CRYPTO_SUCCESS;
    if (ctx->mode == SW_CIPHER_MODE_GCM)
        return gcm_setkey(ctx->key, cipher_key_len(ctx), &ctx->gcm) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
    return plain_schedule(ctx);
}

uint32_t set_key(vesk_SW_cipher_ctx *ctx, const void *value, uint32_t len) {
    if (len != 16 && len != 24 && len != 32) return SW_CRYPTO_ERR_INVALID_ARG;
    // Clearing all 32 bytes first keeps the tail of a longer previous key from staying behind a
    // shorter new one.
    vesk_SW_memset(ctx->key, 0, sizeof ctx->key);
    memcpy(ctx->key, value, len);
    // cipher_key_len reverses this code, so both must change together: a 24-byte key is stored as
    // 2 and read back as 24.
    ctx->key_code = len == 16 ? 0 : (len == 24 ? 2 : 1);
    return cipher_prepare_key(ctx);
}

uint32_t set_iv(vesk_SW_cipher_ctx *ctx, const void *value, uint32_t len) {
    const bool ae = ctx->mode == SW_CIPHER_MODE_GCM || ctx->mode == SW_CIPHER_MODE_CCM;
    // Plain modes take exactly 16 bytes. The limit of 60 is the size of the iv array and keeps the
    // copy below inside it: 12 bytes pass in GCM but not in CBC, and 61 pass in neither.
    if (len != 16 && (!ae || len > 60)) return SW_CRYPTO_ERR_INVALID_ARG;
    // An empty GCM IV gives a counter block of 0: the weak-nonce class.
    if (ctx->mode == SW_CIPHER_MODE_GCM && len == 0) return SW_CRYPTO_ERR_INVALID_ARG;
    if (ctx->mode == SW_CIPHER_MODE_CCM) {
        if (len < 7 || len > 13) return SW_CRYPTO_ERR_INVALID_ARG;
        memcpy(ctx->ccm_nonce, value, len);
    } else {
        memcpy(ctx->iv, value, len);
    }
    ctx->iv_len = len;
    // The IV enters the GCM state only here; set_key and set_mode do not repeat the step, so GCM
    // must be the current mode before its IV is set. The key should come first as well, since GCM
    // hashes an IV that is not 12 bytes long with a value derived from the key.
    if (ctx->mode == SW_CIPHER_MODE_GCM && gcm_setiv(ctx->iv, len, &ctx->gcm) != 0) return SW_CRYPTO_FAILURE;
    return SW_CRYPTO_SUCCESS;
}

uint32_t set_mode(vesk_SW_cipher_ctx *ctx, const void *value, uint32_t len) {
    if (len < 4) return SW_CRYPTO_ERR_INVALID_ARG;
    const uint32_t mode = load_u32(value);
    if (mode > SW_CIPHER_MODE_CBC_CTS) return SW_CRYPTO_ERR_INVALID_ARG;
    const uint32_t previous = ctx->mode;
    // Stored before the key is prepared, because cipher_prepare_key chooses the set-up from
    // ctx->mode.
    ctx->mode = mode;
    if (mode == previous || !cipher_has_key(ctx)) return SW_CRYPTO_SUCCESS;
    return cipher_prepare_key(ctx);
}

// GCM and CCM through one call; the AAD is the one set as a parameter.
uint32_t ae_oneshot(vesk_SW_cipher_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len, uint32_t cap) {
    int r;
    // set_direction stores whatever value it is given, so a code above the decrypt one is caught
    // here.
    if (ctx->direction > SW_CIPHER_DIR_DECRYPT) return SW_CRYPTO_ERR_INVALID_ARG;
    const bool decrypt = ctx->direction == SW_CIPHER_DIR_DECRYPT;
    if (ctx->mode == SW_CIPHER_MODE_GCM) {
        // GCM works with a fixed 16-byte tag; tag_len, set together with the tag parameter, counts
        // only for CCM below.
        r = decrypt ? gcm_decrypt_oneshot(ctx->aad, ctx->aad_len, in, len, out, cap, ctx->tag, 16, &ctx->gcm)
                    : gcm_encrypt_oneshot(ctx->aad, ctx->aad_len, in, len, out, cap, ctx->tag, 16, &ctx->gcm);
    } else {
        r = decrypt ? ccm_decrypt_oneshot(ctx->ccm_nonce, ctx->iv_len, ctx->aad, ctx->aad_len, in, len, out, cap,
                                          ctx->tag, ctx->tag_len, &ctx->ccm)
                    : ccm_encrypt_oneshot(ctx->ccm_nonce, ctx->iv_len, ctx->aad, ctx->aad_len, in, len, out, cap,
                                          ctx->tag, ctx->tag_len, &ctx->ccm);
    }
    // Every non-zero result becomes the same failure code, so the caller cannot tell the causes
    // apart.
    return r == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

}  // namespace

extern "C" {

int cipher_ready_for_data(const vesk_SW_cipher_ctx *ctx) {
    // CCM keeps a schedule of its own. A key prepared for another mode does not count for CCM
    // until set_mode has prepared it again.
    const bool keyed = (ctx->mode == SW_CIPHER_MODE_CCM ? ctx->ccm.ks.rounds : ctx->gcm.ks.rounds) != 0;
    return keyed && (ctx->mode != SW_CIPHER_MODE_GCM || ctx->iv_len != 0) ? 1 : 0;
}

uint32_t cipher_key_len(const vesk_SW_cipher_ctx *ctx) {
    return ctx->key_code == 0 ? 16 : (ctx->key_code == 2 ? 24 : 32);
}

int cipher_has_key(const vesk_SW_cipher_ctx *ctx) { return ctx->gcm.ks.rounds != 0 || ctx->ccm.ks.rounds != 0; }

uint32_t cipher_prepare_key(vesk_SW_cipher_ctx *ctx) {
    const uint32_t len = cipher_key_len(ctx);
    if (ctx->mode == SW_CIPHER_MODE_GCM)
        return gcm_setkey(ctx->key, len, &ctx->gcm) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
    if (ctx->mode == SW_CIPHER_MODE_CCM) {
        ccm_setkey(ctx->key, len, &ctx->ccm);
        // The return value of ccm_setkey is not used; a refused key length is read from the state
        // it leaves.
        return ctx->ccm.state == CCM_ERR_KEY_LEN ? SW_CRYPTO_FAILURE : SW_CRYPTO_SUCCESS;
    }
    return plain_schedule(ctx);
}

// Not bound to a slot: clears the message state and prepares the stored key again.
uint32_t cipher_ctx_reset(vesk_SW_cipher_ctx *ctx) {
    if (ctx == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    // Must be read before the states are cleared, since cipher_has_key looks at their round
    // counts. The key bytes and key_code are left alone, so the key can be prepared again at the
    // end.
    const bool keyed = cipher_has_key(ctx) != 0;
    // The pin bits of impl live inside the schedules about to be wiped, so they are saved here and
    // put back before the key is prepared again.
    const uint32_t gcm_pin = ctx->gcm.ks.impl & AES_IMPL_PINS;
    const uint32_t ccm_pin = ctx->ccm.ks.impl & AES_IMPL_PINS;
    vesk_SW_memset(&ctx->gcm, 0, sizeof ctx->gcm);
    vesk_SW_memset(&ctx->ccm, 0, sizeof ctx->ccm);
    ctx->gcm.ks.impl = gcm_pin;
    ctx->ccm.ks.impl = ccm_pin;
    vesk_SW_memset(ctx->iv, 0, sizeof ctx->iv);
    ctx->iv_len = 0;
    vesk_SW_memset(ctx->tag, 0, sizeof ctx->tag);
    ctx->tag_len = 0;
    ctx->aad = nullptr;
    ctx->aad_len = 0;
    if (!keyed) return SW_CRYPTO_SUCCESS;
    return cipher_prepare_key(ctx);
}

uint32_t vesk_SW_Cipher_Init(vesk_SW_cipher_ctx **out, uint32_t alg) {
    if (alg > SW_CIPHER_ALG_AES192) return SW_CRYPTO_ERR_UNSUPPORTED;
    if (out == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    *out = nullptr;
    void *p = nullptr;
    vesk_SW_alloc(&p, sizeof(vesk_SW_cipher_ctx));
    if (p == nullptr) return SW_CRYPTO_ERR_NO_MEMORY;
    // The zero fill sets both round counts to 0, which the other functions read as no key set.
    vesk_SW_memset(p, 0, sizeof(vesk_SW_cipher_ctx));
    vesk_SW_cipher_ctx *ctx = static_cast<vesk_SW_cipher_ctx *>(p);
    ctx->aad = nullptr;
    ctx->alg = alg;
    *out = ctx;
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_Cipher_DeInit(vesk_SW_cipher_ctx **ctx, uint32_t alg) {
    if (alg > SW_CIPHER_ALG_AES192) return SW_CRYPTO_ERR_INVALID_ARG;
    if (ctx == nullptr || *ctx == nullptr) return SW_CRYPTO_SUCCESS;
    // The context holds the raw key and its schedules, so it is wiped while the memory is still
    // owned.
    vesk_SW_memset(*ctx, 0, sizeof(vesk_SW_cipher_ctx));
    vesk_SW_free(*ctx);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_Cipher_SetParam(vesk_SW_cipher_ctx *ctx, uint32_t id, const void *value, uint32_t len) {
    // A null value is accepted for the AAD alone, where null with length 0 removes it.
    if (ctx == nullptr || (value == nullptr && id != SW_CIPHER_PARAM_AAD)) return SW_CRYPTO_ERR_INVALID_ARG;
    switch (id) {
    case SW_CIPHER_PARAM_DIRECTION:
        return set_direction(ctx, value, len);
    case SW_CIPHER_PARAM_KEY:
        return set_key(ctx, value, len);
    case SW_CIPHER_PARAM_IV:
        return set_iv(ctx, value, len);
    case SW_CIPHER_PARAM_MODE:
        return set_mode(ctx, value, len);
    case SW_CIPHER_PARAM_AAD:
        if (value == nullptr && len != 0) return SW_CRYPTO_ERR_INVALID_ARG;
        // Only the pointer is kept, so the caller's buffer must stay valid and unchanged until the
        // data call has used it.
        ctx->aad = static_cast<const uint8_t *>(value);
        ctx->aad_len = len;
        return SW_CRYPTO_SUCCESS;
    case SW_CIPHER_PARAM_TAG:
        if (len > 16) return SW_CRYPTO_ERR_INVALID_ARG;
        memcpy(ctx->tag, value, len);
        ctx->tag_len = len;
        return SW_CRYPTO_SUCCESS;
    case SW_CIPHER_PARAM_NONCE:
        if (ctx->mode != SW_CIPHER_MODE_CCM || len < 7 || len > 13) return SW_CRYPTO_ERR_INVALID_ARG;
        memcpy(ctx->iv, value, len);
        return SW_CRYPTO_SUCCESS;
    case SW_CIPHER_PARAM_PAYLOAD_LEN: {
        if (len > 4) return SW_CRYPTO_ERR_INVALID_ARG;
        const uint8_t *b = static_cast<const uint8_t *>(value);
        uint32_t v = 0;
        // Reads up to four bytes as a little-endian number, from the last byte down: 34 12 in hex
        // gives 0x12, then 0x1234. A length of 0 gives 0.
        for (uint32_t i = len; i-- > 0;) v = (v << 8) | b[i];
        ctx->payload_len = v;
        return SW_CRYPTO_SUCCESS;
    }
    default:
        return SW_CRYPTO_ERR_INVALID_ARG;
    }
}

uint32_t vesk_SW_Cipher_GetParam(vesk_SW_cipher_ctx *ctx, uint32_t id, void *out, uint32_t len) {
    if (ctx == nullptr || out == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    if (id == SW_CIPHER_PARAM_IV) {
        if ((ctx->mode != SW_CIPHER_MODE_CBC && ctx->mode != SW_CIPHER_MODE_CTR) || len != 16)
            return SW_CRYPTO_ERR_INVALID_ARG;
        memcpy(out, ctx->iv, 16);
        return SW_CRYPTO_SUCCESS;
    }
    // A length below 16 returns the leading bytes of the tag.
    if (id == SW_CIPHER_PARAM_TAG && len <= 16) {
        memcpy(out, ctx->tag, len);
        return SW_CRYPTO_SUCCESS;
    }
    return SW_CRYPTO_ERR_INVALID_ARG;
}

uint32_t vesk_SW_CipherData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                            vesk_SW_iovec_list *out) {
    if (ctx == nullptr || out == nullptr || out->count != 1 || out->iov == nullptr || in_count != 1 || in == nullptr)
        return SW_CRYPTO_ERR_INVALID_ARG;
    const uint32_t len = in->len;
    const uint8_t *src = static_cast<const uint8_t *>(in->data);
    uint8_t *dst = static_cast<uint8_t *>(out->iov->data);
    // Null data pointers are allowed for an empty message, which GCM and CCM can still
    // authenticate.
    if (len != 0 && (src == nullptr || dst == nullptr)) return SW_CRYPTO_ERR_INVALID_ARG;
    const uint32_t mode = ctx->mode;
    if (mode > SW_CIPHER_MODE_CBC_CTS) return SW_CRYPTO_ERR_INVALID_ARG;
    // ECB and CBC add no padding here: 20 bytes are refused, while in CTR the same length passes
    // this check.
    if ((mode == SW_CIPHER_MODE_ECB || mode == SW_CIPHER_MODE_CBC) && len % 16 != 0) return SW_CRYPTO_ERR_INVALID_ARG;
    // Capacity is checked before the key, so a short output buffer is reported even when no key
    // has been set.
    if (out->iov->len < len) return SW_CRYPTO_ERR_BUFFER_TOO_SMALL;
    if (!cipher_ready_for_data(ctx)) return SW_CRYPTO_ERR_INVALID_ARG;
    if (mode == SW_CIPHER_MODE_GCM || mode == SW_CIPHER_MODE_CCM) return ae_oneshot(ctx, src, dst, len, out->iov->len);
    return cipher_plain_data(ctx, src, dst, len);
}

}  // extern "C"
