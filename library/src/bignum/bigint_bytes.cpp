/*
 * Numbers from and to big-endian bytes and hexadecimal text.
 *
 * Loading clears all 129 words, places the bytes and lowers `used` past zero
 * top words but keeps it at least 1 (a zero read from bytes has `used` 1);
 * the sign is left as it was. Text is hexadecimal only and never negative.
 */
#include "bignum/bigint.h"
#include "core/sw_support.h"

namespace {

// Characters a hexadecimal text is counted over (two per byte of a full
// number, and one more so that the parity of a longer text shows).
constexpr uint32_t kMaxTextChars = 2 * VESK_BIGINT_BYTES + 1;

int32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

uint32_t vesk_SW_BIGINT_read_unsigned_bin(vesk_bigint *a, const uint8_t *bytes, uint32_t len) {
    if (a == nullptr || bytes == nullptr || len == 0) return SW_RSA_ERR_INVALID_ARG;
    if (len > VESK_BIGINT_BYTES) return SW_RSA_ERR_SIZE;
    for (uint32_t i = 0; i < VESK_BIGINT_LIMBS; ++i) a->limbs[i] = 0;
    // Byte i counted from the end lands in word i / 4 at bit 8 x (i mod 4).
    for (uint32_t i = 0; i < len; ++i) a->limbs[i / 4] |= static_cast<uint32_t>(bytes[len - 1 - i]) << (8 * (i % 4));
    int32_t used = static_cast<int32_t>((len + 3) / 4);
    while (used > 1 && a->limbs[used - 1] == 0) --used;
    a->used = used;
    return SW_RSA_SUCCESS;
}

uint32_t vesk_SW_BIGINT_hex_to_bytes(uint8_t *out, uint32_t capacity, const char *text, uint32_t *count) {
    if (out == nullptr || capacity == 0 || text == nullptr || count == nullptr) return SW_RSA_ERR_INVALID_ARG;
    vesk_SW_memset(out, 0, capacity);
    *count = 0;
    uint32_t chars = 0;
    while (chars < kMaxTextChars && text[chars] != '\0') ++chars;
    // An odd count puts the first digit in the low nibble of byte 0.
    uint32_t nibble = chars & 1u;
    for (uint32_t i = 0; text[i] != '\0' && nibble < 2 * capacity; ++i) {
        int32_t d = hex_digit(text[i]);
        if (d < 0) return 1;
        out[nibble / 2] |= static_cast<uint8_t>((nibble & 1u) ? d : d << 4);
        ++nibble;
        *count = (nibble + 1) / 2;
    }
    return SW_RSA_SUCCESS;
}

uint32_t vesk_SW_BIGINT_read_radix(vesk_bigint *a, const char *text, uint32_t radix) {
    if (a == nullptr || text == nullptr || text[0] == '-') return SW_RSA_ERR_INVALID_ARG;
    if (radix != 16) return SW_RSA_ERR_UNSUPPORTED;
    uint8_t bytes[VESK_BIGINT_BYTES];
    uint32_t count = 0;
    uint32_t rc = vesk_SW_BIGINT_hex_to_bytes(bytes, sizeof bytes, text, &count);
    if (rc == SW_RSA_SUCCESS) {
        // An empty text gives no bytes, which the load refuses with 6.
        rc = vesk_SW_BIGINT_read_unsigned_bin(a, bytes, count);
    } else {
        rc = SW_RSA_ERR_UNSUPPORTED;
    }
    // The text may have been key material.
    vesk_SW_memset(bytes, 0, sizeof bytes);
    return rc;
}

uint32_t vesk_SW_BIGINT_to_unsigned_bin(const vesk_bigint *a, uint8_t *out, const uint32_t *capacity) {
    if (a == nullptr || a->used < 0 || a->used > static_cast<int32_t>(VESK_BIGINT_LIMBS)) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    uint32_t len = vesk_SW_BIGINT_unsigned_bin_size(a);
    if (len == 0) return SW_RSA_SUCCESS;
    if (out == nullptr || capacity == nullptr) return SW_RSA_ERR_INVALID_ARG;
    uint32_t room = *capacity;
    for (uint32_t i = 0; i < len; ++i) {
        if (room == 0) return SW_RSA_ERR_NO_MEMORY;
        --room;
        uint32_t pos = len - 1 - i;  // byte index counted from the least significant end
        out[i] = static_cast<uint8_t>(a->limbs[pos / 4] >> (8 * (pos % 4)));
    }
    return SW_RSA_SUCCESS;
}

}  // extern "C"
