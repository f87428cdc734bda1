/*
 * MGF1, the mask generation function of OAEP and PSS (RFC 8017, B.2.1):
 * out = Hash(seed || C(0)) || Hash(seed || C(1)) || ... cut to out_len
 * bytes, C(i) the counter as 4 bytes big-endian.
 *
 * Whole digests go straight into the output; the last, partial one through
 * a digest-sized buffer on the stack, which is wiped (the seed may be
 * secret: OAEP decoding unmasks with it).
 */
#include "hash/hash_core.h"
#include "rsa/rsa.h"
#include "support/endian.h"

extern "C" {

uint32_t vesk_SW_RSA_mgf1(uint32_t hash, const uint8_t *seed, uint32_t seed_len, uint8_t *out, uint32_t out_len) {
    if (hash < SW_HASH_ALG_SHA1 || hash > SW_HASH_ALG_MD5 || seed == nullptr || seed_len == 0 || out == nullptr ||
        out_len == 0) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    const uint32_t digest_len = vesk_SW_RSA_digest_len(hash);
    uint8_t partial[BASALT_HASH_MAX_DIGEST];
    int32_t rc = 0;
    for (uint32_t done = 0, counter = 0; done < out_len && rc == 0; done += digest_len, ++counter) {
        uint8_t c[4];
        vsup_store_be32(c, counter);
        const bool whole = out_len - done >= digest_len;
        vesk_SW_hash_ctx *h = nullptr;
        rc = static_cast<int32_t>(vesk_SW_Hash_Init(&h, hash));
        if (rc == 0) rc = vesk_SW_Hash_UpdateBuf(h, seed, seed_len);
        if (rc == 0) rc = vesk_SW_Hash_UpdateBuf(h, c, sizeof c);
        if (rc == 0) rc = vesk_SW_Hash_FinalBuf(h, whole ? out + done : partial, digest_len);
        vesk_SW_Hash_DeInit(&h);
        if (rc == 0 && !whole) vesk_SW_memcpy(out + done, partial, out_len - done);
    }
    vesk_SW_memset(partial, 0, sizeof partial);
    return static_cast<uint32_t>(rc);
}

}  // extern "C"
