#include "io.h"

#include <cstdio>

namespace vesk::cli {

namespace {

std::string escaped_byte(uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "\\x%02x", b);
    return s;
}

// Length of the UTF-8 sequence at s[i] when it is well formed and not a C1
// control (U+0080 to U+009F), else 0.
size_t utf8_length(const std::string &s, size_t i) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const uint8_t c = static_cast<uint8_t>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F)) return 0;
    return n;
}

}  // namespace

Bytes parse_hex(const std::string &text, const std::string &what) {
    Bytes out;
    out.reserve(text.size() / 2);
    int high = -1;
    for (char c : text) {
        if (hex_space(c) && high < 0) continue;
        const int v = hex_digit(c);
        if (v < 0) throw Failure(what + ": not hex: " + excerpt(text), 2);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) throw Failure(what + ": odd number of hex digits", 2);
    return out;
}

std::string to_hex(const uint8_t *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

std::string to_hex(const Bytes &data) { return to_hex(data.data(), data.size()); }

Bytes decode_maybe_hex(const Bytes &data) {
    size_t digits = 0;
    for (uint8_t b : data) {
        if (hex_space(static_cast<char>(b))) continue;
        if (hex_digit(static_cast<char>(b)) < 0) return data;
        ++digits;
    }
    if (digits == 0 || digits % 2 != 0) return data;
    return parse_hex(std::string(data.begin(), data.end()), "hex input");
}

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hex_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::string excerpt(const std::string &text, size_t limit) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(b));
        } else if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
        } else {
            out += escaped_byte(b);
        }
    }
    out.push_back('"');
    if (text.size() > limit) out += "...";
    return out;
}

std::string printable(const std::string &message) {
    std::string out;
    out.reserve(message.size());
    for (size_t i = 0; i < message.size();) {
        const uint8_t b = static_cast<uint8_t>(message[i]);
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const size_t n = b >= 0x80 ? utf8_length(message, i) : 0;
        if (n == 0) {
            out += escaped_byte(b);
            ++i;
        } else {
            out.append(message, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace vesk::cli
