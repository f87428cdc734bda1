#include "services/device/shared_buffer_service.h"

#include "kernel/app.h"
#include "kernel/kernel.h"

namespace vesk::services {

namespace {

bool overlaps(const SharedBuffers::Range &r, uint64_t address, uint64_t length) {
    return address < r.address + r.length && r.address < address + length;
}

uint64_t result(int32_t r) { return static_cast<uint64_t>(static_cast<uint32_t>(r)); }

}  // namespace

int32_t SharedBuffers::register_range(const kernel::Kernel &k, const kernel::App &app, uint64_t address,
                                      uint64_t length) {
    if (length == 0 || !k.is_normal_world(address, length)) return VESK_INVOKE_ERROR;
    std::lock_guard<std::mutex> lk(m_);
    std::vector<Range> &mine = ranges_[&app];
    for (const Range &r : mine)
        if (overlaps(r, address, length)) return VESK_INVOKE_ERROR;
    mine.push_back({address, length});
    return VESK_INVOKE_OK;
}

int32_t SharedBuffers::deregister_range(const kernel::App &app, uint64_t address) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<Range> &mine = ranges_[&app];
    for (auto it = mine.begin(); it != mine.end(); ++it) {
        if (it->address == address) {
            mine.erase(it);
            return VESK_INVOKE_OK;
        }
    }
    return VESK_INVOKE_ERROR;
}

bool SharedBuffers::covers(const kernel::App &app, uint64_t address, uint64_t length) const {
    if (length == 0) return false;
    std::lock_guard<std::mutex> lk(m_);
    auto it = ranges_.find(&app);
    if (it == ranges_.end()) return false;
    for (const Range &r : it->second)
        if (address >= r.address && length <= r.length && address - r.address <= r.length - length) return true;
    return false;
}

std::vector<SharedBuffers::Range> SharedBuffers::ranges_of(const kernel::App &app) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = ranges_.find(&app);
    return it == ranges_.end() ? std::vector<Range>{} : it->second;
}

int32_t SharedBufferService::serve(kernel::KCall &call) {
    const uint32_t op = call.op & 0xffff;
    if (op > 1 || !is_call(call, op, VESK_COUNTS(1, 0, 0, 0)) || !exactly(call.in_buf(0), 16))
        return VESK_INVOKE_ERROR_INVALID;
    const kernel::App &app = call.caller != nullptr ? *call.caller : opener_;
    const auto *rec = static_cast<const uint8_t *>(call.in_buf(0).ptr);
    const uint64_t address = le64(rec), length = le64(rec + 8);
    if (op == 0) return buffers_->register_range(kernel_, app, address, length);
    if (length != 0) return VESK_INVOKE_ERROR_INVALID;
    return buffers_->deregister_range(app, address);
}

void register_shared_buffer_calls(kernel::Kernel &k, std::shared_ptr<SharedBuffers> buffers) {
    for (int32_t id : {static_cast<int32_t>(VESK_SYS_PREPARE_SECURE_READ), static_cast<int32_t>(VESK_SYS_PREPARE_NS_READ)}) {
        k.register_syscall(id, [&k, buffers, id](kernel::App &app, const uintptr_t *a) {
            kernel::Faults::Decision d = k.faults.on_call("syscall:" + std::to_string(id));
            if (d.fail) return result(*d.fail);
            const uint64_t address = a[0], length = static_cast<uint32_t>(a[1]);
            if (!buffers->covers(app, address, length)) return result(-1);
            k.record({app.name(), id, {a[0], a[1]}, ""});
            return result(0);
        });
    }
}

}  // namespace vesk::services
