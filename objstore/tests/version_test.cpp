// The version table: the replay-protected partition on first use, sector 0
// that is empty or unsound, file mode ("vTable") and its older forms, and
// the switch to file mode when the device cannot be used.
#include <fstream>

#include "objstore_fixture.h"
#include "stored_files.h"

namespace vesk::test {
namespace {

using namespace objstore_probe;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so an assertion on the size also catches a missing
// file.
Bytes slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncating matters: a 300-byte form written over a 581-byte file must not keep the old tail.
void spit(const fs::path &p, const Bytes &b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

class Versions : public ObjstoreTest {
protected:
    // The old kernel is unloaded first, and before_load runs between the new boot and the loading
    // of the application, so properties and faults are in place when the application starts.
    // Nothing here clears state_dir; a case that needs an empty one removes it first.
    void boot_with(const std::function<void()> &before_load) {
        nw.reset();
        if (k) k->unload_all();
        k.reset();
        boot();
        before_load();
        app = &k->load(OBJSTORE_PROBE_IMAGE);
    }
    // The property is set on the new kernel each time, so a test that restarts in file mode calls
    // this again instead of reboot().
    void files_mode() {
        boot_with([this] { k->set_property("basalt_gppo_rpmb_enablement", 0u); });
    }
    // A failed create is recorded here; the value returned for the caller's ASSERT_EQ is the
    // result of the close.
    uint32_t make(const std::string &id, const Bytes &data) {
        Opened o = create(id, kAll, data);
        EXPECT_EQ(o.rc, TEE_SUCCESS);
        return close(o.handle);
    }
};

TEST_F(Versions, FirstUseAddsAFourSectorPartitionWithAnEmptyTable) {
    start();
    StoredFiles files(state_dir, kProbeName);
    ASSERT_EQ(make("a", pattern(10, 1)), TEE_SUCCESS);
    const fs::path part = files.rpmb_sector0().parent_path();
    EXPECT_EQ(slurp(part / "sectors"), text_bytes("4"));
    StoredState st = files.read();
    EXPECT_TRUE(st.table_found);
    EXPECT_EQ(st.index_version, st.table_version);
    EXPECT_EQ(st.table_max, st.table_version);
    // Each index write raises the version by one; deletion never lowers the highest.
    Opened o = open("a", kAll);
    ASSERT_EQ(close_delete(o.handle), TEE_SUCCESS);
    StoredState after = files.read();
    EXPECT_EQ(after.table_version, st.table_version + 1);
    EXPECT_EQ(after.table_max, after.table_version);
    // Word 0 is 1 with the partition in use and 0 in file mode, as the file-mode test checks.
    Call anti = call(kSfsAntiRollback, {0});
    EXPECT_EQ(anti.word(0), 1u);
}

TEST_F(Versions, IndexCopiedBackFromAnEarlierStateIsRefused) {
    start();
    StoredFiles files(state_dir, kProbeName);
    ASSERT_EQ(make("a", pattern(10, 2)), TEE_SUCCESS);
    // Saved while "a" is the only object; storing "b" and "c" then moves the table's version past
    // this copy's.
    const Bytes old_index = slurp(files.dir() / kProbeName);
    ASSERT_EQ(make("b", pattern(10, 3)), TEE_SUCCESS);
    ASSERT_EQ(make("c", pattern(10, 4)), TEE_SUCCESS);
    // Both copies rolled back: the application's objects are forgotten.
    spit(files.dir() / kProbeName, old_index);
    spit(files.dir() / (std::string(kProbeName) + ".bak"), old_index);
    reboot();
    EXPECT_EQ(open("a", kAll).rc, TEE_ERROR_CORRUPT_OBJECT);
    EXPECT_TRUE(list_ids().empty());
    ASSERT_EQ(make("d", pattern(10, 5)), TEE_SUCCESS);
    EXPECT_EQ(list_ids(), std::vector<std::string>{"d"});
    StoredState st = files.read();
    // The three earlier objects raised the version at least once each, so it stood at 3 or more
    // before "d" raised it again.
    EXPECT_GT(st.table_version, 3u) << "the new index continues from the highest version";
}

TEST_F(Versions, SectorZeroThatIsNotATableIsRefusedAndKept) {
    start();
    StoredFiles files(state_dir, kProbeName);
    ASSERT_EQ(make("a", pattern(10, 6)), TEE_SUCCESS);
    Bytes sector = slurp(files.rpmb_sector0());
    ASSERT_EQ(sector.size(), 512u);
    sector[1] = 37;  // not a capacity of 38
    spit(files.rpmb_sector0(), sector);
    reboot();
    EXPECT_EQ(open("a", kAll).rc, TEE_ERROR_GENERIC);
    EXPECT_EQ(create("b", kAll).rc, TEE_ERROR_GENERIC);
    // Compared after both a refused open and a refused create, so neither path may write the
    // sector.
    EXPECT_EQ(slurp(files.rpmb_sector0()), sector) << "the unsound table was overwritten";
    // A sector of zeros is a fresh table: the old index is no longer current.
    spit(files.rpmb_sector0(), Bytes(512, 0));
    reboot();
    // Without an entry in the table the object counts as absent, whereas an index older than an
    // existing entry gives TEE_ERROR_CORRUPT_OBJECT.
    EXPECT_EQ(open("a", kAll).rc, TEE_ERROR_ITEM_NOT_FOUND);
    ASSERT_EQ(make("b", pattern(10, 7)), TEE_SUCCESS);
    EXPECT_EQ(list_ids(), std::vector<std::string>{"b"});
}

TEST_F(Versions, FileModeKeepsAnAuthenticatedVersionFile) {
    start();
    files_mode();
    StoredFiles files(state_dir, kProbeName, true);
    ASSERT_EQ(make("a", pattern(100, 8)), TEE_SUCCESS);
    const Bytes vt = slurp(files.dir() / "vTable");
    ASSERT_EQ(vt.size(), 581u);
    EXPECT_EQ(vt[580], 1);
    StoredState st = files.read();
    EXPECT_TRUE(st.table_found);
    EXPECT_EQ(st.index_version, st.table_version);
    EXPECT_EQ(call(kSfsAntiRollback, {0}).word(0), 0u);
    // start() came up as in the partition tests, so this also shows that starting alone adds no
    // partition.
    EXPECT_FALSE(fs::exists(files.rpmb_sector0().parent_path()));

    // A wrong tag: the file is removed and its backup, if sound, used.
    ASSERT_EQ(make("b", pattern(100, 9)), TEE_SUCCESS);  // vTable.bak: the table before b's data
    Bytes bad = slurp(files.dir() / "vTable");
    // Offset 100 lies inside the table, which begins at 68 in this file, so the contents no longer
    // match the tag.
    bad[100] ^= 1;
    spit(files.dir() / "vTable", bad);
    files_mode();
    // The backup table is one index write older: "b" as created, before its data.
    Opened b = open("b", kAll);
    ASSERT_EQ(b.rc, TEE_SUCCESS);
    EXPECT_EQ(info(b.handle).dataSize, 0u);
    EXPECT_EQ(close(b.handle), TEE_SUCCESS);
    StoredState after = files.read();
    // After the fallback the table, the index and the object files must agree again, not just
    // open.
    EXPECT_TRUE(after.problems.empty());
    EXPECT_EQ(after.index_version, after.table_version);
}

TEST_F(Versions, OlderUnauthenticatedFormsAreTakenOnlyWhenSound) {
    start();
    files_mode();
    StoredFiles files(state_dir, kProbeName, true);
    ASSERT_EQ(make("a", pattern(100, 10)), TEE_SUCCESS);
    const Bytes vt = slurp(files.dir() / "vTable");
    // taken tells whether "a" must open with this file in place or be refused with
    // TEE_ERROR_GENERIC.
    struct Form {
        const char *name;
        Bytes bytes;
        bool taken;
    };
    Bytes flag0 = vt;
    flag0[580] = 0;
    // The three altered forms are cut to 580 bytes, a length that is taken when intact, and change
    // one byte each, so a refusal can only come from that byte. The capacity is byte 1 of a
    // partition sector and byte 69 here, as the table starts at 68.
    Bytes capacity37(vt.begin(), vt.begin() + 580);
    capacity37[69] = 37;
    Bytes count39(vt.begin(), vt.begin() + 580);
    // One more than the capacity of 38.
    count39[68] = 39;
    Bytes in_use2(vt.begin(), vt.begin() + 580);
    in_use2[68 + 6 + 13] = 2;
    const Form forms[] = {
        {"580 bytes", Bytes(vt.begin(), vt.begin() + 580), true}, {"flag 0", flag0, true},
        {"capacity 37", capacity37, false},                       {"count 39", count39, false},
        {"in-use byte 2", in_use2, false},                        {"300 bytes", Bytes(vt.begin(), vt.begin() + 300), false},
    };
    for (const Form &f : forms) {
        SCOPED_TRACE(f.name);
        spit(files.dir() / "vTable", f.bytes);
        // With the backup left in place, a refused main file could be hidden by a sound
        // vTable.bak, as in the test before.
        fs::remove(files.dir() / "vTable.bak");
        files_mode();
        Opened o = open("a", kAll);
        EXPECT_EQ(o.rc, f.taken ? TEE_SUCCESS : TEE_ERROR_GENERIC) << std::hex << o.rc;
        if (o.rc != TEE_SUCCESS) {
            spit(files.dir() / "vTable", vt);
            continue;
        }
        // The next store writes the authenticated form.
        ASSERT_EQ(write(o.handle, Bytes(1, 1)), TEE_SUCCESS);
        EXPECT_EQ(close(o.handle), TEE_SUCCESS);
        const Bytes now = slurp(files.dir() / "vTable");
        ASSERT_EQ(now.size(), 581u);
        EXPECT_EQ(now[580], 1);
        EXPECT_TRUE(files.read().table_found);
        spit(files.dir() / "vTable", now);
        const_cast<Bytes &>(vt) = now;
    }
}

TEST_F(Versions, DeviceThatCannotStartSwitchesToFilesOnlyWithTheSecurityBit) {
    start();
    struct Case {
        uint32_t security_state;
        uint32_t create_rc;
        uint32_t anti_rollback;
    };
    // With state 0 the create fails and anti-rollback still reads 1; with 0x20 the create succeeds
    // on files and it reads 0.
    for (const Case &c : {Case{0, TEE_ERROR_GENERIC, 1}, Case{0x20, TEE_SUCCESS, 0}}) {
        SCOPED_TRACE(c.security_state);
        // Wiped so that the second case finds nothing stored by the first.
        fs::remove_all(state_dir);
        boot_with([&] {
            k->security_state = c.security_state;
            k->faults.fail_nth("rpmb:init", 1, -1);
        });
        Opened o = create("a", kAll, pattern(10, 11));
        EXPECT_EQ(o.rc, c.create_rc);
        if (o.rc == TEE_SUCCESS) close(o.handle);
        EXPECT_EQ(call(kSfsAntiRollback, {0}).word(0), c.anti_rollback);
        // The file may exist only where the switch took place; a refused create must not leave
        // one.
        EXPECT_EQ(fs::exists(StoredFiles(state_dir, kProbeName).dir() / "vTable"), c.create_rc == TEE_SUCCESS);
    }
}

}  // namespace
}  // namespace vesk::test
