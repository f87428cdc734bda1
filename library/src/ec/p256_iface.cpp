/*
 * The P-256 slots E1..E8: key pairs, ECDH, ECDSA, the conversion of digest
 * bytes to an element, the on-curve test, and two random helpers.
 *
 * Results: 0 success; SW_CRYPTO_FAILURE (1) for a refused value, a failed
 * random source or an invalid signature; SW_CRYPTO_ERR_INVALID_ARG (16) for
 * a null record. The random helpers answer -1 for their failures. Every
 * record written is canonical: values below their modulus, word 8 zero.
 * None of these logs.
 */
#include "ec/p256.h"
#include "support/endian.h"

extern "C" {

uint32_t vesk_SW_ECC_keypair_generate(p256_affine *pub, p256_elem *priv) {
    if (pub == nullptr || priv == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    p256_scalar d;
    p256_xy q;
    if (p256_keypair(&d, &q) != 0) return SW_CRYPTO_FAILURE;
    p256_words_to_elem(priv, d.w);
    p256_words_to_elem(&pub->x, q.x.w);
    p256_words_to_elem(&pub->y, q.y.w);
    pub->infinity = 0;
    vesk_SW_memset(&d, 0, sizeof d);
    return SW_CRYPTO_SUCCESS;
}

uint32_t vesk_SW_ECC_ECDH_shared_key_derive(p256_affine *shared, const p256_elem *priv, const p256_affine *peer) {
    if (shared == nullptr || priv == nullptr || peer == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    return p256_ecdh(shared, priv, peer) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

uint32_t vesk_SW_ECC_ECDSA_sign(const p256_elem *e, const p256_elem *d, p256_signature *sig) {
    if (e == nullptr || d == nullptr || sig == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    // A refused key (1) and a failed random source (-1) are both failures.
    return p256_ecdsa_sign(sig, e, d) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

uint32_t vesk_SW_ECC_ECDSA_verify(const p256_elem *e, const p256_affine *q, const p256_signature *sig) {
    if (e == nullptr || q == nullptr || sig == nullptr) return SW_CRYPTO_ERR_INVALID_ARG;
    return p256_ecdsa_verify(e, q, sig) == 0 ? SW_CRYPTO_SUCCESS : SW_CRYPTO_FAILURE;
}

p256_elem *vesk_SW_ECC_binary_to_bigval(p256_elem *out, const uint8_t *bytes, uint32_t len) {
    if (out == nullptr) return out;
    for (int i = 0; i < 9; ++i) out->w[i] = 0;
    if (bytes == nullptr) return out;
    // A longer input keeps its leftmost 32 bytes (the ECDSA rule for long
    // digests); the last byte taken is the least significant.
    const uint32_t take = len < 32 ? len : 32;
    for (uint32_t i = 0; i < take; ++i) {
        const uint32_t place = take - 1 - i;
        out->w[place / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (place % 4));
    }
    return out;
}

int32_t vesk_SW_ECC_random_bit_flip(uint8_t *buffer, size_t len) {
    if (buffer == nullptr || len == 0) return SW_CRYPTO_ERR_INVALID_ARG;
    uint8_t draw[16];
    if (vesk_SW_random(draw, sizeof draw) != SW_CRYPTO_SUCCESS) return -1;
    uint64_t value = vsup_load_le64(draw);
    const uint8_t bit = static_cast<uint8_t>(1u << (draw[8] & 7u));

    // value mod len by shift and subtract: no division, and neither the
    // index nor the flipped byte shows in the timing.
    const uint64_t m = len;
    uint64_t rem = 0;
    for (int i = 63; i >= 0; --i) {
        const uint64_t top = rem >> 63;
        rem = (rem << 1) | ((value >> i) & 1u);
        const uint64_t diff = rem - m;
        const uint64_t borrow = ((~rem & m) | (~(rem ^ m) & diff)) >> 63;
        const uint64_t take = 0u - (top | (borrow ^ 1u));
        rem = (diff & take) | (rem & ~take);
    }
    for (size_t i = 0; i < len; ++i) {
        const uint64_t x = static_cast<uint64_t>(i) ^ rem;
        const uint8_t hit = static_cast<uint8_t>(0u - ((~x & (x - 1u)) >> 63));
        buffer[i] = static_cast<uint8_t>(buffer[i] ^ (bit & hit));
    }
    vesk_SW_memset(draw, 0, sizeof draw);
    return 0;
}

int32_t vesk_SW_ECC_point_on_curve(const p256_affine *point) {
    if (point == nullptr) return 0;
    if (point->infinity != 0) return 1;
    p256_xy a;
    p256_reduce(a.x.w, &point->x, p256_p);
    p256_reduce(a.y.w, &point->y, p256_p);
    return p256_on_curve(&a) != 0 ? 1 : 0;
}

int32_t vesk_SW_ECC_get_random(void *buffer, uint32_t len) {
    if (buffer == nullptr || len == 0) return -1;
    return vesk_SW_random(buffer, len) == SW_CRYPTO_SUCCESS ? 0 : -1;
}

}  // extern "C"
