#include "operation.h"

#include <algorithm>
#include <memory>
#include <cstring>
#include <vector>

#include "key_text.h"

namespace vesk::cli {

namespace {

// Not a Keymaster code: tessera took none of an UPDATE's input, which would
// loop for ever; reported as a failure of that step.
constexpr int32_t kNoProgress = -1000000;

class Running {
public:
    Running(km::Keymaster &km, uint64_t handle) : km_(km), handle_(handle) {}
    ~Running() {
        if (live_) km_.abort(handle_);
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    // tessera ended the operation itself (FINISH, or a failed UPDATE).
    void ended() { live_ = false; }

private:
    km::Keymaster &km_;
    uint64_t handle_;
    bool live_ = true;
};

}  // namespace

std::function<size_t(uint8_t *, size_t)> reader_of(const km::Bytes &b) {
    auto pos = std::make_shared<size_t>(0);
    return [&b, pos](uint8_t *out, size_t max) {
        const size_t n = std::min(max, b.size() - *pos);
        if (n != 0) std::memcpy(out, b.data() + *pos, n);
        *pos += n;
        return n;
    };
}

std::string failure_text(const OperationResult &r) {
    if (r.status == kNoProgress) return r.step + " took none of the input";
    return r.step + " answered " + status_text(r.status);
}

OperationResult run_operation(km::Keymaster &km, const OperationRequest &req, const DataStream &data,
                              const BeforeFinish &before_finish) {
    OperationResult r;
    km::BeginResult begun;
    r.status = km.begin(req.purpose, req.blob, req.begin_params, &begun);
    if (r.status != 0) {
        r.step = "BEGIN";
        return r;
    }
    r.nonce = begun.nonce;
    // Whatever throws from here on (a token, a reader, the writer) leaves
    // through the ABORT of `running`.
    Running running(km, begun.handle);

    km::Params first;  // what goes with the first UPDATE or FINISH only
    if (req.per_use_token) first.push_back(km::P(km::kTagAuthToken, req.per_use_token(begun.handle)));
    bool first_sent = first.empty();
    auto take_first = [&](km::Params p) {
        if (!first_sent) p.insert(p.begin(), first.begin(), first.end());
        first_sent = true;
        return p;
    };

    std::vector<uint8_t> piece(kPieceSize);
    km::UpdateResult u;
    auto update = [&](const km::Params &params, const uint8_t *in, size_t n) {
        r.status = km.update(begun.handle, params, in, n, &u);
        if (r.status == 0 && (u.consumed > n || (n != 0 && u.consumed == 0))) r.status = kNoProgress;
        if (r.status != 0) {
            // tessera ended the operation on its failure, not on ours.
            if (r.status != kNoProgress) running.ended();
            r.step = "UPDATE";
            return false;
        }
        if (!u.output.empty()) data.output(u.output.data(), u.output.size());
        return true;
    };

    // Associated data first, in as many UPDATEs as it needs.
    if (data.aad) {
        for (size_t n; (n = data.aad(piece.data(), piece.size())) > 0;) {
            const km::Params p = take_first({km::P(km::kTagAssociatedData, km::Bytes(piece.data(), piece.data() + n))});
            if (!update(p, nullptr, 0)) return r;
            if (n < piece.size()) break;
        }
    }

    size_t held = 0;  // bytes of `piece` tessera has not taken yet
    bool more = true;
    while (more || held > 0) {
        if (more) {
            const size_t want = piece.size() - held;
            const size_t n = data.input(piece.data() + held, want);
            held += n;
            more = n == want;
        }
        if (held == 0) break;
        if (!update(take_first({}), piece.data(), held)) return r;
        held -= u.consumed;
        if (held != 0) std::memmove(piece.data(), piece.data() + u.consumed, held);
    }

    if (before_finish) before_finish(begun.handle);
    km::Bytes tail;
    r.status = km.finish(begun.handle, take_first({}), {}, req.signature, &tail);
    running.ended();  // FINISH ends the operation whatever it answers
    if (r.status != 0) {
        r.step = "FINISH";
        return r;
    }
    if (!tail.empty()) data.output(tail.data(), tail.size());
    return r;
}

OperationResult run_operation(km::Keymaster &km, const OperationRequest &req, const BeforeFinish &before_finish) {
    km::Bytes out;
    DataStream data;
    data.input = reader_of(req.input);
    if (req.aad != nullptr) data.aad = reader_of(*req.aad);
    data.output = [&out](const uint8_t *p, size_t n) { out.insert(out.end(), p, p + n); };
    OperationResult r = run_operation(km, req, data, before_finish);
    if (r.status == 0) r.output = std::move(out);
    return r;
}

}  // namespace vesk::cli
