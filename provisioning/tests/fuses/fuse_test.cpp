// Fuse values, their write lock and the provisioning blow, read back from
// the stand-in's fuse rows; the check byte against a bitwise CRC-7 written
// here from its definition.
#include "device_data.h"
#include "kest_fixture.h"
#include "testing/bytes.h"

namespace vesk::test {
namespace {

using services::FuseRows;

constexpr uint32_t kSeedRows[4] = {0xa01b0, 0xa01b8, 0xa01c0, 0xa01c8};
constexpr uint32_t kBlowAllowed = 0x2;

// CRC-7, polynomial x^7 + x^6 + x^2 + 1, initial 0, input bits least
// significant first, result reflected, no final XOR: the register shifted
// most significant bit first over the bit-reversed input.
uint32_t crc7_reference(const Bytes &data) {
    uint32_t reg = 0;
    for (uint8_t byte : data)
        for (int i = 0; i < 8; ++i) {
            const uint32_t in = (byte >> i) & 1u;  // least significant first
            const uint32_t top = (reg >> 6) & 1u;
            reg = (reg << 1) & 0x7f;
            if (top ^ in) reg ^= 0x45;
        }
    uint32_t out = 0;
    for (int i = 0; i < 7; ++i) out |= ((reg >> i) & 1u) << (6 - i);
    return out;
}

uint32_t row_check(uint32_t w0, uint32_t w1) {
    Bytes d = u32le(w0);
    d.push_back(static_cast<uint8_t>(w1));
    d.push_back(static_cast<uint8_t>(w1 >> 8));
    d.push_back(static_cast<uint8_t>(w1 >> 16));
    return crc7_reference(d);
}

class Fuses : public KestTest {
protected:
    FuseRows::Row row(uint32_t r) {
        FuseRows::Row out;
        EXPECT_EQ(platform().fuses->read(r, 0, out), FuseRows::kDone);
        return out;
    }
    bool all_rows_empty() {
        for (uint32_t r : kSeedRows)
            if (row(r).w0 != 0 || row(r).w1 != 0) return false;
        for (const auto &t : kest_fuse_table)
            if (row(t.row).w0 != 0 || row(t.row).w1 != 0) return false;
        return true;
    }
};

TEST_F(Fuses, ValuesSitInDoubledWordsOfTheirRows) {
    platform().fuses->blow(0xa03e0, {0, 0x00070007});
    platform().fuses->blow(0xa03b0, {0x00010002, 0});
    uint32_t v = 0;
    EXPECT_EQ(kest().fuse_read(13, &v), 0u);
    EXPECT_EQ(v, 7u) << "the second word of row 0xa03e0";
    EXPECT_EQ(kest().fuse_read(0, &v), 0u);
    EXPECT_EQ(v, 3u) << "a read ORs the halves";
    EXPECT_EQ(kest().fuse_read(14, &v), 1u);

    struct Write {
        uint32_t index, value, status, row, w0, w1;
    };
    const Write writes[] = {
        {5, 0x1234, 0, 0xa03c0, 0, 0x12341234},
        {4, 0x00050005, 0, 0xa03c0, 0x00050005, 0x12341234},  // the value already doubled
        {6, 0x00010002, 1, 0xa03c8, 0, 0},                    // a high half of its own
        {8, 0xffff0000, 1, 0xa03d0, 0, 0},
        {9, 0xffff, 0, 0xa03d0, 0, 0xffffffff},
        {14, 1, 1, 0xa03e8, 0, 0},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE("index " + std::to_string(w.index) + " value " + std::to_string(w.value));
        EXPECT_EQ(kest().fuse_write(w.index, w.value), w.status);
        EXPECT_EQ(row(w.row).w0, w.w0);
        EXPECT_EQ(row(w.row).w1, w.w1);
    }
    EXPECT_EQ(kest().fuse_read(5, &v), 0u);
    EXPECT_EQ(v, 0x1234u);
}

TEST_F(Fuses, TheLockClosesValueWritesForTheLoadOnly) {
    EXPECT_EQ(kest().fuse_lock(), 0u);
    EXPECT_EQ(kest().fuse_write(5, 0x1234), 1u);
    EXPECT_EQ(row(0xa03c0).w1, 0u);
    uint32_t v = 1;
    EXPECT_EQ(kest().fuse_read(5, &v), 0u) << "reads stay open";
    EXPECT_EQ(v, 0u);
    reload();
    EXPECT_EQ(kest().fuse_write(5, 0x1234), 0u);
}

TEST_F(Fuses, AFailingRowCallGivesOne) {
    k->faults.fail_nth("service:28", 1, VESK_INVOKE_ERROR);
    uint32_t v = 0x55;
    EXPECT_EQ(kest().fuse_read(1, &v), 1u);
    k->faults.fail_nth("service:28", 1, VESK_INVOKE_ERROR);
    EXPECT_EQ(kest().fuse_write(1, 1), 1u);
    EXPECT_EQ(row(0xa03b0).w1, 0u);
}

TEST_F(Fuses, ABlowWritesTheCheckedSeedAndTheTable) {
    k->security_state = kBlowAllowed;
    // Row one carries the published pair: w0 0x12345678, w1 0x00abcdef.
    Bytes seed = u32le(0x12345678) + u32le(0xffabcdef) + pattern(24, 7);
    platform().random->script(seed);
    EXPECT_EQ(kest().blow_fuses(), 0u);
    EXPECT_EQ(row(kSeedRows[0]).w1 >> 24, 0x6au);
    for (uint32_t i = 0; i < 4; ++i) {
        const FuseRows::Row r = row(kSeedRows[i]);
        EXPECT_EQ(r.w0, get32(seed, 8 * i));
        EXPECT_EQ(r.w1 & 0xffffff, get32(seed, 8 * i + 4) & 0xffffff);
        EXPECT_EQ(r.w1 >> 24, row_check(r.w0, r.w1)) << "row " << i;
    }
    FuseRows::Row twice = row(0xa0130);
    EXPECT_EQ(twice.w0, kest_fuse_table[9].w0);
    EXPECT_EQ(twice.w1, kest_fuse_table[10].w1) << "row 0xa0130 gets both halves";
    for (uint32_t i = 0; i < 5; ++i) {
        const FuseRows::Row r = row(kest_fuse_table[i].row);
        EXPECT_EQ(r.w1 >> 24, row_check(r.w0, r.w1)) << "digest row " << i << " carries its check byte";
    }
    EXPECT_EQ(kest().blow_fuses(), 1u) << "a second blow finds the seed set";
}

TEST_F(Fuses, EveryFaultOfTheBlowWritesNothing) {
    struct Fault {
        const char *name;
        uint32_t security_state;
        uint32_t status;
        std::function<void(kernel::Kernel &)> plan;
    };
    const Fault faults[] = {
        {"bit 1 clear", 0xfd, 0, [](kernel::Kernel &) {}},
        {"state call failing", kBlowAllowed, 1,
         [](kernel::Kernel &k) {
             k.register_syscall(VESK_SYS_SECURITY_STATE,
                                [](kernel::App &, const uintptr_t *) -> uint64_t { return 0xffffffffu; });
         }},
        {"short random read", kBlowAllowed, 1, [](kernel::Kernel &k) { k.faults.short_nth("service:17", 1, 31); }},
        {"all ones", kBlowAllowed, 1,
         [](kernel::Kernel &k) { services::platform_state(k).random->script(Bytes(32, 0xff)); }},
        {"all zeros", kBlowAllowed, 1,
         [](kernel::Kernel &k) { services::platform_state(k).random->script(Bytes(32, 0)); }},
        {"rows already set", kBlowAllowed, 1,
         [](kernel::Kernel &k) { services::platform_state(k).fuses->blow(0xa01c8, {0, 0x100}); }},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        reboot();
        k->security_state = f.security_state;
        f.plan(*k);
        const bool preset = row(0xa01c8).w1 != 0;
        EXPECT_EQ(kest().blow_fuses(), f.status);
        for (uint32_t r : kSeedRows) EXPECT_EQ(row(r).w0, 0u) << r;
        if (!preset) {
            EXPECT_TRUE(all_rows_empty());
        }
        std::filesystem::remove_all(state_dir);
    }
}

TEST_F(Fuses, ABlowStopsAtTheFirstFailingWrite) {
    k->security_state = kBlowAllowed;
    // Four reads of the seed rows, two writes, then the third write fails.
    k->faults.fail_nth("service:28", 7, VESK_INVOKE_ERROR);
    EXPECT_EQ(kest().blow_fuses(), 1u);
    EXPECT_NE(row(kSeedRows[1]).w0 | row(kSeedRows[1]).w1, 0u);
    EXPECT_EQ(row(kSeedRows[2]).w0 | row(kSeedRows[2]).w1, 0u);
    EXPECT_EQ(row(kSeedRows[3]).w0 | row(kSeedRows[3]).w1, 0u);
    EXPECT_EQ(row(kest_fuse_table[0].row).w0, 0u) << "no table row after the failure";
    // A table write failing: the blow stops there too.
    reboot();
    std::filesystem::remove_all(state_dir);
    reboot();
    k->security_state = kBlowAllowed;
    k->faults.fail_nth("service:28", 4 + 4 + 3, VESK_INVOKE_ERROR);
    EXPECT_EQ(kest().blow_fuses(), 1u);
    EXPECT_NE(row(kest_fuse_table[1].row).w0, 0u);
    EXPECT_EQ(row(kest_fuse_table[2].row).w0, 0u);
    EXPECT_EQ(row(kest_fuse_table[10].row).w1, 0u);
}

TEST(FuseCheckByte, TheReferenceMeetsThePublishedVectors) {
    EXPECT_EQ(crc7_reference(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x67u);
    EXPECT_EQ(row_check(0x12345678, 0x00abcdef), 0x6au);
}

TEST_F(Fuses, SeededBlowsCarryTheReferenceCheckByte) {
    for (uint32_t s = 1; s <= 6; ++s) {
        SCOPED_TRACE("seed " + std::to_string(s));
        std::filesystem::remove_all(state_dir);
        reboot();
        k->security_state = kBlowAllowed;
        platform().random->script(pattern(32, s));
        ASSERT_EQ(kest().blow_fuses(), 0u);
        for (uint32_t r : kSeedRows) EXPECT_EQ(row(r).w1 >> 24, row_check(row(r).w0, row(r).w1));
    }
}

}  // namespace
}  // namespace vesk::test
