// IGpmx (class 45): GPIO pins named by text. Tests read each pin's state.
//
//   op 0 get id    counts 0x11  in the pin name (no terminator); out {u32 id}
//   op 1 release   counts 0x1   in {u32 id}
//   op 2 configure counts 0x1   in 16 bytes {u32 id, u32 direction 0-1,
//                               u32 pull 0-3, u32 drive 0-7}
//   op 3 output    counts 0x1   in {u32 id, u32 value 0-1}
//   op 4 read      counts 0x11  in {u32 id}; out {u32 value}
//   op 5 mode      counts 0x1   in {u32 id, u32 code}
//
// Getting an id acquires the pin, releasing it gives it back; operations 1
// to 5 need an acquired id. A read answers the output level of a pin
// configured as output (direction 1) and the input level otherwise.
// Results: 0; VESK_INVOKE_ERROR for an unknown name, an id not acquired or
// a value out of range; VESK_INVOKE_ERROR_INVALID for a wrong shape.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/service_base.h"

namespace vesk::services {

class GpioPins {
public:
    struct Pin {
        std::string name;
        uint32_t id = 0;
        bool acquired = false;
        uint32_t direction = 0, pull = 0, drive = 0;
        bool configured = false;
        uint32_t mode_code = 0;
        uint32_t output = 0;
        uint32_t input_level = 0;
        std::vector<uint32_t> outputs;  // every level driven, in order
    };

    GpioPins();  // the board's pins: "trusted_kernel_status"
    void add_pin(const std::string &name);
    // A copy of a pin's state; throws for an unknown name.
    Pin pin(const std::string &name) const;
    void set_input_level(const std::string &name, uint32_t level);
    // Every call the controller served, in order: "get <name>", "release",
    // "config <direction> <pull> <drive>", "out <value>", "read",
    // "mode <code>"; a refused call is not listed.
    std::vector<std::string> history() const;

    int32_t serve(kernel::KCall &call);

private:
    Pin *by_id(uint32_t id);

    mutable std::mutex m_;
    std::vector<Pin> pins_;
    std::vector<std::string> history_;
};

class GpmxService : public PlatformService {
public:
    GpmxService(kernel::Kernel &k, std::shared_ptr<GpioPins> pins)
        : PlatformService(k, VESK_CLASS_IGPMX, "IGpmx"), pins_(std::move(pins)) {}

protected:
    int32_t serve(kernel::KCall &call) override { return pins_->serve(call); }

private:
    std::shared_ptr<GpioPins> pins_;
};

}  // namespace vesk::services
