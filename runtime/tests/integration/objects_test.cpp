// The application object, the legacy command object and the invoke loop's
// handling of objects: OPEN, command shapes, reference counts, the release
// turn after returned objects, and the kept-object mask.
#include <cstring>

#include "kernel_fixture.h"
#include "vesk/app_info.h"

namespace vesk::test {
namespace {

using kernel::KCall;
using kernel::make_call;

class ObjectsTest : public KernelTest {
protected:
    int32_t app_op(kernel::App &app, uint32_t op) {
        KCall c = make_call(op, 0);
        return app.app_object()->invoke(c);
    }
};

TEST_F(ObjectsTest, OpenHandsOutTheLegacyObjectOrAsksTheApplication) {
    boot();
    kernel::App &tessera = k->load(TESSERA_IMAGE);
    kernel::App &kest = k->load(KEST_IMAGE);
    int32_t r = -99;
    EXPECT_TRUE(nw->open(kest, 0, &r));
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(nw->open(kest, 0xff00, &r));
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(nw->open(tessera, 0x1234, &r));
    EXPECT_EQ(r, 1);

    // A 3- or 5-byte service id is refused.
    for (size_t n : {3u, 5u}) {
        std::vector<uint8_t> id(n, 0);
        KCall c = make_call(0, VESK_COUNTS(1, 0, 1, 1));
        c.in_buf(0).ptr = id.data();
        c.in_buf(0).size = n;
        EXPECT_EQ(kest.app_object()->invoke(c), VESK_INVOKE_ERROR_INVALID);
    }
    EXPECT_EQ(app_op(kest, 7), VESK_INVOKE_ERROR_INVALID);
}

TEST_F(ObjectsTest, LegacyCommandResultsAndShapes) {
    boot();
    kernel::App &app = load_probe();
    auto cmd = legacy(app);
    ASSERT_TRUE(cmd);
    auto req = arena->alloc(8);
    req.fill(u32le(9) + u32le(0));  // bump a counter
    auto rsp = arena->alloc(16);

    EXPECT_EQ(nw->command(cmd, req, rsp), 0);
    EXPECT_EQ(nw->command(cmd, req, rsp, 1), 1) << "a set flag word does not reach the handler";

    vesk_legacy_cmd_desc d{};
    d.request = reinterpret_cast<uintptr_t>(req.data());
    d.request_len = req.size();
    d.response = reinterpret_cast<uintptr_t>(rsp.data());
    d.response_len = rsp.size();
    std::vector<uint8_t> raw(sizeof d + 1, 0);
    std::memcpy(raw.data(), &d, sizeof d);
    EXPECT_EQ(nw->command_raw(cmd, raw.data(), 35), VESK_INVOKE_ERROR_INVALID);
    EXPECT_EQ(nw->command_raw(cmd, raw.data(), 37), VESK_INVOKE_ERROR_INVALID);
    EXPECT_EQ(nw->command_raw(cmd, raw.data(), 36, 1), VESK_INVOKE_ERROR_INVALID) << "wrong operation";
    EXPECT_EQ(nw->command_raw(cmd, raw.data(), 36, 0, 0x11), VESK_INVOKE_ERROR_INVALID) << "wrong counts";

    // Lengths above 32 bits are cut to their low halves; an address with a
    // high half is refused rather than cut to some other address.
    vesk_legacy_cmd_desc high_len = d;
    high_len.response_len |= 0x100000000ull;
    EXPECT_EQ(nw->command_raw(cmd, &high_len, sizeof high_len), 0);
    vesk_legacy_cmd_desc high_req = d;
    high_req.request |= 0xabcd00000000ull;
    EXPECT_EQ(nw->command_raw(cmd, &high_req, sizeof high_req), VESK_INVOKE_ERROR_INVALID);
    vesk_legacy_cmd_desc high_rsp = d;
    high_rsp.response |= 0x100000000ull;
    EXPECT_EQ(nw->command_raw(cmd, &high_rsp, sizeof high_rsp), VESK_INVOKE_ERROR_INVALID);

    Reply r = probe(app, 8);
    EXPECT_EQ(r.u32(kBumps), 2u) << "the plain and the long-length commands reached the handler, no other";
}

TEST_F(ObjectsTest, TwoRetainsThreeReleasesTearDownOnceOnTheThird) {
    boot();
    kernel::App &app = load_probe();
    EXPECT_EQ(app_op(app, VESK_OP_RETAIN), 0);
    EXPECT_EQ(app_op(app, VESK_OP_RETAIN), 0);
    EXPECT_EQ(probe(app, 8).u32(kRefcount), 3u);
    EXPECT_EQ(app_op(app, VESK_OP_RELEASE), 0);
    EXPECT_EQ(app_op(app, VESK_OP_RELEASE), 0);
    EXPECT_EQ(probe(app, 8).u32(kBound), 1u);
    EXPECT_EQ(app_op(app, VESK_OP_RELEASE), 0);
    Reply r = probe(app, 8);
    EXPECT_EQ(r.u32(kRefcount), 0u);
    EXPECT_EQ(r.u32(kBound), 0u) << "the library was torn down on the third release";
    EXPECT_EQ(app.state(), kernel::AppState::Ready) << "teardown found the heap empty";
}

TEST_F(ObjectsTest, ShutdownRunsTheTeardownHook) {
    boot();
    kernel::App &app = load_probe();
    EXPECT_EQ(app_op(app, VESK_APP_OP_SHUTDOWN), 0);
    Reply r = probe(app, 8);
    EXPECT_EQ(r.u32(kTeardowns), 1u);
    EXPECT_EQ(r.u32(kBound), 1u) << "shutdown alone leaves the library bound";
}

TEST_F(ObjectsTest, ReturnedObjectsAreKeptByTheKernelUntilItDropsThem) {
    boot();
    kernel::App &app = load_probe();
    int32_t r = -1;
    {
        auto svc = nw->open(app, 0x77, &r);
        ASSERT_EQ(r, 0);
        ASSERT_TRUE(svc);
        // The release turn after the OPEN released nothing the kernel kept.
        EXPECT_EQ(probe(app, 8).u32(kObj0), 1u);
    }
    EXPECT_EQ(probe(app, 8).u32(kObj0), 0u) << "dropping the kernel's reference releases the object";

    // A request that fails keeps nothing pending: the next one is dispatched.
    EXPECT_FALSE(nw->open(app, 0x78, &r));
    EXPECT_EQ(r, 5);
    EXPECT_EQ(probe(app, 9).status, 0);
    EXPECT_EQ(probe(app, 8).u32(kBumps), 1u);
}

// A service that keeps input objects 0 and 2 of whatever it is given.
class KeepingService : public kernel::KObject {
public:
    int32_t invoke(KCall &call) override {
        if ((call.op & 0xffff) != 0) return 0;
        kept.push_back(call.in_obj(0).obj);
        kept.push_back(call.in_obj(2).obj);
        call.kept_mask = 0b101;
        return 0;
    }
    std::string kind() const override { return "keeper"; }
    std::vector<kernel::KObjectPtr> kept;
};

TEST_F(ObjectsTest, KeptObjectMaskRetainsExactlyThoseInputs) {
    boot();
    auto keeper = std::make_shared<KeepingService>();
    k->register_service(0x7e, [keeper](kernel::App &) { return keeper; });
    kernel::App &app = load_probe();
    ASSERT_EQ(probe(app, 6).status, 0);
    Reply r = probe(app, 8);
    EXPECT_EQ(r.u32(kObj1), 2u);
    EXPECT_EQ(r.u32(kObj2), 1u);
    EXPECT_EQ(r.u32(kObj3), 2u);
    keeper->kept.clear();  // the kernel lets go: the application hears two releases
    r = probe(app, 8);
    EXPECT_EQ(r.u32(kObj1), 1u);
    EXPECT_EQ(r.u32(kObj3), 1u);
}

}  // namespace
}  // namespace vesk::test
