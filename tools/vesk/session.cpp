#include "session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "io.h"
#include "kernel/app.h"

namespace vesk::cli {

namespace fs = std::filesystem;

namespace {

// vesk's own files beside the device's state: the root of trust the boot
// chain hands to tessera, and the lock that keeps two runs apart.
constexpr const char *kClientDir = "client";
constexpr const char *kRotFile = "root-of-trust";
constexpr const char *kLockFile = "lock";
constexpr size_t kRotSize = 32;
// The stand-in's clock starts at 0, an uptime Gatekeeper refuses to verify
// at; a real device has been up for a while by the time a client talks to
// tessera.
constexpr uint64_t kBootUptimeMs = 5000;

void make_private_dir(const fs::path &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Failure("cannot create " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
}

}  // namespace

fs::path default_state_dir() {
    if (const char *e = std::getenv("VESK_STATE"); e != nullptr && *e != 0) return e;
    if (const char *x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') return fs::path(x) / "vesk";
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home == 0) throw Failure("no state directory: give --state DIR or set VESK_STATE", 2);
    return fs::path(home) / ".local" / "share" / "vesk";
}

Session::Session(const SessionOptions &options) : state_dir_(options.state_dir) {
    try {
        start(options);
    } catch (...) {
        shutdown();
        if (lock_fd_ >= 0) ::close(lock_fd_);
        throw;
    }
}

void Session::start(const SessionOptions &options) {
    make_private_dir(state_dir_);
    make_private_dir(state_dir_ / kClientDir);
    lock_state_dir();
    if (!options.kest) load_root_of_trust();

    kernel::KernelConfig cfg;
    cfg.state_dir = state_dir_;
    cfg.library_path = BASALT_LIBRARY_PATH;
    cfg.echo_logs = options.echo_logs;
    kernel_ = std::make_unique<kernel::Kernel>(cfg);
    kernel_->set_clock(kBootUptimeMs);
    arena_ = std::make_unique<client::Arena>();
    nw_ = std::make_unique<client::Client>(*kernel_, *arena_);

    const char *name = options.kest ? "kest" : "tessera";
    app_ = &kernel_->load(options.kest ? KEST_IMAGE : TESSERA_IMAGE);
    if (app_->state() != kernel::AppState::Ready || !app_->app_object())
        throw Failure(std::string(name) + " did not start: " + app_->end_reason());
    int32_t opened = 0;
    cmd_ = nw_->open(*app_, 0, &opened);
    if (!cmd_) throw Failure(std::string(name) + " refused its command object (" + std::to_string(opened) + ")");
    if (options.kest) {
        kest_ = std::make_unique<kest::Kest>(transport(true));
        return;
    }
    km_ = std::make_unique<km::Keymaster>(transport(false));
    gk_ = std::make_unique<km::Gatekeeper>(transport(false));

    const int32_t st = km_->set_root_of_trust(rot_);
    if (st != 0) throw Failure("the boot chain failed: SET_ROT answered " + km::error_text(st));
}

// One command buffer through the command object; kest's responses are
// preset so that a status it never wrote can be told apart.
km::Transport Session::transport(bool preset) {
    return [this, preset](const km::Bytes &request, size_t response_len) -> std::optional<km::Bytes> {
        try {
            auto req = arena_->alloc(request.size());
            if (!request.empty()) req.fill(request);
            auto rsp = arena_->alloc(response_len);
            if (preset) rsp.fill(km::Bytes(response_len, kest::kResponseFill));
            if (nw_->command(cmd_, req, rsp) != 0) return std::nullopt;
            return rsp.bytes();
        } catch (const std::exception &) {
            return std::nullopt;  // arena full: the command cannot be delivered
        }
    };
}

Session::~Session() {
    if (!down_) shutdown();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool Session::shutdown(std::string *problem) {
    if (down_) return true;
    down_ = true;
    km_.reset();
    gk_.reset();
    kest_.reset();
    cmd_.reset();
    bool clean = true;
    if (kernel_ && app_ != nullptr) {
        kernel_->unload(*app_);
        if (app_->state() != kernel::AppState::Unloaded || !app_->leaks().empty()) {
            clean = false;
            if (problem != nullptr) {
                *problem = std::string(kernel::to_string(app_->state())) + " (" + app_->end_reason() + ")";
                for (const auto &l : app_->leaks()) *problem += "; leaked " + l;
            }
        }
    }
    nw_.reset();
    if (kernel_) kernel_->unload_all();
    kernel_.reset();
    arena_.reset();
    return clean;
}

// Two runs on one state directory would both write the replay-protected
// partitions; the second waits for the first.
void Session::lock_state_dir() {
    const fs::path p = state_dir_ / kClientDir / kLockFile;
    lock_fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) throw Failure("cannot open " + p.string() + ": " + std::strerror(errno));
    while (::flock(lock_fd_, LOCK_EX) != 0)
        if (errno != EINTR) throw Failure("cannot lock " + p.string() + ": " + std::strerror(errno));
}

// Blobs are bound to the root of trust, so it must be the same at every
// boot on this state directory: drawn once, then read back.
void Session::load_root_of_trust() {
    const fs::path p = state_dir_ / kClientDir / kRotFile;
    std::error_code ec;
    if (fs::exists(p, ec)) {
        rot_ = read_input(p.string());
        if (rot_.size() != kRotSize)
            throw Failure(p.string() + " holds " + std::to_string(rot_.size()) + " bytes, not " +
                          std::to_string(kRotSize) + "; the state directory is damaged");
        return;
    }
    rot_.assign(kRotSize, 0);
    size_t got = 0;
    while (got < kRotSize) {
        const ssize_t n = ::getrandom(rot_.data() + got, kRotSize - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(std::string("no random bytes for the root of trust: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    // Written under a temporary name first so a crash never leaves half a root of trust.
    const fs::path tmp = p.string() + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure("cannot create " + tmp.string() + ": " + std::strerror(errno));
    const bool ok = ::write(fd, rot_.data(), kRotSize) == static_cast<ssize_t>(kRotSize) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), p.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw Failure("cannot write " + p.string() + ": " + std::strerror(errno));
    }
    rot_created_ = true;
}

}  // namespace vesk::cli
