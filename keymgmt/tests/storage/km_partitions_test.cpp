// Sector access to the key-management partition's areas, the Gatekeeper
// partition (loading, records, the provisioning-success flag) and the
// software-fuse query.
#include <fstream>
#include <string>
#include <vector>

#include "km_test_support.h"

namespace vesk::test {
namespace {

class PartitionsTest : public KmTest {
protected:
    void start() {
        load_tessera();
        ASSERT_EQ(get_version().status(), 0);
        ASSERT_EQ(state().storage_available, 1u);
    }
    Rsp km_read(uint32_t area, uint32_t len, uint32_t offset, bool null = false) {
        return send(Req(kHookKmRead).u32(area).u32(len).u32(offset).u32(null ? 1 : 0), 4 + len);
    }
    int32_t km_write(uint32_t area, uint32_t len, uint32_t offset, uint8_t fill, bool null = false) {
        return send(Req(kHookKmWrite).u32(area).u32(len).u32(offset).u32(null ? 1 : 0).u32(fill), 8).status();
    }
    Rsp gk_put(uint32_t uid, uint64_t sid, uint32_t failures = 0, uint64_t last_ms = 0) {
        return send(Req(kHookGkPut).u32(uid).u64(sid).u32(failures).u64(last_ms).u32(1).u32(0x5A), 16);
    }
    // {index, record bytes} of gk_get_rpmb_data_uid.
    Rsp gk_get_uid(uint32_t uid) { return send(Req(kHookGkGetUid).u32(uid), 8 + 64); }
    Rsp gk_get_sid(uint64_t sid) { return send(Req(kHookGkGetSid).u64(sid), 8 + 64); }

    static std::vector<uint8_t> record(uint32_t failures, uint64_t last_ms, uint64_t sid, uint32_t uid) {
        std::vector<uint8_t> r(64, 0);
        auto put = [&](size_t off, uint64_t v, int n) {
            for (int i = 0; i < n; ++i) r[off + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, failures, 4);
        put(4, last_ms, 8);
        put(12, sid, 8);
        put(20, uid, 4);
        return r;
    }
    // Writes records into one Gatekeeper sector on the medium.
    void poke_records(uint32_t sector, const std::vector<std::vector<uint8_t>> &records) {
        std::vector<uint8_t> s(kSectorSize, 0);
        for (size_t i = 0; i < records.size(); ++i) std::copy(records[i].begin(), records[i].end(), s.begin() + 64 * i);
        poke_medium_sector(kGkPartition, sector, s);
    }
};

TEST_F(PartitionsTest, SectorAccessChecksAreaLengthAndOffset) {
    struct Case {
        uint32_t area, len, offset;
        bool null;
        int32_t status;
        const char *log;  // one of the lines logged, or nullptr
    };
    const Case cases[] = {
        {0, 4096, 0, false, 0, nullptr},
        {0, 512, 7, false, 0, nullptr},
        {1, 4096, 0, false, 0, nullptr},
        {2, 12288, 0, false, 0, nullptr},
        {2, 512, 23, false, 0, nullptr},
        {0, 4097, 0, false, kInvalidArgument, "Invalid buflen: 4097"},
        {0, 0, 0, false, kInvalidArgument, "Invalid buflen: 0"},
        {0, 4096, 1, false, kInvalidArgument, "Invalid partition_offset: 1"},
        {0, 512, 8, false, kInvalidArgument, "partition_len: 8"},
        {2, 1024, 23, false, kInvalidArgument, "buflen: 1024"},
        {0, 512, 0xFFFFFFFF, false, kInvalidArgument, "Invalid partition_offset: 4294967295"},
        {3, 512, 0, false, kInvalidArgument, "Invalid Partition: 3"},
        {0, 4096, 0, true, kInvalidArgument, nullptr},
    };
    start();
    for (const Case &c : cases) {
        for (bool write : {false, true}) {
            SCOPED_TRACE(std::to_string(c.area) + "/" + std::to_string(c.len) + "/" + std::to_string(c.offset) +
                         (write ? " write" : " read"));
            k->clear_logs();
            const int32_t st = write ? km_write(c.area, c.len, c.offset, 0x21, c.null)
                                     : km_read(c.area, c.len, c.offset, c.null).status();
            EXPECT_EQ(st, c.status);
            if (c.log != nullptr) {
                EXPECT_TRUE(logged(c.log));
            }
        }
    }
}

TEST_F(PartitionsTest, TheDeviceStateAreaHoldsRawBytes) {
    start();
    ASSERT_EQ(km_write(0, 4096, 0, 0x5A), 0);
    for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(medium_sector(kKmPartition, s), std::vector<uint8_t>(512, 0x5A)) << s;
    EXPECT_EQ(medium_sector(kKmPartition, 8), std::vector<uint8_t>(512, 0)) << "the reserved area is untouched";

    std::vector<uint8_t> sector3(512);
    for (size_t i = 0; i < sector3.size(); ++i) sector3[i] = static_cast<uint8_t>(i * 13);
    poke_medium_sector(kKmPartition, 3, sector3);
    Rsp r = km_read(0, 4096, 0);
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 4 + 3 * 512, r.bytes.begin() + 4 + 4 * 512), sector3);
    EXPECT_EQ(r.bytes[4], 0x5A);
}

TEST_F(PartitionsTest, FailedTransfersAnswerMinusEight) {
    start();
    k->faults.fail_nth("rpmb:read", 1, -3);
    k->clear_logs();
    EXPECT_EQ(km_read(0, 512, 0).status(), kTransferFailed);
    EXPECT_TRUE(logged("vesk_stor_read_sectors() failed=-3!"));
    k->faults.fail_nth("rpmb:write", 1, -3);
    k->clear_logs();
    EXPECT_EQ(km_write(0, 512, 0, 1), kTransferFailed);
    EXPECT_TRUE(logged("vesk_stor_write_sectors() failed=-3!"));
}

TEST_F(PartitionsTest, BeforeTheStorageGateNothingIsTransferred) {
    load_tessera();
    EXPECT_EQ(km_write(0, 4096, 0, 0x77), 0);
    EXPECT_EQ(km_read(0, 4096, 0).status(), 0);
    EXPECT_EQ(km_read(0, 4096, 0, true).status(), kInvalidArgument) << "a missing buffer is refused first";
    EXPECT_EQ(k->faults.calls("rpmb:write") + k->faults.calls("rpmb:read"), 0u);
}

TEST_F(PartitionsTest, LoadingTheGatekeeperPartitionRewritesItsHeader) {
    load_tessera();
    ASSERT_EQ(get_version().status(), 0);
    std::vector<uint8_t> header(512, 0);
    for (size_t i = 0; i < 12; ++i) header[i] = 0xFF;
    header[12] = 1;    // provisioning succeeded
    header[100] = 0x77;
    poke_medium_sector(kGkPartition, 0, header);
    poke_records(1, {record(3, 12345, 0xABC, 7)});

    ASSERT_EQ(send(Req(kHookGkInit), 8).status(), 0);
    const std::vector<uint8_t> h = medium_sector(kGkPartition, 0);
    EXPECT_EQ(le64(h, 0) & 0xffffffffu, 0x474B3232u);
    for (size_t i = 4; i < 12; ++i) EXPECT_EQ(h[i], 0) << i;
    EXPECT_EQ(h[12], 1) << "the provisioning-success flag is kept";
    EXPECT_EQ(h[100], 0x77) << "the rest of the header is not interpreted";

    Rsp r = gk_get_uid(7);
    ASSERT_EQ(r.status(), 0);
    EXPECT_EQ(r.u32(4), 0u) << "index";
    EXPECT_EQ(r.u32(8), 3u) << "failures";
    EXPECT_EQ(r.u64(12), 0u) << "last failure forgotten on load";
    EXPECT_EQ(r.u64(20), 0xABCu);
    EXPECT_EQ(le64(medium_sector(kGkPartition, 1), 4), 12345u) << "only the cache forgets";
    EXPECT_EQ(send(Req(kHookSfsGet), 8).u32(4), 1u);
}

TEST_F(PartitionsTest, AFailedGatekeeperLoadLeavesNoCache) {
    start();
    for (const char *point : {"rpmb:read", "rpmb:write"}) {
        SCOPED_TRACE(point);
        k->faults.fail_nth(point, 1, -3);
        EXPECT_EQ(send(Req(kHookGkInit), 8).status(), -3);
        EXPECT_EQ(state().gk_cache, 0u);
        k->faults.fail_nth(point, 1, -3);
        EXPECT_EQ(gk_get_uid(1).status(), -1) << "a lookup whose load fails finds nothing";
        EXPECT_EQ(state().gk_cache, 0u);
    }
    EXPECT_EQ(send(Req(kHookGkInit), 8).status(), 0);
    EXPECT_EQ(state().gk_cache, 1u);
}

TEST_F(PartitionsTest, GatekeeperRecordsAreFoundByUserAndWrittenBySector) {
    start();
    ASSERT_EQ(gk_put(1, 0x11, 2, 500).status(), 0);
    ASSERT_EQ(gk_put(2, 0x22).u32(4), 1u);
    EXPECT_EQ(gk_get_uid(1).u32(4), 0u);
    EXPECT_EQ(gk_get_uid(3).u32(4), 2u) << "an unknown user gets the first free record";
    EXPECT_EQ(gk_get_sid(0x22).u32(4), 1u);
    EXPECT_EQ(gk_get_sid(0x99).status(), -1);
    EXPECT_EQ(gk_get_sid(0).status(), -1) << "free records are no user's";

    // What reached the medium: records 0 and 1 in sector 1.
    const std::vector<uint8_t> s1 = medium_sector(kGkPartition, 1);
    const std::vector<uint8_t> first = record(2, 500, 0x11, 1);
    EXPECT_EQ(std::vector<uint8_t>(s1.begin(), s1.begin() + 24), std::vector<uint8_t>(first.begin(), first.begin() + 24));
    EXPECT_EQ(le64(s1, 64 + 12), 0x22u);
    EXPECT_EQ(s1[28], 0x5A) << "signature";

    // The ninth record lives in sector 2.
    for (uint32_t uid = 3; uid <= 9; ++uid) ASSERT_EQ(gk_put(uid, 0x100 + uid).status(), 0);
    EXPECT_EQ(gk_get_uid(9).u32(4), 8u);
    EXPECT_EQ(le64(medium_sector(kGkPartition, 2), 12), 0x109u);

    ASSERT_EQ(send(Req(kHookGkDeleteUid).u32(2), 8).status(), 0);
    const std::vector<uint8_t> cleared = medium_sector(kGkPartition, 1);
    EXPECT_EQ(std::vector<uint8_t>(cleared.begin() + 64, cleared.begin() + 128), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(send(Req(kHookGkDeleteUid).u32(2), 8).status(), -1) << "no record left for the user";
    EXPECT_EQ(gk_get_uid(42).u32(4), 1u) << "the cleared record is free again";

    ASSERT_EQ(send(Req(kHookSfsSet), 8).status(), 0);
    ASSERT_EQ(send(Req(kHookGkDeleteAll), 8).status(), 0);
    for (uint32_t s = 1; s < 24; ++s) EXPECT_EQ(medium_sector(kGkPartition, s), std::vector<uint8_t>(512, 0)) << s;
    EXPECT_EQ(medium_sector(kGkPartition, 0)[12], 1) << "the header stays";
}

TEST_F(PartitionsTest, RedundantRecordsOfAUserAreCleared) {
    load_tessera();
    ASSERT_EQ(get_version().status(), 0);
    poke_records(1, {record(0, 0, 0x41, 4), record(0, 0, 0x42, 4), record(0, 0, 0x51, 5), record(0, 0, 0x43, 4)});
    ASSERT_EQ(send(Req(kHookGkRemoveRedundant).u64(0x42), 8).status(), 0);
    const std::vector<uint8_t> s1 = medium_sector(kGkPartition, 1);
    EXPECT_EQ(le64(s1, 0 * 64 + 12), 0u);
    EXPECT_EQ(le64(s1, 1 * 64 + 12), 0x42u);
    EXPECT_EQ(le64(s1, 2 * 64 + 12), 0x51u) << "another user's record stays";
    EXPECT_EQ(le64(s1, 3 * 64 + 12), 0u);

    const unsigned writes = k->faults.calls("rpmb:write");
    ASSERT_EQ(send(Req(kHookGkRemoveRedundant).u64(0x42), 8).status(), 0);
    EXPECT_EQ(k->faults.calls("rpmb:write"), writes) << "nothing cleared, nothing written";
}

TEST_F(PartitionsTest, ProvisioningSuccessFlagPersists) {
    start();
    EXPECT_EQ(send(Req(kHookSfsGet), 8).u32(4), 0u);
    ASSERT_EQ(send(Req(kHookSfsSet), 8).status(), 0);
    EXPECT_EQ(medium_sector(kGkPartition, 0)[12], 1);
    reboot();
    ASSERT_EQ(get_version().status(), 0);
    Rsp r = send(Req(kHookSfsGet), 8);
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.u32(4), 1u);
}

TEST_F(PartitionsTest, SoftwareFuseOneIsQueried) {
    load_tessera();
    Rsp intact = send(Req(kHookFuse), 8);
    EXPECT_EQ(intact.status(), 0);
    EXPECT_EQ(intact.u32(4), 0u);

    std::ofstream(state_dir / "sw_fuses", std::ios::binary) << std::string(1, '\x02') << std::string(31, '\0');
    Rsp blown = send(Req(kHookFuse), 8);
    EXPECT_EQ(blown.status(), 0);
    EXPECT_NE(blown.u32(4), 0u);

    k->faults.fail_nth("fuse:query", 1, -1);
    EXPECT_EQ(send(Req(kHookFuse), 8).status(), -11);
}

}  // namespace
}  // namespace vesk::test
