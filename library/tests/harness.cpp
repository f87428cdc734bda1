/*
 * Runs the library against static callbacks that carry no user argument and so reach their harness
 * through a thread-local pointer. Construction fills the thread context and makes the harness
 * current; bind() then loads the image and lets the entry call fill root_, which the heap
 * functions and deinit() go through. An opened service carries a static tag as its context, and
 * service_invoke picks the double from that tag and the harness's public fields. A library abort
 * leaves by longjmp to the innermost aborts() call.
 */
#include "harness.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#ifndef BASALT_LIBRARY_PATH
#error "BASALT_LIBRARY_PATH must name the built library"
#endif

namespace vesk::test {

namespace {
// Harnesses nest: each saves the previous value and restores it when destroyed. With A then B,
// destroying A first would leave this pointing at the dead A once B goes.
thread_local BasaltHarness *t_current = nullptr;

// One context per service class; the invoke function reads it back.
struct ServiceTag {
    uint32_t class_id;
};
// Indexed directly by class id, and static so that a context pointer the library keeps outlasts
// the harness that gave it out.
ServiceTag kTags[256];
}  // namespace

BasaltHarness *BasaltHarness::current() { return t_current; }

BasaltHarness::BasaltHarness() : BasaltHarness(BASALT_LIBRARY_PATH) {}

BasaltHarness::BasaltHarness(std::string library_path)
    : library_path_(std::move(library_path)), heap_area_(kHeapSize + 64) {
    for (auto &c : cookie_table_) c = 0xffffffffu;
    for (uint16_t i = 0; i < 5; ++i) slot_stack_[i] = i;
    heap_desc_.cookie_table = cookie_table_;
    heap_desc_.slot_stack = slot_stack_;
    heap_desc_.slot_count = 0;

    tc_.malloc_cb = cb_malloc;
    tc_.free_cb = cb_free;
    tc_.app_name = "tests";
    tc_.get_service_cb = cb_get_service;
    tc_.open_object_cb = cb_open_object;
    tc_.print_cb = cb_print;
    tc_.log_flags = 0x58;
    tc_.yield_interval = 800;
    tc_.yield_value = 50;

    previous_ = t_current;
    t_current = this;
    scope_ = new host::GuestScope(this, &tc_);
}

BasaltHarness::~BasaltHarness() {
    delete scope_;
    t_current = previous_;
}

void BasaltHarness::load() {
    image_ = host::LoadedImage(library_path_);
    entry_fn_ = reinterpret_cast<basalt_entry_fn>(image_.entry());
}

int32_t BasaltHarness::entry_with(basalt_root **slot, basalt_init_args *args) {
    // Loads on first use only, so repeated entry calls reach the same image and its statics;
    // bind() loads anew each time.
    if (entry_fn_ == nullptr) load();
    return entry_fn_(slot, args);
}

int32_t BasaltHarness::entry(basalt_root **slot) {
    basalt_init_args args{};
    args.heap_ctx = &heap_ctx_;
    args.heap_desc = &heap_desc_;
    args.heap_base = heap_area_.data();
    args.heap_size = kHeapSize;
    args.thread_context = &tc_;
    return entry_with(slot, &args);
}

void BasaltHarness::bind() {
    load();
    int32_t r = entry(&root_);
    if (r != 0 || root_ == nullptr) throw std::runtime_error("basalt_entry failed");
}

void BasaltHarness::deinit() { root_->mem_ops->basalt_deinit(root_, &heap_ctx_, &heap_desc_); }

bool BasaltHarness::aborts(const std::function<void()> &fn) {
    std::jmp_buf target;
    std::jmp_buf *saved = abort_target_;
    abort_target_ = &target;
    // The jump buffer lives in this frame, so abort_target_ is put back on both returns, which
    // also lets aborts() nest. longjmp runs no destructors, so objects that need them belong
    // outside fn.
    if (setjmp(target) != 0) {
        abort_target_ = saved;
        return true;
    }
    fn();
    abort_target_ = saved;
    return false;
}

void *BasaltHarness::heap_alloc(uint32_t n) {
    if (root_ == nullptr) return nullptr;
    return root_->mem_ops->basalt_heap_malloc(&heap_ctx_, &heap_desc_, n);
}

void BasaltHarness::heap_free(void *p) {
    if (root_ != nullptr) root_->mem_ops->basalt_heap_free(&heap_ctx_, &heap_desc_, p);
}

uint64_t BasaltHarness::syscall(int32_t id, const uintptr_t args[6]) {
    (void)args;
    syscalls.push_back(id);
    switch (id) {
    case VESK_SYS_ABORT:
        if (abort_target_ != nullptr) {
            host::sanitizer_no_return();
            std::longjmp(*abort_target_, 1);
        }
        ADD_FAILURE() << "the library ended the application outside aborts()";
        std::abort();
    case VESK_SYS_UPTIME_MS:
        return clock_ms;
    default:
        // The 32-bit cast zero-extends the result: a -1 would come back as 0xffffffff, not as 64
        // set bits.
        return static_cast<uint32_t>(host::kUnknownSyscall);
    }
}

void *BasaltHarness::cb_malloc(size_t n) { return t_current->heap_alloc(static_cast<uint32_t>(n)); }
void BasaltHarness::cb_free(void *p) { t_current->heap_free(p); }

vesk_object BasaltHarness::cb_get_service(uint32_t class_id) {
    vesk_object o{nullptr, nullptr};
    cb_open_object(class_id, &o);
    return o;
}

int32_t BasaltHarness::cb_open_object(uint32_t class_id, vesk_object *out) {
    BasaltHarness *h = t_current;
    auto it = h->services_open.find(class_id);
    // The range check guards the kTags index below. A refusal clears both fields, which is all a
    // cb_get_service caller sees, since that function drops the result.
    if (it == h->services_open.end() || !it->second || class_id >= 256) {
        out->invoke = nullptr;
        out->context = nullptr;
        return 1;
    }
    ++h->services_opened;
    kTags[class_id].class_id = class_id;
    out->invoke = service_invoke;
    out->context = &kTags[class_id];
    return 0;
}

void BasaltHarness::cb_print(const char *fmt, va_list ap) {
    char buf[160];
    va_list copy;
    va_copy(copy, ap);
    // Longer lines are cut to 159 characters; a negative n means a formatting error, and nothing
    // is stored then.
    int n = vsnprintf(buf, sizeof buf, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    t_current->lines.emplace_back(buf);
}

int32_t BasaltHarness::service_invoke(void *ctx, uint32_t op, vesk_invoke_arg *args, uint32_t counts) {
    BasaltHarness *h = t_current;
    uint32_t cls = static_cast<ServiceTag *>(ctx)->class_id;
    op &= 0xffff;
    if (op == VESK_OP_RETAIN || op == VESK_OP_RELEASE) return 0;
    auto bytes = [](const vesk_invoke_arg &a) {
        const uint8_t *p = static_cast<const uint8_t *>(a.b.ptr);
        return p == nullptr ? Bytes{} : Bytes(p, p + a.b.size);
    };
    switch (cls) {
    case VESK_CLASS_IRANDOM: {
        if (op != 0 || counts != VESK_COUNTS(0, 1, 0, 0)) return VESK_INVOKE_ERROR_INVALID;
        if (h->random_result != 0) return h->random_result;
        auto *out = static_cast<uint8_t *>(args[0].b.ptr);
        // Signed arithmetic lets a shortfall above the buffer size clamp to zero: 16 bytes asked
        // and 20 short gives -4, then 0.
        int64_t n = static_cast<int64_t>(args[0].b.size) - h->random_short_by;
        if (n < 0) n = 0;
        for (int64_t i = 0; i < n; ++i) {
            if (!h->random_script.empty()) {
                out[i] = h->random_script.front();
                h->random_script.pop_front();
            } else {
                out[i] = h->random_counter++;
            }
        }
        args[0].b.size = static_cast<size_t>(n);
        return 0;
    }
    case VESK_CLASS_IREQUESTSERVICE: {
        if (op != 0 || counts != VESK_COUNTS(2, 1, 0, 0) || args[0].b.size != 4) return VESK_INVOKE_ERROR_INVALID;
        uint32_t id;
        std::memcpy(&id, args[0].b.ptr, 4);
        Request r{id, bytes(args[1]), args[2].b.size};
        // Stored before the lookup, so requests nobody answers are recorded too, with the response
        // capacity as it was before a listener changes it.
        h->requests.push_back(r);
        auto it = h->listeners.find(id);
        if (it == h->listeners.end()) return VESK_INVOKE_ERROR;
        return it->second(r.request, static_cast<uint8_t *>(args[2].b.ptr), args[2].b.size);
    }
    case VESK_CLASS_ICRYPTO: {
        if (op != 1 || counts != VESK_COUNTS(3, 1, 0, 0)) return VESK_INVOKE_ERROR_INVALID;
        // The null flag is kept apart because bytes() turns a null key and a zero-length key into
        // the same empty vector.
        h->kdf_calls.push_back({bytes(args[0]), bytes(args[1]), bytes(args[2]), args[3].b.size,
                                args[0].b.ptr == nullptr});
        if (h->kdf_result != 0) return h->kdf_result;
        auto *out = static_cast<uint8_t *>(args[3].b.ptr);
        for (size_t i = 0; i < args[3].b.size; ++i) out[i] = static_cast<uint8_t>(0xa0 + i);
        // The whole buffer has been written; only the reported size shrinks, and min() stops it
        // wrapping below zero.
        args[3].b.size -= std::min(h->kdf_short_by, args[3].b.size);
        return 0;
    }
    default:
        return VESK_INVOKE_ERROR;
    }
}

}  // namespace vesk::test
