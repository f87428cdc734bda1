/*
 * The library's digests: SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 (FIPS
 * 180-4) and MD5 (RFC 1321).
 *
 * Two layers live here:
 *  - the cores: start, update and final over a caller-held context. They
 *    allocate nothing, never fail and never write to their input; whole
 *    blocks are compressed straight from the caller's data, only a partial
 *    block is buffered.
 *  - the handle-based interface (hash_iface.cpp, hmac.cpp): the hash and
 *    HMAC slots, and the single-buffer entries other library code (RSA
 *    padding, ECIES) uses for one-shot and streaming digests.
 *
 * Naming: cores read basalt_<alg>_<start|update|final>; compression
 * functions basalt_<alg>_blocks; the interface keeps its slot names
 * vesk_SW_Hash_<verb> and vesk_SW_Hmac_<verb>.
 */
#ifndef BASALT_HASH_CORE_H
#define BASALT_HASH_CORE_H

#include "basalt/sw_types.h"
#include "core/sw_support.h"
#include "support/endian.h"

VESK_BEGIN_C

/* Largest digest and block of the six algorithms. */
#define BASALT_HASH_MAX_DIGEST 64u
#define BASALT_HASH_MAX_BLOCK 128u

/* Digest and block sizes by identifier; 0 for an identifier outside 2..7. */
uint32_t basalt_hash_digest_size(uint32_t hash);
uint32_t basalt_hash_block_size(uint32_t hash);

/* ---- cores ---------------------------------------------------------- */

/* SHA-1, SHA-224, SHA-256 and MD5: chaining words (SHA-1 uses 5, SHA-2 8,
 * MD5 4) and the message length in bits, low half first. The 64-byte block
 * buffer is held apart; bytes waiting in it = (bits / 8) mod 64. */
typedef struct basalt_md32_ctx {
    uint32_t chain[16];
    uint32_t count[2];
} basalt_md32_ctx;

/* SHA-384 and SHA-512: the 128-bit length is two u64, low first. */
typedef struct basalt_sha512_ctx {
    uint64_t chain[8];
    uint64_t count[2];
    uint8_t block[128];
} basalt_sha512_ctx;

void basalt_sha1_start(basalt_md32_ctx *c);
void basalt_sha1_update(basalt_md32_ctx *c, uint8_t *buf, const uint8_t *data, uint32_t len);
void basalt_sha1_final(basalt_md32_ctx *c, uint8_t *buf, uint8_t *digest);

void basalt_sha224_start(basalt_md32_ctx *c);
void basalt_sha256_start(basalt_md32_ctx *c);
void basalt_sha256_update(basalt_md32_ctx *c, uint8_t *buf, const uint8_t *data, uint32_t len);
void basalt_sha224_final(basalt_md32_ctx *c, uint8_t *buf, uint8_t *digest);
void basalt_sha256_final(basalt_md32_ctx *c, uint8_t *buf, uint8_t *digest);

void basalt_sha384_start(basalt_sha512_ctx *c);
void basalt_sha512_start(basalt_sha512_ctx *c);
void basalt_sha512_update(basalt_sha512_ctx *c, const uint8_t *data, uint32_t len);
void basalt_sha384_final(basalt_sha512_ctx *c, uint8_t *digest);
void basalt_sha512_final(basalt_sha512_ctx *c, uint8_t *digest);

void basalt_md5_start(basalt_md32_ctx *c);
void basalt_md5_update(basalt_md32_ctx *c, uint8_t *buf, const uint8_t *data, uint32_t len);
void basalt_md5_final(basalt_md32_ctx *c, uint8_t *buf, uint8_t *digest);

/* ---- the handle's state --------------------------------------------- */

/* Allocated zero-filled per handle; released (wiped, freed) by a final or
 * a refused update or final. The 64-byte-block cores run on md and block
 * in place; SHA-384/512 on wide. */
struct vesk_SW_hash_state {
    basalt_md32_ctx md;
    uint8_t block[64];
    uint32_t hash;
    uint8_t hmac_key_pending; /* 1 until the first HMAC update has fed the inner key */
    uint8_t opad[BASALT_HASH_MAX_BLOCK];     /* key block ^ 0x5c, taken by that update */
    uint8_t hmac_key[BASALT_HASH_MAX_BLOCK]; /* prepared key block (SetParam) */
    basalt_sha512_ctx wide;
};

/* ---- interface ------------------------------------------------------ */

uint32_t vesk_SW_Hash_Init(vesk_SW_hash_ctx **out, uint32_t hash);
uint32_t vesk_SW_Hash_Reset(vesk_SW_hash_ctx *h);
uint32_t vesk_SW_Hash_Update(vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count);
uint32_t vesk_SW_Hash_Final(vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out);
uint32_t vesk_SW_Hash_DeInit(vesk_SW_hash_ctx **h);
uint32_t vesk_SW_Hash_SetParam(vesk_SW_hash_ctx *h, uint32_t id, const void *key, uint32_t key_len,
                               uint32_t hash);
uint32_t vesk_SW_Hmac_Init(vesk_SW_hash_ctx **out, uint32_t hash);
uint32_t vesk_SW_Hmac_Update(vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count);
uint32_t vesk_SW_Hmac_Final(vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out);
uint32_t vesk_SW_Hmac_DeInit(vesk_SW_hash_ctx **h);
uint32_t vesk_SW_Hmac(const void *key, uint32_t key_len, const vesk_iovec *in, uint32_t count,
                      vesk_SW_iovec_list *out, uint32_t hash);

/* Single-buffer entries for the library's own callers. Results as the
 * update and final slots (17 when out_len is below the digest size), and
 * -16 for a null handle, a null data pointer with a non-zero length or a
 * null out pointer. A null data pointer with length 0 is the empty message.
 * vesk_SW_Hash_Digest runs init, update, final and deinit and returns the
 * first failing step's code. */
int32_t vesk_SW_Hash_UpdateBuf(vesk_SW_hash_ctx *h, const void *data, uint32_t len);
int32_t vesk_SW_Hash_FinalBuf(vesk_SW_hash_ctx *h, void *out, uint32_t out_len);
int32_t vesk_SW_Hash_Digest(uint32_t hash, const void *data, uint32_t len, void *out, uint32_t out_len);

VESK_END_C

/* ---- helpers shared by the cores (C++ only: inline, internal) -------- */
#ifdef __cplusplus

static inline uint32_t basalt_rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> (32u - n)); }
static inline uint32_t basalt_rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << (32u - n)); }
static inline uint64_t basalt_rotr64(uint64_t x, unsigned n) { return (x >> n) | (x << (64u - n)); }

typedef void (*basalt_md32_blocks_fn)(uint32_t *chain, const uint8_t *data, size_t blocks);

// Update of the 64-byte-block algorithms: count, top up the buffer, then
// compress whole blocks from the input in one call.
static inline void basalt_md32_absorb(basalt_md32_ctx *c, uint8_t *buf, const uint8_t *data, uint32_t len,
                                      basalt_md32_blocks_fn blocks) {
    uint32_t have = (c->count[0] >> 3) & 63u;
    uint32_t lo = c->count[0] + (len << 3);
    c->count[1] += static_cast<uint32_t>(lo < c->count[0]) + (len >> 29);
    c->count[0] = lo;
    if (have != 0) {
        uint32_t take = 64u - have;
        if (len < take) {
            vesk_SW_memcpy(buf + have, data, len);
            return;
        }
        vesk_SW_memcpy(buf + have, data, take);
        blocks(c->chain, buf, 1);
        data += take;
        len -= take;
    }
    if (len >= 64u) {
        blocks(c->chain, data, len >> 6);
        data += len & ~63u;
        len &= 63u;
    }
    if (len != 0) vesk_SW_memcpy(buf, data, len);
}

// Final padding of the 64-byte-block algorithms: 0x80, zeros to 56 mod 64,
// the bit count (big-endian for SHA, little-endian for MD5).
static inline void basalt_md32_pad(basalt_md32_ctx *c, uint8_t *buf, basalt_md32_blocks_fn blocks,
                                   bool big_endian) {
    uint32_t have = (c->count[0] >> 3) & 63u;
    buf[have++] = 0x80;
    if (have > 56u) {
        vesk_SW_memset(buf + have, 0, 64u - have);
        blocks(c->chain, buf, 1);
        have = 0;
    }
    vesk_SW_memset(buf + have, 0, 56u - have);
    if (big_endian) {
        vsup_store_be32(buf + 56, c->count[1]);
        vsup_store_be32(buf + 60, c->count[0]);
    } else {
        vsup_store_le32(buf + 56, c->count[0]);
        vsup_store_le32(buf + 60, c->count[1]);
    }
    blocks(c->chain, buf, 1);
}

// Digest out, then the context and buffer wiped.
static inline void basalt_md32_output(basalt_md32_ctx *c, uint8_t *buf, uint8_t *digest, uint32_t words,
                                      bool big_endian) {
    for (uint32_t i = 0; i < words; ++i) {
        if (big_endian)
            vsup_store_be32(digest + 4 * i, c->chain[i]);
        else
            vsup_store_le32(digest + 4 * i, c->chain[i]);
    }
    vesk_SW_memset(c, 0, sizeof *c);
    vesk_SW_memset(buf, 0, 64);
}

#endif

#endif
