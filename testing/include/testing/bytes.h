// Bytes, hex text and little-endian fields for the host-side tests of every
// tree: one vocabulary for building requests and reading responses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

using Bytes = std::vector<uint8_t>;

// Two lower-case hex digits a byte.
inline std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

// Hex text, two digits a byte in either case; a lone last digit is dropped.
// A character that is not a hex digit throws std::invalid_argument.
inline Bytes unhex(const std::string &text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Little-endian fields at a byte position.
inline uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The same inside a buffer: a field that does not fit reads 0 and is not
// written, so a short response fails the test's comparison, not the test.
inline bool fits(const Bytes &b, size_t at, size_t n) { return at <= b.size() && b.size() - at >= n; }
inline uint32_t get32(const Bytes &b, size_t at) { return fits(b, at, 4) ? get32(b.data() + at) : 0; }
inline uint64_t get64(const Bytes &b, size_t at) {
    return fits(b, at, 8) ? get32(b.data() + at) | static_cast<uint64_t>(get32(b.data() + at + 4)) << 32 : 0;
}
inline void put32(Bytes &b, size_t at, uint32_t v) {
    if (fits(b, at, 4)) put32(b.data() + at, v);
}

// The four bytes of v, to append to a request.
inline Bytes u32le(uint32_t v) {
    Bytes b(4);
    put32(b.data(), v);
    return b;
}

// Deterministic bytes for a seed (xorshift): no clock, no global state.
inline Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<uint8_t>(x);
    }
    return b;
}

}  // namespace vesk::test
