// One boot of the stand-in for a fuzz driver: a private state directory,
// the kernel, a normal-world client and one application image kept loaded
// from input to input. Commands go out through the real client and kernel,
// exactly as the command-line client sends them.
//
// An application that dies or hangs is a finding: the driver reports the
// image's own reason and aborts, so libFuzzer keeps the input.
//
// A device is made once per process and never destroyed: libFuzzer reads
// the coverage counters of every image it has seen until the process ends,
// so no image is ever unloaded. Each device loads its own copy of the image
// (two loads of one path would share their statics); the state
// directories go when the process exits.
//
// With VESK_FUZZ_TRACE set in the environment every command's id and first
// response word go to stderr (to read what a finding's input does).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "kernel/app.h"
#include "kernel/kernel.h"

namespace vesk::fuzz {

using Bytes = std::vector<uint8_t>;

struct Reply {
    int32_t invoke_result = 0;
    Bytes bytes;  // the whole response buffer
    uint32_t u32(size_t off) const;
    uint64_t u64(size_t off) const;
};

class FuzzDevice {
public:
    // Boots on a fresh state directory and loads image_path.
    explicit FuzzDevice(const std::string &image_path);
    FuzzDevice(const FuzzDevice &) = delete;
    FuzzDevice &operator=(const FuzzDevice &) = delete;

    // One command buffer of request.size() bytes and a response of
    // response_len bytes (0 allowed). With address_at, the request buffer's
    // own normal-world address goes into the request's u32 there first.
    // Aborts when the application is not alive afterwards.
    Reply send(const Bytes &request, size_t response_len, size_t address_at = kNoAddress);
    static constexpr size_t kNoAddress = ~size_t(0);

    kernel::Kernel &kernel() { return *kernel_; }
    kernel::App &app() { return *app_; }
    const std::filesystem::path &state_dir() const { return state_dir_; }

    // Stops the process with the application's state and reason: the
    // input that led here is a finding.
    [[noreturn]] void die(const std::string &what);

private:
    void boot();

    std::string image_path_;
    std::filesystem::path root_, state_dir_;
    std::unique_ptr<client::Arena> arena_;
    std::unique_ptr<kernel::Kernel> kernel_;
    std::unique_ptr<client::Client> nw_;
    kernel::App *app_ = nullptr;
    kernel::KObjectPtr cmd_;
    bool trace_;
};

// Little-endian fields of a request being built (growing it as needed) or
// of a response (0 past its end).
void put32(Bytes &b, size_t at, uint32_t v);
void put64(Bytes &b, size_t at, uint64_t v);
uint32_t get32(const Bytes &b, size_t at);

// Reads an input front to back; past the end every read gives zeros.
class InputReader {
public:
    InputReader(const uint8_t *data, size_t size) : p_(data), left_(size) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    // Up to n bytes (fewer at the end of the input).
    Bytes take(size_t n);
    // Everything that is left.
    Bytes rest() { return take(left_); }
    size_t left() const { return left_; }

private:
    const uint8_t *p_;
    size_t left_;
};

}  // namespace vesk::fuzz
