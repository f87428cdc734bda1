// The device, boot and root-of-trust commands of tessera: SET_ROT,
// SET_BOOT_STATE and the 76-byte root-of-trust record, the boot-state
// conversions, MILESTONE_CALL and the software fuse it blows, CONFIGURE and
// the dispatcher's configured gate, the device-state commands over shared
// normal-world buffers (with every failure step), and GET_AUTH_TOKEN_KEY
// unwrapped by the stand-in's message service as the peer would.
#include <openssl/sha.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hooks/km_hooks_crypto.h"
#include "km_test_support.h"
#include "services/device/app_message_service.h"
#include "services/platform_services.h"
#include "services/storage/rpmb_device.h"

namespace vesk::test {
namespace {

using Bytes = std::vector<uint8_t>;

enum : uint32_t {
    kCmdSetRot = 0x201,
    kCmdMilestone = 0x204,
    kCmdAuthTokenKey = 0x205,
    kCmdSetBootState = 0x208,
};

constexpr uint32_t kTagOsVersion = (3u << 28) | 705;
constexpr uint32_t kTagOsPatchLevel = (3u << 28) | 706;
constexpr uint32_t kTagKeySize = (3u << 28) | 3;

constexpr int32_t kAlreadySet = -1;
constexpr int32_t kFuseBlown = -15;
constexpr int32_t kFuseBlowFailed = -10;
constexpr int32_t kBadBuffer = -12;
constexpr int32_t kInvalidInput = -21;
constexpr int32_t kRotNotSet = -30;
constexpr uint32_t kAreaBytes = 4096;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed ^ (i * 13) ^ (i >> 4));
    return b;
}

// The 48-byte boot-state record as the boot chain sends it.
Bytes boot_record(uint32_t is_unlocked, uint32_t color, uint32_t wire_version, uint32_t wire_patch) {
    Bytes r = pattern(48, 0xB0);  // bytes 4 to 35 are not interpreted
    put32(r, 0, is_unlocked);
    put32(r, 36, color);
    put32(r, 40, wire_version);
    put32(r, 44, wire_patch);
    return r;
}

Bytes sha256(const Bytes &b) {
    Bytes d(32);
    SHA256(b.data(), b.size(), d.data());
    return d;
}

uint32_t address_of(const client::Buffer &b) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.data())); }

struct Entry {
    uint32_t tag, value;
};

class DeviceTest : public KmTest {
protected:
    Rsp set_rot(const Bytes &data) { return send(Req(kCmdSetRot).u32(12).u32(static_cast<uint32_t>(data.size())).bytes(data), 8); }
    Rsp set_boot_state(const Bytes &record) {
        return send(Req(kCmdSetBootState).u32(0).u32(16).u32(static_cast<uint32_t>(record.size())).bytes(record), 8);
    }
    Rsp configure(const std::vector<Entry> &entries) {
        Req r(kCmdConfigure);
        r.u32(entries.empty() ? 0 : 12).u32(static_cast<uint32_t>(entries.size()));
        for (const Entry &e : entries) r.u32(e.tag).u32(e.value).u32(0);
        return send(r, 8);
    }
    Rsp device_state(uint32_t cmd, uint32_t address, uint32_t length, size_t response_len = 12) {
        return send(Req(cmd).u32(address).u32(length), response_len);
    }
    Rsp auth_token_key(uint32_t type, size_t response_len = 256) {
        return send(Req(kCmdAuthTokenKey).u32(type), response_len);
    }

    struct Rot {
        int32_t result;
        uint32_t patch_level, os_version;
        Bytes record, boot;
        uint32_t rot_set, boot_set;
    };
    Rot root_of_trust() {
        Rsp r = send(Req(KM_HOOK_ROOT_OF_TRUST), 12 + 12 + 76 + 48 + 8);
        Rot o;
        o.result = static_cast<int32_t>(r.u32(12));
        o.patch_level = r.u32(16);
        o.os_version = r.u32(20);
        o.record.assign(r.bytes.begin() + 24, r.bytes.begin() + 100);
        o.boot.assign(r.bytes.begin() + 100, r.bytes.begin() + 148);
        o.rot_set = r.u32(148);
        o.boot_set = r.u32(152);
        return o;
    }

    Bytes verified_boot_key() {
        const Bytes record = root_of_trust().record;
        return Bytes(record.begin(), record.begin() + 32);
    }

    std::vector<services::SharedBuffers::Range> shared_ranges() {
        return services::platform_state(*k).shared_buffers->ranges_of(tessera());
    }
    bool logged_prefix(const std::string &prefix) const {
        for (const auto &l : tessera_logs())
            if (l.rfind(line(prefix), 0) == 0) return true;
        return false;
    }
};

TEST_F(DeviceTest, RootOfTrustRecordIsBuiltByteForByte) {
    load_tessera();
    k->clear_logs();
    Rot none = root_of_trust();
    EXPECT_EQ(none.result, kRotNotSet);
    EXPECT_TRUE(logged("Current ROT not set"));

    const Bytes data = pattern(100, 0x5A);
    k->clear_logs();
    ASSERT_EQ(set_rot(data).status(), 0);
    EXPECT_TRUE(logged("\"rot.data_length: 100\""));

    // Before SET_BOOT_STATE the boot state is all zeros: locked, state 0.
    Rot locked = root_of_trust();
    ASSERT_EQ(locked.result, 0);
    Bytes want(76, 0);
    const Bytes key = sha256(data);
    std::copy(key.begin(), key.end(), want.begin());
    want[64] = 32;
    want[68] = 1;
    EXPECT_EQ(locked.record, want);
    EXPECT_EQ(locked.patch_level, 0u);
    EXPECT_EQ(locked.os_version, 0u);

    ASSERT_EQ(set_boot_state(boot_record(1, 2, (9u << 14) | (2u << 7) | 3u, (21u << 4) | 7u)).status(), 0);
    Rot unlocked = root_of_trust();
    ASSERT_EQ(unlocked.result, 0);
    want[68] = 0;  // unlocked
    want[72] = 1;  // colour 2
    EXPECT_EQ(unlocked.record, want);
    EXPECT_EQ(unlocked.os_version, 90203u);
    EXPECT_EQ(unlocked.patch_level, 202107u);
    EXPECT_EQ(unlocked.rot_set, 1u);
    EXPECT_EQ(unlocked.boot_set, 1u);
}

TEST_F(DeviceTest, BootStateConversions) {
    struct Case {
        uint32_t wire_patch, patch, wire_version, version, color, state;
    };
    const Case cases[] = {
        {(18u << 4) | 5u, 201805, (8u << 14) | (1u << 7) | 0u, 80100, 0, 0},
        {0, 200000, 0, 0, 1, 2},
        {(24u << 4) | 12u, 202412, (14u << 14) | (0u << 7) | 7u, 140007, 2, 1},
        {0xFFFFFFFFu, 212715, 0xFFFFFFFFu, 1282827, 3, 3},  // only the field bits count
        {(5u << 11) | (1u << 4) | 1u, 200101, (1u << 21) | 1u, 1, 4, 3},
        {0, 200000, 0, 0, 0xFFFFFFFFu, 3},
    };
    load_tessera();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire_patch);
        Rsp r = send(Req(KM_HOOK_BOOT_CONVERSIONS).u32(c.wire_patch).u32(c.wire_version).u32(c.color), 24);
        EXPECT_EQ(r.u32(12), c.patch);
        EXPECT_EQ(r.u32(16), c.version);
        EXPECT_EQ(r.u32(20), c.state);
    }
    // And through SET_BOOT_STATE, once per load.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire_patch);
        reload();
        k->clear_logs();
        ASSERT_EQ(set_rot(Bytes(4, 1)).status(), 0);
        ASSERT_EQ(set_boot_state(boot_record(0, c.color, c.wire_version, c.wire_patch)).status(), 0);
        Rot rot = root_of_trust();
        EXPECT_EQ(rot.patch_level, c.patch);
        EXPECT_EQ(rot.os_version, c.version);
        EXPECT_EQ(get32(rot.record, 72), c.state);
        EXPECT_EQ(get32(rot.boot, 44), c.patch) << "converted in place";
        EXPECT_EQ(get32(rot.boot, 36), c.color);
        EXPECT_TRUE(logged("\"system_security_level " + std::to_string(c.patch) + "\""));
        EXPECT_TRUE(logged("\"system_version: " + std::to_string(c.version) + "\""));
        EXPECT_TRUE(logged("\"color: " + std::to_string(c.color) + "\""));
        EXPECT_TRUE(logged("\"is_unlocked: 0\""));
    }
}

TEST_F(DeviceTest, SetRotAndSetBootStateSucceedOncePerLoad) {
    load_tessera();
    const Bytes first = pattern(32, 1);
    ASSERT_EQ(set_rot(first).status(), 0);
    k->clear_logs();
    EXPECT_EQ(set_rot(pattern(32, 2)).status(), kAlreadySet);
    EXPECT_TRUE(logged("KM_ERROR_ROOT_OF_TRUST_ALREADY_SET"));
    EXPECT_EQ(verified_boot_key(), sha256(first));

    const Bytes boot = boot_record(1, 1, 1, 1);
    ASSERT_EQ(set_boot_state(boot).status(), 0);
    EXPECT_EQ(set_boot_state(boot_record(0, 0, 0, 0)).status(), kAlreadySet);
    EXPECT_EQ(get32(root_of_trust().boot, 0), 1u) << "the first boot state stays";

    reload();  // a new load starts without either
    EXPECT_EQ(root_of_trust().result, kRotNotSet);
    EXPECT_EQ(set_rot(pattern(32, 2)).status(), 0);
    EXPECT_EQ(verified_boot_key(), sha256(pattern(32, 2)));
    EXPECT_EQ(set_boot_state(boot).status(), 0);
}

TEST_F(DeviceTest, SetRotAndSetBootStateCheckTheirRequests) {
    struct Case {
        const char *what;
        uint32_t cmd;
        Bytes request;
        int32_t status;
    };
    auto rot = [](uint32_t off, uint32_t len, size_t extra) {
        return Req(kCmdSetRot).u32(off).u32(len).pad(extra, 0x11).data();
    };
    auto boot = [](uint32_t off, uint32_t len, size_t extra) {
        return Req(kCmdSetBootState).u32(0).u32(off).u32(len).pad(extra, 0x22).data();
    };
    const Case cases[] = {
        {"SET_ROT of 11 bytes", kCmdSetRot, Req(kCmdSetRot).u32(12).pad(3).data(), kInsufficientBuffer},
        {"data beyond the request", kCmdSetRot, rot(12, 9, 8), kInvalidInput},
        {"data inside the header", kCmdSetRot, rot(8, 4, 8), kInvalidInput},
        {"data offset beyond the request", kCmdSetRot, rot(100, 0, 8), kInvalidInput},
        {"empty data", kCmdSetRot, rot(12, 0, 0), 0},
        {"SET_BOOT_STATE of 15 bytes", kCmdSetBootState, Req(kCmdSetBootState).u32(0).u32(16).pad(3).data(),
         kInsufficientBuffer},
        {"record of 47 bytes", kCmdSetBootState, boot(16, 47, 47), kInvalidInput},
        {"record beyond the request", kCmdSetBootState, boot(16, 48, 47), kInvalidInput},
        {"record inside the header", kCmdSetBootState, boot(12, 48, 48), kInvalidInput},
        {"record of 60 bytes", kCmdSetBootState, boot(16, 60, 60), 0},
    };
    load_tessera();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reload();
        EXPECT_EQ(send(c.request, 8).status(), c.status);
        Rot r = root_of_trust();
        EXPECT_EQ(c.cmd == kCmdSetRot ? r.rot_set : r.boot_set, c.status == 0 ? 1u : 0u);
    }
    reload();
    ASSERT_EQ(send(rot(12, 0, 0), 8).status(), 0);
    EXPECT_EQ(verified_boot_key(), sha256(Bytes()));
}

TEST_F(DeviceTest, MilestoneClosesTheBootCommandsForGood) {
    load_tessera();
    ASSERT_EQ(send(Req(kCmdMilestone), 8).status(), 0);
    auto closed = [&] {
        k->clear_logs();
        EXPECT_EQ(set_rot(pattern(8, 1)).status(), kFuseBlown);
        EXPECT_EQ(set_boot_state(boot_record(0, 0, 0, 0)).status(), kFuseBlown);
        auto buf = arena->alloc(kAreaBytes);
        EXPECT_EQ(device_state(kCmdReadDeviceState, address_of(buf), kAreaBytes).status(8), kFuseBlown);
        EXPECT_EQ(device_state(kCmdWriteDeviceState, address_of(buf), kAreaBytes).status(8), kFuseBlown);
        EXPECT_EQ(count_logged("km_check_is_sw_fuse_blown failed or fuse already blown"), 4u);
        EXPECT_TRUE(shared_ranges().empty());
    };
    closed();
    reboot();  // the fuse is permanent
    closed();
    EXPECT_EQ(send(Req(kCmdMilestone), 8).status(), 0) << "blowing a blown fuse is fine";
}

TEST_F(DeviceTest, FuseFailuresAreReported) {
    load_tessera();
    k->faults.fail_nth("fuse:blow", 1, -1);
    EXPECT_EQ(send(Req(kCmdMilestone), 8).status(), kFuseBlowFailed);
    k->faults.fail_nth("fuse:query", 1, -1);
    EXPECT_EQ(set_rot(pattern(8, 1)).status(), kFuseBlown) << "an unreadable fuse closes the command too";
    EXPECT_EQ(set_rot(pattern(8, 1)).status(), 0) << "the fuse was never blown";
}

TEST_F(DeviceTest, ConfigureChecksTheSystemImageAgainstTheBootImage) {
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        int32_t status;
        uint32_t configured;  // afterwards, starting from configured
        uint32_t initialised;
        std::vector<std::string> logs;
    };
    const uint32_t version = 90203, patch = 202107;
    const Case cases[] = {
        {"both match", {{kTagOsVersion, version}, {kTagOsPatchLevel, patch}}, 0, 1, 1,
         {"!!! BOOT Image Version (boot): 90203 !!!", "!!! BOOT Image Version (system): 90203 !!!",
          "!!! BOOT Image Security Level(boot): 202107 !!!", "!!! BOOT Image Security Level(system): 202107 !!!"}},
        {"empty list", {}, 0, 1, 1, {}},
        {"patch level differs", {{kTagOsVersion, version}, {kTagOsPatchLevel, patch + 1}}, kInvalidArgument, 0, 1,
         {"!!! The OS Security Patch Level in BOOT Image does not match SYSTEM Image !!!",
          "!!! BOOT Image Version: 202107 !!!", "!!! SYSTEM Image Version: 202108 !!!",
          "Please ensure Boot And System image with the same OS Security Patch Level is flashed"}},
        {"version differs", {{kTagOsVersion, 1}}, kInvalidArgument, 0, 1,
         {"!!! The System Version in BOOT Image does not match SYSTEM Image !!!", "!!! BOOT Image Version: 90203 !!!",
          "!!! SYSTEM Image Version: 1 !!!", "Please ensure Boot And System image with the same version is flashed"}},
        {"other tag", {{kTagOsVersion, version}, {kTagKeySize, 128}}, kInvalidTag, 1, 1, {"Tag: 805306371"}},
        {"patch level only", {{kTagOsPatchLevel, patch}}, kInvalidArgument, 1, 0,
         {"!!! The System Version or OS Security Patch Level not provided !!!", "!!! BOOT Image Version: 90203 !!!",
          "!!! BOOT Image Security Patch Level: 202107 !!!", "system_version_present: 0 system_patch_level_present: 1",
          "Please ensure Boot And SYstem image with the same version is flashed"}},
    };
    load_tessera();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reload();
        ASSERT_EQ(set_boot_state(boot_record(0, 0, (9u << 14) | (2u << 7) | 3u, (21u << 4) | 7u)).status(), 0);
        ASSERT_EQ(configure({{kTagOsVersion, version}, {kTagOsPatchLevel, patch}}).status(), 0);
        ASSERT_EQ(state().configured, 1u);
        k->clear_logs();
        EXPECT_EQ(configure(c.entries).status(), c.status);
        for (const std::string &l : c.logs) EXPECT_TRUE(logged(l)) << l;
        const KmState s = state();
        EXPECT_EQ(s.configured, c.configured);
        EXPECT_EQ(s.initialised, c.initialised);
        if (c.initialised == 0) {
            EXPECT_EQ(get_version().status(), kUnknownError) << "closed until the next load";
        }
    }
    reload();
    EXPECT_EQ(send(Req(kCmdConfigure).u32(0).pad(3), 8).status(), kInsufficientBuffer);
    EXPECT_EQ(configure({{kTagOsVersion, 0}, {kTagOsPatchLevel, 0}}).status(), 0) << "no boot state: both zero";
}

TEST_F(DeviceTest, TheConfiguredGateFollowsConfigure) {
    load_tessera();
    ASSERT_EQ(set_version(0, 0, 2, 0, 0).status(), 0);
    ASSERT_EQ(set_boot_state(boot_record(0, 0, (8u << 14) | (1u << 7), (18u << 4) | 5u)).status(), 0);
    const uint32_t version = 80100, patch = 201805;
    auto gated = [&] { return send(Req(kCmdGenerateKey).pad(12), 64).status() == kNotConfigured; };
    EXPECT_TRUE(gated());
    ASSERT_EQ(configure({{kTagOsPatchLevel, patch}, {kTagOsVersion, version}}).status(), 0);
    EXPECT_FALSE(gated());
    EXPECT_EQ(configure({{kTagOsPatchLevel, patch + 1}}).status(), kInvalidArgument);
    EXPECT_TRUE(gated()) << "a mismatch closes the gate again";
}

class DeviceStateTest : public DeviceTest {
protected:
    void start() {
        load_tessera();
        storage_ready();
    }
    void storage_ready() {
        ASSERT_EQ(get_version().status(), 0);  // storage gate passed
        ASSERT_EQ(state().storage_available, 1u);
    }
    Bytes medium_area() const {
        Bytes all;
        for (uint32_t s = 0; s < 8; ++s) {
            Bytes sector = medium_sector(kKmPartition, s);
            all.insert(all.end(), sector.begin(), sector.end());
        }
        return all;
    }
    size_t recorded(int32_t id, uint32_t address) const {
        size_t n = 0;
        for (const auto &r : k->recorded)
            n += r.id == id && r.args.size() == 2 && r.args[0] == address && r.args[1] == kAreaBytes ? 1 : 0;
        return n;
    }
};

TEST_F(DeviceStateTest, TheAreaMovesThroughASharedBufferAndNothingElse) {
    start();
    const Bytes area = pattern(kAreaBytes, 0x3C);
    auto src = arena->alloc(kAreaBytes);
    src.fill(area);
    ASSERT_EQ(device_state(kCmdWriteDeviceState, address_of(src), kAreaBytes).status(8), 0);
    EXPECT_EQ(medium_area(), area);
    EXPECT_EQ(recorded(VESK_SYS_PREPARE_SECURE_READ, address_of(src)), 1u);
    EXPECT_EQ(recorded(VESK_SYS_PREPARE_NS_READ, address_of(src)), 1u);
    EXPECT_TRUE(shared_ranges().empty()) << "deregistered";

    auto dst = arena->alloc(2 * kAreaBytes);
    dst.fill(Bytes(2 * kAreaBytes, 0xAA));
    Rsp r = device_state(kCmdReadDeviceState, address_of(dst), 2 * kAreaBytes, 16);
    ASSERT_EQ(r.status(8), 0);
    EXPECT_TRUE(r.all_zero_from(12)) << "the status word is the whole answer";
    const Bytes got = dst.bytes();
    EXPECT_EQ(Bytes(got.begin(), got.begin() + kAreaBytes), area);
    EXPECT_EQ(Bytes(got.begin() + kAreaBytes, got.end()), Bytes(kAreaBytes, 0xAA)) << "only 4096 bytes move";
    EXPECT_TRUE(shared_ranges().empty());
}

TEST_F(DeviceStateTest, BuffersThatCannotBeUsedAreRefusedBeforeAnythingIsShared) {
    start();
    static uint8_t secure_memory[kAreaBytes];  // not normal-world memory
    auto nw = arena->alloc(kAreaBytes);
    const uint32_t arena_end = static_cast<uint32_t>(arena->base() + arena->capacity());
    struct Case {
        const char *what;
        Bytes request;
        size_t response_len;
        int32_t status;
        const char *log;
    };
    const Case cases[] = {
        {"request of 8 bytes", Req(kCmdReadDeviceState).u32(address_of(nw)).data(), 12, kInvalidArgument, nullptr},
        {"address 0", Req(kCmdReadDeviceState).u32(0).u32(kAreaBytes).data(), 12, kBadBuffer, "RPMB buffer invalid"},
        {"4095 bytes", Req(kCmdReadDeviceState).u32(address_of(nw)).u32(4095).data(), 12, kBadBuffer,
         "RPMB buffer length less than min. Len: 4095"},
        {"secure memory",
         Req(kCmdReadDeviceState).u32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(secure_memory))).u32(kAreaBytes).data(),
         12, kInvalidArgument, nullptr},
        {"past the end of normal-world memory", Req(kCmdWriteDeviceState).u32(arena_end - 100).u32(kAreaBytes).data(), 12,
         kInvalidArgument, nullptr},
        {"response of 12 needed", Req(kCmdWriteDeviceState).u32(address_of(nw)).u32(kAreaBytes).data(), 12, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        k->clear_logs();
        const unsigned shares = k->faults.calls("service:23");
        Rsp r = send(c.request, c.response_len);
        EXPECT_EQ(r.status(8), c.status);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        if (c.status != 0) {
            EXPECT_EQ(k->faults.calls("service:23"), shares) << "nothing was registered";
        }
        EXPECT_TRUE(shared_ranges().empty());
    }
    EXPECT_EQ(std::vector<uint8_t>(secure_memory, secure_memory + 16), Bytes(16, 0));
    // A response under 12 bytes has no room for the status: refused, untouched.
    Rsp tiny = device_state(kCmdReadDeviceState, address_of(nw), kAreaBytes, 8);
    EXPECT_TRUE(tiny.all_zero_from(0));
}

TEST_F(DeviceStateTest, EveryFailingStepEndsTheCommandAndHandsTheBufferBack) {
    struct Case {
        const char *what;
        uint32_t cmd;
        const char *point;
        unsigned nth;
        int32_t fail;
        int32_t status;
        size_t ranges_after;
        const char *log;  // the start of a line logged
    };
    const Case cases[] = {
        {"registration refused", kCmdReadDeviceState, "service:23", 1, 1, -1, 0,
         "km_register_shared_buffer() failed=-1! cmd_data_ptr:"},
        {"secure-read preparation fails", kCmdWriteDeviceState, "syscall:-249", 1, 5, 5, 0,
         "km_register_shared_buffer() failed=5! cmd_data_ptr:"},
        {"read transfer fails", kCmdReadDeviceState, "rpmb:read", 1, -1, kTransferFailed, 0,
         "vesk_stor_read_sectors() failed="},
        {"write transfer fails", kCmdWriteDeviceState, "rpmb:write", 1, -1, kTransferFailed, 0,
         "vesk_stor_write_sectors() failed="},
        {"normal-world preparation fails", kCmdReadDeviceState, "syscall:-250", 1, 7, 7, 1,
         "vesk_prepare_shared_buf_for_nosecure_read() failed=7!"},
        {"deregistration fails", kCmdWriteDeviceState, "service:23", 2, 1, -1, 1,
         "vesk_prepare_shared_buf_for_nosecure_read() failed=-1!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reboot();
        storage_ready();
        auto buf = arena->alloc(kAreaBytes);
        k->clear_logs();
        k->faults.fail_nth(c.point, c.nth, c.fail);
        Rsp r = device_state(c.cmd, address_of(buf), kAreaBytes);
        EXPECT_EQ(r.status(8), c.status);
        EXPECT_TRUE(r.all_zero_from(12));
        EXPECT_EQ(shared_ranges().size(), c.ranges_after);
        EXPECT_TRUE(logged_prefix(c.log)) << c.log;
        EXPECT_TRUE(logged("cmd_id=" + std::string(c.cmd == kCmdReadDeviceState ? "READ_KM_DEVICE_STATE"
                                                                                 : "WRITE_KM_DEVICE_STATE") +
                           " done with ret: " + std::to_string(c.status)));
    }
}

TEST_F(DeviceStateTest, ABufferLeftSharedIsReleasedByTheNextAttempt) {
    start();
    auto buf = arena->alloc(kAreaBytes);
    k->faults.fail_nth("syscall:-250", 1, 7);
    ASSERT_EQ(device_state(kCmdReadDeviceState, address_of(buf), kAreaBytes).status(8), 7);
    ASSERT_EQ(shared_ranges().size(), 1u) << "left registered";
    EXPECT_EQ(device_state(kCmdReadDeviceState, address_of(buf), kAreaBytes).status(8), -1) << "overlaps itself";
    EXPECT_TRUE(shared_ranges().empty());
    EXPECT_EQ(device_state(kCmdReadDeviceState, address_of(buf), kAreaBytes).status(8), 0);
}

TEST_F(DeviceStateTest, WithoutStorageTheTransferMovesNothing) {
    boot();
    storage::set_rpmb_usable(*k, false);
    load_tessera();
    ASSERT_EQ(get_version().status(), 0);
    ASSERT_EQ(state().storage_available, 0u);
    auto buf = arena->alloc(kAreaBytes);
    buf.fill(Bytes(kAreaBytes, 0x77));
    EXPECT_EQ(device_state(kCmdReadDeviceState, address_of(buf), kAreaBytes).status(8), 0);
    EXPECT_EQ(buf.bytes(), Bytes(kAreaBytes, 0x77));
    EXPECT_EQ(device_state(kCmdWriteDeviceState, address_of(buf), kAreaBytes).status(8), 0);
    EXPECT_TRUE(shared_ranges().empty());
}

class AuthTokenKeyTest : public DeviceTest {
protected:
    // The wrapped key of a response, unwrapped as the destination would.
    std::optional<services::AppMessage> unwrap(const Rsp &r, const std::string &destination) {
        EXPECT_EQ(r.u32(4), 12u);
        const uint32_t len = r.u32(8);
        EXPECT_LE(12u + len, r.bytes.size());
        const Bytes wrapped(r.bytes.begin() + 12, r.bytes.begin() + 12 + len);
        return services::unwrap_app_message(*services::platform_state(*k).secret, destination, wrapped);
    }
};

TEST_F(AuthTokenKeyTest, TheKeyIsWrappedForTheAuthenticatorsApplication) {
    load_tessera();
    k->set_property("irista_name", std::string("irisapp"));
    struct Case {
        uint32_t type;
        const char *destination;
    };
    const Case cases[] = {{1, "gatekeeper"}, {2, "fingerprint"}, {4, "irisapp"}, {16, "vorrel"}};
    Bytes key;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Rsp r = auth_token_key(c.type);
        ASSERT_EQ(r.status(), 0);
        auto m = unwrap(r, c.destination);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->sender, "tessera");
        ASSERT_EQ(m->message.size(), 32u);
        if (key.empty()) key = m->message;
        EXPECT_EQ(m->message, key) << "one key per load";
        EXPECT_FALSE(unwrap(r, "gatekeeper2").has_value()) << "for its destination only";
    }
    EXPECT_NE(key, Bytes(32, 0));
    reload();
    auto again = unwrap(auth_token_key(1), "gatekeeper");
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->message, key) << "a new load draws a new key";
}

TEST_F(AuthTokenKeyTest, RefusalsAndAWrappingFailure) {
    load_tessera();
    struct Case {
        const char *what;
        Bytes request;
        size_t response_len;
        int32_t status;
        const char *log;
    };
    const int32_t too_small = static_cast<int32_t>(0xFF000FFFu - (services::kAppMessageOutputTooSmall - 10));
    const std::string wrap_failed =
        "vesk_encapsulate_inter_app_message failed in km_get_auth_token_key with ret:" + std::to_string(too_small);
    const Case cases[] = {
        {"type 8", Req(kCmdAuthTokenKey).u32(8).data(), 64, kInvalidArgument, "Invalid auth type:8"},
        {"type 0", Req(kCmdAuthTokenKey).u32(0).data(), 64, kInvalidArgument, "Invalid auth type:0"},
        {"request of 7 bytes", Req(kCmdAuthTokenKey).pad(3).data(), 64, kInvalidArgument, nullptr},
        {"response of 11 bytes", Req(kCmdAuthTokenKey).u32(1).data(), 11, kInvalidArgument, nullptr},
        {"no room for the wrapped key", Req(kCmdAuthTokenKey).u32(1).data(), 40, too_small, wrap_failed.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        k->clear_logs();
        Rsp r = send(c.request, c.response_len);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_TRUE(r.all_zero_from(4));
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
    }
    EXPECT_TRUE(logged("output buf len: 28"));
}

TEST_F(DeviceTest, AllowReprovisionFallsBackOnAnUnlockedSecureBootDevice) {
    boot();
    Bytes fuses(32, 0);
    fuses[1] = 0x10;  // software fuse 12
    std::ofstream(state_dir / "sw_fuses", std::ios::binary).write(reinterpret_cast<const char *>(fuses.data()), 32);
    k->security_state = 0x40;  // secure boot
    load_tessera();
    ASSERT_EQ(set_rot(pattern(32, 1)).status(), 0);
    ASSERT_EQ(set_boot_state(boot_record(1, 1, 0, 0)).status(), 0);  // colour 1: verified-boot state 2
    Rsp r = send(Req(0x7E020014).u32(1), 8);  // the allow_reprovision getter
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.u32(4), 1u);
}

}  // namespace
}  // namespace vesk::test
