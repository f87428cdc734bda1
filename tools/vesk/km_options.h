// What the key subcommands share: the options several of them take, and
// the words they fail with when tessera or its storage refuses.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "client/km_client.h"
#include "input.h"
#include "output.h"
#include "session.h"

namespace vesk::cli {

// The application id and data a key may be bound to.
struct AppBinding {
    std::string app_id, app_data;
    CLI::Option *id_opt = nullptr, *data_opt = nullptr;

    void add(CLI::App *c);
    bool has_id() const { return id_opt->count() > 0; }
    bool has_data() const { return data_opt->count() > 0; }
    void append(km::Params &p) const;
};

// A key blob to read (-k), binary or hex, from a file or standard input.
struct BlobInput {
    std::string path;
    void add(CLI::App *c);
    km::Bytes read() const { return decode_maybe_hex(read_input(path)); }
};

// -o/--out and --hex.
struct OutputOption {
    std::string path = "-";
    bool hex = false;
    void add(CLI::App *c, const std::string &what);
    // Checks and prepares the target (output.h).
    std::unique_ptr<Output> open(OutputKind kind = OutputKind::Data) const {
        return std::make_unique<Output>(path, hex, kind);
    }
};

// -i/--in and --hex-input.
struct DataInput {
    std::string path = "-";
    bool hex = false;
    void add(CLI::App *c, const std::string &what);
    std::unique_ptr<InputStream> open() const { return std::make_unique<InputStream>(path, hex, "--in"); }
};

// Standard input can feed only one of a command's inputs.
void one_stdin(std::initializer_list<const std::string *> paths);

// "0x0123456789abcdef".
std::string key_id_text(uint64_t id);

// Why `what` failed with `status`, in words a person can act on: the
// storage when it failed during this run, a hint for a refused blob, what
// the key allows when it refused a mode, padding, digest or MAC length.
std::string refusal(const Session &s, const std::string &what, int32_t status,
                    const std::optional<km::KeyCharacteristics> &key);
// Throws Failure(refusal(…)) unless status is 0.
void check(const Session &s, int32_t status, const std::string &what,
           const std::optional<km::KeyCharacteristics> &key = std::nullopt);

}  // namespace vesk::cli
