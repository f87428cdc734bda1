#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::cli {

namespace {

std::string name_of(const std::string &path) { return path == "-" ? "standard input" : path; }

int open_input(const std::string &path, bool *own) {
    if (path == "-") {
        *own = false;
        return STDIN_FILENO;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    *own = true;
    return fd;
}

void refuse_directory(int fd, const std::string &path, bool own) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        if (own) ::close(fd);
        throw Failure("cannot read " + name_of(path) + ": it is a directory");
    }
}

// read(2) until `max` bytes or the end; false on an error (errno set).
bool read_fully(int fd, uint8_t *out, size_t max, size_t *got) {
    *got = 0;
    while (*got < max) {
        const ssize_t n = ::read(fd, out + *got, max - *got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

Bytes read_input(const std::string &path, size_t limit) {
    bool own = false;
    const int fd = open_input(path, &own);
    refuse_directory(fd, path, own);
    Bytes out;
    uint8_t buf[65536];
    for (;;) {
        size_t got = 0;
        const bool ok = read_fully(fd, buf, sizeof buf, &got);
        const int err = errno;
        if (!ok) {
            if (own) ::close(fd);
            throw Failure("cannot read " + name_of(path) + ": " + std::strerror(err));
        }
        if (out.size() + got > limit) {
            if (own) ::close(fd);
            throw Failure("cannot read " + name_of(path) + ": more than " + std::to_string(limit) +
                          " bytes; this input is never that large");
        }
        out.insert(out.end(), buf, buf + got);
        if (got < sizeof buf) break;
    }
    if (own) ::close(fd);
    return out;
}

InputStream::InputStream(const std::string &path, bool hex, std::string what)
    : path_(path), what_(std::move(what)), hex_(hex) {
    fd_ = open_input(path, &own_);
    refuse_directory(fd_, path, own_);
}

InputStream::~InputStream() {
    if (own_ && fd_ >= 0) ::close(fd_);
}

size_t InputStream::read_raw(uint8_t *out, size_t max) {
    if (eof_) return 0;
    size_t got = 0;
    if (!read_fully(fd_, out, max, &got)) throw Failure("cannot read " + name_of(path_) + ": " + std::strerror(errno));
    if (got < max) eof_ = true;
    return got;
}

size_t InputStream::read(uint8_t *out, size_t max) {
    if (!hex_) return read_raw(out, max);
    // Two hex digits make one byte: read text into a buffer of its own and
    // decode into `out` until it is full or the text runs out.
    std::vector<uint8_t> &text = text_;
    if (text.size() < max) text.resize(std::max<size_t>(max, 8192));
    size_t produced = 0;
    while (produced < max) {
        // At most two digits per byte still wanted; whitespace makes more text necessary.
        const size_t want = std::min(text.size(), 2 * (max - produced) - (high_ >= 0 ? 1 : 0));
        const size_t n = read_raw(text.data(), want);
        for (size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(text[i]);
            if (hex_space(c) && high_ < 0) continue;
            const int v = hex_digit(c);
            if (v < 0)
                throw Failure(what_ + ": not hex at byte " + std::to_string(offset_ + i) + ": " +
                                  excerpt(std::string(text.begin() + static_cast<std::ptrdiff_t>(i),
                                                      text.begin() + static_cast<std::ptrdiff_t>(n))),
                              2);
            if (high_ < 0) {
                high_ = v;
            } else {
                out[produced++] = static_cast<uint8_t>(high_ << 4 | v);
                high_ = -1;
            }
        }
        offset_ += n;
        if (n < want) break;  // the end of the text
    }
    if (eof_ && high_ >= 0) throw Failure(what_ + ": odd number of hex digits", 2);
    return produced;
}

}  // namespace vesk::cli
