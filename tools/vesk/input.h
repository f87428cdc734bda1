// What subcommands read: small inputs (blobs, handles, nonces, MACs, raw
// keys) whole, and data of any size as a stream of pieces, so memory stays
// bounded by a piece whatever the input's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io.h"

namespace vesk::cli {

// The largest small input read whole: far above any blob or key this
// client makes, far below what would strain memory.
constexpr size_t kSmallInputLimit = 1u << 20;

// The whole of a small input ("-": standard input). Throws Failure naming
// the path when it cannot be read, is a directory or exceeds `limit`.
Bytes read_input(const std::string &path, size_t limit = kSmallInputLimit);

// A file or standard input ("-") read in pieces; with `hex` the text is
// decoded (whitespace allowed between bytes) as it streams by.
class InputStream {
public:
    // Opens the input; throws Failure naming it (`what`: the option, for
    // hex errors) when it cannot be opened or is a directory.
    InputStream(const std::string &path, bool hex, std::string what);
    ~InputStream();
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;

    // Fills up to `max` bytes; fewer only at the end of the input, 0 after
    // it. Throws Failure on a read error or bad hex.
    size_t read(uint8_t *out, size_t max);

private:
    size_t read_raw(uint8_t *out, size_t max);

    std::string path_, what_;
    int fd_ = -1;
    bool own_ = false, hex_ = false, eof_ = false;
    int high_ = -1;  // hex: the first digit of a byte not yet complete
    uint64_t offset_ = 0;
    std::vector<uint8_t> text_;  // hex: the text before decoding
};

}  // namespace vesk::cli
