/*
 * HMAC (RFC 2104) over the six digests: the streaming entries on a hash
 * handle whose state carries the prepared key block, and the one-shot
 * vesk_SW_Hmac.
 *
 * Key handling never branches on key bytes: the pads are XORs over the
 * whole block, and only the (public) key length decides whether a key is
 * hashed first. Every local copy of key material is wiped before return,
 * over the bytes it can hold: a block's size of pad and key block (the key
 * or its digest never reaches further), a digest's size of inner digest.
 * Streaming refusals leave the state as it was (only the inner final,
 * once reached, releases it).
 */
#include "hash/hash_core.h"

namespace {

inline bool known(uint32_t hash) { return hash - 2u < 6u; }

// ipad = block ^ 0x36 and opad = block ^ 0x5c over b bytes.
void make_pads(const uint8_t *block, uint32_t b, uint8_t *ipad, uint8_t *opad) {
    for (uint32_t i = 0; i < b; ++i) {
        ipad[i] = static_cast<uint8_t>(block[i] ^ 0x36u);
        opad[i] = static_cast<uint8_t>(block[i] ^ 0x5cu);
    }
}

// The same over whole words, for the one-shot's aligned local blocks (every
// byte of a pad constant is the same, so the host's byte order is moot).
void make_pad_words(const uint32_t *block, uint32_t b, uint32_t *ipad, uint32_t *opad) {
    for (uint32_t i = 0; i < b / 4u; ++i) {
        ipad[i] = block[i] ^ 0x36363636u;
        opad[i] = block[i] ^ 0x5c5c5c5cu;
    }
}

// Feeds the inner padded key into the handle and keeps the outer one.
uint32_t apply_key(vesk_SW_hash_ctx *h) {
    vesk_SW_hash_state *s = h->state;
    uint32_t b = basalt_hash_block_size(s->hash);
    uint8_t ipad[BASALT_HASH_MAX_BLOCK];
    make_pads(s->hmac_key, b, ipad, s->opad);
    vesk_iovec v{ipad, b};
    uint32_t rc = vesk_SW_Hash_Update(h, &v, 1);
    vesk_SW_memset(ipad, 0, b);
    if (rc != SW_CRYPTO_SUCCESS) return rc;
    s->hmac_key_pending = 0;
    return SW_CRYPTO_SUCCESS;
}

// H(opad || inner) into the caller's list, on the handle whose state the
// inner final has just released: the reset gives it a fresh state of the
// same identifier and the outer final releases that again. One allocation
// instead of a temporary handle's two; results and the handle's stateless
// end are the same.
uint32_t outer_digest(vesk_SW_hash_ctx *h, const void *opad, uint32_t b, const uint8_t *inner, uint32_t inner_len,
                      vesk_SW_iovec_list *out) {
    uint32_t rc = vesk_SW_Hash_Reset(h);
    vesk_iovec pad{const_cast<void *>(opad), b};
    vesk_iovec msg{const_cast<uint8_t *>(inner), inner_len};
    if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Hash_Update(h, &pad, 1);
    if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Hash_Update(h, &msg, 1);
    if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Hash_Final(h, out);
    return rc;
}

bool out_list_usable(const vesk_SW_iovec_list *out) {
    return out != nullptr && out->count == 1 && out->iov != nullptr && out->iov->data != nullptr;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_Hmac_Init(vesk_SW_hash_ctx **out, uint32_t hash) {
    if (vesk_SW_Hash_Init(out, hash) != SW_CRYPTO_SUCCESS) return SW_CRYPTO_FAILURE;
    if ((*out)->state == nullptr) {
        vesk_SW_Hash_DeInit(out);
        return SW_CRYPTO_FAILURE;
    }
    (*out)->state->hmac_key_pending = 1;
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_Hmac_Update(vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count) {
    if (h == nullptr || count != 1 || in == nullptr || h->state == nullptr || !known(h->state->hash) ||
        (in->data == nullptr && in->len != 0))
        return SW_CRYPTO_ERR_INVALID_ARG;
    if (h->state->hmac_key_pending) {
        uint32_t rc = apply_key(h);
        if (rc != SW_CRYPTO_SUCCESS) return rc;
    }
    if (in->len == 0) return SW_CRYPTO_SUCCESS;  // only the key step
    return vesk_SW_Hash_Update(h, in, 1);
}

uint32_t vesk_SW_Hmac_Final(vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out) {
    if (h == nullptr || !out_list_usable(out) || h->state == nullptr || !known(h->state->hash))
        return SW_CRYPTO_ERR_INVALID_ARG;
    uint32_t hash = h->state->hash;
    uint32_t size = basalt_hash_digest_size(hash);
    if (out->iov->len < size) return SW_CRYPTO_ERR_BUFFER_TOO_SMALL;
    uint32_t rc = SW_CRYPTO_SUCCESS;
    if (h->state->hmac_key_pending) rc = apply_key(h);
    if (rc != SW_CRYPTO_SUCCESS) return rc;

    uint32_t b = basalt_hash_block_size(hash);
    uint8_t opad[BASALT_HASH_MAX_BLOCK];
    uint8_t inner[BASALT_HASH_MAX_DIGEST];
    vesk_SW_memcpy(opad, h->state->opad, b);
    vesk_iovec iv{inner, sizeof inner};
    vesk_SW_iovec_list inner_list{&iv, 1};
    rc = vesk_SW_Hash_Final(h, &inner_list);  // releases the handle's state
    if (rc == SW_CRYPTO_SUCCESS) rc = outer_digest(h, opad, b, inner, size, out);
    vesk_SW_memset(opad, 0, b);
    vesk_SW_memset(inner, 0, size);
    return rc;
}

uint32_t vesk_SW_Hmac_DeInit(vesk_SW_hash_ctx **h) { return vesk_SW_Hash_DeInit(h); }

uint32_t vesk_SW_Hmac(const void *key, uint32_t key_len, const vesk_iovec *in, uint32_t count,
                      vesk_SW_iovec_list *out, uint32_t hash) {
    if (!known(hash) || key == nullptr || key_len == 0 || count != 1 || !out_list_usable(out))
        return SW_CRYPTO_ERR_INVALID_ARG;
    uint32_t size = basalt_hash_digest_size(hash);
    if (out->iov->len < size) return SW_CRYPTO_ERR_BUFFER_TOO_SMALL;
    if (in == nullptr || (in->data == nullptr && in->len != 0)) return SW_CRYPTO_ERR_INVALID_ARG;

    uint32_t b = basalt_hash_block_size(hash);
    uint32_t block[BASALT_HASH_MAX_BLOCK / 4];
    uint32_t ipad[BASALT_HASH_MAX_BLOCK / 4];
    uint32_t opad[BASALT_HASH_MAX_BLOCK / 4];
    uint8_t inner[BASALT_HASH_MAX_DIGEST];
    vesk_SW_memset(block, 0, sizeof block);
    uint32_t rc = SW_CRYPTO_SUCCESS;
    if (key_len > b)
        rc = static_cast<uint32_t>(vesk_SW_Hash_Digest(hash, key, key_len, block, sizeof block));
    else
        vesk_SW_memcpy(block, key, key_len);

    if (rc == SW_CRYPTO_SUCCESS) {
        make_pad_words(block, b, ipad, opad);
        vesk_SW_hash_ctx *t = nullptr;
        vesk_iovec pad{ipad, b};
        vesk_iovec iv{inner, sizeof inner};
        vesk_SW_iovec_list inner_list{&iv, 1};
        rc = vesk_SW_Hash_Init(&t, hash);
        if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Hash_Update(t, &pad, 1);
        if (rc == SW_CRYPTO_SUCCESS && in->len != 0) rc = vesk_SW_Hash_Update(t, in, 1);
        if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Hash_Final(t, &inner_list);
        if (rc == SW_CRYPTO_SUCCESS) rc = outer_digest(t, opad, b, inner, size, out);
        vesk_SW_Hash_DeInit(&t);
    }
    vesk_SW_memset(block, 0, b);
    vesk_SW_memset(ipad, 0, b);
    vesk_SW_memset(opad, 0, b);
    vesk_SW_memset(inner, 0, size);
    return rc;
}

}  // extern "C"
