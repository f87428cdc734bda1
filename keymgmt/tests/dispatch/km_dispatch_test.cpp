// The command layer: buffer checks, the initialised, configured and storage
// gates, the walk through the command table, the hook ids of an image
// without hooks, status placement, the version commands, the bandwidth vote
// and the begin/end log lines.
#include <cstring>
#include <string>
#include <vector>

#include "hooks/km_hooks_crypto.h"
#include "hooks/km_hooks_framing.h"
#include "hooks/km_hooks_keyblob.h"
#include "kernel/kobject.h"
#include "km_test_support.h"
#include "vesk/app_info.h"

namespace vesk::test {
namespace {

// Fixture for tests of the command layer. Most tests clear the logs or the kernel's record, send
// one command and then check three things: the status and its place, the state of the other
// response bytes, and the log lines.
class DispatchTest : public KmTest {
protected:
    // Sends through the legacy object with a response prefilled with 0xAA.
    Rsp send_prefilled(const std::vector<uint8_t> &request, size_t response_len) {
        auto obj = legacy(tessera());
        auto req = arena->alloc(request.size());
        if (!request.empty()) req.fill(request);
        auto rsp = arena->alloc(response_len);
        // A byte still 0xAA after the call was not written, while a 0 was cleared by the app, so a
        // test can tell "left alone" from "zeroed".
        rsp.fill(std::vector<uint8_t>(response_len, 0xAA));
        Rsp r;
        r.invoke_result = nw->command(obj, req, rsp);
        r.bytes = rsp.bytes();
        return r;
    }

    // Invokes the app object directly instead of sending a command. The app stays loaded, so later
    // sends still reach it and meet the initialised gate. A failing ASSERT here returns from this
    // helper only; the calling test goes on.
    void shutdown() {
        kernel::KCall c = kernel::make_call(VESK_APP_OP_SHUTDOWN, 0);
        ASSERT_EQ(tessera().app_object()->invoke(c), 0);
    }

    // Returns the votes in the order they were recorded since k->recorded was last cleared. A test
    // must clear the record just before the commands it wants to measure.
    std::vector<kernel::Kernel::Recorded> votes() const {
        std::vector<kernel::Kernel::Recorded> out;
        for (const auto &r : k->recorded)
            if (r.app == "tessera" && r.id == VESK_SYS_SET_BANDWIDTH) out.push_back(r);
        return out;
    }

    // Checks the half-open range [from, to), cut at the end of the buffer. An empty range passes:
    // from = 20 and to = 20 compares nothing.
    static bool all_equal(const std::vector<uint8_t> &b, size_t from, size_t to, uint8_t v) {
        for (size_t i = from; i < to && i < b.size(); ++i)
            if (b[i] != v) return false;
        return true;
    }
};

// The 34 rows: id, log name, needs_configured, passes the storage gate.
// The key commands that touch the rollback table pass the storage gate too.
struct Row {
    uint32_t id;
    const char *name;
    // True when the command is refused with kNotConfigured at HAL major 2 while the app is not
    // configured.
    bool configured;
    // True when the command logs the "secboot device" line, which the tests take as the sign that
    // it went through the storage gate.
    bool storage;
};
// Order matters: the rows that need configuration stand before CONFIGURE, because the gate tests
// send the whole table within one load and a CONFIGURE that succeeded would open the gate for rows
// after it. Ids such as 0x110 and 0x206 are left out, since they answer kInvalidTag, which the
// first gate test forbids.
const Row kTable[] = {
    {0x107, "ADD_RNG_ENTROPY", false, false},
    {0x108, "GENERATE_KEY", true, true},
    {0x109, "GET_KEY_CHARACTERISTICS", true, false},
    {0x10B, "IMPORT_KEY", true, true},
    {0x10C, "EXPORT_KEY", true, false},
    {0x10D, "DELETE_KEY", true, true},
    {0x10E, "DELETE_ALL_KEYS", true, true},
    {0x10F, "BEGIN", true, true},
    {0x111, "UPDATE", true, false},
    {0x112, "FINISH", true, false},
    {0x113, "ABORT", true, false},
    {0x114, "UPGRADE", true, true},
    {0x115, "ATTEST", true, false},
    {0x116, "CONFIGURE", false, false},
    {0x200, "GET_VERSION", false, true},
    {0x201, "SET_ROT", false, false},
    {0x202, "READ_KM_DEVICE_STATE", false, true},
    {0x203, "WRITE_KM_DEVICE_STATE", false, true},
    {0x204, "MILESTONE_CALL", false, false},
    {0x205, "GET_AUTH_TOKEN_KEY", false, false},
    {0x207, "SET_VERSION", false, true},
    {0x208, "SET_BOOT_STATE", false, false},
    {0x209, "PROVISION_ATTEST_KEY", false, true},
    {0x20A, "PROVISION_DEVICE_IDS", false, true},
    {0x20B, "DESTROY_DEVICE_IDS", false, true},
    {0x20C, "SET_PROVISIONING_SUCCESS", false, true},
    {0x1001, "GK_ENROLL", false, true},
    {0x1002, "GK_VERIFY", false, true},
    {0x1003, "GK_DELETE_USER", false, true},
    {0x1004, "GK_DELETE_ALL_USERS", false, true},
    {0x10001, "SOTER_GENERATE_ATTK", false, true},
    {0x10002, "SOTER_VERIFY_ATTK", false, true},
    {0x10003, "SOTER_EXPORT_ATTK_PUBLIC", false, true},
    {0x10004, "SOTER_GET_DEVICE_ID", false, true},
};

// Among the table's commands, the two device state ones carry their status at byte 8 and the rest
// at byte 0.
int32_t status_of(const Row &row, const Rsp &r) {
    return row.id == kCmdReadDeviceState || row.id == kCmdWriteDeviceState ? r.status(8) : r.status(0);
}

TEST_F(DispatchTest, EveryTableRowIsFoundAndPassesItsGatesBelowHalTwo) {
    load_tessera();
    // The third argument is the HAL major version and the fourth the minor one. Major 1 keeps the
    // configured gate open.
    ASSERT_EQ(set_version(0, 0, 1, 0, 0).status(), 0);
    for (const Row &row : kTable) {
        SCOPED_TRACE(row.name);
        k->clear_logs();
        // The request is the id and 60 filler bytes, which a handler may well reject. The checks
        // below therefore don't ask for success; they only rule out the answers of the table
        // lookup and the gates.
        Rsp r = send(Req(row.id).pad(60), 64);
        const int32_t st = status_of(row, r);
        // kInvalidTag would mean no table row, kNotConfigured a closed configured gate, and
        // kUnknownError an app that is not initialised.
        EXPECT_NE(st, kInvalidTag);
        EXPECT_NE(st, kNotConfigured);
        EXPECT_NE(st, kUnknownError);
        EXPECT_TRUE(logged("\"cmd_id=" + std::string(row.name) + " begin\""));
        // Checked in both directions: the line must appear for a storage row and must be absent
        // for the others, so a flag that is wrong either way fails.
        EXPECT_EQ(logged("\"secboot device : 0\""), row.storage) << "storage gate";
    }
}

TEST_F(DispatchTest, AtHalTwoUnconfiguredKeyCommandsAreRefusedBeforeTheStorageGate) {
    load_tessera();
    ASSERT_EQ(set_version(0, 0, 2, 0, 0).status(), 0);
    for (const Row &row : kTable) {
        SCOPED_TRACE(row.name);
        k->clear_logs();
        Rsp r = send(Req(row.id).pad(60), 64);
        const int32_t st = status_of(row, r);
        if (row.configured) {
            EXPECT_EQ(st, kNotConfigured);
            EXPECT_TRUE(r.all_zero_from(4));
            EXPECT_TRUE(logged("\"KM_ERROR_KEYMASTER_NOT_CONFIGURED\""));
            // GENERATE_KEY has both flags set. The missing storage line shows that the configured
            // gate is asked first and that a refused command never gets to the storage.
            EXPECT_FALSE(logged("\"secboot device : 0\""));
            EXPECT_TRUE(logged("cmd_id=" + std::string(row.name) + " done with ret: -64"));
            EXPECT_TRUE(logged_failure("tz_app_cmd_handler", kNotConfigured));
        } else {
            EXPECT_NE(st, kNotConfigured);
            EXPECT_FALSE(logged("\"KM_ERROR_KEYMASTER_NOT_CONFIGURED\""));
        }
    }
}

TEST_F(DispatchTest, ConfiguredGateFollowsTheHalMajorVersion) {
    struct Case {
        bool send_version;
        uint32_t major;
        bool refused;
    };
    // With no SET_VERSION at all the gate is open, as it is for majors 0 and 1. Major 3 is there
    // to rule out a check for exactly 2.
    const Case cases[] = {{false, 0, false}, {true, 0, false}, {true, 1, false}, {true, 2, true}, {true, 3, true}};
    load_tessera();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.major);
        // The first accepted SET_VERSION holds for the whole load, so each case needs a fresh one.
        // Without the reload, the major of an earlier case would decide the later ones.
        reload();
        if (c.send_version) {
            ASSERT_EQ(set_version(0, 0, c.major, 0, 0).status(), 0);
        }
        const int32_t st = send(Req(0x108).pad(60), 64).status();
        if (c.refused)
            EXPECT_EQ(st, kNotConfigured);
        else
            EXPECT_NE(st, kNotConfigured);
    }
}

TEST_F(DispatchTest, ShortOrMissingBuffersLeaveTheResponseUntouched) {
    struct Case {
        const char *what;
        bool null_request;
        uint32_t request_len;
        bool null_response;
        uint32_t response_len;
        const char *log;
    };
    // Each side needs at least four bytes, the size of a command id or a status. A null pointer is
    // refused with the same log line as a short length, even though both logged lengths then read
    // 16.
    const Case cases[] = {
        {"3-byte request", false, 3, false, 16, "Invalid input length cmdlen:3, rsplen:16"},
        {"empty request", false, 0, false, 16, "Invalid input length cmdlen:0, rsplen:16"},
        {"3-byte response", false, 16, false, 3, "Invalid input length cmdlen:16, rsplen:3"},
        {"both short", false, 2, false, 1, "Invalid input length cmdlen:2, rsplen:1"},
        {"missing request", true, 16, false, 16, "Invalid input length cmdlen:16, rsplen:16"},
        {"missing response", false, 16, true, 16, "Invalid input length cmdlen:16, rsplen:16"},
    };
    load_tessera();
    auto obj = legacy(tessera());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both real buffers are 16 bytes in every case and only the descriptor lies about them. A
        // write beyond a declared length of 3 or 1 would therefore still be seen in rsp.
        auto req = arena->alloc(16);
        req.fill(u32le(0x200) + std::vector<uint8_t>(12, 0));
        auto rsp = arena->alloc(16);
        rsp.fill(std::vector<uint8_t>(16, 0xAA));
        vesk_legacy_cmd_desc d{};
        d.request = c.null_request ? 0 : reinterpret_cast<uintptr_t>(req.data());
        d.request_len = c.request_len;
        d.response = c.null_response ? 0 : reinterpret_cast<uintptr_t>(rsp.data());
        d.response_len = c.response_len;
        k->clear_logs();
        k->recorded.clear();
        // The invoke itself reports 0 even when the buffers are refused, so the log line is the
        // only sign of the refusal.
        ASSERT_EQ(nw->command_raw(obj, &d, sizeof d), 0);
        EXPECT_EQ(rsp.bytes(), std::vector<uint8_t>(16, 0xAA));
        // The whole log is compared, not searched. No begin or done line may appear, and with the
        // empty vote list this places the buffer check ahead of everything else a command does.
        EXPECT_EQ(tessera_logs(), std::vector<std::string>{line(c.log)});
        EXPECT_TRUE(votes().empty());
    }
}

TEST_F(DispatchTest, IdsWithoutARowAnswerInvalidTagUnderTheirNames) {
    struct Case {
        uint32_t id;
        const char *name;
    };
    // A log name and a table row are separate things: 0x206 is logged as SECURE_WRITE_PROTECT and
    // still answers kInvalidTag. The ids logged as INVALID have neither.
    const Case cases[] = {
        {0x101, "GET_SUPPORTED_ALGORITHMS"},     {0x102, "GET_SUPPORTED_BLOCK_MODES"},
        {0x104, "GET_SUPPORTED_DIGESTS"},        {0x105, "GET_SUPPORTED_IMPORT_FORMATS"},
        {0x106, "GET_SUPPORTED_EXPORT_FORMATS"}, {0x206, "SECURE_WRITE_PROTECT"},
        {0x10005, "SOTER_EXPORT_SOTER"},         {0x103, "INVALID"},
        {0x10A, "INVALID"},                      {0x110, "INVALID"},
        {0x0, "INVALID"},                        {0xFFFFFFFF, "INVALID"},
        {0x7D000000, "INVALID"},
    };
    load_tessera();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        k->clear_logs();
        // The 24 response bytes start as 0xAA, so the zeroes found after the status prove that the
        // app cleared them.
        Rsp r = send_prefilled(Req(c.id).pad(12).data(), 24);
        EXPECT_EQ(r.status(), kInvalidTag);
        EXPECT_TRUE(r.all_zero_from(4));
        EXPECT_TRUE(logged("\"cmd_id=" + std::string(c.name) + " begin\""));
        EXPECT_TRUE(logged("cmd_id=" + std::string(c.name) + " done with ret: -40"));
        EXPECT_TRUE(logged_failure("tz_app_cmd_handler", kInvalidTag));
    }
}

// tessera itself links no hook table: an id of every hook area is an
// unknown command there, before and after shutdown, where the probe image
// hands it to its hook ahead of the initialised gate.
TEST_F(DispatchTest, WithoutTheHookTableHookIdsAreUnknownCommands) {
    const uint32_t hook_ids[] = {KM_HOOK_HEAP_IN_USE, kHookState, KM_HOOK_HASH, KM_HOOK_DERIVED_KEY};
    load_tessera();
    // The control for the checks below: the same id succeeds in the image with hooks, so the later
    // kInvalidTag comes from the missing hook table and not from a bad id.
    ASSERT_EQ(send(Req(kHookState), 64).status(), 0) << "the probe image answers the hook";
    k->unload(tessera());

    load_tessera_without_hooks();
    for (uint32_t id : hook_ids) {
        SCOPED_TRACE(id);
        k->clear_logs();
        Rsp r = send_prefilled(Req(id).pad(12).data(), 64);
        EXPECT_EQ(r.status(), kInvalidTag);
        EXPECT_TRUE(r.all_zero_from(4));
        EXPECT_TRUE(logged("\"cmd_id=INVALID begin\""));
        EXPECT_TRUE(logged("cmd_id=INVALID done with ret: -40"));
        EXPECT_TRUE(logged_failure("tz_app_cmd_handler", kInvalidTag));
    }
    shutdown();
    for (uint32_t id : hook_ids) {
        SCOPED_TRACE(id);
        // The initialised gate is asked before the table lookup, so an id that gave kInvalidTag a
        // moment ago now gives kUnknownError.
        EXPECT_EQ(send(Req(id).pad(12), 64).status(), kUnknownError);
    }
}

// Bytes 0 to 3 become the status and bytes 4 to 15 must keep their 0xAA. Failing commands differ:
// they clear the rest of the response.
TEST_F(DispatchTest, AddRngEntropyWritesOnlyItsStatus) {
    load_tessera();
    k->clear_logs();
    Rsp r = send_prefilled(Req(0x107).pad(40, 0x11).data(), 16);
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(all_equal(r.bytes, 4, 16, 0xAA)) << "a success leaves the rest of the response alone";
    EXPECT_TRUE(logged("\"cmd_id=ADD_RNG_ENTROPY done with ret: 0 time taken: 0\""));
}

TEST_F(DispatchTest, AfterShutdownEveryCommandAnswersUnknownErrorWhereItsStatusGoes) {
    struct Case {
        uint32_t id;
        const char *name;
        size_t response_len;
        int status_offset;  // -1: no status and no outcome line
    };
    // A device state status needs bytes 8 to 11. A response of 11 bytes is one too short and gets
    // no status, while 12 is just enough. The unknown id 0x999 shows that the initialised gate
    // also comes before the table lookup.
    const Case cases[] = {
        {0x200, "GET_VERSION", 20, 0},
        {0x107, "ADD_RNG_ENTROPY", 4, 0},
        {0x999, "INVALID", 8, 0},
        {0x202, "READ_KM_DEVICE_STATE", 8, -1},
        {0x202, "READ_KM_DEVICE_STATE", 12, 8},
        {0x203, "WRITE_KM_DEVICE_STATE", 11, -1},
        {0x203, "WRITE_KM_DEVICE_STATE", 16, 8},
    };
    load_tessera();
    ASSERT_EQ(get_version().status(), 0);
    // Both partition caches are filled first. Otherwise the zero counts after the shutdown could
    // simply mean that there was nothing to free.
    ASSERT_EQ(send(Req(kHookGkInit), 8).status(), 0);
    ASSERT_EQ(send(Req(kHookRollbackAdd).u64(77), 8).status(), 0);
    ASSERT_EQ(state().gk_cache, 1u);
    ASSERT_EQ(state().rollback_cache, 1u);

    k->clear_logs();
    shutdown();
    EXPECT_TRUE(logged("Keymaster App shutdown"));
    // The state hook runs ahead of the initialised gate, so the state can still be read from an
    // app that has shut down.
    const KmState s = state();
    EXPECT_EQ(s.initialised, 0u);
    EXPECT_EQ(s.gk_cache, 0u) << "shutdown frees the partition caches";
    EXPECT_EQ(s.rollback_cache, 0u);

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.response_len));
        k->clear_logs();
        Rsp r = send_prefilled(Req(c.id).pad(12).data(), c.response_len);
        const std::string done = "cmd_id=" + std::string(c.name) + " done with ret: -1000";
        if (c.status_offset < 0) {
            EXPECT_TRUE(r.all_zero_from(0));
            EXPECT_FALSE(logged(done));
        } else {
            EXPECT_EQ(r.status(c.status_offset), kUnknownError);
            // Blanks the four status bytes in a copy, so that one comparison covers the cleared
            // bytes both before and after them.
            std::vector<uint8_t> rest = r.bytes;
            std::memset(rest.data() + c.status_offset, 0, 4);
            EXPECT_EQ(rest, std::vector<uint8_t>(c.response_len, 0));
            EXPECT_TRUE(logged(done));
        }
        EXPECT_TRUE(logged("\"cmd_id=" + std::string(c.name) + " begin\""));
    }
}

TEST_F(DispatchTest, AFailingDeviceStateCommandPutsItsStatusAtOffsetEight) {
    load_tessera();
    for (uint32_t id : {kCmdReadDeviceState, kCmdWriteDeviceState}) {
        SCOPED_TRACE(id);
        k->clear_logs();
        Rsp shorter = send_prefilled(Req(id).data(), 8);  // a 4-byte request fails
        EXPECT_TRUE(shorter.all_zero_from(0)) << "zeroed, no status";
        // The storage line shows that the command got through its gates, so this failure comes
        // later than the one seen after a shutdown.
        EXPECT_EQ(count_logged("\"secboot device : 0\""), 1u);
        // An outcome line is logged only when the status fits into the response, so here there
        // must be none.
        for (const auto &l : tessera_logs()) EXPECT_EQ(l.find("done with ret"), std::string::npos) << l;

        Rsp twelve = send_prefilled(Req(id).data(), 12);
        EXPECT_NE(twelve.status(8), 0);
        EXPECT_TRUE(all_equal(twelve.bytes, 0, 8, 0));
    }
}

TEST_F(DispatchTest, GetVersionNeedsTwentyBytes) {
    load_tessera();
    Rsp short_rsp = send_prefilled(Req(kCmdGetVersion).data(), 19);
    EXPECT_EQ(short_rsp.status(), kInsufficientBuffer);
    EXPECT_TRUE(short_rsp.all_zero_from(4));
    // 0x14 is the 20 bytes needed and 0x13 the 19 given. The source line number in the middle of
    // the log line may change with any edit, so the start and the end are matched separately.
    const std::string tail = ": 0x14 <= 0x13";  // "getVersion:<line>: 0x14 <= 0x13"
    bool bound_logged = false;
    for (const auto &l : tessera_logs())
        bound_logged |= l.rfind(line("getVersion:"), 0) == 0 && l.size() > tail.size() &&
                        l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    EXPECT_TRUE(bound_logged);

    for (size_t len : {20u, 32u}) {
        SCOPED_TRACE(len);
        Rsp r = send_prefilled(Req(kCmdGetVersion).pad(8, 0x55).data(), len);
        EXPECT_EQ(r.status(), 0);
        // The reply is four words after the status: 3, 0, 3 and 121. The last two equal the
        // ta_major_version and ta_minor_version that SET_VERSION logs.
        EXPECT_EQ(r.u32(4), 3u);
        EXPECT_EQ(r.u32(8), 0u);
        EXPECT_EQ(r.u32(12), 3u);
        EXPECT_EQ(r.u32(16), 121u);
        EXPECT_TRUE(all_equal(r.bytes, 20, len, 0xAA));
    }
    k->clear_logs();
    get_version();
    EXPECT_TRUE(logged("\"cmd_id=GET_VERSION done with ret: 0 time taken: 0\""));
}

TEST_F(DispatchTest, TheFirstAcceptedSetVersionWins) {
    load_tessera();
    // Too short to be accepted: nothing is kept.
    Rsp refused = send(Req(kCmdSetVersion).u32(1).u32(2).u32(2).u32(4).pad(3), 8);
    EXPECT_EQ(refused.status(), kInsufficientBuffer);
    EXPECT_EQ(state().version_set, 0u);

    k->clear_logs();
    // The five arguments are all different, so the state checks below show which argument ended up
    // in which field.
    ASSERT_EQ(set_version(11, 12, 1, 7, 13).status(), 0);
    EXPECT_TRUE(logged("ta_major_version: 3"));
    EXPECT_TRUE(logged("ta_minor_version: 121"));
    EXPECT_TRUE(logged("hal_major_version: 1"));
    EXPECT_TRUE(logged("hal_minor_version: 7"));

    // A repeated SET_VERSION reports success but changes nothing. Every argument differs from the
    // first call, so a partial overwrite would show as well.
    EXPECT_EQ(set_version(21, 22, 2, 9, 23).status(), 0);
    // The 23-byte request above was refused, yet this shorter one succeeds: once a version is set,
    // the answer is given before the length is looked at.
    EXPECT_EQ(send(Req(kCmdSetVersion), 8).status(), 0) << "a 4-byte request is not read";
    const KmState s = state();
    EXPECT_EQ(s.version_set, 1u);
    EXPECT_EQ(s.hal_major, 1u);
    EXPECT_EQ(s.hal_minor, 7u);
    EXPECT_EQ(s.words[0], 11u);
    EXPECT_EQ(s.words[1], 12u);
    EXPECT_EQ(s.words[2], 13u);
    // Checks the effect as well as the stored field: had the second call's major 2 been taken,
    // GENERATE_KEY would now be refused.
    EXPECT_NE(send(Req(0x108).pad(60), 64).status(), kNotConfigured) << "HAL major stays 1";

    reload();
    EXPECT_EQ(state().version_set, 0u) << "a new load starts over";
}

TEST_F(DispatchTest, SecureBootDeviceBailsOutWhenItsStorageFails) {
    struct Case {
        uint32_t security_state;
        int32_t init_failure;
        bool bails_out;
    };
    // Bailing out takes both a secure state, (state & 0x67) == 0x40, and a failure of -35 or -5.
    // 0xC0 & 0x67 is 0x40 and counts as secure; 0x41 and 0x60 keep an extra bit under the mask and
    // do not. With -21 even a secure device runs on.
    const Case cases[] = {
        {0x40, -35, true},  {0xC0, -35, true},  {0x40, -5, true},    {0x40, -21, false},
        {0x41, -35, false}, {0x60, -35, false}, {0x00, -35, false},
    };
    load_tessera();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.security_state) + " " + std::to_string(c.init_failure));
        reload();
        k->security_state = c.security_state;
        // Only the first init fails. The retry further down can then succeed within the same load.
        k->faults.fail_nth("rpmb:init", 1, c.init_failure);
        k->clear_logs();
        Rsp first = get_version();
        EXPECT_TRUE(logged("vesk_stor_device_init error ret: " + std::to_string(c.init_failure)));
        const bool secure = (c.security_state & 0x67) == 0x40;
        EXPECT_TRUE(logged(std::string("\"secboot device : ") + (secure ? "1" : "0") + "\""));
        if (c.bails_out) {
            EXPECT_EQ(first.status(), kSecbootStorageFailed);
            EXPECT_TRUE(first.all_zero_from(4));
            EXPECT_TRUE(logged("!!! secboot device && rpmb error, BAILING OUT !!!"));
            EXPECT_TRUE(logged_failure("rpmb_init", kSecbootStorageFailed));
            EXPECT_TRUE(logged_failure("tz_app_cmd_handler", kSecbootStorageFailed));
            const KmState s = state();
            EXPECT_EQ(s.initialised, 0u);
            // Storage is marked initialised but unavailable, so it is not tried again. With the
            // app's own initialised flag cleared, even ADD_RNG_ENTROPY, which needs no storage, is
            // refused from now on.
            EXPECT_EQ(s.storage_initialised, 1u);
            EXPECT_EQ(s.storage_available, 0u);
            EXPECT_EQ(send(Req(0x107), 8).status(), kUnknownError);
            EXPECT_EQ(get_version().status(), kUnknownError);
        } else {
            EXPECT_EQ(first.status(), 0) << "runs without storage";
            EXPECT_EQ(first.u32(16), 121u);
            EXPECT_FALSE(logged("!!! secboot device && rpmb error, BAILING OUT !!!"));
            KmState s = state();
            // The flag stays 0 here, and that is what makes the next storage command try the init
            // again.
            EXPECT_EQ(s.storage_initialised, 0u);
            EXPECT_EQ(s.storage_available, 0u);
            const unsigned inits = k->faults.calls("rpmb:init");
            EXPECT_EQ(get_version().status(), 0);
            EXPECT_EQ(k->faults.calls("rpmb:init"), inits + 1) << "the next storage command tries again";
            s = state();
            EXPECT_EQ(s.storage_initialised, 1u);
            EXPECT_EQ(s.storage_available, 1u);
        }
        k->security_state = 0;
    }
}

TEST_F(DispatchTest, BandwidthIsRaisedForEachCommandAndLoweredAfter) {
    load_tessera();
    k->recorded.clear();
    get_version();
    send(Req(0x999), 8);
    auto v = votes();
    // Two commands give four votes, with levels 3, 0, 3, 0. The unknown id 0x999 raises and lowers
    // the vote like any other command.
    ASSERT_EQ(v.size(), 4u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].text, "KM_CE");
        EXPECT_EQ(v[i].args[0], 1u) << "resource";
        EXPECT_EQ(v[i].args[1], i % 2 == 0 ? 3u : 0u) << "level";
    }

    shutdown();
    k->recorded.clear();
    send(Req(0x200), 20);
    v = votes();
    ASSERT_EQ(v.size(), 1u) << "an uninitialised command only lowers the vote";
    EXPECT_EQ(v[0].args[1], 0u);
}

TEST_F(DispatchTest, BandwidthVoteIsSkippedWhenThePropertyTurnsItOff) {
    boot();
    // boot() is called on its own first so that the property is in place before the app is loaded.
    k->set_property("enable_set_bandwidth", 0u);
    load_tessera();
    k->recorded.clear();
    get_version();
    send(Req(0x107), 8);
    EXPECT_TRUE(votes().empty());
}

}  // namespace
}  // namespace vesk::test
