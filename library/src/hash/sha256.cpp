/*
 * SHA-224 and SHA-256 (FIPS 180-4): one compression and one update; the two
 * differ only in their initial values and in how many words the final
 * writes out. Rounds are unrolled sixteen at a time over a rolling
 * 16-word schedule, so every index is a constant.
 */
#include "hash/hash_core.h"

namespace {

const uint32_t kK256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

const uint32_t kIV256[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                            0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
const uint32_t kIV224[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                            0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};

inline uint32_t big_sigma0(uint32_t x) { return basalt_rotr32(x, 2) ^ basalt_rotr32(x, 13) ^ basalt_rotr32(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return basalt_rotr32(x, 6) ^ basalt_rotr32(x, 11) ^ basalt_rotr32(x, 25); }
inline uint32_t small_sigma0(uint32_t x) { return basalt_rotr32(x, 7) ^ basalt_rotr32(x, 18) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return basalt_rotr32(x, 17) ^ basalt_rotr32(x, 19) ^ (x >> 10); }

// Schedule word j + i (j a multiple of 16, j >= 16) in place of word j + i - 16.
#define S256_W(i) \
    (w[i] += small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + small_sigma0(w[((i) + 1) & 15]))

// One round; the eight working variables are renamed instead of shifted.
// Majority is ((a ^ b) & (b ^ c)) ^ b, and this round's a ^ b is the next
// round's b ^ c, kept in bc.
#define S256_R(a, b, c, d, e, f, g, h, k, wi)                                        \
    do {                                                                            \
        uint32_t t1 = (h) + (k) + (wi) + big_sigma1(e) + ((g) ^ ((e) & ((f) ^ (g)))); \
        uint32_t ab = (a) ^ (b);                                                    \
        (d) += t1;                                                                  \
        (h) = t1 + big_sigma0(a) + ((ab & bc) ^ (b));                               \
        bc = ab;                                                                    \
    } while (0)

// Eight rounds starting at schedule index i (0 or 8) of round group j.
#define S256_8(WI, i)                                                  \
    S256_R(a, b, c, d, e, f, g, h, kK256[j + (i) + 0], WI((i) + 0));   \
    S256_R(h, a, b, c, d, e, f, g, kK256[j + (i) + 1], WI((i) + 1));   \
    S256_R(g, h, a, b, c, d, e, f, kK256[j + (i) + 2], WI((i) + 2));   \
    S256_R(f, g, h, a, b, c, d, e, kK256[j + (i) + 3], WI((i) + 3));   \
    S256_R(e, f, g, h, a, b, c, d, kK256[j + (i) + 4], WI((i) + 4));   \
    S256_R(d, e, f, g, h, a, b, c, kK256[j + (i) + 5], WI((i) + 5));   \
    S256_R(c, d, e, f, g, h, a, b, kK256[j + (i) + 6], WI((i) + 6));   \
    S256_R(b, c, d, e, f, g, h, a, kK256[j + (i) + 7], WI((i) + 7))

#define S256_LOADED(i) w[i]

void sha256_blocks(uint32_t *chain, const uint8_t *p, size_t blocks) {
    uint32_t w[16];
    for (; blocks != 0; --blocks, p += 64) {
        for (int i = 0; i < 16; ++i) w[i] = vsup_load_be32(p + 4 * i);
        uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
        uint32_t e = chain[4], f = chain[5], g = chain[6], h = chain[7];
        uint32_t bc = b ^ c;
        int j = 0;
        S256_8(S256_LOADED, 0);
        S256_8(S256_LOADED, 8);
        for (j = 16; j < 64; j += 16) {
            S256_8(S256_W, 0);
            S256_8(S256_W, 8);
        }
        chain[0] += a;
        chain[1] += b;
        chain[2] += c;
        chain[3] += d;
        chain[4] += e;
        chain[5] += f;
        chain[6] += g;
        chain[7] += h;
    }
    vesk_SW_memset(w, 0, sizeof w);
}

void start_with(basalt_md32_ctx *c, const uint32_t *iv) {
    vesk_SW_memset(c, 0, sizeof *c);
    for (int i = 0; i < 8; ++i) c->chain[i] = iv[i];
}

}  // namespace

extern "C" {

void basalt_sha224_start(basalt_md32_ctx *c) { start_with(c, kIV224); }
void basalt_sha256_start(basalt_md32_ctx *c) { start_with(c, kIV256); }

void basalt_sha256_update(basalt_md32_ctx *c, uint8_t *buf, const uint8_t *data, uint32_t len) {
    basalt_md32_absorb(c, buf, data, len, sha256_blocks);
}

void basalt_sha224_final(basalt_md32_ctx *c, uint8_t *buf, uint8_t *digest) {
    basalt_md32_pad(c, buf, sha256_blocks, true);
    basalt_md32_output(c, buf, digest, 7, true);
}

void basalt_sha256_final(basalt_md32_ctx *c, uint8_t *buf, uint8_t *digest) {
    basalt_md32_pad(c, buf, sha256_blocks, true);
    basalt_md32_output(c, buf, digest, 8, true);
}

}  // extern "C"
