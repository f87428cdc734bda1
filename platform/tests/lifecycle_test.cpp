// An application's life under the stand-in: log lines out through the
// environment, abort and stack-guard ends that the test process survives, a
// hung invocation, teardown with the heap checked, reloads with fresh
// statics, and images side by side.
#include <string>

#include "kernel_fixture.h"

namespace vesk::test {
namespace {

using kernel::AppState;

class LifecycleTest : public KernelTest {
protected:
    Reply log(kernel::App &app, uint32_t level, const std::string &text) {
        std::vector<uint8_t> payload = u32le(level) + std::vector<uint8_t>(text.begin(), text.end());
        payload.push_back(0);
        return probe(app, 5, payload, 16);
    }
};

TEST_F(LifecycleTest, LogLinesReachTheEnvironmentFormattedAndCut) {
    boot();
    kernel::App &app = load_probe();
    // Lines logged while loading would upset the count of two below.
    k->clear_logs();
    log(app, VESK_LOG_INFO, "dropped by the mask");
    // The probe passes its text as an argument to "%s", so these conversions must come out as
    // plain characters.
    log(app, VESK_LOG_ERROR, "100% done %s %n");
    log(app, VESK_LOG_FATAL, std::string(300, 'y'));
    auto lines = log_texts("probe");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<8>probe: 100% done %s %n");
    // The message is cut at 119 characters before the library sees it.
    EXPECT_EQ(lines[1], "<16>probe: " + std::string(119, 'y'));
}

TEST_F(LifecycleTest, EndingsTheTestProcessSurvives) {
    boot();
    struct Case {
        const char *what;
        uint32_t cmd;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"abort", 3, {}},
        {"stack smashed past its guard", 4, u32le(64)},
    };
    for (const auto &c : cases) {
        // Each case ends its application, so the next one needs a new load.
        kernel::App &app = load_probe();
        Reply r = probe(app, c.cmd, c.payload);
        EXPECT_EQ(r.invoke_result, kernel::kInvokeTargetDead) << c.what;
        EXPECT_EQ(app.state(), AppState::Dead) << c.what;
        EXPECT_EQ(app.end_reason(), "abort") << c.what;
        EXPECT_EQ(probe(app, 9).invoke_result, kernel::kInvokeTargetDead) << c.what << ": nothing follows";
        k->unload(app);
    }
    // A guard-sized write is harmless.
    kernel::App &app = load_probe();
    // The probe's buffer is 16 bytes long, so this fills it exactly, while the 64 above runs 48
    // bytes past it.
    EXPECT_EQ(probe(app, 4, u32le(16)).status, 0);
    EXPECT_EQ(app.state(), AppState::Ready);
}

TEST_F(LifecycleTest, HungInvocationIsCutOff) {
    // config() reads the timeout during boot(), so setting it later would leave this kernel on the
    // default of 20000.
    invoke_timeout_ms = 300;
    boot();
    kernel::App &app = load_probe();
    Reply r = probe(app, 7);
    EXPECT_EQ(r.invoke_result, kernel::kInvokeTargetDead);
    EXPECT_EQ(app.state(), AppState::Hung);
    k->unload(app);
    // The reference is still read after unload(), here and in the tests below, to see how the
    // application ended.
    EXPECT_TRUE(app.unloaded());
}

TEST_F(LifecycleTest, UnloadTearsDownInOrderWithNoLeaks) {
    boot();
    kernel::App &app = load_probe();
    // A 36-byte response leaves 32 bytes after the status for random data.
    EXPECT_EQ(probe(app, 10, {}, 36).status, 0);  // opens and caches IRandom
    k->unload(app);
    EXPECT_EQ(app.state(), AppState::Unloaded) << app.end_reason();
    // front() is evaluated only when the check fails, which means the list has an entry; on
    // success the message is never built.
    EXPECT_TRUE(app.leaks().empty()) << app.leaks().front();
}

TEST_F(LifecycleTest, TeardownWithBytesStillInUseEndsTheApplication) {
    boot();
    kernel::App &app = load_probe();
    // Command 2 allocates 24 bytes and drops the pointer, so nothing can free them before the
    // teardown.
    ASSERT_EQ(probe(app, 2).status, 0);
    k->unload(app);
    EXPECT_EQ(app.state(), AppState::Dead);
    EXPECT_EQ(app.end_reason(), "abort");
}

TEST_F(LifecycleTest, EveryLoadStartsWithFreshStatics) {
    boot();
    kernel::App &first = load_probe();
    probe(first, 9);
    probe(first, 9);
    // The counter is a global of the probe image, so two commands in one load add up to 2.
    EXPECT_EQ(probe(first, 8).u32(kBumps), 2u);
    k->unload(first);
    kernel::App &second = load_probe();
    EXPECT_EQ(probe(second, 8).u32(kBumps), 0u);
    // The startup hook counts itself in a global too; 1 shows that it ran once for this load and
    // that the first load's count did not carry over.
    EXPECT_EQ(probe(second, 8).u32(kStartups), 1u);
}

TEST_F(LifecycleTest, ImagesSideBySide) {
    boot();
    kernel::App &tessera = k->load(TESSERA_IMAGE);
    kernel::App &kest = k->load(KEST_IMAGE);
    kernel::App &probe_app = load_probe();
    ASSERT_EQ(tessera.state(), AppState::Ready);
    ASSERT_EQ(kest.state(), AppState::Ready);
    EXPECT_EQ(probe(probe_app, 9).status, 0);

    auto req = arena->alloc(4);
    req.put_u32(0, 0x200);
    auto rsp = arena->alloc(16);
    EXPECT_EQ(nw->command(legacy(tessera), req, rsp), 0);
    EXPECT_NE(rsp.i32(0), 0) << "tessera answers through its response";

    // kest widens its log mask to 0x1f at start-up, so its level-1 lines show.
    bool kest_init = false;
    for (const auto &t : log_texts("kest")) kest_init |= t == "<1>kest: \"Kest service Init \"";
    EXPECT_TRUE(kest_init);

    k->unload_all();
    for (kernel::App *a : {&tessera, &kest, &probe_app}) {
        EXPECT_EQ(a->state(), AppState::Unloaded) << a->name() << ": " << a->end_reason();
        EXPECT_TRUE(a->leaks().empty()) << a->name();
    }
}

}  // namespace
}  // namespace vesk::test
