// The options of `vesk km generate` and `import`: what the new key allows
// and to whom it is bound, as a Keymaster parameter list.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "km_options.h"

namespace vesk::cli {

struct KeySpec {
    std::string algorithm;
    uint32_t size = 0;
    uint64_t exponent = 65537;
    std::string curve;
    std::vector<std::string> modes, paddings, digests, purposes;
    uint32_t min_mac = 0, max_uses = 0, min_seconds = 0;
    bool caller_nonce = false, no_auth = false, auth_required = false;
    // Binding to a Gatekeeper user.
    std::vector<std::string> secure_ids, auth_types;
    std::string sid_handle;
    uint32_t auth_timeout = 0;
    AppBinding binding;
    OutputOption out;
    CLI::Option *size_opt = nullptr, *exponent_opt = nullptr, *curve_opt = nullptr, *min_mac_opt = nullptr,
                *max_uses_opt = nullptr, *min_seconds_opt = nullptr;
    CLI::Option *sid_handle_opt = nullptr, *timeout_opt = nullptr;

    // `algorithm_required`: -a must be given (generate; import reads an
    // RSA or EC key file's algorithm from the file).
    void add(CLI::App *c, bool algorithm_required = true);
    // `key_bits`: the imported key's size, 0 for generation; `key_curve`:
    // an imported EC key's curve. Throws Failure(…, 2) for options that do
    // not go together.
    km::Params params(uint32_t key_bits, std::optional<uint32_t> key_curve = std::nullopt) const;
};

// The words --padding takes at generate and import.
std::vector<std::string> key_padding_words();

}  // namespace vesk::cli
