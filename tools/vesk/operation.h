// One Keymaster operation from BEGIN to FINISH over a whole input, the way
// every data subcommand and the demo run it.
#pragma once

#include <functional>
#include <string>

#include "client/km_client.h"

namespace vesk::cli {

struct OperationRequest {
    uint32_t purpose = 0;
    km::Bytes blob;
    km::Params begin_params;  // modes, padding, nonce, MAC length, application id and data
    km::Bytes input;
    const km::Bytes *aad = nullptr;  // sent with the first piece of input (or with FINISH)
    km::Bytes signature;             // FINISH's signature (VERIFY)
    // Keys that check a token per operation: called with the handle BEGIN
    // gave; the token it returns goes with the first UPDATE (or FINISH). It
    // may throw, after which the operation is aborted.
    std::function<km::Bytes(uint64_t handle)> per_use_token;
};

struct OperationResult {
    int32_t status = 0;
    std::string step;  // "BEGIN", "UPDATE" or "FINISH" when status is not 0
    km::Bytes output;
    km::Bytes nonce;  // from BEGIN (ENCRYPT)
};

// Input goes out in pieces of at most this many bytes.
constexpr size_t kPieceSize = 16384;

// "UPDATE answered KM_ERROR_… (-n)", or why the step could not go on.
std::string failure_text(const OperationResult &r);

// A failed UPDATE has already ended the operation in tessera; any other
// failure after BEGIN is followed by an ABORT so no handle stays behind.
OperationResult run_operation(km::Keymaster &km, const OperationRequest &req);

}  // namespace vesk::cli
