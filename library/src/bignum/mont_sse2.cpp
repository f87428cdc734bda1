/*
 * The constant-time exponentiation on SSE2 (x86, both word sizes): the
 * kernel of mont_lanes.h with two 64-bit lanes to a vector, PMULUDQ making
 * two 32 x 32 -> 64-bit products per instruction. What vesk_SW_mont_exp_ct
 * runs on an x86 processor without AVX2; only this file enables SSE2.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"
#include "core/target_region.h"

#if defined(__i386__) || defined(__x86_64__)

#include <emmintrin.h>

BASALT_TARGET_BEGIN("sse2")

namespace {
namespace sse2 {

using vec = __m128i;
constexpr uint32_t kWidth = 2;
constexpr uint32_t kVecBytes = 16;
#define LANES_FN
inline vec vec_splat(uint32_t v) { return _mm_set1_epi64x(static_cast<int64_t>(v)); }
inline vec vec_load(const uint64_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }
inline vec vec_loadu(const uint64_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void vec_storeu(uint64_t *p, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline vec vec_add(vec a, vec b) { return _mm_add_epi64(a, b); }
inline vec vec_mul(vec a, vec b) { return _mm_mul_epu32(a, b); }

#include "bignum/mont_lanes.h"
#undef LANES_FN

}  // namespace sse2
}  // namespace

#if defined(__i386__)
// Callers need not keep the stack 16-byte aligned.
#define SSE2_ENTRY __attribute__((force_align_arg_pointer))
#else
#define SSE2_ENTRY
#endif

extern "C" SSE2_ENTRY int32_t vesk_SW_mont_exp_ct_vector(uint32_t *out, const uint32_t *x, const uint32_t *e,
                                                       const uint32_t *N, uint32_t w, uint32_t ew) {
    return sse2::exp_ct_entry(out, x, e, N, w, ew);
}

BASALT_TARGET_END()

#elif !defined(__ARM_NEON)

extern "C" int32_t vesk_SW_mont_exp_ct_vector(uint32_t *out, const uint32_t *, const uint32_t *, const uint32_t *,
                                            uint32_t w, uint32_t) {
    for (uint32_t k = 0; k < w && k < VESK_SW_MONT_MAX_WORDS; ++k) out[k] = 0;
    return -1;
}

#endif
