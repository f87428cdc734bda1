// Base64 encoding and decoding (km_base64.h). Sizes are worked out in 64
// bits, so no input length can wrap a check.
#include "km_base64.h"

#include "vesk/runtime.h"

namespace {

constexpr uint32_t kTooLarge = 0xBFFFFFFEu;
constexpr uint32_t kSigned = 0x80000000u;
const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool overlap(const void *a, uint64_t a_len, const void *b, uint64_t b_len) {
    const uint64_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + b_len && y < x + a_len;
}

bool fail(uint8_t *reason, uint8_t why, const char *text) {
    vesk_log_printf(VESK_LOG_ERROR, "\"%s\"", text);
    *reason = why;
    return false;
}

// The checks encoder and decoder share.
bool arguments_usable(const void *input, uint32_t input_len, const void *output, uint32_t output_size,
                      uint64_t needed, uint8_t *reason) {
    if (input == nullptr || output == nullptr || input_len == 0)
        return fail(reason, KM_BASE64_FAIL_ARGUMENT, "Input buffers are not properly allocated.");
    if (input_len >= kTooLarge) return fail(reason, KM_BASE64_FAIL_SIZE, "Input buffer is to large.");
    if (output_size < needed) return fail(reason, KM_BASE64_FAIL_SIZE, "Output buffer is to small.");
    if ((input_len & kSigned) != 0 || (output_size & kSigned) != 0 ||
        overlap(input, input_len, output, output_size))
        return fail(reason, KM_BASE64_FAIL_ARGUMENT, "Invalid Input parameter.");
    return true;
}

int32_t symbol_value(const char *alphabet, char c) {
    for (int32_t i = 0; i < 64; ++i)
        if (alphabet[i] == c) return i;
    return -1;
}

}  // namespace

VESK_BEGIN_C

uint64_t km_base64_encoded_size(uint64_t n) { return 4 * ((n + 2) / 3) + 1; }

char *EncodeBase64(const uint8_t *input, uint32_t input_len, char *output, uint32_t output_size,
                   uint32_t alphabet, uint8_t *reason) {
    vesk_log_printf(VESK_LOG_INFO, "\"EncodeBase64. nInLen: %u, nOutLen: %u\"", (unsigned)input_len,
                    (unsigned)output_size);
    if (reason == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "\"Invalid Input parameter. Fail reason is NULL.\"");
        return nullptr;
    }
    if (!arguments_usable(input, input_len, output, output_size, km_base64_encoded_size(input_len), reason))
        return nullptr;
    const bool url = alphabet == KM_BASE64_URL;
    const char *symbols = url ? kUrl : kStandard;
    uint32_t at = 0;
    for (uint32_t i = 0; i < input_len; i += 3) {
        const uint32_t left = input_len - i;
        const uint32_t group = (uint32_t)input[i] << 16 | (left > 1 ? (uint32_t)input[i + 1] << 8 : 0) |
                               (left > 2 ? input[i + 2] : 0);
        const uint32_t count = left >= 3 ? 4 : left + 1;  // symbols that carry data
        for (uint32_t s = 0; s < 4; ++s) {
            if (s < count) output[at++] = symbols[(group >> (18 - 6 * s)) & 0x3f];
            else if (!url) output[at++] = '=';
        }
    }
    output[at] = '\0';
    *reason = 0;
    return output;
}

uint32_t DecodeBase64(const char *input, uint32_t input_len, uint8_t *output, uint32_t output_size,
                      uint32_t alphabet, uint8_t *reason) {
    vesk_log_printf(VESK_LOG_INFO, "\"DecodeBase64. Input Len: %u, Output Len: %u\"", (unsigned)input_len,
                    (unsigned)output_size);
    const bool url = alphabet == KM_BASE64_URL;
    vesk_log_printf(VESK_LOG_INFO, url ? "\"Using base64Url Alphabet\"" : "\"Using base64 Alphabet\"");
    if (reason == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "\"Invalid Input parameter. Fail reason is NULL.\"");
        return 0;
    }
    if (!arguments_usable(input, input_len, output, output_size, 0, reason)) return 0;
    const char *alphabet_symbols = url ? kUrl : kStandard;
    uint64_t symbols = 0, padding = 0;
    for (uint32_t i = 0; i < input_len; ++i) {
        if (input[i] == '=') {
            ++padding;
        } else if (symbol_value(alphabet_symbols, input[i]) >= 0) {
            if (padding != 0) {
                fail(reason, KM_BASE64_FAIL_ARGUMENT, "Invalid Input parameter. Padding characters embedded.");
                return 0;
            }
            ++symbols;
        }
    }
    if (padding > 2 || (url && padding != 0)) {
        vesk_log_printf(VESK_LOG_ERROR, "\"Invalid number of padding characters. Found: %u\"", (unsigned)padding);
        *reason = KM_BASE64_FAIL_SIZE;
        return 0;
    }
    if (url && symbols % 4 >= 2) padding = 4 - symbols % 4;  // the padding URL-safe text leaves out
    if ((symbols + padding) % 4 != 0) {
        fail(reason, KM_BASE64_FAIL_SIZE, "Invalid Input length, is not a multiple of 4.");
        return 0;
    }
    const uint64_t decoded = 3 * (symbols + padding) / 4 - padding;
    if (output_size < decoded) {
        fail(reason, KM_BASE64_FAIL_SIZE, "Output buffer is to small to hold result.");
        return 0;
    }
    uint32_t group = 0, filled = 0, at = 0;
    for (uint32_t i = 0; i < input_len; ++i) {
        const int32_t v = symbol_value(alphabet_symbols, input[i]);
        if (v < 0) continue;
        group = group << 6 | static_cast<uint32_t>(v);
        if (++filled == 4) {
            for (int32_t s = 16; s >= 0; s -= 8) output[at++] = static_cast<uint8_t>(group >> s);
            group = 0;
            filled = 0;
        }
    }
    // A last group of two or three symbols gives one or two bytes.
    for (uint32_t s = 1; s < filled; ++s) output[at++] = static_cast<uint8_t>(group >> (6 * filled - 8 * s));
    *reason = 0;
    return at;
}

VESK_END_C
