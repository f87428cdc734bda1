// Passwords on the command line: from a file, from an option (for scripts;
// visible to other users in the process list), else from standard input,
// without echo when it is a terminal.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "io.h"

namespace vesk::cli {

// One password a subcommand needs. `name` is the option stem: "password"
// gives --password and --password-file, "current-password" gives
// --current-password and --current-password-file.
struct PasswordSource {
    std::string name, text, file;
    CLI::Option *text_opt = nullptr, *file_opt = nullptr;

    void add(CLI::App *c, const std::string &name, const std::string &what);
    bool given() const;
    // True when the password will come from standard input.
    bool from_stdin() const { return !given(); }
    // The password: the file's contents without one trailing line end, the
    // option's text, or one line of standard input; on a terminal the
    // prompt goes to standard error and nothing is echoed, and `confirm`
    // asks a second time and insists on the same answer.
    Bytes read(const std::string &prompt, bool confirm = false) const;
};

}  // namespace vesk::cli
