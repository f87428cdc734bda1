/*
 * Mode loops of the vector-permute AES over the core of aes_vec_core.h,
 * shared by the SSSE3 and NEON files. Independent blocks (ECB, CBC
 * decryption, counter mode) go V::kLanes to a batch; CCM runs its MAC
 * chain and its counter as two lanes of one pass. Input and output may be
 * the same buffer: a batch is read completely before any of it is written.
 *
 * Round keys are read from the schedule where they lie; the keystream and
 * counter blocks on the stack are wiped before returning.
 */
#ifndef BASALT_AES_VEC_MODES_H
#define BASALT_AES_VEC_MODES_H

#include "sym/aes_vec_core.h"
#include "core/sw_support.h"

namespace aes_vec {

template <class V>
struct Modes {
    using C = Core<V>;
    using reg = typename V::reg;
    static constexpr int kLanes = V::kLanes;

    AES_VEC_INLINE const uint8_t *keys(const aes_key_schedule *ks) {
        return reinterpret_cast<const uint8_t *>(ks->rk);
    }
    AES_VEC_INLINE uint32_t rounds(const aes_key_schedule *ks) { return ks->rounds > 14 ? 14 : ks->rounds; }

    AES_VEC_INLINE void ecb(const aes_key_schedule *ks, const uint8_t *in, uint8_t *out, uint32_t nblocks,
                            int decrypt) {
        const uint8_t *rk = keys(ks);
        const uint32_t nr = rounds(ks);
        reg s[kLanes];
        for (; nblocks >= kLanes; nblocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
            for (int b = 0; b < kLanes; ++b) s[b] = V::load(in + 16 * b);
            if (decrypt)
                C::template decrypt<kLanes>(rk, nr, s);
            else
                C::template encrypt<kLanes>(rk, nr, s);
            for (int b = 0; b < kLanes; ++b) V::store(out + 16 * b, s[b]);
        }
        for (; nblocks > 0; --nblocks, in += 16, out += 16) {
            s[0] = V::load(in);
            if (decrypt)
                C::template decrypt<1>(rk, nr, s);
            else
                C::template encrypt<1>(rk, nr, s);
            V::store(out, s[0]);
        }
    }

    AES_VEC_INLINE void cbc_encrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                                    uint32_t nblocks) {
        const uint8_t *rk = keys(ks);
        const uint32_t nr = rounds(ks);
        reg c = V::load(iv);
        for (; nblocks > 0; --nblocks, in += 16, out += 16) {
            c = V::x(c, V::load(in));
            C::template encrypt<1>(rk, nr, &c);
            V::store(out, c);
        }
        V::store(iv, c);
    }

    AES_VEC_INLINE void cbc_decrypt(const aes_key_schedule *ks, uint8_t iv[16], const uint8_t *in, uint8_t *out,
                                    uint32_t nblocks) {
        const uint8_t *rk = keys(ks);
        const uint32_t nr = rounds(ks);
        reg prev = V::load(iv);
        reg s[kLanes];
        for (; nblocks >= kLanes; nblocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
            for (int b = 0; b < kLanes; ++b) s[b] = V::load(in + 16 * b);
            C::template decrypt<kLanes>(rk, nr, s);
            // Every ciphertext block of the batch is read before any output is written.
            for (int b = kLanes - 1; b > 0; --b) s[b] = V::x(s[b], V::load(in + 16 * (b - 1)));
            s[0] = V::x(s[0], prev);
            prev = V::load(in + 16 * (kLanes - 1));
            for (int b = 0; b < kLanes; ++b) V::store(out + 16 * b, s[b]);
        }
        for (; nblocks > 0; --nblocks, in += 16, out += 16) {
            const reg c = V::load(in);
            s[0] = c;
            C::template decrypt<1>(rk, nr, s);
            V::store(out, V::x(s[0], prev));
            prev = c;
        }
        V::store(iv, prev);
    }

    // ctr_bytes 16: use, then add 1 to all 128 bits; 4: add 1 to the last
    // 32 bits, then use (GCM).
    AES_VEC_INLINE void ctr(const aes_key_schedule *ks, uint8_t ctr[16], uint32_t ctr_bytes, const uint8_t *in,
                            uint8_t *out, uint32_t nblocks) {
        const uint8_t *rk = keys(ks);
        const uint32_t nr = rounds(ks);
        uint8_t blocks[16 * kLanes];
        reg s[kLanes];
        while (nblocks > 0) {
            const uint32_t m = nblocks < kLanes ? nblocks : kLanes;
            for (uint32_t b = 0; b < m; ++b) {
                if (ctr_bytes != 16) aes_counter_increment(ctr, 4);
                memcpy(blocks + 16 * b, ctr, 16);
                if (ctr_bytes == 16) aes_counter_increment(ctr, 16);
            }
            if (m == kLanes) {
                for (int b = 0; b < kLanes; ++b) s[b] = V::load(blocks + 16 * b);
                C::template encrypt<kLanes>(rk, nr, s);
                for (int b = 0; b < kLanes; ++b) V::store(out + 16 * b, V::x(s[b], V::load(in + 16 * b)));
            } else {
                for (uint32_t b = 0; b < m; ++b) {
                    s[0] = V::load(blocks + 16 * b);
                    C::template encrypt<1>(rk, nr, s);
                    V::store(out + 16 * b, V::x(s[0], V::load(in + 16 * b)));
                }
            }
            in += 16 * m;
            out += 16 * m;
            nblocks -= m;
        }
        vesk_SW_memset(blocks, 0, sizeof blocks);
    }

    // Lane 0 carries the MAC, lane 1 the counter; in decryption the MAC of
    // block i rides with the keystream of block i + 1.
    AES_VEC_INLINE void ccm(const aes_key_schedule *ks, uint8_t mac[16], uint8_t ctr[16], uint32_t L,
                            const uint8_t *in, uint8_t *out, uint32_t nblocks, int decrypt) {
        const uint8_t *rk = keys(ks);
        const uint32_t nr = rounds(ks);
        reg x = V::load(mac);
        reg s[2];
        if (!decrypt) {
            for (; nblocks > 0; --nblocks, in += 16, out += 16) {
                const reg p = V::load(in);
                aes_counter_increment(ctr, L);
                s[0] = V::x(x, p);
                s[1] = V::load(ctr);
                C::template encrypt<2>(rk, nr, s);
                x = s[0];
                V::store(out, V::x(p, s[1]));
            }
        } else if (nblocks > 0) {
            aes_counter_increment(ctr, L);
            s[0] = V::load(ctr);
            C::template encrypt<1>(rk, nr, s);
            reg p = V::x(V::load(in), s[0]);
            V::store(out, p);
            for (--nblocks, in += 16, out += 16; nblocks > 0; --nblocks, in += 16, out += 16) {
                aes_counter_increment(ctr, L);
                s[0] = V::x(x, p);
                s[1] = V::load(ctr);
                C::template encrypt<2>(rk, nr, s);
                x = s[0];
                p = V::x(V::load(in), s[1]);
                V::store(out, p);
            }
            s[0] = V::x(x, p);
            C::template encrypt<1>(rk, nr, s);
            x = s[0];
        }
        V::store(mac, x);
    }

    AES_VEC_INLINE void encrypt2(const aes_key_schedule *ks, const uint8_t *a_in, uint8_t *a_out,
                                 const uint8_t *b_in, uint8_t *b_out) {
        reg s[2] = {V::load(a_in), V::load(b_in)};
        C::template encrypt<2>(keys(ks), rounds(ks), s);
        V::store(a_out, s[0]);
        V::store(b_out, s[1]);
    }
};

}  // namespace aes_vec

#endif
