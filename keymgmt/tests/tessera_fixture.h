// tessera (the probe build, with test hooks) on a fresh boot of the
// stand-in; commands go out as normal-world buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_fixture.h"

namespace vesk::test {

// Little-endian request builder.
class Req {
public:
    explicit Req(uint32_t cmd) { u32(cmd); }
    Req &u32(uint32_t v);
    Req &u64(uint64_t v);
    Req &bytes(const std::vector<uint8_t> &b);
    Req &pad(size_t n, uint8_t v = 0);
    size_t size() const { return b_.size(); }
    const std::vector<uint8_t> &data() const { return b_; }
    std::vector<uint8_t> &data() { return b_; }

private:
    std::vector<uint8_t> b_;
};

struct Rsp {
    int32_t invoke_result = 0;
    std::vector<uint8_t> bytes;  // the whole response buffer
    int32_t status(size_t off = 0) const { return static_cast<int32_t>(u32(off)); }
    uint32_t u32(size_t off) const;
    uint64_t u64(size_t off) const;
    bool all_zero_from(size_t off) const;
};

class TesseraTest : public KernelTest {
protected:
    // Boots if needed and loads the probe build of tessera.
    kernel::App &load_tessera();
    // Boots if needed and loads tessera itself, the image without hooks.
    kernel::App &load_tessera_without_hooks();
    kernel::App &tessera() { return *tessera_; }
    // Unloads tessera and loads it again on the same boot (statics fresh).
    kernel::App &reload();
    // A new boot on the same state directory (clock restarts).
    kernel::App &reboot();

    Rsp send(const std::vector<uint8_t> &request, size_t response_len);
    Rsp send(const Req &r, size_t response_len) { return send(r.data(), response_len); }
    std::vector<std::string> tessera_logs() const { return log_texts("tessera"); }

private:
    kernel::App *tessera_ = nullptr;
};

}  // namespace vesk::test
