/*
 * Portable constant-time AES core: four blocks at a time, bitsliced into
 * eight 64-bit words, one per bit of every state byte. No table and no
 * branch depends on the key or the data.
 *
 * Bit layout of a plane word: bit 16*r + 4*c + k is the bit of row r,
 * column c of block k. A row is thus a 16-bit group (ShiftRows rotates
 * inside groups) and a 16-bit rotation of the word moves every row to the
 * next (MixColumns). The S-box is the Boyar-Peralta circuit; the inverse
 * S-box wraps it in the inverse affine map on both sides.
 */
#include <string.h>

#include "core/sw_support.h"
#include "support/endian.h"
#include "sym/aes_backend.h"

namespace {

// Four bytes to the even byte positions of a word, and back.
inline uint64_t spread_bytes(uint32_t x) {
    uint64_t v = x;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
    return v;
}

inline uint32_t gather_bytes(uint64_t v) {
    v &= 0x00FF00FF00FF00FFull;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
    return static_cast<uint32_t>(v);
}

inline void swap_move(uint64_t &a, uint64_t &b, uint64_t mask, unsigned n) {
    uint64_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// Exchanges word index and bit index within every byte lane (an involution).
void transpose8(uint64_t *w) {
    for (int j = 0; j < 8; j += 2) swap_move(w[j], w[j + 1], 0x5555555555555555ull, 1);
    for (int j = 0; j < 8; j += 4) {
        swap_move(w[j], w[j + 2], 0x3333333333333333ull, 2);
        swap_move(w[j + 1], w[j + 3], 0x3333333333333333ull, 2);
    }
    for (int j = 0; j < 4; ++j) swap_move(w[j], w[j + 4], 0x0F0F0F0F0F0F0F0Full, 4);
}

// Word 4*p + k gathers columns p and p+2 of block k, row by row, so that
// after the transpose the bit of (r, c, k) sits at 16 r + 4 c + k.
void load4(uint64_t *q, const uint8_t *blocks) {
    for (int k = 0; k < 4; ++k) {
        const uint8_t *b = blocks + 16 * k;
        for (int p = 0; p < 2; ++p)
            q[4 * p + k] = spread_bytes(vsup_load_le32(b + 4 * p)) | spread_bytes(vsup_load_le32(b + 4 * (p + 2))) << 8;
    }
    transpose8(q);
}

void store4(uint8_t *blocks, uint64_t *q) {
    transpose8(q);
    for (int k = 0; k < 4; ++k) {
        uint8_t *b = blocks + 16 * k;
        for (int p = 0; p < 2; ++p) {
            vsup_store_le32(b + 4 * p, gather_bytes(q[4 * p + k]));
            vsup_store_le32(b + 4 * (p + 2), gather_bytes(q[4 * p + k] >> 8));
        }
    }
}

// q[0] is the least significant bit plane; the circuit numbers from the top.
void sub_bytes(uint64_t *q) {
    const uint64_t U0 = q[7], U1 = q[6], U2 = q[5], U3 = q[4], U4 = q[3], U5 = q[2], U6 = q[1], U7 = q[0];
    const uint64_t T1 = U0 ^ U3, T2 = U0 ^ U5, T3 = U0 ^ U6, T4 = U3 ^ U5, T5 = U4 ^ U6, T6 = T1 ^ T5;
    const uint64_t T7 = U1 ^ U2, T8 = U7 ^ T6, T9 = U7 ^ T7, T10 = T6 ^ T7, T11 = U1 ^ U5, T12 = U2 ^ U5;
    const uint64_t T13 = T3 ^ T4, T14 = T6 ^ T11, T15 = T5 ^ T11, T16 = T5 ^ T12, T17 = T9 ^ T16;
    const uint64_t T18 = U3 ^ U7, T19 = T7 ^ T18, T20 = T1 ^ T19, T21 = U6 ^ U7, T22 = T7 ^ T21;
    const uint64_t T23 = T2 ^ T22, T24 = T2 ^ T10, T25 = T20 ^ T17, T26 = T3 ^ T16, T27 = T1 ^ T12;

    const uint64_t M1 = T13 & T6, M2 = T23 & T8, M3 = T14 ^ M1, M4 = T19 & U7, M5 = M4 ^ M1;
    const uint64_t M6 = T3 & T16, M7 = T22 & T9, M8 = T26 ^ M6, M9 = T20 & T17, M10 = M9 ^ M6;
    const uint64_t M11 = T1 & T15, M12 = T4 & T27, M13 = M12 ^ M11, M14 = T2 & T10, M15 = M14 ^ M11;
    const uint64_t M16 = M3 ^ M2, M17 = M5 ^ T24, M18 = M8 ^ M7, M19 = M10 ^ M15, M20 = M16 ^ M13;
    const uint64_t M21 = M17 ^ M15, M22 = M18 ^ M13, M23 = M19 ^ T25, M24 = M22 ^ M23, M25 = M22 & M20;
    const uint64_t M26 = M21 ^ M25, M27 = M20 ^ M21, M28 = M23 ^ M25, M29 = M28 & M27, M30 = M26 & M24;
    const uint64_t M31 = M20 & M23, M32 = M27 & M31, M33 = M27 ^ M25, M34 = M21 & M22, M35 = M24 & M34;
    const uint64_t M36 = M24 ^ M25, M37 = M21 ^ M29, M38 = M32 ^ M33, M39 = M23 ^ M30, M40 = M35 ^ M36;
    const uint64_t M41 = M38 ^ M40, M42 = M37 ^ M39, M43 = M37 ^ M38, M44 = M39 ^ M40, M45 = M42 ^ M41;
    const uint64_t M46 = M44 & T6, M47 = M40 & T8, M48 = M39 & U7, M49 = M43 & T16, M50 = M38 & T9;
    const uint64_t M51 = M37 & T17, M52 = M42 & T15, M53 = M45 & T27, M54 = M41 & T10, M55 = M44 & T13;
    const uint64_t M56 = M40 & T23, M57 = M39 & T19, M58 = M43 & T3, M59 = M38 & T22, M60 = M37 & T20;
    const uint64_t M61 = M42 & T1, M62 = M45 & T4, M63 = M41 & T2;

    const uint64_t L0 = M61 ^ M62, L1 = M50 ^ M56, L2 = M46 ^ M48, L3 = M47 ^ M55, L4 = M54 ^ M58;
    const uint64_t L5 = M49 ^ M61, L6 = M62 ^ L5, L7 = M46 ^ L3, L8 = M51 ^ M59, L9 = M52 ^ M53;
    const uint64_t L10 = M53 ^ L4, L11 = M60 ^ L2, L12 = M48 ^ M51, L13 = M50 ^ L0, L14 = M52 ^ M61;
    const uint64_t L15 = M55 ^ L1, L16 = M56 ^ L0, L17 = M57 ^ L1, L18 = M58 ^ L8, L19 = M63 ^ L4;
    const uint64_t L20 = L0 ^ L1, L21 = L1 ^ L7, L22 = L3 ^ L12, L23 = L18 ^ L2, L24 = L15 ^ L9;
    const uint64_t L25 = L6 ^ L10, L26 = L7 ^ L9, L27 = L8 ^ L10, L28 = L11 ^ L14, L29 = L11 ^ L17;

    q[7] = L6 ^ L24;
    q[6] = ~(L16 ^ L26);
    q[5] = ~(L19 ^ L28);
    q[4] = L6 ^ L21;
    q[3] = L20 ^ L22;
    q[2] = L25 ^ L29;
    q[1] = ~(L13 ^ L27);
    q[0] = ~(L6 ^ L23);
}

// x -> A^-1 (x + 0x63), the inverse of the S-box's affine step.
void inv_affine(uint64_t *q) {
    uint64_t t[8];
    for (int i = 0; i < 8; ++i) t[i] = q[(i + 2) & 7] ^ q[(i + 5) & 7] ^ q[(i + 7) & 7];
    t[0] = ~t[0];
    t[2] = ~t[2];
    for (int i = 0; i < 8; ++i) q[i] = t[i];
}

// The inverse S-box is A^-1(S(A^-1(x + 63)) + 63): S inverts in the field.
void inv_sub_bytes(uint64_t *q) {
    inv_affine(q);
    sub_bytes(q);
    inv_affine(q);
}

inline uint64_t shift_rows1(uint64_t x) {
    return (x & 0x000000000000FFFFull) | ((x & 0x00000000FFF00000ull) >> 4) | ((x & 0x00000000000F0000ull) << 12) |
           ((x & 0x0000FF0000000000ull) >> 8) | ((x & 0x000000FF00000000ull) << 8) |
           ((x & 0xF000000000000000ull) >> 12) | ((x & 0x0FFF000000000000ull) << 4);
}

inline uint64_t inv_shift_rows1(uint64_t x) {
    return (x & 0x000000000000FFFFull) | ((x & 0x000000000FFF0000ull) << 4) | ((x & 0x00000000F0000000ull) >> 12) |
           ((x & 0x0000FF0000000000ull) >> 8) | ((x & 0x000000FF00000000ull) << 8) |
           ((x & 0xFFF0000000000000ull) >> 4) | ((x & 0x000F000000000000ull) << 12);
}

inline uint64_t rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// Multiplication by x in GF(2^8) on bit planes: the top plane folds into
// planes 0, 1, 3 and 4 (x^8 = x^4 + x^3 + x + 1).
inline void xtime_planes(uint64_t *o, const uint64_t *t) {
    const uint64_t hi = t[7];
    o[7] = t[6];
    o[6] = t[5];
    o[5] = t[4];
    o[4] = t[3] ^ hi;
    o[3] = t[2] ^ hi;
    o[2] = t[1];
    o[1] = t[0] ^ hi;
    o[0] = hi;
}

// Row r becomes 2 a_r + 3 a_{r+1} + a_{r+2} + a_{r+3}.
void mix_columns(uint64_t *q) {
    uint64_t t[8], x2[8];
    for (int i = 0; i < 8; ++i) t[i] = q[i] ^ rotr(q[i], 16);
    xtime_planes(x2, t);
    for (int i = 0; i < 8; ++i) q[i] = x2[i] ^ rotr(q[i], 16) ^ rotr(t[i], 32);
}

// circ(14, 11, 13, 9) = circ(2, 3, 1, 1) * circ(5, 0, 4, 0).
void inv_mix_columns(uint64_t *q) {
    uint64_t u[8], v[8], w[8];
    for (int i = 0; i < 8; ++i) u[i] = q[i] ^ rotr(q[i], 32);
    xtime_planes(v, u);
    xtime_planes(w, v);
    for (int i = 0; i < 8; ++i) q[i] ^= w[i];
    mix_columns(q);
}

inline void add_round_key(uint64_t *q, const uint64_t *rk) {
    for (int i = 0; i < 8; ++i) q[i] ^= rk[i];
}

inline uint32_t clamp_rounds(uint32_t rounds) { return rounds > 14 ? 14 : rounds; }

}  // namespace

extern "C" {

void aes_ct_expand(aes_ct_keys *out, const aes_key_schedule *ks) {
    const uint32_t rounds = clamp_rounds(ks->rounds);
    const uint8_t *rk = reinterpret_cast<const uint8_t *>(ks->rk);
    out->rounds = rounds;
    // Four round keys share one transpose; each lane is then copied to all four.
    for (uint32_t first = 0; first <= rounds; first += 4) {
        uint8_t four[64];
        uint64_t q[8];
        uint32_t n = rounds + 1 - first;
        if (n > 4) n = 4;
        memset(four, 0, sizeof four);
        memcpy(four, rk + 16 * first, 16 * n);
        load4(q, four);
        for (uint32_t k = 0; k < n; ++k)
            for (int b = 0; b < 8; ++b) out->rk[first + k][b] = ((q[b] >> k) & 0x1111111111111111ull) * 15u;
        vesk_SW_memset(four, 0, sizeof four);
        vesk_SW_memset(q, 0, sizeof q);
    }
}

void aes_ct_wipe(aes_ct_keys *k) { vesk_SW_memset(k, 0, sizeof *k); }

void aes_ct_encrypt4(const aes_ct_keys *k, uint8_t blocks[64]) {
    uint64_t q[8];
    const uint32_t rounds = k->rounds;
    load4(q, blocks);
    add_round_key(q, k->rk[0]);
    for (uint32_t r = 1; r < rounds; ++r) {
        sub_bytes(q);
        for (int i = 0; i < 8; ++i) q[i] = shift_rows1(q[i]);
        mix_columns(q);
        add_round_key(q, k->rk[r]);
    }
    sub_bytes(q);
    for (int i = 0; i < 8; ++i) q[i] = shift_rows1(q[i]);
    add_round_key(q, k->rk[rounds]);
    store4(blocks, q);
    vesk_SW_memset(q, 0, sizeof q);
}

void aes_ct_decrypt4(const aes_ct_keys *k, uint8_t blocks[64]) {
    uint64_t q[8];
    const uint32_t rounds = k->rounds;
    load4(q, blocks);
    add_round_key(q, k->rk[rounds]);
    for (uint32_t r = rounds; r-- > 1;) {
        for (int i = 0; i < 8; ++i) q[i] = inv_shift_rows1(q[i]);
        inv_sub_bytes(q);
        add_round_key(q, k->rk[r]);
        inv_mix_columns(q);
    }
    for (int i = 0; i < 8; ++i) q[i] = inv_shift_rows1(q[i]);
    inv_sub_bytes(q);
    add_round_key(q, k->rk[0]);
    store4(blocks, q);
    vesk_SW_memset(q, 0, sizeof q);
}

uint32_t aes_ct_subword(uint32_t w) {
    uint64_t q[8];
    for (int b = 0; b < 8; ++b) {
        uint64_t plane = 0;
        for (int j = 0; j < 4; ++j) plane |= static_cast<uint64_t>((w >> (24 - 8 * j + b)) & 1u) << j;
        q[b] = plane;
    }
    sub_bytes(q);
    uint32_t r = 0;
    for (int b = 0; b < 8; ++b)
        for (int j = 0; j < 4; ++j) r |= static_cast<uint32_t>((q[b] >> j) & 1u) << (24 - 8 * j + b);
    vesk_SW_memset(q, 0, sizeof q);
    return r;
}

}  // extern "C"
