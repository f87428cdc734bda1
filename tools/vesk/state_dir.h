// The state directory as vesk keeps it: the device's own files (the device
// secret, the replay-protected medium under rpmb/, ...) and vesk's under
// client/ (the root of trust, the lock, recovered outputs, the manifest).
//
// The manifest, client/manifest, lists what the directory is known to
// hold. vesk writes it when it makes the directory (or first meets one
// without it) and adds to it after each run, so a later run can tell a
// damaged directory from a new one: every blob made under it depends on
// the root of trust, the device secret and the replay-protected medium,
// and making them anew would silently turn all of them invalid.
//
//   vesk state directory 1
//   client/root-of-trust
//   device/secret
//   rpmb
#pragma once

#include <filesystem>

namespace vesk::cli {

// Throws Failure "state directory … is damaged: … is missing" when the
// manifest lists something that is gone.
void check_state_dir(const std::filesystem::path &dir);

// Writes the manifest anew when it lacks something the directory now holds.
void record_state_dir(const std::filesystem::path &dir);

}  // namespace vesk::cli
