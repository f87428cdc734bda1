// One Keymaster operation from BEGIN to FINISH, the way every data
// subcommand and the demo run it: associated data and input go to tessera
// in UPDATE-sized pieces as they are read, and output leaves as it comes,
// so memory is bounded by a piece whatever the size of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "client/km_client.h"

namespace vesk::cli {

struct OperationRequest {
    uint32_t purpose = 0;
    km::Bytes blob;
    km::Params begin_params;  // modes, padding, nonce, MAC length, application id and data
    km::Bytes input;
    const km::Bytes *aad = nullptr;  // goes before the first piece of input
    km::Bytes signature;             // FINISH's signature (VERIFY)
    // Keys that check a token per operation: called with the handle BEGIN
    // gave; the token it returns goes with the first UPDATE (or FINISH). It
    // may throw, after which the operation is aborted.
    std::function<km::Bytes(uint64_t handle)> per_use_token;
};

// Data that streams through an operation instead of the request's input,
// associated data and the result's output. A reader fills up to `max`
// bytes, fewer only at the end and 0 after it; an absent `aad` means none.
// Readers and the writer may throw; the operation is aborted first.
struct DataStream {
    std::function<size_t(uint8_t *out, size_t max)> input, aad;
    std::function<void(const uint8_t *data, size_t n)> output;
};

struct OperationResult {
    int32_t status = 0;
    std::string step;  // "BEGIN", "UPDATE" or "FINISH" when status is not 0
    km::Bytes output;  // empty when the output was streamed
    km::Bytes nonce;   // from BEGIN (ENCRYPT)
};

// Input and associated data go out in pieces of at most this many bytes.
constexpr size_t kPieceSize = 32768;

// A DataStream reader over a buffer the caller keeps.
std::function<size_t(uint8_t *out, size_t max)> reader_of(const km::Bytes &b);

// "UPDATE answered KM_ERROR_… (-n)", or why the step could not go on.
std::string failure_text(const OperationResult &r);

// A failed UPDATE has already ended the operation in tessera; any other
// failure after BEGIN is followed by an ABORT so no handle stays behind.
// `before_finish`, when given, is called with the handle just before FINISH
// (a SOTER key's fingerprint result is posted then); it may throw, after
// which the operation is aborted.
using BeforeFinish = std::function<void(uint64_t handle)>;
OperationResult run_operation(km::Keymaster &km, const OperationRequest &req, const DataStream &data,
                              const BeforeFinish &before_finish = nullptr);
// The request's own input and associated data; the output collected.
OperationResult run_operation(km::Keymaster &km, const OperationRequest &req,
                              const BeforeFinish &before_finish = nullptr);

}  // namespace vesk::cli
