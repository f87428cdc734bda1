// One loaded application image: its start-up record, its invoke thread with
// strict hand-off (only the caller or the application ever runs), its handle
// table of kernel objects, and its fate (alive, aborted, hung, unloaded).
#pragma once

#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/guest.h"
#include "host/image.h"
#include "kernel/kobject.h"
#include "vesk/app_info.h"

namespace vesk::kernel {

class Kernel;

enum class AppState {
    Loaded,      // image mapped, start-up not run
    StartFailed, // start-up left with a non-zero status or no record
    Ready,       // invoke thread parked in its wait object
    Dead,        // the application ended itself (abort, stack guard, heap)
    Hung,        // an invocation never came back
    Unloaded,
};

const char *to_string(AppState s);

// Result the kernel gives for an invocation of a dead, hung or busy
// application.
constexpr int32_t kInvokeTargetDead = -0x7fff0001;
constexpr int32_t kInvokeTargetBusy = -0x7fff0002;

class App : public host::SyscallHandler {
public:
    App(Kernel &kernel, const std::string &image_path);
    ~App() override;

    // Runs the image's start-up with the given start registers.
    void run_startup(uint32_t r0 = 2, uint32_t r1 = 1);
    // Starts the invoke thread on the announced stack (after a good start-up).
    void start_invoke_thread();
    // START on the entry object with the library entry address.
    int32_t start(uintptr_t library_entry);

    // Delivers one invocation to an object of this application.
    int32_t deliver(const vesk_object &target, KCall &call);
    // The application object handed out by START (null before or after).
    KObjectPtr app_object() const { return app_object_; }
    // For callers that drive START by hand: the object it handed out.
    void adopt_app_object(KObjectPtr obj) { app_object_ = std::move(obj); }
    KObjectPtr entry_object();

    void shutdown_and_unload();

    // Inspection.
    AppState state() const { return state_; }
    const std::string &name() const { return name_; }
    const std::string &image_path() const { return image_path_; }
    int32_t startup_status() const { return startup_status_; }
    bool has_record() const { return has_record_; }
    const vesk_app_info &info() const { return info_; }
    const std::string &metadata() const { return metadata_; }
    const std::string &end_reason() const { return end_reason_; }
    std::vector<std::string> leaks() const { return leaks_; }
    uint32_t stack_guard() const { return guard_; }
    vesk_invoke_loop_record *loop_record() { return record_.get(); }
    size_t handle_count() const { return handles_.size(); }
    uint32_t refs_of(const KObjectPtr &obj) const;
    Kernel &kernel() { return kernel_; }
    bool unloaded() const { return unloaded_; }
    std::weak_ptr<App *> token() const { return self_; }

    // Kernel calls from this application's thread.
    uint64_t syscall(int32_t id, const uintptr_t args[6]) override;

    // Handle table: the application's references to kernel objects.
    uint32_t add_handle(KObjectPtr obj);
    KObjectPtr lookup(uint32_t handle) const;
    bool owns_thread() const;

private:
    friend class WaitObject;
    friend class AppObjectRef;
    friend void on_kill_signal(int);

    struct Handle {
        KObjectPtr obj;
        uint32_t refs = 0;
    };

    void thread_main();
    [[noreturn]] void end_thread(AppState state, const std::string &reason);
    bool wait_for_work();  // on the invoke thread: false when it must leave
    uint64_t invoke_from_app(const uintptr_t a[6]);
    void release_handle(uint32_t handle);
    vesk_object to_app_object(const KObjectPtr &obj, std::vector<uint32_t> &temporaries);
    KObjectPtr from_app_object(const vesk_object &o, bool holds_ref);
    void check_leaks();
    void kill_hung_thread();
    bool run_on_thread(const vesk_object &target, uint32_t op, uint32_t counts);

    Kernel &kernel_;
    std::shared_ptr<App *> self_;
    bool unloaded_ = false;
    bool in_startup_ = false;
    uint32_t startup_r0_ = 2, startup_r1_ = 1;
    bool startup_done_ = false;
    bool go_ = false;
    std::string image_path_;
    std::string name_;
    std::string metadata_;
    host::LoadedImage image_;
    AppState state_ = AppState::Loaded;
    std::string end_reason_;
    int32_t startup_status_ = 0;
    bool has_record_ = false;
    vesk_app_info info_{};
    uint32_t guard_ = 0;

    std::unique_ptr<vesk_invoke_loop_record> record_;
    std::map<uint32_t, Handle> handles_;
    uint32_t next_handle_ = 0x100;
    uint32_t wait_handle_ = 0;
    KObjectPtr app_object_;
    std::vector<std::string> leaks_;

    // Invoke thread and hand-off.
    std::thread thread_;
    std::thread::id thread_id_;
    pthread_t native_thread_{};
    mutable std::mutex m_;
    std::condition_variable cv_;
    // Written under m_; atomic so that either side of a hand-off can watch
    // them for a moment before it sleeps on cv_.
    std::atomic<bool> parked_{false};  // the thread waits in its wait object
    std::atomic<bool> work_{false};    // an invocation is in the record
    std::atomic<bool> quit_{false};    // the wait object answers non-zero
    bool thread_done_ = false;
    bool kill_requested_ = false;
    bool first_wait_ = true;
    sigjmp_buf thread_exit_;
    std::jmp_buf startup_exit_;
};

}  // namespace vesk::kernel
