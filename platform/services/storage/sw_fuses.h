// Software fuses behind the kernel calls -9 (query) and -10 (blow). A fuse
// only ever goes from intact to blown; the fuses survive every reboot.
//
//   <state_dir>/sw_fuses    32 bytes: fuse i is blown when bit i % 8 of
//                           byte i / 8 is set (fuses 0 to 255)
//
// Results: 0; -1 the medium failed; -2 a fuse id above 255, a null output
// or an output length of 0. Blowing a blown fuse is 0.
//
// Fault points: "fuse:query" and "fuse:blow", consulted once per call that
// passes the argument checks; "fuse:blow" is also consulted for power cuts
// (a blow the cut swallows still answers 0 and is gone after a reboot).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace vesk::kernel {
class Kernel;
}

namespace vesk::storage {

class SwFuses {
public:
    static constexpr uint32_t kFuses = 256;

    SwFuses(kernel::Kernel &k, std::filesystem::path file) : k_(k), file_(std::move(file)) {}

    int32_t query(uint32_t fuse, uint8_t *blown, uint32_t blown_len);
    int32_t blow(uint32_t fuse);

private:
    kernel::Kernel &k_;
    std::filesystem::path file_;
    std::mutex m_;
};

}  // namespace vesk::storage
