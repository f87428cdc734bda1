// A minimal application around a freshly loaded basalt: it owns the thread
// context, the heap area and descriptor, answers the kernel calls the
// library makes (abort, uptime), and offers the service objects the library
// opens (random, request service, crypto) as scriptable test doubles.
//
// Used by the library's tests in both builds.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "basalt/tables.h"
#include "host/guest.h"
#include "host/image.h"
#include "basalt/thread_context.h"
#include "testing/bytes.h"

namespace vesk::test {

using Bytes = std::vector<uint8_t>;

class BasaltHarness : public host::SyscallHandler {
public:
    static constexpr uint32_t kHeapSize = 0x30000;

    BasaltHarness();
    // Same, over another build of the library (the test-only trampoline twin).
    explicit BasaltHarness(std::string library_path);
    ~BasaltHarness() override;

    // Loads the library afresh (each harness sees fresh statics).
    void load();
    // Fills the argument block over this harness's heap and calls basalt_entry.
    int32_t entry(basalt_root **slot);
    int32_t entry_with(basalt_root **slot, basalt_init_args *args);
    // load() + entry() expecting 0; routes the thread context's allocation
    // callbacks into the bound heap.
    void bind();
    // basalt_deinit through the table (with the harness's heap).
    void deinit();

    // Runs fn; true when the library ended the application (kernel abort).
    bool aborts(const std::function<void()> &fn);

    basalt_root *root() const { return root_; }
    basalt_root **root_slot() { return &root_; }
    basalt_mem_ops *mem() const { return root_->mem_ops; }
    basalt_platform_ops *platform() const { return root_->platform_ops; }

    vesk_thread_context &tc() { return tc_; }
    basalt_heap_ctx &heap_ctx() { return heap_ctx_; }
    basalt_heap_desc &heap_desc() { return heap_desc_; }
    uint8_t *heap_area() { return heap_area_.data(); }
    basalt_entry_fn entry_fn() const { return entry_fn_; }

    // Allocation through the bound heap (what the runtime's callbacks do).
    void *heap_alloc(uint32_t n);
    void heap_free(void *p);

    // Kernel side.
    uint64_t clock_ms = 1000;
    uint64_t syscall(int32_t id, const uintptr_t args[6]) override;
    std::vector<int32_t> syscalls;

    // Log lines the print callback produced.
    std::vector<std::string> lines;

    // Service doubles. A class missing from `services_open` is unavailable.
    std::map<uint32_t, bool> services_open{{11, true}, {17, true}, {48, true}};
    int services_opened = 0;

    // IRandom: bytes from `random_script` first, then a counter stream.
    std::deque<uint8_t> random_script;
    int32_t random_result = 0;             // invoke result
    int64_t random_short_by = 0;           // deliver this many bytes fewer
    uint8_t random_counter = 0x5a;

    // IRequestService: listener id -> handler(request, response) -> invoke result.
    // The handler may rewrite response_len (the reply size the library sees).
    using Listener = std::function<int32_t(const Bytes &request, uint8_t *response, size_t &response_len)>;
    std::map<uint32_t, Listener> listeners;
    struct Request {
        uint32_t listener;
        Bytes request;
        size_t response_len;
    };
    std::vector<Request> requests;

    // ICrypto operation 1.
    struct KdfCall {
        Bytes key, label, context;
        size_t out_len;
        bool key_null;
    };
    std::vector<KdfCall> kdf_calls;
    int32_t kdf_result = 0;
    size_t kdf_short_by = 0;  // report this many bytes fewer than asked

    static BasaltHarness *current();

private:
    static void *cb_malloc(size_t n);
    static void cb_free(void *p);
    static vesk_object cb_get_service(uint32_t class_id);
    static int32_t cb_open_object(uint32_t class_id, vesk_object *out);
    static void cb_print(const char *fmt, va_list ap);
    static int32_t service_invoke(void *ctx, uint32_t op, vesk_invoke_arg *args, uint32_t counts);

    std::string library_path_;
    host::LoadedImage image_;
    basalt_entry_fn entry_fn_ = nullptr;
    basalt_root *root_ = nullptr;
    vesk_thread_context tc_{};
    basalt_heap_ctx heap_ctx_{};
    basalt_heap_desc heap_desc_{};
    uint32_t cookie_table_[5];
    uint16_t slot_stack_[5];
    std::vector<uint8_t> heap_area_;
    std::jmp_buf *abort_target_ = nullptr;
    host::GuestScope *scope_ = nullptr;
    BasaltHarness *previous_ = nullptr;
};

// Fixture with a bound library.
class BoundBasalt : public ::testing::Test {
protected:
    void SetUp() override { h.bind(); }
    BasaltHarness h;
};

}  // namespace vesk::test
