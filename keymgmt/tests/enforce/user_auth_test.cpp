// Authorisation enforcement of key operations, end to end through BEGIN,
// UPDATE and FINISH: auth tokens (signed here with OpenSSL under the
// auth-token key that GET_AUTH_TOKEN_KEY hands to the password
// authenticator), timeout and per-use keys, the user id rule, use counts
// and rate limits (including interleaved keys and failed BEGINs, which must
// not consume a use), and the validity dates against a fixed wall clock.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "km_fixture.h"
#include "services/device/app_message_service.h"
#include "services/platform_services.h"
#include "basalt/types.h"

namespace vesk::test {
namespace {

constexpr int32_t kNotYetValid = -24;
constexpr int32_t kExpired = -25;
constexpr int32_t kClockFailed = -49;
constexpr int32_t kRateLimit = -54;

// Authenticator types act as bits: type 2 fits a key whose user auth type is 3, because 3 & 2 is
// not 0, while type 4 does not.
constexpr uint32_t kFingerprint = 2;
constexpr uint64_t kSid1 = 0x1111222233334444ull;
constexpr uint64_t kSid2 = 0x5555666677778888ull;

// The token's fields as plain numbers; sign() turns them into bytes. The tests fill it by
// position, as in {0, kSid1, 0, kPasswordType, now}, so reordering the members would silently
// change what they sign.
struct Token {
    uint64_t challenge = 0;
    uint64_t user_id = kSid1;
    uint64_t authenticator_id = 0;
    uint32_t authenticator_type = kPasswordType;
    uint64_t timestamp = 0;
};

// Fixture for authorisation tests. Keys are AES-ECB so that one 16-byte block is a complete input,
// and a test varies only the authorisations and the token.
class UserAuthTest : public KeymasterTest {
protected:
    // This load's auth-token key, as the password authenticator receives it.
    Bytes token_key() {
        // The key arrives wrapped for "gatekeeper" and is opened with the platform's secret, as
        // the receiving app would do it. If that fails, the failure is already recorded, and 32
        // zero bytes let the test run on without reading an empty optional.
        Bytes wrapped;
        EXPECT_EQ(km().get_auth_token_key(kPasswordType, &wrapped), 0);
        auto m = services::unwrap_app_message(*services::platform_state(*k).secret, "gatekeeper", wrapped);
        EXPECT_TRUE(m.has_value());
        if (!m) return Bytes(32, 0);
        EXPECT_EQ(m->message.size(), 32u);
        return m->message;
    }

    // The 69-byte token: little-endian ids, big-endian type and timestamp,
    // HMAC-SHA256 of the first 37 bytes.
    static Bytes sign(const Token &t, const Bytes &key) {
        // Byte 0 stays 0. The challenge starts at 1, the user id at 9, the authenticator id at 17,
        // the type at 25, the timestamp at 29 and the MAC at 37, and 37 + 32 gives 69. Type 2 thus
        // becomes 00 00 00 02 in bytes 25 to 28.
        Bytes b(69, 0);
        for (int i = 0; i < 8; ++i) {
            b[1 + i] = static_cast<uint8_t>(t.challenge >> (8 * i));
            b[9 + i] = static_cast<uint8_t>(t.user_id >> (8 * i));
            b[17 + i] = static_cast<uint8_t>(t.authenticator_id >> (8 * i));
            b[29 + i] = static_cast<uint8_t>(t.timestamp >> (56 - 8 * i));
        }
        for (int i = 0; i < 4; ++i) b[25 + i] = static_cast<uint8_t>(t.authenticator_type >> (24 - 8 * i));
        unsigned int len = 0;
        // The MAC is written straight behind the bytes it covers. All fields must be in place
        // before this call, since a later change would make the token invalid.
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), b.data(), 37, b.data() + 37, &len);
        EXPECT_EQ(len, 32u);
        return b;
    }
    // Fetches the key from the app on every call. Tests that sign many tokens fetch it once and
    // use the other overload.
    Bytes sign(const Token &t) { return sign(t, token_key()); }

    // An AES-128 ECB key for both directions with the given authorisations.
    Bytes key(const Params &extra) {
        // Adds no kTagNoAuthRequired, so a key made here needs a token unless the caller passes
        // that tag in extra.
        Params p = {P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, 128), P(km::kTagBlockMode, km::kModeEcb),
                    P(km::kTagPadding, km::kPadNone), P(km::kTagPurpose, km::kPurposeEncrypt),
                    P(km::kTagPurpose, km::kPurposeDecrypt)};
        p.insert(p.end(), extra.begin(), extra.end());
        return generate(p);
    }
    // The same key with kTagNoAuthRequired, which takes tokens out of the picture for tests of
    // user ids, use counts and dates.
    Bytes free_key(const Params &extra = {}) {
        Params p = {Pbool(km::kTagNoAuthRequired)};
        p.insert(p.end(), extra.begin(), extra.end());
        return key(p);
    }

    static Params ecb(const Params &extra = {}) {
        Params p = {P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone)};
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }

    // BEGIN; a started operation is kept in *handle, or aborted at once.
    int32_t begin(const Bytes &blob, const Params &params = ecb(), uint32_t purpose = km::kPurposeEncrypt,
                  uint64_t *handle = nullptr) {
        // Aborting at once gives the operation's slot back, so a test can call this any number of
        // times without reaching the limit of 16 running operations. The use of the key still
        // counts.
        km::BeginResult b;
        const int32_t st = km().begin(purpose, blob, params, &b);
        if (st == 0) {
            if (handle) *handle = b.handle;
            else EXPECT_EQ(km().abort(b.handle), 0);
        }
        return st;
    }

    int32_t update(uint64_t handle, const Params &params = {}) {
        km::UpdateResult u;
        return km().update(handle, params, Bytes(16, 0x5a), &u);
    }


    // The wall clock as the time listener reports it, fixed.
    void fix_wall_clock(uint64_t seconds) {
        // The request starts with the command word 0x302. The 16-byte answer holds the seconds as
        // 8 bytes at offset 4 and zeroes elsewhere, and other requests get an error. The time is
        // captured by value, so a test moves the clock by calling this again, which puts a new
        // listener in place of the old one.
        k->register_listener(VESK_LISTENER_TIME, [seconds](kernel::App &, const std::vector<uint8_t> &req,
                                                           uint8_t *resp, size_t &len) -> int32_t {
            uint32_t cmd = 0;
            if (req.size() >= 4) std::memcpy(&cmd, req.data(), 4);
            if (cmd != 0x302 || len < 16) return VESK_INVOKE_ERROR;
            std::memset(resp, 0, 16);
            std::memcpy(resp + 4, &seconds, 8);
            len = 16;
            return 0;
        });
    }

    // A key with a timeout, and a per-use key, both for the two secure ids.
    Bytes timeout_key(uint32_t seconds = 1) {
        // The accepted type is the password alone, so a fingerprint token for the right user must
        // still fail.
        return key({P(km::kTagUserSecureId, kSid1), P(km::kTagUserSecureId, kSid2),
                    P(km::kTagUserAuthType, kPasswordType), P(km::kTagAuthTimeout, seconds)});
    }
    Bytes per_use_key() {
        // Leaving out kTagAuthTimeout is what makes the key per-use: its token is checked at
        // UPDATE or FINISH instead of at BEGIN.
        return key({P(km::kTagUserSecureId, kSid1), P(km::kTagUserSecureId, kSid2), P(km::kTagUserAuthType, 3)});
    }
};

TEST_F(UserAuthTest, TimeoutTokensAreAcceptedUpToTheTimeoutAndNotFromTheFuture) {
    const Bytes blob = timeout_key(1);  // 1000 ms
    // Uptime is now at least 5000 ms, so now - 1001 cannot wrap below zero.
    k->advance_clock(5000);
    const uint64_t now = k->uptime_ms();
    struct Case {
        const char *what;
        Token token;
        int32_t status;
    };
    // The timeout is inclusive: a token of exactly 1000 ms passes and one of 1001 ms fails. Either
    // id of the token may match either secure id of the key, so user id 7 passes with kSid2 as
    // authenticator id. The challenge is 0 throughout, because a timeout key does not bind the
    // token to an operation.
    const Case cases[] = {
        {"issued now", {0, kSid1, 0, kPasswordType, now}, 0},
        {"1000 ms old", {0, kSid1, 0, kPasswordType, now - 1000}, 0},
        {"1001 ms old", {0, kSid1, 0, kPasswordType, now - 1001}, kNotAuthenticated},
        {"1 ms in the future", {0, kSid1, 0, kPasswordType, now + 1}, kNotAuthenticated},
        {"second secure id as authenticator id", {0, 7, kSid2, kPasswordType, now}, 0},
        {"unknown secure id", {0, 7, 8, kPasswordType, now}, kNotAuthenticated},
        {"authenticator type outside the key's", {0, kSid1, 0, kFingerprint, now}, kNotAuthenticated},
    };
    const Bytes tk = token_key();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(begin(blob, ecb({P(km::kTagAuthToken, sign(c.token, tk))})), c.status);
    }
    EXPECT_EQ(begin(blob), kNotAuthenticated) << "no token at all";
    EXPECT_TRUE(logged("Auth token verification failed"));
    EXPECT_TRUE(logged_failure("user_auth_begin", kNotAuthenticated));

    // Verified once at BEGIN: UPDATE and FINISH need no token of their own.
    uint64_t h = 0;
    ASSERT_EQ(begin(blob, ecb({P(km::kTagAuthToken, sign({0, kSid1, 0, kPasswordType, now}, tk))}),
                    km::kPurposeEncrypt, &h),
              0);
    // Ten seconds is far past the one-second timeout. The operation still finishes, because the
    // age of the token mattered at BEGIN only.
    k->advance_clock(10000);
    EXPECT_EQ(update(h), 0);
    Bytes out;
    EXPECT_EQ(km().finish(h, {}, {}, {}, &out), 0);
}

TEST_F(UserAuthTest, AnyChangedTokenByteIsRefused) {
    const Bytes blob = timeout_key(1);
    k->advance_clock(100);
    const Bytes good = sign({0, kSid1, 0, kPasswordType, k->uptime_ms()});
    ASSERT_EQ(begin(blob, ecb({P(km::kTagAuthToken, good)})), 0);
    // One byte from each part of the token: byte 0, the three ids, the last byte of the type (28)
    // and of the timestamp (36), and the first and last byte of the MAC. Nothing but the MAC can
    // catch byte 1, since a timeout key does not look at the challenge.
    for (size_t at : {size_t{0}, size_t{1}, size_t{9}, size_t{17}, size_t{28}, size_t{36}, size_t{37}, size_t{68}}) {
        SCOPED_TRACE(at);
        Bytes bad = good;
        bad[at] ^= 0x01;
        EXPECT_EQ(begin(blob, ecb({P(km::kTagAuthToken, bad)})), kNotAuthenticated);
    }
    // Signed under another key (the one a token forger would have to guess).
    EXPECT_EQ(begin(blob, ecb({P(km::kTagAuthToken,
                                 sign({0, kSid1, 0, kPasswordType, k->uptime_ms()}, Bytes(32, 0)))})),
              kNotAuthenticated);
}

TEST_F(UserAuthTest, TokensOfAnEarlierLoadAreRefused) {
    // With a 60-second timeout, and the same token accepted just before the reload, age cannot
    // explain the refusal that follows.
    const Bytes blob = timeout_key(60);
    k->advance_clock(100);
    const Bytes old = sign({0, kSid1, 0, kPasswordType, k->uptime_ms()});
    ASSERT_EQ(begin(blob, ecb({P(km::kTagAuthToken, old)})), 0);
    reload();
    // The new load is given its root of trust again before the old blob is used. The blob itself
    // survives the reload, as the last check shows; only the token key has changed.
    set_root_of_trust();
    EXPECT_EQ(begin(blob, ecb({P(km::kTagAuthToken, old)})), kNotAuthenticated);
    EXPECT_EQ(begin(blob, ecb({P(km::kTagAuthToken, sign({0, kSid1, 0, kPasswordType, k->uptime_ms()}))})), 0)
        << "a token of this load passes";
}

TEST_F(UserAuthTest, PerUseTokensBindToTheOperationHandle) {
    const Bytes blob = per_use_key();
    const Bytes tk = token_key();

    // Accepted on the second secure id with type 2 against userAuthType 3;
    // the operation then carries the verification.
    uint64_t h = 0;
    ASSERT_EQ(begin(blob, ecb(), km::kPurposeEncrypt, &h), 0) << "not checked at BEGIN";
    EXPECT_EQ(update(h, {P(km::kTagAuthToken, sign({h, kSid2, 0, kFingerprint, 0}, tk))}), 0);
    EXPECT_EQ(update(h), 0) << "the next UPDATE needs no token";
    Bytes out;
    EXPECT_EQ(km().finish(h, {}, {}, {}, &out), 0);

    struct Case {
        const char *what;
        bool bind;  // challenge := the handle
        Token token;
        int32_t status;
    };
    // The timestamp is 0 in every row, also in the accepted ones: a per-use token is bound by its
    // challenge and not by its age. Type 4 fails because it shares no bit with the key's 3.
    const Case cases[] = {
        {"first secure id", true, {0, kSid1, 0, kPasswordType, 0}, 0},
        {"secure id as authenticator id", true, {0, 9, kSid1, kFingerprint, 0}, 0},
        {"challenge of another operation", false, {12345, kSid1, 0, kPasswordType, 0}, kNotAuthenticated},
        {"authenticator type outside the key's", true, {0, kSid1, 0, 4, 0}, kNotAuthenticated},
        {"unknown secure id", true, {0, 1, 2, kPasswordType, 0}, kNotAuthenticated},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(begin(blob, ecb(), km::kPurposeEncrypt, &h), 0);
        Token t = c.token;
        // The handle exists only after BEGIN, so the challenge is filled in here and the token
        // signed afterwards.
        if (c.bind) t.challenge = h;
        EXPECT_EQ(update(h, {P(km::kTagAuthToken, sign(t, tk))}), c.status);
        if (c.status == 0) EXPECT_EQ(km().abort(h), 0);
        else EXPECT_EQ(km().abort(h), kInvalidHandle) << "the refused UPDATE ended the operation";
    }
    EXPECT_TRUE(logged("Challenge did not match for Per-Use authentication"));

    // The first UPDATE without a token fails and ends the operation.
    ASSERT_EQ(begin(blob, ecb(), km::kPurposeEncrypt, &h), 0);
    EXPECT_EQ(update(h), kNotAuthenticated);
    EXPECT_TRUE(logged_failure("user_auth_update", kNotAuthenticated));
    // Even a correct token comes too late, because the failed UPDATE has already ended the
    // operation.
    EXPECT_EQ(update(h, {P(km::kTagAuthToken, sign({h, kSid1, 0, kPasswordType, 0}, tk))}), kInvalidHandle);

    // FINISH may carry the first token.
    ASSERT_EQ(begin(blob, ecb(), km::kPurposeEncrypt, &h), 0);
    // FINISH brings its own data block and runs the same check, with no UPDATE before it.
    EXPECT_EQ(km().finish(h, {P(km::kTagAuthToken, sign({h, kSid1, 0, kPasswordType, 0}, tk))}, Bytes(16, 1), {}, &out),
              0);
    ASSERT_EQ(begin(blob, ecb(), km::kPurposeEncrypt, &h), 0);
    EXPECT_EQ(km().finish(h, {}, Bytes(16, 1), {}, &out), kNotAuthenticated);
    EXPECT_TRUE(logged_failure("user_auth_finish", kNotAuthenticated));

    // A key that names no secure id can never pass the per-use check.
    const Bytes nobody = key({});
    ASSERT_EQ(begin(nobody, ecb(), km::kPurposeEncrypt, &h), 0);
    // The token has a good MAC, the right challenge and a fitting type, so only the missing secure
    // id can be the reason for the refusal.
    EXPECT_EQ(update(h, {P(km::kTagAuthToken, sign({h, kSid1, 0, kPasswordType, 0}, tk))}), kNotAuthenticated);
}

TEST_F(UserAuthTest, UserIdRules) {
    const Bytes own = free_key({P(km::kTagUserId, 10)});
    const Bytes shared = free_key({P(km::kTagUserId, 10), Pbool(km::kTagAllUsers)});
    struct Case {
        const char *what;
        const Bytes *blob;
        Params params;
        int32_t status;
    };
    // A key bound to user 10 treats a missing user id like a wrong one. kTagAllUsers overrides the
    // key's own user id, so user 11 passes and so does a caller that names nobody.
    const Case cases[] = {
        {"owner", &own, ecb({P(km::kTagUserId, 10)}), 0},
        {"other user", &own, ecb({P(km::kTagUserId, 11)}), kNotAuthenticated},
        {"no user id", &own, ecb(), kNotAuthenticated},
        {"all users, other user", &shared, ecb({P(km::kTagUserId, 11)}), 0},
        {"all users, no user id", &shared, ecb(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(begin(*c.blob, c.params), c.status);
    }
}

TEST_F(UserAuthTest, UsesPerLoadAndTimeBetweenOperations) {
    const Bytes twice = free_key({P(km::kTagMaxUsesPerBoot, 2)});
    // Each accepted operation is aborted at once by begin(). It counts as a use all the same,
    // since the count moves at BEGIN and not at FINISH.
    EXPECT_EQ(begin(twice), 0);
    EXPECT_EQ(begin(twice), 0);
    EXPECT_EQ(begin(twice), kMaxOpsExceeded);
    EXPECT_EQ(begin(twice), kMaxOpsExceeded) << "a refused BEGIN does not reset the count";
    EXPECT_TRUE(logged("Uses per boot check failed"));
    EXPECT_TRUE(logged_failure("verifyVelocity", kMaxOpsExceeded));
    EXPECT_TRUE(logged_failure("user_auth_begin", kMaxOpsExceeded));

    const Bytes slow = free_key({P(km::kTagMinSecondsBetweenOps, 1)});
    k->advance_clock(50);
    EXPECT_EQ(begin(slow), 0) << "the first use is never refused";
    // The refusal at 999 ms must not restart the interval. One more millisecond makes 1000 since
    // the accepted BEGIN, and the next one passes; had the refused attempt been recorded, it would
    // fail.
    k->advance_clock(999);
    EXPECT_EQ(begin(slow), kRateLimit);
    EXPECT_TRUE(logged("Time between operations failed"));
    k->advance_clock(1);
    EXPECT_EQ(begin(slow), 0) << "1000 ms after the last accepted BEGIN";
    EXPECT_EQ(begin(slow), kRateLimit);

    // A new load forgets every use.
    reload();
    // The key blobs outlive the load but their use records do not, so both keys start again from
    // zero.
    set_root_of_trust();
    EXPECT_EQ(begin(twice), 0);
    EXPECT_EQ(begin(slow), 0);
}

TEST_F(UserAuthTest, InterleavedKeysKeepTheirOwnCounts) {
    const Bytes a = free_key({P(km::kTagMaxUsesPerBoot, 2)});
    const Bytes b = free_key({P(km::kTagMaxUsesPerBoot, 2)});
    const Bytes slow = free_key({P(km::kTagMinSecondsBetweenOps, 10)});
    // The clock moves between uses so that each record gets its own time. The interval of slow is
    // 10 seconds and only 400 ms have passed when it is tried again, so it must be refused however
    // many other records were added meanwhile.
    k->advance_clock(100);
    EXPECT_EQ(begin(slow), 0);
    k->advance_clock(100);
    EXPECT_EQ(begin(a), 0);
    k->advance_clock(100);
    EXPECT_EQ(begin(a), 0);
    k->advance_clock(100);
    EXPECT_EQ(begin(b), 0) << "a new key's record is created beside the others";
    k->advance_clock(100);
    EXPECT_EQ(begin(a), kMaxOpsExceeded);
    EXPECT_EQ(begin(slow), kRateLimit);
    EXPECT_EQ(begin(b), 0);
    EXPECT_EQ(begin(b), kMaxOpsExceeded);
    EXPECT_EQ(begin(slow), kRateLimit);
}

TEST_F(UserAuthTest, AFailedBeginConsumesNoUse) {
    // Refused by the algorithm after the velocity checks passed: the key
    // allows ECB only.
    const Bytes twice = free_key({P(km::kTagMaxUsesPerBoot, 2), P(km::kTagMinSecondsBetweenOps, 1)});
    const Params cbc = {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadNone)};
    const Bytes plain = free_key();
    // Runs one whole operation before the heap is measured, so anything that a first BEGIN leaves
    // allocated is already part of the baseline.
    EXPECT_EQ(begin(plain), 0);
    k->advance_clock(10);
    const uint32_t heap = heap_in_use();
    EXPECT_NE(begin(twice, cbc), 0);
    EXPECT_EQ(heap_in_use(), heap) << "the record created for the refused BEGIN is gone";
    EXPECT_EQ(begin(twice), 0) << "still a first use";
    k->advance_clock(1000);
    EXPECT_NE(begin(twice, cbc), 0);
    // No time passes between the refused BEGIN and this one. Had the refused one stored its time,
    // the one-second interval would give kRateLimit here.
    EXPECT_EQ(begin(twice), 0) << "neither the count nor the time moved";
    // Lets the interval pass again, so the refusal below can only come from the count: two
    // accepted uses out of two.
    k->advance_clock(1000);
    EXPECT_EQ(begin(twice), kMaxOpsExceeded);

    // Refused because 16 operations are running.
    const Bytes once = free_key({P(km::kTagMaxUsesPerBoot, 2)});
    EXPECT_EQ(begin(once), 0);
    std::vector<uint64_t> running(16);
    // The unlimited key fills all 16 operation slots, so the refusals below have nothing to do
    // with its own authorisations.
    for (uint64_t &h : running) ASSERT_EQ(begin(plain, ecb(), km::kPurposeEncrypt, &h), 0);
    EXPECT_EQ(begin(once), kTooManyOperations);
    // Tried twice on purpose. One use of two is already spent, so if either refusal had counted,
    // the BEGIN after the abort would give kMaxOpsExceeded.
    EXPECT_EQ(begin(once), kTooManyOperations);
    ASSERT_EQ(km().abort(running.back()), 0);
    running.pop_back();
    EXPECT_EQ(begin(once), 0) << "the second use";
    EXPECT_EQ(begin(once), kMaxOpsExceeded);
    for (uint64_t h : running) EXPECT_EQ(km().abort(h), 0);

    // Refused for its dates after the velocity step: no use either.
    fix_wall_clock(1700000000);
    // The date is in milliseconds and the wall clock in seconds: 1700000001000 is one second after
    // the clock set above. With a limit of one use, a single wrongly counted refusal would already
    // lock the key.
    const Bytes late = free_key({P(km::kTagMaxUsesPerBoot, 1), P(km::kTagActiveDatetime, 1700000001000ull)});
    EXPECT_EQ(begin(late), kNotYetValid);
    fix_wall_clock(1700000002);
    EXPECT_EQ(begin(late), 0);
    EXPECT_EQ(begin(late), kMaxOpsExceeded);
}

TEST_F(UserAuthTest, AFullVelocityTableRefusesANewKey) {
    std::vector<Bytes> keys;
    for (int i = 0; i < 17; ++i) keys.push_back(free_key({P(km::kTagMaxUsesPerBoot, 5)}));
    // begin() aborts each operation, so no slot is in use afterwards. The kTooManyOperations that
    // follows means that the 16 velocity records are taken, not that 16 operations are running.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(begin(keys[i]), 0) << i;
    EXPECT_EQ(begin(keys[16]), kTooManyOperations);
    EXPECT_EQ(begin(keys[0]), 0) << "keys with a record go on";
    // Deleting a key must also drop its record; otherwise the seventeenth key would stay locked
    // out until the next load.
    EXPECT_EQ(km().delete_key(keys[1]), 0);
    EXPECT_EQ(begin(keys[16]), 0) << "a deleted key's record made room";
}

TEST_F(UserAuthTest, RecordsThatNoLongerLimitAnythingMakeRoom) {
    std::vector<Bytes> slow;
    for (int i = 0; i < 15; ++i) slow.push_back(free_key({P(km::kTagMinSecondsBetweenOps, 10)}));
    // Together with the 15 slow keys this fills all 16 records. It has a use limit as well as an
    // interval, which decides whether its record may be purged.
    const Bytes counted = free_key({P(km::kTagMaxUsesPerBoot, 1), P(km::kTagMinSecondsBetweenOps, 1)});
    const Bytes newcomer = free_key({P(km::kTagMinSecondsBetweenOps, 1)});
    k->advance_clock(100);
    for (const Bytes &b : slow) ASSERT_EQ(begin(b), 0);
    ASSERT_EQ(begin(counted), 0);

    // One millisecond short of the 10 seconds of the slow keys. The one-second interval of counted
    // has long passed, but its use limit keeps the record, so there is still no room.
    k->advance_clock(9999);
    EXPECT_EQ(begin(newcomer), kTooManyOperations) << "every interval is still running";
    EXPECT_EQ(begin(slow[0]), kRateLimit) << "and every record still holds";
    k->advance_clock(1);
    EXPECT_EQ(begin(newcomer), 0) << "records whose interval has passed made room";
    EXPECT_EQ(begin(newcomer), kRateLimit) << "the newcomer has a record of its own";
    // If the purge had taken this record, the key would have got its single use a second time.
    EXPECT_EQ(begin(counted), kMaxOpsExceeded) << "a record with a use limit is never purged";
    EXPECT_EQ(begin(slow[0]), 0);
    EXPECT_EQ(begin(slow[0]), kRateLimit) << "a purged key's next use is recorded again";
}

TEST_F(UserAuthTest, ValidityDatesByPurpose) {
    constexpr uint64_t kNow = 1700000000;  // seconds
    constexpr uint64_t kNowMs = kNow * 1000;
    fix_wall_clock(kNow);
    struct Case {
        const char *what;
        km::Param date;
        int32_t encrypt, decrypt;
    };
    // Usage expiry stops decryption only, origination expiry stops encryption only, and the active
    // date stops both. All three limits are inclusive: a date equal to the current time passes,
    // and one millisecond beyond it fails.
    const Case cases[] = {
        {"usage expired", P(km::kTagUsageExpireDatetime, kNowMs - 1), 0, kExpired},
        {"usage expires now", P(km::kTagUsageExpireDatetime, kNowMs), 0, 0},
        {"origination expired", P(km::kTagOriginationExpireDatetime, kNowMs - 1), kExpired, 0},
        {"origination expires now", P(km::kTagOriginationExpireDatetime, kNowMs), 0, 0},
        {"active later", P(km::kTagActiveDatetime, kNowMs + 1), kNotYetValid, kNotYetValid},
        {"active now", P(km::kTagActiveDatetime, kNowMs), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes blob = free_key({c.date});
        EXPECT_EQ(begin(blob, ecb(), km::kPurposeEncrypt), c.encrypt);
        EXPECT_EQ(begin(blob, ecb(), km::kPurposeDecrypt), c.decrypt);
    }
    EXPECT_TRUE(logged("Key creation date expired"));
    EXPECT_TRUE(logged("Current date/ time less than active date"));
    EXPECT_TRUE(logged_failure("validateCryptPeriods", kExpired));

    // Without a wall clock the dates cannot be checked; keys without dates
    // do not need one.
    const Bytes dated = free_key({P(km::kTagUsageExpireDatetime, kNowMs + 1000)});
    const Bytes undated = free_key();
    // The keys are generated while the clock still answers. The dated key would be valid for
    // another second, so its refusal comes from the missing clock and not from its date.
    k->remove_listener(VESK_LISTENER_TIME);
    EXPECT_EQ(begin(dated), kClockFailed);
    EXPECT_EQ(begin(undated), 0);
}

}  // namespace
}  // namespace vesk::test
