/*
 * The vector-permute AES on SSSE3 (x86, both word sizes): PSHUFB is the
 * nibble lookup. Only schedules whose impl bits name the vector path reach
 * this file; the library is built for the baseline processor, so the
 * instructions are enabled for this file alone and (in the 32-bit build)
 * each entry realigns its stack, which a caller need not keep at 16 bytes.
 */
#include "sym/aes_vec.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>
#include <string.h>

#include "core/sw_support.h"
#include "core/target_region.h"

extern "C" uint32_t aes_vec_available(void) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    return (d & (1u << 26)) != 0 && (c & (1u << 9)) != 0 ? 1u : 0u;  // SSE2, SSSE3
}

#include <tmmintrin.h>

BASALT_TARGET_BEGIN("sse2,ssse3")

#define AES_VEC_INLINE static inline __attribute__((always_inline))
#if defined(__i386__)
#define VEC_ENTRY __attribute__((force_align_arg_pointer))
#else
#define VEC_ENTRY
#endif

namespace {

struct Ssse3 {
    using reg = __m128i;
    // Each round is a chain of dependent shuffles: eight blocks in flight
    // fill the shuffle units, in the 32-bit build too (its spills are loads
    // off the chains).
    static constexpr int kLanes = 8;
    AES_VEC_INLINE reg load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    AES_VEC_INLINE void store(uint8_t *p, reg v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    AES_VEC_INLINE reg x(reg a, reg b) { return _mm_xor_si128(a, b); }
    AES_VEC_INLINE reg lo(reg v) { return _mm_and_si128(v, _mm_set1_epi8(0x0F)); }
    AES_VEC_INLINE reg hi(reg v) { return _mm_and_si128(_mm_srli_epi32(v, 4), _mm_set1_epi8(0x0F)); }
    AES_VEC_INLINE reg look(reg table, reg index) { return _mm_shuffle_epi8(table, index); }
};

}  // namespace

#include "sym/aes_vec_modes.h"

namespace {
using M = aes_vec::Modes<Ssse3>;
}

extern "C" {

VEC_ENTRY void aes_vec_prepare(aes_key_schedule *ks, int decrypt) { aes_vec::prepare<Ssse3>(ks, decrypt); }

VEC_ENTRY void aes_vec_ecb(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks,
                           int decrypt) {
    M::ecb(ks, in, out, nblocks, decrypt);
}

VEC_ENTRY void aes_vec_cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                                   uint32_t nblocks) {
    M::cbc_encrypt(ks, iv, in, out, nblocks);
}

VEC_ENTRY void aes_vec_cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                                   uint32_t nblocks) {
    M::cbc_decrypt(ks, iv, in, out, nblocks);
}

VEC_ENTRY void aes_vec_ctr(const aes_key_schedule *ks, uint8_t ctr[16], uint32_t ctr_bytes, const uint8_t *in,
                           uint8_t *out, uint32_t nblocks) {
    M::ctr(ks, ctr, ctr_bytes, in, out, nblocks);
}

VEC_ENTRY void aes_vec_ccm(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L,
                           const uint8_t *in, uint8_t *out, uint32_t nblocks, int decrypt) {
    M::ccm(ks, mac, ctr, L, in, out, nblocks, decrypt);
}

VEC_ENTRY void aes_vec_encrypt2(const aes_key_schedule *ks, const uint8_t a_in[16], uint8_t a_out[16],
                                const uint8_t b_in[16], uint8_t b_out[16]) {
    M::encrypt2(ks, a_in, a_out, b_in, b_out);
}

}  // extern "C"

BASALT_TARGET_END()

#endif
