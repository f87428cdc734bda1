/*
 * Values from and to text and bytes, and random values, for the curve
 * library.
 *
 * Texts: hexadecimal (read from its end, four bits a digit) and decimal
 * (read from its start, six digits at a time); tab and space are skipped,
 * anything else is refused. Bytes: big-endian. The byte conversions carry
 * private keys, so they run without branches on the bytes; the texts are
 * curve parameters.
 *
 * Random values are drawn straight into the limbs (the random bytes in
 * memory order), which fixes how many bytes each draw takes: 4 L for
 * ostra_random_limbs, 4 (T + 1) per candidate of ostra_random_below, T
 * being the limb that holds the modulus's top bit.
 */
#include "ec/ecc_ostra.h"
#include "core/sw_support.h"

namespace {

uint32_t bounded_length(const char *text, uint32_t max_len) {
    uint32_t n = 0;
    while (n < max_len && text[n] != '\0') ++n;
    return n;
}

int32_t hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// out = out x k + c over `limbs` limbs (unsigned but for the top's sign
// test); -1 when the top limb turns negative.
int32_t mul_add_small(uint32_t *out, uint32_t limbs, uint32_t k, uint32_t c) {
    uint64_t carry = c;
    for (uint32_t i = 0; i < limbs; ++i) {
        carry += static_cast<uint64_t>(out[i]) * k;
        out[i] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    return carry != 0 || (out[limbs - 1] >> 31) != 0 ? -1 : 0;
}

}  // namespace

extern "C" {

int32_t ostra_from_hex(uint32_t *out, const char *text, uint32_t max_len, uint32_t limbs) {
    if (out == nullptr || text == nullptr || limbs == 0) return -1;
    for (uint32_t i = 0; i < limbs; ++i) out[i] = 0;
    uint32_t nibble = 0;
    int32_t rc = 0;
    for (uint32_t i = bounded_length(text, max_len); i-- > 0;) {
        const char ch = text[i];
        if (ch == ' ' || ch == '\t') continue;
        const int32_t d = hex_digit(ch);
        if (d < 0) return -1;
        if (nibble < 8 * limbs)
            out[nibble >> 3] |= static_cast<uint32_t>(d) << (4 * (nibble & 7));
        else if (d != 0)
            rc = -1;
        ++nibble;
    }
    if (out[limbs - 1] >> 31) rc = -1;
    return rc;
}

int32_t ostra_from_decimal(uint32_t *out, const char *text, uint32_t max_len, uint32_t limbs) {
    if (out == nullptr || text == nullptr || limbs == 0) return -1;
    for (uint32_t i = 0; i < limbs; ++i) out[i] = 0;
    const uint32_t n = bounded_length(text, max_len);
    uint32_t chunk = 0, factor = 1;
    int32_t rc = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char ch = text[i];
        if (ch == ' ' || ch == '\t') continue;
        if (ch < '0' || ch > '9') return -1;
        chunk = chunk * 10 + static_cast<uint32_t>(ch - '0');
        factor *= 10;
        if (factor == 1000000u) {
            rc |= mul_add_small(out, limbs, factor, chunk);
            chunk = 0;
            factor = 1;
        }
    }
    if (factor != 1) rc |= mul_add_small(out, limbs, factor, chunk);
    return rc;
}

int32_t ostra_from_bytes(uint32_t *out, const uint8_t *bytes, uint32_t limbs, uint32_t len) {
    if (out == nullptr || (bytes == nullptr && len != 0) || limbs == 0) return -1;
    for (uint32_t i = 0; i < limbs; ++i) out[i] = 0;
    uint32_t excess = 0;
    for (uint32_t j = 0; j < len; ++j) {  // j counts from the least significant byte
        const uint32_t byte = bytes[len - 1 - j];
        if (j < 4 * limbs)
            out[j >> 2] |= byte << (8 * (j & 3));
        else
            excess |= byte;
    }
    return ostra_fail_if(vsup_ct_mask_nonzero(excess) | vsup_ct_mask_bit(out[limbs - 1] >> 31));
}

int32_t ostra_to_bytes(uint8_t *out, uint32_t out_len, const uint32_t *a, uint32_t limbs) {
    if (out == nullptr || a == nullptr || limbs == 0) return -1;
    vesk_SW_memset(out, 0, out_len);
    uint32_t lost = 0;
    for (uint32_t j = 0; j < 4 * limbs; ++j) {
        const uint32_t byte = (a[j >> 2] >> (8 * (j & 3))) & 0xffu;
        if (j < out_len)
            out[out_len - 1 - j] = static_cast<uint8_t>(byte);
        else
            lost |= byte;
    }
    return ostra_fail_if(vsup_ct_mask_nonzero(lost) | vsup_ct_mask_bit(a[limbs - 1] >> 31));
}

int32_t ostra_load_value(uint32_t *out, const void *src, uint32_t len, uint32_t radix) {
    if (out == nullptr) return -1;
    if (src != nullptr) {
        switch (radix) {
        case 10: return ostra_from_decimal(out, static_cast<const char *>(src), len, OSTRA_LIMBS);
        case 16: return ostra_from_hex(out, static_cast<const char *>(src), len, OSTRA_LIMBS);
        case 256: return ostra_from_bytes(out, static_cast<const uint8_t *>(src), OSTRA_LIMBS, len);
        default: break;
        }
    }
    vesk_SW_memset(out, 0, 4 * OSTRA_LIMBS);
    return -1;
}

int32_t ostra_random_limbs(uint32_t *out, const ostra_modulus *rec) {
    if (out == nullptr || rec == nullptr || rec->limbs == 0 || rec->limbs > rec->capacity ||
        rec->limbs > OSTRA_LIMBS)
        return -1;
    return vesk_SW_random(out, 4 * static_cast<uint32_t>(rec->limbs)) == SW_CRYPTO_SUCCESS ? 0 : -1;
}

int32_t ostra_random_below(uint32_t *out, uint32_t minimum, const ostra_modulus *rec) {
    if (out == nullptr || !ostra_modulus_ready(rec) || rec->bits == 0) return -1;
    const uint32_t L = static_cast<uint32_t>(rec->limbs);
    const uint32_t top = (static_cast<uint32_t>(rec->bits) - 1) / 32;
    const uint32_t top_bits = static_cast<uint32_t>(rec->bits) - 32 * top;
    const uint32_t top_mask = top_bits == 32 ? 0xffffffffu : (1u << top_bits) - 1;
    (void)L;
    for (uint32_t i = 0; i < OSTRA_LIMBS; ++i) out[i] = 0;
    for (;;) {
        if (vesk_SW_random(out, 4 * (top + 1)) != SW_CRYPTO_SUCCESS) return -1;
        out[top] &= top_mask;
        // The verdict is the only thing the loop learns about the value.
        if (vsup_ct_declassify(~static_cast<uint32_t>(ostra_check_range(out, minimum, rec)))) return 0;
    }
}

}  // extern "C"
