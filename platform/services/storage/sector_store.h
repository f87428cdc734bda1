// Media of the stand-in's storage devices: whole files replaced atomically
// and flushed before the call answers, and directories of fixed-size
// sectors built on them.
//
// A sector store keeps one file per sector that holds anything but zeros;
// a sector without a file reads as zeros, so a fresh or wiped device costs
// nothing. Every sector write lands whole or not at all: the new content
// goes to a temporary file that is then renamed over the sector's file (an
// all-zero sector removes the file instead).
//
//   <dir>/
//     00000000     sector 0, exactly sector_size bytes
//     0000002a     sector 42
//     ...          (missing: zeros)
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
// the folder is flushed before it answers.
bool write_file_atomic(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);
// Removes a file (nothing to do when it is missing) and flushes its folder.
bool remove_file_flushed(const std::filesystem::path &path);
// The whole file, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path &path);

// Eight lower-case hex digits: the names of sectors and partitions.
std::string hex32(uint32_t v);
std::optional<uint32_t> parse_hex32(const std::string &name);

class SectorStore {
public:
    SectorStore(std::filesystem::path dir, uint32_t sector_size) : dir_(std::move(dir)), sector_size_(sector_size) {}

    uint32_t sector_size() const { return sector_size_; }
    // Fills `out` (sector_size bytes); false when the medium cannot be read.
    bool read(uint32_t sector, uint8_t *out) const;
    // Replaces one sector atomically; false when the medium cannot be written.
    bool write(uint32_t sector, const uint8_t *data) const;

private:
    std::filesystem::path dir_;
    uint32_t sector_size_;
};

}  // namespace vesk::storage
