/*
 * SHA-1 (FIPS 180-4): start, update, final and the compression, fully
 * unrolled over a 16-word rolling message schedule. Kept for HMAC-SHA-1 and
 * the callers that still name it; nothing here is collision-resistant.
 */
#include "hash/hash_core.h"

namespace {

// Round functions: choose, parity, majority.
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PAR(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// Schedule word i (i >= 16) in place of word i - 16.
#define SHA1_W(i) \
    (w[(i) & 15] = basalt_rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))

// One round with the variables renamed instead of shifted.
#define SHA1_R(f, k, wi, a, b, c, d, e)                           \
    do {                                                          \
        (e) += basalt_rotl32((a), 5) + f((b), (c), (d)) + (k) + (wi); \
        (b) = basalt_rotl32((b), 30);                             \
    } while (0)

// Rounds 0-15 read their message word in the round itself (one byte-swapped
// move) and keep it in the schedule: no separate copy loop ahead of the
// rounds, and the loads spread out among the rounds' arithmetic.
#define SHA1_R0(i, a, b, c, d, e) SHA1_R(SHA1_CH, 0x5a827999u, (w[i] = vsup_load_be32(p + 4 * (i))), a, b, c, d, e)
#define SHA1_R1(i, a, b, c, d, e) SHA1_R(SHA1_CH, 0x5a827999u, SHA1_W(i), a, b, c, d, e)
#define SHA1_R2(i, a, b, c, d, e) SHA1_R(SHA1_PAR, 0x6ed9eba1u, SHA1_W(i), a, b, c, d, e)
#define SHA1_R3(i, a, b, c, d, e) SHA1_R(SHA1_MAJ, 0x8f1bbcdcu, SHA1_W(i), a, b, c, d, e)
#define SHA1_R4(i, a, b, c, d, e) SHA1_R(SHA1_PAR, 0xca62c1d6u, SHA1_W(i), a, b, c, d, e)

// Five rounds bring the names back to their starting order.
#define SHA1_5(R, i)                   \
    R((i) + 0, a, b, c, d, e);         \
    R((i) + 1, e, a, b, c, d);         \
    R((i) + 2, d, e, a, b, c);         \
    R((i) + 3, c, d, e, a, b);         \
    R((i) + 4, b, c, d, e, a)

void sha1_blocks(uint32_t *chain, const uint8_t *p, size_t blocks) {
    uint32_t w[16];
    for (; blocks != 0; --blocks, p += 64) {
        uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
        SHA1_5(SHA1_R0, 0);
        SHA1_5(SHA1_R0, 5);
        SHA1_5(SHA1_R0, 10);
        SHA1_R0(15, a, b, c, d, e);
        SHA1_R1(16, e, a, b, c, d);
        SHA1_R1(17, d, e, a, b, c);
        SHA1_R1(18, c, d, e, a, b);
        SHA1_R1(19, b, c, d, e, a);
        SHA1_5(SHA1_R2, 20);
        SHA1_5(SHA1_R2, 25);
        SHA1_5(SHA1_R2, 30);
        SHA1_5(SHA1_R2, 35);
        SHA1_5(SHA1_R3, 40);
        SHA1_5(SHA1_R3, 45);
        SHA1_5(SHA1_R3, 50);
        SHA1_5(SHA1_R3, 55);
        SHA1_5(SHA1_R4, 60);
        SHA1_5(SHA1_R4, 65);
        SHA1_5(SHA1_R4, 70);
        SHA1_5(SHA1_R4, 75);
        chain[0] += a;
        chain[1] += b;
        chain[2] += c;
        chain[3] += d;
        chain[4] += e;
    }
    vesk_SW_memset(w, 0, sizeof w);
}

}  // namespace

extern "C" {

void basalt_sha1_start(basalt_md32_ctx *c) {
    vesk_SW_memset(c, 0, sizeof *c);
    c->chain[0] = 0x67452301u;
    c->chain[1] = 0xefcdab89u;
    c->chain[2] = 0x98badcfeu;
    c->chain[3] = 0x10325476u;
    c->chain[4] = 0xc3d2e1f0u;
}

void basalt_sha1_update(basalt_md32_ctx *c, uint8_t *buf, const uint8_t *data, uint32_t len) {
    basalt_md32_absorb(c, buf, data, len, sha1_blocks);
}

void basalt_sha1_final(basalt_md32_ctx *c, uint8_t *buf, uint8_t *digest) {
    basalt_md32_pad(c, buf, sha1_blocks, true);
    basalt_md32_output(c, buf, digest, 5, true);
}

}  // extern "C"
