/*
 * SHA-384 and SHA-512 (FIPS 180-4): one compression and one update; the two
 * differ only in their initial values and in how many words the final
 * writes out.
 *
 * The 32-bit build matters here: every 64-bit word is a register pair, so
 * the compression keeps a 16-word rolling schedule (no 80-word array), uses
 * the choose and majority forms with the fewest operations, and renames the
 * eight working variables instead of moving them.
 */
#include "hash/hash_core.h"

namespace {

// Indexed by round number, j + i + offset in S512_8, so its 80 entries match the loop bound in
// sha512_blocks.
const uint64_t kK512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

const uint64_t kIV512[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};
// All eight words are needed although SHA-384 outputs six: the compression works on the full
// chain.
const uint64_t kIV384[8] = {
    0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
    0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull,
};

inline uint64_t big_sigma0(uint64_t x) { return basalt_rotr64(x, 28) ^ basalt_rotr64(x, 34) ^ basalt_rotr64(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return basalt_rotr64(x, 14) ^ basalt_rotr64(x, 18) ^ basalt_rotr64(x, 41); }
// The last term of both small sigmas is a plain shift, not a rotation, so bits drop out there; the
// big sigmas rotate in all three terms.
inline uint64_t small_sigma0(uint64_t x) { return basalt_rotr64(x, 1) ^ basalt_rotr64(x, 8) ^ (x >> 7); }
inline uint64_t small_sigma1(uint64_t x) { return basalt_rotr64(x, 19) ^ basalt_rotr64(x, 61) ^ (x >> 6); }

// Extends the schedule in place: before the addition w[i] still holds the word from 16 rounds
// back, and the other offsets reach 2, 7 and 15 rounds back modulo 16. Round 17 has i = 1 and adds
// terms from w[15], w[10] and w[2] to w[1]. It writes w, so i must run upwards and each use must
// be evaluated exactly once, as S512_R does with wi.
#define S512_W(i) \
    (w[i] += small_sigma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + small_sigma0(w[((i) + 1) & 15]))
#define S512_LOADED(i) w[i]

// One round; the eight working variables are renamed instead of shifted.
// Majority is ((a ^ b) & (b ^ c)) ^ b, and this round's a ^ b is the next
// round's b ^ c, kept in bc.
#define S512_R(a, b, c, d, e, f, g, h, k, wi)                                        \
    do {                                                                            \
        uint64_t t1 = (h) + (k) + (wi) + big_sigma1(e) + ((g) ^ ((e) & ((f) ^ (g)))); \
        uint64_t ab = (a) ^ (b);                                                    \
        (d) += t1;                                                                  \
        (h) = t1 + big_sigma0(a) + ((ab & bc) ^ (b));                               \
        bc = ab;                                                                    \
    } while (0)

// Takes a, b through h, bc, j, w and kK512 from the scope it expands in. Eight rounds rotate the
// names right round to their starting order, so expansions can follow one another unchanged.
#define S512_8(WI, i)                                                  \
    S512_R(a, b, c, d, e, f, g, h, kK512[j + (i) + 0], WI((i) + 0));   \
    S512_R(h, a, b, c, d, e, f, g, kK512[j + (i) + 1], WI((i) + 1));   \
    S512_R(g, h, a, b, c, d, e, f, kK512[j + (i) + 2], WI((i) + 2));   \
    S512_R(f, g, h, a, b, c, d, e, kK512[j + (i) + 3], WI((i) + 3));   \
    S512_R(e, f, g, h, a, b, c, d, kK512[j + (i) + 4], WI((i) + 4));   \
    S512_R(d, e, f, g, h, a, b, c, kK512[j + (i) + 5], WI((i) + 5));   \
    S512_R(c, d, e, f, g, h, a, b, kK512[j + (i) + 6], WI((i) + 6));   \
    S512_R(b, c, d, e, f, g, h, a, kK512[j + (i) + 7], WI((i) + 7))

// Updates chain in place and reads blocks * 128 bytes from p; with blocks == 0 the chain stays as
// it is.
void sha512_blocks(uint64_t *chain, const uint8_t *p, size_t blocks) {
    uint64_t w[16];
    for (; blocks != 0; --blocks, p += 128) {
        for (int i = 0; i < 16; ++i) w[i] = vsup_load_be64(p + 8 * i);
        uint64_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
        uint64_t e = chain[4], f = chain[5], g = chain[6], h = chain[7];
        // Seeds the majority shortcut for the first round, which has no earlier a ^ b to reuse.
        uint64_t bc = b ^ c;
        int j = 0;
        S512_8(S512_LOADED, 0);
        S512_8(S512_LOADED, 8);
        // Here j only selects the round constants; schedule indices stay within 0 to 15. Four
        // passes cover rounds 16 to 79.
        for (j = 16; j < 80; j += 16) {
            S512_8(S512_W, 0);
            S512_8(S512_W, 8);
        }
        // 80 is a multiple of eight, so each name again stands for its own chain word.
        chain[0] += a;
        chain[1] += b;
        chain[2] += c;
        chain[3] += d;
        chain[4] += e;
        chain[5] += f;
        chain[6] += g;
        chain[7] += h;
    }
    // The schedule is derived from the message, which under HMAC includes the padded key.
    vesk_SW_memset(w, 0, sizeof w);
}

void start_with(basalt_sha512_ctx *c, const uint64_t *iv) {
    vesk_SW_memset(c, 0, sizeof *c);
    for (int i = 0; i < 8; ++i) c->chain[i] = iv[i];
}

// 0x80, zeros to 112 mod 128, the 128-bit bit count big-endian, then the
// first `words` chaining words out and the context wiped.
void finish(basalt_sha512_ctx *c, uint8_t *digest, uint32_t words) {
    // count[0] is in bits: shifting by 3 gives bytes, and the low seven bits are the fill of the
    // block. At most 127, so the 0x80 byte has room.
    uint32_t have = static_cast<uint32_t>(c->count[0] >> 3) & 127u;
    c->block[have++] = 0x80;
    // With 111 buffered bytes, have is now 112 and the length still fits; with 112 it is 113, so
    // this block is zero-filled and compressed and the length goes into another.
    if (have > 112u) {
        vesk_SW_memset(c->block + have, 0, 128u - have);
        sha512_blocks(c->chain, c->block, 1);
        have = 0;
    }
    vesk_SW_memset(c->block + have, 0, 112u - have);
    vsup_store_be64(c->block + 112, c->count[1]);
    vsup_store_be64(c->block + 120, c->count[0]);
    sha512_blocks(c->chain, c->block, 1);
    for (uint32_t i = 0; i < words; ++i) vsup_store_be64(digest + 8 * i, c->chain[i]);
    // Must follow the output loop, which reads the chain. release_state relies on this wipe when
    // told the context is Zeroed.
    vesk_SW_memset(c, 0, sizeof *c);
}

}  // namespace

extern "C" {

void basalt_sha384_start(basalt_sha512_ctx *c) { start_with(c, kIV384); }
void basalt_sha512_start(basalt_sha512_ctx *c) { start_with(c, kIV512); }

void basalt_sha512_update(basalt_sha512_ctx *c, const uint8_t *data, uint32_t len) {
    // Read before the count moves on, since it is the fill left by earlier calls.
    uint32_t have = static_cast<uint32_t>(c->count[0] >> 3) & 127u;
    // Widened before the shift; in 32 bits a len of 0x20000000 would become 0.
    uint64_t bits = static_cast<uint64_t>(len) << 3;
    c->count[0] += bits;
    // An unsigned sum smaller than its addend has wrapped, which carries one into the high half.
    c->count[1] += static_cast<uint64_t>(c->count[0] < bits);
    if (have != 0) {
        uint32_t take = 128u - have;
        // Strictly less: with 100 bytes buffered, 28 more complete the block and it is compressed
        // at once, so a full block is never left waiting.
        if (len < take) {
            vesk_SW_memcpy(c->block + have, data, len);
            return;
        }
        vesk_SW_memcpy(c->block + have, data, take);
        sha512_blocks(c->chain, c->block, 1);
        data += take;
        len -= take;
    }
    if (len >= 128u) {
        // Whole blocks are compressed straight from the caller's data. For len 300 that is two
        // blocks, 256 bytes, leaving 44.
        sha512_blocks(c->chain, data, len >> 7);
        data += len & ~127u;
        len &= 127u;
    }
    // The buffer is empty by now, so the tail starts at offset 0, matching the fill the next call
    // derives from count.
    if (len != 0) vesk_SW_memcpy(c->block, data, len);
}

void basalt_sha384_final(basalt_sha512_ctx *c, uint8_t *digest) { finish(c, digest, 6); }
void basalt_sha512_final(basalt_sha512_ctx *c, uint8_t *digest) { finish(c, digest, 8); }

}  // extern "C"
