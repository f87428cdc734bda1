/*
 * Hands out zeroed buffers from one mapped arena and sends them to an application as the normal
 * world would. A Client registers the arena with the kernel, open() fetches a command object, and
 * both command() forms pack buffer addresses and lengths into a descriptor that command_raw()
 * delivers. A Buffer gives its range back to the arena when destroyed, so the arena must outlive
 * its buffers.
 */
#include "client/client.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "vesk/app_info.h"

namespace vesk::client {

Buffer::~Buffer() {
    if (arena_ != nullptr && ptr_ != nullptr) arena_->release(ptr_);
}

// The member initialisers have already made this buffer empty, so the assignment finds nothing to
// release.
Buffer::Buffer(Buffer &&o) noexcept { *this = std::move(o); }

Buffer &Buffer::operator=(Buffer &&o) noexcept {
    if (this != &o) {
        // The range held so far goes back first; once the pointer is overwritten nothing else
        // could release it.
        if (arena_ != nullptr && ptr_ != nullptr) arena_->release(ptr_);
        arena_ = o.arena_;
        ptr_ = o.ptr_;
        size_ = o.size_;
        o.arena_ = nullptr;
        o.ptr_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

void Buffer::fill(const std::vector<uint8_t> &v) {
    if (v.size() > size_) throw std::length_error("buffer too small");
    std::memcpy(ptr_, v.data(), v.size());
}

uint32_t Buffer::u32(size_t off) const {
    if (off + 4 > size_) throw std::out_of_range("u32 outside the buffer");
    uint32_t v;
    // memcpy allows offsets that are not aligned to 4.
    std::memcpy(&v, ptr_ + off, 4);
    return v;
}

void Buffer::put_u32(size_t off, uint32_t v) {
    if (off + 4 > size_) throw std::out_of_range("u32 outside the buffer");
    std::memcpy(ptr_ + off, &v, 4);
}

Arena::Arena(size_t size) : size_(size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot map the normal-world arena");
    base_ = static_cast<uint8_t *>(p);
}

Arena::~Arena() { munmap(base_, size_); }

// First fit over ranges rounded up to 16 bytes. With one live range at 0 of 20 bytes, the next
// starts at 32; the scan relies on live_ being sorted by offset.
Buffer Arena::alloc(size_t n) {
    const size_t need = (n + 15) & ~size_t{15};
    size_t at = 0;
    for (const auto &[off, len] : live_) {
        if (off - at >= need) break;
        at = off + ((len + 15) & ~size_t{15});
    }
    if (at + need > size_) throw std::runtime_error("normal-world arena exhausted");
    live_[at] = n;
    std::memset(base_ + at, 0, need);
    return Buffer(this, base_ + at, n);
}

// p must be the start of a range; an offset that is not in live_ is ignored.
void Arena::release(uint8_t *p) { live_.erase(static_cast<size_t>(p - base_)); }

bool Arena::contains(uintptr_t addr, uint64_t len) const {
    const uintptr_t lo = reinterpret_cast<uintptr_t>(base_);
    // Compares by subtraction so that addr + len cannot overflow. In an arena of 4096, offset 4000
    // with length 100 fails because 4000 > 3996.
    return addr >= lo && len <= size_ && addr - lo <= size_ - len;
}

Client::Client(kernel::Kernel &kernel, Arena &arena) : kernel_(kernel), arena_(arena) {
    // The whole arena is registered once, which covers buffers allocated later.
    kernel_.add_normal_world_range(arena_.base(), arena_.capacity());
}

kernel::KObjectPtr Client::open(kernel::App &app, uint32_t service_id, int32_t *result) {
    kernel::KObjectPtr obj = app.app_object();
    if (!obj) {
        if (result != nullptr) *result = kernel::kInvokeTargetDead;
        return nullptr;
    }
    // One input buffer, no output buffer, one input object left null and one output object.
    kernel::KCall c = kernel::make_call(VESK_APP_OP_OPEN, VESK_COUNTS(1, 0, 1, 1));
    c.in_buf(0).ptr = &service_id;
    c.in_buf(0).size = sizeof service_id;
    int32_t r = obj->invoke(c);
    if (result != nullptr) *result = r;
    return r == VESK_INVOKE_OK ? c.out_obj(0).obj : nullptr;
}

int32_t Client::command(const kernel::KObjectPtr &cmd, const Buffer &request, const Buffer &response,
                        uint32_t flags) {
    return command(cmd, request, request.size(), response, response.size(), flags);
}

int32_t Client::command(const kernel::KObjectPtr &cmd, const Buffer &request, size_t request_len,
                        const Buffer &response, size_t response_len, uint32_t flags) {
    // Lengths may be shorter than the buffers but not longer; command_raw() makes no such check.
    if (request_len > request.size() || response_len > response.size()) return VESK_INVOKE_ERROR_INVALID;
    vesk_legacy_cmd_desc d{};
    d.request = reinterpret_cast<uintptr_t>(request.data());
    d.request_len = request_len;
    d.response = reinterpret_cast<uintptr_t>(response.data());
    d.response_len = response_len;
    d.flags = flags;
    return command_raw(cmd, &d, sizeof d);
}

int32_t Client::command_raw(const kernel::KObjectPtr &cmd, const void *desc, size_t desc_len, uint32_t op,
                            uint32_t counts) {
    if (!cmd) return kernel::kInvokeTargetDead;
    // The descriptor itself is kernel memory, copied for the call.
    std::vector<uint8_t> copy(static_cast<const uint8_t *>(desc), static_cast<const uint8_t *>(desc) + desc_len);
    kernel::KCall c = kernel::make_call(op, counts);
    // Counts of zero leave no argument, and the descriptor is then not passed.
    if (!c.args.empty()) {
        c.args[0].ptr = copy.data();
        c.args[0].size = copy.size();
    }
    return cmd->invoke(c);
}

}  // namespace vesk::client
