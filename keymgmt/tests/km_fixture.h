// Key commands end to end: tessera (probe build) on a fresh boot with its
// root of trust set, spoken to through the normal-world Keymaster client.
//
// Names: KeymasterTest::km() is the client; the helpers below run the
// common command sequences and fail the test on an unexpected status.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/km_client.h"
#include "hooks/km_hooks_framing.h"
#include "km_test_support.h"

namespace vesk::test {

using km::Bytes;
using km::P;
using km::Params;
using km::Pbool;

// Keymaster results the key tests expect (kInsufficientBuffer is in
// km_test_support.h).
constexpr int32_t kUnsupportedKeyFormat = -17;
constexpr int32_t kInvalidInputLength = -21;
constexpr int32_t kNotAuthenticated = -26;
constexpr int32_t kInvalidHandle = -28;
constexpr int32_t kVerificationFailed = -30;
constexpr int32_t kTooManyOperations = -31;
constexpr int32_t kInvalidKeyBlob = -33;
constexpr int32_t kMaxOpsExceeded = -56;

constexpr uint32_t kPasswordType = 1;     // the password authenticator's type
constexpr size_t kBlobHeaderSize = 395;   // a key blob's header
constexpr uint32_t kBlobParamsEnd = 319;  // the header's parameter fields end here

class KeymasterTest : public KmTest {
protected:
    void SetUp() override {
        KmTest::SetUp();
        load_tessera();
        set_root_of_trust();
    }

    // SET_ROT with the fixture's root of trust (once per load).
    void set_root_of_trust() { ASSERT_EQ(km().set_root_of_trust(kRootOfTrust), 0); }

    // After reload()/reboot(): the client speaks to the new load.
    km::Keymaster &km() {
        if (!client_) {
            client_ = std::make_unique<km::Keymaster>(
                [this](const km::Bytes &request, size_t response_len) -> std::optional<km::Bytes> {
                    Rsp r = send(request, response_len);
                    if (r.invoke_result != 0) return std::nullopt;
                    return r.bytes;
                });
        }
        return *client_;
    }

    // A transport over normal-world buffers whose request, while tessera
    // runs the command, is at *live: for a client that changes its request
    // behind tessera's back.
    km::Transport racing_transport(uint8_t **live) {
        return [this, live](const km::Bytes &request, size_t response_len) -> std::optional<km::Bytes> {
            auto obj = legacy(tessera());
            auto req = arena->alloc(request.size());
            req.fill(request);
            auto rsp = arena->alloc(response_len);
            *live = req.data();
            const int32_t invoked = nw->command(obj, req, rsp);
            *live = nullptr;
            if (invoked != 0) return std::nullopt;
            return rsp.bytes();
        };
    }

    // Bytes of tessera's heap in use (the hook answers its result at 4 and
    // the count at 8).
    uint32_t heap_in_use() {
        Rsp r = send(Req(KM_HOOK_HEAP_IN_USE), 16);
        EXPECT_EQ(r.status(0), 0);
        EXPECT_EQ(r.u32(4), 0u);
        return r.u32(8);
    }

    km::Bytes generate(const km::Params &params) {
        km::Bytes blob;
        EXPECT_EQ(km().generate_key(params, &blob), 0);
        return blob;
    }
    km::Bytes import(const km::Params &params, const km::Bytes &key) {
        km::Bytes blob;
        EXPECT_EQ(km().import_key(params, km::kFormatRaw, key, &blob), 0);
        return blob;
    }

    // BEGIN, one UPDATE per piece, FINISH; the output of all three steps.
    // Statuses go to *status (0 when every step succeeded).
    km::Bytes run(uint32_t purpose, const km::Bytes &blob, const km::Params &begin_params,
                  const std::vector<km::Bytes> &pieces, const km::Bytes &signature = {},
                  int32_t *status = nullptr, km::Bytes *nonce = nullptr) {
        km::BeginResult b;
        int32_t st = km().begin(purpose, blob, begin_params, &b);
        km::Bytes out;
        if (st == 0) {
            if (nonce) *nonce = b.nonce;
            for (const auto &piece : pieces) {
                km::UpdateResult u;
                st = km().update(b.handle, {}, piece, &u);
                if (st != 0) break;
                out.insert(out.end(), u.output.begin(), u.output.end());
            }
        }
        if (st == 0) {
            km::Bytes fin;
            st = km().finish(b.handle, {}, {}, signature, &fin);
            out.insert(out.end(), fin.begin(), fin.end());
        }
        if (status) *status = st;
        else EXPECT_EQ(st, 0);
        return out;
    }

    static inline const km::Bytes kRootOfTrust = {'t', 'e', 's', 't', ' ', 'r', 'o', 'o', 't'};

private:
    std::unique_ptr<km::Keymaster> client_;
};

}  // namespace vesk::test
