// One run of the simulated device for one command: boot the stand-in on the
// state directory, load tessera, run the boot chain (SET_ROT with the state
// directory's own root of trust), hand out the Keymaster and Gatekeeper
// clients, and shut everything down at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "client/client.h"
#include "client/gk_client.h"
#include "client/kest_client.h"
#include "client/km_client.h"
#include "kernel/kernel.h"

namespace vesk::cli {

// --state, else $VESK_STATE, else $XDG_DATA_HOME/vesk, else ~/.local/share/vesk.
std::filesystem::path default_state_dir();

struct SessionOptions {
    std::filesystem::path state_dir;
    bool echo_logs = false;  // the application's log lines on stderr
    bool kest = false;       // load kest (no boot chain) instead of tessera
    // A fault plan for the stand-in's devices (faults.h's text form), for
    // trying out how vesk copes with failing storage: $VESK_FAULTS.
    std::string fault_plan;
};

class Session {
public:
    // Throws Failure when the device cannot be brought up.
    explicit Session(const SessionOptions &options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    km::Keymaster &km() { return *km_; }
    km::Gatekeeper &gk() { return *gk_; }
    kernel::Kernel &kernel() { return *kernel_; }
    kernel::App &tessera() { return *app_; }
    kest::Kest &kest() { return *kest_; }
    // The normal-world memory commands travel in; kest hashes buffers there.
    client::Arena &arena() { return *arena_; }
    const std::filesystem::path &state_dir() const { return state_dir_; }
    // The root of trust given to SET_ROT; `created` when this run made it.
    const km::Bytes &root_of_trust() const { return rot_; }
    bool root_of_trust_created() const { return rot_created_; }

    // "replay-protected storage damaged: rpmb/4b4d5442/00000010 is missing"
    // or "replay-protected storage failed: …" when the medium failed during
    // this run; empty otherwise. What a person needs instead of the status
    // the failure turned into inside tessera.
    std::string storage_problem() const;

    // Unloads the application; true when it left cleanly (no leaks, fully unloaded).
    // The destructor does this too when it was not called.
    bool shutdown(std::string *problem = nullptr);

private:
    void start(const SessionOptions &options);
    void lock_state_dir();
    void load_root_of_trust();

    std::filesystem::path state_dir_;
    int lock_fd_ = -1;
    km::Bytes rot_;
    bool rot_created_ = false;
    std::unique_ptr<kernel::Kernel> kernel_;
    std::unique_ptr<client::Arena> arena_;
    std::unique_ptr<client::Client> nw_;
    client::Buffer request_, response_;  // in arena_, kept for every command
    kernel::App *app_ = nullptr;
    kernel::KObjectPtr cmd_;
    std::unique_ptr<km::Keymaster> km_;
    std::unique_ptr<km::Gatekeeper> gk_;
    std::unique_ptr<kest::Kest> kest_;
    bool down_ = false;
};

}  // namespace vesk::cli
