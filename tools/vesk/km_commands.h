// `vesk km …`: the key subcommands, each a thin layer between the command
// line and one or a few Keymaster commands.
#pragma once

#include <CLI/CLI.hpp>

#include "session.h"

namespace vesk::cli {

// What every subcommand that boots the device needs from the top level.
struct GlobalOptions {
    std::string state_dir;  // empty: default_state_dir()
    bool verbose = false;
    SessionOptions session() const;
};

void add_km_commands(CLI::App &km, const GlobalOptions &global);

// The two halves: keys themselves (km_key_commands.cpp) and operations on
// data (km_data_commands.cpp).
void add_key_commands(CLI::App &km, const GlobalOptions &global);
void add_data_commands(CLI::App &km, const GlobalOptions &global);

}  // namespace vesk::cli
