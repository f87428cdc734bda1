#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vesk::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char *kRecoveredDir = "recovered";

std::string random_suffix() {
    uint8_t r[6] = {};
    if (::getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        const uint64_t t = static_cast<uint64_t>(::getpid()) << 20 ^ static_cast<uint64_t>(std::rand());
        std::memcpy(r, &t, sizeof r);
    }
    return to_hex(r, sizeof r);
}

// A pipe or socket whose reader has gone: poll says so without writing.
bool reader_gone(int fd) {
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLOUT;
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

void fsync_dir(const fs::path &dir) {
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    ::fsync(d);
    ::close(d);
}

}  // namespace

Output::Output(const std::string &path, bool hex, OutputKind kind) : name_(path == "-" ? "standard output" : path),
                                                                    hex_(hex) {
    struct stat st {};
    const bool exists = path != "-" && ::stat(path.c_str(), &st) == 0;
    if (path == "-" || (exists && !S_ISREG(st.st_mode))) {
        if (exists && S_ISDIR(st.st_mode)) throw Failure("cannot write " + name_ + ": it is a directory");
        in_place_ = true;
        if (path == "-") {
            std::fflush(stdout);
            fd_ = STDOUT_FILENO;
        } else {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) fail(errno);
            own_fd_ = true;
        }
        if (!hex && kind != OutputKind::Text && ::isatty(fd_)) {
            if (own_fd_) ::close(fd_);
            fd_ = -1;
            throw Failure("not writing binary data to a terminal: give -o FILE or --hex", 2);
        }
        if (reader_gone(fd_)) fail(EPIPE);
        return;
    }

    struct stat lst {};
    if (!exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
        throw Failure("cannot write " + name_ + ": it is a symbolic link to nothing");
    // A symbolic link to a file: the file it names is replaced, the link stays.
    target_ = path;
    if (exists) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
    }
    if (target_.filename().empty()) throw Failure("cannot write " + name_ + ": it names a directory");
    const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    const mode_t mode = exists ? (st.st_mode & 07777) : kind == OutputKind::Private ? 0600 : 0666;

    fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) {
        unnamed_ = true;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        // No unnamed files on this file system: a hidden name of its own.
        temp_name_ = dir / ("." + target_.filename().string() + ".vesk-" + random_suffix());
        fd_ = ::open(temp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0) fail(errno);
    } else {
        fail(errno);
    }
    own_fd_ = true;
    // The umask applies at creation; an existing file's permissions carry over whole.
    if (exists) ::fchmod(fd_, mode);
}

Output::~Output() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_name_.empty()) ::unlink(temp_name_.c_str());
}

void Output::fail(int err) const {
    if (err == EPIPE) throw Failure("cannot write " + name_ + ": nothing reads it any more (closed pipe)");
    throw Failure("cannot write " + name_ + ": " + std::strerror(err));
}

void Output::put(const uint8_t *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

void Output::write(const uint8_t *data, size_t n) {
    if (n == 0) return;
    if (!hex_) {
        put(data, n);
        return;
    }
    static const char digits[] = "0123456789abcdef";
    char text[8192];
    while (n > 0) {
        const size_t chunk = n < sizeof text / 2 ? n : sizeof text / 2;
        for (size_t i = 0; i < chunk; ++i) {
            text[2 * i] = digits[data[i] >> 4];
            text[2 * i + 1] = digits[data[i] & 15];
        }
        put(reinterpret_cast<const uint8_t *>(text), 2 * chunk);
        data += chunk;
        n -= chunk;
    }
}

void Output::commit() {
    if (committed_) return;
    if (hex_) put(reinterpret_cast<const uint8_t *>("\n"), 1);
    if (in_place_) {
        // Devices and pipes have nothing to sync; files reached as standard output do.
        if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) fail(errno);
        committed_ = true;
        return;
    }
    if (::fsync(fd_) != 0) fail(errno);
    const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    if (unnamed_) {
        // The unnamed file gets a hidden name, then the target's.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0;; ++attempt) {
            temp_name_ = dir / ("." + target_.filename().string() + ".vesk-" + random_suffix());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            const int err = errno;
            temp_name_.clear();
            if (err != EEXIST || attempt == 8) fail(err);
        }
    }
    if (::rename(temp_name_.c_str(), target_.c_str()) != 0) fail(errno);
    committed_ = true;
    temp_name_.clear();
    fsync_dir(dir);
}

fs::path save_recovered(const fs::path &state_dir, const std::string &file_name, const Bytes &data,
                        std::string *problem) {
    const fs::path dir = state_dir / "client" / kRecoveredDir;
    try {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw Failure("cannot create " + dir.string() + ": " + ec.message());
        ::chmod(dir.c_str(), 0700);
        const fs::path path = dir / file_name;
        Output out(path.string(), false, OutputKind::Private);
        out.write(data);
        out.commit();
        return path;
    } catch (const Failure &f) {
        if (problem != nullptr) *problem = f.what();
        return {};
    }
}

}  // namespace vesk::cli

namespace vesk::cli {

Spool::Spool() {
    const char *t = std::getenv("TMPDIR");
    const std::string dir = t != nullptr && *t == '/' ? t : "/tmp";
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string name = dir + "/vesk-spool-XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) throw Failure("cannot make a temporary file in " + dir + ": " + std::strerror(errno));
}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

void Spool::write(const uint8_t *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw Failure(std::string("cannot hold the output back in a temporary file: ") + std::strerror(errno));
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
}

void Spool::copy_to(Output &out) {
    uint8_t buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(std::string("cannot read the held-back output: ") + std::strerror(errno));
        }
        if (n == 0) return;
        out.write(buf, static_cast<size_t>(n));
        at += n;
    }
}

}  // namespace vesk::cli
