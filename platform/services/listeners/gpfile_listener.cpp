#include "services/listeners/gpfile_listener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kernel/faults.h"
#include "basalt/types.h"

namespace vesk::files {

namespace {

constexpr size_t kPath = 256;
constexpr size_t kReadRequest = 268;
constexpr size_t kWriteHead = 272;
constexpr size_t kRemoveRequest = 260;
constexpr size_t kRenameRequest = 516;
constexpr size_t kDataHead = 12;  // [0 -][4 status][8 count]
constexpr size_t kStatusOnly = 8;

enum : uint32_t { kRead = 0, kWrite = 1, kRemove = 2, kRename = 3 };
enum : uint32_t { kOk = 0, kMalformed = EINVAL };

uint32_t get_u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put_u32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

uint32_t status_of(int err) { return err == ELOOP ? EACCES : static_cast<uint32_t>(err); }

// Writes all of `n` bytes at `offset`; 0 or an errno.
int write_all(int fd, const uint8_t *data, size_t n, off64_t offset) {
    while (n > 0) {
        ssize_t w = ::pwrite64(fd, data, n, offset);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return 0;
}

// Keeps the current content of `leaf` as leaf + ".bak", whole: a copy under
// a temporary name renamed into place. 0 or an errno.
int keep_backup(int dir, const std::string &leaf) {
    Fd src(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!src.valid()) return errno;
    const std::string bak = leaf + ".bak", tmp = leaf + ".bak.tmp";
    Fd dst(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!dst.valid()) return errno;
    std::vector<uint8_t> buf(65536);
    off64_t at = 0;
    for (;;) {
        ssize_t r = ::read(src.get(), buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::unlinkat(dir, tmp.c_str(), 0);
            return e;
        }
        if (r == 0) break;
        if (int e = write_all(dst.get(), buf.data(), static_cast<size_t>(r), at)) {
            ::unlinkat(dir, tmp.c_str(), 0);
            return e;
        }
        at += r;
    }
    dst.reset();
    if (::renameat(dir, tmp.c_str(), dir, bak.c_str()) != 0) {
        int e = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return e;
    }
    return 0;
}

}  // namespace

bool GpfileListener::medium_write() { return faults_.write_survives("gpfile:write"); }

int GpfileListener::resolve(const uint8_t *field, bool create_parents, Resolved &out) {
    std::string path;
    if (!field_text(field, kPath, path)) return EINVAL;
    // The store's paths are absolute; they all live under the root.
    size_t start = path.find_first_not_of('/');
    path.erase(0, start == std::string::npos ? path.size() : start);
    if (!root_.valid())
        if (int e = open_root(root_path_, root_)) return e;
    return resolve_in(root_.get(), path, create_parents, out);
}

int32_t GpfileListener::handle(const std::vector<uint8_t> &request, uint8_t *response, size_t &response_len) {
    if (request.size() < 4 || response == nullptr) return VESK_INVOKE_ERROR_INVALID;
    const uint32_t cmd = get_u32(request.data());
    const size_t head = cmd == kRead || cmd == kWrite ? kDataHead : kStatusOnly;
    if (response_len < head) return VESK_INVOKE_ERROR_INVALID;

    std::lock_guard<std::mutex> lk(mutex_);
    std::memset(response, 0, head);
    uint32_t status = kMalformed, count = 0;
    switch (cmd) {
    case kRead: status = read(request, response + kDataHead, response_len - kDataHead, count); break;
    case kWrite: status = write(request, count); break;
    case kRemove: status = remove(request); break;
    case kRename: status = rename(request); break;
    default: break;
    }
    put_u32(response + 4, status);
    if (head == kDataHead) put_u32(response + 8, count);
    response_len = head + (cmd == kRead ? count : 0);
    return VESK_INVOKE_OK;
}

uint32_t GpfileListener::read(const std::vector<uint8_t> &req, uint8_t *bytes, size_t room, uint32_t &count) {
    if (req.size() < kReadRequest) return kMalformed;
    Resolved r;
    if (int e = resolve(req.data() + 4, false, r)) return status_of(e);
    Fd fd(::openat(r.parent.get(), r.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return status_of(errno);
    off64_t offset = get_u32(req.data() + 260);
    size_t want = get_u32(req.data() + 264);
    if (want > room) want = room;
    size_t done = 0;
    while (done < want) {
        ssize_t n = ::pread64(fd.get(), bytes + done, want - done, offset + static_cast<off64_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return status_of(errno);
        }
        if (n == 0) break;  // the end of the file
        done += static_cast<size_t>(n);
    }
    count = static_cast<uint32_t>(done);
    return kOk;
}

uint32_t GpfileListener::write(const std::vector<uint8_t> &req, uint32_t &count) {
    if (req.size() < kWriteHead) return kMalformed;
    const uint8_t *field = req.data() + 4;
    const off64_t offset = get_u32(req.data() + 260);
    const uint32_t n = get_u32(req.data() + 264);
    const uint32_t backup = get_u32(req.data() + 268);
    if (req.size() - kWriteHead < n) return kMalformed;

    Resolved r;
    int e = resolve(field, false, r);
    if (e != 0 && e != ENOENT) return status_of(e);
    if (e == 0 && backup == 1) {
        struct stat st;
        bool exists = ::fstatat(r.parent.get(), r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && medium_write())
            if (int b = keep_backup(r.parent.get(), r.leaf)) return status_of(b);
    }
    if (!medium_write()) {
        count = n;  // lost with the power; the secure side cannot tell
        return kOk;
    }
    if (e == ENOENT)
        if (int c = resolve(field, true, r)) return status_of(c);
    Fd fd(::openat(r.parent.get(), r.leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return status_of(errno);
    if (int w = write_all(fd.get(), req.data() + kWriteHead, n, offset)) return status_of(w);
    count = n;
    return kOk;
}

uint32_t GpfileListener::remove(const std::vector<uint8_t> &req) {
    if (req.size() < kRemoveRequest) return kMalformed;
    Resolved r;
    if (int e = resolve(req.data() + 4, false, r)) return status_of(e);
    struct stat st;
    if (::fstatat(r.parent.get(), r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return status_of(errno);
    if (!medium_write()) return kOk;
    if (::unlinkat(r.parent.get(), r.leaf.c_str(), 0) != 0) return status_of(errno);
    return kOk;
}

uint32_t GpfileListener::rename(const std::vector<uint8_t> &req) {
    if (req.size() < kRenameRequest) return kMalformed;
    Resolved from, to;
    if (int e = resolve(req.data() + 4, false, from)) return status_of(e);
    if (int e = resolve(req.data() + 260, false, to)) return status_of(e);
    struct stat st;
    if (::fstatat(from.parent.get(), from.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return status_of(errno);
    if (!medium_write()) return kOk;
    if (::renameat(from.parent.get(), from.leaf.c_str(), to.parent.get(), to.leaf.c_str()) != 0)
        return status_of(errno);
    return kOk;
}

}  // namespace vesk::files
