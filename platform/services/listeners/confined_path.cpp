#include "services/listeners/confined_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace vesk::files {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string c = path.substr(i, j - i);
        if (!c.empty() && c != ".") out.push_back(std::move(c));
        i = j + 1;
    }
    return out;
}

// EACCES when `name` in `dir` is a symbolic link; 0 when it is anything else
// or missing (ENOENT is reported through *missing).
int refuse_link(int dir, const std::string &name, bool *missing) {
    struct stat st;
    *missing = false;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            *missing = true;
            return 0;
        }
        return errno;
    }
    return S_ISLNK(st.st_mode) ? EACCES : 0;
}

}  // namespace

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int open_root(const std::filesystem::path &root, Fd &out) {
    if (root.empty()) return ENODEV;
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    int fd = ::open(root.c_str(), kDirFlags);
    if (fd < 0) return errno;
    out.reset(fd);
    return 0;
}

int resolve_in(int base_fd, const std::string &relative, bool create_parents, Resolved &out) {
    if (!relative.empty() && relative[0] == '/') return EACCES;
    std::vector<std::string> parts = components(relative);
    for (const std::string &c : parts)
        if (c == "..") return EACCES;
    if (relative.empty()) return ENOENT;

    int first = ::fcntl(base_fd, F_DUPFD_CLOEXEC, 0);
    if (first < 0) return errno;
    Fd dir(first);
    if (parts.empty()) {
        out.parent = std::move(dir);
        out.leaf = ".";
        return 0;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        bool missing = false;
        if (int e = refuse_link(dir.get(), parts[i], &missing)) return e;
        if (missing) {
            if (!create_parents) return ENOENT;
            if (::mkdirat(dir.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) return errno;
        }
        int next = ::openat(dir.get(), parts[i].c_str(), kDirFlags);
        // A link planted since the check still stops here.
        if (next < 0) return errno == ELOOP ? EACCES : errno;
        dir.reset(next);
    }
    bool missing = false;
    if (int e = refuse_link(dir.get(), parts.back(), &missing)) return e;
    out.parent = std::move(dir);
    out.leaf = parts.back();
    return 0;
}

bool field_text(const uint8_t *field, size_t size, std::string &out) {
    const void *nul = std::memchr(field, 0, size);
    if (nul == nullptr) return false;
    out.assign(reinterpret_cast<const char *>(field), static_cast<const uint8_t *>(nul) - field);
    return true;
}

}  // namespace vesk::files
