/*
 * Builds calls with one empty argument slot for each argument the packed counts announce, and
 * copies buffer arguments into byte vectors.
 */
#include "kernel/kobject.h"

namespace vesk::kernel {

KCall make_call(uint32_t op, uint32_t counts) {
    KCall c;
    c.op = op;
    c.counts = counts;
    c.args.resize(VESK_COUNTS_TOTAL(counts));
    return c;
}

std::vector<uint8_t> arg_bytes(const KArg &a) {
    if (a.ptr == nullptr || a.size == 0) return {};
    const auto *p = static_cast<const uint8_t *>(a.ptr);
    return std::vector<uint8_t>(p, p + a.size);
}

}  // namespace vesk::kernel
