#include "km_commands.h"

#include "attest_commands.h"

#include <cstdlib>

namespace vesk::cli {

SessionOptions GlobalOptions::session() const {
    SessionOptions s;
    s.state_dir = state_dir.empty() ? default_state_dir() : std::filesystem::path(state_dir);
    s.echo_logs = verbose;
    if (const char *plan = std::getenv("VESK_FAULTS"); plan != nullptr) s.fault_plan = plan;
    return s;
}

void add_km_commands(CLI::App &km, const GlobalOptions &g) {
    add_key_commands(km, g);
    add_data_commands(km, g);
    add_attest_command(km, g);
}

}  // namespace vesk::cli
