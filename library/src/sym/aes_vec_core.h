/*
 * The vector-permute AES written once over a 16-byte vector type, for the
 * SSSE3 and NEON files that instantiate it. V supplies:
 *   reg; load (unaligned), store; x (xor); lo, hi (low and high nibble of
 *   every byte); look(table, index): byte n = table[index[n]], and 0 where
 *   index[n] has bit 7 set.
 * N blocks run interleaved, so their lookups overlap.
 *
 * Working basis: a byte is k t + i over GF(16) (high nibble i, low nibble
 * k, t^2 = t + 1/c). Its inverse is f(io) + g(jo) with
 *   io = 1/(1/i + c/k) + (i + k),  jo = 1/(1/(i + k) + c/k) + i,
 * and the output tables hold f and g already multiplied by what the round
 * needs (the S-box's linear map, MixColumns' 2, InvMixColumns' 9, 11, 13,
 * 14) and moved back into the working basis, or into the byte basis for
 * the last round. aes_vec_tables.py derives and checks all of it.
 *
 * Encryption keys: K0 = B(rk0), Kr = B(rkr + 0x63) for the middle rounds
 * (MixColumns keeps a column of 0x63 bytes), and rkN + 0x63 plain for the
 * last. Decryption runs the equivalent inverse cipher in the basis
 * C = B(A^-1 .) with the inverse S-box's constant 0x05 folded into its keys.
 */
#ifndef BASALT_AES_VEC_CORE_H
#define BASALT_AES_VEC_CORE_H

#include <string.h>

#include "support/ct.h"
#include "sym/aes_vec.h"

#ifndef AES_VEC_INLINE
#error "the backend defines AES_VEC_INLINE before including aes_vec_core.h"
#endif

namespace aes_vec {

// Byte permutations as lookup indices; state byte 4c + r is row r, column
// c. kEncRows[m] is ShiftRows followed by bringing row r + m of each column
// to row r; kDecRows[m] the same after InvShiftRows. Folding the row shift
// into these leaves one level of shuffles per round.
alignas(16) constexpr uint8_t kEncRows[4][16] = {
    {0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11},
    {5, 10, 15, 0, 9, 14, 3, 4, 13, 2, 7, 8, 1, 6, 11, 12},
    {10, 15, 0, 5, 14, 3, 4, 9, 2, 7, 8, 13, 6, 11, 12, 1},
    {15, 0, 5, 10, 3, 4, 9, 14, 7, 8, 13, 2, 11, 12, 1, 6},
};
alignas(16) constexpr uint8_t kDecRows[4][16] = {
    {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3},
    {13, 10, 7, 0, 1, 14, 11, 4, 5, 2, 15, 8, 9, 6, 3, 12},
    {10, 7, 0, 13, 14, 11, 4, 1, 2, 15, 8, 5, 6, 3, 12, 9},
    {7, 0, 13, 10, 11, 4, 1, 14, 15, 8, 5, 2, 3, 12, 9, 6},
};

template <class V>
struct Core {
    using reg = typename V::reg;

    AES_VEC_INLINE reg t(const uint8_t *p) { return V::load(p); }

    // (io, jo) of every byte of x, in the working basis.
    AES_VEC_INLINE void invert(reg x, reg &io, reg &jo) {
        const aes_vec_tables &T = aes_vec_tab;
        const reg i = V::hi(x), k = V::lo(x), j = V::x(i, k);
        const reg a = V::look(t(T.inv_c), k);
        const reg iak = V::x(V::look(t(T.inv), i), a);
        const reg jak = V::x(V::look(t(T.inv), j), a);
        io = V::x(V::look(t(T.inv), iak), j);
        jo = V::x(V::look(t(T.inv), jak), i);
    }

    AES_VEC_INLINE reg out(const uint8_t *u, const uint8_t *tt, reg io, reg jo) {
        return V::x(V::look(t(u), io), V::look(t(tt), jo));
    }

    AES_VEC_INLINE reg basis(const uint8_t *lo_tab, const uint8_t *hi_tab, reg v) {
        return V::x(V::look(t(lo_tab), V::lo(v)), V::look(t(hi_tab), V::hi(v)));
    }

    template <int N>
    AES_VEC_INLINE void encrypt(const uint8_t *rk, uint32_t rounds, reg *s) {
        const aes_vec_tables &T = aes_vec_tab;
        reg k = V::load(rk);
        for (int b = 0; b < N; ++b) s[b] = V::x(basis(T.enc_in_lo, T.enc_in_hi, s[b]), k);
        for (uint32_t r = 1; r < rounds; ++r) {
            k = V::load(rk + 16 * r);
            for (int b = 0; b < N; ++b) {
                reg io, jo;
                invert(s[b], io, jo);
                const reg a = out(T.sb1_u, T.sb1_t, io, jo), d = out(T.sb2_u, T.sb2_t, io, jo);
                // MixColumns of the shifted rows, row r: 2 a(r) + 3 a(r+1) +
                // a(r+2) + a(r+3), every term one shuffle away.
                const reg t0 = V::x(V::look(d, t(kEncRows[0])), V::look(d, t(kEncRows[1])));
                const reg t1 = V::x(V::look(a, t(kEncRows[1])), V::look(a, t(kEncRows[2])));
                s[b] = V::x(V::x(t0, t1), V::x(V::look(a, t(kEncRows[3])), k));
            }
        }
        k = V::load(rk + 16 * rounds);
        for (int b = 0; b < N; ++b) {
            reg io, jo;
            invert(s[b], io, jo);
            s[b] = V::x(V::look(out(T.sbo_u, T.sbo_t, io, jo), t(kEncRows[0])), k);
        }
    }

    template <int N>
    AES_VEC_INLINE void decrypt(const uint8_t *rk, uint32_t rounds, reg *s) {
        const aes_vec_tables &T = aes_vec_tab;
        reg k = V::load(rk);
        for (int b = 0; b < N; ++b) s[b] = V::x(basis(T.dec_in_lo, T.dec_in_hi, s[b]), k);
        for (uint32_t r = 1; r < rounds; ++r) {
            k = V::load(rk + 16 * r);
            for (int b = 0; b < N; ++b) {
                reg io, jo;
                invert(s[b], io, jo);
                // InvMixColumns of the unshifted rows, row r: 14 z(r) +
                // 11 z(r+1) + 13 z(r+2) + 9 z(r+3).
                const reg t0 = V::x(V::look(out(T.de_u, T.de_t, io, jo), t(kDecRows[0])),
                                    V::look(out(T.db_u, T.db_t, io, jo), t(kDecRows[1])));
                const reg t1 = V::x(V::look(out(T.dd_u, T.dd_t, io, jo), t(kDecRows[2])),
                                    V::look(out(T.d9_u, T.d9_t, io, jo), t(kDecRows[3])));
                s[b] = V::x(V::x(t0, t1), k);
            }
        }
        k = V::load(rk + 16 * rounds);
        for (int b = 0; b < N; ++b) {
            reg io, jo;
            invert(s[b], io, jo);
            s[b] = V::x(V::look(out(T.dbo_u, T.dbo_t, io, jo), t(kDecRows[0])), k);
        }
    }

    AES_VEC_INLINE reg splat_byte(uint8_t v) {
        uint8_t b[16];
        memset(b, v, sizeof b);
        return V::load(b);
    }
};

// GF(2^8) doubling without a branch, for the key schedule's InvMixColumns.
inline uint8_t xtime(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ (0x1bu & vsup_ct_mask_bit(a >> 7)));
}

// InvMixColumns of one 16-byte round key, in place.
inline void inv_mix_key(uint8_t *k) {
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = k + 4 * c;
        uint8_t a[4], a2[4], a4[4], a8[4];
        for (int r = 0; r < 4; ++r) {
            a[r] = col[r];
            a2[r] = xtime(a[r]);
            a4[r] = xtime(a2[r]);
            a8[r] = xtime(a4[r]);
        }
        for (int r = 0; r < 4; ++r) {
            const int r1 = (r + 1) & 3, r2 = (r + 2) & 3, r3 = (r + 3) & 3;
            col[r] = static_cast<uint8_t>((a8[r] ^ a4[r] ^ a2[r]) ^ (a8[r1] ^ a2[r1] ^ a[r1]) ^
                                          (a8[r2] ^ a4[r2] ^ a[r2]) ^ (a8[r3] ^ a[r3]));
        }
    }
}

// The schedule in place: FIPS-197 round keys in, vector round keys out.
template <class V>
AES_VEC_INLINE void prepare(aes_key_schedule *ks, int decrypt) {
    using C = Core<V>;
    using reg = typename V::reg;
    const aes_vec_tables &T = aes_vec_tab;
    const uint32_t nr = ks->rounds > 14 ? 14 : ks->rounds;
    uint8_t *rk = reinterpret_cast<uint8_t *>(ks->rk);
    uint8_t k[15][16];
    if (decrypt) {
        for (uint32_t r = 0; r <= nr; ++r) memcpy(k[r], rk + 16 * (nr - r), 16);
        for (uint32_t r = 1; r < nr; ++r) inv_mix_key(k[r]);
    } else {
        memcpy(k, rk, 16 * (nr + 1));
    }
    const reg fold = C::splat_byte(decrypt ? T.dec_fold : T.enc_fold);
    for (uint32_t r = 0; r < nr; ++r) {
        reg v = decrypt ? C::basis(T.dec_in_lo, T.dec_in_hi, V::load(k[r]))
                        : C::basis(T.enc_in_lo, T.enc_in_hi, V::load(k[r]));
        if (decrypt || r > 0) v = V::x(v, fold);
        V::store(rk + 16 * r, v);
    }
    // The last round works in the byte basis: only the S-box constant.
    const reg last = V::load(k[nr]);
    V::store(rk + 16 * nr, decrypt ? last : V::x(last, C::splat_byte(0x63)));
    vesk_SW_memset(k, 0, sizeof k);
}

}  // namespace aes_vec

#endif
