#include "services/device/gpmx_service.h"

#include <stdexcept>

namespace vesk::services {

namespace {
constexpr size_t kMaxPinName = 64;
constexpr uint32_t kIdBase = 0x40;  // pin ids are never 0
}  // namespace

GpioPins::GpioPins() { add_pin("trusted_kernel_status"); }

void GpioPins::add_pin(const std::string &name) {
    std::lock_guard<std::mutex> lk(m_);
    Pin p;
    p.name = name;
    p.id = kIdBase + static_cast<uint32_t>(pins_.size());
    pins_.push_back(p);
}

GpioPins::Pin GpioPins::pin(const std::string &name) const {
    std::lock_guard<std::mutex> lk(m_);
    for (const Pin &p : pins_)
        if (p.name == name) return p;
    throw std::out_of_range("no pin " + name);
}

void GpioPins::set_input_level(const std::string &name, uint32_t level) {
    std::lock_guard<std::mutex> lk(m_);
    for (Pin &p : pins_)
        if (p.name == name) p.input_level = level;
}

std::vector<std::string> GpioPins::history() const {
    std::lock_guard<std::mutex> lk(m_);
    return history_;
}

GpioPins::Pin *GpioPins::by_id(uint32_t id) {
    for (Pin &p : pins_)
        if (p.id == id && p.acquired) return &p;
    return nullptr;
}

int32_t GpioPins::serve(kernel::KCall &call) {
    const uint32_t op = call.op & 0xffff;
    static const uint32_t kCounts[6] = {VESK_COUNTS(1, 1, 0, 0), VESK_COUNTS(1, 0, 0, 0), VESK_COUNTS(1, 0, 0, 0),
                                        VESK_COUNTS(1, 0, 0, 0), VESK_COUNTS(1, 1, 0, 0), VESK_COUNTS(1, 0, 0, 0)};
    static const size_t kInSize[6] = {0, 4, 16, 8, 4, 8};
    if (op > 5 || !is_call(call, op, kCounts[op]) || !buffers_usable(call)) return VESK_INVOKE_ERROR_INVALID;
    const kernel::KArg &in = call.in_buf(0);
    const auto *b = static_cast<const uint8_t *>(in.ptr);
    if (op == 0 ? (in.size == 0 || in.size > kMaxPinName) : in.size != kInSize[op]) return VESK_INVOKE_ERROR_INVALID;
    if ((op == 0 || op == 4) && call.out_buf(0).size < 4) return VESK_INVOKE_ERROR_INVALID;

    std::lock_guard<std::mutex> lk(m_);
    if (op == 0) {
        const std::string name(reinterpret_cast<const char *>(b), in.size);
        for (Pin &p : pins_) {
            if (p.name != name) continue;
            p.acquired = true;
            history_.push_back("get " + name);
            put_le32(static_cast<uint8_t *>(call.out_buf(0).ptr), p.id);
            call.out_buf(0).size = 4;
            return VESK_INVOKE_OK;
        }
        return VESK_INVOKE_ERROR;
    }
    Pin *p = by_id(le32(b));
    if (p == nullptr) return VESK_INVOKE_ERROR;
    switch (op) {
    case 1:
        p->acquired = false;
        history_.push_back("release");
        return VESK_INVOKE_OK;
    case 2: {
        const uint32_t direction = le32(b + 4), pull = le32(b + 8), drive = le32(b + 12);
        if (direction > 1 || pull > 3 || drive > 7) return VESK_INVOKE_ERROR;
        p->direction = direction;
        p->pull = pull;
        p->drive = drive;
        p->configured = true;
        history_.push_back("config " + std::to_string(direction) + " " + std::to_string(pull) + " " +
                           std::to_string(drive));
        return VESK_INVOKE_OK;
    }
    case 3: {
        const uint32_t value = le32(b + 4);
        if (value > 1) return VESK_INVOKE_ERROR;
        p->output = value;
        p->outputs.push_back(value);
        history_.push_back("out " + std::to_string(value));
        return VESK_INVOKE_OK;
    }
    case 4:
        history_.push_back("read");
        put_le32(static_cast<uint8_t *>(call.out_buf(0).ptr), p->direction == 1 ? p->output : p->input_level);
        call.out_buf(0).size = 4;
        return VESK_INVOKE_OK;
    default:
        p->mode_code = le32(b + 4);
        history_.push_back("mode " + std::to_string(p->mode_code));
        return VESK_INVOKE_OK;
    }
}

}  // namespace vesk::services
