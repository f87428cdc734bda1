// Paths that an image sends, resolved inside a root directory without ever
// leaving it. Shared by the normal-world file listeners.
//
// A path is walked one component at a time with openat from a directory
// descriptor, so what is reached is what was checked: an empty component
// or "." is skipped, ".." is refused, and a symbolic link anywhere on the
// way (the last component included) is refused, whether it points inside
// the root or out of it. Refusals answer EACCES. Absolute paths are the
// caller's to strip or refuse; this walker refuses them.
#pragma once

#include <filesystem>
#include <string>

namespace vesk::files {

// A host descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The directory a path's last component lives in, and that component.
struct Resolved {
    Fd parent;
    std::string leaf;  // "." when the path names the base directory itself
};

// Opens (creating it when missing) the root directory; 0 or an errno.
int open_root(const std::filesystem::path &root, Fd &out);

// Resolves `relative` from the directory `base_fd`; 0 or an errno. With
// `create_parents`, missing directories on the way are made (0700). The
// last component is not touched, only checked not to be a symbolic link.
int resolve_in(int base_fd, const std::string &relative, bool create_parents, Resolved &out);

// The NUL-terminated text of a fixed-size field; false when the field holds
// no terminator.
bool field_text(const uint8_t *field, size_t size, std::string &out);

}  // namespace vesk::files
