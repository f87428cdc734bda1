#include "services/storage/sector_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace vesk::storage {

namespace fs = std::filesystem;

namespace {

// Flushes a folder, so a rename or remove in it survives a power cut.
bool flush_dir(const fs::path &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool write_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void say(std::string *problem, const std::string &what) {
    if (problem != nullptr) *problem = what;
}

}  // namespace

bool write_file_atomic(const fs::path &path, const std::vector<uint8_t> &bytes, std::string *problem) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path tmp = path.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        say(problem, std::string("cannot be written: ") + std::strerror(errno));
        return false;
    }
    // The content is on the medium before the rename makes it the file.
    const bool written = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (!written) say(problem, std::string("cannot be written: ") + std::strerror(errno));
    ::close(fd);
    if (written) {
        fs::rename(tmp, path, ec);
        if (ec) say(problem, "cannot be written: " + ec.message());
    }
    if (!written || ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return flush_dir(path.parent_path());
}

bool remove_file_flushed(const fs::path &path) {
    std::error_code ec;
    if (!fs::remove(path, ec)) return !ec;
    return flush_dir(path.parent_path());
}

std::optional<std::vector<uint8_t>> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string hex32(uint32_t v) {
    char name[9];
    std::snprintf(name, sizeof name, "%08x", v);
    return name;
}

std::optional<uint32_t> parse_hex32(const std::string &name) {
    if (name.size() != 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : name) {
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        v = v << 4 | d;
    }
    return v;
}

SectorStore::SectorStore(fs::path dir, uint32_t sector_size) : dir_(std::move(dir)), sector_size_(sector_size) {
    std::error_code ec;
    whole_ = fs::exists(dir_ / kWholeMarker, ec);
}

bool SectorStore::read(uint32_t sector, uint8_t *out, std::string *problem) const {
    const std::string name = hex32(sector);
    const fs::path path = dir_ / name;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (ec) {
            say(problem, name + " cannot be read: " + ec.message());
            return false;
        }
        if (whole_) {
            say(problem, name + " is missing");
            return false;
        }
        std::memset(out, 0, sector_size_);
        return true;
    }
    auto bytes = read_file(path);
    if (!bytes) {
        say(problem, name + " cannot be read: " + std::strerror(errno));
        return false;
    }
    if (bytes->size() != sector_size_) {
        say(problem, name + " is " + std::to_string(bytes->size()) + " bytes, not " + std::to_string(sector_size_));
        return false;
    }
    std::memcpy(out, bytes->data(), sector_size_);
    return true;
}

bool SectorStore::write(uint32_t sector, const uint8_t *data, std::string *problem) const {
    const std::string name = hex32(sector);
    const fs::path path = dir_ / name;
    bool zero = true;
    for (uint32_t i = 0; i < sector_size_ && zero; ++i) zero = data[i] == 0;
    if (zero && !whole_) {
        if (remove_file_flushed(path)) return true;
        say(problem, name + " cannot be written: " + std::strerror(errno));
        return false;
    }
    std::string why;
    if (write_file_atomic(path, std::vector<uint8_t>(data, data + sector_size_), &why)) return true;
    say(problem, name + " " + why);
    return false;
}

bool SectorStore::make_whole(uint32_t sectors, std::string *problem) {
    const std::vector<uint8_t> zeros(sector_size_, 0);
    std::error_code ec;
    for (uint32_t s = 0; s < sectors; ++s) {
        if (fs::exists(dir_ / hex32(s), ec)) continue;
        std::string why;
        if (!write_file_atomic(dir_ / hex32(s), zeros, &why)) {
            say(problem, hex32(s) + " " + why);
            return false;
        }
    }
    std::string why;
    if (!write_file_atomic(dir_ / kWholeMarker, {}, &why)) {
        say(problem, std::string(kWholeMarker) + " " + why);
        return false;
    }
    whole_ = true;
    return true;
}

}  // namespace vesk::storage
