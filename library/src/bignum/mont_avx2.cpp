/*
 * The constant-time exponentiation on AVX2 (x86, both word sizes), four
 * 64-bit lanes to a vector, and the choice of the vector kernel that
 * vesk_SW_mont_exp_ct runs: AVX2 where the processor and the system have
 * it, else SSE2 (mont_sse2.cpp), else the word-serial one; a NEON build
 * always has its two-lane kernel (mont_neon.cpp). The kernel
 * itself is mont_lanes.h.
 *
 * The rest of the library is built for the baseline processor: only the
 * functions here enable AVX2, and they run only after
 * vesk_SW_mont_vector_kernel has found it.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"
#include "core/target_region.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

BASALT_TARGET_BEGIN("avx2")

namespace {
namespace avx2 {

using vec = __m256i;
constexpr uint32_t kWidth = 4;
constexpr uint32_t kVecBytes = 32;
#define LANES_FN
inline vec vec_splat(uint32_t v) { return _mm256_set1_epi64x(static_cast<int64_t>(v)); }
inline vec vec_load(const uint64_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
inline vec vec_loadu(const uint64_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void vec_storeu(uint64_t *p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
inline vec vec_add(vec a, vec b) { return _mm256_add_epi64(a, b); }
inline vec vec_mul(vec a, vec b) { return _mm256_mul_epu32(a, b); }

#include "bignum/mont_lanes.h"
#undef LANES_FN

}  // namespace avx2
}  // namespace

#if defined(__i386__)
// Callers need not keep the stack 32-byte aligned.
#define AVX2_ENTRY __attribute__((force_align_arg_pointer))
#else
#define AVX2_ENTRY
#endif

extern "C" AVX2_ENTRY int32_t vesk_SW_mont_exp_ct_avx2(uint32_t *out, const uint32_t *x, const uint32_t *e,
                                                       const uint32_t *N, uint32_t w, uint32_t ew) {
    return avx2::exp_ct_entry(out, x, e, N, w, ew);
}

BASALT_TARGET_END()

extern "C" {

uint32_t vesk_SW_mont_vector_kernel(void) {
    // Leaf 0, then 1, then 7 only on a processor with AVX: under a
    // hypervisor each query may cost microseconds.
    unsigned a, b, c, d;
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 1) return VESK_SW_MONT_KERNEL_WORDS;
    __cpuid(1, a, b, c, d);
    const uint32_t sse2 = (d >> 26) & 1u ? uint32_t{VESK_SW_MONT_KERNEL_VECTOR} : uint32_t{VESK_SW_MONT_KERNEL_WORDS};
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((c & (osxsave | avx)) != (osxsave | avx) || max_leaf < 7) return sse2;
    // The system must save the vector registers' upper halves.
    uint32_t xcr0_lo, xcr0_hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u) return sse2;
    __cpuid_count(7, 0, a, b, c, d);
    return (b >> 5) & 1u ? uint32_t{VESK_SW_MONT_KERNEL_AVX2} : sse2;
}

uint32_t vesk_SW_mont_avx2_available(void) { return vesk_SW_mont_vector_kernel() == VESK_SW_MONT_KERNEL_AVX2; }

}  // extern "C"

#else

extern "C" {

#if defined(__ARM_NEON)
uint32_t vesk_SW_mont_vector_kernel(void) { return VESK_SW_MONT_KERNEL_VECTOR; }
#else
uint32_t vesk_SW_mont_vector_kernel(void) { return VESK_SW_MONT_KERNEL_WORDS; }
#endif
uint32_t vesk_SW_mont_avx2_available(void) { return 0; }

int32_t vesk_SW_mont_exp_ct_avx2(uint32_t *out, const uint32_t *, const uint32_t *, const uint32_t *, uint32_t w,
                                 uint32_t) {
    for (uint32_t k = 0; k < w && k < VESK_SW_MONT_MAX_WORDS; ++k) out[k] = 0;
    return -1;
}

}  // extern "C"

#endif
