/*
 * PKCS#1 v1.5 padding (RFC 8017, 7.2 and 9.2) over k' = ceil(modBits/8)
 * bytes, and the table of digest sizes and DigestInfo prefixes it signs
 * with:
 *
 *   type 2 (encryption):  00 02 PS 00 M    PS: k' - len - 3 random non-zero bytes
 *   type 1 (signature):   00 01 FF..FF 00 prefix M   at least 8 bytes of FF
 *
 * Hash identifier 1 signs the message as given, without a prefix. Only type
 * 2 is decoded; signatures are verified by encoding the expected block and
 * comparing. The decoding runs in constant time: the block is the output of
 * the private operation, and a decoder that branched on its bytes would
 * tell an attacker which of his ciphertexts were well padded.
 */
#include "rsa/rsa.h"
#include "core/sw_support.h"

namespace {

constexpr uint32_t kMinPadding = 8;
constexpr uint32_t kOverhead = 3 + kMinPadding;  // 00 type PS 00, PS at least 8 bytes
// Zero draws in a row after which the random source counts as broken (a
// working one gets there with probability 2^-2048).
constexpr uint32_t kMaxZeroDraws = 256;

uint32_t block_bytes(uint32_t mod_bits) { return (mod_bits + 7) / 8; }

}  // namespace

extern "C" {

const vesk_SW_RSA_hash_record vesk_SW_RSA_hash_info[VESK_SW_RSA_HASH_RECORDS] = {
    {0, 0, {0}},
    {0, 0, {0}},
    {20, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {32, 19, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00,
              0x04, 0x20}},
    {28, 19, {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00,
              0x04, 0x1c}},
    {48, 19, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00,
              0x04, 0x30}},
    {64, 19, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00,
              0x04, 0x40}},
    {16, 18, {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04,
              0x10}},
};

uint32_t vesk_SW_RSA_digest_len(uint32_t hash) {
    return hash >= SW_HASH_ALG_SHA1 && hash <= SW_HASH_ALG_MD5 ? vesk_SW_RSA_hash_info[hash].digest_len : 0;
}

uint32_t vesk_SW_RSA_nonzero_fill(uint8_t *buf, uint32_t len) {
    if (buf == nullptr) return len == 0 ? SW_RSA_SUCCESS : SW_RSA_FAILURE;
    for (uint32_t i = len; i-- > 0;) {
        for (uint32_t draws = 0; buf[i] == 0; ++draws) {
            if (draws == kMaxZeroDraws || vesk_SW_random(&buf[i], 1) != 0) return SW_RSA_FAILURE;
        }
    }
    return SW_RSA_SUCCESS;
}

uint32_t vesk_SW_RSA_pkcs1_v15_encode(const uint8_t *msg, uint32_t len, uint32_t type, uint32_t mod_bits,
                                      uint32_t hash, uint8_t *out, uint32_t *capacity) {
    if ((msg == nullptr && len != 0) || out == nullptr || capacity == nullptr || *capacity == 0) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    const uint32_t k = block_bytes(mod_bits);
    uint32_t prefix_len = 0;
    if (type == 2) {
        if (k < kOverhead || len > k - kOverhead) return SW_RSA_ERR_MSG_TOO_LONG;
    } else if (type == 1) {
        if (hash < SW_HASH_ALG_NONE || hash > SW_HASH_ALG_MD5) return SW_RSA_ERR_UNSUPPORTED;
        prefix_len = vesk_SW_RSA_hash_info[hash].prefix_len;
        if (k < prefix_len + kOverhead || len > k - kOverhead - prefix_len) return SW_RSA_ERR_MSG_TOO_LONG;
    } else {
        return SW_RSA_ERR_UNSUPPORTED;
    }
    if (*capacity < k) {
        *capacity = k;
        return SW_RSA_ERR_SIZE;
    }

    const uint32_t pad_len = k - 3 - prefix_len - len;
    uint8_t *pad = out + 2;
    if (type == 2) {
        if (vesk_SW_random(pad, pad_len) != 0 || vesk_SW_RSA_nonzero_fill(pad, pad_len) != 0) {
            vesk_SW_memset(pad, 0, pad_len);
            return SW_RSA_FAILURE;
        }
    } else {
        if (hash != SW_HASH_ALG_NONE) {
            if (msg == nullptr || len == 0) return SW_RSA_ERR_INVALID_ARG;
            if (len != vesk_SW_RSA_hash_info[hash].digest_len) return SW_RSA_ERR_SIZE;
        }
        vesk_SW_memset(pad, 0xff, pad_len);
    }
    out[0] = 0x00;
    out[1] = static_cast<uint8_t>(type);
    out[2 + pad_len] = 0x00;
    vesk_SW_memcpy(out + 3 + pad_len, vesk_SW_RSA_hash_info[type == 1 ? hash : 0].prefix, prefix_len);
    vesk_SW_memcpy(out + 3 + pad_len + prefix_len, msg, len);
    *capacity = k;
    return SW_RSA_SUCCESS;
}

uint32_t vesk_SW_RSA_pkcs1_v15_decode(uint8_t *block, uint32_t len, uint32_t type, uint32_t mod_bits,
                                      uint8_t *out, uint32_t *capacity) {
    if (block == nullptr || len == 0 || out == nullptr || capacity == nullptr || *capacity == 0) {
        return SW_RSA_ERR_INVALID_ARG;
    }
    if (type != 2) return SW_RSA_FAILURE;
    const uint32_t k = block_bytes(mod_bits);
    if (len > k || k < kOverhead || len < kOverhead) return SW_RSA_FAILURE;

    // Public from here: len and *capacity. Secret: every byte of the block.
    uint32_t good = vsup_ct_mask_eq(block[0], 0x00) & vsup_ct_mask_eq(block[1], 0x02);
    uint32_t found = 0, separator = 0;
    for (uint32_t i = 2; i < len; ++i) {
        const uint32_t zero = vsup_ct_mask_eq(block[i], 0x00);
        separator = vsup_ct_select(~found & zero, i, separator);
        found |= zero;
    }
    good &= found;
    good &= ~vsup_ct_mask_lt(separator, 2 + kMinPadding);
    // With a separator found, message_len is at most len - 11.
    const uint32_t message_len = len - 1 - separator;
    const uint32_t room = *capacity;
    good &= ~vsup_ct_mask_lt(room, message_len);

    vesk_SW_ct_shift_left(block, len, separator + 1);
    const uint32_t most = room < len - kOverhead ? room : len - kOverhead;
    vesk_SW_ct_copy_prefix(out, block, most, message_len, good);
    *capacity = vsup_ct_select(good, message_len, room);
    return vsup_ct_select(good, SW_RSA_SUCCESS, SW_RSA_FAILURE);
}

}  // extern "C"
