// The library stubs against a fake root: defaults whenever the root, the
// record or the slot is missing, and unchanged forwarding when bound.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "stub_calls.h"

namespace {

uintptr_t expected_default(const vt_probe &p) {
    if (!p.unbound_is_arg0) return p.unbound;
    uintptr_t args[VT_MAX_ARGS];
    p.args(args);
    return args[0];
}

// Calls every stub in the current state and expects its default, with no
// slot reached.
void expect_all_defaults(const char *state) {
    for (size_t i = 0; i < vt_probe_count(); i++) {
        const vt_probe &p = *vt_probe_at(i);
        SCOPED_TRACE(std::string(p.name) + " with " + state);
        vt_calls_clear();
        uintptr_t r = p.call();
        if (p.returns) {
            EXPECT_EQ(r, expected_default(p));
        }
        EXPECT_EQ(vt_last_call()->count, 0u);
    }
}

class StubTest : public ::testing::Test {
protected:
    void TearDown() override {
        vt_root_install(VT_ROOT_EMPTY);
        vt_tables_reset(0);
    }
};

TEST_F(StubTest, EverySlotWithAStubIsProbed) {
    // Every position of the seven records except D2 (reached through the log
    // front end) and the empty D12, D22, E9, E10.
    const unsigned words[] = {0, 0, 2, 10, 34, 23, 9, 11, 4};
    std::set<std::pair<unsigned, unsigned>> expected, seen;
    for (unsigned record = 2; record <= 8; record++)
        for (unsigned word = 1; word <= words[record]; word++) expected.insert({record, word});
    const std::pair<unsigned, unsigned> no_stub[] = {{4, 2}, {4, 12}, {4, 22}, {5, 9}, {5, 10}};
    for (const auto &skip : no_stub) expected.erase(skip);

    for (size_t i = 0; i < vt_probe_count(); i++) {
        const vt_probe &p = *vt_probe_at(i);
        EXPECT_TRUE(seen.insert({p.record, p.word}).second) << p.name << " probed twice";
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(vt_probe_count(), 88u);
}

TEST_F(StubTest, DefaultsWhenRootRecordOrSlotIsMissing) {
    // Fakes are bound throughout, so a stub that skipped a check would reach one.
    vt_tables_reset(1);
    vt_root_install(VT_ROOT_EMPTY);
    expect_all_defaults("an empty root slot");
    vt_root_install(VT_ROOT_NO_RECORDS);
    expect_all_defaults("no records");

    vt_tables_reset(0);
    vt_root_install(VT_ROOT_TABLES);
    expect_all_defaults("every slot 0");
}

TEST_F(StubTest, EachStubChecksItsOwnSlot) {
    vt_tables_reset(1);
    vt_root_install(VT_ROOT_TABLES);
    for (size_t i = 0; i < vt_probe_count(); i++) {
        const vt_probe &p = *vt_probe_at(i);
        SCOPED_TRACE(p.name);
        p.bind(0);
        vt_calls_clear();
        uintptr_t r = p.call();
        if (p.returns) {
            EXPECT_EQ(r, expected_default(p));
        }
        EXPECT_EQ(vt_last_call()->count, 0u);
        p.bind(1);
    }
}

TEST_F(StubTest, BoundStubsForwardArgumentsAndResultUnchanged) {
    vt_tables_reset(1);
    vt_root_install(VT_ROOT_TABLES);
    for (size_t i = 0; i < vt_probe_count(); i++) {
        const vt_probe &p = *vt_probe_at(i);
        SCOPED_TRACE(p.name);
        vt_calls_clear();
        uintptr_t r = p.call();
        const vt_call &c = *vt_last_call();
        if (p.fixed) {
            // The library leaves these positions empty; whatever sits there
            // is never called.
            EXPECT_EQ(c.count, 0u);
            EXPECT_EQ(r, p.unbound);
            continue;
        }
        ASSERT_EQ(c.count, 1u);
        EXPECT_EQ(c.id, p.record * 64 + p.word) << "reached another slot";
        uintptr_t args[VT_MAX_ARGS];
        unsigned argc = p.args(args);
        ASSERT_EQ(c.argc, argc);
        for (unsigned a = 0; a < argc; a++) EXPECT_EQ(c.args[a], args[a]) << "argument " << a;
        if (p.returns) {
            EXPECT_EQ(r, p.bound());
        }
    }
}

TEST_F(StubTest, RootIsReadAfreshOnEveryCall) {
    vt_tables_reset(1);
    vt_root_install(VT_ROOT_TABLES);
    for (size_t i = 0; i < vt_probe_count(); i++) vt_probe_at(i)->call();
    // Torn down: the same stubs fall back to their defaults at once.
    vt_root_install(VT_ROOT_EMPTY);
    expect_all_defaults("the root slot cleared after use");
}

}  // namespace
