// The object store's fuzz device and what the objstore_formats target and
// the seed writer share: two objects stored once through the store's probe
// image, every stored file kept as it was then (and put back after each
// input), and the calls the target makes.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "fuzz_device.h"
#include "stored_files.h"

namespace vesk::fuzz {

constexpr uint32_t kIndexSize = 8192;  // GP_INDEX_SIZE
constexpr uint32_t kMetaSize = 4096;   // GP_META_SIZE

struct Store {
    std::unique_ptr<FuzzDevice> dev;
    std::unique_ptr<test::StoredFiles> files;
    std::map<std::filesystem::path, Bytes> pristine;  // every stored file after the set-up
    std::filesystem::path index, first_data, sector0;
};

// Made at the first call.
Store &store();
// Every stored file as it was after the set-up, and nothing else.
void restore(Store &s);
// A new HMAC in bytes 0-31 over bytes 32 to `size`, as the store makes it,
// when the file is at least that long.
void authenticate(const test::StoredFiles &f, Bytes &b, size_t size);
void spill(const std::filesystem::path &p, const Bytes &b);

// One probe command: u32 words, then bytes; dies with the probe.
Reply store_call(FuzzDevice &dev, uint32_t cmd, std::initializer_list<uint32_t> words, const Bytes &bytes = {},
                 size_t response = 256);
// The handle of an object opened for reading and writing, 0 when it fails.
uint32_t store_open(FuzzDevice &dev, bool first);

}  // namespace vesk::fuzz
