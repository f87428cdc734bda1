/*
 * The constant-time exponentiation on NEON (32-bit ARM and AArch64): the
 * kernel of mont_lanes.h with two 64-bit lanes to a vector, VMULL making two
 * 32 x 32 -> 64-bit products per instruction. What vesk_SW_mont_exp_ct runs
 * in a build for a NEON target.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"

#if defined(__ARM_NEON)

#include <arm_neon.h>

namespace {
namespace neon {

using vec = uint64x2_t;
constexpr uint32_t kWidth = 2;
constexpr uint32_t kVecBytes = 16;
#define LANES_FN
inline vec vec_splat(uint32_t v) { return vdupq_n_u64(v); }
inline vec vec_load(const uint64_t *p) { return vld1q_u64(p); }
inline vec vec_loadu(const uint64_t *p) { return vld1q_u64(p); }
inline void vec_storeu(uint64_t *p, vec v) { vst1q_u64(p, v); }
inline vec vec_add(vec a, vec b) { return vaddq_u64(a, b); }
// Every lane holds a value below 2^32, so narrowing keeps it whole.
inline vec vec_mul(vec a, vec b) { return vmull_u32(vmovn_u64(a), vmovn_u64(b)); }

#include "bignum/mont_lanes.h"
#undef LANES_FN

}  // namespace neon
}  // namespace

extern "C" int32_t vesk_SW_mont_exp_ct_vector(uint32_t *out, const uint32_t *x, const uint32_t *e, const uint32_t *N,
                                              uint32_t w, uint32_t ew) {
    return neon::exp_ct_entry(out, x, e, N, w, ew);
}

#endif
