// The words and bytes every subcommand shares: the one error type they
// report with, hex text both ways, and what may be shown of outside input
// in a message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::cli {

using Bytes = std::vector<uint8_t>;

// What ends a subcommand: the message goes to stderr after "vesk: ", the
// process exits with `code` (1: the operation failed, 2: bad usage).
struct Failure : std::runtime_error {
    explicit Failure(const std::string &what, int code = 1) : std::runtime_error(what), code(code) {}
    int code;
};

// Hex with optional whitespace between bytes; throws Failure(…, 2) naming
// `what` on anything else.
Bytes parse_hex(const std::string &text, const std::string &what);
std::string to_hex(const Bytes &data);
std::string to_hex(const uint8_t *data, size_t n);

// Data that is either raw bytes or hex text: a file holding only hex digits
// and whitespace (an even count of digits) is taken as hex. Key blobs always
// start with their binary magic, so a blob is never mistaken for hex.
Bytes decode_maybe_hex(const Bytes &data);

Bytes text_bytes(const std::string &s);

// A hex digit's value (-1 for anything else), and the whitespace hex text
// may hold between bytes.
int hex_digit(char c);
bool hex_space(char c);

// At most `limit` characters of outside input, quoted, with every byte that
// is not printable ASCII written as \xNN, and "..." when cut: what an
// error message may show of it.
std::string excerpt(const std::string &text, size_t limit = 32);

// A message made safe for a terminal: control characters (C0, DEL and the
// C1 range) and bytes that are not UTF-8 become \xNN; the rest is kept.
std::string printable(const std::string &message);

}  // namespace vesk::cli
