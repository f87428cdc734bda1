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

    km::Params aad_params;
    if (req.aad != nullptr) aad_params.push_back(km::P(km::kTagAssociatedData, *req.aad));
    bool aad_sent = req.aad == nullptr;

    size_t pos = 0;
    while (pos < req.input.size()) {
        const size_t n = std::min(kPieceSize, req.input.size() - pos);
        const km::Bytes piece(req.input.begin() + static_cast<std::ptrdiff_t>(pos),
                              req.input.begin() + static_cast<std::ptrdiff_t>(pos + n));
        km::UpdateResult u;
        r.status = km.update(begun.handle, aad_sent ? km::Params{} : aad_params, piece, &u);
        if (r.status == 0 && (u.consumed == 0 || u.consumed > n)) {
            km.abort(begun.handle);
            r.status = kNoProgress;
        }
        if (r.status != 0) {
            r.step = "UPDATE";
            return r;
        }
        aad_sent = true;
        r.output.insert(r.output.end(), u.output.begin(), u.output.end());
        pos += u.consumed;
    }

    km::Bytes tail;
    r.status = km.finish(begun.handle, aad_sent ? km::Params{} : aad_params, {}, req.signature, &tail);
    if (r.status != 0) {
        r.step = "FINISH";
        r.output.clear();
        return r;
    }
    r.output.insert(r.output.end(), tail.begin(), tail.end());
    return r;
}

}  // namespace vesk::cli
