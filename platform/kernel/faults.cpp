#include "kernel/faults.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace vesk::kernel {

namespace {

bool number(const std::string &word, long long lo, long long hi, long long *out) {
    if (word.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

void Faults::fail_nth(const std::string &point, unsigned nth, int32_t result) {
    Plan &p = plans_[point];
    // With 3 calls already made, nth = 2 files the result under call 5.
    p.fail_at[p.calls + nth] = result;
}

void Faults::fail_from(const std::string &point, unsigned nth, int32_t result) {
    Plan &p = plans_[point];
    p.fail_from = std::make_pair(p.calls + nth, result);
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

bool Faults::add_plan(const std::string &text, std::string *problem) {
    struct Step {
        std::string kind, point;
        unsigned nth;
        bool onwards;
        long long value;
    };
    std::vector<Step> steps;
    std::string flat = text;
    for (char &c : flat)
        if (c == '\n') c = ';';
    std::stringstream all(flat);
    for (std::string item; std::getline(all, item, ';');) {
        std::istringstream words(item);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty()) continue;
        Step s{w[0], w.size() > 1 ? w[1] : "", 0, false, 0};
        long long nth = 0;
        std::string n = w.size() > 2 ? w[2] : "";
        if (s.kind == "fail" && !n.empty() && n.back() == '+') {
            s.onwards = true;
            n.pop_back();
        }
        const bool counted = number(n, 1, 1000000000, &nth) || (s.kind == "cut" && number(n, 0, 1000000000, &nth));
        bool ok = !s.point.empty() && counted;
        if (s.kind == "fail") ok = ok && w.size() == 4 && number(w[3], INT32_MIN, INT32_MAX, &s.value);
        else if (s.kind == "short") ok = ok && w.size() == 4 && number(w[3], 0, 1ll << 32, &s.value);
        else if (s.kind == "cut") ok = ok && w.size() == 3;
        else ok = false;
        if (!ok) {
            if (problem != nullptr) *problem = "cannot read the fault plan step \"" + item + "\"";
            return false;
        }
        s.nth = static_cast<unsigned>(nth);
        steps.push_back(s);
    }
    for (const Step &s : steps) {
        if (s.kind == "fail" && s.onwards) fail_from(s.point, s.nth, static_cast<int32_t>(s.value));
        else if (s.kind == "fail") fail_nth(s.point, s.nth, static_cast<int32_t>(s.value));
        else if (s.kind == "short") short_nth(s.point, s.nth, static_cast<size_t>(s.value));
        else power_cut_after(s.point, s.nth);
    }
    return true;
}

Faults::Decision Faults::on_call(const std::string &point) {
    Plan &p = plans_[point];
    const unsigned n = ++p.calls;
    Decision d;
    if (p.fail_from && n >= p.fail_from->first) d.fail = p.fail_from->second;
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
