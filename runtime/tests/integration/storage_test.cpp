// The storage client inside a real image, over the stand-in's
// replay-protected device, software fuses and storage listener: handles,
// bounds, the "PTBL" table of listener devices, transfer splits,
// persistence across reloads and reboots, and every injected fault.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "services/storage/rpmb_device.h"
#include "services/storage/sector_store.h"
#include "services/storage/storage_listener.h"
#include "vesk/storage.h"

namespace vesk::test {
namespace {

using storage::Guid;
using storage::StorageDeviceSpec;

// Probe commands (probe/probe_storage.cpp).
enum : uint32_t {
    // The numbers run on from 1 to 16 by position, so a name put in the middle shifts every one
    // after it. call() sends them as they stand, and the probe has to be built with the same list.
    kInit = 1, kOpen, kAdd, kRead, kWrite, kDeviceInfo, kPartitionInfo, kClose, kCheckHandle, kSyncDevice,
    kSyncPartition, kQueryRpmb, kFuseQuery, kFuseBlow, kHeapInUse, kRawCall,
};
// These two bits go into the flags word of a probe payload and make the probe pass a null pointer
// in place of a record, or of an output, buffer or GUID. With neither bit set the probe passes its
// own valid pointers.
constexpr uint32_t kNullRecord = 1;
constexpr uint32_t kNullBuffer = 2;
// Adding to it gives a byte offset into the scratch. For example kScratch + 8 names the third
// word, which comes back as u32(2) of the reply to raw().
constexpr uint32_t kScratch = 0x5c5c0000u;  // a raw-call word naming the probe's scratch

// On the kernel road the id is also a directory name under state_dir/rpmb, in eight lower-case hex
// digits. RpmbPartitionsKeepEverySector looks for this one as "4b4d5442".
constexpr uint32_t kKmPartition = 0x4B4D5442;
constexpr uint32_t kGkPartition = 0x474B3232;
constexpr uint32_t kSoterPartition = 0x534F5452;
// The read() helper sizes its reply by this value. A device with other sectors needs the byte
// count given explicitly, as ListenerSizesAreKeptPerDevice does for 1024-byte sectors.
constexpr uint32_t kSector = 512;

// Builds the fixed head of a probe payload. Variable data such as a GUID, sector contents or the
// scratch is appended after it with the vector operator+.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> out;
    for (uint32_t w : ws) out = out + u32le(w);
    return out;
}

// The i * 7 part repeats every 256 bytes, so without i >> 9 all 512-byte sectors would look alike
// and a misplaced one would pass. With seed 1, byte 0 is 1 and byte 512 is 1 + 3584 + 1, which is
// 2 in eight bits. It follows that sector 1 of seed 1 equals sector 0 of seed 2, so compare
// contents at the same sector position when seeds are neighbours.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return v;
}

// There is no bounds check, so off + 1 has to lie inside the vector. The shift binds tighter than
// the or, which gives low byte first.
uint32_t le16(const std::vector<uint8_t> &b, size_t off) { return b[off] | b[off + 1] << 8; }

// Different n give different first bytes, since n * 3 never repeats within eight bits: guid(1)
// starts with 0x43 and guid(2) with 0x46. Tests use this to tell devices apart and to name one
// that was never created.
Guid guid(uint8_t n) {
    Guid g{};
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(0x40 + n * 3 + i);
    return g;
}

// A "PTBL" image of `size` bytes with the given entries {id, start, sectors}.
struct Entry {
    // The start is a device sector, counted from 1 because sector 0 holds the table itself. Both
    // start and sectors are wider here than in the image, where each gets 16 bits.
    uint32_t id, start, sectors;
};
// The head is the mark, 0x100, the sectors used and the entry count, four bytes each. Entries
// follow from byte 16 at 16 bytes apiece: id, 16-bit start, 16-bit sector count, then eight zero
// bytes. Used and count are separate arguments, not sums over the entries, so that a test can
// build a table that contradicts itself.
std::vector<uint8_t> table_image(const std::vector<Entry> &entries, uint32_t used, uint32_t count,
                                 size_t size = kSector) {
    // Everything not written below must be zero, because tests compare a whole device sector with
    // this image. A larger size gives the same table padded to a larger sector.
    std::vector<uint8_t> t(size, 0);
    std::memcpy(t.data(), "PTBL", 4);
    const uint32_t head[3] = {0x100, used, count};
    std::memcpy(t.data() + 4, head, sizeof head);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t *e = t.data() + 16 + 16 * i;
        std::memcpy(e, &entries[i].id, 4);
        // Only the low 16 bits of each number are stored, low byte first. A start of 11 becomes 0b
        // 00, while 0x10000 would become 0, so entries passed in have to stay below that.
        e[4] = static_cast<uint8_t>(entries[i].start);
        e[5] = static_cast<uint8_t>(entries[i].start >> 8);
        e[6] = static_cast<uint8_t>(entries[i].sectors);
        e[7] = static_cast<uint8_t>(entries[i].sectors >> 8);
    }
    return t;
}

// With the default 4116-byte message, eight 512-byte sectors fit a read (20 bytes of head and 4096
// of data) but only seven fit a write, whose head takes 24 bytes. A versions value of 3 lets the
// first query succeed, 1 makes the client ask again for version 1, and 0 answers neither. The
// listed partitions are what the client rebuilds a table from when sector 0 has none.
StorageDeviceSpec device(const Guid &g, uint32_t sectors, uint32_t sector_size = kSector, uint32_t max_message = 4116,
                         uint32_t versions = 3, std::vector<std::pair<uint32_t, uint32_t>> partitions = {}) {
    StorageDeviceSpec spec;
    spec.guid = g;
    spec.sectors = sectors;
    spec.sector_size = sector_size;
    spec.max_message = max_message;
    spec.versions = versions;
    spec.partitions = std::move(partitions);
    return spec;
}

// The helpers wrap one probe command each, and the handle picks the road. Device handle 1 is the
// kernel's and 2 to 4 are listener slots; partition handles 1 to 15 are listener slots and 16 to
// 142 the kernel's. A test calls boot() first, then load(), then an init, as partitions cannot be
// opened before it. A second boot() keeps the media in state_dir, but the app has to be loaded and
// initialised again.
class StorageTest : public KernelTest {
protected:
    kernel::App &load() { return k->load(PROBE_STORAGE_IMAGE); }

    // Two results are kept apart here: invoke_result says whether the command got to the probe,
    // and status is what the storage client returned. Only the first is checked, since many tests
    // want a failing status. The check is an EXPECT because a gtest ASSERT cannot be used in a
    // function that returns a value.
    Reply call(kernel::App &app, uint32_t cmd, const std::vector<uint8_t> &payload, size_t response = 128) {
        Reply r = probe(app, cmd, payload, response);
        EXPECT_EQ(r.invoke_result, 0) << "command " << cmd << " did not reach the probe";
        return r;
    }

    // Kernel road.
    Reply init_rpmb(kernel::App &app) { return call(app, kInit, words({VESK_STOR_DEVICE_RPMB, kNullBuffer})); }
    // On success the first reply word is the partition handle and the second is 0.
    Reply open(kernel::App &app, uint32_t device, uint32_t id, uint32_t flags = 0) {
        return call(app, kOpen, words({device, id, flags}));
    }
    int32_t add(kernel::App &app, uint32_t device, uint32_t id, uint32_t sectors, uint32_t flags = 0) {
        return call(app, kAdd, words({device, id, sectors, flags})).status;
    }
    // Opens the partition, adding it first when the device has none by that id.
    uint32_t partition(kernel::App &app, uint32_t device, uint32_t id, uint32_t sectors) {
        // Opening comes first because adding an id that exists is refused with
        // VESK_STOR_ERR_EXISTS, and partitions outlive a reload or reboot. Only the "no partition"
        // status leads to an add, so any other failure reaches the check below. The size is used
        // for a new partition only; an existing one keeps its own.
        Reply r = open(app, device, id);
        if (r.status == VESK_STOR_ERR_NO_PARTITION) {
            EXPECT_EQ(add(app, device, id, sectors), 0);
            r = open(app, device, id);
        }
        EXPECT_EQ(r.status, 0);
        return r.u32(0);
    }
    Reply read(kernel::App &app, uint32_t part, uint32_t first, uint32_t count, uint32_t flags = 0,
               size_t bytes = 0) {
        // The product is taken in size_t, since count * 512 would overflow 32 bits for the huge
        // counts of the bounds tests. The reply has four bytes of status before the data and the
        // data part is capped at 64 KiB. Tests that care about the status alone pass a small byte
        // count.
        const size_t want = bytes != 0 ? bytes : static_cast<size_t>(count) * kSector;
        return call(app, kRead, words({part, first, count, flags}), 4 + (want > 0x10000 ? 0x10000 : want));
    }
    // The data may be empty. The bounds tests send none and still expect 0 for a range that lies
    // inside the partition, so their result depends on the sector numbers alone.
    int32_t write(kernel::App &app, uint32_t part, uint32_t first, uint32_t count, const std::vector<uint8_t> &data,
                  uint32_t flags = 0) {
        return call(app, kWrite, words({part, first, count, flags}) + data).status;
    }
    Reply raw(kernel::App &app, int32_t id, std::vector<uint32_t> a, const std::vector<uint8_t> &scratch = {}) {
        // Arguments left out become 0, which is also how a test passes a null pointer. The padding
        // keeps the head at seven words, so the scratch starts at the same offset in every
        // payload. The vector is a copy, so the caller's list is not changed.
        a.resize(6, 0);
        return call(app, kRawCall,
                    words({static_cast<uint32_t>(id), a[0], a[1], a[2], a[3], a[4], a[5]}) + scratch, 4 + 64);
    }

    // Listener road.
    Reply init_listener(kernel::App &app, uint32_t device_id, const Guid &g) {
        // The GUID follows the two head words as 16 raw bytes. On success the first reply word is
        // the device handle, which is not the device id: id 7 in the first free slot gives handle
        // 2.
        return call(app, kInit, words({device_id, 0}) + std::vector<uint8_t>(g.begin(), g.end()));
    }
    // The reply holds the device id in word 0, the GUID in bytes 4 to 19, the sector size in word
    // 5, all sectors in word 6 and the free ones in word 7.
    Reply device_info(kernel::App &app, uint32_t device) { return call(app, kDeviceInfo, words({device, 0})); }
    // This reads the medium behind the client's back, so a test sees what was really stored. The
    // number is a device sector: sector 0 of a partition that starts at 11 is sector 11 here.
    std::vector<uint8_t> sector(const Guid &g, uint32_t s) { return storage::read_storage_sector(*k, g, s); }

    // Listener commands recorded since the last clear: {command, handle, first, n}.
    std::vector<std::vector<uintptr_t>> listener_requests(uint32_t cmd) {
        // The kernel records other calls too, hence the filter on the listener id and then on the
        // command word. Arguments are tested for being empty before the first is read. In a
        // device-info request the second word is the protocol version asked for, not a handle.
        std::vector<std::vector<uintptr_t>> out;
        for (const auto &r : k->recorded)
            if (r.id == static_cast<int32_t>(VESK_LISTENER_STORAGE) && !r.args.empty() && r.args[0] == cmd)
                out.push_back(r.args);
        return out;
    }
};

// ================================================================ kernel road

TEST_F(StorageTest, RpmbInitWritesDeviceHandleOneWithOrWithoutGuid) {
    boot();
    kernel::App &app = load();
    Reply r = init_rpmb(app);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.u32(0), 1u);
    EXPECT_EQ(r.u32(1), 0u) << "the kernel writes the whole record";

    // The GUID is arbitrary here. The kernel's device is chosen by its id, so the result is the
    // same handle as without one.
    r = call(app, kInit, words({VESK_STOR_DEVICE_RPMB, 0}) + std::vector<uint8_t>(16, 0x11));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.u32(0), 1u);

    // These two take away one pointer each: the record the handle is written to, and the GUID. The
    // second is allowed for the kernel's device, as the first call of this test shows, but not for
    // device 7.
    EXPECT_EQ(call(app, kInit, words({VESK_STOR_DEVICE_RPMB, kNullRecord})).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kInit, words({7, kNullBuffer})).status, VESK_STOR_ERR_BAD)
        << "any other device needs its GUID";
}

// Follows the sector accounting as well as the handles. Partitions of 40 and 24 sectors leave the
// capacity less 64 free, and the refused adds in between must not count.
TEST_F(StorageTest, RpmbPartitionsAreAddedOnceAndOpenedToTheSameHandle) {
    boot();
    kernel::App &app = load();
    ASSERT_EQ(init_rpmb(app).status, 0);

    EXPECT_EQ(open(app, 1, kKmPartition).status, VESK_STOR_ERR_NO_PARTITION);
    EXPECT_EQ(add(app, 1, kKmPartition, 40), 0);
    EXPECT_EQ(add(app, 1, kKmPartition, 40), VESK_STOR_ERR_EXISTS);
    EXPECT_EQ(add(app, 1, kGkPartition, 0), VESK_STOR_ERR_BAD);
    // The size equals the whole device, so it would fit an empty one. It fails because 40 sectors
    // are already taken.
    EXPECT_EQ(add(app, 1, kGkPartition, storage::RpmbDevice::kCapacity), VESK_STOR_ERR_BAD) << "no room left";

    Reply first = open(app, 1, kKmPartition);
    ASSERT_EQ(first.status, 0);
    // Handles 16 to 142 are the kernel's range. Keeping them above 15 lets the client tell them
    // from its own listener slots by number alone.
    EXPECT_GE(first.u32(0), 16u);
    EXPECT_LE(first.u32(0), 142u);
    EXPECT_EQ(first.u32(1), 0u);
    EXPECT_EQ(open(app, 1, kKmPartition).u32(0), first.u32(0));
    const uint32_t gk = partition(app, 1, kGkPartition, 24);
    EXPECT_NE(gk, first.u32(0));

    Reply info = call(app, kPartitionInfo, words({first.u32(0), 0}));
    EXPECT_EQ(info.status, 0);
    // Partition info has the layout of device info: word 0 is the id of the device it lies on,
    // here 3, and word 6 is the partition's own sector count.
    EXPECT_EQ(info.u32(0), 3u);
    EXPECT_EQ(info.u32(5), kSector);
    EXPECT_EQ(info.u32(6), 40u);
    info = device_info(app, 1);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.u32(0), 3u);
    EXPECT_EQ(info.u32(5), kSector);
    EXPECT_EQ(info.u32(6), storage::RpmbDevice::kCapacity);
    EXPECT_EQ(info.u32(7), storage::RpmbDevice::kCapacity - 64);
}

TEST_F(StorageTest, RpmbSectorsSurviveReloadAndReboot) {
    struct Part {
        uint32_t id, sectors;
        uint8_t seed;
    };
    // Each partition has its own size and seed, so a mix-up of ids or offsets between partitions
    // shows as wrong data. The last id shows that ids need not be one of the named constants.
    const Part parts[] = {{kKmPartition, 40, 1}, {kGkPartition, 24, 2}, {kSoterPartition, 20, 3}, {0x1234abcd, 4, 4}};
    // The device is initialised on each call because a newly loaded app may not open partitions
    // before that. Doing it twice in one load is allowed. An ASSERT that fails in here ends only
    // this lambda, not the test around it.
    auto check_all = [&](kernel::App &app, const char *when) {
        ASSERT_EQ(init_rpmb(app).status, 0);
        for (const Part &p : parts) {
            Reply r = open(app, 1, p.id);
            ASSERT_EQ(r.status, 0) << when;
            Reply data = read(app, r.u32(0), 0, p.sectors);
            ASSERT_EQ(data.status, 0) << when;
            EXPECT_EQ(data.data, pattern(p.sectors * kSector, p.seed)) << when << ": partition " << std::hex << p.id;
        }
    };

    boot();
    kernel::App &first = load();
    ASSERT_EQ(init_rpmb(first).status, 0);
    for (const Part &p : parts) {
        const uint32_t h = partition(first, 1, p.id, p.sectors);
        ASSERT_EQ(write(first, h, 0, p.sectors, pattern(p.sectors * kSector, p.seed)), 0);
    }
    check_all(first, "same load");
    // The app is unloaded first so that the next check runs in a new instance under the same
    // kernel. The boot() further down then replaces the kernel too, leaving only what is in
    // state_dir.
    k->unload(first);
    check_all(load(), "after reload");
    boot();
    check_all(load(), "after reboot");
}

TEST_F(StorageTest, RpmbRefusesSectorsOutsideThePartition) {
    boot();
    kernel::App &app = load();
    ASSERT_EQ(init_rpmb(app).status, 0);
    const uint32_t h = partition(app, 1, kKmPartition, 40);
    // The last two rows would pass a check that adds in 32 bits: 0xffffffff + 2 wraps to 1, and 1
    // + 0xffffffff wraps to 0, both below 40. A count of 0 is refused on this road with the same
    // status.
    struct Case {
        uint32_t first, count;
        int32_t result;
    } cases[] = {
        {0, 40, 0},         {39, 1, 0},          {40, 1, VESK_STOR_ERR_BAD},         {39, 2, VESK_STOR_ERR_BAD},
        {0, 41, VESK_STOR_ERR_BAD}, {0, 0, VESK_STOR_ERR_BAD}, {0xffffffffu, 2, VESK_STOR_ERR_BAD},
        {1, 0xffffffffu, VESK_STOR_ERR_BAD},
    };
    for (const Case &c : cases) {
        // Only the status matters, so the reply is kept to 64 bytes; sized by count, the last rows
        // would ask for the 64 KiB cap.
        EXPECT_EQ(read(app, h, c.first, c.count, 0, 64).status, c.result) << c.first << "+" << c.count;
        EXPECT_EQ(write(app, h, c.first, c.count, {}), c.result) << c.first << "+" << c.count;
    }
}

TEST_F(StorageTest, RpmbHandlesAreCheckedBeforeUse) {
    boot();
    kernel::App &app = load();
    // Handle 1 has the right number here, but the app has not yet run its init, and that alone
    // gets it refused.
    EXPECT_EQ(open(app, 1, kKmPartition).status, VESK_STOR_ERR_BAD) << "device not initialised by this app";
    ASSERT_EQ(init_rpmb(app).status, 0);
    const uint32_t h = partition(app, 1, kKmPartition, 40);

    // Values outside every range, free listener slots and unopened kernel handles.
    for (uint32_t bad : {0u, 15u, 143u, h + 1, 0xffffffffu}) {
        // Here 15 is the last listener slot, with nothing open in it, 143 is one past the kernel's
        // range, and h + 1 is inside that range but was never handed out.
        EXPECT_EQ(read(app, bad, 0, 1).status, VESK_STOR_ERR_BAD) << bad;
        EXPECT_EQ(write(app, bad, 0, 1, {}), VESK_STOR_ERR_BAD) << bad;
        EXPECT_EQ(call(app, kPartitionInfo, words({bad, 0})).status, VESK_STOR_ERR_BAD) << bad;
    }
    // Handles 2 and 5 differ in kind: 2 is a listener slot with no device in it, and 5 is one past
    // the last slot.
    for (uint32_t bad : {0u, 2u, 5u, 0xffffffffu}) {
        EXPECT_EQ(open(app, bad, kKmPartition).status, VESK_STOR_ERR_BAD) << bad;
        EXPECT_EQ(add(app, bad, kGkPartition, 4), VESK_STOR_ERR_BAD) << bad;
        EXPECT_EQ(device_info(app, bad).status, VESK_STOR_ERR_BAD) << bad;
    }
    // Null records, outputs and buffers.
    EXPECT_EQ(open(app, 1, kKmPartition, kNullRecord).status, VESK_STOR_ERR_BAD);
    // For an open the second flag takes away the output the handle is written to, while the first
    // takes away the device record.
    EXPECT_EQ(open(app, 1, kKmPartition, kNullBuffer).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(add(app, 1, kGkPartition, 4, kNullRecord), VESK_STOR_ERR_BAD);
    EXPECT_EQ(read(app, h, 0, 1, kNullRecord).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(read(app, h, 0, 1, kNullBuffer).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(write(app, h, 0, 1, {}, kNullBuffer), VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kDeviceInfo, words({1, kNullBuffer})).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kPartitionInfo, words({h, kNullBuffer})).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kClose, words({h, kNullRecord})).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kSyncDevice, words({1, kNullRecord})).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kSyncPartition, words({h, kNullRecord})).status, VESK_STOR_ERR_BAD);

    // Flushes, then closing ends the handle; opening again gives one back.
    EXPECT_EQ(call(app, kSyncDevice, words({1, 0})).status, 0);
    EXPECT_EQ(call(app, kSyncPartition, words({h, 0})).status, 0);
    EXPECT_EQ(call(app, kSyncPartition, words({h + 1, 0})).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kClose, words({h, 0})).status, 0);
    // Closing on the kernel road is real: the handle is dead for reads and for a second close.
    // Listener handles behave otherwise, as ListenerDeviceAndPartitionSlots shows.
    EXPECT_EQ(read(app, h, 0, 1).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kClose, words({h, 0})).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(open(app, 1, kKmPartition).status, 0);
}

TEST_F(StorageTest, HandleKindCheck) {
    boot();
    kernel::App &app = load();
    // Kind 2 takes device handle 1 alone and kind 3 takes partition handles 16 to 142; the other
    // kinds tried refuse what they are given. It is a check of numbers only: 1, 16 and 142 pass
    // although this app has initialised and opened nothing.
    struct Case {
        uint32_t kind, value;
        int32_t result;
    } cases[] = {
        {2, 1, 0}, {2, 2, -2}, {2, 16, -2}, {3, 16, 0}, {3, 142, 0}, {3, 143, -2}, {3, 15, -2},
        {3, 1, -2}, {1, 1, -2}, {0, 16, -2}, {4, 16, -2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(app, kCheckHandle, words({c.kind, c.value, 0})).status, c.result) << c.kind << "/" << c.value;
    EXPECT_EQ(call(app, kCheckHandle, words({2, 1, kNullRecord})).status, VESK_STOR_ERR_BAD);
}

TEST_F(StorageTest, KernelCallsRefuseNullPointersAndBadLengths) {
    boot();
    kernel::App &app = load();
    // A device record holding 1 in the scratch, after this app's init.
    const std::vector<uint8_t> device_record = words({1, 0});
    // The scratch goes in filled with ones so that the 1 and the 0 read back must have been
    // written by the call. Left at zero, a second word the kernel never touched would look right.
    Reply r = raw(app, VESK_SYS_STOR_DEVICE_INIT, {3, 0, kScratch}, words({0xffffffffu, 0xffffffffu}));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.u32(0), 1u);
    EXPECT_EQ(r.u32(1), 0u);

    // Each row spoils one thing and leaves the other arguments usable, so the refusal can be put
    // down to what the row names. Fuses are numbered 0 to 255, which makes 256 the first number
    // past the end.
    struct Case {
        const char *what;
        int32_t id;
        std::vector<uint32_t> args;
    } cases[] = {
        {"init without record", VESK_SYS_STOR_DEVICE_INIT, {3, 0, 0}},
        {"init of another device", VESK_SYS_STOR_DEVICE_INIT, {4, 0, kScratch}},
        {"open without device", VESK_SYS_STOR_OPEN_PARTITION, {0, kKmPartition, kScratch + 8}},
        {"open without output", VESK_SYS_STOR_OPEN_PARTITION, {kScratch, kKmPartition, 0}},
        {"add without device", VESK_SYS_STOR_ADD_PARTITION, {0, kKmPartition, 4}},
        {"device info without output", VESK_SYS_STOR_DEVICE_INFO, {kScratch, 0}},
        {"partition info without record", VESK_SYS_STOR_PARTITION_INFO, {0, kScratch + 8}},
        {"read without record", VESK_SYS_STOR_READ_SECTORS, {0, 0, 1, kScratch + 8}},
        {"write without record", VESK_SYS_STOR_WRITE_SECTORS, {0, 0, 1, kScratch + 8}},
        {"close without record", VESK_SYS_STOR_CLOSE_PARTITION, {0}},
        {"device sync without record", VESK_SYS_STOR_SYNC_DEVICE, {0}},
        {"partition sync without record", VESK_SYS_STOR_SYNC_PARTITION, {0}},
        {"query without output", VESK_SYS_RPMB_QUERY, {0}},
        {"fuse query without output", VESK_SYS_SW_FUSE_QUERY, {1, 0, 1}},
        {"fuse query of no bytes", VESK_SYS_SW_FUSE_QUERY, {1, kScratch, 0}},
        {"fuse query past the last fuse", VESK_SYS_SW_FUSE_QUERY, {256, kScratch, 1}},
        {"blow past the last fuse", VESK_SYS_SW_FUSE_BLOW, {256}},
    };
    // The device record is sent again for each row because raw() carries the scratch in its
    // payload. Without it a row that names kScratch would hand the kernel a record with no device
    // in it.
    for (const Case &c : cases) EXPECT_EQ(raw(app, c.id, c.args, device_record).status, VESK_STOR_ERR_BAD) << c.what;

    // Read and write with a null buffer, through a real partition handle.
    ASSERT_EQ(raw(app, VESK_SYS_STOR_ADD_PARTITION, {kScratch, kKmPartition, 40}, device_record).status, 0);
    // The device record fills the first eight bytes of the scratch, so the output goes to offset
    // 8. That is why the handle is read from word 2 below.
    r = raw(app, VESK_SYS_STOR_OPEN_PARTITION, {kScratch, kKmPartition, kScratch + 8}, device_record);
    ASSERT_EQ(r.status, 0);
    const std::vector<uint8_t> partition_record = words({r.u32(2), 0});
    EXPECT_EQ(raw(app, VESK_SYS_STOR_READ_SECTORS, {kScratch, 0, 1, 0}, partition_record).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(raw(app, VESK_SYS_STOR_WRITE_SECTORS, {kScratch, 0, 1, 0}, partition_record).status,
              VESK_STOR_ERR_BAD);
    // A null pointer has to come back as a status and not end the app, which would show as another
    // state.
    EXPECT_EQ(app.state(), kernel::AppState::Ready);
}

// Each fault point: the nth call fails with the planned result, which the
// client hands back unchanged, and the medium is left as it was.
TEST_F(StorageTest, RpmbFaultsGiveTheirResults) {
    boot();
    kernel::App &app = load();

    // A plan from fail_nth is used up by the call it hits, so the init straight after succeeds.
    // The call number counts from the moment the plan is made, not from boot.
    k->faults.fail_nth("rpmb:init", 1, -13);
    Reply r = init_rpmb(app);
    EXPECT_EQ(r.status, -13);
    EXPECT_EQ(r.u32(0), 0u) << "no handle written";
    ASSERT_EQ(init_rpmb(app).status, 0);

    k->faults.fail_nth("rpmb:add", 1, -22);
    // A refused add must leave no trace. The open that follows finds no partition, and the same
    // add then succeeds where a half-made partition would give VESK_STOR_ERR_EXISTS.
    EXPECT_EQ(add(app, 1, kKmPartition, 40), -22);
    EXPECT_EQ(open(app, 1, kKmPartition).status, VESK_STOR_ERR_NO_PARTITION) << "a failed add creates nothing";
    ASSERT_EQ(add(app, 1, kKmPartition, 40), 0);

    k->faults.fail_nth("rpmb:open", 1, -21);
    EXPECT_EQ(open(app, 1, kKmPartition).status, -21);
    const uint32_t h = partition(app, 1, kKmPartition, 40);
    // Gives sectors 0 and 1 known contents before the write faults, so the read further down can
    // show that the refused write left them alone.
    ASSERT_EQ(write(app, h, 0, 2, pattern(2 * kSector, 9)), 0);

    k->faults.fail_nth("rpmb:write", 2, -24);
    EXPECT_EQ(write(app, h, 4, 1, pattern(kSector, 1)), 0) << "the first call is not the planned one";
    EXPECT_EQ(write(app, h, 0, 2, pattern(2 * kSector, 5)), -24);
    EXPECT_EQ(read(app, h, 0, 2).data, pattern(2 * kSector, 9)) << "a refused write changes nothing";

    k->faults.fail_nth("rpmb:read", 1, -23);
    EXPECT_EQ(read(app, h, 0, 1).status, -23);
    k->faults.fail_nth("rpmb:info", 1, -26);
    EXPECT_EQ(device_info(app, 1).status, -26);
    k->faults.fail_nth("rpmb:query", 1, -25);
    EXPECT_EQ(call(app, kQueryRpmb, words({0})).status, -25);

    k->faults.fail_nth("fuse:blow", 1, -27);
    EXPECT_EQ(call(app, kFuseBlow, words({1})).status, -27);
    EXPECT_EQ(call(app, kFuseQuery, words({1})).data[0], 0) << "a failed blow leaves the fuse intact";
    k->faults.fail_nth("fuse:query", 1, -28);
    EXPECT_EQ(call(app, kFuseQuery, words({1})).status, -28);
}

TEST_F(StorageTest, RpmbShortReadDeliversOnlyItsBytes) {
    boot();
    kernel::App &app = load();
    ASSERT_EQ(init_rpmb(app).status, 0);
    const uint32_t h = partition(app, 1, kKmPartition, 40);
    const auto data = pattern(2 * kSector, 3);
    ASSERT_EQ(write(app, h, 0, 2, data), 0);
    // The read reports success although only 100 of 1024 bytes arrive, so status alone does not
    // tell a caller the data is complete.
    k->faults.short_nth("rpmb:read", 1, 100);
    Reply r = read(app, h, 0, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, r.data.begin()));
    // 0xa5 is what the probe's buffer holds before the read. The pattern has 0xbf at byte 100 (3 +
    // 700 in eight bits), so a byte delivered too many would be noticed.
    EXPECT_EQ(r.data[100], 0xa5) << "the rest of the buffer is untouched";
    EXPECT_EQ(r.data.back(), 0xa5);
}

TEST_F(StorageTest, RpmbPowerCutBetweenTwoSectorWritesKeepsTheOldSectors) {
    boot();
    {
        kernel::App &app = load();
        ASSERT_EQ(init_rpmb(app).status, 0);
        const uint32_t h = partition(app, 1, kKmPartition, 40);
        ASSERT_EQ(write(app, h, 0, 3, pattern(3 * kSector, 1)), 0);
        // The cut counts sectors, not calls. With 1 planned, the next write of three sectors
        // stores its first and loses the other two, yet returns 0.
        k->faults.power_cut_after("rpmb:write", 1);
        EXPECT_EQ(write(app, h, 0, 3, pattern(3 * kSector, 2)), 0) << "the caller cannot tell";
        EXPECT_EQ(add(app, 1, kGkPartition, 24), 0);
    }
    // Booting ends the power cut and gives a kernel that knows only what reached the medium. That
    // is where the add, reported as successful above, turns out to be missing.
    boot();
    kernel::App &app = load();
    ASSERT_EQ(init_rpmb(app).status, 0);
    const uint32_t h = open(app, 1, kKmPartition).u32(0);
    Reply r = read(app, h, 0, 3);
    ASSERT_EQ(r.status, 0);
    // Both contents are rebuilt whole and compared sector by sector position: sector 0 with the
    // new one, sectors 1 and 2 with the old.
    const auto now = pattern(3 * kSector, 2), before = pattern(3 * kSector, 1);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + kSector, r.data.begin())) << "the write before the cut landed";
    EXPECT_TRUE(std::equal(before.begin() + kSector, before.end(), r.data.begin() + kSector))
        << "sectors after the cut keep their old content";
    EXPECT_EQ(open(app, 1, kGkPartition).status, VESK_STOR_ERR_NO_PARTITION) << "an add after the cut is lost";
}

// Damage to the medium is a failure of the device, named by its file,
// never zeros: a sector file of the wrong size, a missing one, a size that
// does not match the files, a partition without its size.
TEST_F(StorageTest, RpmbDamageIsADeviceFailureNamedByItsFile) {
    const uint32_t id = 0x1234abcd;
    const std::string name = "rpmb/1234abcd/";
    // The directory name is the id in eight hex digits. Inside it are one file per sector, named
    // by its number in the same form, and a file "sectors" with the count as decimal text.
    const std::filesystem::path part = state_dir / "rpmb" / "1234abcd";
    const struct {
        const char *what;
        std::string file, content;  // empty: the file is removed
        std::string says;
    } cases[] = {
        {"a short sector", "00000003", "short", name + "00000003 is 5 bytes, not 512"},
        {"a long sector", "00000003", std::string(513, 'x'), name + "00000003 is 513 bytes, not 512"},
        {"a missing sector", "00000003", "", name + "00000003 is missing"},
        {"a size too large", "sectors", "9", name + "sectors says 9 sectors, the partition has 8"},
        {"a size too small", "sectors", "7", name + "sectors says 7 sectors, the partition has 8"},
        {"no size", "sectors", "", name + "sectors is missing"},
        {"a size that is no number", "sectors", "eight", name + "sectors holds no sector count"},
    };
    // Each case runs the same round: make a good partition, damage one file, boot, then open. The
    // trace names the case, as the checks are shared by all of them.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        {
            kernel::App &app = load();
            ASSERT_EQ(init_rpmb(app).status, 0);
            const uint32_t h = partition(app, 1, id, 8);
            // Writing all eight sectors makes sure that the files exist in full before one is
            // spoiled, so the damage in the table is the only one.
            ASSERT_EQ(write(app, h, 0, 8, pattern(8 * kSector, 6)), 0);
        }
        if (c.content.empty())
            std::filesystem::remove(part / c.file);
        else
            storage::write_file_atomic(part / c.file, std::vector<uint8_t>(c.content.begin(), c.content.end()));
        // The new kernel has to read the files again, so nothing remembered from before can hide
        // the damage. It also starts with no recorded failures, which the count of exactly 1 below
        // relies on.
        boot();
        kernel::App &app = load();
        ASSERT_EQ(init_rpmb(app).status, 0);
        EXPECT_EQ(open(app, 1, id).status, -1) << "the open fails on damage";
        const auto failures = k->device_failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].damaged);
        EXPECT_EQ(failures[0].what, c.says);
        // Had damage been reported as a missing partition, a client that adds when it finds none
        // would create it afresh and lose the contents.
        EXPECT_EQ(add(app, 1, id, 8), VESK_STOR_ERR_EXISTS) << "damage is not a missing partition";
        // state_dir lives on across boots, so the damaged directory has to go. Otherwise the next
        // case would find it when it opens the partition.
        std::filesystem::remove_all(part);
    }

    // A sector lost while the partition is open fails its read the same way.
    boot();
    kernel::App &app = load();
    ASSERT_EQ(init_rpmb(app).status, 0);
    const uint32_t h = partition(app, 1, id, 8);
    std::filesystem::remove(part / "00000005");
    // The read covers sectors 4 and 5, and only 5 is gone. One missing sector fails the whole
    // read.
    EXPECT_EQ(read(app, h, 4, 2).status, -1);
    ASSERT_EQ(k->device_failures().size(), 1u);
    EXPECT_EQ(k->device_failures()[0].what, name + "00000005 is missing");
    // A medium that cannot take a write fails it, named, not as damage.
    std::filesystem::create_directory(part / "00000006.tmp");
    // Something inside the directory keeps it from being removed like an empty one or replaced by
    // a file. The temporary name for sector 6 therefore stays blocked during the write below.
    std::filesystem::create_directory(part / "00000006.tmp" / "x");
    EXPECT_EQ(write(app, h, 6, 1, pattern(kSector, 2)), -1);
    ASSERT_EQ(k->device_failures().size(), 2u);
    EXPECT_FALSE(k->device_failures()[1].damaged);
    // rfind with position 0 tests for a prefix. The text after it is the system's own reason,
    // which differs between platforms and is only printed.
    EXPECT_EQ(k->device_failures()[1].what.rfind(name + "00000006 cannot be written: ", 0), 0u)
        << k->device_failures()[1].what;
}

// Every sector of a partition has its file, zeros included; a partition of
// the older layout, which kept only sectors that held something, is filled
// in when it is opened and reads as it did.
TEST_F(StorageTest, RpmbPartitionsKeepEverySector) {
    boot();
    const std::filesystem::path km = state_dir / "rpmb" / "4b4d5442", old = state_dir / "rpmb" / "00000007";
    {
        kernel::App &app = load();
        ASSERT_EQ(init_rpmb(app).status, 0);
        const uint32_t h = partition(app, 1, kKmPartition, 40);
        // Only sector 2 is written, and only with zeros, yet the loop below finds a file for each
        // of the 40 sectors. An add creates them all, and zero contents do not make a sector count
        // as absent.
        ASSERT_EQ(write(app, h, 2, 1, std::vector<uint8_t>(kSector, 0)), 0);
    }
    for (uint32_t s = 0; s < 40; ++s) EXPECT_TRUE(std::filesystem::exists(km / storage::hex32(s))) << s;
    EXPECT_FALSE(std::filesystem::exists(km / storage::hex32(40)));

    // The older layout: the size and one sector that held something.
    std::filesystem::create_directories(old);
    storage::write_file_atomic(old / "sectors", {'4'});
    storage::write_file_atomic(old / "00000001", pattern(kSector, 8));
    // The hand-made files are in place before this boot, so the new kernel meets the older layout
    // as it would on a medium it inherited.
    boot();
    kernel::App &app = load();
    ASSERT_EQ(init_rpmb(app).status, 0);
    Reply r = open(app, 1, 7);
    ASSERT_EQ(r.status, 0);
    Reply data = read(app, r.u32(0), 0, 4);
    ASSERT_EQ(data.status, 0);
    std::vector<uint8_t> expected(4 * kSector, 0);
    const auto one = pattern(kSector, 8);
    // Sector 1 is the one that had a file. The other three are expected as zeros, and after the
    // open they have files of their own.
    std::copy(one.begin(), one.end(), expected.begin() + kSector);
    EXPECT_EQ(data.data, expected);
    for (uint32_t s = 0; s < 4; ++s) EXPECT_TRUE(std::filesystem::exists(old / storage::hex32(s))) << s;
    EXPECT_TRUE(k->device_failures().empty());
}

// A plan in its text form does what the calls do; a step it cannot read
// adds nothing.
TEST_F(StorageTest, FaultPlansInTheirTextForm) {
    boot();
    kernel::App &app = load();
    std::string problem;
    // Steps are separated by a semicolon or a line break. A bare number hits that one call, while
    // "2+" hits the second and each call after it, which is why three queries in a row fail below.
    ASSERT_TRUE(k->faults.add_plan("fail rpmb:init 1 -13; fail rpmb:query 2+ -25\nshort rpmb:read 1 100", &problem))
        << problem;
    EXPECT_EQ(init_rpmb(app).status, -13);
    ASSERT_EQ(init_rpmb(app).status, 0);
    EXPECT_EQ(call(app, kQueryRpmb, words({0})).status, 0) << "the first query is not planned";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(app, kQueryRpmb, words({0})).status, -25) << "every one after";
    const uint32_t h = partition(app, 1, kKmPartition, 40);
    ASSERT_EQ(write(app, h, 0, 1, pattern(kSector, 1)), 0);
    // Byte 100 is the first one past the short read and still has the probe's fill; the pattern
    // would have put 0xbd there.
    EXPECT_EQ(read(app, h, 0, 1).data[100], 0xa5) << "a short read";

    // The last plan starts with a step that is valid by itself. Were steps added as they are read,
    // that one would fail the next write, so the write after the loop shows that a plan is taken
    // whole or not at all.
    for (const char *bad : {"fail rpmb:write", "fail rpmb:write 0 -1", "fail rpmb:write x -1", "cut rpmb:write",
                            "short rpmb:read 1", "explode rpmb:write 1 2", "fail rpmb:write 1 -1; bogus"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(k->faults.add_plan(bad, &problem));
        EXPECT_NE(problem.find("fault plan"), std::string::npos) << problem;
    }
    EXPECT_EQ(write(app, h, 0, 1, pattern(kSector, 2)), 0) << "a refused plan added nothing";
    // A cut after 0 loses the very next write, which still returns 0. The read then finds the
    // contents of the write before it.
    ASSERT_TRUE(k->faults.add_plan("cut rpmb:write 0", &problem));
    EXPECT_EQ(write(app, h, 0, 1, pattern(kSector, 3)), 0);
    EXPECT_EQ(read(app, h, 0, 1).data, pattern(kSector, 2)) << "the cut lost the write";
}

TEST_F(StorageTest, RpmbQueryAndSoftwareFusesPersist) {
    boot();
    {
        kernel::App &app = load();
        Reply q = call(app, kQueryRpmb, words({0}));
        EXPECT_EQ(q.status, 0);
        EXPECT_EQ(q.data[0], 1) << "usable by default";
        // The setting is changed from outside the app, and the running app sees it at its next
        // query without an init or reload.
        storage::set_rpmb_usable(*k, false);
        EXPECT_EQ(call(app, kQueryRpmb, words({0})).data[0], 0);
        EXPECT_EQ(call(app, kQueryRpmb, words({kNullBuffer})).status, VESK_STOR_ERR_BAD);

        EXPECT_EQ(call(app, kFuseQuery, words({1})).data[0], 0);
        EXPECT_EQ(call(app, kFuseBlow, words({1})).status, 0);
        EXPECT_EQ(call(app, kFuseBlow, words({1})).status, 0) << "blowing a blown fuse";
        EXPECT_EQ(call(app, kFuseQuery, words({1})).data[0], 1);
        EXPECT_EQ(call(app, kFuseQuery, words({12})).data[0], 0);
        EXPECT_EQ(call(app, kFuseBlow, words({256})).status, VESK_STOR_ERR_BAD);
        // Fuse 1 was blown before the cut and fuse 12 after it, though both calls return 0. After
        // the reboot the two queries tell which one was stored.
        k->faults.power_cut_after("fuse:blow", 0);
        EXPECT_EQ(call(app, kFuseBlow, words({12})).status, 0);
    }
    boot();
    kernel::App &app = load();
    EXPECT_EQ(call(app, kQueryRpmb, words({0})).data[0], 0) << "still not usable after a reboot";
    EXPECT_EQ(call(app, kFuseQuery, words({1})).data[0], 1) << "fuses only gain";
    EXPECT_EQ(call(app, kFuseQuery, words({12})).data[0], 0) << "the blow lost to the power cut";
    storage::set_rpmb_usable(*k, true);
    EXPECT_EQ(call(app, kQueryRpmb, words({0})).data[0], 1);
}

// ================================================================ listener road

TEST_F(StorageTest, ListenerDeviceWithoutTableIsWipedAndGetsAnEmptyTable) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64));
    // Sector 0 gets data without the "PTBL" mark, so the device counts as having no table. The
    // others are one in the middle and the last one, so a wipe that stops early shows.
    for (uint32_t s : {0u, 5u, 63u}) ASSERT_TRUE(storage::write_storage_sector(*k, g, s, pattern(kSector, 0x33)));
    kernel::App &app = load();

    Reply r = init_listener(app, 7, g);
    ASSERT_EQ(r.status, 0);
    // Listener devices get handles from 2 up because 1 belongs to the kernel's device. The reply
    // word is a slot number, not the id 7 that was passed.
    EXPECT_EQ(r.u32(0), 2u);
    EXPECT_EQ(r.u32(1), 0u) << "the listener road writes 0 into the second word";
    for (uint32_t s = 1; s < 64; ++s) EXPECT_EQ(sector(g, s), std::vector<uint8_t>(kSector, 0)) << "sector " << s;
    EXPECT_EQ(sector(g, 0), table_image({}, 0, 0));

    Reply info = device_info(app, 2);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.u32(0), 7u);
    EXPECT_TRUE(std::equal(g.begin(), g.end(), info.data.begin() + 4));
    EXPECT_EQ(info.u32(5), kSector);
    EXPECT_EQ(info.u32(6), 64u);
    // Of 64 sectors one is kept for the table, so 63 can be given to partitions.
    EXPECT_EQ(info.u32(7), 63u);
}

TEST_F(StorageTest, ListenerRebuildAddsTheListedPartitions) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64, 512, 4116, 3, {{0xa, 10}, {0xb, 20}}));
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    // Partitions are laid one after the other from sector 1: 10 sectors fill 1 to 10, so the next
    // starts at 11. The used count of 30 leaves out the table's own sector, which is why the free
    // count below subtracts it separately.
    EXPECT_EQ(sector(g, 0), table_image({{0xa, 1, 10}, {0xb, 11, 20}}, 30, 2));
    EXPECT_EQ(device_info(app, 2).u32(7), 64u - 1 - 30);
    Reply p = open(app, 2, 0xb);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(call(app, kPartitionInfo, words({p.u32(0), 0})).u32(6), 20u);

    // A listed id twice: the rebuild fails and the slot is free again.
    const Guid dup = guid(2);
    storage::create_storage_device(*k, device(dup, 64, 512, 4116, 3, {{0xa, 10}, {0xa, 2}}));
    EXPECT_EQ(init_listener(app, 8, dup).status, VESK_STOR_ERR_EXISTS);
    // Handle 3 is the slot this init would have filled, since the first device holds 2.
    EXPECT_EQ(device_info(app, 3).status, VESK_STOR_ERR_BAD);
    // More partitions than a table holds.
    const Guid many = guid(3);
    StorageDeviceSpec spec = device(many, 64);
    // A table takes 15 entries, so 16 is the smallest number that must fail. They need only 16 of
    // the 63 free sectors, which rules out space as the reason.
    for (uint32_t i = 0; i < 16; ++i) spec.partitions.emplace_back(0x100 + i, 1);
    storage::create_storage_device(*k, spec);
    EXPECT_EQ(init_listener(app, 9, many).status, VESK_STOR_ERR_BAD);
}

TEST_F(StorageTest, ListenerPartitionsAreContiguousAndTheTablePersists) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64));
    {
        kernel::App &app = load();
        ASSERT_EQ(init_listener(app, 7, g).status, 0);
        EXPECT_EQ(add(app, 2, 0xa, 10), 0);
        EXPECT_EQ(add(app, 2, 0xb, 20), 0);
        // The table on the medium is compared after the adds, because each add has to be written
        // out before the reboot below to be of any use.
        EXPECT_EQ(sector(g, 0), table_image({{0xa, 1, 10}, {0xb, 11, 20}}, 30, 2));
        const uint32_t b = open(app, 2, 0xb).u32(0);
        ASSERT_EQ(write(app, b, 3, 2, pattern(2 * kSector, 4)), 0);
        EXPECT_EQ(sector(g, 14), pattern(kSector, 4)) << "partition sector 3 is device sector 11 + 3";
    }
    boot();
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    // 64 less the table sector and the 30 used ones. A device that had been wiped would say 63.
    EXPECT_EQ(device_info(app, 2).u32(7), 33u) << "free sectors from the loaded table";
    const uint32_t b = open(app, 2, 0xb).u32(0);
    Reply r = read(app, b, 3, 2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data, pattern(2 * kSector, 4)) << "the loaded table, not a wipe";
}

TEST_F(StorageTest, ListenerTableLimits) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64));
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    ASSERT_EQ(add(app, 2, 0xa, 10), 0);
    const auto before = sector(g, 0);
    EXPECT_EQ(add(app, 2, 0xa, 3), VESK_STOR_ERR_EXISTS);
    EXPECT_EQ(sector(g, 0), before) << "a duplicate leaves the table unchanged";
    // 64 sectors less one for the table and ten for 0xa leave 53, so this asks for exactly one too
    // many.
    EXPECT_EQ(add(app, 2, 0xb, 54), VESK_STOR_ERR_BAD) << "more than the 53 free sectors";
    EXPECT_EQ(device_info(app, 2).u32(7), 53u);
    // Fourteen partitions of one sector join 0xa, which fills the table's 15 entries. There are
    // still 39 free sectors, so the next add is refused for want of an entry.
    for (uint32_t i = 1; i < 15; ++i) ASSERT_EQ(add(app, 2, 0x100 + i, 1), 0) << i;
    EXPECT_EQ(add(app, 2, 0x200, 1), VESK_STOR_ERR_BAD) << "a sixteenth partition";
    const auto full = sector(g, 0);
    EXPECT_EQ(get32(full, 12), 15u);
    EXPECT_EQ(get32(full, 8), 24u);
    // The fifteenth entry lies at 16 + 14 * 16 = 240 and its start four bytes on. The start is 1 +
    // 10 + 13 = 24, which happens to equal the used count 10 + 14.
    EXPECT_EQ(le16(full, 16 + 14 * 16 + 4), 24u) << "the last entry starts after the ones before";
}

TEST_F(StorageTest, ListenerPartitionsStayInsideSixteenBitSectors) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 0x20000, 512, 0x10000));
    // An empty table already in place, so the big device is not wiped.
    ASSERT_TRUE(storage::write_storage_sector(*k, g, 0, table_image({}, 0, 0)));
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    // The device has 0x20000 sectors, so there is room for all of these. What refuses them is the
    // width of the table's fields.
    EXPECT_EQ(add(app, 2, 0xa, 0x10000), VESK_STOR_ERR_BAD) << "a size that does not fit 16 bits";
    EXPECT_EQ(add(app, 2, 0xa, 0xffff), 0) << "ends exactly at sector 0x10000";
    EXPECT_EQ(add(app, 2, 0xb, 1), VESK_STOR_ERR_BAD) << "would start at 0x10000";
    EXPECT_EQ(add(app, 2, 0xc, 0), VESK_STOR_ERR_BAD) << "empty, at 0x10000: its start would be stored as 0";
    EXPECT_EQ(sector(g, 0), table_image({{0xa, 1, 0xffff}}, 0xffff, 1));
    // The largest partition that may be added has to pass the checks made on loading as well, or a
    // client could write a table it then refuses to read.
    EXPECT_EQ(init_listener(app, 7, g).status, 0) << "the table still loads";
}

TEST_F(StorageTest, ListenerTransfersStayInsideThePartition) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64));
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    ASSERT_EQ(add(app, 2, 0xa, 10), 0);
    const uint32_t h = open(app, 2, 0xa).u32(0);
    // As on the kernel road, the sums that wrap in 32 bits have to be refused: 0xffffffff + 1 and
    // 1 + 0xffffffff both come to 0. A count of 0 differs, giving VESK_STOR_ERR_NO_SLOT here where
    // the kernel road gives VESK_STOR_ERR_BAD.
    struct Case {
        uint32_t first, count;
        int32_t result;
    } cases[] = {
        {5, 5, 0}, {0, 10, 0}, {10, 1, VESK_STOR_ERR_BAD}, {0, 11, VESK_STOR_ERR_BAD}, {9, 2, VESK_STOR_ERR_BAD},
        {0xffffffffu, 1, VESK_STOR_ERR_BAD}, {1, 0xffffffffu, VESK_STOR_ERR_BAD}, {0, 0, VESK_STOR_ERR_NO_SLOT},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(read(app, h, c.first, c.count, 0, 64).status, c.result) << c.first << "+" << c.count;
        EXPECT_EQ(write(app, h, c.first, c.count, {}), c.result) << c.first << "+" << c.count;
    }
}

TEST_F(StorageTest, ListenerSplitsTransfersByTheLargestMessage) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64, 512, 4116));
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    ASSERT_EQ(add(app, 2, 0xa, 30), 0);
    const uint32_t h = open(app, 2, 0xa).u32(0);

    // Drops the requests of the init, the add and the open, so that the counts below belong to the
    // one write.
    k->recorded.clear();
    ASSERT_EQ(write(app, h, 2, 20, pattern(20 * kSector, 6)), 0);
    auto writes = listener_requests(VESK_STOR_CMD_WRITE);
    ASSERT_EQ(writes.size(), 3u);
    // Partition sector 2 is device sector 3, as the partition starts at 1. A write has 24 bytes of
    // head, so 4092 bytes remain and seven sectors fit: 20 sectors go as 7, 7 and 6.
    const uintptr_t wfirst[] = {3, 10, 17}, wn[] = {7, 7, 6};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(writes[i][2], wfirst[i]) << i;
        EXPECT_EQ(writes[i][3], wn[i]) << i;
    }

    k->recorded.clear();
    Reply r = read(app, h, 2, 20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data, pattern(20 * kSector, 6));
    auto reads = listener_requests(VESK_STOR_CMD_READ);
    ASSERT_EQ(reads.size(), 3u);
    // A read reply has 20 bytes of head, so exactly 4096 bytes remain and eight sectors fit: 20
    // sectors go as 8, 8 and 4.
    const uintptr_t rfirst[] = {3, 11, 19}, rn[] = {8, 8, 4};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reads[i][2], rfirst[i]) << i;
        EXPECT_EQ(reads[i][3], rn[i]) << i;
    }
}

TEST_F(StorageTest, ListenerMessageTooSmallForOneSectorIsRefused) {
    boot();
    const Guid g = guid(1);
    // One sector in a write needs 512 + 24 bytes and in a read 512 + 20. At 512 + 23 a read fits
    // and a write misses by one byte, so the two limits are told apart.
    storage::create_storage_device(*k, device(g, 64, 512, 512 + 23));
    kernel::App &app = load();
    EXPECT_EQ(init_listener(app, 7, g).status, VESK_STOR_ERR_BAD) << "the wipe cannot write one sector";
    // With a table put in place directly, the init has nothing to wipe and only reads, so it can
    // succeed on a device the client cannot write to.
    ASSERT_TRUE(storage::write_storage_sector(*k, g, 0, table_image({}, 0, 0)));
    EXPECT_EQ(init_listener(app, 7, g).status, 0) << "one sector still fits a read";
    EXPECT_EQ(add(app, 2, 0xa, 4), VESK_STOR_ERR_BAD) << "the table write does not fit";
    EXPECT_EQ(sector(g, 0), table_image({}, 0, 0));
}

TEST_F(StorageTest, ListenerProtocolVersions) {
    boot();
    kernel::App &app = load();
    const Guid v1 = guid(1), none = guid(2), big = guid(3);
    storage::create_storage_device(*k, device(v1, 16, 512, 4116, 1));
    storage::create_storage_device(*k, device(none, 16, 512, 4116, 0));
    storage::create_storage_device(*k, device(big, 16, 4096, 3 * 4096 + 24, 2));

    k->recorded.clear();
    ASSERT_EQ(init_listener(app, 7, v1).status, 0);
    auto queries = listener_requests(VESK_STOR_CMD_DEVICE_INFO);
    // The client asks for version 2 first and falls back once. The second word of each request
    // shows the version.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0][1], 2u);
    EXPECT_EQ(queries[1][1], 1u) << "the retry asks for version 1";
    EXPECT_EQ(device_info(app, 2).u32(5), kSector) << "a version-1 device keeps 512-byte sectors";

    EXPECT_EQ(init_listener(app, 8, none).status, VESK_STOR_ERR_VERSION);
    EXPECT_EQ(init_listener(app, 9, guid(9)).status, static_cast<int32_t>(storage::kStorStatusNoDevice))
        << "a listener status comes back unchanged";

    ASSERT_EQ(init_listener(app, 10, big).status, 0);
    // The handle is 3, because the two failed inits in between kept no slot.
    EXPECT_EQ(device_info(app, 3).u32(5), 4096u);
    EXPECT_EQ(sector(big, 0), table_image({}, 0, 0, 4096)) << "the table padded to the sector";
}

TEST_F(StorageTest, ListenerSizesAreKeptPerDevice) {
    boot();
    const Guid small = guid(1), large = guid(2);
    storage::create_storage_device(*k, device(small, 64, 512, 4116));
    // The message holds two 1024-byte sectors in a read and one in a write. If sizes were shared
    // between devices, this later init would change how the first device's transfers are split.
    storage::create_storage_device(*k, device(large, 32, 1024, 2 * 1024 + 20));
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, small).status, 0);
    ASSERT_EQ(init_listener(app, 8, large).status, 0);
    EXPECT_EQ(device_info(app, 2).u32(5), 512u);
    EXPECT_EQ(device_info(app, 3).u32(5), 1024u);

    ASSERT_EQ(add(app, 2, 0xa, 20), 0);
    ASSERT_EQ(add(app, 3, 0xa, 4), 0);
    const uint32_t a = open(app, 2, 0xa).u32(0), b = open(app, 3, 0xa).u32(0);
    EXPECT_NE(a, b);
    k->recorded.clear();
    Reply r = read(app, a, 0, 16);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listener_requests(VESK_STOR_CMD_READ).size(), 2u) << "eight 512-byte sectors per read on this device";

    ASSERT_EQ(write(app, b, 1, 3, pattern(3 * 1024, 8)), 0);
    // The byte count is given because the helper would otherwise reckon with 512-byte sectors and
    // ask for half the data.
    r = read(app, b, 1, 3, 0, 3 * 1024);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data, pattern(3 * 1024, 8));
    const auto written = pattern(3 * 1024, 8);
    EXPECT_EQ(sector(large, 3), std::vector<uint8_t>(written.begin() + 1024, written.begin() + 2048))
        << "partition sector 2 is device sector 3, 1024 bytes";
}

TEST_F(StorageTest, ListenerTableIsCheckedWhenLoaded) {
    // Each table carries the "PTBL" mark, so it counts as a bad table and not as none. That is the
    // line between refusing a device and wiping it, and sector 5 is filled to show that no wipe
    // took place. In the last row the second entry ends at 0x10001; the device is made large
    // enough that only the 16-bit limit can refuse it.
    struct Case {
        const char *what;
        std::vector<uint8_t> table;
        uint32_t sectors = 64;
    } cases[] = {
        {"sixteen entries", table_image({}, 0, 16)},
        {"more entries than the image holds", table_image({}, 0, 0xffffffffu)},
        {"more sectors used than the device has", table_image({{0xa, 1, 64}}, 64, 1)},
        {"an entry starting at the table", table_image({{0xa, 0, 10}}, 10, 1)},
        {"entries that are not contiguous", table_image({{0xa, 1, 10}, {0xb, 12, 5}}, 15, 2)},
        {"sectors used that disagree with the entries", table_image({{0xa, 1, 10}}, 4, 1)},
        {"an entry beyond 16-bit sectors", table_image({{0xa, 1, 0xfffe}, {0xb, 0xffff, 2}}, 0x10000, 2), 0x20000},
    };
    for (const Case &c : cases) {
        boot();
        const Guid g = guid(1);
        storage::create_storage_device(*k, device(g, c.sectors));
        ASSERT_TRUE(storage::write_storage_sector(*k, g, 0, c.table));
        ASSERT_TRUE(storage::write_storage_sector(*k, g, 5, pattern(kSector, 1)));
        kernel::App &app = load();
        EXPECT_EQ(init_listener(app, 7, g).status, VESK_STOR_ERR_BAD) << c.what;
        EXPECT_EQ(device_info(app, 2).status, VESK_STOR_ERR_BAD) << c.what << ": the slot is free again";
        EXPECT_EQ(sector(g, 5), pattern(kSector, 1)) << c.what << ": nothing wiped";
        k->unload(app);
    }
}

TEST_F(StorageTest, ListenerDeviceAndPartitionSlots) {
    boot();
    kernel::App &app = load();
    for (uint8_t i = 1; i <= 4; ++i) {
        StorageDeviceSpec spec = device(guid(i), 64);
        // Fifteen partitions on each device are enough for one device to use up all partition
        // slots, which the open on the second device below needs.
        for (uint32_t p = 0; p < 15; ++p) spec.partitions.emplace_back(0x100 + p, 2);
        storage::create_storage_device(*k, spec);
    }
    // Device ids other than 3 (the kernel's) all take the listener road.
    for (uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(init_listener(app, 10 + i, guid(i)).u32(0), 1u + i);
    EXPECT_EQ(init_listener(app, 14, guid(4)).status, VESK_STOR_ERR_NO_SLOT) << "three device slots";
    // The GUID decides, so this works even though every slot is taken.
    Reply again = init_listener(app, 12, guid(2));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.u32(0), 3u) << "the same GUID finds its slot again";

    EXPECT_EQ(open(app, 2, 0x999).status, VESK_STOR_ERR_NO_PARTITION);
    const uint32_t first = open(app, 2, 0x100).u32(0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(open(app, 2, 0x100).u32(0), first) << "opening twice gives the same handle";
    for (uint32_t p = 1; p < 15; ++p) EXPECT_EQ(open(app, 2, 0x100 + p).u32(0), 1 + p);
    // The partition slots are shared by all listener devices. Device 3 has this partition in its
    // table, but the fifteen opened on device 2 leave no slot for it.
    EXPECT_EQ(open(app, 3, 0x100).status, VESK_STOR_ERR_NO_SLOT) << "fifteen partition slots";
    EXPECT_EQ(call(app, kClose, words({first, 0})).status, 0) << "closing a listener partition does nothing";
    // The handle still reads after the close, because closing gave nothing back. Slots on this
    // road therefore stay taken by partitions that were closed.
    EXPECT_EQ(read(app, first, 0, 1).status, 0);
}

// A device searches every slot for its GUID before it takes a free one:
// a slot freed before its own does not give it a second slot and table.
TEST_F(StorageTest, ListenerDeviceFindsItsSlotPastAFreedOne) {
    boot();
    for (uint8_t i = 1; i <= 2; ++i) storage::create_storage_device(*k, device(guid(i), 64));
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, guid(1)).u32(0), 2u);
    ASSERT_EQ(init_listener(app, 8, guid(2)).u32(0), 3u);
    ASSERT_EQ(add(app, 3, 0xb, 10), 0);
    // The first device's next init fails once it holds its slot (the read
    // of sector 0): the slot is free again.
    k->faults.fail_nth("listener:0x2001", 2, 9);
    // The first request of an init is the device query and the second the read of sector 0, hence
    // call 2 in the plan. By then the client has matched the device to its slot, so the failure
    // empties slot 2.
    EXPECT_NE(init_listener(app, 7, guid(1)).status, 0);
    ASSERT_EQ(device_info(app, 2).status, VESK_STOR_ERR_BAD);

    Reply again = init_listener(app, 8, guid(2));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.u32(0), 3u) << "found by its GUID past the free slot";
    EXPECT_EQ(device_info(app, 2).status, VESK_STOR_ERR_BAD) << "no second slot for the same device";
    EXPECT_EQ(open(app, 3, 0xb).status, 0);
}

// A device initialised again is the device as the listener serves it now:
// the handle and geometry of the new reply, the table read anew, and
// partition handles whose entry no longer names their partition refused.
TEST_F(StorageTest, ListenerReinitialisationTakesTheDeviceAsItIsNow) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64));
    // The real listener with its handles shifted: one that hands out other
    // handles after a restart.
    auto real = std::make_shared<storage::StorageListener>(*k, state_dir / "storage");
    // Held by a shared pointer because the callback stays registered in the kernel while the test
    // changes the value later on. At 0 the callback passes handles through unchanged.
    auto shift = std::make_shared<uint32_t>(0);
    k->register_listener(VESK_LISTENER_STORAGE, [real, shift](kernel::App &caller, const std::vector<uint8_t> &req,
                                                              uint8_t *rsp, size_t &len) {
        std::vector<uint8_t> r = req;
        const uint32_t cmd = get32(r, 0);
        // The shift is undone on the way in and added on the way out. Reads and writes carry the
        // handle at byte 4 of the request, while the device-info reply carries it at byte 20, so
        // the length has to be at least 24 before that word is touched. A client that kept an old
        // handle would send the real listener one it never gave out.
        if (cmd == VESK_STOR_CMD_READ || cmd == VESK_STOR_CMD_WRITE) put32(r, 4, get32(r, 4) - *shift);
        const int32_t status = real->serve(caller, r, rsp, len);
        if (cmd == VESK_STOR_CMD_DEVICE_INFO && len >= 24) put32(rsp + 20, get32(rsp + 20) + *shift);
        return status;
    });
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    ASSERT_EQ(add(app, 2, 0xa, 10), 0);
    ASSERT_EQ(add(app, 2, 0xb, 20), 0);
    const uint32_t a = open(app, 2, 0xa).u32(0), b = open(app, 2, 0xb).u32(0);
    ASSERT_EQ(read(app, b, 0, 1).status, 0);

    // The listener restarts: other handles, a device twice the size, a
    // table that holds 0xb alone, at sector 1.
    *shift = 0x40;
    storage::create_storage_device(*k, device(g, 128));
    // The new table has a single entry, so 0xb moves from the second entry to the first and from
    // sector 11 to 1. The pattern written to sector 1 marks its new place.
    ASSERT_TRUE(storage::write_storage_sector(*k, g, 0, table_image({{0xb, 1, 5}}, 5, 1)));
    ASSERT_TRUE(storage::write_storage_sector(*k, g, 1, pattern(kSector, 4)));
    Reply again = init_listener(app, 7, g);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.u32(0), 2u) << "the same slot";
    Reply info = device_info(app, 2);
    EXPECT_EQ(info.u32(6), 128u) << "total sectors of the new reply";
    EXPECT_EQ(info.u32(7), 128u - 1 - 5) << "free sectors of the table read now";
    EXPECT_EQ(read(app, a, 0, 1).status, VESK_STOR_ERR_BAD) << "0xa is no longer in the table";
    // The id still exists on the device, but this handle stands for the old second entry. Refusing
    // it keeps a stale handle from reaching sectors that now belong to something else; a new open
    // gives a valid one.
    EXPECT_EQ(read(app, b, 0, 1).status, VESK_STOR_ERR_BAD) << "0xb's old entry is gone";
    Reply opened = open(app, 2, 0xb);
    ASSERT_EQ(opened.status, 0);
    Reply r = read(app, opened.u32(0), 0, 1);
    EXPECT_EQ(r.status, 0) << "read through the listener's new handle";
    EXPECT_EQ(r.data, pattern(kSector, 4)) << "from the new table's place";
}

TEST_F(StorageTest, ListenerFailuresFreeTheirSlotAndBuffers) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64));
    kernel::App &app = load();
    // Taken before any init and compared after failures and successes alike, so a message buffer
    // left behind on either path would show.
    const uint32_t heap = call(app, kHeapInUse, {}).u32(0);

    // The read of sector 0 fails: the init reports the listener's failure.
    k->faults.fail_nth("listener:0x2001", 2, 9);
    EXPECT_EQ(init_listener(app, 7, g).status, 1);
    EXPECT_EQ(device_info(app, 2).status, VESK_STOR_ERR_BAD) << "the slot is free again";
    EXPECT_EQ(call(app, kHeapInUse, {}).u32(0), heap);

    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    const auto table = sector(g, 0);
    // An add sends its table write as the first request, so call 1 is the one to fail. The planned
    // 9 reaches the caller as 1, as in the init above.
    k->faults.fail_nth("listener:0x2001", 1, 9);
    EXPECT_EQ(add(app, 2, 0xa, 10), 1) << "the table write fails";
    EXPECT_EQ(sector(g, 0), table);
    EXPECT_EQ(device_info(app, 2).u32(7), 63u) << "free sectors unchanged";
    EXPECT_EQ(open(app, 2, 0xa).status, VESK_STOR_ERR_NO_PARTITION) << "the image rolled back";
    EXPECT_EQ(call(app, kHeapInUse, {}).u32(0), heap);

    ASSERT_EQ(add(app, 2, 0xb, 10), 0);
    // 0xb starts at sector 1, the place the failed 0xa would have had. A rollback that missed the
    // entry, the count or the used sum would show in this comparison.
    EXPECT_EQ(sector(g, 0), table_image({{0xb, 1, 10}}, 10, 1));
    const uint32_t h = open(app, 2, 0xb).u32(0);
    k->faults.fail_nth("listener:0x2001", 1, 9);
    EXPECT_EQ(read(app, h, 0, 2).status, 1);
    k->faults.fail_nth("listener:0x2001", 2, 9);
    // Ten sectors go out as seven and three, so there is a second request to fail. The status
    // covers the whole write, although the first request had been accepted.
    EXPECT_EQ(write(app, h, 0, 10, pattern(10 * kSector, 1)), 1) << "the second of two requests fails";
    EXPECT_EQ(call(app, kHeapInUse, {}).u32(0), heap);
}

TEST_F(StorageTest, ListenerPowerCutKeepsTheSectorsNotWritten) {
    boot();
    const Guid g = guid(1);
    storage::create_storage_device(*k, device(g, 64));
    kernel::App &app = load();
    ASSERT_EQ(init_listener(app, 7, g).status, 0);
    ASSERT_EQ(add(app, 2, 0xa, 10), 0);
    const uint32_t h = open(app, 2, 0xa).u32(0);
    ASSERT_EQ(write(app, h, 0, 2, pattern(2 * kSector, 1)), 0);
    // The two sectors travel in one request, yet only the first is stored: the cut counts sectors
    // as they reach the medium.
    k->faults.power_cut_after("listener:0x2001", 1);
    EXPECT_EQ(write(app, h, 0, 2, pattern(2 * kSector, 2)), 0);
    const auto now = pattern(2 * kSector, 2), before = pattern(2 * kSector, 1);
    // Partition sectors 0 and 1 are device sectors 1 and 2. They are read from the medium
    // directly, without a reboot.
    EXPECT_EQ(sector(g, 1), std::vector<uint8_t>(now.begin(), now.begin() + kSector));
    EXPECT_EQ(sector(g, 2), std::vector<uint8_t>(before.begin() + kSector, before.end()));
}

TEST_F(StorageTest, ListenerHandleRouting) {
    boot();
    kernel::App &app = load();
    // Free listener slots and values no road takes.
    for (uint32_t dev : {2u, 3u, 4u, 5u, 0u}) {
        // Handles 2 to 4 are the listener's device slots, empty because no init was made. 5 and 0
        // lie outside both roads and give the same status.
        EXPECT_EQ(open(app, dev, 1).status, VESK_STOR_ERR_BAD) << dev;
        EXPECT_EQ(add(app, dev, 1, 1), VESK_STOR_ERR_BAD) << dev;
        EXPECT_EQ(device_info(app, dev).status, VESK_STOR_ERR_BAD) << dev;
    }
    for (uint32_t part : {1u, 15u}) {
        EXPECT_EQ(read(app, part, 0, 1).status, VESK_STOR_ERR_BAD) << part;
        EXPECT_EQ(write(app, part, 0, 1, {}), VESK_STOR_ERR_BAD) << part;
        EXPECT_EQ(call(app, kPartitionInfo, words({part, 0})).status, VESK_STOR_ERR_BAD) << part;
        // A close on a listener handle looks at the range alone, so it gives 0 even for a slot
        // that was never opened. The two calls after the loop use 0 and 143, which no road takes,
        // and are refused.
        EXPECT_EQ(call(app, kClose, words({part, 0})).status, 0) << part;
    }
    EXPECT_EQ(call(app, kClose, words({0, 0})).status, VESK_STOR_ERR_BAD);
    EXPECT_EQ(call(app, kClose, words({143, 0})).status, VESK_STOR_ERR_BAD);
}

}  // namespace
}  // namespace vesk::test
