#include "services/service_base.h"

#include <algorithm>

#include "kernel/kernel.h"

namespace vesk::services {

int32_t PlatformService::invoke(kernel::KCall &call) {
    kernel::Faults::Decision d = kernel_.faults.on_call("service:" + std::to_string(class_));
    if (d.fail) return *d.fail;
    int32_t r = serve(call);
    if (d.short_reply) {
        const unsigned first = VESK_COUNTS_BI(call.counts);
        for (unsigned i = first; i < first + VESK_COUNTS_BO(call.counts) && i < call.args.size(); ++i)
            call.args[i].size = std::min(call.args[i].size, *d.short_reply);
    }
    return r;
}

bool is_call(const kernel::KCall &call, uint32_t op, uint32_t counts) {
    return (call.op & 0xffff) == op && call.counts == counts && call.args.size() == VESK_COUNTS_TOTAL(counts);
}

bool usable(const kernel::KArg &a) {
    if (a.size == 0) return true;
    if (a.ptr == nullptr || a.size > kMaxServiceBuffer) return false;
    return reinterpret_cast<uintptr_t>(a.ptr) <= UINTPTR_MAX - a.size;
}

bool buffers_usable(const kernel::KCall &call) {
    const unsigned n = VESK_COUNTS_BI(call.counts) + VESK_COUNTS_BO(call.counts);
    if (call.args.size() < n) return false;
    for (unsigned i = 0; i < n; ++i)
        if (!usable(call.args[i])) return false;
    return true;
}

bool exactly(const kernel::KArg &a, size_t n) { return a.size == n && usable(a); }

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const uint8_t *p) { return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32; }

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_le64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vesk::services
