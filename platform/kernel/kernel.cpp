/*
 * Keeps the tables behind one simulated boot and routes work through them. The constructor fills
 * the syscall, service and listener maps; applications then reach them through syscall(),
 * open_service() and request_listener(), which look up a number and give a fixed answer when it
 * has no entry. Service opens and listener requests also pass the fault plan before the handler
 * runs, so a planned failure takes the handler's place. The log mutex covers log lines and device
 * failures, not the other tables.
 */
#include "kernel/kernel.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "kernel/app.h"
#include "kernel/services.h"
#include "services/listeners/file_service.h"
#include "services/platform_services.h"
#include "services/storage/storage_services.h"

namespace vesk::kernel {

namespace {
constexpr size_t kPropertyHeader = 8;  // the value starts at offset 8 of the caller's buffer
}

// library_ reads the path from config_, not from the moved-from parameter, so config_ must stay
// declared before library_ in the class.
Kernel::Kernel(KernelConfig config) : config_(std::move(config)), library_(config_.library_path) {
    // An empty state_dir creates nothing; otherwise missing parent directories are made too, and a
    // failure throws out of the constructor.
    if (!config_.state_dir.empty()) std::filesystem::create_directories(config_.state_dir);
    register_core_syscalls();
    register_default_services(*this);
    register_file_services(*this);
    services::register_platform_services(*this);
    register_storage_services(*this);
    set_property("soter_attk_clients", std::string(kDefaultSoterAttkClients));
}

// The body runs before any member is destroyed, so applications shut down while the library and
// the tables still exist.
Kernel::~Kernel() { unload_all(); }

// Applications are held by unique_ptr, so the returned reference stays valid when apps_ grows.
App &Kernel::create(const std::string &image_path) {
    apps_.push_back(std::make_unique<App>(*this, image_path));
    return *apps_.back();
}

App &Kernel::load_unstarted(const std::string &image_path) {
    App &app = create(image_path);
    app.run_startup();
    app.start_invoke_thread();
    return app;
}

App &Kernel::load(const std::string &image_path) {
    App &app = load_unstarted(image_path);
    // START goes only to an application that start-up left Ready; after any other outcome the
    // caller gets the application back unstarted.
    if (app.state() == AppState::Ready) app.start(library_entry());
    return app;
}

// The entry stays in apps_, so references to the App remain valid; find() skips it once it reports
// itself unloaded.
void Kernel::unload(App &app) { app.shutdown_and_unload(); }

void Kernel::unload_all() {
    // Later images may hold objects of earlier ones: unload in reverse.
    for (auto it = apps_.rbegin(); it != apps_.rend(); ++it) (*it)->shutdown_and_unload();
}

App *Kernel::find(const std::string &name) {
    for (auto &a : apps_)
        if (a->name() == name && !a->unloaded()) return a.get();
    return nullptr;
}

void Kernel::set_property(const std::string &name, uint32_t value) {
    std::vector<uint8_t> v(4);
    std::memcpy(v.data(), &value, 4);
    properties_[name] = v;
}

// The added terminator counts as part of the value: "ab" is stored as 3 bytes, so cfg_getpropval()
// needs an 11-byte buffer for it.
void Kernel::set_property(const std::string &name, const std::string &text) {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    properties_[name] = v;
}

void Kernel::remove_property(const std::string &name) { properties_.erase(name); }

std::optional<std::string> Kernel::text_property(const std::string &name) const {
    auto it = properties_.find(name);
    if (it == properties_.end()) return std::nullopt;
    const std::vector<uint8_t> &v = it->second;
    // Stops at the first zero byte, so text with an embedded zero comes back shortened.
    return std::string(v.begin(), std::find(v.begin(), v.end(), uint8_t{0}));
}

void Kernel::register_service(uint32_t class_id, ServiceFactory factory) { services_[class_id] = std::move(factory); }
void Kernel::remove_service(uint32_t class_id) { services_.erase(class_id); }

KObjectPtr Kernel::open_service(App &caller, uint32_t class_id) {
    auto it = services_.find(class_id);
    if (it == services_.end()) return nullptr;
    // The fault point carries the class in decimal, such as "open:35". An unregistered class
    // returns before this and never reaches the fault plan.
    if (faults.on_call("open:" + std::to_string(class_id)).fail) return nullptr;
    return it->second(caller);
}

void Kernel::register_listener(uint32_t id, Listener listener) { listeners_[id] = std::move(listener); }
void Kernel::remove_listener(uint32_t id) { listeners_.erase(id); }

int32_t Kernel::request_listener(App &caller, uint32_t id, const std::vector<uint8_t> &request, uint8_t *response,
                                 size_t &response_len) {
    auto it = listeners_.find(id);
    if (it == listeners_.end()) return VESK_INVOKE_ERROR;
    char point[32];
    // The id is written in hex: listener 11 is "listener:0xb". The longest name, with eight
    // digits, takes 20 bytes with its terminator.
    std::snprintf(point, sizeof point, "listener:0x%x", id);
    Faults::Decision d = faults.on_call(point);
    if (d.fail) return *d.fail;
    int32_t r = it->second(caller, request, response, response_len);
    // Applied after the listener has run, and it can only shrink the length: a 16-byte reply with
    // a short reply of 8 reports 8, while the bytes written and the result stay as they were.
    if (d.short_reply && *d.short_reply < response_len) response_len = *d.short_reply;
    return r;
}

void Kernel::log(const std::string &app, const std::string &text) {
    std::lock_guard<std::mutex> lk(log_mutex_);
    if (config_.keep_history) logs_.push_back({app, text});
    if (config_.echo_logs) std::cerr << "[" << app << "] " << text << "\n";
}

// Returns a copy, so the caller can walk the lines after the lock is released.
std::vector<LogLine> Kernel::logs() const {
    std::lock_guard<std::mutex> lk(log_mutex_);
    return logs_;
}

void Kernel::clear_logs() {
    std::lock_guard<std::mutex> lk(log_mutex_);
    logs_.clear();
}

void Kernel::record(Recorded r) {
    if (config_.keep_history) recorded.push_back(std::move(r));
}

void Kernel::device_failed(bool damaged, const std::string &what) {
    std::lock_guard<std::mutex> lk(log_mutex_);
    // One record per distinct failure: a device asked again fails again.
    for (const auto &f : device_failures_)
        if (f.damaged == damaged && f.what == what) return;
    device_failures_.push_back({damaged, what});
}

std::vector<Kernel::DeviceFailure> Kernel::device_failures() const {
    std::lock_guard<std::mutex> lk(log_mutex_);
    return device_failures_;
}

void Kernel::add_normal_world_range(uintptr_t lo, size_t len) { normal_world_.emplace_back(lo, len); }

// The whole span must lie in one registered range; two adjacent ranges are not joined. The test
// subtracts instead of computing addr + len, which could wrap. With lo 0x1000 and size 0x100, addr
// 0x10f0 with len 0x10 passes (0xf0 <= 0xf0), and len 0x11 does not (0xf0 <= 0xef).
bool Kernel::is_normal_world(uint64_t addr, uint64_t len) const {
    for (const auto &[lo, size] : normal_world_)
        if (addr >= lo && len <= size && addr - lo <= size - len) return true;
    return false;
}

void Kernel::random_fill(uint8_t *out, size_t n) {
    size_t i = 0;
    // Scripted bytes are used up as they are handed out, so a later call continues where this one
    // stopped.
    for (; i < n && !random_script.empty(); ++i) {
        out[i] = random_script.front();
        random_script.erase(random_script.begin());
    }
    // getrandom may deliver less than asked or be interrupted; the loop asks again for the rest,
    // so returning means all n bytes are filled.
    while (i < n) {
        ssize_t got = getrandom(out + i, n - i, 0);
        if (got > 0) i += static_cast<size_t>(got);
    }
}

int32_t Kernel::cfg_getpropval(const uintptr_t a[6]) {
    const char *name = reinterpret_cast<const char *>(a[0]);
    const uint32_t name_len = static_cast<uint32_t>(a[1]);
    auto *buffer = reinterpret_cast<uint8_t *>(a[3]);
    const uint32_t size = static_cast<uint32_t>(a[4]);
    auto *ret_size = reinterpret_cast<uint32_t *>(a[5]);
    // The name length counts its terminator.
    if (name == nullptr || name_len == 0 || name[name_len - 1] != '\0' || buffer == nullptr) return -1;
    // The key leaves out the terminator: a name_len of 5 looks up 4 characters.
    auto it = properties_.find(std::string(name, name_len - 1));
    if (it == properties_.end()) {
        if (ret_size != nullptr) *ret_size = 0;
        return -1;
    }
    const size_t need = kPropertyHeader + it->second.size();
    // Set before the size check, so a caller whose buffer is too small learns the size to retry
    // with.
    if (ret_size != nullptr) *ret_size = static_cast<uint32_t>(need);
    if (size < need) return -1;
    // The first word is the value's length without the header, the second is zero. A 4-byte number
    // therefore reports 4 here and 12 through ret_size.
    const uint32_t header[2] = {static_cast<uint32_t>(it->second.size()), 0};
    std::memcpy(buffer, header, sizeof header);
    std::memcpy(buffer + kPropertyHeader, it->second.data(), it->second.size());
    return 0;
}

// Registering an id again replaces its earlier handler.
void Kernel::register_syscall(int32_t id, SyscallFn fn) { syscalls_[id] = std::move(fn); }

uint64_t Kernel::syscall(App &app, int32_t id, const uintptr_t a[6]) {
    auto it = syscalls_.find(id);
    if (it == syscalls_.end()) return static_cast<uint32_t>(host::kUnknownSyscall);
    return it->second(app, a);
}

namespace {
// Going through uint32_t prevents sign extension: -1 becomes 0x00000000ffffffff, not 64 set bits.
uint64_t result(int32_t r) { return static_cast<uint64_t>(static_cast<uint32_t>(r)); }
}  // namespace

// The calls every boot answers: clock, properties, identity, security
// state and the bandwidth vote (recorded).
void Kernel::register_core_syscalls() {
    // The clock is returned in full 64 bits, so it does not go through result().
    register_syscall(VESK_SYS_UPTIME_MS, [this](App &, const uintptr_t *) { return clock_ms_; });
    register_syscall(VESK_SYS_CFG_GETPROPVAL, [this](App &, const uintptr_t *a) { return result(cfg_getpropval(a)); });
    register_syscall(VESK_SYS_APP_ID, [](App &app, const uintptr_t *a) {
        auto *buf = reinterpret_cast<uint8_t *>(a[0]);
        const uint32_t len = static_cast<uint32_t>(a[1]);
        if (buf == nullptr || len == 0) return result(-1);
        // Stable per application name: FNV-1a, repeated to the asked length.
        uint64_t h = 1469598103934665603ull;
        for (char c : app.name()) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        // Byte i takes bits 8*(i%8) and up, lowest byte first, so with a length of 10 bytes 8 and
        // 9 repeat bytes 0 and 1.
        for (uint32_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(h >> (8 * (i % 8)));
        return result(0);
    });
    register_syscall(VESK_SYS_SECURITY_STATE, [this](App &, const uintptr_t *a) {
        auto *out = reinterpret_cast<uint32_t *>(a[0]);
        if (out == nullptr) return result(-1);
        *out = security_state;
        return result(0);
    });
    register_syscall(VESK_SYS_SET_BANDWIDTH, [this](App &app, const uintptr_t *a) {
        const char *client = reinterpret_cast<const char *>(a[0]);
        const uint32_t len = static_cast<uint32_t>(a[1]);
        // The name is copied by its given length, without looking for a terminator; a null pointer
        // is recorded as an empty name.
        record({app.name(), VESK_SYS_SET_BANDWIDTH, {a[2], a[3]},
                client != nullptr ? std::string(client, len) : std::string()});
        return result(0);
    });
}

}  // namespace vesk::kernel
