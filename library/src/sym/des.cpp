/*
 * DES block cipher (FIPS 46-3) in constant time.
 *
 * The standard tables below are the only input; every derived table (the
 * S-box selection table, the routes of the fixed permutations, the round-key
 * layout) is computed from them at compile time, and the expansion shortcut
 * is checked against E the same way.
 *
 * Round function. The six input bits of each S-box are gathered into one
 * byte lane of a 64-bit word with two rotations of R (E selects overlapping
 * runs of six bits, spaced four apart):
 *     lanes 0-3: rotl(R, 5) & 0x3f3f3f3f   S1, S7, S5, S3
 *     lanes 4-7: rotl(R, 1) & 0x3f3f3f3f   S8, S6, S4, S2
 * The round key is stored in the same lanes. The S-boxes are then evaluated
 * all at once by a multiplexer tree over a 32-word table whose byte lanes
 * hold each S-box's outputs for inputs t (low nibble) and t + 32 (high
 * nibble): every table word is read in a fixed order, and each input bit
 * selects, lane by lane, through a mask spread over its lane. No S-box entry
 * is ever read at an address that depends on the key or the data.
 *
 * Fixed bit permutations (IP, IP^-1, P) run as a short list of "mask, then
 * rotate by a constant" steps, one per distinct rotation distance.
 */
#include "sym/des.h"

#include "core/sw_support.h"
#include "support/endian.h"

namespace {

// ---------------------------------------------------------------------------
// FIPS 46-3 tables. Bits are numbered from 1 at the most significant end.

constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr uint8_t kE[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

constexpr uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27,
    19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr uint8_t kShifts[DES_ROUNDS] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1..S8, each four rows of sixteen; row = b1 b6, column = b2 b3 b4 b5.
constexpr uint8_t kSbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1, 5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9, 14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8, 13, 3,  12, 9, 7,  5,  10, 6,  1, 13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1, 4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// ---------------------------------------------------------------------------
// Lanes of the round function: byte lane of each S-box (S1..S8), and back.

constexpr uint8_t kLaneOfSbox[8] = {0, 7, 3, 6, 2, 5, 1, 4};
constexpr uint8_t kSboxOfLane[8] = {0, 6, 4, 2, 7, 5, 3, 1};  // zero-based S-box numbers
// Lane bit, in the low nibble, that carries output bit o (1..4, o = 1 the
// most significant) of each lane's S-box; the high nibble holds the same
// bits for the other half of the inputs. Any order works; these were found
// by trying every order of every lane, and let P run in 14 rotate steps
// instead of the 25 of the plain order.
constexpr uint8_t kOutputBit[8][4] = {
    {0, 1, 2, 3}, {1, 2, 0, 3}, {1, 0, 2, 3}, {2, 1, 3, 0}, {0, 1, 2, 3}, {1, 0, 2, 3}, {3, 1, 2, 0}, {0, 1, 2, 3},
};
constexpr uint32_t kSixBitLanes = 0x3f3f3f3fu;
constexpr uint64_t kLaneLowBit = 0x0101010101010101ull;
constexpr uint64_t kLaneLowNibble = 0x0f0f0f0f0f0f0f0full;

// Entry v of S-box s, with v = b1 b2 b3 b4 b5 b6 read as a number.
constexpr uint8_t sbox_entry(unsigned s, unsigned v) {
    return kSbox[s][(((v >> 4) & 2u) | (v & 1u)) * 16u + ((v >> 1) & 15u)];
}

// An S-box output placed in its lane's low nibble.
constexpr unsigned lane_nibble(unsigned lane, unsigned value) {
    unsigned n = 0;
    for (unsigned o = 1; o <= 4; ++o) n |= ((value >> (4 - o)) & 1u) << kOutputBit[lane][o - 1];
    return n;
}

struct SelectionTable {
    uint64_t word[32];
};

constexpr SelectionTable make_selection_table() {
    SelectionTable t{};
    for (unsigned i = 0; i < 32; ++i)
        for (unsigned lane = 0; lane < 8; ++lane) {
            const unsigned s = kSboxOfLane[lane];
            const unsigned pair = lane_nibble(lane, sbox_entry(s, i)) | (lane_nibble(lane, sbox_entry(s, i + 32)) << 4);
            t.word[i] |= static_cast<uint64_t>(pair) << (8 * lane);
        }
    return t;
}

constexpr SelectionTable kSelect = make_selection_table();

// ---------------------------------------------------------------------------
// Fixed permutations as rotate steps. A route over a word of W bits lists,
// for each distinct distance, the source bits that move by it.

template <typename Word, unsigned W>
struct Route {
    uint32_t steps;
    Word mask[W];
    uint8_t distance[W];
};

// Destination bit position of every source bit position (kDropped: unused).
template <unsigned W>
struct Wiring {
    uint8_t to[W];
};

constexpr uint8_t kDropped = 0xff;

template <typename Word, unsigned W>
constexpr Route<Word, W> make_route(const Wiring<W> &wiring) {
    Route<Word, W> r{};
    for (unsigned d = 0; d < W; ++d) {
        Word m = 0;
        for (unsigned p = 0; p < W; ++p)
            if (wiring.to[p] != kDropped && (wiring.to[p] + W - p) % W == d) m |= static_cast<Word>(Word(1) << p);
        if (m != 0) {
            r.mask[r.steps] = m;
            r.distance[r.steps] = static_cast<uint8_t>(d);
            ++r.steps;
        }
    }
    return r;
}

template <unsigned W>
constexpr Wiring<W> unwired() {
    Wiring<W> w{};
    for (unsigned p = 0; p < W; ++p) w.to[p] = kDropped;
    return w;
}

// IP: output bit i is input bit kIP[i-1]; IP^-1 is its inverse.
constexpr Wiring<64> ip_wiring(bool inverse) {
    Wiring<64> w = unwired<64>();
    for (unsigned i = 1; i <= 64; ++i) {
        const unsigned from = 64 - kIP[i - 1], to = 64 - i;
        if (inverse)
            w.to[to] = static_cast<uint8_t>(from);
        else
            w.to[from] = static_cast<uint8_t>(to);
    }
    return w;
}

// P, from one half of the S-box layer's output (lanes 0-3 or 4-7) to R's
// bit order.
constexpr Wiring<32> p_wiring(unsigned first_lane) {
    Wiring<32> w = unwired<32>();
    for (unsigned lane = first_lane; lane < first_lane + 4; ++lane)
        for (unsigned o = 1; o <= 4; ++o) {
            const unsigned input_bit = 4 * kSboxOfLane[lane] + o;
            for (unsigned i = 1; i <= 32; ++i)
                if (kP[i - 1] == input_bit)
                    w.to[8 * (lane - first_lane) + kOutputBit[lane][o - 1]] = static_cast<uint8_t>(32 - i);
        }
    return w;
}

constexpr Route<uint64_t, 64> kIPRoute = make_route<uint64_t, 64>(ip_wiring(false));
constexpr Route<uint64_t, 64> kFPRoute = make_route<uint64_t, 64>(ip_wiring(true));
constexpr Route<uint32_t, 32> kPRouteLow = make_route<uint32_t, 32>(p_wiring(0));
constexpr Route<uint32_t, 32> kPRouteHigh = make_route<uint32_t, 32>(p_wiring(4));

// Bit position, in the round-key word, of each PC-2 output bit.
struct RoundKeyLayout {
    uint8_t position[48];
};

constexpr RoundKeyLayout make_round_key_layout() {
    RoundKeyLayout l{};
    for (unsigned i = 0; i < 48; ++i) l.position[i] = static_cast<uint8_t>(8 * kLaneOfSbox[i / 6] + 5 - i % 6);
    return l;
}

constexpr RoundKeyLayout kRoundKeyLayout = make_round_key_layout();

// The two rotations put R's bit kE[6 s + b] at bit 5 - b of S-box s's lane.
constexpr bool expansion_matches_e() {
    for (unsigned s = 0; s < 8; ++s)
        for (unsigned b = 0; b < 6; ++b) {
            const unsigned lane = kLaneOfSbox[s], q = 8 * (lane % 4) + 5 - b;
            const unsigned rotation = lane < 4 ? 5 : 1;
            if ((q + 32 - rotation) % 32 != 32u - kE[6 * s + b]) return false;
        }
    return true;
}

constexpr bool lanes_are_consistent() {
    for (unsigned s = 0; s < 8; ++s)
        if (kSboxOfLane[kLaneOfSbox[s]] != s) return false;
    for (unsigned lane = 0; lane < 8; ++lane) {
        unsigned seen = 0;
        for (unsigned o = 0; o < 4; ++o) seen |= 1u << kOutputBit[lane][o];
        if (seen != 0xfu) return false;
    }
    return true;
}

constexpr bool sbox_rows_are_permutations() {
    for (unsigned s = 0; s < 8; ++s)
        for (unsigned row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (unsigned c = 0; c < 16; ++c) seen |= 1u << kSbox[s][16 * row + c];
            if (seen != 0xffffu) return false;
        }
    return true;
}

static_assert(expansion_matches_e(), "the two rotations must reproduce E");
static_assert(lanes_are_consistent(), "lane maps are inverse and every lane uses its four low bits");
static_assert(sbox_rows_are_permutations(), "every S-box row is a permutation of 0..15");
static_assert(kPRouteLow.steps + kPRouteHigh.steps == 14, "the lane bit order keeps P at 14 steps");

// ---------------------------------------------------------------------------
// Straight-line helpers. From here on nothing branches on, or indexes by,
// a value derived from the key or the data.

inline uint32_t rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> ((32u - n) & 31u)); }
inline uint64_t rotl64(uint64_t x, unsigned n) { return (x << n) | (x >> ((64u - n) & 63u)); }
inline uint64_t rotl_word(uint64_t x, unsigned n) { return rotl64(x, n); }
inline uint32_t rotl_word(uint32_t x, unsigned n) { return rotl32(x, n); }

template <typename Word, unsigned W>
inline Word permute(const Route<Word, W> &r, Word x) {
    Word out = 0;
#pragma GCC unroll 64
    for (uint32_t i = 0; i < r.steps; ++i) out |= rotl_word(static_cast<Word>(x & r.mask[i]), r.distance[i]);
    return out;
}

// a where m is 0, b where m is all ones.
inline uint64_t choose(uint64_t a, uint64_t b, uint64_t m) { return a ^ ((a ^ b) & m); }

// All eight S-boxes on six-bit lanes; the result has each S-box's four
// output bits in the low nibble of its lane, placed as kOutputBit says.
inline uint64_t substitute(uint64_t x) {
    uint64_t bit_mask[6];
#pragma GCC unroll 6
    for (unsigned k = 0; k < 6; ++k) {
        const uint64_t bits = (x >> k) & kLaneLowBit;
        bit_mask[k] = (bits << 8) - bits;  // 0xff in every lane whose bit k is set
    }
    uint64_t w[16];
#pragma GCC unroll 16
    for (unsigned i = 0; i < 16; ++i) w[i] = choose(kSelect.word[2 * i], kSelect.word[2 * i + 1], bit_mask[0]);
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) w[i] = choose(w[2 * i], w[2 * i + 1], bit_mask[1]);
#pragma GCC unroll 4
    for (unsigned i = 0; i < 4; ++i) w[i] = choose(w[2 * i], w[2 * i + 1], bit_mask[2]);
    w[0] = choose(w[0], w[1], bit_mask[3]);
    w[1] = choose(w[2], w[3], bit_mask[3]);
    w[0] = choose(w[0], w[1], bit_mask[4]);
    return choose(w[0] & kLaneLowNibble, (w[0] >> 4) & kLaneLowNibble, bit_mask[5]);
}

inline uint64_t round_key(const des_schedule *ks, unsigned i) {
    return (static_cast<uint64_t>(ks->round_key[i][1]) << 32) | ks->round_key[i][0];
}

inline uint32_t feistel(uint32_t r, uint64_t k) {
    const uint64_t x = (static_cast<uint64_t>(rotl32(r, 1) & kSixBitLanes) << 32) | (rotl32(r, 5) & kSixBitLanes);
    const uint64_t s = substitute(x ^ k);
    return permute(kPRouteLow, static_cast<uint32_t>(s)) | permute(kPRouteHigh, static_cast<uint32_t>(s >> 32));
}

// Sixteen rounds on the halves after IP; ends with the halves exchanged, so
// (l, r) is the pre-output R16 L16, which is also what the next stage of
// triple DES gets from IP(IP^-1(.)).
inline void sixteen_rounds(uint32_t &l, uint32_t &r, const des_schedule *ks, uint32_t decrypt) {
    if (decrypt != 0) {
        for (unsigned i = DES_ROUNDS; i != 0; i -= 2) {
            l ^= feistel(r, round_key(ks, i - 1));
            r ^= feistel(l, round_key(ks, i - 2));
        }
    } else {
        for (unsigned i = 0; i < DES_ROUNDS; i += 2) {
            l ^= feistel(r, round_key(ks, i));
            r ^= feistel(l, round_key(ks, i + 1));
        }
    }
    const uint32_t t = l;
    l = r;
    r = t;
}

inline void begin_block(const uint8_t *block, uint32_t &l, uint32_t &r) {
    const uint64_t x = permute(kIPRoute, vsup_load_be64(block));
    l = static_cast<uint32_t>(x >> 32);
    r = static_cast<uint32_t>(x);
}

inline void end_block(uint8_t *block, uint32_t l, uint32_t r) {
    vsup_store_be64(block, permute(kFPRoute, (static_cast<uint64_t>(l) << 32) | r));
}

}  // namespace

extern "C" {

void des_key_schedule(des_schedule *ks, const uint8_t key[DES_KEY_BYTES]) {
    // Kept in one record so a single wipe clears every intermediate.
    struct {
        uint64_t key;
        uint64_t cd;
        uint64_t rk;
        uint32_t c;
        uint32_t d;
    } t;
    t.key = vsup_load_be64(key);
    t.c = 0;
    t.d = 0;
    for (unsigned i = 0; i < 28; ++i) t.c = (t.c << 1) | static_cast<uint32_t>((t.key >> (64 - kPC1[i])) & 1u);
    for (unsigned i = 28; i < 56; ++i) t.d = (t.d << 1) | static_cast<uint32_t>((t.key >> (64 - kPC1[i])) & 1u);
    for (unsigned round = 0; round < DES_ROUNDS; ++round) {
        const unsigned n = kShifts[round];
        t.c = ((t.c << n) | (t.c >> (28 - n))) & 0x0fffffffu;
        t.d = ((t.d << n) | (t.d >> (28 - n))) & 0x0fffffffu;
        t.cd = (static_cast<uint64_t>(t.c) << 28) | t.d;  // bit n of C||D at 56 - n
        t.rk = 0;
        for (unsigned i = 0; i < 48; ++i) t.rk |= ((t.cd >> (56 - kPC2[i])) & 1u) << kRoundKeyLayout.position[i];
        ks->round_key[round][0] = static_cast<uint32_t>(t.rk);
        ks->round_key[round][1] = static_cast<uint32_t>(t.rk >> 32);
    }
    vesk_SW_memset(&t, 0, sizeof t);
}

void des_crypt_block(const des_schedule *ks, uint32_t decrypt, uint8_t block[DES_BLOCK_BYTES]) {
    uint32_t l, r;
    begin_block(block, l, r);
    sixteen_rounds(l, r, ks, decrypt);
    end_block(block, l, r);
}

void des_ede3_crypt_block(const des_schedule ks[3], uint32_t decrypt, uint8_t block[DES_BLOCK_BYTES]) {
    uint32_t l, r;
    begin_block(block, l, r);
    if (decrypt != 0) {
        sixteen_rounds(l, r, &ks[2], 1);
        sixteen_rounds(l, r, &ks[1], 0);
        sixteen_rounds(l, r, &ks[0], 1);
    } else {
        sixteen_rounds(l, r, &ks[0], 0);
        sixteen_rounds(l, r, &ks[1], 1);
        sixteen_rounds(l, r, &ks[2], 0);
    }
    end_block(block, l, r);
}

}  // extern "C"
