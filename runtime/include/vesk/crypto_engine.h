/*
 * Clients of the platform's crypto-engine services: the cipher (ICipher,
 * classes 35 to 37), the hash (IHash, 38 to 40) and the HMAC (IHmac, 41
 * and 42). Each open engine object lives in a vesk_crypto_holder from the
 * application heap; callers hold only the holder's address, and the matching
 * free call releases the object and frees the holder.
 *
 * Naming: vesk_<engine>_<verb>; the one-shot calls are vesk_hash and
 * vesk_hmac. The engine's own modes, paddings and algorithms are forwarded,
 * never interpreted. Nothing here logs; callers do.
 *
 * Results: the cipher and HMAC calls 0 or -1; the hash calls 0, 1 or -1 as
 * listed with each; vesk_hmac_open the holder or null.
 */
#ifndef VESK_CRYPTO_ENGINE_H
#define VESK_CRYPTO_ENGINE_H

#include "basalt/types.h"

VESK_BEGIN_C

/* The opened engine object, two words read byte by byte. */
typedef struct vesk_crypto_holder {
    vesk_invoke_fn invoke;
    void *context;
} vesk_crypto_holder;

/* Service classes behind the selectors. */
enum {
    VESK_CLASS_ICIPHER_0 = 35, /* cipher algorithm index 0, 1, 2 */
    VESK_CLASS_IHASH_1 = 38,   /* hash algorithm 1, 2, 3 */
    VESK_CLASS_IHMAC_1 = 41,   /* HMAC algorithm 1, 2 */
};

/* Hash and HMAC algorithms the applications use. */
enum {
    VESK_HASH_SHA1 = 2,
    VESK_HASH_SHA256 = 3,
    VESK_HMAC_SHA1 = 1,
    VESK_HMAC_SHA256 = 2,
};

/* Cipher parameters. Ids 2, 3 and 6 to 9 travel by value (u32), the others
 * by buffer. */
enum {
    VESK_CIPHER_PARAM_KEY = 0,
    VESK_CIPHER_PARAM_IV = 1,
    VESK_CIPHER_PARAM_MODE = 2,
    VESK_CIPHER_PARAM_PAD = 3,
};

enum {
    VESK_HASH_PARAM_BY_VALUE = 2, /* the one hash parameter sent by value */
    VESK_HMAC_PARAM_KEY = 1,
};

/* Operations of the engine objects. */
enum {
    VESK_CIPHER_OP_SET_PARAM_VALUE = 0,
    VESK_CIPHER_OP_GET_PARAM_VALUE = 1,
    VESK_CIPHER_OP_SET_PARAM_BUFFER = 2,
    VESK_CIPHER_OP_GET_PARAM_BUFFER = 3,
    VESK_CIPHER_OP_ENCRYPT = 4,
    VESK_CIPHER_OP_DECRYPT = 5,
    VESK_ENGINE_OP_RESET = 6,
    VESK_HASH_OP_UPDATE = 0,
    VESK_HASH_OP_FINAL = 1,
    VESK_HASH_OP_SET_PARAM_VALUE = 2,
    VESK_HASH_OP_SET_PARAM_BUFFER = 3,
    VESK_HMAC_OP_UPDATE = 0,
    VESK_HMAC_OP_FINAL = 1,
    VESK_HMAC_OP_SET_PARAM = 2,
};

/* Non-zero when a cipher parameter travels by value. */
uint32_t vesk_cipher_param_by_value(uint32_t id);

/* ICipher */
int vesk_cipher_init(uint32_t alg_index, vesk_crypto_holder **out);
int vesk_cipher_free_ctx(vesk_crypto_holder *holder);
int vesk_cipher_set_param(vesk_crypto_holder *holder, uint32_t id, const void *value, uint32_t len);
int vesk_cipher_get_param(vesk_crypto_holder *holder, uint32_t id, void *out, uint32_t *len);
int vesk_cipher_enc(vesk_crypto_holder *holder, const void *in, uint32_t in_len, void *out, uint32_t *out_len);
int vesk_cipher_dec(vesk_crypto_holder *holder, const void *in, uint32_t in_len, void *out, uint32_t *out_len);
/* Nothing in the applications calls these: encryption or decryption with a
 * second engine object as input and two outputs (counts 0x121), and the
 * engine's reset (operation 6, no arguments). */
int vesk_cipher_enc_linked(vesk_crypto_holder *holder, vesk_crypto_holder *linked, const void *in, uint32_t in_len,
                           void *out, uint32_t *out_len, void *out2, uint32_t *out2_len);
int vesk_cipher_dec_linked(vesk_crypto_holder *holder, vesk_crypto_holder *linked, const void *in, uint32_t in_len,
                           void *out, uint32_t *out_len, void *out2, uint32_t *out2_len);
int vesk_cipher_reset(vesk_crypto_holder *holder);
int vesk_hash_reset(vesk_crypto_holder *holder);

/* IHash */
int vesk_hash_init(uint32_t alg, vesk_crypto_holder **out);
int vesk_hash_free_ctx(vesk_crypto_holder *holder);
int vesk_hash_update(vesk_crypto_holder *holder, const void *data, uint32_t len);
int vesk_hash_final(vesk_crypto_holder *holder, void *digest, uint32_t len);
int vesk_hash_set_param(vesk_crypto_holder *holder, uint32_t id, const void *value, uint32_t len);
int vesk_hash(uint32_t alg, const void *data, uint32_t len, void *digest, uint32_t digest_len);

/* IHmac */
vesk_crypto_holder *vesk_hmac_open(uint32_t alg);
int vesk_hmac_init(uint32_t alg, vesk_crypto_holder **out);
int vesk_hmac_free_ctx(vesk_crypto_holder *holder);
int vesk_hmac_set_param(vesk_crypto_holder *holder, uint32_t id, const void *value, uint32_t len);
int vesk_hmac_update(vesk_crypto_holder *holder, const void *data, uint32_t len);
int vesk_hmac_final(vesk_crypto_holder *holder, void *tag, uint32_t len);
int vesk_hmac(uint32_t alg, const void *data, uint32_t len, const void *key, uint32_t key_len, void *tag);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(vesk_crypto_holder) == 2 * sizeof(void *), "the holder is one object");
#endif

#endif
