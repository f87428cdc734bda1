/*
 * GHASH on PCLMULQDQ (x86, both word sizes). Elements are held as the
 * 128-bit integer read big-endian from their block, as in ghash_ct.cpp.
 * Eight blocks are multiplied by H^8 .. H^1 and summed before a single
 * reduction; the powers are prepared once per key by ghash_hw_init.
 *
 * Entries enable the instructions for themselves and realign the stack in
 * the 32-bit build (see aes_hw.cpp).
 */
#include "sym/aes_backend.h"

#if AES_HAVE_HW

#include <immintrin.h>

#define GH_INLINE static inline __attribute__((target("sse2,ssse3,pclmul"), always_inline))
#if defined(__i386__)
#define GH_ENTRY __attribute__((target("sse2,ssse3,pclmul"), force_align_arg_pointer))
#else
#define GH_ENTRY __attribute__((target("sse2,ssse3,pclmul")))
#endif

namespace {

GH_INLINE __m128i load_elem(const uint8_t *p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

GH_INLINE void store_elem(uint8_t *p, __m128i v) {
    v = _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

GH_INLINE __m128i load_raw(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Unreduced product accumulated into (hi, mid, lo).
GH_INLINE void mul_acc(__m128i a, __m128i b, __m128i *lo, __m128i *mid, __m128i *hi) {
    *lo = _mm_xor_si128(*lo, _mm_clmulepi64_si128(a, b, 0x00));
    *hi = _mm_xor_si128(*hi, _mm_clmulepi64_si128(a, b, 0x11));
    *mid = _mm_xor_si128(*mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10)));
}

// 128-bit right shift of v by n (1 <= n < 64), bits falling off dropped.
GH_INLINE __m128i shr128(__m128i v, int n) {
    return _mm_or_si128(_mm_srli_epi64(v, n), _mm_slli_epi64(_mm_srli_si128(v, 8), 64 - n));
}

// Align the 255-bit reflected product by one bit and fold its low half
// with x^128 = x^7 + x^2 + x + 1 (multiplication by x is a right shift).
GH_INLINE __m128i reduce(__m128i lo, __m128i mid, __m128i hi) {
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    const __m128i lo_c = _mm_srli_epi64(lo, 63), hi_c = _mm_srli_epi64(hi, 63);
    lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(lo_c, 8));
    hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(hi_c, 8)), _mm_srli_si128(lo_c, 8));
    const __m128i low_word = _mm_slli_si128(lo, 8);
    lo = _mm_xor_si128(lo, _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(low_word, 63), _mm_slli_epi64(low_word, 62)),
                                         _mm_slli_epi64(low_word, 57)));
    __m128i r = _mm_xor_si128(hi, lo);
    r = _mm_xor_si128(r, _mm_xor_si128(shr128(lo, 1), shr128(lo, 2)));
    return _mm_xor_si128(r, shr128(lo, 7));
}

GH_INLINE __m128i gf_mul(__m128i a, __m128i b) {
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
    mul_acc(a, b, &lo, &mid, &hi);
    return reduce(lo, mid, hi);
}

}  // namespace

extern "C" {

// powers + 16 (i - 1) holds H^i (i = 1..8) in register order.
GH_ENTRY void ghash_hw_init(uint8_t powers[256], const uint8_t h[16]) {
    const __m128i hv = load_elem(h);
    __m128i p = hv;
    for (int i = 0; i < 8; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(powers + 16 * i), p);
        p = gf_mul(p, hv);
    }
    for (int i = 128; i < 256; ++i) powers[i] = 0;
}

GH_ENTRY void ghash_hw_mul(uint8_t y[16], const uint8_t h[16]) { store_elem(y, gf_mul(load_elem(y), load_elem(h))); }

GH_ENTRY void ghash_hw_blocks(uint8_t y[16], const uint8_t powers[256], const uint8_t *data, uint32_t nblocks) {
    __m128i acc = load_elem(y);
    for (; nblocks >= 8; nblocks -= 8, data += 128) {
        __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
        mul_acc(_mm_xor_si128(acc, load_elem(data)), load_raw(powers + 112), &lo, &mid, &hi);
        for (int i = 1; i < 8; ++i) mul_acc(load_elem(data + 16 * i), load_raw(powers + 16 * (7 - i)), &lo, &mid, &hi);
        acc = reduce(lo, mid, hi);
    }
    const __m128i h1 = load_raw(powers);
    for (; nblocks > 0; --nblocks, data += 16) acc = gf_mul(_mm_xor_si128(acc, load_elem(data)), h1);
    store_elem(y, acc);
}

}  // extern "C"

#endif
