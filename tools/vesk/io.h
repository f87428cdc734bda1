// Bytes in and out of the command line: files or the standard streams
// ("-"), hex text, and the one error type every subcommand reports with.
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

// "-" reads standard input. Throws Failure naming the path.
Bytes read_input(const std::string &path);
// "-" writes standard output. Binary data is not written to a terminal:
// the caller asks for hex instead. `hex` writes lowercase hex and a newline.
void write_output(const std::string &path, const Bytes &data, bool hex);

// Hex with optional whitespace between bytes; throws Failure(…, 2) naming
// `what` on anything else.
Bytes parse_hex(const std::string &text, const std::string &what);
std::string to_hex(const Bytes &data);

// Data that is either raw bytes or hex text: a file holding only hex digits
// and whitespace (an even count of digits) is taken as hex. Key blobs always
// start with their binary magic, so a blob is never mistaken for hex.
Bytes decode_maybe_hex(const Bytes &data);

Bytes text_bytes(const std::string &s);

}  // namespace vesk::cli
