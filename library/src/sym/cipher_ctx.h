/*
 * Layout of the library-owned cipher context behind the opaque
 * vesk_SW_cipher_ctx, and the helpers the interface files share.
 *
 * The GCM state's schedule also serves ECB, CBC, CTR and CBC-CTS; it is
 * built for decryption only when the direction is 1 in a mode other than
 * CTR. A schedule with rounds 0 means no key has been prepared for it.
 */
#ifndef BASALT_CIPHER_CTX_H
#define BASALT_CIPHER_CTX_H

#include "sym/aes.h"
#include "sym/cipher_iface.h"

VESK_BEGIN_C

struct vesk_SW_cipher_ctx {
    uint32_t alg;         /* as passed to Init, recorded only */
    uint8_t key[32];
    uint8_t iv[60];       /* CBC chain, CTR counter, GCM IV or three-step CCM nonce */
    uint8_t ccm_nonce[60]; /* nonce of the one-call CCM road */
    uint32_t key_code;    /* 0: 16-byte key, 2: 24, 1: 32 */
    uint32_t direction;
    gcm_state gcm;
    const uint8_t *aad;
    uint32_t aad_len;
    uint8_t tag[16];
    uint32_t mode;
    uint32_t payload_len;
    uint32_t tag_len;
    uint32_t iv_len;
    ccm_state ccm;
    uint32_t ae_started;
};

/* Prepares the stored key for the current mode and direction: the GCM key
 * set-up, the CCM key set-up, or the plain schedule. 0 or 1 (a key the
 * schedule refuses). */
uint32_t cipher_prepare_key(vesk_SW_cipher_ctx *ctx);
/* True once a key has been stored (some schedule was prepared from it). */
int cipher_has_key(const vesk_SW_cipher_ctx *ctx);
/* True when the context may process data in its mode: the key is prepared
 * for it and, in GCM, an IV was set (without one the counter block would
 * start at 0, whatever the key). */
int cipher_ready_for_data(const vesk_SW_cipher_ctx *ctx);
uint32_t cipher_key_len(const vesk_SW_cipher_ctx *ctx);

/* Clears the GCM and CCM states, the IV area and its length, the tag and
 * the AAD reference, then prepares the stored key again. No slot calls it. */
uint32_t cipher_ctx_reset(vesk_SW_cipher_ctx *ctx);

/* The plain modes of vesk_SW_CipherData on checked arguments; the output
 * holds at least len bytes. Result codes of the interface. */
uint32_t cipher_plain_data(vesk_SW_cipher_ctx *ctx, const uint8_t *in, uint8_t *out, uint32_t len);

VESK_END_C

#ifdef __cplusplus
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vesk_SW_cipher_ctx) == 1232, "vesk_SW_cipher_ctx is 1232 bytes (32-bit)");
#else
static_assert(sizeof(vesk_SW_cipher_ctx) == 1240, "vesk_SW_cipher_ctx is 1240 bytes (64-bit)");
#endif
#endif

#endif
