// Media of the stand-in's storage devices: whole files replaced atomically
// and flushed before the call answers, and directories of fixed-size
// sectors built on them.
//
// A sector store keeps one file per sector. Every sector write lands whole
// or not at all: the new content goes to a temporary file that is then
// renamed over the sector's file. Two layouts:
//
//   sparse (the default): only sectors that hold anything but zeros have a
//   file; a sector without one reads as zeros, so a fresh or wiped device
//   costs nothing (an all-zero write removes the file).
//
//   whole (a file named "whole" in the directory): every sector has its
//   file from the start, so a missing file or one of the wrong size is
//   damage and fails the read instead of reading as zeros.
//
//   <dir>/
//     whole        (the whole layout only; empty)
//     00000000     sector 0, exactly sector_size bytes
//     0000002a     sector 42
//     ...
//
// File names are built only from numbers, never from what an image sends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk::storage {

// Replaces `path` with `bytes` through a flushed temporary and a rename;
// the folder is flushed before it answers. On failure *problem (when
// given) says why.
bool write_file_atomic(const std::filesystem::path &path, const std::vector<uint8_t> &bytes,
                       std::string *problem = nullptr);
// Removes a file (nothing to do when it is missing) and flushes its folder.
bool remove_file_flushed(const std::filesystem::path &path);
// The whole file, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path &path);

// Eight lower-case hex digits: the names of sectors and partitions.
std::string hex32(uint32_t v);
std::optional<uint32_t> parse_hex32(const std::string &name);

class SectorStore {
public:
    static constexpr const char *kWholeMarker = "whole";

    SectorStore(std::filesystem::path dir, uint32_t sector_size);

    uint32_t sector_size() const { return sector_size_; }
    bool whole() const { return whole_; }
    // Fills `out` (sector_size bytes); false when the medium cannot be read
    // or is damaged, *problem (when given) saying what, e.g. "00000010 is
    // missing" or "00000010 is 100 bytes, not 512".
    bool read(uint32_t sector, uint8_t *out, std::string *problem = nullptr) const;
    // Replaces one sector atomically; false when the medium cannot be written.
    bool write(uint32_t sector, const uint8_t *data, std::string *problem = nullptr) const;
    // Makes an empty directory whole: `sectors` files of zeros, then the marker.
    bool make_whole(uint32_t sectors, std::string *problem = nullptr);

private:
    std::filesystem::path dir_;
    uint32_t sector_size_;
    bool whole_ = false;
};

}  // namespace vesk::storage
