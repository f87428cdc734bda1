// The object store's file listener (0x7000): whole byte ranges of named
// files, read, written, removed and renamed for the secure side.
//
// Paths are the store's own ("/persist/data/tessera/abc") and live under
// <state_dir>/gpfile/ followed by the path; leading '/' characters are
// dropped, ".." and symbolic links are refused (see confined_path.h).
//
//   0 READ   268: [4 path[256]][260 u32 offset][264 u32 count]
//            -> [4 status][8 u32 count returned][12 bytes]; never more than
//               asked nor than the response holds past its 12-byte head;
//               reading at or past the end returns 0 bytes
//   1 WRITE  272 + n: [4 path[256]][260 u32 offset][264 u32 n][268 u32 backup][272 data]
//            -> 12: [4 status][8 u32 count written]; missing directories on
//               the way are made; with backup 1 the file's previous content
//               (if it exists) is first kept as path + ".bak", whole
//   2 REMOVE 260: [4 path[256]] -> 8: [4 status]; only files are removed
//   3 RENAME 516: [4 old[256]][260 new[256]] -> 8: [4 status]
//
// Statuses are errno values: 0 success, 2 (ENOENT) the file does not exist,
// 13 a refused path, 21 (EISDIR) a remove that names a folder, 22 a
// malformed request, anything else a failure of the medium.
//
// Every write, rename and remove is flushed (the file and its folder)
// before it is answered, so what was answered survives a power cut.
//
// Fault point "gpfile:write", consulted once per change of the medium: the
// backup copy, the chunk of a write, a remove, a rename. A change that does
// not survive is dropped and still answered as done, as the secure side
// would have seen had the power gone between two writes; a chunk write can
// also tear (Faults::write_lands): its first bytes land, the rest is lost.
//
// Every message is kept in a traffic log that tests read (traffic()),
// unless the kernel keeps no history (KernelConfig::keep_history false: a
// long-running host that reads none of it keeps its memory bounded).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/listeners/confined_path.h"

namespace vesk::kernel {
class Faults;
class Kernel;
}  // namespace vesk::kernel

namespace vesk::files {

// One message of listener 0x7000 as the listener saw it.
struct GpfileTraffic {
    uint32_t command;  // 0 read, 1 write, 2 remove, 3 rename, other: malformed
    std::string path;  // the (old) path as sent
    std::string new_path;  // rename only
    uint32_t offset = 0;
    uint32_t length = 0;  // bytes asked (read) or sent (write)
    uint32_t backup = 0;
    size_t request_size = 0;
    size_t response_size = 0;  // the response buffer the secure side offered
    uint32_t status = 0;
    uint32_t count = 0;  // bytes returned or written
};

class GpfileListener {
public:
    GpfileListener(kernel::Faults &faults, std::filesystem::path root, bool keep_traffic = true)
        : faults_(faults), root_path_(std::move(root)), keep_traffic_(keep_traffic) {}

    // One message; returns the invoke result and sets response_len to the
    // size of the answer.
    int32_t handle(const std::vector<uint8_t> &request, uint8_t *response, size_t &response_len);

    std::vector<GpfileTraffic> traffic() const;
    void clear_traffic();

private:
    uint32_t read(const std::vector<uint8_t> &req, uint8_t *bytes, size_t room, uint32_t &count);
    uint32_t write(const std::vector<uint8_t> &req, uint32_t &count);
    uint32_t remove(const std::vector<uint8_t> &req);
    uint32_t rename(const std::vector<uint8_t> &req);
    int resolve(const uint8_t *field, bool create_parents, Resolved &out);
    bool medium_write();

    kernel::Faults &faults_;
    std::filesystem::path root_path_;
    Fd root_;
    mutable std::mutex mutex_;
    bool keep_traffic_;
    std::vector<GpfileTraffic> traffic_;
};

// The file listener a kernel registered (each boot has its own).
std::shared_ptr<GpfileListener> gpfile_listener(kernel::Kernel &k);

}  // namespace vesk::files
