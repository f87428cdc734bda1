#include "services/listeners/file_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "kernel/app.h"
#include "kernel/kernel.h"
#include "services/listeners/gpfile_listener.h"
#include "basalt/types.h"

namespace vesk::files {

namespace {

constexpr size_t kPath = 256;
constexpr uint32_t kChunk = 20000;
constexpr size_t kStatusBytes = 96;
constexpr size_t kEntryBytes = 275;
constexpr size_t kMaxOpen = 64;
constexpr int32_t kFirstFd = 3;
constexpr int32_t kAtFdcwd = -100;
constexpr uint32_t kAtRemovedir = 0x200;
constexpr uint32_t kOpenFlags = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_DIRECTORY;

enum : uint32_t {
    kOpen = 0x202, kOpenat, kUnlinkat, kFcntl, kCreat, kRead, kWrite, kClose, kLseek,
    kUnlink = 0x20c, kRmdir, kFstat, kLstat, kMkdir, kTestdir, kTelldir, kRemove, kChownChmod, kFileEnd,
    kFsync, kRename, kFreeSize, kOpendir, kReaddir, kErrno = 0x21c,
};

// Request and response sizes of each command.
struct Shape {
    uint32_t cmd;
    size_t request;
    size_t response;
};
constexpr Shape kShapes[] = {
    {kOpen, 264, 8},      {kOpenat, 268, 8},   {kUnlinkat, 268, 8}, {kFcntl, 12, 8},     {kCreat, 264, 8},
    {kRead, 12, 20008},   {kWrite, 20012, 8},  {kClose, 8, 8},      {kLseek, 16, 8},     {kUnlink, 260, 8},
    {kRmdir, 260, 8},     {kFstat, 8, 104},    {kLstat, 260, 104},  {kMkdir, 264, 8},    {kTestdir, 260, 8},
    {kTelldir, 260, 8},   {kRemove, 260, 8},   {kChownChmod, 1048, 8}, {kFileEnd, 4, 8}, {kFsync, 8, 8},
    {kRename, 516, 8},    {kFreeSize, 260, 16}, {kOpendir, 260, 12}, {kReaddir, 8, 283}, {kErrno, 4, 8},
};

uint32_t get_u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t get_i32(const uint8_t *p) { return static_cast<int32_t>(get_u32(p)); }
template <typename T>
void put(uint8_t *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

void encode_status(const struct stat &st, uint8_t *out) {
    std::memset(out, 0, kStatusBytes);
    put<uint64_t>(out + 0, st.st_dev);
    put<uint64_t>(out + 8, st.st_ino);
    put<uint32_t>(out + 16, st.st_mode);
    put<uint32_t>(out + 20, static_cast<uint32_t>(st.st_nlink));
    put<uint32_t>(out + 24, st.st_uid);
    put<uint32_t>(out + 28, st.st_gid);
    put<uint64_t>(out + 32, st.st_rdev);
    put<int64_t>(out + 40, st.st_size);
    put<int64_t>(out + 48, st.st_blksize);
    put<int64_t>(out + 56, st.st_blocks);
    put<int64_t>(out + 64, st.st_atime);
    put<int64_t>(out + 72, st.st_mtime);
    put<int64_t>(out + 80, st.st_ctime);
}

// Digits only, in `base`, within `limit` characters of the field; at most
// a u32.
bool parse_number(const uint8_t *field, uint32_t limit, int base, uint32_t &out) {
    std::string text;
    if (!field_text(field, kPath, text)) return false;
    if (limit < text.size()) text.resize(limit);
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        int d = c - '0';
        if (d < 0 || d >= base) return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > UINT32_MAX) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

struct FileService::Reply {
    uint8_t *rsp;
    size_t len;
    size_t result_offset;
};

FileService::~FileService() { close_all(); }

void FileService::close_all() {
    for (auto &[fd, host] : fds_) ::close(host);
    fds_.clear();
    for (auto &[h, dir] : dirs_) ::closedir(dir);
    dirs_.clear();
}

int32_t FileService::fail(int err) {
    last_errno_ = err;
    return -1;
}

int FileService::root(int &fd) {
    if (!root_.valid())
        if (int e = open_root(root_path_, root_)) return e;
    fd = root_.get();
    return 0;
}

int FileService::host_fd(int32_t fd) const {
    auto it = fds_.find(fd);
    return it == fds_.end() ? -1 : it->second;
}

int32_t FileService::add_fd(int host) {
    int32_t fd = kFirstFd;
    while (fds_.count(fd) != 0) ++fd;
    fds_[fd] = host;
    return fd;
}

int FileService::resolve(const uint8_t *field, int32_t dirfd, bool create_parents, Resolved &out) {
    std::string path;
    if (!field_text(field, kPath, path)) return ENAMETOOLONG;
    int base = -1;
    if (dirfd == kAtFdcwd) {
        if (int e = root(base)) return e;
    } else {
        base = host_fd(dirfd);
        if (base < 0) return EBADF;
    }
    return resolve_in(base, path, create_parents, out);
}

int32_t FileService::handle(const std::vector<uint8_t> &request, uint8_t *response, size_t &response_len) {
    if (request.size() < 4) return VESK_INVOKE_ERROR_INVALID;
    const uint32_t cmd = get_u32(request.data());
    Shape shape{cmd, 4, 8};  // an unknown command is answered ENOSYS
    for (const Shape &s : kShapes)
        if (s.cmd == cmd) shape = s;
    if (request.size() < shape.request || response == nullptr || response_len < shape.response)
        return VESK_INVOKE_ERROR_INVALID;

    std::lock_guard<std::mutex> lk(mutex_);
    std::memset(response, 0, shape.response);
    put<uint32_t>(response, cmd);
    Reply out{response, shape.response, shape.response - 4};
    int32_t result = dispatch(cmd, request.data(), out);
    if (cmd != kErrno) put<int32_t>(response + out.result_offset, result);
    response_len = out.len;
    return VESK_INVOKE_OK;
}

int32_t FileService::dispatch(uint32_t cmd, const uint8_t *req, Reply &out) {
    uint8_t *rsp = out.rsp;
    switch (cmd) {
    case kOpen: return open_at(kAtFdcwd, req + 4, get_u32(req + 260), 0600);
    case kOpenat: return open_at(get_i32(req + 4), req + 8, get_u32(req + 264), 0600);
    case kUnlinkat: return unlink_at(get_i32(req + 4), req + 8, get_u32(req + 264));
    case kFcntl: {
        int host = host_fd(get_i32(req + 4));
        if (host < 0) return fail(EBADF);
        int op = get_i32(req + 8);
        if (op != F_GETFD && op != F_GETFL) return fail(EINVAL);
        int r = ::fcntl(host, op);
        return r < 0 ? fail(errno) : r;
    }
    case kCreat:
        return open_at(kAtFdcwd, req + 4, O_CREAT | O_WRONLY | O_TRUNC, get_u32(req + 260) & 0777);
    case kRead: return read(get_i32(req + 4), get_u32(req + 8), rsp + 4);
    case kWrite: return write(get_i32(req + 4), req + 8, get_u32(req + 20008));
    case kClose: {
        auto it = fds_.find(get_i32(req + 4));
        if (it == fds_.end()) return fail(EBADF);
        int r = ::close(it->second);
        fds_.erase(it);
        return r < 0 ? fail(errno) : 0;
    }
    case kLseek: return lseek(get_i32(req + 4), get_i32(req + 8), get_i32(req + 12));
    case kUnlink: return unlink_at(kAtFdcwd, req + 4, 0);
    case kRmdir: return unlink_at(kAtFdcwd, req + 4, kAtRemovedir);
    case kFstat: return stat_fd(get_i32(req + 4), rsp + 4);
    case kLstat: return stat_path(req + 4, rsp + 4);
    case kMkdir: return mkdir(req + 4, get_u32(req + 260));
    case kTestdir: return testdir(req + 4);
    case kTelldir: return count_entries(req + 4);
    case kRemove: return remove(req + 4);
    case kChownChmod: return chown_chmod(req);
    case kFileEnd:
        close_all();
        return 0;
    case kFsync: {
        int host = host_fd(get_i32(req + 4));
        if (host < 0) return fail(EBADF);
        return ::fsync(host) < 0 ? fail(errno) : 0;
    }
    case kRename: return rename(req + 4, req + 260);
    case kFreeSize: return free_size(req + 4, rsp + 4);
    case kOpendir: {
        uint32_t handle = 0;
        int32_t r = opendir(req + 4, handle);
        put<uint32_t>(rsp + 4, handle);
        return r;
    }
    case kReaddir: return readdir(get_u32(req + 4), rsp + 4);
    case kErrno:
        put<int32_t>(rsp + 4, last_errno_);
        return 0;
    default: return fail(ENOSYS);
    }
}

int32_t FileService::open_at(int32_t dirfd, const uint8_t *path_field, uint32_t flags, uint32_t mode) {
    if (fds_.size() >= kMaxOpen) return fail(EMFILE);
    Resolved r;
    if (int e = resolve(path_field, dirfd, false, r)) return fail(e);
    int host = ::openat(r.parent.get(), r.leaf.c_str(), static_cast<int>(flags & kOpenFlags) | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
    if (host < 0) return fail(errno == ELOOP ? EACCES : errno);
    return add_fd(host);
}

int32_t FileService::read(int32_t fd, uint32_t n, uint8_t *data) {
    int host = host_fd(fd);
    if (host < 0) return fail(EBADF);
    ssize_t r = ::read(host, data, n < kChunk ? n : kChunk);
    return r < 0 ? fail(errno) : static_cast<int32_t>(r);
}

int32_t FileService::write(int32_t fd, const uint8_t *data, uint32_t n) {
    int host = host_fd(fd);
    if (host < 0) return fail(EBADF);
    if (n > kChunk) return fail(EINVAL);
    ssize_t r = ::write(host, data, n);
    return r < 0 ? fail(errno) : static_cast<int32_t>(r);
}

int32_t FileService::lseek(int32_t fd, int32_t offset, int32_t whence) {
    int host = host_fd(fd);
    if (host < 0) return fail(EBADF);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return fail(EINVAL);
    off64_t before = ::lseek64(host, 0, SEEK_CUR);
    off64_t r = ::lseek64(host, offset, whence);
    if (r < 0) return fail(errno);
    if (r > INT32_MAX) {
        // The answer cannot say where it is: stay where it was.
        ::lseek64(host, before, SEEK_SET);
        return fail(EOVERFLOW);
    }
    return static_cast<int32_t>(r);
}

int32_t FileService::unlink_at(int32_t dirfd, const uint8_t *path_field, uint32_t flags) {
    if ((flags & ~kAtRemovedir) != 0) return fail(EINVAL);
    Resolved r;
    if (int e = resolve(path_field, dirfd, false, r)) return fail(e);
    if (::unlinkat(r.parent.get(), r.leaf.c_str(), (flags & kAtRemovedir) ? AT_REMOVEDIR : 0) != 0)
        return fail(errno);
    return 0;
}

int32_t FileService::stat_fd(int32_t fd, uint8_t *status) {
    int host = host_fd(fd);
    if (host < 0) return fail(EBADF);
    struct stat st;
    if (::fstat(host, &st) != 0) return fail(errno);
    encode_status(st, status);
    return 0;
}

int32_t FileService::stat_path(const uint8_t *path_field, uint8_t *status) {
    Resolved r;
    if (int e = resolve(path_field, kAtFdcwd, false, r)) return fail(e);
    struct stat st;
    if (::fstatat(r.parent.get(), r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    encode_status(st, status);
    return 0;
}

int32_t FileService::mkdir(const uint8_t *path_field, uint32_t mode) {
    Resolved r;
    if (int e = resolve(path_field, kAtFdcwd, false, r)) return fail(e);
    if (::mkdirat(r.parent.get(), r.leaf.c_str(), static_cast<mode_t>(mode & 0777)) != 0) return fail(errno);
    return 0;
}

int32_t FileService::testdir(const uint8_t *path_field) {
    Resolved r;
    int e = resolve(path_field, kAtFdcwd, false, r);
    if (e == ENOENT || e == ENOTDIR) return 0;
    if (e != 0) return fail(e);
    struct stat st;
    if (::fstatat(r.parent.get(), r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : fail(errno);
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int32_t FileService::count_entries(const uint8_t *path_field) {
    Resolved r;
    if (int e = resolve(path_field, kAtFdcwd, false, r)) return fail(e);
    int fd = ::openat(r.parent.get(), r.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    DIR *d = ::fdopendir(fd);
    if (d == nullptr) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    int32_t n = 0;
    while (struct dirent *ent = ::readdir(d))
        if (std::strcmp(ent->d_name, ".") != 0 && std::strcmp(ent->d_name, "..") != 0) ++n;
    ::closedir(d);
    return n;
}

int32_t FileService::remove(const uint8_t *path_field) {
    Resolved r;
    if (int e = resolve(path_field, kAtFdcwd, false, r)) return fail(e);
    if (::unlinkat(r.parent.get(), r.leaf.c_str(), 0) == 0) return 0;
    if (errno != EISDIR) return fail(errno);
    if (::unlinkat(r.parent.get(), r.leaf.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
    return 0;
}

int32_t FileService::chown_chmod(const uint8_t *req) {
    const uint32_t selector = get_u32(req + 1044);
    if (selector == 0 || (selector & ~3u) != 0) return fail(EINVAL);
    std::string path;
    if (!field_text(req + 4, kPath, path)) return fail(ENAMETOOLONG);
    const uint32_t path_len = get_u32(req + 260);
    if (path_len < path.size()) path.resize(path_len);
    std::vector<uint8_t> field(kPath, 0);
    std::memcpy(field.data(), path.data(), path.size());
    Resolved r;
    if (int e = resolve(field.data(), kAtFdcwd, false, r)) return fail(e);
    if (selector & 1) {
        uint32_t mode;
        if (!parse_number(req + 264, get_u32(req + 520), 8, mode) || mode > 07777) return fail(EINVAL);
        if (::fchmodat(r.parent.get(), r.leaf.c_str(), static_cast<mode_t>(mode), 0) != 0) return fail(errno);
    }
    if (selector & 2) {
        uint32_t uid, gid;
        if (!parse_number(req + 524, get_u32(req + 780), 10, uid) ||
            !parse_number(req + 784, get_u32(req + 1040), 10, gid))
            return fail(EINVAL);
        if (::fchownat(r.parent.get(), r.leaf.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                       AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno);
    }
    return 0;
}

int32_t FileService::rename(const uint8_t *old_field, const uint8_t *new_field) {
    Resolved from, to;
    if (int e = resolve(old_field, kAtFdcwd, false, from)) return fail(e);
    if (int e = resolve(new_field, kAtFdcwd, false, to)) return fail(e);
    if (::renameat(from.parent.get(), from.leaf.c_str(), to.parent.get(), to.leaf.c_str()) != 0) return fail(errno);
    return 0;
}

int32_t FileService::free_size(const uint8_t *name_field, uint8_t *out) {
    std::string name;
    if (!field_text(name_field, kPath, name)) return fail(ENAMETOOLONG);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return fail(EINVAL);
    Resolved r;
    if (int e = resolve(name_field, kAtFdcwd, false, r)) return fail(e);
    int fd = ::openat(r.parent.get(), r.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    Fd dir(fd);
    struct statvfs vfs;
    if (::fstatvfs(dir.get(), &vfs) != 0) return fail(errno);
    put<uint64_t>(out, static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize);
    return 0;
}

int32_t FileService::opendir(const uint8_t *path_field, uint32_t &handle) {
    constexpr int32_t kTooLong = -4, kNoDir = -3;
    std::string path;
    if (!field_text(path_field, kPath, path)) {
        fail(ENAMETOOLONG);
        return kTooLong;
    }
    if (dirs_.size() >= kMaxOpen) return fail(EMFILE);
    Resolved r;
    if (int e = resolve(path_field, kAtFdcwd, false, r)) {
        fail(e);
        return e == ENOENT || e == ENOTDIR ? kNoDir : -1;
    }
    int fd = ::openat(r.parent.get(), r.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        fail(e);
        return e == ENOENT || e == ENOTDIR ? kNoDir : -1;
    }
    DIR *d = ::fdopendir(fd);
    if (d == nullptr) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    uint32_t h = 1;
    while (dirs_.count(h) != 0) ++h;
    dirs_[h] = d;
    handle = h;
    return 0;
}

int32_t FileService::readdir(uint32_t handle, uint8_t *entry) {
    constexpr int32_t kNoHandle = -2;
    auto it = dirs_.find(handle);
    if (it == dirs_.end()) {
        fail(EBADF);
        return kNoHandle;
    }
    for (;;) {
        errno = 0;
        struct dirent *ent = ::readdir(it->second);
        if (ent == nullptr) return errno != 0 ? fail(errno) : 0;  // the end: an all-zero entry
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        std::memset(entry, 0, kEntryBytes);
        put<uint64_t>(entry, ent->d_ino != 0 ? static_cast<uint64_t>(ent->d_ino) : 1);
        put<int64_t>(entry + 8, static_cast<int64_t>(::telldir(it->second)));
        put<uint16_t>(entry + 16, static_cast<uint16_t>(kEntryBytes));
        entry[18] = ent->d_type;
        std::memcpy(entry + 19, ent->d_name, strnlen(ent->d_name, kPath - 1));  // stays terminated
        return 0;
    }
}

}  // namespace vesk::files

namespace vesk::kernel {

namespace {
// Which file listener belongs to which kernel; an entry lives as long as the
// kernel's listener table holds the listener.
std::mutex g_gpfile_mutex;
std::map<const Kernel *, std::weak_ptr<files::GpfileListener>> g_gpfile;
}  // namespace

void register_file_services(Kernel &k) {
    const std::filesystem::path state = k.config().state_dir;
    auto fs = std::make_shared<files::FileService>(state.empty() ? state : state / "fs");
    k.register_listener(VESK_LISTENER_FS, [fs](App &, const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
        return fs->handle(req, rsp, len);
    });
    auto gp = std::make_shared<files::GpfileListener>(k.faults, state.empty() ? state : state / "gpfile",
                                                      k.config().keep_history);
    {
        std::lock_guard<std::mutex> lk(g_gpfile_mutex);
        g_gpfile[&k] = gp;
    }
    k.register_listener(VESK_LISTENER_GPFILE,
                        [gp](App &, const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len) {
                            return gp->handle(req, rsp, len);
                        });
}

}  // namespace vesk::kernel

namespace vesk::files {

std::shared_ptr<GpfileListener> gpfile_listener(kernel::Kernel &k) {
    std::lock_guard<std::mutex> lk(kernel::g_gpfile_mutex);
    auto it = kernel::g_gpfile.find(&k);
    std::shared_ptr<GpfileListener> gp = it == kernel::g_gpfile.end() ? nullptr : it->second.lock();
    if (!gp) throw std::logic_error("this kernel has no file listener");
    return gp;
}

}  // namespace vesk::files
