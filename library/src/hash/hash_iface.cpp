/*
 * The streaming hash interface: a handle {identifier, state} that lives
 * from Init to DeInit, and a state that lives from Init (or Reset) to the
 * next Final or refused Update/Final. Also the single-buffer entries the
 * library's own callers use.
 *
 * Every state and handle is wiped before it is freed. Memory, copies and
 * wipes go only through the crypto support wrappers.
 */
#include <stddef.h>

#include "hash/hash_core.h"

namespace {

// Indexed by identifier - 2: SHA-1, SHA-256, SHA-224, SHA-384, SHA-512, MD5.
const uint32_t kDigestSize[6] = {20, 32, 28, 48, 64, 16};
const uint32_t kBlockSize[6] = {64, 64, 64, 128, 128, 64};

inline bool known(uint32_t hash) { return hash - 2u < 6u; }

inline bool wide(uint32_t hash) { return hash == SW_HASH_ALG_SHA384 || hash == SW_HASH_ALG_SHA512; }

void core_start(vesk_SW_hash_state *s) {
    switch (s->hash) {
    case SW_HASH_ALG_SHA1: basalt_sha1_start(&s->md); break;
    case SW_HASH_ALG_SHA256: basalt_sha256_start(&s->md); break;
    case SW_HASH_ALG_SHA224: basalt_sha224_start(&s->md); break;
    case SW_HASH_ALG_SHA384: basalt_sha384_start(&s->wide); break;
    case SW_HASH_ALG_SHA512: basalt_sha512_start(&s->wide); break;
    case SW_HASH_ALG_MD5: basalt_md5_start(&s->md); break;
    default: break;
    }
}

void core_update(vesk_SW_hash_state *s, const uint8_t *data, uint32_t len) {
    switch (s->hash) {
    case SW_HASH_ALG_SHA1: basalt_sha1_update(&s->md, s->block, data, len); break;
    case SW_HASH_ALG_SHA256:
    case SW_HASH_ALG_SHA224: basalt_sha256_update(&s->md, s->block, data, len); break;
    case SW_HASH_ALG_SHA384:
    case SW_HASH_ALG_SHA512: basalt_sha512_update(&s->wide, data, len); break;
    case SW_HASH_ALG_MD5: basalt_md5_update(&s->md, s->block, data, len); break;
    default: break;
    }
}

void core_final(vesk_SW_hash_state *s, uint8_t *digest) {
    switch (s->hash) {
    case SW_HASH_ALG_SHA1: basalt_sha1_final(&s->md, s->block, digest); break;
    case SW_HASH_ALG_SHA256: basalt_sha256_final(&s->md, s->block, digest); break;
    case SW_HASH_ALG_SHA224: basalt_sha224_final(&s->md, s->block, digest); break;
    case SW_HASH_ALG_SHA384: basalt_sha384_final(&s->wide, digest); break;
    case SW_HASH_ALG_SHA512: basalt_sha512_final(&s->wide, digest); break;
    case SW_HASH_ALG_MD5: basalt_md5_final(&s->md, s->block, digest); break;
    default: break;
    }
}

// The wipe's two ranges: the 64-byte-block context and its buffer before
// the identifier, then everything up to the SHA-384/512 context, which
// comes last.
static_assert(offsetof(vesk_SW_hash_state, md) == 0 &&
                  offsetof(vesk_SW_hash_state, block) == sizeof(basalt_md32_ctx) &&
                  offsetof(vesk_SW_hash_state, hash) == offsetof(vesk_SW_hash_state, block) + 64,
              "the 64-byte-block context and buffer open the state");
static_assert(offsetof(vesk_SW_hash_state, hash) < offsetof(vesk_SW_hash_state, hmac_key_pending) &&
                  offsetof(vesk_SW_hash_state, hmac_key_pending) < offsetof(vesk_SW_hash_state, opad) &&
                  offsetof(vesk_SW_hash_state, opad) < offsetof(vesk_SW_hash_state, hmac_key) &&
                  offsetof(vesk_SW_hash_state, hmac_key) < offsetof(vesk_SW_hash_state, wide) &&
                  offsetof(vesk_SW_hash_state, wide) + sizeof(basalt_sha512_ctx) == sizeof(vesk_SW_hash_state),
              "identifier, flag, pads and key block, then the wide context last");

// Whether the algorithm's context still holds data (Live) or its final has
// wiped it already (Zeroed).
enum class Context { Live, Zeroed };

// Zeroes the state and frees it. A state is zero-filled when it is made,
// and only its own algorithm's context, the identifier and flag and the
// HMAC pad and key blocks are ever written: those are what the wipe
// covers, so the state is all zeros when it is freed.
void release_state(vesk_SW_hash_ctx *h, Context context = Context::Live) {
    vesk_SW_hash_state *s = h->state;
    if (s == nullptr) return;
    if (context == Context::Live) {
        if (wide(s->hash))
            vesk_SW_memset(&s->wide, 0, sizeof s->wide);
        else
            vesk_SW_memset(s, 0, offsetof(vesk_SW_hash_state, hash));  // md and block
    }
    vesk_SW_memset(&s->hash, 0, offsetof(vesk_SW_hash_state, wide) - offsetof(vesk_SW_hash_state, hash));
    vesk_SW_free(s);
    h->state = nullptr;
}

// A fresh zeroed state for the handle's identifier, started.
uint32_t new_state(vesk_SW_hash_ctx *h) {
    void *mem = nullptr;
    vesk_SW_alloc(&mem, sizeof(vesk_SW_hash_state));
    if (mem == nullptr) return SW_CRYPTO_ERR_NO_MEMORY;
    vesk_SW_hash_state *s = static_cast<vesk_SW_hash_state *>(mem);
    vesk_SW_memset(s, 0, sizeof *s);
    s->hash = h->hash;
    core_start(s);
    h->state = s;
    return SW_CRYPTO_SUCCESS;
}

}  // namespace

extern "C" {

uint32_t basalt_hash_digest_size(uint32_t hash) { return known(hash) ? kDigestSize[hash - 2u] : 0; }
uint32_t basalt_hash_block_size(uint32_t hash) { return known(hash) ? kBlockSize[hash - 2u] : 0; }

uint32_t vesk_SW_Hash_Init(vesk_SW_hash_ctx **out, uint32_t hash) {
    if (out == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    *out = nullptr;
    if (!known(hash)) return SW_CRYPTO_ERR_INVALID_ARG;
    void *mem = nullptr;
    vesk_SW_alloc(&mem, sizeof(vesk_SW_hash_ctx));
    if (mem == nullptr) return SW_CRYPTO_ERR_NO_MEMORY;
    vesk_SW_hash_ctx *h = static_cast<vesk_SW_hash_ctx *>(mem);
    vesk_SW_memset(h, 0, sizeof *h);
    h->hash = hash;
    uint32_t rc = new_state(h);
    if (rc != SW_CRYPTO_SUCCESS) {
        vesk_SW_memset(h, 0, sizeof *h);
        vesk_SW_free(h);
        return rc;
    }
    *out = h;
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_Hash_Reset(vesk_SW_hash_ctx *h) {
    if (h == nullptr || !known(h->hash)) return SW_CRYPTO_ERR_INVALID_ARG;
    if (h->state == nullptr) return new_state(h);
    // Everything goes, the HMAC key material included.
    vesk_SW_memset(h->state, 0, sizeof *h->state);
    h->state->hash = h->hash;
    core_start(h->state);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_Hash_Update(vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count) {
    if (h == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    if (count != 1 || in == nullptr || (in->data == nullptr && in->len != 0) || h->state == nullptr) {
        release_state(h);
        return SW_CRYPTO_ERR_INVALID_ARG;
    }
    if (in->len != 0) core_update(h->state, static_cast<const uint8_t *>(in->data), in->len);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_Hash_Final(vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out) {
    if (h == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    uint32_t rc = SW_CRYPTO_ERR_INVALID_ARG;
    if (out != nullptr && out->count == 1 && out->iov != nullptr && out->iov->data != nullptr &&
        h->state != nullptr) {
        uint32_t size = basalt_hash_digest_size(h->state->hash);
        if (size == 0) {
            rc = SW_CRYPTO_ERR_INVALID_ARG;
        } else if (out->iov->len < size) {
            rc = SW_CRYPTO_ERR_BUFFER_TOO_SMALL;
        } else {
            core_final(h->state, static_cast<uint8_t *>(out->iov->data));
            out->iov->len = size;
            out->count = 1;
            rc = SW_CRYPTO_SUCCESS;
        }
    }
    // A final ends the digest whatever its result.
    release_state(h, rc == SW_CRYPTO_SUCCESS ? Context::Zeroed : Context::Live);
    return rc;
}

uint32_t vesk_SW_Hash_DeInit(vesk_SW_hash_ctx **hp) {
    if (hp == nullptr || *hp == nullptr) return SW_CRYPTO_SUCCESS;
    vesk_SW_hash_ctx *h = *hp;
    release_state(h);
    vesk_SW_memset(h, 0, sizeof *h);
    vesk_SW_free(h);
    *hp = nullptr;
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_Hash_SetParam(vesk_SW_hash_ctx *h, uint32_t id, const void *key, uint32_t key_len,
                               uint32_t hash) {
    if (h == nullptr || key == nullptr || h->state == nullptr || id != SW_HASH_PARAM_HMAC_KEY || !known(hash))
        return SW_CRYPTO_ERR_INVALID_ARG;
    // A key no longer than the block is used as it is (zero-padded); a
    // longer one is replaced by its digest. Only the length steers this.
    uint8_t block[BASALT_HASH_MAX_BLOCK];
    vesk_SW_memset(block, 0, sizeof block);
    int32_t rc = SW_CRYPTO_SUCCESS;
    if (key_len <= basalt_hash_block_size(hash))
        vesk_SW_memcpy(block, key, key_len);
    else
        rc = vesk_SW_Hash_Digest(hash, key, key_len, block, sizeof block);
    if (rc == SW_CRYPTO_SUCCESS) vesk_SW_memcpy(h->state->hmac_key, block, sizeof block);
    vesk_SW_memset(block, 0, sizeof block);
    return static_cast<uint32_t>(rc);
}

int32_t vesk_SW_Hash_UpdateBuf(vesk_SW_hash_ctx *h, const void *data, uint32_t len) {
    if (h == nullptr || (data == nullptr && len != 0)) return -SW_CRYPTO_ERR_INVALID_ARG;
    vesk_iovec v{const_cast<void *>(data), len};
    return static_cast<int32_t>(vesk_SW_Hash_Update(h, &v, 1));
}

int32_t vesk_SW_Hash_FinalBuf(vesk_SW_hash_ctx *h, void *out, uint32_t out_len) {
    if (h == nullptr) return -SW_CRYPTO_ERR_INVALID_ARG;
    if (out == nullptr) {
        release_state(h);
        return -SW_CRYPTO_ERR_INVALID_ARG;
    }
    vesk_iovec v{out, out_len};
    vesk_SW_iovec_list list{&v, 1};
    return static_cast<int32_t>(vesk_SW_Hash_Final(h, &list));
}

int32_t vesk_SW_Hash_Digest(uint32_t hash, const void *data, uint32_t len, void *out, uint32_t out_len) {
    vesk_SW_hash_ctx *h = nullptr;
    int32_t rc = static_cast<int32_t>(vesk_SW_Hash_Init(&h, hash));
    if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Hash_UpdateBuf(h, data, len);
    if (rc == SW_CRYPTO_SUCCESS) rc = vesk_SW_Hash_FinalBuf(h, out, out_len);
    vesk_SW_Hash_DeInit(&h);
    return rc;
}

}  // extern "C"
