// Where a subcommand's output goes, so that an output is whole or absent.
//
// The target is checked before any command reaches tessera: a file goes to
// an unnamed temporary file in the target's folder, which takes the
// target's name only once everything was written and flushed, so a failed
// or killed run never leaves part of an output at the target and never
// destroys the file that was there; standard output ("-") and targets that
// are not regular files (a terminal, a pipe, a device such as /dev/full)
// are written in place; binary data is never written to a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "io.h"

namespace vesk::cli {

enum class OutputKind {
    Data,     // a new file gets the usual permissions (0666 less the umask)
    Private,  // key blobs, password handles, tokens: a new file is 0600
    Text,     // text such as PEM: as Data, and a terminal may show it
};

class Output {
public:
    // Throws Failure naming the target when it cannot be written (exit 1),
    // or for binary data to a terminal (exit 2).
    Output(const std::string &path, bool hex, OutputKind kind = OutputKind::Data);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Throws Failure naming the target when the bytes cannot be written.
    void write(const uint8_t *data, size_t n);
    void write(const Bytes &data) { write(data.data(), data.size()); }
    // Hex text gets its line end; everything is flushed to the medium and a
    // temporary file takes the target's name. Throws Failure as write does.
    void commit();

    // Bytes reach the target as they are written (no temporary file).
    bool in_place() const { return in_place_; }
    // "standard output" or the path, for messages.
    const std::string &name() const { return name_; }

private:
    void put(const uint8_t *data, size_t n);
    [[noreturn]] void fail(int err) const;

    std::string name_;
    std::filesystem::path target_, temp_name_;
    int fd_ = -1;
    bool hex_ = false, in_place_ = false, own_fd_ = false, unnamed_ = false, committed_ = false;
};

// Bytes tessera handed out that their output could not take, kept under
// <state_dir>/client/recovered/<file_name> (mode 0600). The path written,
// or an empty path when even that failed (`problem` then says why).
std::filesystem::path save_recovered(const std::filesystem::path &state_dir, const std::string &file_name,
                                     const Bytes &data, std::string *problem);

}  // namespace vesk::cli

namespace vesk::cli {

// Output held back until it may reach its target: decrypted data before
// the tag is verified, when the target cannot be replaced afterwards
// (standard output, a pipe). An unnamed file in $TMPDIR (else /tmp), so
// memory stays bounded and nothing is left behind; mode 0600.
class Spool {
public:
    Spool();  // throws Failure when no such file can be made
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    void write(const uint8_t *data, size_t n);
    // Everything held, to `out` (not committed).
    void copy_to(Output &out);

private:
    int fd_ = -1;
};

}  // namespace vesk::cli
