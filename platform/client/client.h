// The normal world as the secure side sees it: command buffers in a
// normal-world arena (so range checks can tell normal from secure memory),
// sent through an application's legacy command object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "kernel/kobject.h"

namespace vesk::kernel {
class App;
class Kernel;
}  // namespace vesk::kernel

namespace vesk::client {

// A range of normal-world memory; freed back to its arena on destruction.
class Buffer {
public:
    Buffer() = default;
    Buffer(class Arena *arena, uint8_t *ptr, size_t size) : arena_(arena), ptr_(ptr), size_(size) {}
    ~Buffer();
    Buffer(Buffer &&o) noexcept;
    Buffer &operator=(Buffer &&o) noexcept;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    uint8_t *data() const { return ptr_; }
    size_t size() const { return size_; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(ptr_, ptr_ + size_); }
    void fill(const std::vector<uint8_t> &v);
    uint32_t u32(size_t off) const;
    int32_t i32(size_t off) const { return static_cast<int32_t>(u32(off)); }
    void put_u32(size_t off, uint32_t v);

private:
    class Arena *arena_ = nullptr;
    uint8_t *ptr_ = nullptr;
    size_t size_ = 0;
};

class Arena {
public:
    explicit Arena(size_t size = 4u << 20);
    ~Arena();
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    Buffer alloc(size_t n);  // zero-filled; throws when the arena is full
    void release(uint8_t *p);
    bool contains(uintptr_t addr, uint64_t len) const;
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(base_); }
    size_t capacity() const { return size_; }
    size_t in_use() const { return live_.size(); }

private:
    uint8_t *base_ = nullptr;
    size_t size_ = 0;
    std::map<size_t, size_t> live_;  // offset -> size
};

// One normal-world client of one application.
class Client {
public:
    // Tells the kernel that the arena is normal-world memory.
    Client(kernel::Kernel &kernel, Arena &arena);

    // OPEN on the application object: id 0 is the legacy command object.
    kernel::KObjectPtr open(kernel::App &app, uint32_t service_id, int32_t *result = nullptr);
    // COMMAND on a legacy command object. Returns the object's own result;
    // the command's status is inside the response.
    int32_t command(const kernel::KObjectPtr &cmd, const Buffer &request, const Buffer &response,
                    uint32_t flags = 0);
    // The same over the first bytes of two buffers, for a caller that keeps
    // its buffers from command to command.
    int32_t command(const kernel::KObjectPtr &cmd, const Buffer &request, size_t request_len, const Buffer &response,
                    size_t response_len, uint32_t flags = 0);
    // The same with an arbitrary descriptor (for malformed-shape tests).
    int32_t command_raw(const kernel::KObjectPtr &cmd, const void *desc, size_t desc_len, uint32_t op = 0,
                        uint32_t counts = 1);

    Arena &arena() { return arena_; }

private:
    kernel::Kernel &kernel_;
    Arena &arena_;
};

}  // namespace vesk::client
