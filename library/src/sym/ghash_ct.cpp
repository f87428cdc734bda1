/*
 * Portable constant-time GHASH multiplication. A field element is the
 * 128-bit integer read big-endian from its block, so bit 127 is the
 * coefficient of x^0 (GCM's reflected order).
 *
 * The carry-less products come from ordinary integer multiplication with
 * holes: each operand is split into four masks with one bit in four, so
 * that a column of a product collects at most eight terms and its sum
 * never carries into the next position of the same residue; masking that
 * residue keeps the parity, which is the carry-less bit. The multiplier's
 * time does not depend on the operands on the processors this runs on.
 */
#include "core/sw_support.h"
#include "support/endian.h"
#include "sym/aes_backend.h"

namespace {

inline __attribute__((always_inline)) uint64_t clmul32(uint32_t x, uint32_t y) {
    const uint64_t x0 = x & 0x11111111u, x1 = x & 0x22222222u, x2 = x & 0x44444444u, x3 = x & 0x88888888u;
    const uint64_t y0 = y & 0x11111111u, y1 = y & 0x22222222u, y2 = y & 0x44444444u, y3 = y & 0x88888888u;
    const uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    const uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    const uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    const uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & 0x1111111111111111ull) | (z1 & 0x2222222222222222ull) | (z2 & 0x4444444444444444ull) |
           (z3 & 0x8888888888888888ull);
}

// Karatsuba on the 32-bit halves.
inline __attribute__((always_inline)) void clmul64(uint64_t x, uint64_t y, uint64_t *hi, uint64_t *lo) {
    const uint32_t x0 = static_cast<uint32_t>(x), x1 = static_cast<uint32_t>(x >> 32);
    const uint32_t y0 = static_cast<uint32_t>(y), y1 = static_cast<uint32_t>(y >> 32);
    const uint64_t a = clmul32(x0, y0), b = clmul32(x1, y1);
    const uint64_t c = clmul32(x0 ^ x1, y0 ^ y1) ^ a ^ b;
    *lo = a ^ (c << 32);
    *hi = b ^ (c >> 32);
}

// (xh, xl) * (yh, yl) in the field, result into (xh, xl).
void gf_mul(uint64_t *xh, uint64_t *xl, uint64_t yh, uint64_t yl) {
    uint64_t a1, a0, b1, b0, c1, c0;
    clmul64(*xl, yl, &a1, &a0);
    clmul64(*xh, yh, &b1, &b0);
    clmul64(*xl ^ *xh, yl ^ yh, &c1, &c0);
    c0 ^= a0 ^ b0;
    c1 ^= a1 ^ b1;
    // 255-bit product of the reflected operands; one left shift aligns it.
    uint64_t z3 = b1, z2 = b0 ^ c1, z1 = a1 ^ c0, z0 = a0;
    z3 = (z3 << 1) | (z2 >> 63);
    z2 = (z2 << 1) | (z1 >> 63);
    z1 = (z1 << 1) | (z0 >> 63);
    z0 <<= 1;
    // Fold the low half (degrees 128 and up) with x^128 = x^7 + x^2 + x + 1:
    // multiplication by x is a right shift here; the bits shifted out of the
    // lowest word are folded into the highest one first.
    const uint64_t lh = z1 ^ (z0 << 63) ^ (z0 << 62) ^ (z0 << 57);
    const uint64_t ll = z0;
    *xh = z3 ^ lh ^ (lh >> 1) ^ (lh >> 2) ^ (lh >> 7);
    *xl = z2 ^ ll ^ ((ll >> 1) | (lh << 63)) ^ ((ll >> 2) | (lh << 62)) ^ ((ll >> 7) | (lh << 57));
}

}  // namespace

extern "C" {

void ghash_ct_mul(uint8_t y[16], const uint8_t h[16]) {
    uint64_t yh = vsup_load_be64(y), yl = vsup_load_be64(y + 8);
    gf_mul(&yh, &yl, vsup_load_be64(h), vsup_load_be64(h + 8));
    vsup_store_be64(y, yh);
    vsup_store_be64(y + 8, yl);
}

void ghash_ct_blocks(uint8_t y[16], const uint8_t h[16], const uint8_t *data, uint32_t nblocks) {
    uint64_t yh = vsup_load_be64(y), yl = vsup_load_be64(y + 8);
    const uint64_t hh = vsup_load_be64(h), hl = vsup_load_be64(h + 8);
    for (; nblocks > 0; --nblocks, data += 16) {
        yh ^= vsup_load_be64(data);
        yl ^= vsup_load_be64(data + 8);
        gf_mul(&yh, &yl, hh, hl);
    }
    vsup_store_be64(y, yh);
    vsup_store_be64(y + 8, yl);
}

}  // extern "C"
