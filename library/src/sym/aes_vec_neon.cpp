/*
 * The vector-permute AES on NEON (32-bit ARM and AArch64): the table
 * lookup instructions are the nibble lookup, and an index of 16 or more
 * gives 0, as bit 7 does for PSHUFB. A build for a NEON target runs this
 * path for every schedule that is not pinned to the bitsliced code.
 */
#include "sym/aes_vec.h"

#if defined(__ARM_NEON)

#include <arm_neon.h>
#include <string.h>

#include "core/sw_support.h"

#define AES_VEC_INLINE static inline __attribute__((always_inline))

namespace {

struct Neon {
    using reg = uint8x16_t;
    // Blocks in flight to cover the table lookups' latency.
    static constexpr int kLanes = 4;
    AES_VEC_INLINE reg load(const uint8_t *p) { return vld1q_u8(p); }
    AES_VEC_INLINE void store(uint8_t *p, reg v) { vst1q_u8(p, v); }
    AES_VEC_INLINE reg x(reg a, reg b) { return veorq_u8(a, b); }
    AES_VEC_INLINE reg lo(reg v) { return vandq_u8(v, vdupq_n_u8(0x0F)); }
    AES_VEC_INLINE reg hi(reg v) { return vshrq_n_u8(v, 4); }
    AES_VEC_INLINE reg look(reg table, reg index) {
#if defined(__aarch64__)
        return vqtbl1q_u8(table, index);
#else
        const uint8x8x2_t t = {{vget_low_u8(table), vget_high_u8(table)}};
        return vcombine_u8(vtbl2_u8(t, vget_low_u8(index)), vtbl2_u8(t, vget_high_u8(index)));
#endif
    }
};

}  // namespace

#include "sym/aes_vec_modes.h"

namespace {
using M = aes_vec::Modes<Neon>;
}

extern "C" {

uint32_t aes_vec_available(void) { return 1; }

void aes_vec_prepare(aes_key_schedule *ks, int decrypt) { aes_vec::prepare<Neon>(ks, decrypt); }

void aes_vec_ecb(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks, int decrypt) {
    M::ecb(ks, in, out, nblocks, decrypt);
}

void aes_vec_cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                         uint32_t nblocks) {
    M::cbc_encrypt(ks, iv, in, out, nblocks);
}

void aes_vec_cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                         uint32_t nblocks) {
    M::cbc_decrypt(ks, iv, in, out, nblocks);
}

void aes_vec_ctr(const aes_key_schedule *ks, uint8_t ctr[16], uint32_t ctr_bytes, const uint8_t *in, uint8_t *out,
                 uint32_t nblocks) {
    M::ctr(ks, ctr, ctr_bytes, in, out, nblocks);
}

void aes_vec_ccm(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L, const uint8_t *in,
                 uint8_t *out, uint32_t nblocks, int decrypt) {
    M::ccm(ks, mac, ctr, L, in, out, nblocks, decrypt);
}

void aes_vec_encrypt2(const aes_key_schedule *ks, const uint8_t a_in[16], uint8_t a_out[16], const uint8_t b_in[16],
                      uint8_t b_out[16]) {
    M::encrypt2(ks, a_in, a_out, b_in, b_out);
}

}  // extern "C"

#endif
