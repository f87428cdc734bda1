// Crash consistency: every operation is run again and again with the power
// cut after its first n medium writes (n = 0, 1, 2, ... until it runs
// uncut), once with the cut write lost whole and once with it torn. After a
// reboot the objects must hold their old state or their new one, the index
// must list as many objects as that state has, the version table must carry
// the index's version, the heap must be back at its baseline, no remove may
// name a folder, and the independent reader must parse every file the
// store relies on.
#include <functional>
#include <map>

#include "objstore_fixture.h"
#include "stored_files.h"

namespace vesk::test {
namespace {

using namespace objstore_probe;
using Objects = std::map<std::string, Bytes>;
namespace fs = std::filesystem;

constexpr size_t kTornBytes = 1000;
constexpr uint32_t kListenerRemove = 2;

struct CrashCase {
    const char *name;
    std::function<void(ObjstoreTest &)> setup;  // builds the old state
    std::function<void(ObjstoreTest &)> act;    // the operation under the cut
    Objects before, after;
    std::vector<Objects> also;  // further states the operation may leave (noted with the case)
};

class Crash : public ObjstoreTest {
protected:
    void TearDown() override {
        ObjstoreTest::TearDown();
        fs::remove_all(snapshot());
    }
    fs::path snapshot() const { return state_dir.string() + ".snapshot"; }

    void stop() {
        nw.reset();
        if (k) k->unload_all();
        k.reset();
    }

    // Every object the case knows, as the store gives it back.
    Objects observe(const CrashCase &c) {
        Objects seen;
        std::vector<std::string> ids;
        for (const Objects *s : {&c.before, &c.after})
            for (const auto &[id, bytes] : *s) ids.push_back(id);
        for (const Objects &s : c.also)
            for (const auto &[id, bytes] : s) ids.push_back(id);
        for (const std::string &id : ids) {
            if (seen.count(id)) continue;
            Opened o = open(id, TEE_DATA_FLAG_ACCESS_READ);
            if (o.rc == TEE_ERROR_ITEM_NOT_FOUND) continue;
            EXPECT_EQ(o.rc, TEE_SUCCESS) << id;
            if (o.rc != TEE_SUCCESS) continue;
            seen[id] = read_all(o.handle);
            EXPECT_EQ(close(o.handle), TEE_SUCCESS);
        }
        return seen;
    }

    void no_folder_removed(const std::string &when) {
        for (const auto &t : traffic()) {
            if (t.command != kListenerRemove) continue;
            EXPECT_NE(t.status, 21u) << when << ": a remove named a folder: " << t.path;
            EXPECT_NE(t.path.back(), '/') << when << ": " << t.path;
            EXPECT_NE(t.path, "/persist/data/objstore_probe") << when;
        }
    }

    // One run with the cut after n writes; true when the operation ran uncut.
    bool run(const CrashCase &c, unsigned n, std::optional<size_t> torn) {
        const std::string where = std::string(c.name) + " n=" + std::to_string(n) + (torn ? " torn" : "");
        SCOPED_TRACE(where);
        fs::remove_all(state_dir);
        fs::copy(snapshot(), state_dir, fs::copy_options::recursive);
        start();
        const uint32_t baseline = heap().first;
        k->faults.power_cut_after_all(n, torn);
        c.act(*this);
        const bool cut = k->faults.power_was_cut();
        k->faults.clear();
        EXPECT_EQ(heap().first, baseline) << "the heap is not back at its baseline";
        no_folder_removed(where);

        reboot();
        const Objects seen = observe(c);
        bool known = seen == c.before || seen == c.after;
        for (const Objects &s : c.also) known = known || seen == s;
        EXPECT_TRUE(known) << "a third state";
        if (!cut) {
            EXPECT_EQ(seen, c.after) << "the uncut run did not reach the new state";
        }
        EXPECT_EQ(list_ids().size(), seen.size()) << "the index lists another number of objects";
        EXPECT_EQ(heap().first, baseline);
        no_folder_removed(where + " recovery");

        const StoredState st = StoredFiles(state_dir, kProbeName).read();
        for (const std::string &p : st.problems) ADD_FAILURE() << p;
        if (st.index_found) {
            EXPECT_EQ(st.index_version, st.table_version) << "index and version table differ";
        }
        Objects stored;
        for (const auto &[id, o] : st.objects) stored[id] = o.data;
        EXPECT_EQ(stored, seen) << "the independent reader finds other contents";
        return !cut;
    }

    void loop(const CrashCase &c) {
        fs::remove_all(state_dir);
        start();
        if (c.setup) c.setup(*this);
        stop();
        fs::remove_all(snapshot());
        fs::copy(state_dir, snapshot(), fs::copy_options::recursive);
        for (unsigned n = 0;; ++n) {
            ASSERT_LT(n, 64u) << c.name << " never ran uncut";
            const bool whole = run(c, n, std::nullopt);
            run(c, n, kTornBytes);
            if (::testing::Test::HasFailure()) return;
            if (whole) break;
        }
    }
};

const Bytes kA = pattern(10000, 11), kB = pattern(6000, 12), kTail = pattern(5000, 13);

void make(ObjstoreTest &t, const std::string &id, const Bytes &first, const Bytes &rest = {}) {
    auto o = t.create(id, kAll);
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    ASSERT_EQ(t.write(o.handle, first), TEE_SUCCESS);
    if (!rest.empty()) {
        ASSERT_EQ(t.write(o.handle, rest), TEE_SUCCESS);
    }
    ASSERT_EQ(t.close(o.handle), TEE_SUCCESS);
}

// kA in 4096-byte segments: the first write fixes the segment size.
void make_a(ObjstoreTest &t) { make(t, "a", Bytes(kA.begin(), kA.begin() + 4096), Bytes(kA.begin() + 4096, kA.end())); }

Bytes with(Bytes base, size_t at, const Bytes &part) {
    if (base.size() < at + part.size()) base.resize(at + part.size(), 0);
    std::copy(part.begin(), part.end(), base.begin() + static_cast<std::ptrdiff_t>(at));
    return base;
}

void change(ObjstoreTest &t, const std::string &id, const std::function<void(ObjstoreTest &, uint32_t)> &f) {
    auto o = t.open(id, kAll);
    if (o.rc != TEE_SUCCESS) return;  // a cut open may fail; the check after the reboot judges
    f(t, o.handle);
    t.close(o.handle);
}

std::vector<CrashCase> cases() {
    std::vector<CrashCase> cs;
    cs.push_back({"first use", nullptr, [](ObjstoreTest &t) {
                      auto o = t.create("a", kAll);
                      if (o.rc == TEE_SUCCESS) t.close(o.handle);
                  },
                  {}, {{"a", {}}}, {}});
    cs.push_back({"create", make_a, [](ObjstoreTest &t) {
                      auto o = t.create("b", kAll);
                      if (o.rc == TEE_SUCCESS) t.close(o.handle);
                  },
                  {{"a", kA}}, {{"a", kA}, {"b", {}}}, {}});
    // Created with data: the object may also come back present and empty
    // (its entry was listed before its data was written).
    cs.push_back({"create with data", make_a, [](ObjstoreTest &t) {
                      auto o = t.create("b", kAll, kB);
                      if (o.rc == TEE_SUCCESS) t.close(o.handle);
                  },
                  {{"a", kA}}, {{"a", kA}, {"b", kB}}, {{{"a", kA}, {"b", {}}}}});
    cs.push_back({"write", make_a,
                  [](ObjstoreTest &t) {
                      change(t, "a", [](ObjstoreTest &u, uint32_t h) {
                          u.seek(h, 2000, TEE_DATA_SEEK_SET);
                          u.write(h, kTail);
                      });
                  },
                  {{"a", kA}}, {{"a", with(kA, 2000, kTail)}}, {}});
    cs.push_back({"zero extension", [](ObjstoreTest &t) { make(t, "a", Bytes(kA.begin(), kA.begin() + 5000)); },
                  [](ObjstoreTest &t) {
                      change(t, "a", [](ObjstoreTest &u, uint32_t h) {
                          u.seek(h, 13000, TEE_DATA_SEEK_SET);
                          u.write(h, Bytes(10, 0x5a));
                      });
                  },
                  {{"a", Bytes(kA.begin(), kA.begin() + 5000)}},
                  {{"a", with(Bytes(kA.begin(), kA.begin() + 5000), 13000, Bytes(10, 0x5a))}}, {}});
    cs.push_back({"truncate grow", [](ObjstoreTest &t) { make(t, "a", Bytes(kA.begin(), kA.begin() + 5000)); },
                  [](ObjstoreTest &t) { change(t, "a", [](ObjstoreTest &u, uint32_t h) { u.truncate(h, 12000); }); },
                  {{"a", Bytes(kA.begin(), kA.begin() + 5000)}},
                  {{"a", with(Bytes(kA.begin(), kA.begin() + 5000), 5000, Bytes(7000, 0))}}, {}});
    cs.push_back({"truncate shrink", make_a,
                  [](ObjstoreTest &t) { change(t, "a", [](ObjstoreTest &u, uint32_t h) { u.truncate(h, 3000); }); },
                  {{"a", kA}}, {{"a", Bytes(kA.begin(), kA.begin() + 3000)}}, {}});
    // The whole content replaced in one change, shorter and longer than it was.
    cs.push_back({"replace shrink", make_a,
                  [](ObjstoreTest &t) { change(t, "a", [](ObjstoreTest &u, uint32_t h) { u.replace(h, kB); }); },
                  {{"a", kA}}, {{"a", kB}}, {}});
    cs.push_back({"replace grow", [](ObjstoreTest &t) { make(t, "a", kB); },
                  [](ObjstoreTest &t) { change(t, "a", [](ObjstoreTest &u, uint32_t h) { u.replace(h, kA); }); },
                  {{"a", kB}}, {{"a", kA}}, {}});
    cs.push_back({"close and delete",
                  [](ObjstoreTest &t) {
                      make_a(t);
                      make(t, "b", kB);
                  },
                  [](ObjstoreTest &t) {
                      auto o = t.open("a", kAll);
                      if (o.rc == TEE_SUCCESS) t.close_delete(o.handle);
                  },
                  {{"a", kA}, {"b", kB}}, {{"b", kB}}, {}});
    cs.push_back({"rename",
                  [](ObjstoreTest &t) {
                      make_a(t);
                      make(t, "b", kB);
                  },
                  [](ObjstoreTest &t) {
                      auto o = t.open("a", kAll);
                      if (o.rc != TEE_SUCCESS) return;
                      t.rename(o.handle, "c");
                      t.close(o.handle);
                  },
                  {{"a", kA}, {"b", kB}}, {{"c", kA}, {"b", kB}}, {}});
    // The load after an interrupted change renames the backup over the
    // main file: that recovery, cut in its turn, must still come back.
    cs.push_back({"recovery on open",
                  [](ObjstoreTest &t) {
                      make_a(t);
                      t.faults().power_cut_after_all(3);  // the backup copy and two segments land
                      change(t, "a", [](ObjstoreTest &u, uint32_t h) {
                          u.seek(h, 0, TEE_DATA_SEEK_SET);
                          u.write(h, Bytes(9000, 0x77));
                      });
                      t.faults().clear();
                  },
                  [](ObjstoreTest &t) {
                      // Under the cut the store may see its own writes lost: only the
                      // state after the reboot is judged.
                      auto o = t.open("a", kAll);
                      if (o.rc != TEE_SUCCESS) return;
                      t.read(o.handle, static_cast<uint32_t>(kA.size()));
                      t.close(o.handle);
                  },
                  {{"a", kA}}, {{"a", kA}}, {}});
    return cs;
}

class CrashEveryWrite : public Crash, public ::testing::WithParamInterface<int> {};

TEST_P(CrashEveryWrite, ObjectsComeBackOldOrNew) { loop(cases()[static_cast<size_t>(GetParam())]); }

INSTANTIATE_TEST_SUITE_P(Operations, CrashEveryWrite, ::testing::Range(0, static_cast<int>(cases().size())), [](const auto &info) {
    std::string n = cases()[static_cast<size_t>(info.param)].name;
    for (char &ch : n)
        if (ch == ' ') ch = '_';
    return n;
});

// A cut inside one write, a reboot, a second write to another object,
// then everything is read back.
TEST_F(Crash, SecondWriteAfterACutWriteLeavesBothObjectsSound) {
    start();
    make_a(*this);
    make(*this, "b", kB);
    for (unsigned n = 1; n <= 6; ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n));
        k->faults.power_cut_after_all(n, kTornBytes);
        change(*this, "a", [](ObjstoreTest &u, uint32_t h) {
            u.seek(h, 1000, TEE_DATA_SEEK_SET);
            u.write(h, Bytes(8000, static_cast<uint8_t>(0x40)));
        });
        reboot();
        change(*this, "b", [&](ObjstoreTest &u, uint32_t h) {
            u.seek(h, 0, TEE_DATA_SEEK_SET);
            EXPECT_EQ(u.write(h, Bytes(100, static_cast<uint8_t>(n))), TEE_SUCCESS);
        });
        auto a = open("a", TEE_DATA_FLAG_ACCESS_READ);
        ASSERT_EQ(a.rc, TEE_SUCCESS);
        const Bytes got = read_all(a.handle);
        close(a.handle);
        const Bytes changed = with(kA, 1000, Bytes(8000, 0x40));
        EXPECT_TRUE(got == kA || got == changed);
        auto b = open("b", TEE_DATA_FLAG_ACCESS_READ);
        ASSERT_EQ(b.rc, TEE_SUCCESS);
        EXPECT_EQ(read_all(b.handle), with(kB, 0, Bytes(100, static_cast<uint8_t>(n))));
        close(b.handle);
        const StoredState st = StoredFiles(state_dir, kProbeName).read();
        for (const std::string &p : st.problems) ADD_FAILURE() << p;
        EXPECT_EQ(st.index_version, st.table_version);
        EXPECT_EQ(st.objects.size(), 2u);
        // Leave a sound "a" for the next round.
        if (got != kA) {
            change(*this, "a", [](ObjstoreTest &u, uint32_t h) {
                u.seek(h, 0, TEE_DATA_SEEK_SET);
                u.write(h, kA);
            });
        }
    }
}

}  // namespace
}  // namespace vesk::test
