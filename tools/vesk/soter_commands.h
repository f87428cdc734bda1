// `vesk soter …` and the SOTER pieces of `vesk km`: the device's SOTER
// attestation key (ATTK) and device id, the SOTER tags of a new key, and
// the signed JSON statements SOTER keys give in place of plain signatures
// and public keys.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "km_commands.h"

namespace vesk::cli {

void add_soter_commands(CLI::App &soter, const GlobalOptions &global);

// `vesk km generate --soter …`: the SOTER tags of a new key.
struct SoterSpec {
    bool soter = false, counter = false, finger = false;
    uint32_t uid = 0;
    std::string common_key;  // a key blob file: its key signs the public-key statement
    CLI::Option *uid_opt = nullptr, *common_key_opt = nullptr, *counter_opt = nullptr, *finger_opt = nullptr;

    void add(CLI::App *c);
    // Appends the tags (nothing without --soter); throws Failure(…, 2) for
    // SOTER options without --soter or on a key that is not RSA.
    void append(km::Params &p, const std::string &algorithm) const;
};

// A SOTER key's blob carries its SOTER record after the key material (the
// header's plugin length is not 0).
bool is_soter_blob(const km::Bytes &blob);

// A statement as FINISH and EXPORT_KEY answer it for a SOTER key:
// {u32 JSON length, JSON text, signature}. Throws Failure for anything else.
struct SoterStatement {
    std::string json;
    km::Bytes signature;  // empty when the key names no signer
};
SoterStatement split_statement(const km::Bytes &answer);

// HAL 3.1 and a CONFIGURE for this run: EXPORT_KEY then answers a SOTER
// key's public key as its signed statement.
void use_statement_exports(Session &s);

// Posts a fingerprint result for operation `handle`, as the fingerprint
// application does when the user's finger was just recognised.
void post_fingerprint(Session &s, uint64_t handle, uint64_t finger_id = 1);

// The ATTK's public key as a DER SubjectPublicKeyInfo (SOTER_EXPORT_ATTK_PUBLIC).
km::Bytes export_attk(Session &s);

}  // namespace vesk::cli
