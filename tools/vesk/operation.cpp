/*
 * Drives a Keymaster operation through BEGIN, UPDATE and FINISH, feeding the input in bounded
 * pieces and gathering the output. The handle from BEGIN ties the later calls together, and extra
 * parameters wait for whichever call follows it first. Keymaster errors come back as a status and
 * step, which failure_text turns into a message.
 */
#include "operation.h"

#include <algorithm>

#include "key_text.h"

namespace vesk::cli {

namespace {

// Not a Keymaster code: tessera took none of an UPDATE's input, which would
// loop for ever; reported as a failure of that step.
constexpr int32_t kNoProgress = -1000000;

}  // namespace

std::string failure_text(const OperationResult &r) {
    if (r.status == kNoProgress) return r.step + " took none of the input";
    return r.step + " answered " + status_text(r.status);
}

OperationResult run_operation(km::Keymaster &km, const OperationRequest &req) {
    OperationResult r;
    km::BeginResult begun;
    r.status = km.begin(req.purpose, req.blob, req.begin_params, &begun);
    if (r.status != 0) {
        r.step = "BEGIN";
        return r;
    }
    r.nonce = begun.nonce;

    km::Params first_params;  // what goes with the first UPDATE or FINISH only
    if (req.aad != nullptr) first_params.push_back(km::P(km::kTagAssociatedData, *req.aad));
    if (req.per_use_token) {
        try {
            first_params.push_back(km::P(km::kTagAuthToken, req.per_use_token(begun.handle)));
        } catch (...) {
            km.abort(begun.handle);
            throw;
        }
    }
    // Starts true when nothing is waiting to be sent. With empty input the loop is skipped and
    // FINISH carries the parameters.
    bool first_sent = first_params.empty();

    size_t pos = 0;
    while (pos < req.input.size()) {
        // 40000 bytes go out as 16384, 16384 and 7232 when fully consumed; the rest of a partly
        // consumed piece is sent again.
        const size_t n = std::min(kPieceSize, req.input.size() - pos);
        const km::Bytes piece(req.input.begin() + static_cast<std::ptrdiff_t>(pos),
                              req.input.begin() + static_cast<std::ptrdiff_t>(pos + n));
        km::UpdateResult u;
        r.status = km.update(begun.handle, first_sent ? km::Params{} : first_params, piece, &u);
        // A count above n would move pos past bytes never sent. The call itself succeeded, so the
        // operation is ended here by hand.
        if (r.status == 0 && (u.consumed == 0 || u.consumed > n)) {
            km.abort(begun.handle);
            r.status = kNoProgress;
        }
        if (r.status != 0) {
            r.step = "UPDATE";
            return r;
        }
        first_sent = true;
        r.output.insert(r.output.end(), u.output.begin(), u.output.end());
        pos += u.consumed;
    }

    km::Bytes tail;
    r.status = km.finish(begun.handle, first_sent ? km::Params{} : first_params, {}, req.signature, &tail);
    if (r.status != 0) {
        r.step = "FINISH";
        // Earlier output is unusable once the final check fails, for instance on a GCM tag
        // mismatch.
        r.output.clear();
        return r;
    }
    r.output.insert(r.output.end(), tail.begin(), tail.end());
    return r;
}

}  // namespace vesk::cli
