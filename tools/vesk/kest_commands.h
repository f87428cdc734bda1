// `vesk kest …`: the provisioning application's commands, each a thin
// layer between the command line and one or a few kest commands in one
// load of kest (the lock state lasts for that load only, so the commands
// that need it take --lock or --unlock).
#pragma once

#include <CLI/CLI.hpp>

#include "km_commands.h"

namespace vesk::cli {

void add_kest_commands(CLI::App &kest, const GlobalOptions &global);

// kest's status word as text: "status 8 (not allowed: ...)".
std::string kest_status_text(uint32_t status);

}  // namespace vesk::cli
