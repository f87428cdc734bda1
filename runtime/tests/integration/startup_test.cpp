// The start-up contract: registers (2, 1), the application-information
// record, the metadata, and the stack-guard word the kernel writes.
#include <cstring>

#include "kernel_fixture.h"

namespace vesk::test {
namespace {

using kernel::AppState;

class StartupTest : public KernelTest {};

TEST_F(StartupTest, RecordFromTheRightRegisters) {
    boot();
    kernel::App &app = k->load_unstarted(PROBE_IMAGE);
    ASSERT_EQ(app.state(), AppState::Ready) << app.end_reason();
    EXPECT_EQ(app.startup_status(), 0);
    ASSERT_TRUE(app.has_record());

    // Every word holds a 32-bit value in its low half.
    const auto *w = reinterpret_cast<const uint64_t *>(&app.info());
    EXPECT_EQ(w[0], 0u);
    for (int i = 1; i < 14; ++i) EXPECT_EQ(w[i] >> 32, 0u) << "word " << i;
    for (int i : {1, 2, 4, 5, 7, 8, 10, 12}) EXPECT_NE(w[i], 0u) << "word " << i;
    EXPECT_EQ(w[3], 0x8000u);
    EXPECT_EQ(w[6], 4096u);
    EXPECT_EQ(w[11], 0x38u);
    EXPECT_EQ(w[13], 4u);
    EXPECT_EQ(w[9], std::strlen("n=probe;p=b:0;s=77"));
    EXPECT_EQ(app.metadata(), "n=probe;p=b:0;s=77");
    EXPECT_EQ(app.name(), "probe");

    // The kernel's guard value sits where the record says.
    uint32_t guard;
    std::memcpy(&guard, reinterpret_cast<const void *>(static_cast<uintptr_t>(w[12])), 4);
    EXPECT_EQ(guard, app.stack_guard());
}

TEST_F(StartupTest, OtherRegisterPairsLeaveWithMinus34) {
    boot();
    const std::pair<uint32_t, uint32_t> pairs[] = {{1, 2}, {2, 0}, {0, 1}, {3, 1}};
    for (auto [r0, r1] : pairs) {
        kernel::App app(*k, PROBE_IMAGE);
        app.run_startup(r0, r1);
        EXPECT_EQ(app.startup_status(), -34) << r0 << "," << r1;
        EXPECT_FALSE(app.has_record());
        EXPECT_EQ(app.state(), AppState::StartFailed);
        app.shutdown_and_unload();
    }
}

TEST_F(StartupTest, MetadataOfBothApplications) {
    boot();
    kernel::App &tessera = k->load(TESSERA_IMAGE);
    kernel::App &kest = k->load(KEST_IMAGE);
    EXPECT_EQ(tessera.metadata(), "n=tessera;p=b:9aa408f709;s=ff00");
    EXPECT_EQ(kest.metadata(), "m=x;n=kest;p=b:9ba618ff2d701");
    EXPECT_EQ(tessera.name(), "tessera");
    EXPECT_EQ(kest.name(), "kest");
    // The stack region is followed directly by the heap area.
    for (kernel::App *a : {&tessera, &kest}) EXPECT_EQ(a->info().stack_size, 0x8000u);
}

}  // namespace
}  // namespace vesk::test
