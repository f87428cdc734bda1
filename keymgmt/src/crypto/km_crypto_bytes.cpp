/*
 * The adapter's pure byte helpers: byte-order reversal for the big-endian
 * fields tessera meets (the auth token's timestamp and authenticator type,
 * the RSA public exponent) and PKCS#7 block padding for the AES back end.
 *
 * PKCS#7 over 16-byte blocks: p = 16 - (length mod 16) bytes of value p
 * are appended (a whole block of 0x10 when the length is already a
 * multiple of 16); unpadding takes the last byte as p and requires the
 * last p bytes to equal it.
 */
#include "km_crypto.h"
#include "support/ct.h"
#include "support/endian.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kBlock = 16;
constexpr int32_t kBadPadding = -1;

}  // namespace

VESK_BEGIN_C

// The value whose little-endian bytes are value's big-endian ones.
uint32_t km_to_be32(uint32_t value) {
    uint8_t bytes[4];
    vsup_store_be32(bytes, value);
    return vsup_load_le32(bytes);
}

uint64_t km_to_be64(uint64_t value) {
    uint8_t bytes[8];
    vsup_store_be64(bytes, value);
    return vsup_load_le64(bytes);
}

uint32_t km_from_be32(uint32_t value) { return km_to_be32(value); }

uint64_t km_from_be64(uint64_t value) { return km_to_be64(value); }

int32_t km_pkcs7_pad(uint8_t *buffer, uint32_t *len) {
    const uint32_t pad = kBlock - (*len % kBlock);
    for (uint32_t i = 0; i < pad; ++i) buffer[*len + i] = static_cast<uint8_t>(pad);
    *len += pad;
    return 0;
}

// The pad bytes are decrypted data: they decide the result only through
// masks, and every byte of the last block is read whatever they hold, so
// neither time nor memory access tells how much of the padding was right.
int32_t km_pkcs7_unpad(uint8_t *buffer, uint32_t *len) {
    const uint32_t n = *len;
    if (n == 0) return kBadPadding;  // callers never pass one, but nothing is read before the buffer
    const uint32_t pad = buffer[n - 1];
    const uint32_t in_range = vsup_ct_mask_le(1, pad) & vsup_ct_mask_le(pad, kBlock) & vsup_ct_mask_le(pad, n);
    const uint32_t window = n < kBlock ? n : kBlock;
    uint32_t diff = 0;
    for (uint32_t i = 1; i <= window; ++i) diff |= (buffer[n - i] ^ pad) & vsup_ct_mask_le(i, pad);
    // As before: a pad value in range shortens the length even when a pad
    // byte then differs.
    *len = n - (pad & in_range);
    // Whether the padding was right is the one thing the caller learns.
    if (vsup_ct_declassify(in_range & vsup_ct_mask_zero(diff))) return 0;
    // The pad value is the message's last byte: the failure is logged
    // without it.
    vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", __func__, (unsigned)__LINE__, (int)kBadPadding);
    return kBadPadding;
}

VESK_END_C
