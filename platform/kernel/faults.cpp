#include "kernel/faults.h"

namespace vesk::kernel {

void Faults::fail_nth(const std::string &point, unsigned nth, int32_t result) {
    Plan &p = plans_[point];
    p.fail_at[p.calls + nth] = result;
}

void Faults::short_nth(const std::string &point, unsigned nth, size_t bytes) {
    Plan &p = plans_[point];
    p.short_at[p.calls + nth] = bytes;
}

void Faults::power_cut_after(const std::string &point, unsigned writes) { plans_[point].writes_left = writes; }

void Faults::power_cut_after_all(unsigned writes, std::optional<size_t> torn) {
    all_left_ = writes;
    torn_ = torn;
    all_writes_ = 0;
    cut_seen_ = false;
}

void Faults::clear() {
    plans_.clear();
    all_left_.reset();
    torn_.reset();
    all_writes_ = 0;
    cut_seen_ = false;
}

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

size_t Faults::fate(const std::string &point, size_t size, bool tearable) {
    if (all_left_) {
        ++all_writes_;
        if (*all_left_ == 0) {
            // The first write past the budget is the one the cut tears.
            const bool first = !cut_seen_;
            cut_seen_ = true;
            if (first && tearable && torn_) return *torn_ < size ? *torn_ : size;
            return 0;
        }
        --*all_left_;
    }
    auto it = plans_.find(point);
    if (it == plans_.end() || !it->second.writes_left) return size;
    unsigned &left = *it->second.writes_left;
    if (left == 0) return 0;
    --left;
    return size;
}

bool Faults::write_survives(const std::string &point) { return fate(point, 1, false) == 1; }

size_t Faults::write_lands(const std::string &point, size_t size) { return fate(point, size, true); }

unsigned Faults::calls(const std::string &point) const {
    auto it = plans_.find(point);
    return it == plans_.end() ? 0 : it->second.calls;
}

}  // namespace vesk::kernel
