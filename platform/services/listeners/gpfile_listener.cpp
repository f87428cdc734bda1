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

// Flushes a file or folder to the medium; 0 or an errno.
int flush(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

// Keeps the current content of `leaf` as leaf + ".bak", whole: a copy under
// a temporary name, flushed, renamed into place. 0 or an errno.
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
    if (int e = flush(dst.get())) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return e;
    }
    dst.reset();
    if (::renameat(dir, tmp.c_str(), dir, bak.c_str()) != 0) {
        int e = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
        return e;
    }
    return flush(dir);
}

std::string path_text(const std::vector<uint8_t> &req, size_t at) {
    std::string out;
    if (req.size() >= at + kPath && field_text(req.data() + at, kPath, out)) return out;
    return std::string();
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
    GpfileTraffic seen;
    seen.command = cmd;
    seen.path = path_text(request, 4);
    seen.request_size = request.size();
    seen.response_size = response_len;
    if (cmd == kRename) seen.new_path = path_text(request, 260);
    if ((cmd == kRead && request.size() >= kReadRequest) || (cmd == kWrite && request.size() >= kWriteHead)) {
        seen.offset = get_u32(request.data() + 260);
        seen.length = get_u32(request.data() + 264);
        if (cmd == kWrite) seen.backup = get_u32(request.data() + 268);
    }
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
    seen.status = status;
    seen.count = count;
    if (keep_traffic_) traffic_.push_back(std::move(seen));
    return VESK_INVOKE_OK;
}

std::vector<GpfileTraffic> GpfileListener::traffic() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return traffic_;
}

void GpfileListener::clear_traffic() {
    std::lock_guard<std::mutex> lk(mutex_);
    traffic_.clear();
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
    const size_t lands = faults_.write_lands("gpfile:write", n);
    if (lands == 0) {
        count = n;  // lost with the power; the secure side cannot tell
        return kOk;
    }
    const bool created = e == ENOENT;
    if (created)
        if (int c = resolve(field, true, r)) return status_of(c);
    Fd fd(::openat(r.parent.get(), r.leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return status_of(errno);
    if (int w = write_all(fd.get(), req.data() + kWriteHead, lands, offset)) return status_of(w);
    if (int f = flush(fd.get())) return status_of(f);
    if (created)
        if (int f = flush(r.parent.get())) return status_of(f);
    count = n;  // a torn write: the rest went with the power
    return kOk;
}

uint32_t GpfileListener::remove(const std::vector<uint8_t> &req) {
    if (req.size() < kRemoveRequest) return kMalformed;
    Resolved r;
    if (int e = resolve(req.data() + 4, false, r)) return status_of(e);
    struct stat st;
    if (::fstatat(r.parent.get(), r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return status_of(errno);
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!medium_write()) return kOk;
    if (::unlinkat(r.parent.get(), r.leaf.c_str(), 0) != 0) return status_of(errno);
    return flush(r.parent.get());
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
    if (int f = flush(to.parent.get())) return status_of(f);
    return flush(from.parent.get());
}

}  // namespace vesk::files
