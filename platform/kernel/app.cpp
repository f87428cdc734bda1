/*
 * Runs one application image on a host thread of its own and carries invocations in both
 * directions. The thread goes through start-up, sleeps until start_invoke_thread() releases it,
 * then serves one invocation at a time through a shared record: deliver() fills it,
 * run_on_thread() sets work_ and waits for the thread to park again. Calls made by the application
 * arrive in syscall() and may reach kernel objects through a table of counted handles. The mutex
 * guards the state changes and the hand-off flags, which are also read without it while spinning.
 * Start-up, the start of the invoke thread, deliveries and shutdown must come in that order.
 */
#include "kernel/app.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>

#include "kernel/kernel.h"
#include "kernel/objects.h"

namespace vesk::kernel {

void on_kill_signal(int);

namespace {

// Set by thread_main() so that the signal handler can find its application; it is null on other
// threads, where the signal is ignored.
thread_local App *t_app = nullptr;

constexpr size_t kKernelStackGap = 64 * 1024;  // kernel frames start this far below the thread's base
constexpr int kKillSignal = SIGUSR2;

// Keeps the low 32 bits of a record field, so what the application reports must be addressable
// below 4 GiB.
uintptr_t u32(uint64_t v) { return static_cast<uintptr_t>(static_cast<uint32_t>(v)); }

// How long one side of a hand-off watches for the other before it sleeps:
// first on the CPU, then giving it up to whatever else wants to run at each
// look. An invocation of a piece of work, and the caller's turn between two
// of them, mostly take less: the hand-off then costs no sleep and no
// wake-up, which on a busy machine can take far longer than the work.
constexpr auto kHandOffSpin = std::chrono::microseconds(20);
constexpr auto kHandOffWatch = std::chrono::milliseconds(1);

// True once `ready` holds, false when the watch ran out first.
template <typename Ready>
bool spin_until(Ready ready) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        // The clock is read only every 64th look. Up to 20 us the loop stays on the CPU, from then
        // on it yields at each reading, and after 1 ms it gives up. ready runs without the mutex,
        // so it may read only atomics.
        if (i % 64 != 0) continue;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= kHandOffWatch) return false;
        if (waited >= kHandOffSpin) std::this_thread::yield();
    }
}

void install_kill_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = on_kill_signal;
        sigemptyset(&sa.sa_mask);
        // The handler runs on the alternate stack that thread_main() installs, not on the stack of
        // the interrupted guest code.
        sa.sa_flags = SA_ONSTACK;
        sigaction(kKillSignal, &sa, nullptr);
    });
}

}  // namespace

// A hung invoke thread is stopped by a signal that leaves its guest code.
void on_kill_signal(int) {
    App *a = t_app;
    // Without a request from kill_hung_thread() the signal does nothing. The jump lands at the
    // sigsetjmp in thread_main(), which saved the signal mask and so unblocks the signal again.
    if (a == nullptr || !a->kill_requested_) return;
    host::sanitizer_no_return();
    siglongjmp(a->thread_exit_, 2);
}

const char *to_string(AppState s) {
    switch (s) {
    case AppState::Loaded: return "loaded";
    case AppState::StartFailed: return "start-up failed";
    case AppState::Ready: return "ready";
    case AppState::Dead: return "dead";
    case AppState::Hung: return "hung";
    case AppState::Unloaded: return "unloaded";
    }
    return "?";
}

App::App(Kernel &kernel, const std::string &image_path)
    : kernel_(kernel), self_(std::make_shared<App *>(this)), image_path_(image_path), image_(image_path),
      record_(std::make_unique<vesk_invoke_loop_record>()) {
    std::memset(record_.get(), 0, sizeof *record_);
    install_kill_handler();
}

App::~App() {
    if (!unloaded_) shutdown_and_unload();
}

bool App::owns_thread() const { return std::this_thread::get_id() == thread_id_; }

// ---------------------------------------------------------------- start-up

void App::run_startup(uint32_t r0, uint32_t r1) {
    // Stored before the thread exists, so the thread can read them without the mutex.
    startup_r0_ = r0;
    startup_r1_ = r1;
    thread_ = std::thread([this] { thread_main(); });
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return startup_done_; });
}

void App::start_invoke_thread() {
    std::unique_lock<std::mutex> lk(m_);
    // Does nothing unless start-up succeeded and delivered a record.
    if (state_ != AppState::Loaded || !has_record_) return;
    uint32_t guard;
    kernel_.random_fill(reinterpret_cast<uint8_t *>(&guard), sizeof guard);
    guard_ = guard;
    // The guard must be in place before go_ lets guest code run, since a function compares it on
    // return with the value it saw on entry.
    std::memcpy(reinterpret_cast<void *>(u32(info_.stack_guard)), &guard, sizeof guard);
    // Made before go_ is set, because thread_main() puts this handle into the record as soon as it
    // wakes.
    wait_handle_ = add_handle(std::make_shared<WaitObject>(*this));
    go_ = true;
    cv_.notify_all();
    // A thread that ends before its first park also stops the wait, and the state then does not
    // become Ready.
    cv_.wait(lk, [&] { return parked_ || thread_done_; });
    if (parked_) state_ = AppState::Ready;
}

void App::thread_main() {
    t_app = this;
    thread_id_ = std::this_thread::get_id();
    native_thread_ = pthread_self();

    // Declared before restore and so destroyed after it: the alternate stack is taken out of use
    // before its memory is freed.
    std::vector<uint8_t> alt_stack(64 * 1024);
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    stack_t previous{};
    sigaltstack(&ss, &previous);
    // Put back whatever stack the thread had (the sanitisers own theirs).
    struct RestoreAltStack {
        stack_t s;
        ~RestoreAltStack() { sigaltstack(&s, nullptr); }
    } restore{previous};

    host::GuestState &g = host::guest();
    g.handler = this;
    g.thread_pointer = nullptr;
    // Kernel calls run on this thread's own stack, far enough below this frame not to overwrite
    // it.
    g.kernel_stack_top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - kKernelStackGap;

    in_startup_ = true;
    // Start-up does not return; it comes back here by longjmp, from the exit call or from
    // end_thread().
    if (setjmp(startup_exit_) == 0) vesk_enter_startup(image_.entry(), startup_r0_, startup_r1_);
    in_startup_ = false;

    {
        std::unique_lock<std::mutex> lk(m_);
        startup_done_ = true;
        cv_.notify_all();
        // A failed start-up skips the wait and ends the thread. Otherwise it sleeps until it is
        // released or the application is shut down.
        if (state_ == AppState::Loaded) cv_.wait(lk, [&] { return go_ || quit_; });
        if (!go_ || quit_) {
            thread_done_ = true;
            cv_.notify_all();
            return;
        }
    }

    g.thread_pointer = reinterpret_cast<void *>(u32(info_.thread_context));
    record_->wait.invoke = reinterpret_cast<vesk_invoke_fn>(u32(info_.remote_invoke));
    record_->wait.context = reinterpret_cast<void *>(static_cast<uintptr_t>(wait_handle_));
    // end_thread() lands here with 1 and the kill signal with 2; both skip the block, as the state
    // is already set by then.
    if (sigsetjmp(thread_exit_, 1) == 0) {
        auto entry = reinterpret_cast<void (*)(void *)>(u32(info_.thread_entry));
        // The stack grows downwards, so it is entered at its highest address.
        void *top = reinterpret_cast<void *>(u32(info_.stack_base) + u32(info_.stack_size));
        vesk_call_on_stack(entry, record_.get(), top);
        // The thread entry returned instead of leaving through the kernel.
        std::lock_guard<std::mutex> lk(m_);
        if (state_ == AppState::Ready) {
            state_ = AppState::Dead;
            end_reason_ = "invoke thread returned";
        }
    }
    // Frames left by a jump were never unwound, so the sanitizer's marks on the guest stack are
    // cleared by hand.
    host::sanitizer_unpoison(reinterpret_cast<void *>(u32(info_.stack_base)), u32(info_.stack_size));
    std::lock_guard<std::mutex> lk(m_);
    thread_done_ = true;
    parked_ = false;
    cv_.notify_all();
}

// Leaves guest code for good and does not return. Hung is kept, because the caller that timed out
// has already set it with its reason. The lock has a scope of its own because longjmp runs no
// destructors, and the mutex would stay locked.
void App::end_thread(AppState state, const std::string &reason) {
    {
        std::lock_guard<std::mutex> lk(m_);
        if (state_ != AppState::Hung) {
            state_ = state;
            end_reason_ = reason;
        }
        parked_ = false;
        cv_.notify_all();
    }
    host::sanitizer_no_return();
    if (in_startup_) std::longjmp(startup_exit_, 1);
    siglongjmp(thread_exit_, 1);
}

bool App::wait_for_work() {
    {
        std::lock_guard<std::mutex> lk(m_);
        // Clearing work_ and setting parked_ together is what reports the previous invocation as
        // complete to run_on_thread().
        work_ = false;  // the previous invocation (if any) is complete
        parked_ = true;
    }
    cv_.notify_all();
    spin_until([this] { return work_.load() || quit_.load(); });
    std::unique_lock<std::mutex> lk(m_);
    // Returns at once if the spin saw a flag; otherwise the thread sleeps here.
    cv_.wait(lk, [&] { return work_ || quit_; });
    parked_ = false;
    // Work that is pending when quit_ is set is still served; false means there is nothing left to
    // do.
    return work_;
}

// --------------------------------------------------------------- delivery

bool App::run_on_thread(const vesk_object &target, uint32_t op, uint32_t counts) {
    {
        std::lock_guard<std::mutex> lk(m_);
        // The record may be written because the thread is parked and does not look at it until
        // work_ is set.
        record_->op = op;
        record_->counts = counts;
        std::memcpy(record_->target, &target, sizeof target);
        work_ = true;
    }
    cv_.notify_all();
    // An application that ended instead of parking again is seen below.
    spin_until([this] { return parked_.load() && !work_.load(); });
    std::unique_lock<std::mutex> lk(m_);
    auto timeout = std::chrono::milliseconds(kernel_.config().invoke_timeout_ms);
    bool done = cv_.wait_for(lk, timeout, [&] { return (parked_ && !work_) || state_ != AppState::Ready; });
    if (!done) {
        // Hung is set before the kill so that the ending thread does not replace it. The mutex is
        // released first because kill_hung_thread() takes it itself.
        state_ = AppState::Hung;
        end_reason_ = "invocation did not complete";
        lk.unlock();
        kill_hung_thread();
        return false;
    }
    return state_ == AppState::Ready;
}

int32_t App::deliver(const vesk_object &target, KCall &call) {
    // On its own thread the application would wait for itself until the timeout.
    if (owns_thread()) return kInvokeTargetBusy;  // never two invocations of one application
    {
        std::lock_guard<std::mutex> lk(m_);
        if (state_ != AppState::Ready) return kInvokeTargetDead;
        if (work_ || !parked_) return kInvokeTargetBusy;
    }
    const uint32_t counts = call.counts;
    const unsigned total = VESK_COUNTS_TOTAL(counts);
    // The loops below index call.args by these counts, so the vector must match them exactly.
    if (total > VESK_LOOP_MAX_ARGS || call.args.size() != total) return VESK_INVOKE_ERROR_INVALID;

    // Arguments are ordered as input buffers, output buffers, input objects, output objects. With
    // counts (1, 0, 1, 1), nb and noi are 1: index 0 is a buffer, 1 an input object and 2 an
    // output slot that is cleared.
    const unsigned nb = VESK_COUNTS_BI(counts) + VESK_COUNTS_BO(counts);
    const unsigned noi = VESK_COUNTS_OI(counts);
    std::vector<uint32_t> temporaries;
    for (unsigned i = 0; i < total; ++i) {
        vesk_invoke_arg &e = record_->args[i];
        if (i < nb) {
            e.b.ptr = call.args[i].ptr;
            e.b.size = call.args[i].size;
        } else if (i < nb + noi) {
            e.o = to_app_object(call.args[i].obj, temporaries);
        } else {
            e.o = vesk_object{nullptr, nullptr};
        }
    }

    if (!run_on_thread(target, call.op, counts)) {
        temporaries.clear();  // the application is gone; its table goes with it
        return kInvokeTargetDead;
    }
    // Read now, because the release turn below uses the same record again.
    const int32_t result = record_->result;
    // Output sizes are passed back even when the invocation failed.
    for (unsigned i = VESK_COUNTS_BI(counts); i < nb; ++i) call.args[i].size = record_->args[i].b.size;
    // Drops only the reference made for this call; a handle the application has retained meanwhile
    // stays in the table.
    for (uint32_t h : temporaries) release_handle(h);

    if (result == VESK_INVOKE_OK && VESK_COUNTS_OO(counts) != 0) {
        // The kernel takes over the references the application handed out,
        // so the release turn that follows has nothing left to release.
        for (unsigned i = nb + noi; i < total; ++i) {
            vesk_object o;
            std::memcpy(&o, &record_->args[i], sizeof o);
            call.args[i].obj = from_app_object(o, true);
            record_->args[i].o = vesk_object{nullptr, nullptr};
        }
        // A null target with op 0 makes the release turn. If the application ends in it, the call
        // reports a dead target although the command had succeeded.
        if (!run_on_thread(vesk_object{nullptr, nullptr}, 0, counts)) return kInvokeTargetDead;
    }
    return result;
}

KObjectPtr App::entry_object() {
    vesk_object o{reinterpret_cast<vesk_invoke_fn>(u32(info_.entry_invoke)), nullptr};
    return std::make_shared<AppObjectRef>(self_, o, false);
}

// Passes the library's entry as the first of two 32-bit words, with the environment as input
// object. The object that comes back is the application object, held until shutdown.
int32_t App::start(uintptr_t library_entry) {
    uint32_t words[2] = {static_cast<uint32_t>(library_entry), 0};
    KCall c = make_call(0, VESK_COUNTS(1, 0, 1, 1));
    c.in_buf(0).ptr = words;
    c.in_buf(0).size = sizeof words;
    c.in_obj(0).obj = std::make_shared<EnvironmentObject>(*this);
    int32_t r = entry_object()->invoke(c);
    if (r == VESK_INVOKE_OK) app_object_ = c.out_obj(0).obj;
    return r;
}

// ------------------------------------------------------------ object glue

vesk_object App::to_app_object(const KObjectPtr &obj, std::vector<uint32_t> &temporaries) {
    if (!obj) return vesk_object{nullptr, nullptr};
    // An object of this very application goes back as its own pointer pair, without a handle. Any
    // other object gets a new handle, even if it already has one.
    if (auto *ref = dynamic_cast<AppObjectRef *>(obj.get()); ref != nullptr && ref->app() == this)
        return ref->object();
    uint32_t h = add_handle(obj);
    temporaries.push_back(h);
    return vesk_object{reinterpret_cast<vesk_invoke_fn>(u32(info_.remote_invoke)),
                       reinterpret_cast<void *>(static_cast<uintptr_t>(h))};
}

KObjectPtr App::from_app_object(const vesk_object &o, bool holds_ref) {
    if (o.invoke == nullptr) return nullptr;
    // remote_invoke marks a kernel object, whose context is the handle number; an unknown handle
    // gives null.
    if (reinterpret_cast<uintptr_t>(o.invoke) == u32(info_.remote_invoke))
        return lookup(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(o.context)));
    return std::make_shared<AppObjectRef>(self_, o, holds_ref);
}

uint32_t App::add_handle(KObjectPtr obj) {
    uint32_t h = next_handle_++;
    handles_[h] = Handle{std::move(obj), 1};
    return h;
}

KObjectPtr App::lookup(uint32_t handle) const {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second.obj;
}

// Sums over all handles, since one object can stand behind several.
uint32_t App::refs_of(const KObjectPtr &obj) const {
    uint32_t n = 0;
    for (const auto &[h, e] : handles_)
        if (e.obj == obj) n += e.refs;
    return n;
}

void App::release_handle(uint32_t handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    if (--it->second.refs == 0) {
        KObjectPtr keep = std::move(it->second.obj);  // destroyed after the table is consistent
        handles_.erase(it);
    }
}

// ------------------------------------------------------------ kernel calls

uint64_t App::syscall(int32_t id, const uintptr_t a[6]) {
    switch (id) {
    case VESK_SYS_EXIT_STARTUP: {
        if (!in_startup_) return static_cast<uint32_t>(host::kUnknownSyscall);
        {
            std::lock_guard<std::mutex> lk(m_);
            startup_status_ = static_cast<int32_t>(a[0]);
            // Status 0 without a record is a failure too and ends in the else branch.
            if (startup_status_ == 0 && a[1] != 0) {
                std::memcpy(&info_, reinterpret_cast<const void *>(a[1]), sizeof info_);
                has_record_ = true;
                metadata_.assign(reinterpret_cast<const char *>(u32(info_.metadata)),
                                 static_cast<size_t>(u32(info_.metadata_len)));
                // Picks the value of "n=" from a list separated by semicolons. In
                // "a=1;n=probe;v=2" the second field starts at 4 and ends at 11, so the name is
                // the 5 characters from 6. If the key is repeated, the last one counts.
                for (size_t pos = 0; pos < metadata_.size();) {
                    size_t end = metadata_.find(';', pos);
                    if (end == std::string::npos) end = metadata_.size();
                    if (metadata_.compare(pos, 2, "n=") == 0) name_ = metadata_.substr(pos + 2, end - pos - 2);
                    pos = end + 1;
                }
                // These fields are later used without another check: start_invoke_thread() writes
                // a 4-byte guard, and thread_main() enters thread_entry on the reported stack.
                bool sane = info_.thread_entry != 0 && info_.stack_base != 0 && info_.stack_size != 0 &&
                            info_.thread_context != 0 && info_.thread_context_size == 0x38 &&
                            info_.stack_guard != 0 && info_.stack_guard_size == 4 && info_.remote_invoke != 0;
                if (!sane) {
                    state_ = AppState::StartFailed;
                    end_reason_ = "malformed application-information record";
                }
            } else {
                state_ = AppState::StartFailed;
                end_reason_ = "start-up status " + std::to_string(startup_status_);
            }
        }
        host::sanitizer_no_return();
        std::longjmp(startup_exit_, 1);
    }
    case VESK_SYS_ABORT:
        // end_thread() leaves by a jump, so control does not run into the next case.
        end_thread(AppState::Dead, "abort");
    case VESK_SYS_THREAD_EXIT: {
        std::unique_lock<std::mutex> lk(m_);
        // An exit after quit_ is the normal end. The state stays Ready, which lets shutdown check
        // for leaks; any other exit counts as a death.
        bool leaving = quit_;
        lk.unlock();
        end_thread(leaving ? AppState::Ready : AppState::Dead, leaving ? "" : "thread exit while serving");
    }
    case VESK_SYS_INVOKE_OBJECT:
        return invoke_from_app(a);
    default:
        return kernel_.syscall(*this, id, a);
    }
}

uint64_t App::invoke_from_app(const uintptr_t a[6]) {
    const uint32_t handle = static_cast<uint32_t>(a[0]);
    const uint32_t op = static_cast<uint32_t>(a[1]);
    auto *args = reinterpret_cast<vesk_invoke_arg *>(a[2]);
    const uint32_t counts = static_cast<uint32_t>(a[3]);
    // Result in the low word, mask in the high word: result 0 with mask 2 gives 0x200000000. The
    // cast to uint32_t keeps a negative result from spreading its sign into the mask.
    auto pack = [](int32_t r, uint32_t mask) { return static_cast<uint32_t>(r) | (static_cast<uint64_t>(mask) << 32); };

    // Must come first, as handles_[handle] below would create an entry for an unknown handle.
    if (handles_.find(handle) == handles_.end()) return pack(VESK_INVOKE_ERROR_INVALID, 0);
    if ((op & 0xffff) == VESK_OP_RETAIN) {
        ++handles_[handle].refs;
        return pack(VESK_INVOKE_OK, 0);
    }
    if ((op & 0xffff) == VESK_OP_RELEASE) {
        release_handle(handle);
        return pack(VESK_INVOKE_OK, 0);
    }
    const unsigned total = VESK_COUNTS_TOTAL(counts);
    if ((counts >> 16) != 0 || total > VESK_LOOP_MAX_ARGS || (total != 0 && args == nullptr))
        return pack(VESK_INVOKE_ERROR_INVALID, 0);

    // This reference keeps the object alive even if its handle is released during the call.
    KObjectPtr obj = lookup(handle);
    KCall call = make_call(op, counts);
    call.caller = this;
    const unsigned nb = VESK_COUNTS_BI(counts) + VESK_COUNTS_BO(counts);
    const unsigned noi = VESK_COUNTS_OI(counts);
    for (unsigned i = 0; i < nb; ++i) {
        call.args[i].ptr = args[i].b.ptr;
        call.args[i].size = args[i].b.size;
    }
    for (unsigned i = nb; i < nb + noi; ++i) {
        vesk_object o;
        std::memcpy(&o, &args[i], sizeof o);
        // Not counted yet: the application still owns the reference, and only objects kept by the
        // callee are taken over below.
        call.args[i].obj = from_app_object(o, false);
    }

    int32_t r = obj->invoke(call);

    // Only objects of this application are counted by it for the kernel.
    uint32_t mask = 0;
    // Bit i stands for input object i. If only the second of two is kept and belongs to this
    // application, the mask is 2.
    for (unsigned i = 0; i < noi; ++i) {
        if (!((call.kept_mask >> i) & 1u)) continue;
        if (auto *ref = dynamic_cast<AppObjectRef *>(call.args[nb + i].obj.get()); ref != nullptr && ref->app() == this) {
            ref->set_holds_ref(true);
            mask |= 1u << i;
        }
    }
    for (unsigned i = VESK_COUNTS_BI(counts); i < nb; ++i) args[i].b.size = call.args[i].size;
    if (r == VESK_INVOKE_OK) {
        for (unsigned i = nb + noi; i < total; ++i) {
            const KObjectPtr &out = call.args[i].obj;
            vesk_object o{nullptr, nullptr};
            if (auto *ref = dynamic_cast<AppObjectRef *>(out.get()); ref != nullptr && ref->app() == this) {
                o = ref->object();
                ref->set_holds_ref(false);  // the application counts it again itself
            } else if (out) {
                // The new handle's single reference belongs to the application, which has to
                // release it.
                uint32_t h = add_handle(out);
                o = vesk_object{reinterpret_cast<vesk_invoke_fn>(u32(info_.remote_invoke)),
                                reinterpret_cast<void *>(static_cast<uintptr_t>(h))};
            }
            std::memcpy(&args[i], &o, sizeof o);
        }
    }
    return pack(r, mask);
}

// ------------------------------------------------------------ teardown

void App::kill_hung_thread() {
    std::lock_guard<std::mutex> lk(m_);
    // thread_done_ is set under the same mutex, so a thread that has already left guest code is
    // not signalled. kill_requested_ comes before the signal because the handler tests it.
    if (thread_done_ || !thread_.joinable()) return;
    kill_requested_ = true;
    pthread_kill(native_thread_, kKillSignal);
}

void App::check_leaks() {
    // Long-lived by design: the wait object, the environment, and one
    // object per class the runtime caches (it never releases those).
    static const std::set<uint32_t> kCachedClasses = {17, 12, 15, 11, 43, 16, 28, 48, 45, 20,
                                                      51, 25, 19, 23, 255, 53, 54, 52, 21, 26};
    std::map<uint32_t, int> per_class;
    for (const auto &[h, e] : handles_) {
        if (h == wait_handle_ || dynamic_cast<EnvironmentObject *>(e.obj.get()) != nullptr) continue;
        uint32_t cls = e.obj->service_class();
        // The first handle of a cached class is excused and further ones are reported: two handles
        // of class 17 give one leak.
        if (kCachedClasses.count(cls) != 0 && per_class[cls]++ == 0) continue;
        leaks_.push_back("handle " + std::to_string(h) + " (" + e.obj->kind() + ") refs " + std::to_string(e.refs));
    }
}

void App::shutdown_and_unload() {
    if (unloaded_) return;
    // The shutdown call and the last release need a thread that still serves, so both come before
    // quit_ is set.
    if (state_ == AppState::Ready && app_object_) {
        KCall c = make_call(VESK_APP_OP_SHUTDOWN, 0);
        app_object_->invoke(c);
        app_object_.reset();  // the last release: the library is torn down
    }
    app_object_.reset();
    {
        std::lock_guard<std::mutex> lk(m_);
        quit_ = true;
        cv_.notify_all();
    }
    if (thread_.joinable()) {
        if (state_ == AppState::Hung) kill_hung_thread();
        // After the join no other thread of this application touches its state, so the rest runs
        // without the mutex.
        thread_.join();
    }
    // Only an application that ended normally is checked; one that died or hung had no chance to
    // release its handles.
    if (state_ == AppState::Ready) check_leaks();
    self_.reset();
    handles_.clear();
    if (has_record_) {
        host::sanitizer_unpoison(reinterpret_cast<void *>(u32(info_.stack_base)), u32(info_.stack_size));
    }
    image_.unload();
    unloaded_ = true;
    // Dead, Hung and StartFailed are kept, so the way the application ended can still be read
    // after unloading.
    if (state_ == AppState::Ready || state_ == AppState::Loaded) state_ = AppState::Unloaded;
}

}  // namespace vesk::kernel
