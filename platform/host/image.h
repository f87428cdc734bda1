// Loading a guest shared object (the library or an application image) the
// way the kernel maps it: afresh, with its own statics, and entered at its
// ELF entry point.
#pragma once

#include <cstdint>
#include <string>

namespace vesk::host {

class LoadedImage {
public:
    LoadedImage() = default;
    explicit LoadedImage(const std::string &path);  // throws std::runtime_error
    ~LoadedImage();
    LoadedImage(LoadedImage &&other) noexcept;
    LoadedImage &operator=(LoadedImage &&other) noexcept;
    LoadedImage(const LoadedImage &) = delete;
    LoadedImage &operator=(const LoadedImage &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    uintptr_t entry() const { return entry_; }  // load bias + e_entry
    uintptr_t base() const { return base_; }
    const std::string &path() const { return path_; }
    void unload();

private:
    void *handle_ = nullptr;
    uintptr_t entry_ = 0;
    uintptr_t base_ = 0;
    std::string path_;
};

}  // namespace vesk::host
