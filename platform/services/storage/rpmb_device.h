// The replay-protected device (device id 3) behind the storage kernel calls
// -35 to -44, and the -121 query whether it can be used.
//
// Partitions are found by a u32 id and hold 512-byte sectors. The medium is
// a directory under the state directory, so partitions survive an unload
// and a reboot (a new Kernel on the same state directory):
//
//   <state_dir>/rpmb/
//     unusable            present: the -121 query answers "not usable"
//     4b4d5442/           one directory per partition, named by its id
//       sectors           its size in sectors, decimal text
//       whole             every sector has its file (sector_store.h)
//       00000000 ...      sector files, one per sector
//
// A partition appears whole: its directory, with a file of zeros for every
// sector, is prepared under a temporary name and renamed into place. Each
// sector write is atomic; a write of several sectors is a sequence of
// single-sector writes. Partitions made before every sector had its file
// are filled in when they are first opened.
//
// Damage is a failure of the medium, never zeros: a partition directory
// without a readable size, a sector file that is missing or of the wrong
// size, sector files that do not match the size. The call fails (-1) and
// the kernel's device failures name the file ("rpmb/4b4d5442/00000010 is
// missing"); so do write errors of the medium and planned faults.
//
// Handles: each application initialises the device for itself (the kernel
// writes device handle 1 into its record) and gets partition handles 16 to
// 142 of its own; opening a partition that application already holds open
// gives the same handle again. Records are 8 bytes {u32 value, u32 0}.
//
// Results: 0; -1 the medium failed or no partition handle is left; -2 a null
// pointer, a record that holds no handle of the caller, a device id other
// than 3, a size of 0, no room left, sectors outside the partition; -4 no
// partition with that id; -19 a partition with that id exists.
//
// Fault points, consulted once per call that passes the argument checks:
// "rpmb:init" (-35), "rpmb:open" (-36), "rpmb:add" (-37), "rpmb:info" (-38,
// -39), "rpmb:read" (-40; a short reply delivers only that many bytes of
// the data), "rpmb:write" (-41; also consulted per sector written, and by an
// add, for power cuts: a write the cut swallows never reaches the medium
// and the call still answers 0, as nothing is left to tell the caller),
// "rpmb:query" (-121).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vesk::kernel {
class App;
class Kernel;
}  // namespace vesk::kernel

namespace vesk::storage {

class RpmbDevice {
public:
    static constexpr uint32_t kSectorSize = 512;
    static constexpr uint32_t kCapacity = 8192;  // sectors: a 4 MiB device
    static constexpr uint32_t kFirstHandle = 16;
    static constexpr uint32_t kLastHandle = 142;

    RpmbDevice(kernel::Kernel &k, std::filesystem::path dir) : k_(k), dir_(std::move(dir)) {}

    // The kernel calls; record and buffer arguments are raw image pointers.
    int32_t device_init(kernel::App &app, uint32_t device_id, uint8_t *record);
    int32_t open_partition(kernel::App &app, const uint8_t *device, uint32_t id, uint8_t *record);
    int32_t add_partition(kernel::App &app, const uint8_t *device, uint32_t id, uint32_t sectors);
    int32_t device_info(kernel::App &app, const uint8_t *device, uint8_t *out);
    int32_t partition_info(kernel::App &app, const uint8_t *record, uint8_t *out);
    int32_t read(kernel::App &app, const uint8_t *record, uint32_t first, uint32_t count, uint8_t *buffer);
    int32_t write(kernel::App &app, const uint8_t *record, uint32_t first, uint32_t count, const uint8_t *buffer);
    int32_t sync_device(kernel::App &app, const uint8_t *device);
    int32_t sync_partition(kernel::App &app, const uint8_t *record);
    int32_t close_partition(kernel::App &app, const uint8_t *record);
    int32_t query(uint8_t *usable);

private:
    struct Opened {
        bool initialised = false;
        std::map<uint32_t, uint32_t> partitions;  // handle -> partition id
    };

    bool device_ok(kernel::App &app, const uint8_t *device);
    const uint32_t *partition_of(kernel::App &app, const uint8_t *record);
    std::filesystem::path partition_dir(uint32_t id) const;
    uint32_t sectors_in_use() const;
    // The size of an existing partition; nothing (and the damage recorded)
    // when its directory has no readable size.
    std::optional<uint32_t> size_of(uint32_t id);
    // At open: the sector files match the size (a partition of the sparse
    // layout is filled in first). False with the damage recorded.
    bool check_sectors(uint32_t id, uint32_t size);
    // A planned fault of `point`, recorded as a device failure.
    std::optional<int32_t> planned(const char *point);
    void damaged(const std::string &what);
    void failed(const std::string &what);
    std::string medium_name(uint32_t id) const;

    kernel::Kernel &k_;
    std::filesystem::path dir_;
    std::mutex m_;
    std::map<const kernel::App *, Opened> opened_;
};

// Whether the -121 query calls replay-protected storage usable on this
// device (it does until told otherwise); kept in the state directory.
void set_rpmb_usable(const kernel::Kernel &k, bool usable);

}  // namespace vesk::storage
