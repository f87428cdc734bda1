// The options of `vesk km generate` and `import`: what the new key allows
// and to whom it is bound, as a Keymaster parameter list.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "km_options.h"

namespace vesk::cli {

struct KeySpec {
    std::string algorithm;
    uint32_t size = 0;
    std::vector<std::string> modes, paddings, digests, purposes;
    uint32_t min_mac = 0, max_uses = 0, min_seconds = 0;
    bool caller_nonce = false, no_auth = false, auth_required = false;
    // Binding to a Gatekeeper user.
    std::vector<std::string> secure_ids, auth_types;
    std::string sid_handle;
    uint32_t auth_timeout = 0;
    AppBinding binding;
    OutputOption out;
    CLI::Option *size_opt = nullptr, *min_mac_opt = nullptr, *max_uses_opt = nullptr, *min_seconds_opt = nullptr;
    CLI::Option *sid_handle_opt = nullptr, *timeout_opt = nullptr;

    void add(CLI::App *c);
    // `key_bytes`: the imported key's length, 0 for generation. Throws
    // Failure(…, 2) for options that do not go together.
    km::Params params(size_t key_bytes) const;
};

}  // namespace vesk::cli
