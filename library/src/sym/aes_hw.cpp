/*
 * AES on the processor's AES-NI instructions (x86, both word sizes):
 * constant-time by construction, eight independent blocks in flight for
 * ECB, CBC decryption and counter mode, two chains interleaved for CCM.
 *
 * Only schedules whose impl bits name AES-NI reach this file; the rest of
 * the library is built for the baseline processor, so each entry enables
 * the instructions for itself and (in the 32-bit build) realigns its stack,
 * which a caller need not keep at 16 bytes.
 */
#include "sym/aes_backend.h"

#if AES_HAVE_HW

#include <cpuid.h>
#include <immintrin.h>
#include <string.h>

#include "core/sw_support.h"

#define HW_INLINE static inline __attribute__((target("sse2,ssse3,aes"), always_inline))
#if defined(__i386__)
#define HW_ENTRY __attribute__((target("sse2,ssse3,aes"), force_align_arg_pointer))
#else
#define HW_ENTRY __attribute__((target("sse2,ssse3,aes")))
#endif

namespace {

// Round keys are read from the schedule where they lie (4-byte aligned):
// nothing secret is copied to the stack, so nothing needs wiping there.
struct HwKeys {
    const uint8_t *rk;
    uint32_t rounds;
    __m128i k(uint32_t r) const __attribute__((target("sse2"), always_inline)) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(rk + 16 * r));
    }
};

HW_INLINE void keys_load(HwKeys *h, const aes_key_schedule *ks) {
    h->rk = reinterpret_cast<const uint8_t *>(ks->rk);
    h->rounds = ks->rounds > 14 ? 14 : ks->rounds;
}

HW_INLINE __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
HW_INLINE void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

HW_INLINE __m128i enc1(const HwKeys *h, __m128i b) {
    b = _mm_xor_si128(b, h->k(0));
    for (uint32_t r = 1; r < h->rounds; ++r) b = _mm_aesenc_si128(b, h->k(r));
    return _mm_aesenclast_si128(b, h->k(h->rounds));
}

HW_INLINE __m128i dec1(const HwKeys *h, __m128i b) {
    b = _mm_xor_si128(b, h->k(0));
    for (uint32_t r = 1; r < h->rounds; ++r) b = _mm_aesdec_si128(b, h->k(r));
    return _mm_aesdeclast_si128(b, h->k(h->rounds));
}

// Two independent chains, so their latencies overlap.
HW_INLINE void enc2(const HwKeys *h, __m128i *a, __m128i *b) {
    __m128i x = _mm_xor_si128(*a, h->k(0)), y = _mm_xor_si128(*b, h->k(0));
    for (uint32_t r = 1; r < h->rounds; ++r) {
        x = _mm_aesenc_si128(x, h->k(r));
        y = _mm_aesenc_si128(y, h->k(r));
    }
    *a = _mm_aesenclast_si128(x, h->k(h->rounds));
    *b = _mm_aesenclast_si128(y, h->k(h->rounds));
}

HW_INLINE void enc8(const HwKeys *h, __m128i *b) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(b[i], h->k(0));
    for (uint32_t r = 1; r < h->rounds; ++r) {
        const __m128i k = h->k(r);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) b[i] = _mm_aesenc_si128(b[i], k);
    }
    const __m128i k = h->k(h->rounds);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm_aesenclast_si128(b[i], k);
}

HW_INLINE void dec8(const HwKeys *h, __m128i *b) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(b[i], h->k(0));
    for (uint32_t r = 1; r < h->rounds; ++r) {
        const __m128i k = h->k(r);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) b[i] = _mm_aesdec_si128(b[i], k);
    }
    const __m128i k = h->k(h->rounds);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm_aesdeclast_si128(b[i], k);
}

HW_INLINE __m128i byte_reverse(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

}  // namespace

extern "C" {

uint32_t aes_hw_features(void) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    const bool base = (d & (1u << 26)) != 0 && (c & (1u << 9)) != 0;  // SSE2, SSSE3
    uint32_t f = 0;
    if (base && (c & (1u << 25)) != 0) f |= AES_IMPL_HW_AES;
    if (base && (c & (1u << 1)) != 0) f |= AES_IMPL_HW_CLMUL;
    return f;
}

HW_ENTRY void aes_hw_invert_schedule(aes_key_schedule *ks) {
    HwKeys h;
    keys_load(&h, ks);
    const uint32_t nr = h.rounds;
    __m128i k[15];
    for (uint32_t r = 0; r <= nr; ++r) k[r] = h.k(r);
    uint8_t *rk = reinterpret_cast<uint8_t *>(ks->rk);
    store(rk, k[nr]);
    for (uint32_t r = 1; r < nr; ++r) store(rk + 16 * r, _mm_aesimc_si128(k[nr - r]));
    store(rk + 16 * nr, k[0]);
    vesk_SW_memset(k, 0, sizeof k);
}

HW_ENTRY void aes_hw_ecb(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks, int decrypt) {
    HwKeys h;
    keys_load(&h, ks);
    __m128i b[8];
    for (; nblocks >= 8; nblocks -= 8, in += 128, out += 128) {
        for (int i = 0; i < 8; ++i) b[i] = load(in + 16 * i);
        if (decrypt)
            dec8(&h, b);
        else
            enc8(&h, b);
        for (int i = 0; i < 8; ++i) store(out + 16 * i, b[i]);
    }
    for (; nblocks > 0; --nblocks, in += 16, out += 16) store(out, decrypt ? dec1(&h, load(in)) : enc1(&h, load(in)));
}

HW_ENTRY void aes_hw_cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                                 uint32_t nblocks) {
    HwKeys h;
    keys_load(&h, ks);
    __m128i c = load(iv);
    for (; nblocks > 0; --nblocks, in += 16, out += 16) {
        c = enc1(&h, _mm_xor_si128(c, load(in)));
        store(out, c);
    }
    store(iv, c);
}

HW_ENTRY void aes_hw_cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                                 uint32_t nblocks) {
    HwKeys h;
    keys_load(&h, ks);
    __m128i prev = load(iv);
    __m128i b[8];
    for (; nblocks >= 8; nblocks -= 8, in += 128, out += 128) {
        for (int i = 0; i < 8; ++i) b[i] = load(in + 16 * i);
        dec8(&h, b);
        // Read every ciphertext block of the batch before writing any output.
        for (int i = 7; i > 0; --i) b[i] = _mm_xor_si128(b[i], load(in + 16 * (i - 1)));
        b[0] = _mm_xor_si128(b[0], prev);
        prev = load(in + 112);
        for (int i = 0; i < 8; ++i) store(out + 16 * i, b[i]);
    }
    for (; nblocks > 0; --nblocks, in += 16, out += 16) {
        const __m128i c = load(in);
        store(out, _mm_xor_si128(dec1(&h, c), prev));
        prev = c;
    }
    store(iv, prev);
}

HW_ENTRY void aes_hw_ctr(const aes_key_schedule *ks, uint8_t ctr[16], uint32_t ctr_bytes, const uint8_t *in,
                         uint8_t *out, uint32_t nblocks) {
    HwKeys h;
    keys_load(&h, ks);
    // Counter as a little-endian 128-bit integer: lane additions increment it.
    __m128i rev = byte_reverse(load(ctr));
    const bool wide = ctr_bytes == 16;
    __m128i b[8];
    while (nblocks >= 8) {
        if (wide) {
            // A 128-bit counter (a caller's public IV) whose low half is about
            // to carry takes the slow road.
            uint64_t low;
            memcpy(&low, ctr + 8, 8);
            if (__builtin_bswap64(low) > ~uint64_t{0} - 8) break;
        }
        for (int i = 0; i < 8; ++i)
            b[i] = byte_reverse(wide ? _mm_add_epi64(rev, _mm_set_epi32(0, 0, 0, i))
                                     : _mm_add_epi32(rev, _mm_set_epi32(0, 0, 0, i + 1)));
        rev = wide ? _mm_add_epi64(rev, _mm_set_epi32(0, 0, 0, 8)) : _mm_add_epi32(rev, _mm_set_epi32(0, 0, 0, 8));
        store(ctr, byte_reverse(rev));
        enc8(&h, b);
        for (int i = 0; i < 8; ++i) store(out + 16 * i, _mm_xor_si128(b[i], load(in + 16 * i)));
        nblocks -= 8;
        in += 128;
        out += 128;
    }
    for (; nblocks > 0; --nblocks, in += 16, out += 16) {
        if (!wide) aes_counter_increment(ctr, 4);
        const __m128i k = enc1(&h, load(ctr));
        if (wide) aes_counter_increment(ctr, 16);
        store(out, _mm_xor_si128(k, load(in)));
    }
}

HW_ENTRY void aes_hw_ccm(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L, const uint8_t *in,
                         uint8_t *out, uint32_t nblocks, int decrypt) {
    HwKeys h;
    keys_load(&h, ks);
    __m128i x = load(mac);
    if (!decrypt) {
        for (; nblocks > 0; --nblocks, in += 16, out += 16) {
            const __m128i p = load(in);
            aes_counter_increment(ctr, L);
            __m128i m = _mm_xor_si128(x, p), k = load(ctr);
            enc2(&h, &m, &k);
            x = m;
            store(out, _mm_xor_si128(p, k));
        }
    } else if (nblocks > 0) {
        // The MAC of block i rides with the keystream of block i + 1.
        aes_counter_increment(ctr, L);
        __m128i p = _mm_xor_si128(load(in), enc1(&h, load(ctr)));
        store(out, p);
        for (--nblocks, in += 16, out += 16; nblocks > 0; --nblocks, in += 16, out += 16) {
            aes_counter_increment(ctr, L);
            __m128i m = _mm_xor_si128(x, p), k = load(ctr);
            enc2(&h, &m, &k);
            x = m;
            p = _mm_xor_si128(load(in), k);
            store(out, p);
        }
        x = enc1(&h, _mm_xor_si128(x, p));
    }
    store(mac, x);
}

}  // extern "C"

#endif
