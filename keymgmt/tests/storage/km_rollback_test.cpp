// The rollback table in area 2 of the key-management partition: adding,
// checking and deleting key ids, where each lands on the medium, a full
// table, persistence across reloads and reboots, and injected storage
// faults (a failed write never reaches the cache; a failed load leaves
// none).
#include <string>
#include <vector>

#include "km_test_support.h"

namespace vesk::test {
namespace {

class RollbackTest : public KmTest {
protected:
    void SetUp() override {
        KmTest::SetUp();
        load_tessera();
        ASSERT_EQ(get_version().status(), 0);
        ASSERT_EQ(state().storage_available, 1u);
    }
    int32_t add(uint64_t id) { return send(Req(kHookRollbackAdd).u64(id), 8).status(); }
    int32_t check(uint64_t id) { return send(Req(kHookRollbackCheck).u64(id), 8).status(); }
    int32_t remove(uint64_t id) { return send(Req(kHookRollbackDelete).u64(id), 8).status(); }
    int32_t remove_all() { return send(Req(kHookRollbackDeleteAll), 8).status(); }
    uint64_t entry(uint32_t index) { return send(Req(kHookRollbackEntry).u32(index), 16).u64(4); }
    Rsp fill(uint64_t first, uint32_t count) { return send(Req(kHookRollbackFill).u64(first).u32(count), 8); }
    // Entry i as stored on the medium.
    uint64_t medium_entry(uint32_t index) {
        return le64(medium_sector(kKmPartition, kRollbackFirstSector + index / 64), (index % 64) * 8);
    }
};

TEST_F(RollbackTest, AddCheckAndDeleteGoThroughTheMedium) {
    const uint64_t id = 0x1122334455667788ull;
    ASSERT_EQ(add(id), 0);
    EXPECT_EQ(entry(0), id);
    EXPECT_EQ(medium_entry(0), id);
    k->clear_logs();
    EXPECT_EQ(check(id), 0);
    EXPECT_TRUE(logged("key_id in km_check_key_id_rpmb: 1234605616436508552"));

    EXPECT_EQ(remove(id), 0);
    EXPECT_EQ(medium_entry(0), 0u);
    k->clear_logs();
    EXPECT_EQ(check(id), kNotPresent);
    EXPECT_TRUE(logged("key id not present km_check_key_id_rpmb: 1234605616436508552"));
    EXPECT_EQ(remove(id), kNotPresent) << "deleting twice";
    EXPECT_TRUE(logged("key id not present in km_delete_key_id_rpmb: 1234605616436508552"));
}

TEST_F(RollbackTest, KeyIdZeroIsNeverAKey) {
    ASSERT_EQ(add(9), 0);
    EXPECT_EQ(check(0), kNotPresent) << "free entries do not match";
    EXPECT_EQ(remove(0), kNotPresent);
    EXPECT_EQ(add(0), kInvalidArgument);
    EXPECT_EQ(entry(0), 9u);
    EXPECT_EQ(entry(1), 0u);
    EXPECT_EQ(medium_entry(1), 0u);
}

TEST_F(RollbackTest, AnIdAddedTwiceTakesTwoEntries) {
    ASSERT_EQ(add(42), 0);
    ASSERT_EQ(add(42), 0);
    EXPECT_EQ(entry(0), 42u);
    EXPECT_EQ(entry(1), 42u);
    ASSERT_EQ(remove(42), 0);
    EXPECT_EQ(entry(0), 0u) << "the first match goes";
    EXPECT_EQ(check(42), 0);
    ASSERT_EQ(add(43), 0);
    EXPECT_EQ(entry(0), 43u) << "the lowest free entry is reused";
}

TEST_F(RollbackTest, AnAddWritesOnlyTheSectorOfItsEntry) {
    ASSERT_EQ(fill(1, 64).status(), 0);
    // Mark the first sector on the medium behind tessera's back: a rewrite
    // of it would replace the mark.
    const std::vector<uint8_t> mark(kSectorSize, 0xEE);
    poke_medium_sector(kKmPartition, kRollbackFirstSector, mark);
    const unsigned writes = k->faults.calls("rpmb:write");

    ASSERT_EQ(add(1000), 0);
    EXPECT_EQ(k->faults.calls("rpmb:write"), writes + 1);
    EXPECT_EQ(entry(64), 1000u);
    EXPECT_EQ(medium_entry(64), 1000u);
    EXPECT_EQ(medium_sector(kKmPartition, kRollbackFirstSector), mark);
}

TEST_F(RollbackTest, The1537thAddFindsTheTableFull) {
    Rsp filled = fill(1, 1536);
    ASSERT_EQ(filled.status(), 0);
    ASSERT_EQ(filled.u32(4), 1536u);
    EXPECT_EQ(medium_entry(1535), 1536u);

    const unsigned writes = k->faults.calls("rpmb:write");
    EXPECT_EQ(add(5000), kTableFull);
    EXPECT_EQ(k->faults.calls("rpmb:write"), writes) << "a full table writes nothing";
    EXPECT_EQ(check(5000), kNotPresent);
    EXPECT_EQ(check(777), 0);

    ASSERT_EQ(remove(700), 0);  // entry 699
    ASSERT_EQ(add(5000), 0);
    EXPECT_EQ(entry(699), 5000u);
    EXPECT_EQ(medium_entry(699), 5000u);
}

TEST_F(RollbackTest, TheTableSurvivesReloadAndReboot) {
    ASSERT_EQ(fill(100, 70).status(), 0);  // spills into the second sector
    ASSERT_EQ(remove(150), 0);

    for (const char *how : {"reload", "reboot"}) {
        SCOPED_TRACE(how);
        if (std::string(how) == "reload")
            reload();
        else
            reboot();
        ASSERT_EQ(get_version().status(), 0);
        ASSERT_EQ(state().rollback_cache, 0u) << "loaded on first use";
        EXPECT_EQ(check(100), 0);
        EXPECT_EQ(check(169), 0);
        EXPECT_EQ(check(150), kNotPresent);
        EXPECT_EQ(check(170), kNotPresent);
        EXPECT_EQ(entry(50), 0u);
    }
}

TEST_F(RollbackTest, AFailedWriteLeavesTheCacheAsTheMediumIs) {
    ASSERT_EQ(add(1), 0);
    k->faults.fail_nth("rpmb:write", 1, -3);
    k->clear_logs();
    EXPECT_EQ(add(2), kTransferFailed);
    EXPECT_TRUE(logged("vesk_stor_write_sectors() failed=-3!"));
    EXPECT_EQ(entry(1), 0u);
    EXPECT_EQ(check(2), kNotPresent);

    k->faults.fail_nth("rpmb:write", 1, -3);
    EXPECT_EQ(remove(1), kTransferFailed);
    EXPECT_EQ(check(1), 0) << "the key stays rollback-protected";
    EXPECT_EQ(medium_entry(0), 1u);

    ASSERT_EQ(add(2), 0);
    EXPECT_EQ(entry(1), 2u);
    EXPECT_EQ(medium_entry(1), 2u);
}

TEST_F(RollbackTest, AFailedLoadLeavesNoCache) {
    ASSERT_EQ(add(11), 0);
    reload();
    ASSERT_EQ(get_version().status(), 0);
    k->faults.fail_nth("rpmb:read", 1, -3);
    k->clear_logs();
    EXPECT_EQ(check(11), kTransferFailed);
    EXPECT_TRUE(logged("vesk_stor_read_sectors() failed=-3!"));
    EXPECT_EQ(state().rollback_cache, 0u);
    EXPECT_EQ(check(11), 0) << "the next use reads again";
    EXPECT_EQ(state().rollback_cache, 1u);
}

TEST_F(RollbackTest, DeleteAllClearsEverySector) {
    ASSERT_EQ(fill(1, 130).status(), 0);
    const unsigned writes = k->faults.calls("rpmb:write");
    ASSERT_EQ(remove_all(), 0);
    EXPECT_EQ(k->faults.calls("rpmb:write"), writes + 1) << "one write of all 24 sectors";
    for (uint32_t s = 0; s < 24; ++s)
        EXPECT_EQ(medium_sector(kKmPartition, kRollbackFirstSector + s), std::vector<uint8_t>(kSectorSize, 0)) << s;
    EXPECT_EQ(check(1), kNotPresent);
    EXPECT_EQ(check(130), kNotPresent);
    ASSERT_EQ(add(9), 0);
    EXPECT_EQ(entry(0), 9u);
}

TEST_F(RollbackTest, AFailedDeleteAllRereadsTheMedium) {
    ASSERT_EQ(fill(1, 3).status(), 0);
    k->faults.fail_nth("rpmb:write", 1, -3);
    EXPECT_EQ(remove_all(), kTransferFailed);
    EXPECT_EQ(state().rollback_cache, 0u) << "what the device holds is read again";
    EXPECT_EQ(check(2), 0);

    reload();
    ASSERT_EQ(get_version().status(), 0);
    ASSERT_EQ(remove_all(), 0) << "no cache before: made on the way";
    EXPECT_EQ(state().rollback_cache, 1u);
    EXPECT_EQ(check(2), kNotPresent);
}

}  // namespace
}  // namespace vesk::test
