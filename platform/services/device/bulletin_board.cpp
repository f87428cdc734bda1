#include "services/device/bulletin_board.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/app.h"
#include "kernel/kernel.h"

namespace vesk::services {

namespace {

constexpr int32_t kBadArgument = -1;
constexpr int32_t kNoNote = -2;
constexpr int32_t kDoesNotFit = -3;
constexpr size_t kMaxNameBuffer = 256;

uint64_t result(int32_t r) { return static_cast<uint64_t>(static_cast<uint32_t>(r)); }

// The category text inside its field, or nothing when it is not one.
std::optional<std::string> category_of(uintptr_t field, uintptr_t size) {
    if (field == 0 || size == 0 || size > BulletinBoard::kMaxCategory) return std::nullopt;
    const char *p = reinterpret_cast<const char *>(field);
    const size_t n = strnlen(p, size);
    if (n == 0 || n == size) return std::nullopt;
    return std::string(p, n);
}

}  // namespace

void BulletinBoard::post(const std::string &category, const std::vector<uint8_t> &data, const std::string &poster,
                         uint64_t now_ms) {
    std::lock_guard<std::mutex> lk(m_);
    latest_[category] = Note{data, poster, now_ms};
    ++posts_;
}

std::optional<BulletinBoard::Note> BulletinBoard::latest(const std::string &category) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = latest_.find(category);
    if (it == latest_.end()) return std::nullopt;
    return it->second;
}

size_t BulletinBoard::posts() const {
    std::lock_guard<std::mutex> lk(m_);
    return posts_;
}

void register_bulletin_calls(kernel::Kernel &k, std::shared_ptr<BulletinBoard> board) {
    k.register_syscall(VESK_SYS_BULLETIN_POST, [&k, board](kernel::App &app, const uintptr_t *a) {
        kernel::Faults::Decision d = k.faults.on_call("syscall:-114");
        if (d.fail) return result(*d.fail);
        const auto *data = reinterpret_cast<const uint8_t *>(a[0]);
        const size_t len = static_cast<uint32_t>(a[1]);
        std::optional<std::string> category = category_of(a[2], a[3]);
        if (data == nullptr || len == 0 || len > BulletinBoard::kMaxNote || !category) return result(kBadArgument);
        board->post(*category, std::vector<uint8_t>(data, data + len), app.name(), k.uptime_ms());
        return result(0);
    });
    k.register_syscall(VESK_SYS_BULLETIN_READ, [&k, board](kernel::App &, const uintptr_t *a) {
        kernel::Faults::Decision d = k.faults.on_call("syscall:-115");
        if (d.fail) return result(*d.fail);
        auto *data = reinterpret_cast<uint8_t *>(a[0]);
        auto *len = reinterpret_cast<uint32_t *>(a[1]);
        std::optional<std::string> category = category_of(a[2], a[3]);
        auto *name = reinterpret_cast<char *>(a[4]);
        const size_t name_size = static_cast<uint32_t>(a[5]);
        if (data == nullptr || len == nullptr || !category || name == nullptr || name_size == 0 ||
            name_size > kMaxNameBuffer)
            return result(kBadArgument);
        uint32_t capacity;
        std::memcpy(&capacity, len, sizeof capacity);
        if (capacity == 0 || capacity > BulletinBoard::kMaxNote * 16) return result(kBadArgument);
        std::optional<BulletinBoard::Note> note = board->latest(*category);
        if (!note) return result(kNoNote);
        size_t n = note->data.size();
        if (d.short_reply && *d.short_reply < n) n = *d.short_reply;
        if (n > capacity) return result(kDoesNotFit);
        if (n != 0) std::memcpy(data, note->data.data(), n);
        const uint32_t delivered = static_cast<uint32_t>(n);
        std::memcpy(len, &delivered, sizeof delivered);
        std::memset(name, 0, name_size);
        std::memcpy(name, note->poster.data(), std::min(note->poster.size(), name_size - 1));
        return result(0);
    });
}

}  // namespace vesk::services
