/*
 * Keeps one plan per point name, created when the point is first scheduled or called, and matches
 * planned faults against a running count of calls. Scheduling turns a relative position into an
 * absolute call number, which on_call looks up after counting the call.
 */
#include "kernel/faults.h"

namespace vesk::kernel {

void Faults::fail_nth(const std::string &point, unsigned nth, int32_t result) {
    Plan &p = plans_[point];
    // With 3 calls already made, nth = 2 files the result under call 5.
    p.fail_at[p.calls + nth] = result;
}

void Faults::short_nth(const std::string &point, unsigned nth, size_t bytes) {
    Plan &p = plans_[point];
    p.short_at[p.calls + nth] = bytes;
}

void Faults::power_cut_after(const std::string &point, unsigned writes) { plans_[point].writes_left = writes; }

// Call counts go too, so numbering restarts at 1.
void Faults::clear() { plans_.clear(); }

Faults::Decision Faults::on_call(const std::string &point) {
    Plan &p = plans_[point];
    const unsigned n = ++p.calls;
    Decision d;
    if (auto it = p.fail_at.find(n); it != p.fail_at.end()) {
        d.fail = it->second;
        p.fail_at.erase(it);
    }
    if (auto it = p.short_at.find(n); it != p.short_at.end()) {
        d.short_reply = it->second;
        p.short_at.erase(it);
    }
    return d;
}

bool Faults::write_survives(const std::string &point) {
    auto it = plans_.find(point);
    if (it == plans_.end() || !it->second.writes_left) return true;
    unsigned &left = *it->second.writes_left;
    if (left == 0) return false;
    --left;
    return true;
}

unsigned Faults::calls(const std::string &point) const {
    auto it = plans_.find(point);
    return it == plans_.end() ? 0 : it->second.calls;
}

}  // namespace vesk::kernel
