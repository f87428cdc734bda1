/*
 * Moves byte strings between the program and files or the standard streams, and converts them to
 * and from hex text. Errors leave as Failure, with code 2 for bad usage or malformed hex and code
 * 1 for failed input or output.
 */
#include "io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vesk::cli {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A full count here may mean only that stdio buffered the data, so write_output also checks the
// flush or the close.
void write_all(FILE *f, const uint8_t *p, size_t n, const std::string &name) {
    if (n != 0 && std::fwrite(p, 1, n, f) != n) throw Failure("cannot write " + name + ": " + std::strerror(errno));
}

}  // namespace

Bytes read_input(const std::string &path) {
    if (path == "-") {
        Bytes out;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) out.insert(out.end(), buf, buf + n);
        // fread returns 0 both at the end of input and on an error; ferror tells them apart.
        if (std::ferror(stdin)) throw Failure("cannot read standard input");
        return out;
    }
    std::error_code ec;
    // Opening a directory can succeed on Linux and fail only when read, hence the separate test.
    // With the error_code overload a missing path yields false instead of throwing, and the open
    // below reports it.
    if (std::filesystem::is_directory(path, ec)) throw Failure("cannot read " + path + ": it is a directory");
    std::ifstream f(path, std::ios::binary);
    if (!f) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    Bytes out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) throw Failure("cannot read " + path);
    return out;
}

void write_output(const std::string &path, const Bytes &data, bool hex) {
    std::string text;
    const uint8_t *p = data.data();
    size_t n = data.size();
    if (hex) {
        text = to_hex(data) + "\n";
        p = reinterpret_cast<const uint8_t *>(text.data());
        n = text.size();
    }
    if (path == "-") {
        if (!hex && isatty(STDOUT_FILENO))
            throw Failure("not writing binary data to a terminal: give -o FILE or --hex", 2);
        write_all(stdout, p, n, "standard output");
        if (std::fflush(stdout) != 0) throw Failure("cannot write standard output");
        return;
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw Failure("cannot create " + path + ": " + std::strerror(errno));
    // The file is closed before the exception travels on; otherwise a failed write would leak it.
    try {
        write_all(f, p, n, path);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    // Closing flushes the buffer, so an error such as a full disk may first show here.
    if (std::fclose(f) != 0) throw Failure("cannot write " + path + ": " + std::strerror(errno));
}

Bytes parse_hex(const std::string &text, const std::string &what) {
    Bytes out;
    // Holds the first digit of a pair, or -1 between bytes. For "4f" it becomes 4, then 4 << 4 |
    // 15 gives 0x4f. Whitespace is skipped only between bytes, so "4 f" throws.
    int high = -1;
    for (char c : text) {
        if (is_space(c) && high < 0) continue;
        const int v = hex_value(c);
        if (v < 0) throw Failure(what + ": not hex: \"" + text + "\"", 2);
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

std::string to_hex(const Bytes &data) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * data.size());
    for (uint8_t b : data) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Empty input, an odd digit count or one foreign character returns the data untouched: "12"
// becomes the single byte 0x12, while "123" stays three bytes.
Bytes decode_maybe_hex(const Bytes &data) {
    size_t digits = 0;
    for (uint8_t b : data) {
        if (is_space(static_cast<char>(b))) continue;
        if (hex_value(static_cast<char>(b)) < 0) return data;
        ++digits;
    }
    if (digits == 0 || digits % 2 != 0) return data;
    return parse_hex(std::string(data.begin(), data.end()), "hex input");
}

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

}  // namespace vesk::cli
