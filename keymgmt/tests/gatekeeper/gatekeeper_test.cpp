// Gatekeeper end to end through command buffers: enrolment and
// re-enrolment, verification and its auth token (checked with OpenSSL under
// the auth-token key that GET_AUTH_TOKEN_KEY hands to the password
// authenticator), both retry schedules, throttling across reloads and
// reboots, memory-only handles, the wiped request, the test-mode
// biometric result, and the token unlocking a key bound to the user.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/gk_client.h"
#include "kernel/kernel.h"
#include "km_fixture.h"
#include "services/device/app_message_service.h"
#include "services/platform_services.h"
#include "services/storage/rpmb_device.h"

namespace vesk::test {
namespace {

const Bytes kRight = {'c', 'o', 'r', 'r', 'e', 'c', 't'};
const Bytes kWrong = {'w', 'r', 'o', 'n', 'g'};

Bytes text(const char *s) { return Bytes(s, s + std::strlen(s)); }

uint64_t le(const Bytes &b, size_t off, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | b[off + i];
    return v;
}

struct Record {
    uint32_t index = 0;
    uint32_t failures = 0;
    uint64_t last_ms = 0;
    uint64_t secure_user_id = 0;
    uint32_t user_id = 0;
    uint32_t signature_stored = 0;
    Bytes signature;
};

class GatekeeperTest : public KeymasterTest {
protected:
    void SetUp() override {
        KeymasterTest::SetUp();
        k->advance_clock(1000);  // an uptime of 0 refuses every verification
    }

    // The client over command buffers. The response buffer starts filled
    // with prefill; after each command the request buffer's bytes as
    // tessera left them are in last_request_after.
    km::Gatekeeper &gk() {
        if (!gk_) {
            gk_ = std::make_unique<km::Gatekeeper>(
                [this](const Bytes &request, size_t response_len) -> std::optional<Bytes> {
                    auto obj = legacy(tessera());
                    auto req = arena->alloc(request.size());
                    req.fill(request);
                    auto rsp = arena->alloc(response_len);
                    rsp.fill(Bytes(response_len, prefill));
                    const int32_t invoked = obj ? nw->command(obj, req, rsp) : -1;
                    last_request_after = req.bytes();
                    if (invoked != 0) return std::nullopt;
                    return rsp.bytes();
                });
        }
        return *gk_;
    }

    Bytes enroll(uint32_t uid, const Bytes &password) {
        Bytes handle;
        EXPECT_EQ(gk().enroll(uid, nullptr, nullptr, password, &handle), 0);
        return handle;
    }
    int32_t verify(uint32_t uid, const Bytes &handle, const Bytes &password, Bytes *token = nullptr,
                   uint64_t challenge = 0) {
        return gk().verify(uid, challenge, handle, password, token);
    }
    static uint64_t sid_of(const Bytes &handle) { return km::decode_password_handle(handle)->secure_user_id; }

    // The user's record (or the free one) as the partition cache holds it.
    Record record(uint32_t uid) {
        Rsp r = send(Req(kHookGkGetUid).u32(uid), 8 + 64);
        EXPECT_EQ(r.status(), 0);
        const Bytes b(r.bytes.begin() + 8, r.bytes.end());
        Record rec;
        rec.index = r.u32(4);
        rec.failures = static_cast<uint32_t>(le(b, 0, 4));
        rec.last_ms = le(b, 4, 8);
        rec.secure_user_id = le(b, 12, 8);
        rec.user_id = static_cast<uint32_t>(le(b, 20, 4));
        rec.signature_stored = static_cast<uint32_t>(le(b, 24, 4));
        rec.signature.assign(b.begin() + 28, b.begin() + 60);
        return rec;
    }
    // Puts a record for uid straight into the partition (signature bytes
    // all `fill`).
    void put_record(uint32_t uid, uint64_t sid, uint32_t failures, uint64_t last_ms) {
        ASSERT_EQ(send(Req(kHookGkPut).u32(uid).u64(sid).u32(failures).u64(last_ms).u32(1).u32(0x5A), 16).status(),
                  0);
    }

    // n wrong attempts, each answered kVerificationFailed (below the first
    // timeout).
    void fail(uint32_t uid, const Bytes &handle, int n) {
        for (int i = 0; i < n; ++i) {
            k->advance_clock(10);
            ASSERT_EQ(verify(uid, handle, kWrong), kVerificationFailed) << "attempt " << i + 1;
        }
    }

    // This load's auth-token key, as the password authenticator receives it.
    Bytes token_key() {
        Bytes wrapped;
        EXPECT_EQ(km().get_auth_token_key(kPasswordType, &wrapped), 0);
        auto m = services::unwrap_app_message(*services::platform_state(*k).secret, "gatekeeper", wrapped);
        EXPECT_TRUE(m.has_value());
        return m ? m->message : Bytes(32, 0);
    }

    // A new load of tessera on the same boot, or a new boot, each past the
    // storage gate (so the hooks see the partition, not an empty cache).
    void reload_tessera() {
        reload();
        set_root_of_trust();
        ASSERT_EQ(get_version().status(), 0);
    }
    void reboot_tessera() {
        reboot();
        set_root_of_trust();
        ASSERT_EQ(get_version().status(), 0);
    }

    uint8_t prefill = 0;
    Bytes last_request_after;

private:
    std::unique_ptr<km::Gatekeeper> gk_;
};

TEST_F(GatekeeperTest, EnrolAndVerifyIssueAHandleAndASignedToken) {
    const Bytes handle = enroll(7, kRight);
    auto h = km::decode_password_handle(handle);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->version, 0);
    EXPECT_NE(h->secure_user_id, 0u);
    EXPECT_EQ(h->flags, 0u) << "kept in replay-protected storage";
    EXPECT_EQ(h->salt, 0u);
    EXPECT_EQ(h->hardware_backed, 1);
    Record r = record(7);
    EXPECT_EQ(r.secure_user_id, h->secure_user_id);
    EXPECT_EQ(r.user_id, 7u);
    EXPECT_EQ(r.failures, 0u);
    EXPECT_EQ(r.signature_stored, 1u);
    EXPECT_EQ(r.signature, h->signature);

    // The response buffer arrives full of 0xFF: nothing of it may leak
    // into the token, least of all the authenticator id that keys match.
    prefill = 0xFF;
    k->advance_clock(1234);
    Bytes token;
    ASSERT_EQ(verify(7, handle, kRight, &token, 0x0123456789ABCDEFull), 0);
    auto t = km::decode_auth_token(token);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->version, 0);
    EXPECT_EQ(t->challenge, 0x0123456789ABCDEFull);
    EXPECT_EQ(t->user_id, h->secure_user_id);
    EXPECT_EQ(t->authenticator_id, 0u);
    EXPECT_EQ(t->authenticator_type, kPasswordType);
    EXPECT_EQ(t->timestamp, k->uptime_ms());
    const Bytes key = token_key();
    uint8_t mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), token.data(), 37, mac, &len);
    ASSERT_EQ(len, 32u);
    EXPECT_EQ(Bytes(mac, mac + 32), t->mac);

    EXPECT_EQ(verify(7, handle, kWrong), kVerificationFailed);
    EXPECT_EQ(verify(7, handle, Bytes{}), kVerificationFailed);
    EXPECT_EQ(verify(8, handle, kRight), kVerificationFailed) << "user 8 has no record";
    EXPECT_TRUE(logged("gk_get_rpmb_data failed in verify_password"));
}

TEST_F(GatekeeperTest, RetryScheduleOfBothConfigurations) {
    struct Case {
        uint32_t n;        // failure counter after the attempt
        int32_t expected;  // the wrong attempt's answer
    };
    const std::vector<Case> kDefault = {
        {1, kVerificationFailed}, {4, kVerificationFailed}, {5, 30000},    {6, kVerificationFailed},
        {9, kVerificationFailed}, {10, 30000},              {11, 30000},   {29, 30000},
        {30, 30000},              {31, 30000},              {39, 30000},   {40, 60000},
        {49, 60000},              {50, 120000},             {139, 30720000}, {140, 61440000},
        {141, 86400000},          {100000, 86400000},
    };
    const std::vector<Case> kStepped = {
        {1, kVerificationFailed},  {4, kVerificationFailed}, {5, 30000},     {6, kVerificationFailed},
        {9, kVerificationFailed},  {10, 60000},              {11, 300000},   {12, 600000},
        {13, 1800000},             {14, 3600000},            {99, 3600000},  {141, 3600000},
    };
    const Bytes handle = enroll(3, kRight);
    for (uint32_t config : {0u, 8383u}) {
        SCOPED_TRACE("gk_timeout_config " + std::to_string(config));
        if (config != 0) {
            k->set_property("gk_timeout_config", config);
            reload_tessera();
        }
        const std::vector<Case> &cases = config == 0 ? kDefault : kStepped;
        for (const Case &c : cases) {
            SCOPED_TRACE("n = " + std::to_string(c.n));
            // Far past any window that the counter before the attempt opens.
            k->set_clock(200000000ull + c.n);
            put_record(3, sid_of(handle), c.n - 1, 0);
            EXPECT_EQ(verify(3, handle, kWrong), c.expected);
            const Record r = record(3);
            EXPECT_EQ(r.failures, c.n) << "counted before the check";
            EXPECT_EQ(r.last_ms, k->uptime_ms());
        }
    }
}

// The failure counter stops at its maximum: one more wrong password
// neither wraps it to 0 (which would lift the throttle) nor shortens the
// day-long timeout.
TEST_F(GatekeeperTest, TheFailureCounterStopsAtItsMaximum) {
    const Bytes handle = enroll(3, kRight);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Past the window of the attempt before.
        k->set_clock(200000000ull * static_cast<uint64_t>(attempt));
        if (attempt == 1) put_record(3, sid_of(handle), UINT32_MAX, 0);
        EXPECT_EQ(verify(3, handle, kWrong), 86400000);
        EXPECT_EQ(record(3).failures, UINT32_MAX);
    }
}

// Without an uptime no attempt can be timed: a verification at uptime 0 is
// refused, the right password included, and nothing is counted.
TEST_F(GatekeeperTest, AVerificationAtUptimeZeroIsRefused) {
    const Bytes handle = enroll(4, kRight);
    k->set_clock(0);
    EXPECT_EQ(verify(4, handle, kRight), kVerificationFailed);
    EXPECT_EQ(verify(4, handle, kWrong), kVerificationFailed);
    EXPECT_EQ(record(4).failures, 0u);
    k->set_clock(1);
    EXPECT_EQ(verify(4, handle, kRight), 0);
}

TEST_F(GatekeeperTest, TheFifthWrongPasswordOpensAThirtySecondWindow) {
    const Bytes handle = enroll(1, kRight);
    fail(1, handle, 4);
    k->advance_clock(10);
    EXPECT_EQ(verify(1, handle, kWrong), 30000);
    const uint64_t fifth = k->uptime_ms();
    EXPECT_EQ(record(1).failures, 5u);

    // Inside the window: the remaining time, the password unchecked and
    // the attempt not counted; also in the very millisecond of the fifth.
    EXPECT_EQ(verify(1, handle, kRight), 30000);
    EXPECT_EQ(record(1).failures, 5u);
    k->advance_clock(1000);
    EXPECT_EQ(verify(1, handle, kRight), 29000);
    EXPECT_TRUE(logged("ThrottleRequest failed in verify_password"));
    k->set_clock(fifth + 29999);
    EXPECT_EQ(verify(1, handle, kWrong), 1);
    EXPECT_EQ(record(1).failures, 5u);
    EXPECT_EQ(record(1).last_ms, fifth);

    k->set_clock(fifth + 30000);
    Bytes token;
    EXPECT_EQ(verify(1, handle, kRight, &token), 0);
    EXPECT_EQ(token.size(), km::kAuthTokenSize);
    const Record r = record(1);
    EXPECT_EQ(r.failures, 0u);
    EXPECT_EQ(r.last_ms, 0u);
    fail(1, handle, 4);  // the count starts again
}

TEST_F(GatekeeperTest, ThrottlingSurvivesReloadAndReboot) {
    const Bytes handle = enroll(2, kRight);
    fail(2, handle, 4);
    k->advance_clock(10);
    ASSERT_EQ(verify(2, handle, kWrong), 30000);

    // A reload keeps the counter; the last-attempt time reads 0, so the
    // window runs from the start of the clock.
    reload_tessera();
    k->advance_clock(500);
    EXPECT_EQ(verify(2, handle, kRight), static_cast<int32_t>(30000 - k->uptime_ms()));
    EXPECT_EQ(record(2).failures, 5u);
    EXPECT_EQ(record(2).last_ms, 0u);

    // A reboot restarts the clock: the full window applies again.
    reboot_tessera();
    k->advance_clock(2000);
    EXPECT_EQ(verify(2, handle, kRight), 28000);
    k->set_clock(29999);
    EXPECT_EQ(verify(2, handle, kWrong), 1);
    k->set_clock(30000);
    EXPECT_EQ(verify(2, handle, kRight), 0);
    EXPECT_EQ(record(2).failures, 0u);
}

TEST_F(GatekeeperTest, AMemoryOnlyHandleRebuildsItsRecordAfterAReload) {
    reboot();
    storage::set_rpmb_usable(*k, false);
    reload_tessera();
    k->advance_clock(1000);

    const Bytes handle = enroll(5, kRight);
    EXPECT_EQ(km::decode_password_handle(handle)->flags, km::kHandleFlagMemoryOnly);
    ASSERT_EQ(verify(5, handle, kRight), 0);
    EXPECT_EQ(state().storage_available, 0u);

    reload_tessera();
    EXPECT_EQ(record(5).secure_user_id, 0u) << "nothing survived the load";
    k->clear_logs();
    Bytes token;
    EXPECT_EQ(verify(5, handle, kRight, &token), 0);
    EXPECT_TRUE(logged("Adding RPMB data to memory, device was rebooted:5"));
    Record r = record(5);
    EXPECT_EQ(r.secure_user_id, sid_of(handle));
    EXPECT_EQ(r.user_id, 5u);
    EXPECT_EQ(r.signature_stored, 1u);
    EXPECT_EQ(km::decode_auth_token(token)->user_id, sid_of(handle));

    // Rebuilt from a wrong guess, the record counts it all the same.
    reload_tessera();
    EXPECT_EQ(verify(5, handle, kWrong), kVerificationFailed);
    EXPECT_EQ(record(5).failures, 1u);
    EXPECT_EQ(verify(5, handle, kRight), 0);
}

TEST_F(GatekeeperTest, OnlyTheCurrentHandleOfTheUserVerifiesOrClearsTheCount) {
    const Bytes h1 = enroll(1, text("one"));
    const Bytes other = enroll(2, text("other"));
    ASSERT_EQ(verify(1, h1, text("one")), 0);

    Bytes h2;
    const Bytes one = text("one");
    ASSERT_EQ(gk().enroll(1, &h1, &one, text("two"), &h2), 0);
    EXPECT_EQ(sid_of(h2), sid_of(h1)) << "re-enrolment keeps the secure user id";
    EXPECT_NE(km::decode_password_handle(h2)->signature, km::decode_password_handle(h1)->signature);
    EXPECT_EQ(verify(1, h2, text("two")), 0);

    fail(1, h2, 2);
    // A handle that verifies on its own but is no longer the user's, and
    // another user's handle: refused, and each counts as a failure.
    k->advance_clock(10);
    EXPECT_EQ(verify(1, h1, text("one")), kVerificationFailed);
    EXPECT_EQ(record(1).failures, 3u);
    k->advance_clock(10);
    EXPECT_EQ(verify(1, other, text("other")), kVerificationFailed);
    EXPECT_EQ(record(1).failures, 4u);
    k->advance_clock(10);
    EXPECT_EQ(verify(1, h1, text("one")), 30000) << "the fifth failure in a row";
    k->advance_clock(30000);
    EXPECT_EQ(verify(1, h2, text("two")), 0);
    EXPECT_EQ(verify(2, other, text("other")), 0) << "user 2 untouched";
}

TEST_F(GatekeeperTest, AFailedReEnrolmentLeavesTheCountAndTheOldHandle) {
    const Bytes h1 = enroll(4, kRight);
    const Bytes wrong_current = kWrong;
    Bytes out = {0xAA};
    fail(4, h1, 3);
    k->advance_clock(10);
    EXPECT_EQ(gk().enroll(4, &h1, &wrong_current, text("new"), &out), kVerificationFailed);
    EXPECT_EQ(out, Bytes{0xAA});
    EXPECT_EQ(record(4).failures, 4u) << "the current password is checked like any other";
    k->advance_clock(10);
    EXPECT_EQ(gk().enroll(4, &h1, &wrong_current, text("new"), &out), 30000);
    k->advance_clock(10);
    EXPECT_EQ(gk().enroll(4, &h1, &kRight, text("new"), &out), 29990) << "throttled like a verification";

    // A first-time enrolment whose response cannot be written changes
    // nothing: neither the count nor the secure user id.
    gk().enroll_response_len = 69;
    k->clear_logs();
    EXPECT_EQ(gk().enroll(4, nullptr, nullptr, text("new"), &out), -29);
    EXPECT_TRUE(logged("rsplen insufficient serializeEnroll"));
    EXPECT_TRUE(logged("Required rsplen 70"));
    gk().enroll_response_len = 70;
    Record r = record(4);
    EXPECT_EQ(r.failures, 5u);
    EXPECT_EQ(r.secure_user_id, sid_of(h1));
    EXPECT_EQ(r.signature, km::decode_password_handle(h1)->signature);

    k->advance_clock(30000);
    EXPECT_EQ(verify(4, h1, kRight), 0) << "the old handle still verifies";
}

TEST_F(GatekeeperTest, EnrolmentWithoutTheCurrentPasswordStartsAFreshRecord) {
    const Bytes h1 = enroll(6, kRight);
    fail(6, h1, 3);
    const Bytes h2 = enroll(6, text("fresh"));
    EXPECT_NE(sid_of(h2), sid_of(h1));
    const Record r = record(6);
    EXPECT_EQ(r.failures, 0u);
    EXPECT_EQ(r.secure_user_id, sid_of(h2));
    EXPECT_EQ(verify(6, h1, kRight), kVerificationFailed);
    EXPECT_EQ(verify(6, h2, text("fresh")), 0);
    // A handle alone (no current password) is no re-enrolment either.
    const Bytes h3 = [&] {
        Bytes h;
        EXPECT_EQ(gk().enroll(6, &h2, nullptr, text("third"), &h), 0);
        return h;
    }();
    EXPECT_NE(sid_of(h3), sid_of(h2));
}

TEST_F(GatekeeperTest, TheRequestIsWipedAndShortBuffersAreRefused) {
    const Bytes handle = enroll(9, kRight);
    ASSERT_GT(last_request_after.size(), 32u);
    EXPECT_EQ(last_request_after, Bytes(last_request_after.size(), 0)) << "GK_ENROLL";
    Bytes h2;
    ASSERT_EQ(gk().enroll(9, &handle, &kRight, text("two"), &h2), 0);
    EXPECT_EQ(last_request_after, Bytes(last_request_after.size(), 0)) << "GK_ENROLL re-enrolment";
    ASSERT_EQ(verify(9, h2, text("two")), 0);
    EXPECT_EQ(last_request_after, Bytes(last_request_after.size(), 0)) << "GK_VERIFY";
    EXPECT_EQ(verify(9, h2, kWrong), kVerificationFailed);
    EXPECT_EQ(last_request_after, Bytes(last_request_after.size(), 0)) << "GK_VERIFY failing";

    gk().verify_response_len = 80;
    k->clear_logs();
    EXPECT_EQ(verify(9, h2, text("two")), -29);
    EXPECT_TRUE(logged("rsplen insufficient serializeVerify"));
    EXPECT_TRUE(logged("Required rsplen 81"));
    gk().verify_response_len = 81;

    Bytes short_handle(h2.begin(), h2.end() - 1);
    k->clear_logs();
    EXPECT_EQ(verify(9, short_handle, text("two")), kVerificationFailed);
    EXPECT_TRUE(logged("Invalid enrolled password handle in verify: 57"));
    EXPECT_EQ(gk().enroll(9, &short_handle, &kRight, text("x"), nullptr), kVerificationFailed);
    EXPECT_TRUE(logged("Password handle len invalid in enroll"));

    // Fixed parts shorter than 32 bytes, and fields outside the request.
    struct Case {
        const char *what;
        Req request;
        int32_t status;
    };
    Req past_end(0x1002);
    past_end.u32(9).u64(0).u32(32).u32(58).u32(90).u32(1).pad(58);
    Req enroll31(0x1001), verify31(0x1002), delete7(0x1003);
    enroll31.pad(27);
    verify31.pad(27);
    delete7.pad(3);
    const Case cases[] = {
        {"GK_ENROLL of 31 bytes", enroll31, -29},
        {"GK_VERIFY of 31 bytes", verify31, -29},
        {"GK_VERIFY password past the end", past_end, kInvalidInputLength},
        {"GK_DELETE_USER of 7 bytes", delete7, kInvalidInputLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rsp r = send(c.request, 128);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_TRUE(r.all_zero_from(4));
    }
}

TEST_F(GatekeeperTest, DeletingUsers) {
    const Bytes a = enroll(1, kRight);
    const Bytes b = enroll(2, kRight);
    const Bytes c = enroll(3, kRight);
    EXPECT_EQ(gk().delete_user(1), 0);
    EXPECT_EQ(gk().delete_user(1), -1) << "no record left to delete";
    EXPECT_EQ(verify(1, a, kRight), kVerificationFailed);
    EXPECT_EQ(verify(2, b, kRight), 0);
    EXPECT_EQ(gk().delete_all_users(), 0);
    EXPECT_EQ(verify(2, b, kRight), kVerificationFailed);
    EXPECT_EQ(verify(3, c, kRight), kVerificationFailed);
    EXPECT_EQ(record(3).secure_user_id, 0u);
    const std::vector<uint8_t> sector = medium_sector(kGkPartition, 1);
    EXPECT_EQ(sector, std::vector<uint8_t>(kSectorSize, 0)) << "cleared on the device too";
}

// The items of a bulletin-board message: type -> little-endian value.
std::map<uint8_t, uint64_t> items_of(const Bytes &m) {
    std::map<uint8_t, uint64_t> out;
    size_t at = 1;
    while (at + 3 <= m.size() && m[at] != 0) {
        const uint8_t type = m[at];
        const size_t len = m[at + 1] | (m[at + 2] << 8);
        if (at + 3 + len > m.size()) break;
        out[type] = len <= 8 ? le(m, at + 3, len) : 0;
        at += 3 + len;
    }
    return out;
}

TEST_F(GatekeeperTest, TheTestModeBiometricResultFollowsOnlyASuccess) {
    k->set_property("gk_enable_soter_test", 1u);
    reload_tessera();
    auto &board = *services::platform_state(*k).bulletin;
    const Bytes handle = enroll(1, kRight);
    EXPECT_EQ(verify(1, handle, kWrong, nullptr, 77), kVerificationFailed);
    fail(1, handle, 3);
    EXPECT_EQ(verify(1, handle, kWrong, nullptr, 77), 30000);
    k->advance_clock(10);
    EXPECT_EQ(verify(1, handle, kRight, nullptr, 77), 30000 - 10) << "throttled";
    EXPECT_EQ(board.posts(), 0u);

    k->advance_clock(30000);
    ASSERT_EQ(verify(1, handle, kRight, nullptr, 0xC0FFEE), 0);
    ASSERT_EQ(board.posts(), 1u);
    auto note = board.latest("finger");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->poster, "tessera");
    ASSERT_FALSE(note->data.empty());
    EXPECT_EQ(note->data[0], 2) << "serializer version";
    auto items = items_of(note->data);
    EXPECT_EQ(items[4], 1u) << "result";
    EXPECT_EQ(items[1], 0xFFFFFFFFull) << "first value";
    EXPECT_EQ(items[2], 50u) << "second value";
    EXPECT_EQ(items[8], 0xC0FFEEull) << "operation id = challenge";

    // A post the board refuses fails the verification.
    k->faults.fail_nth("syscall:-114", 1, -1);
    k->clear_logs();
    EXPECT_EQ(verify(1, handle, kRight, nullptr, 1), -1000);
    EXPECT_TRUE(logged("setting authentication result, 3"));
}

TEST_F(GatekeeperTest, TheTokenAndTheBiometricResultCarryTheSameChallenge) {
    k->set_property("gk_enable_soter_test", 1u);
    reload_tessera();
    auto &board = *services::platform_state(*k).bulletin;
    const Bytes handle = enroll(1, kRight);
    // The client rewrites the challenge whenever tessera reads the clock,
    // which it does between building the token and posting the result.
    uint8_t *live = nullptr;
    uint64_t rewritten = 0xC0DE0000;
    k->register_syscall(VESK_SYS_UPTIME_MS, [&](kernel::App &, const uintptr_t *) -> uint64_t {
        if (live != nullptr) {
            ++rewritten;
            for (int i = 0; i < 8; ++i) live[8 + i] = static_cast<uint8_t>(rewritten >> (8 * i));
        }
        return k->uptime_ms();
    });
    km::Gatekeeper racing(racing_transport(&live));
    Bytes token;
    ASSERT_EQ(racing.verify(1, 0x77, handle, kRight, &token), 0);
    ASSERT_GT(rewritten, 0xC0DE0001u) << "the clock was read more than once";
    ASSERT_EQ(token.size(), 69u);
    auto note = board.latest("finger");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(items_of(note->data)[8], le(token, 1, 8)) << "operation id = the token's challenge";
}

TEST_F(GatekeeperTest, TheTokenUnlocksAKeyOfTheUser) {
    const Bytes handle = enroll(1, kRight);
    const uint64_t sid = sid_of(handle);
    const Bytes blob = generate({P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, 128),
                                 P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone),
                                 P(km::kTagPurpose, km::kPurposeEncrypt), P(km::kTagUserSecureId, sid),
                                 P(km::kTagUserAuthType, kPasswordType), P(km::kTagAuthTimeout, 60)});
    ASSERT_FALSE(blob.empty());
    Bytes token;
    ASSERT_EQ(verify(1, handle, kRight, &token), 0);
    const Params ecb = {P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone)};
    auto begin = [&](const Bytes &t) {
        Params p = ecb;
        p.push_back(P(km::kTagAuthToken, t));
        km::BeginResult b;
        const int32_t st = km().begin(km::kPurposeEncrypt, blob, p, &b);
        if (st == 0) {
            EXPECT_EQ(km().abort(b.handle), 0);
        }
        return st;
    };
    EXPECT_EQ(begin(token), 0);
    for (size_t at : {size_t{9}, size_t{30}, size_t{68}}) {
        SCOPED_TRACE(at);
        Bytes bad = token;
        bad[at] ^= 0x01;
        EXPECT_EQ(begin(bad), kNotAuthenticated);
    }
    // Another user's token does not open the key.
    const Bytes other = enroll(2, kRight);
    Bytes other_token;
    ASSERT_EQ(verify(2, other, kRight, &other_token), 0);
    EXPECT_EQ(begin(other_token), kNotAuthenticated);
}

}  // namespace
}  // namespace vesk::test
