// The normal world's storage listener (0x2001): sector devices found by a
// 16-byte GUID, each kept in the state directory.
//
//   <state_dir>/storage/
//     <32 hex digits of the GUID>/
//       device          what the device is, one "key value" per line:
//                         sectors <total>          sector_size <bytes>
//                         max_message <bytes>      versions <1, 2 or 3: bit 0 v1, bit 1 v2>
//                         partition <id> <sectors> (once per listed partition)
//       00000000 ...    sector files (see sector_store.h)
//
// Commands (all fields u32 little-endian):
//
//   0x401 device info   in  {cmd, version, device id, GUID[16]}
//                       out {cmd, version, status, total sectors, largest
//                            message, handle, sector size (version 2), 0...}
//                       (44 bytes). A version the device does not speak is
//                       answered with status 0 and the version it prefers
//                       (0 for a device that speaks neither).
//   0x402 read          in  {cmd, handle, first, n, 0, 24}
//                       out {cmd, 0, status, data length, data offset 20, data}
//   0x403 write         in  {cmd, handle, first, n, data length, data offset, data}
//                       out {cmd, 0, status, 0} (20 bytes)
//   0x404 list          in  {cmd, 0x100, device id, GUID[16]}
//                       out {cmd, status, count, 16, count x {label[32], id, sectors}}
//                       (616 bytes)
//
// Statuses: 0; 1 no such device or handle; 2 a malformed request; 3 sectors
// outside the device; 4 a message above the device's largest; 5 the medium
// failed. A request too short for its command or a response buffer too
// small for its reply is refused as an invocation error.
//
// Each sector of a write is stored atomically and consults the listener's
// power-cut plan ("listener:0x2001"); the kernel already applies the other
// listener faults. Every command is recorded in Kernel::recorded as
// {caller, 0x2001, {command, handle, first, n}}.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::kernel {
class App;
class Kernel;
}  // namespace vesk::kernel

namespace vesk::storage {

using Guid = std::array<uint8_t, 16>;

struct StorageDeviceSpec {
    Guid guid{};
    uint32_t sectors = 64;
    uint32_t sector_size = 512;
    uint32_t max_message = 4116;
    uint32_t versions = 3;  // bit 0: version 1, bit 1: version 2
    std::vector<std::pair<uint32_t, uint32_t>> partitions;  // id, sectors; what 0x404 lists
};

// Statuses of the listener's replies.
enum : uint32_t {
    kStorStatusOk = 0,
    kStorStatusNoDevice = 1,
    kStorStatusMalformed = 2,
    kStorStatusOutside = 3,
    kStorStatusTooLarge = 4,
    kStorStatusMediumFailed = 5,
};

class StorageListener {
public:
    StorageListener(kernel::Kernel &k, std::filesystem::path dir) : k_(k), dir_(std::move(dir)) {}

    int32_t serve(kernel::App &caller, const std::vector<uint8_t> &request, uint8_t *response,
                  size_t &response_len);

private:
    int32_t device_info(const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len);
    int32_t read(const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len);
    int32_t write(const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len);
    int32_t list(const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len);
    uint32_t handle_for(const Guid &guid);
    const Guid *guid_for(uint32_t handle) const;

    kernel::Kernel &k_;
    std::filesystem::path dir_;
    std::mutex m_;
    std::vector<Guid> handles_;  // handle 0x100 + i serves handles_[i] for this boot
};

// Test and tool side: puts a device on the normal world's side (replacing
// its description, keeping its sectors), and reaches its sectors directly.
void create_storage_device(const kernel::Kernel &k, const StorageDeviceSpec &spec);
std::optional<StorageDeviceSpec> load_storage_device(const kernel::Kernel &k, const Guid &guid);
std::vector<uint8_t> read_storage_sector(const kernel::Kernel &k, const Guid &guid, uint32_t sector);
bool write_storage_sector(const kernel::Kernel &k, const Guid &guid, uint32_t sector,
                          const std::vector<uint8_t> &bytes);

}  // namespace vesk::storage
