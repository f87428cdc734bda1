// The first invocation: START binds the library, fills the thread context,
// and runs the application's start-up hook; every refused shape binds
// nothing.
#include <cstring>

#include "kernel/objects.h"
#include "basalt/thread_context.h"
#include "kernel_fixture.h"

namespace vesk::test {
namespace {

using kernel::AppState;

class BindingTest : public KernelTest {
protected:
    int32_t start_with(kernel::App &app, const std::vector<uint8_t> &buffer, uint32_t counts = 0x1101) {
        std::vector<uint8_t> copy = buffer;
        kernel::KCall c = kernel::make_call(0, counts);
        if (VESK_COUNTS_BI(counts)) {
            c.in_buf(0).ptr = copy.data();
            c.in_buf(0).size = copy.size();
        }
        if (VESK_COUNTS_OI(counts)) c.in_obj(0).obj = std::make_shared<kernel::EnvironmentObject>(app);
        int32_t r = app.entry_object()->invoke(c);
        if (r == VESK_INVOKE_OK) app.adopt_app_object(c.out_obj(0).obj);
        return r;
    }
    std::vector<uint8_t> entry_words(uint32_t high = 0) {
        return u32le(static_cast<uint32_t>(k->library_entry())) + u32le(high);
    }
};

TEST_F(BindingTest, StartBindsTheLibraryAndFillsTheThreadContext) {
    boot();
    kernel::App &app = load_probe();
    ASSERT_EQ(app.state(), AppState::Ready) << app.end_reason();
    ASSERT_TRUE(app.app_object());
    Reply r = probe(app, 8);
    EXPECT_EQ(r.u32(kBound), 1u);
    EXPECT_EQ(r.u32(kRefcount), 1u);
    EXPECT_EQ(r.u32(kStartups), 1u);
    EXPECT_EQ(r.u32(kLogFlags), 0x58u);
    EXPECT_EQ(r.u32(kYieldInterval), 800u);
    EXPECT_EQ(r.u32(kYieldValue), 50u);

    // The thread context the kernel points at holds the runtime's values.
    const auto *tc = reinterpret_cast<const vesk_thread_context *>(static_cast<uintptr_t>(app.info().thread_context));
    EXPECT_STREQ(tc->app_name, "probe");
    EXPECT_NE(tc->malloc_cb, nullptr);
    EXPECT_NE(tc->print_cb, nullptr);
    EXPECT_EQ(tc->fs_errno, 0);
}

TEST_F(BindingTest, RefusedShapesBindNothing) {
    boot();
    struct Case {
        const char *what;
        std::vector<uint8_t> buffer;
        uint32_t counts;
    } cases[] = {
        {"7-byte buffer", std::vector<uint8_t>(7, 0), 0x1101},
        {"9-byte buffer", std::vector<uint8_t>(9, 0), 0x1101},
        {"no output object", entry_words(), 0x0101},
        {"two input buffers", entry_words(), 0x1102},
    };
    for (const auto &c : cases) {
        kernel::App &app = k->load_unstarted(PROBE_IMAGE);
        ASSERT_EQ(app.state(), AppState::Ready);
        EXPECT_EQ(start_with(app, c.buffer, c.counts), VESK_INVOKE_ERROR_INVALID) << c.what;
        EXPECT_EQ(start_with(app, entry_words()), VESK_INVOKE_OK) << c.what << ": a good START still works";
        k->unload(app);
    }
}

TEST_F(BindingTest, SecondStartIsRefusedAndLeavesTheHeapAlone) {
    boot();
    kernel::App &app = load_probe();
    ASSERT_EQ(probe(app, 2).status, 0);  // one live block
    EXPECT_EQ(start_with(app, entry_words()), VESK_INVOKE_ERROR_INVALID);
    Reply r = probe(app, 8);
    EXPECT_EQ(r.u32(kBound), 1u);
    EXPECT_EQ(r.u32(kStartups), 1u);
    EXPECT_GT(r.u32(kHeapInUse), 0u);
}

TEST_F(BindingTest, LibraryEntryZeroBindsNothing) {
    boot();
    kernel::App &app = k->load_unstarted(PROBE_IMAGE);
    EXPECT_EQ(start_with(app, u32le(0) + u32le(0)), VESK_INVOKE_OK);
    Reply r = probe(app, 8);
    EXPECT_EQ(r.u32(kBound), 0u);
    EXPECT_EQ(r.u32(kStartups), 1u);
    EXPECT_EQ(probe(app, 5, u32le(8) + std::vector<uint8_t>{'h', 'i', 0}).status, 0);
    EXPECT_TRUE(log_texts("probe").empty()) << "nothing is logged before the library is bound";
}

TEST_F(BindingTest, HeapTooSmallForTheTablesHaltsTheFirstInvocation) {
    invoke_timeout_ms = 400;
    boot();
    kernel::App &app = k->load(PROBE_SMALL_HEAP_IMAGE);
    EXPECT_EQ(app.state(), AppState::Hung);
    EXPECT_FALSE(app.app_object());
}

TEST_F(BindingTest, RefusedHeapAreaEndsTheApplication) {
    boot();
    kernel::App &app = k->load(PROBE_REFUSED_HEAP_IMAGE);
    EXPECT_EQ(app.state(), AppState::Dead);
    EXPECT_EQ(app.end_reason(), "abort");
}

}  // namespace
}  // namespace vesk::test
