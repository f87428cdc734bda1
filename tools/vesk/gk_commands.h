// `vesk gk …`: Gatekeeper password enrolment, verification and deletion,
// and the user authentication the key subcommands borrow from it.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "km_commands.h"
#include "password.h"

namespace vesk::cli {

void add_gk_commands(CLI::App &gk, const GlobalOptions &global);

// A u64 as decimal or 0x-prefixed hex; throws Failure(…, 2) naming `option`.
uint64_t parse_u64(const std::string &text, const std::string &option);

// "0x0123456789abcdef (81985529216486895)".
std::string secure_id_text(uint64_t id);

// What a Gatekeeper status means to a person: "wrong password",
// "throttled: retry in N ms", else the Keymaster error as status_text.
std::string gk_status_text(int32_t status);

// The password handle in a file (binary or hex), checked for its size.
km::Bytes read_password_handle(const std::string &path, const std::string &option);

// --user-id, --handle and the password of a key subcommand. Each run is a
// fresh load of tessera, whose auth-token key is drawn per load, so the
// token is asked for in the run that uses it.
struct UserAuth {
    uint32_t user_id = 0;
    std::string handle_path;
    PasswordSource password;
    CLI::Option *user_opt = nullptr, *handle_opt = nullptr;

    void add(CLI::App *c);
    // True when the key subcommand is to authenticate; throws Failure(…, 2)
    // on a password or user id without a handle.
    bool wanted() const;
    // Reads the handle and the password (before the device boots).
    void prepare();
    // GK_VERIFY with `challenge`; the token, or Failure naming `what`.
    km::Bytes token(Session &s, uint64_t challenge, const std::string &what) const;

    km::Bytes handle, secret;
};

}  // namespace vesk::cli
