#include "session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "input.h"
#include "io.h"
#include "kernel/app.h"
#include "state_dir.h"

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
// Bytes of the response cleared before each command: every fixed field of
// tessera's responses lies within them.
constexpr size_t kClearedHeader = 64;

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
    check_state_dir(state_dir_);
    if (!options.kest) load_root_of_trust();

    kernel::KernelConfig cfg;
    cfg.state_dir = state_dir_;
    cfg.library_path = BASALT_LIBRARY_PATH;
    cfg.echo_logs = options.echo_logs;
    cfg.keep_history = false;  // nothing reads it, and a long run would pile it up
    try {
        kernel_ = std::make_unique<kernel::Kernel>(cfg);
    } catch (const std::exception &e) {
        throw Failure(std::string("the device did not boot: ") + e.what());
    }
    kernel_->set_clock(kBootUptimeMs);
    // The simulated phone has SOTER and a fingerprint sensor whose finger
    // ids SOTER statements name.
    kernel_->set_property("enable_soter", 1u);
    kernel_->set_property("enable_finger_id", 1u);
    std::string bad_plan;
    if (!options.fault_plan.empty() && !kernel_->faults.add_plan(options.fault_plan, &bad_plan))
        throw Failure("VESK_FAULTS: " + bad_plan, 2);
    arena_ = std::make_unique<client::Arena>();
    nw_ = std::make_unique<client::Client>(*kernel_, *arena_);

    const char *name = options.kest ? "kest" : "tessera";
    app_ = &kernel_->load(options.kest ? KEST_IMAGE : TESSERA_IMAGE);
    if (app_->state() != kernel::AppState::Ready || !app_->app_object())
        throw Failure(std::string(name) + " did not start: " + app_->end_reason());
    int32_t opened = 0;
    cmd_ = nw_->open(*app_, 0, &opened);
    if (!cmd_) throw Failure(std::string(name) + " refused its command object (" + std::to_string(opened) + ")");
    const bool for_kest = options.kest;

    // The two command buffers are kept from command to command: a stream
    // of UPDATEs reuses the same normal-world pages.
    const km::Transport transport = [this, for_kest](const km::Bytes &request,
                                                     size_t response_len) -> std::optional<km::Bytes> {
        try {
            // A buffer that grows is released first, so the arena has room for it.
            if (request_.size() < request.size()) {
                request_ = client::Buffer();
                request_ = arena_->alloc(request.size());
            }
            if (response_.size() < response_len) {
                response_ = client::Buffer();
                response_ = arena_->alloc(response_len);
            }
            if (!request.empty()) std::memcpy(request_.data(), request.data(), request.size());
            // tessera fills the whole response; its header is cleared here so
            // that no field of an earlier answer can pass for this one's. kest
            // writes only its fields: the whole response is preset, so that a
            // status it never wrote can be told apart.
            if (for_kest)
                std::memset(response_.data(), kest::kResponseFill, response_len);
            else
                std::memset(response_.data(), 0, std::min<size_t>(response_len, kClearedHeader));
            if (nw_->command(cmd_, request_, request.size(), response_, response_len) != 0) return std::nullopt;
            return km::Bytes(response_.data(), response_.data() + response_len);
        } catch (const std::exception &) {
            return std::nullopt;  // arena full: the command cannot be delivered
        }
    };
    if (for_kest) {
        kest_ = std::make_unique<kest::Kest>(transport);
        return;
    }
    km_ = std::make_unique<km::Keymaster>(transport);
    // FINISH's response has room for an RSA-4096 signature or plaintext
    // beyond the input it carries.
    km_->output_slack = 1024;
    gk_ = std::make_unique<km::Gatekeeper>(transport);

    const int32_t st = km_->set_root_of_trust(rot_);
    if (st != 0) throw Failure("the boot chain failed: SET_ROT answered " + km::error_text(st));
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
    request_ = client::Buffer();
    response_ = client::Buffer();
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
    if (kernel_) {
        kernel_->unload_all();
        record_state_dir(state_dir_);
    }
    kernel_.reset();
    arena_.reset();
    return clean;
}

std::string Session::storage_problem() const {
    if (!kernel_) return "";
    const auto failures = kernel_->device_failures();
    for (bool damage : {true, false}) {
        for (const auto &f : failures) {
            if (f.damaged != damage || f.what.rfind("rpmb", 0) != 0) continue;
            return std::string("replay-protected storage ") + (damage ? "damaged: " : "failed: ") + f.what;
        }
    }
    return "";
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
