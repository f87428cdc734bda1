// The stand-in for the trusted-execution-environment kernel: one boot of the
// simulated device. It maps the library, loads application images, enters
// them with the start registers, delivers invocations on each image's invoke
// thread and answers every kernel call through one gate.
//
// Persistent device state lives under the state directory; everything else
// (clock, property table, loaded images) starts fresh at each boot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/image.h"
#include "kernel/faults.h"
#include "kernel/kobject.h"

namespace vesk::kernel {

struct KernelConfig {
    std::filesystem::path state_dir;
    std::string library_path;
    // How long the kernel waits for an invocation before calling the
    // application hung.
    unsigned invoke_timeout_ms = 20000;
    bool echo_logs = false;  // also print every log line on stderr
    // false: log lines are only echoed and calls are not recorded, so a host
    // that runs long commands and reads neither keeps its memory bounded.
    bool keep_history = true;
};

struct LogLine {
    std::string app;
    std::string text;
};

// A normal-world listener behind IRequestService: returns the invoke result
// and may shorten the response (response_len) to what it produced.
using Listener = std::function<int32_t(App &caller, const std::vector<uint8_t> &request, uint8_t *response,
                                       size_t &response_len)>;

// Opens a platform service of a class for an application; null: no such service.
using ServiceFactory = std::function<KObjectPtr(App &caller)>;

// Answers one kernel call id for the calling application (64-bit result).
using SyscallFn = std::function<uint64_t(App &caller, const uintptr_t args[6])>;

class Kernel {
public:
    explicit Kernel(KernelConfig config);
    ~Kernel();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;

    // Loads and starts an image: start-up, invoke thread, then START with
    // the library entry address. The returned app may have failed at any
    // step; its state says which.
    App &load(const std::string &image_path);
    // Start-up only: no START, so tests can drive the entry object by hand.
    App &load_unstarted(const std::string &image_path);
    void unload(App &app);
    void unload_all();
    const std::vector<std::unique_ptr<App>> &apps() const { return apps_; }
    App *find(const std::string &name);

    uintptr_t library_entry() const { return library_.entry(); }

    // Virtual clock (milliseconds since boot).
    uint64_t uptime_ms() const { return clock_ms_; }
    void advance_clock(uint64_t ms) { clock_ms_ += ms; }
    void set_clock(uint64_t ms) { clock_ms_ = ms; }

    // Per-boot property table read through VESK_SYS_CFG_GETPROPVAL.
    void set_property(const std::string &name, uint32_t value);
    void set_property(const std::string &name, const std::string &text);
    void remove_property(const std::string &name);
    // A text property as set (its terminator dropped); nothing when unset.
    std::optional<std::string> text_property(const std::string &name) const;
    // Applications the SOTER service hands its attestation key to, unless a
    // test or host sets soter_attk_clients otherwise: the peer test image.
    static constexpr const char *kDefaultSoterAttkClients = "soter_peer";

    uint32_t security_state = 0;

    // Fault plans consulted by every service, listener and device.
    Faults faults;

    // Platform services and listeners.
    void register_service(uint32_t class_id, ServiceFactory factory);
    void remove_service(uint32_t class_id);
    KObjectPtr open_service(App &caller, uint32_t class_id);
    void register_listener(uint32_t id, Listener listener);
    void remove_listener(uint32_t id);
    int32_t request_listener(App &caller, uint32_t id, const std::vector<uint8_t> &request, uint8_t *response,
                             size_t &response_len);

    // What the environment received and what the kernel saw.
    void log(const std::string &app, const std::string &text);
    std::vector<LogLine> logs() const;
    void clear_logs();
    struct Recorded {
        std::string app;
        int32_t id;
        std::vector<uintptr_t> args;
        std::string text;
    };
    std::vector<Recorded> recorded;  // bandwidth votes, yields, ...
    void record(Recorded r);          // into `recorded`, when history is kept

    // What went wrong with a device behind the kernel calls, in words, for
    // whoever hosts the stand-in to tell a person: `damaged` when the medium
    // holds something it never wrote (a file of the wrong size, one that is
    // missing), else it failed (an I/O error, a planned fault).
    struct DeviceFailure {
        bool damaged = false;
        std::string what;  // "rpmb/4b4d5442/00000010 is 100 bytes, not 512"
    };
    void device_failed(bool damaged, const std::string &what);
    std::vector<DeviceFailure> device_failures() const;

    const KernelConfig &config() const { return config_; }
    uint64_t syscall(App &app, int32_t id, const uintptr_t args[6]);
    // Each device or service area registers the kernel calls it answers.
    void register_syscall(int32_t id, SyscallFn fn);

    // Normal-world memory (the client's arena): what IMemoryRange accepts
    // and what shared buffers may cover.
    void add_normal_world_range(uintptr_t lo, size_t len);
    bool is_normal_world(uint64_t addr, uint64_t len) const;

    // Random bytes for services; scripted bytes first, then real randomness.
    std::vector<uint8_t> random_script;
    void random_fill(uint8_t *out, size_t n);

private:
    App &create(const std::string &image_path);
    void register_core_syscalls();
    int32_t cfg_getpropval(const uintptr_t a[6]);

    KernelConfig config_;
    host::LoadedImage library_;
    std::vector<std::unique_ptr<App>> apps_;
    uint64_t clock_ms_ = 0;
    std::map<std::string, std::vector<uint8_t>> properties_;
    std::map<uint32_t, ServiceFactory> services_;
    std::map<uint32_t, Listener> listeners_;
    std::map<int32_t, SyscallFn> syscalls_;
    std::vector<std::pair<uintptr_t, size_t>> normal_world_;
    mutable std::mutex log_mutex_;
    std::vector<LogLine> logs_;
    std::vector<DeviceFailure> device_failures_;
};

}  // namespace vesk::kernel
