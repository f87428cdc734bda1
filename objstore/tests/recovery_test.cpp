// What the store does when a file or the medium lets it down: failed and
// short writes, damaged files under open handles, backups of the wrong
// version, failed index and version-table writes, dead handles and stale
// handle values.
#include <cstring>
#include <fstream>

#include "objstore_fixture.h"
#include "stored_files.h"

namespace vesk::test {
namespace {

using namespace objstore_probe;
namespace fs = std::filesystem;

// First byte of a request to the file listener, which the hooks below match and the recorded
// traffic shows. These numbers are not the probe's own Command values.
constexpr uint32_t kWriteCmd = 1, kRemoveCmd = 2, kRenameCmd = 3;

class Recovery : public ObjstoreTest {
protected:
    // The heap figure is taken after start(), so it includes what the running probe already holds.
    // A test that compares against it later sees just what its own handles left behind.
    void SetUp() override {
        ObjstoreTest::SetUp();
        start();
        baseline = heap().first;
    }
    uint32_t baseline = 0;
    // The listener answers status 5 to the next `times` messages of a
    // command whose path ends with `suffix`.
    void fail_next(uint32_t command, const std::string &suffix, int times = 1) {
        // The hook outlives this call, so the count sits behind a shared pointer. Copies of the
        // lambda then count down the same number, which a plain int captured by value could not
        // do.
        auto left = std::make_shared<int>(times);
        hook_listener([=](const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len, int32_t &result) {
            // The size test comes before req[0] and the path at offset 4 are read. Once the count
            // is 0 the hook declines each message, so it can stay installed for the rest of the
            // test.
            if (*left == 0 || req.size() < 260 || req[0] != command) return false;
            const std::string path(reinterpret_cast<const char *>(req.data() + 4));
            // The length is compared first because the subtraction would wrap for a path shorter
            // than the suffix. "/objstore_probe" matches the index file but not its backup, which
            // ends in ".bak".
            if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
                return false;
            // Counted down only when a message really matched, so unrelated traffic in between
            // does not use up a failure.
            --*left;
            std::memset(rsp, 0, std::min<size_t>(len, 12));
            rsp[4] = 5;
            result = 0;
            return true;
        });
    }
    // Goes through the files on disk, so the object must already be in a written index. An ID that
    // is not listed there yields an empty name.
    std::string file_of(const std::string &id) { return StoredFiles(state_dir, kProbeName).read().objects[id].file_name; }
    // Changes one bit in place and keeps the file's length, so the damage shows up in a hash or
    // HMAC check and not in a size check. The second seek is needed because the read moved the
    // position, and because a file stream must be repositioned between reading and writing.
    void flip(const fs::path &file, size_t at) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        char c = 0;
        f.read(&c, 1);
        c = static_cast<char>(c ^ 1);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(&c, 1);
    }
    // Opens without share flags, so it also fails when another handle on the object is still open.
    // The early return stands in for ASSERT, which cannot be used in a function that returns a
    // value.
    Bytes contents(const std::string &id) {
        Opened o = open(id, TEE_DATA_FLAG_ACCESS_READ);
        EXPECT_EQ(o.rc, TEE_SUCCESS) << id;
        if (o.rc != TEE_SUCCESS) return {};
        Bytes b = read_all(o.handle);
        EXPECT_EQ(close(o.handle), TEE_SUCCESS);
        return b;
    }
    // Judges the result from the files alone, without asking the store. An index written without
    // its table update, or the reverse, shows up as unequal versions.
    void sound() {
        StoredState st = StoredFiles(state_dir, kProbeName).read();
        for (const std::string &p : st.problems) ADD_FAILURE() << p;
        EXPECT_EQ(st.index_version, st.table_version);
    }
};

TEST_F(Recovery, FailedSegmentWriteKeepsTheFileAndTheOldContents) {
    const Bytes old = pattern(12288, 1);
    Opened o = create("a", kAll);
    ASSERT_EQ(write(o.handle, Bytes(old.begin(), old.begin() + 4096)), TEE_SUCCESS);
    ASSERT_EQ(write(o.handle, Bytes(old.begin() + 4096, old.end())), TEE_SUCCESS);
    const std::string name = file_of("a");
    // The second segment write of the change fails: the first has landed.
    int writes = 0;
    // The counter moves only for write commands, because the || stops at the first true term. From
    // the third write on the hook declines again, so later calls work normally.
    hook_listener([&](const std::vector<uint8_t> &req, uint8_t *rsp, size_t &, int32_t &result) {
        if (req[0] != kWriteCmd || ++writes != 2) return false;
        std::memset(rsp, 0, 12);
        rsp[4] = 5;
        result = 0;
        return true;
    });
    clear_traffic();
    ASSERT_EQ(seek(o.handle, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    EXPECT_EQ(write(o.handle, Bytes(12288, 0x33)), TEE_ERROR_STORAGE_NOT_AVAILABLE);
    // Nothing may be removed after the failure: the main file now mixes new and old segments, and
    // the old contents have to come from the backup.
    for (const auto &t : traffic()) EXPECT_NE(t.command, kRemoveCmd) << "removed " << t.path;
    TEE_ObjectInfo i = info(o.handle);
    EXPECT_EQ(i.dataSize, 12288u);
    EXPECT_EQ(i.dataPosition, 0u) << "the failed change moved the position";
    EXPECT_EQ(read_all(o.handle), old) << "the next load takes the backup";
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);
    EXPECT_TRUE(fs::exists(StoredFiles(state_dir, kProbeName).dir() / name));
    // The reboot makes the next read start from the files and not from what the store held in
    // memory.
    reboot();
    EXPECT_EQ(contents("a"), old);
    sound();
}

TEST_F(Recovery, BackupIsKeptOncePerChangeAlsoAcrossAZeroExtension) {
    Opened o = create("a", kAll, pattern(100, 2));
    clear_traffic();
    ASSERT_EQ(seek(o.handle, 20000, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    // Writing at 20000 into an object of 100 bytes first fills the gap with zeros and ends at
    // 20010. This one change touches several segments, yet may make just one backup; the truncate
    // to 40000 is the second change.
    ASSERT_EQ(write(o.handle, Bytes(10, 1)), TEE_SUCCESS);
    ASSERT_EQ(truncate(o.handle, 40000), TEE_SUCCESS);
    int data_backups = 0, index_backups = 0, index_writes = 0;
    for (const auto &t : traffic()) {
        if (t.command != kWriteCmd) continue;
        // The suffix is 15 characters long, slash included. It separates writes of the index file
        // from writes of data files, whose names differ.
        const bool index = t.path.size() >= 15 && t.path.substr(t.path.size() - 15) == "/objstore_probe";
        if (index) {
            ++index_writes;
            index_backups += t.backup;
        } else {
            data_backups += t.backup;
        }
    }
    EXPECT_EQ(data_backups, 2) << "one backup copy per change";
    EXPECT_EQ(index_writes, 2);
    EXPECT_EQ(index_backups, 2);
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);
    sound();
}

TEST_F(Recovery, DamagedSegmentWithAnOlderBackupIsCorruptNotRolledBack) {
    Opened o = create("a", kAll, pattern(5000, 3));
    ASSERT_EQ(seek(o.handle, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    ASSERT_EQ(write(o.handle, pattern(5000, 4)), TEE_SUCCESS);  // the backup holds the first contents
    const fs::path main = StoredFiles(state_dir, kProbeName).dir() / file_of("a");
    // Offset 4106 lies past the meta block of 4096 bytes, so the meta HMAC still matches and the
    // damage is found when a segment is checked. The backup is one change behind the index and
    // must not be used in its place.
    flip(main, 4096 + 10);
    ASSERT_EQ(seek(o.handle, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    EXPECT_EQ(read(o.handle, 100).rc, TEE_ERROR_CORRUPT_OBJECT);
    // A dead handle: every call answers CORRUPT until it is closed.
    EXPECT_EQ(read(o.handle, 100).rc, TEE_ERROR_CORRUPT_OBJECT);
    EXPECT_EQ(write(o.handle, Bytes(1)), TEE_ERROR_CORRUPT_OBJECT);
    uint32_t rc = 0;
    info(o.handle, &rc);
    EXPECT_EQ(rc, TEE_ERROR_CORRUPT_OBJECT);
    EXPECT_EQ(open("a", TEE_DATA_FLAG_ACCESS_READ).rc, TEE_ERROR_ITEM_NOT_FOUND) << "the index still lists it";
    // Closing a dead handle reports the corruption but still frees it, which the next close and
    // the heap figure confirm.
    EXPECT_EQ(close(o.handle), TEE_ERROR_CORRUPT_OBJECT);
    EXPECT_EQ(close(o.handle), TEE_ERROR_BAD_PARAMETERS) << "a closed handle is no handle";
    EXPECT_EQ(heap().first, baseline) << "the dead handle was not freed";
    // The ID is free again.
    Opened again = create("a", kAll);
    EXPECT_EQ(again.rc, TEE_SUCCESS);
    EXPECT_EQ(close(again.handle), TEE_SUCCESS);
}

TEST_F(Recovery, DamagedSegmentWithACurrentBackupReadsFromTheBackup) {
    Opened o = create("a", kAll, pattern(5000, 5));
    const StoredFiles files(state_dir, kProbeName);
    const fs::path main = files.dir() / file_of("a");
    // Copied before the damage and after the last change, so the backup carries the version the
    // index expects. That is the difference from the test above, where it is older.
    fs::copy_file(main, main.string() + ".bak", fs::copy_options::overwrite_existing);
    flip(main, 4096 + 10);
    ASSERT_EQ(seek(o.handle, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    EXPECT_EQ(read_all(o.handle), pattern(5000, 5));
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);
    EXPECT_FALSE(fs::exists(main.string() + ".bak")) << "the backup took the main file's place";
    sound();
}

TEST_F(Recovery, StaleAndMadeUpHandleValuesAreRefused) {
    Opened o = create("a", kAll, pattern(10, 6));
    ASSERT_EQ(close(o.handle), TEE_SUCCESS);
    // A value that was valid once, one that never was, and one just past the old handle. The
    // refused close_delete must also leave the object in place, which the read at the end shows.
    for (uint32_t h : {o.handle, 0x1234u, o.handle + 4}) {
        EXPECT_EQ(read(h, 10).rc, TEE_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(write(h, Bytes(1)), TEE_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(seek(h, 0, 0), TEE_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(close(h), TEE_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(close_delete(h), TEE_ERROR_BAD_PARAMETERS);
        EXPECT_EQ(call(kSfsClose, {h}).rc, TEE_ERROR_BAD_PARAMETERS);
    }
    EXPECT_EQ(close_delete(0), TEE_SUCCESS) << "a null handle is nothing to do";
    EXPECT_EQ(contents("a"), pattern(10, 6));
}

TEST_F(Recovery, FailedIndexWriteLeavesNoPhantomAndForgetsNothing) {
    Opened a = create("a", kAll, pattern(100, 7));
    ASSERT_EQ(close(a.handle), TEE_SUCCESS);
    fail_next(kWriteCmd, "/objstore_probe");
    EXPECT_EQ(create("b", kAll).rc, TEE_ERROR_STORAGE_NOT_AVAILABLE);
    EXPECT_EQ(list_ids(), std::vector<std::string>{"a"});
    // A failed version-table write: the index file stays, the table is read again.
    faults().fail_nth("rpmb:write", 1, -1);
    EXPECT_EQ(create("c", kAll).rc, TEE_ERROR_GENERIC);
    EXPECT_EQ(list_ids(), std::vector<std::string>{"a"});
    Opened d = create("d", kAll, pattern(50, 8));
    ASSERT_EQ(d.rc, TEE_SUCCESS);
    ASSERT_EQ(close(d.handle), TEE_SUCCESS);
    // Until here the list could come from memory. After the reboot it has to come from the files,
    // where neither failed creation may have left an entry.
    reboot();
    EXPECT_EQ(list_ids(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(contents("a"), pattern(100, 7));
    EXPECT_EQ(contents("d"), pattern(50, 8));
    sound();
}

TEST_F(Recovery, FailedIndexUpdateGivesTheChangeBack) {
    Opened a = create("a", kAll, pattern(6000, 9));
    fail_next(kWriteCmd, "/objstore_probe");
    ASSERT_EQ(seek(a.handle, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    // The data goes out before the index, so the new segments have landed when the index write
    // fails. Size and contents must both return to the old 6000 bytes; the retry uses another
    // pattern so that leftovers of this attempt would be noticed.
    EXPECT_EQ(write(a.handle, pattern(7000, 10)), TEE_ERROR_STORAGE_NOT_AVAILABLE);
    EXPECT_EQ(info(a.handle).dataSize, 6000u);
    EXPECT_EQ(read_all(a.handle), pattern(6000, 9));
    ASSERT_EQ(seek(a.handle, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    EXPECT_EQ(write(a.handle, pattern(7000, 11)), TEE_SUCCESS);
    EXPECT_EQ(close(a.handle), TEE_SUCCESS);
    reboot();
    EXPECT_EQ(contents("a"), pattern(7000, 11));
    sound();
}

TEST_F(Recovery, CloseAndDeleteWhoseIndexWriteFailsKeepsTheObject) {
    Opened a = create("a", kAll, pattern(300, 12));
    fail_next(kWriteCmd, "/objstore_probe");
    clear_traffic();
    EXPECT_EQ(close_delete(a.handle), TEE_ERROR_STORAGE_NOT_AVAILABLE);
    // The index must be written before the file is removed. In the other order a failed index
    // write would leave an entry whose file is gone.
    for (const auto &t : traffic()) EXPECT_NE(t.command, kRemoveCmd) << t.path;
    // This open shares nothing, so its success also shows that the failed call released the
    // handle.
    EXPECT_EQ(contents("a"), pattern(300, 12));
    fail_next(kWriteCmd, "/objstore_probe");
    // The path carries its own terminating zero. The call itself answers just 1 for a failure, and
    // the reason is fetched separately with kSfsError.
    EXPECT_EQ(call(kSfsRm, {}, text_bytes("a") + Bytes{0}).rc, 1u);
    EXPECT_EQ(call(kSfsError, {}).rc, 4u);
    EXPECT_EQ(contents("a"), pattern(300, 12));
    EXPECT_EQ(call(kSfsRm, {}, text_bytes("a") + Bytes{0}).rc, 0u);
    EXPECT_EQ(open("a", kAll).rc, TEE_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(StoredFiles(state_dir, kProbeName).read().files.size(), 2u) << "index and its backup only";
}

TEST_F(Recovery, IndexBackupThatCannotTakeItsPlaceKeepsTheTable) {
    Opened a = create("a", kAll, pattern(10, 13));
    ASSERT_EQ(close(a.handle), TEE_SUCCESS);
    const StoredFiles files(state_dir, kProbeName);
    const fs::path index = files.dir() / kProbeName;
    fs::copy_file(index, index.string() + ".bak", fs::copy_options::overwrite_existing);
    // Byte 100 lies in the part of the index covered by its HMAC, so the main file is rejected
    // while the copy made just before still passes. Dropping the caches forces the store to read
    // the file again.
    flip(index, 100);
    drop_caches();
    fail_next(kRenameCmd, ".bak", 2);
    // The backup is good but could not be renamed, so the answer is a storage error and not
    // corruption. Treating it as corruption would lose objects that the next open can still reach.
    EXPECT_EQ(open("a", kAll).rc, TEE_ERROR_STORAGE_NOT_AVAILABLE);
    StoredState st = files.read();
    EXPECT_TRUE(st.table_found) << "the version table forgot the application";
    EXPECT_EQ(contents("a"), pattern(10, 13));
    sound();
}

TEST_F(Recovery, UnreadableIndexNeverRemovesTheFolder) {
    Opened a = create("a", kAll, pattern(10, 14));
    ASSERT_EQ(close(a.handle), TEE_SUCCESS);
    const StoredFiles files(state_dir, kProbeName);
    // With the backup gone and the main file damaged there is nothing to fall back on, unlike in
    // the test above.
    fs::remove(files.dir() / (std::string(kProbeName) + ".bak"));
    flip(files.dir() / kProbeName, 100);
    drop_caches();
    clear_traffic();
    EXPECT_EQ(open("a", kAll).rc, TEE_ERROR_CORRUPT_OBJECT);
    for (const auto &t : traffic()) {
        // Removing single files is allowed here; what must not appear is the folder's own path,
        // which ends in a slash.
        if (t.command != kRemoveCmd) continue;
        EXPECT_NE(t.path, "/persist/data/objstore_probe/") << "the folder";
        EXPECT_NE(t.status, 21u);
    }
    EXPECT_TRUE(fs::is_directory(files.dir()));
    // The objects are forgotten; the next creation starts a new index.
    Opened b = create("b", kAll);
    EXPECT_EQ(b.rc, TEE_SUCCESS);
    EXPECT_EQ(close(b.handle), TEE_SUCCESS);
    EXPECT_EQ(list_ids(), std::vector<std::string>{"b"});
    sound();
}

TEST_F(Recovery, ShrunkSegmentIsZeroedPastTheSizeWhenRewritten) {
    Opened a = create("a", kAll);
    ASSERT_EQ(write(a.handle, Bytes(4096, 0xAA)), TEE_SUCCESS);
    ASSERT_EQ(write(a.handle, Bytes(4096, 0xBB)), TEE_SUCCESS);
    ASSERT_EQ(truncate(a.handle, 5000), TEE_SUCCESS);
    // After the truncate 5000 - 4096 = 904 bytes of the second segment count, and the rest held
    // 0xBB. Writing at 4500 rewrites that segment, so stale bytes would reach the file if they
    // were not cleared.
    ASSERT_EQ(seek(a.handle, 4500, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    ASSERT_EQ(write(a.handle, Bytes(1, 0xCC)), TEE_SUCCESS);
    EXPECT_EQ(close(a.handle), TEE_SUCCESS);
    StoredFiles files(state_dir, kProbeName);
    StoredState st = files.read();
    // Read the second segment whole, past the data size.
    auto whole = files.read_data_file(files.dir() / st.objects["a"].file_name, std::nullopt, 0, 8192);
    ASSERT_TRUE(whole);
    // Two segments make 8192 bytes, of which 8192 - 5000 = 3192 lie past the size.
    EXPECT_EQ(Bytes(whole->data.begin() + 5000, whole->data.end()), Bytes(3192, 0));
    EXPECT_EQ(whole->data[4500], 0xCC);
}

TEST_F(Recovery, RenameAndDeleteDropTheCachedMetaBlock) {
    Opened a = create("a", kAll, pattern(100, 15));
    ASSERT_EQ(rename(a.handle, "b"), TEE_SUCCESS);
    ASSERT_EQ(close(a.handle), TEE_SUCCESS);
    Opened c = create("a", kAll, pattern(200, 16));
    ASSERT_EQ(c.rc, TEE_SUCCESS);
    ASSERT_EQ(close_delete(c.handle), TEE_SUCCESS);
    Opened b = open("b", kAll);
    ASSERT_EQ(b.rc, TEE_SUCCESS);
    // Position 100 is the end of b, so the write appends and needs b's existing meta block. One
    // left over from the deleted object would put wrong descriptors into b's file.
    ASSERT_EQ(seek(b.handle, 100, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    ASSERT_EQ(write(b.handle, pattern(10, 17)), TEE_SUCCESS);
    EXPECT_EQ(close(b.handle), TEE_SUCCESS);
    reboot();
    EXPECT_EQ(contents("b"), pattern(100, 15) + pattern(10, 17));
    sound();
}

}  // namespace
}  // namespace vesk::test
