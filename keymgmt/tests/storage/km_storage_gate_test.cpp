// The storage gate: partitions created on a fresh device, devices without
// replay-protected storage, failing queries, device initialisation and
// partition opens, and the memory-only Gatekeeper records that must not
// survive storage becoming available.
#include <string>
#include <vector>

#include "km_test_support.h"
#include "services/storage/rpmb_device.h"

namespace vesk::test {
namespace {

class StorageGateTest : public KmTest {
protected:
    Rsp gk_put(uint32_t uid, uint64_t sid, uint32_t failures = 0) {
        return send(Req(kHookGkPut).u32(uid).u64(sid).u32(failures).u64(0).u32(0).u32(0x5A), 16);
    }
    uint64_t gk_sid_of(uint32_t uid) { return send(Req(kHookGkGetUid).u32(uid), 8 + 64).u64(8 + 12); }
};

TEST_F(StorageGateTest, AFreshDeviceGetsBothPartitionsOnTheFirstStorageCommand) {
    load_tessera();
    ASSERT_EQ(send(Req(0x107), 8).status(), 0);
    EXPECT_FALSE(partition_exists(kKmPartition)) << "a command without the storage gate leaves storage alone";

    k->clear_logs();
    ASSERT_EQ(get_version().status(), 0);
    EXPECT_EQ(partition_sectors(kKmPartition), 40u);
    EXPECT_EQ(partition_sectors(kGkPartition), 24u);
    EXPECT_TRUE(logged("vesk_stor_open_partition() for KM partition failed, adding the partition"));
    EXPECT_TRUE(logged("Successfully added KM partition: 1263359042"));
    EXPECT_TRUE(logged("vesk_stor_open_partition() for GK partition failed, adding the partition"));
    EXPECT_TRUE(logged("Successfully added GK partition: 1196110386"));
    EXPECT_TRUE(logged("open_add_km_partition status:0"));
    EXPECT_TRUE(logged("\"secboot device : 0\""));
    KmState s = state();
    EXPECT_EQ(s.storage_initialised, 1u);
    EXPECT_EQ(s.storage_available, 1u);
    EXPECT_EQ(s.device_handle, 1u);
    EXPECT_NE(s.km_partition, 0u);
    EXPECT_NE(s.gk_partition, 0u);

    k->clear_logs();
    const unsigned queries = k->faults.calls("rpmb:query");
    ASSERT_EQ(get_version().status(), 0);
    EXPECT_EQ(k->faults.calls("rpmb:query"), queries) << "initialised once per load";
    EXPECT_TRUE(logged("\"secboot device : 0\"")) << "logged by every pass through the gate";

    reload();
    k->clear_logs();
    ASSERT_EQ(get_version().status(), 0);
    EXPECT_FALSE(logged("vesk_stor_open_partition() for KM partition failed, adding the partition"));
    EXPECT_TRUE(logged("open_add_km_partition status:0"));
}

TEST_F(StorageGateTest, WithoutUsableStorageEverythingRunsInMemory) {
    boot();
    storage::set_rpmb_usable(*k, false);
    load_tessera();
    ASSERT_EQ(get_version().status(), 0);
    KmState s = state();
    EXPECT_EQ(s.storage_initialised, 1u);
    EXPECT_EQ(s.storage_available, 0u);
    EXPECT_FALSE(partition_exists(kKmPartition));

    const unsigned queries = k->faults.calls("rpmb:query");
    ASSERT_EQ(get_version().status(), 0);
    EXPECT_EQ(k->faults.calls("rpmb:query"), queries) << "later storage commands do not ask again";

    // Rollback-table operations succeed without touching anything.
    EXPECT_EQ(send(Req(kHookRollbackAdd).u64(5), 8).status(), 0);
    EXPECT_EQ(send(Req(kHookRollbackCheck).u64(6), 8).status(), 0);
    EXPECT_EQ(send(Req(kHookRollbackDelete).u64(7), 8).status(), 0);
    EXPECT_EQ(send(Req(kHookRollbackDeleteAll), 8).status(), 0);
    EXPECT_EQ(state().rollback_cache, 0u);
    // Device-state transfers move nothing.
    EXPECT_EQ(send(Req(kHookKmWrite).u32(0).u32(4096).u32(0).u32(0).u32(0x33), 8).status(), 0);
    EXPECT_EQ(k->faults.calls("rpmb:write"), 0u);
    // Gatekeeper records live in memory for this load only.
    ASSERT_EQ(gk_put(3, 0x33).status(), 0);
    EXPECT_EQ(gk_sid_of(3), 0x33u);
    EXPECT_EQ(send(Req(kHookSfsSet), 8).status(), 0);
    EXPECT_EQ(send(Req(kHookSfsGet), 8).u32(4), 1u);
    reload();
    get_version();
    EXPECT_EQ(gk_sid_of(3), 0u);
    EXPECT_EQ(send(Req(kHookSfsGet), 8).u32(4), 0u);
}

TEST_F(StorageGateTest, FailuresLeaveTheGateToTryAgain) {
    struct Case {
        const char *point;
        unsigned nth;
        int32_t result;
        int32_t status;  // the first storage command's answer
    };
    const Case cases[] = {
        {"rpmb:query", 1, -7, -7},
        {"rpmb:add", 1, -9, -9},  // the key-management partition
        {"rpmb:add", 2, -9, -9},  // the Gatekeeper partition
        {"rpmb:open", 2, -6, -6}, // reopening the added key-management partition
        {"rpmb:init", 1, -35, 0}, // not a secure-boot device: runs without storage
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.nth));
        reboot();
        std::filesystem::remove_all(state_dir / "rpmb");
        reload();
        k->faults.fail_nth(c.point, c.nth, c.result);
        Rsp first = get_version();
        EXPECT_EQ(first.status(), c.status);
        KmState s = state();
        EXPECT_EQ(s.storage_initialised, 0u);
        EXPECT_EQ(s.storage_available, 0u);
        EXPECT_EQ(s.initialised, 1u);
        EXPECT_EQ(get_version().status(), 0);
        s = state();
        EXPECT_EQ(s.storage_initialised, 1u);
        EXPECT_EQ(s.storage_available, 1u);
        EXPECT_EQ(partition_sectors(kKmPartition), 40u);
        EXPECT_EQ(partition_sectors(kGkPartition), 24u);
    }
}

TEST_F(StorageGateTest, AFailedOpenOfAnExistingPartitionIsNotPapered) {
    load_tessera();
    ASSERT_EQ(get_version().status(), 0);
    reload();
    k->faults.fail_nth("rpmb:open", 1, -6);
    k->clear_logs();
    // The open fails, the add finds the partition present.
    EXPECT_EQ(get_version().status(), -19);
    EXPECT_TRUE(logged("open_add_km_partition status:-19"));
    EXPECT_EQ(get_version().status(), 0);
}

TEST_F(StorageGateTest, MemoryOnlyGatekeeperRecordsAreDroppedWhenStorageArrives) {
    load_tessera();
    ASSERT_EQ(get_version().status(), 0);
    ASSERT_EQ(gk_put(1, 0x1111).status(), 0);
    const std::vector<uint8_t> stored = medium_sector(kGkPartition, 1);
    ASSERT_EQ(le64(stored, 12), 0x1111u);

    reload();
    k->faults.fail_nth("rpmb:init", 1, -35);
    ASSERT_EQ(get_version().status(), 0);
    ASSERT_EQ(state().storage_available, 0u);
    ASSERT_EQ(gk_put(2, 0x2222).status(), 0) << "kept in memory while storage is missing";
    ASSERT_EQ(gk_sid_of(2), 0x2222u);

    ASSERT_EQ(get_version().status(), 0);
    ASSERT_EQ(state().storage_available, 1u);
    EXPECT_EQ(gk_sid_of(1), 0x1111u) << "the partition's own records are loaded";
    EXPECT_EQ(gk_sid_of(2), 0u) << "the memory-only record is gone";
    ASSERT_EQ(gk_put(3, 0x3333).status(), 0);
    const std::vector<uint8_t> after = medium_sector(kGkPartition, 1);
    EXPECT_EQ(le64(after, 12), 0x1111u) << "record 0 on the device is intact";
    EXPECT_EQ(le64(after, 64 + 12), 0x3333u);
}

}  // namespace
}  // namespace vesk::test
