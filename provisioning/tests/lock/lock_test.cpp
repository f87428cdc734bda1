// The lock state decided once per load, the line that mirrors it (as the
// pin controller saw it), the information values and the device identity.
#include "kest_fixture.h"
#include "testing/bytes.h"

namespace vesk::test {
namespace {

using History = std::vector<std::string>;

// One complete drive of the line, from taking the pin to giving it back. The two differ only in
// the level: lock drives 1 and unlock drives 0.
const History kDrive1 = {"get trusted_kernel_status", "config 1 0 2", "mode 0", "out 1", "release"};
const History kDrive0 = {"get trusted_kernel_status", "config 1 0 2", "mode 0", "out 0", "release"};

// The left side is taken by value, so joining leaves the shared constants unchanged.
History operator+(History a, const History &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Lock : public KestTest {
protected:
    History history() { return platform().pins->history(); }
};

TEST_F(Lock, TheFirstCommandDecidesAndTheLineFollowsEveryCommand) {
    struct Order {
        const char *name;
        bool lock_first;
        uint32_t locked_after;  // info 3 after both commands
    };
    for (const Order &o : {Order{"lock then unlock", true, 1}, Order{"unlock then lock", false, 0}}) {
        SCOPED_TRACE(o.name);
        // A new boot for each order gives an undecided state and an empty pin history, which the
        // exact comparison below relies on.
        reboot();
        EXPECT_EQ(kest().info(kest::kInfoLocked), 0u) << "undecided";
        EXPECT_EQ(o.lock_first ? kest().lock() : kest().unlock(), 0u);
        EXPECT_EQ(kest().info(kest::kInfoLocked), o.locked_after);
        EXPECT_EQ(o.lock_first ? kest().unlock() : kest().lock(), 1u) << "already decided";
        EXPECT_EQ(kest().info(kest::kInfoLocked), o.locked_after) << "the second command changes nothing";
        // The refused second command drives the line too, so line and state can differ: after lock
        // then unlock, info 3 still reads 1 while the last level driven is 0.
        EXPECT_EQ(history(), o.lock_first ? kDrive1 + kDrive0 : kDrive0 + kDrive1) << "the line follows both";
        EXPECT_FALSE(platform().pins->pin("trusted_kernel_status").acquired);
    }
    reload();
    EXPECT_EQ(kest().info(kest::kInfoLocked), 0u) << "a new load is undecided";
    EXPECT_EQ(kest().unlock(), 0u);
}

TEST_F(Lock, AFailingPinStepReleasesThePin) {
    // The pin controller's calls in order: 1 get, 2 config, 3 mode, 4 out, 5 release.
    struct Step {
        unsigned failing_call;
        History seen;
    };
    // A failing call leaves no entry, but those before it do. Failing call 3 thus shows get and
    // config, then the release that cleans up; failing call 1 shows nothing, as no pin was taken.
    const Step steps[] = {
        {1, {}},
        {2, {"get trusted_kernel_status", "release"}},
        {3, {"get trusted_kernel_status", "config 1 0 2", "release"}},
        {4, {"get trusted_kernel_status", "config 1 0 2", "mode 0", "release"}},
        {5, {"get trusted_kernel_status", "config 1 0 2", "mode 0", "out 1"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("failing call " + std::to_string(s.failing_call));
        reboot();
        k->faults.fail_nth("service:45", s.failing_call, VESK_INVOKE_ERROR);
        EXPECT_EQ(kest().pin(true), 1u);
        EXPECT_EQ(history(), s.seen);
        if (s.failing_call != 5) {
            EXPECT_FALSE(platform().pins->pin("trusted_kernel_status").acquired);
        }
    }
    // A lock whose line fails still answers its own status.
    reboot();
    // Call 2 is the config step. The lock is decided all the same and answers 0, and only the log
    // tells of the pin's failure.
    k->faults.fail_nth("service:45", 2, VESK_INVOKE_ERROR);
    EXPECT_EQ(kest().lock(), 0u);
    EXPECT_TRUE(logged("PINX_SET ret 1"));
}

TEST_F(Lock, ThePinControllerIsOpenedAgainAfterAFailedOpen) {
    k->faults.fail_nth("open:45", 1, 1);
    EXPECT_EQ(kest().pin(false), 1u);
    EXPECT_EQ(kest().pin(false), 0u);
    // A single drive is recorded: the first command never got as far as the pin.
    EXPECT_EQ(history(), kDrive0);
}

TEST_F(Lock, InformationValues) {
    struct Case {
        uint32_t type, security_state, value;
    };
    // Type 4 follows the security state: 0x01 or 0x10 turns its value from 1 to 0, while 0x20 has
    // no effect. The remaining types here read 0.
    for (const Case &c : {Case{4, 0x0, 1}, Case{4, 0x20, 1}, Case{4, 0x01, 0}, Case{4, 0x10, 0}, Case{1, 0, 0},
                          Case{2, 0, 0}, Case{5, 0, 0}, Case{0, 0, 0}}) {
        k->security_state = c.security_state;
        EXPECT_EQ(kest().info(c.type), c.value) << c.type << " " << c.security_state;
    }
    EXPECT_TRUE(logged("Kest_GetInfo:  unknown info_type (5)"));
    // The replaced system call reports a failure, which must give a value distinct from both 0 and
    // 1.
    k->register_syscall(VESK_SYS_SECURITY_STATE, [](kernel::App &, const uintptr_t *) -> uint64_t { return 1; });
    EXPECT_EQ(kest().info(4), 0xffffffffu);
}

TEST_F(Lock, TheDeviceIdentityIsTheLowWordThenZeros) {
    platform().identity->value64 = 0x1122334455667788ull;
    Raw r = send(u32le(10), 0x18);
    // Only the low half of the 64-bit value appears; 0x11223344 must not show up in the bytes
    // after it, which are zeros.
    EXPECT_EQ(get32(r.bytes, 4), 0x55667788u);
    for (size_t i = 8; i < 0x18; ++i) EXPECT_EQ(r.bytes[i], 0) << i;
}

}  // namespace
}  // namespace vesk::test
