// The persistent-object calls at their edges: arguments, access rights,
// positions, sizes, segment limits, enumeration and the adapter's numbers.
#include "objstore_fixture.h"
#include "stored_files.h"

namespace vesk::test {
namespace {

using namespace objstore_probe;

// Calls the object functions and the adapter with values at their limits and just past them, and
// checks both the answer and the state left behind. SetUp starts the program for every test;
// made() creates an object and hands over its open handle, which the test then closes, and
// stored() shows the object as StoredFiles finds it on disk. Where a call is refused, several
// tests also search the traffic for write commands, since a refusal must not change any file.
// Within a test the order matters, because later steps build on the position, size and ids left by
// earlier ones.
class Interface : public ObjstoreTest {
protected:
    void SetUp() override {
        ObjstoreTest::SetUp();
        start();
    }
    // Uses EXPECT because ASSERT works only in functions that return void. After a failed create
    // the test therefore goes on with whatever handle came back.
    uint32_t made(const std::string &id, const Bytes &data = {}, uint32_t flags = kAll) {
        Opened o = create(id, flags, data);
        EXPECT_EQ(o.rc, TEE_SUCCESS) << id;
        return o.handle;
    }
    // Parses the directory anew on each call. An id that is not there yields an empty object,
    // which then fails the caller's comparison.
    StoredObject stored(const std::string &id) {
        StoredState st = StoredFiles(state_dir, kProbeName).read();
        EXPECT_TRUE(st.problems.empty());
        return st.objects[id];
    }
};

TEST_F(Interface, ArgumentsAreCheckedBeforeAnythingIsStored) {
    const std::string id64(64, 'x'), id65(65, 'x');
    EXPECT_EQ(open("a", kAll, 2).rc, TEE_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(create("a", kAll, {}, {}, 2).rc, TEE_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(open(id65, kAll).rc, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(create(id65, kAll).rc, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(create("", kAll).rc, TEE_ERROR_BAD_PARAMETERS);
    // Has to come before the first valid create, which does send messages.
    EXPECT_TRUE(traffic().empty()) << "a refused call reached the listener";
    // 64 characters is the longest id accepted; 65 was refused above.
    const uint32_t h = made(id64);
    EXPECT_EQ(close(h), TEE_SUCCESS);
    Opened o = open(id64, TEE_DATA_FLAG_ACCESS_READ);
    EXPECT_EQ(o.rc, TEE_SUCCESS);
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);
    EXPECT_EQ(open("missing", kAll).rc, TEE_ERROR_ITEM_NOT_FOUND);
}

TEST_F(Interface, AccessRightsAndSizes) {
    uint32_t h = made("a", pattern(100, 1));
    EXPECT_EQ(close(h), TEE_SUCCESS);
    h = open("a", TEE_DATA_FLAG_ACCESS_WRITE).handle;
    EXPECT_EQ(read(h, 10).rc, TEE_ERROR_ACCESS_DENIED);
    // Deleting and renaming need more than the plain write right. A refused close_delete also
    // leaves the handle open, which the rename and the close below depend on.
    EXPECT_EQ(close_delete(h), TEE_ERROR_ACCESS_DENIED);
    EXPECT_EQ(rename(h, "b"), TEE_ERROR_ACCESS_DENIED);
    EXPECT_EQ(close(h), TEE_SUCCESS);
    h = open("a", TEE_DATA_FLAG_ACCESS_READ).handle;
    EXPECT_EQ(write(h, Bytes(1)), TEE_ERROR_ACCESS_DENIED);
    EXPECT_EQ(truncate(h, 0), TEE_ERROR_ACCESS_DENIED);
    EXPECT_EQ(read(h, 0).rc, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(close(h), TEE_SUCCESS);
    h = open("a", kAll).handle;
    // A negative size is refused, while the negative seek offset below is accepted and ends at
    // position 0.
    EXPECT_EQ(truncate(h, -1), TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(call(kWrite, {h, 0}).rc, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(seek(h, static_cast<int32_t>(0xFFFFFFFAu), TEE_DATA_SEEK_SET), TEE_SUCCESS);  // negative: 0
    EXPECT_EQ(info(h).dataPosition, 0u);
    EXPECT_EQ(close(h), TEE_SUCCESS);
    // The object survived every refusal.
    h = open("a", TEE_DATA_FLAG_ACCESS_READ).handle;
    EXPECT_EQ(read_all(h), pattern(100, 1));
    EXPECT_EQ(close(h), TEE_SUCCESS);
}

TEST_F(Interface, PositionsPastTheEnd) {
    const uint32_t h = made("a");
    struct Seek {
        int32_t offset;
        uint32_t whence;
        uint32_t rc;
        uint32_t position;
    };
    ASSERT_EQ(write(h, Bytes{1, 2, 3}), TEE_SUCCESS);
    // Each row starts from the position the row before it left, with a 3-byte object. From the
    // end, -5 gives -2 and is raised to 0, and -1 gives 2; then 2 + 7 is 9, and 9 - 100 is raised
    // to 0. The bad whence leaves 0 in place. Two steps of 0x7FFFFFFF reach 0xFFFFFFFE, and 2 more
    // would pass 32 bits, so that seek fails and the position stays.
    const Seek seeks[] = {
        {-5, TEE_DATA_SEEK_END, TEE_SUCCESS, 0},          {-1, TEE_DATA_SEEK_END, TEE_SUCCESS, 2},
        {7, TEE_DATA_SEEK_CUR, TEE_SUCCESS, 9},           {-100, TEE_DATA_SEEK_CUR, TEE_SUCCESS, 0},
        {5, 3, TEE_ERROR_BAD_PARAMETERS, 0},              {0x7FFFFFFF, TEE_DATA_SEEK_SET, TEE_SUCCESS, 0x7FFFFFFF},
        {0x7FFFFFFF, TEE_DATA_SEEK_CUR, TEE_SUCCESS, 0xFFFFFFFEu}, {2, TEE_DATA_SEEK_CUR, TEE_ERROR_OVERFLOW, 0xFFFFFFFEu},
    };
    for (const Seek &s : seeks) {
        EXPECT_EQ(seek(h, s.offset, s.whence), s.rc) << s.offset << " whence " << s.whence;
        EXPECT_EQ(info(h).dataPosition, s.position) << s.offset << " whence " << s.whence;
    }
    // One seek takes a signed offset, so a position above 0x7FFFFFFF needs two. A write of 10
    // bytes at 0xFFFFFFF9 would end beyond 32 bits.
    ASSERT_EQ(seek(h, static_cast<int32_t>(0x7FFFFFFA), TEE_DATA_SEEK_SET), TEE_SUCCESS);
    ASSERT_EQ(seek(h, 0x7FFFFFFF, TEE_DATA_SEEK_CUR), TEE_SUCCESS);  // 0xFFFFFFF9
    EXPECT_EQ(write(h, Bytes(10)), TEE_ERROR_OVERFLOW);
    ASSERT_EQ(seek(h, 3, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    // Position 3 is the end of the object, so the read succeeds with no bytes. It also shows that
    // the overflowing write added nothing.
    Call r = read(h, 10);
    EXPECT_EQ(r.rc, TEE_SUCCESS);
    EXPECT_EQ(r.word(0), 0u);
    // A write past the end fills the gap with zeros.
    ASSERT_EQ(seek(h, 10000, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    ASSERT_EQ(write(h, Bytes{9}), TEE_SUCCESS);
    // One byte written at 10000 makes the size 10001, with 9997 zeros between the third byte and
    // the last.
    Bytes want(10001, 0);
    want[0] = 1, want[1] = 2, want[2] = 3, want[10000] = 9;
    EXPECT_EQ(read_all(h), want);
    EXPECT_EQ(close(h), TEE_SUCCESS);
    EXPECT_EQ(stored("a").data, want);
}

TEST_F(Interface, SegmentSizeComesFromTheFirstChangeAndLimitsTheObject) {
    struct Case {
        const char *id;
        uint32_t first_write;
        uint32_t segment;
    };
    // A first write of 100 bytes gives the 4096-byte minimum, and one of 10000 bytes gives
    // segments of exactly that size.
    for (const Case &c : {Case{"small", 100, 4096}, Case{"large", 10000, 10000}}) {
        const uint32_t h = made(c.id);
        ASSERT_EQ(write(h, pattern(c.first_write, 2)), TEE_SUCCESS);
        EXPECT_EQ(close(h), TEE_SUCCESS);
        std::string why;
        StoredFiles files(state_dir, kProbeName);
        auto f = files.dir() / StoredFiles(state_dir, kProbeName).read().objects[c.id].file_name;
        // The file is 4096 bytes plus one full segment, however little of it is used: 8192 bytes
        // for the 100-byte object and 14096 for the other.
        EXPECT_EQ(std::filesystem::file_size(f), 4096u + c.segment) << c.id;
    }
    // With 4096-byte segments and no attributes the object ends below 71 x 4096.
    const uint32_t h = made("full");
    // This first write fixes the segment size at 4096, on which the limit below depends.
    ASSERT_EQ(write(h, Bytes(4096, 1)), TEE_SUCCESS);
    // 71 x 4096 is 290816. One byte at position 290815 would make the object exactly that long,
    // which is already too much.
    ASSERT_EQ(seek(h, 71 * 4096 - 1, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    clear_traffic();
    EXPECT_EQ(write(h, Bytes(1, 2)), TEE_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(truncate(h, 71 * 4096), TEE_ERROR_OUT_OF_MEMORY);
    for (const auto &t : traffic()) EXPECT_NE(t.command, 1u) << "a refused change wrote " << t.path;
    // The refused calls must leave the size at 4096 and the position where the seek put it.
    TEE_ObjectInfo i = info(h);
    EXPECT_EQ(i.dataSize, 4096u);
    EXPECT_EQ(i.dataPosition, 71u * 4096 - 1);
    ASSERT_EQ(seek(h, 71 * 4096 - 2, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    // One position lower, the same one-byte write ends at 290815 and fits.
    EXPECT_EQ(write(h, Bytes(1, 3)), TEE_SUCCESS);
    EXPECT_EQ(info(h).dataSize, 71u * 4096 - 1);
    EXPECT_EQ(close(h), TEE_SUCCESS);
}

TEST_F(Interface, TruncateShrinksAndGrowsWithZeros) {
    const Bytes data = pattern(10000, 3);
    const uint32_t h = made("a");
    // Written in two parts so that the first one sets 4096-byte segments. The cut at 5000 then
    // falls inside the second segment.
    ASSERT_EQ(write(h, Bytes(data.begin(), data.begin() + 4096)), TEE_SUCCESS);
    ASSERT_EQ(write(h, Bytes(data.begin() + 4096, data.end())), TEE_SUCCESS);
    ASSERT_EQ(truncate(h, 5000), TEE_SUCCESS);
    ASSERT_EQ(seek(h, 4096, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    Call r = read(h, 10000);
    // From 4096 to the new end at 5000 there are 904 bytes.
    EXPECT_EQ(r.word(0), 904u);
    // Bytes 5000 to 7999 held data before the cut, so growing again must give zeros and not the
    // old content.
    ASSERT_EQ(truncate(h, 8000), TEE_SUCCESS);
    Bytes want(data.begin(), data.begin() + 5000);
    want.resize(8000, 0);
    EXPECT_EQ(read_all(h), want);
    EXPECT_EQ(truncate(h, 8000), TEE_SUCCESS);  // no change
    EXPECT_EQ(close(h), TEE_SUCCESS);
    reboot();
    const uint32_t again = open("a", TEE_DATA_FLAG_ACCESS_READ).handle;
    EXPECT_EQ(read_all(again), want);
    EXPECT_EQ(close(again), TEE_SUCCESS);
}

TEST_F(Interface, CreateOfAnExistingIdWritesNoSecondFile) {
    EXPECT_EQ(close(made("a", pattern(50, 4))), TEE_SUCCESS);
    const auto files_before = StoredFiles(state_dir, kProbeName).read().files.size();
    // Cleared after the first object is in place, so that a write seen below can come only from
    // the refused create.
    clear_traffic();
    EXPECT_EQ(create("a", kAll, pattern(70, 5)).rc, TEE_ERROR_ACCESS_CONFLICT);
    for (const auto &t : traffic()) EXPECT_NE(t.command, 1u) << "the refused create wrote " << t.path;
    EXPECT_EQ(StoredFiles(state_dir, kProbeName).read().files.size(), files_before);
    // The second create used another length and pattern, so a partly replaced object would show
    // here.
    EXPECT_EQ(stored("a").data, pattern(50, 4));
}

TEST_F(Interface, RenameAndEnumeration) {
    EXPECT_EQ(call(kEnumAlloc, {1}).rc, TEE_ERROR_BAD_PARAMETERS);
    const uint32_t e = call(kEnumAlloc, {0}).word(0);
    // Starting an enumeration with no objects stored reports that nothing was found instead of
    // giving an empty run.
    EXPECT_EQ(call(kEnumStart, {e, TEE_STORAGE_PRIVATE}).rc, TEE_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(call(kEnumNext, {e, 0}).rc, TEE_ERROR_ITEM_NOT_FOUND);  // not started
    for (const char *id : {"one", "two", "three"}) EXPECT_EQ(close(made(id, pattern(10, 6))), TEE_SUCCESS);
    uint32_t h = open("two", kAll).handle;
    EXPECT_EQ(rename(h, "one"), TEE_ERROR_ACCESS_CONFLICT);
    EXPECT_EQ(rename(h, std::string(65, 'r')), TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(rename(h, "deux"), TEE_SUCCESS);
    // The handle stays usable after the rename and still reads the same object.
    EXPECT_EQ(read_all(h), pattern(10, 6));
    EXPECT_EQ(close(h), TEE_SUCCESS);
    EXPECT_EQ(open("two", kAll).rc, TEE_ERROR_ITEM_NOT_FOUND);
    // A storage number other than the private one is answered as not found.
    EXPECT_EQ(call(kEnumStart, {e, 2}).rc, TEE_ERROR_ITEM_NOT_FOUND);
    ASSERT_EQ(call(kEnumStart, {e, TEE_STORAGE_PRIVATE}).rc, TEE_SUCCESS);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        Call n = call(kEnumNext, {e, 0});
        ASSERT_EQ(n.rc, TEE_SUCCESS);
        EXPECT_EQ(n.word(4), 10u) << "dataSize";
        // The answer begins with eight words, which take 32 bytes; word 7 is the length of the id
        // that follows them.
        ids.emplace_back(n.data.begin() + 32, n.data.begin() + 32 + n.word(7));
    }
    EXPECT_EQ(call(kEnumNext, {e, 0}).rc, TEE_ERROR_ITEM_NOT_FOUND);
    // The renamed object keeps its place between the other two, so the order is that of creation
    // and not of the names.
    EXPECT_EQ(ids, (std::vector<std::string>{"one", "deux", "three"}));
    call(kEnumReset, {e});
    // After a reset the enumerator is still allocated but gives nothing until it is started again.
    EXPECT_EQ(call(kEnumNext, {e, 1}).rc, TEE_ERROR_ITEM_NOT_FOUND);
    call(kEnumFree, {e});
    EXPECT_EQ(call(kEnumStart, {e, TEE_STORAGE_PRIVATE}).rc, TEE_ERROR_BAD_PARAMETERS) << "a freed enumerator";
}

TEST_F(Interface, AttributesAndCarriedWordsComeBackOnOpen) {
    // The words are flags, object type, object size, usage, a carried word and the number of
    // attributes. A buffer attribute follows as id, length and bytes, a value attribute as id and
    // two words. Bit 29 of the id tells them apart: clear in 0xD0000001, set in 0xF0000002.
    Bytes attrs = u32le(1) + u32le(0xA0000010) + u32le(256) + u32le(0x1F) + u32le(0xC0FFEE) + u32le(2);
    attrs = attrs + u32le(0xD0000001) + u32le(20) + pattern(20, 7);  // a buffer attribute
    attrs = attrs + u32le(0xF0000002) + u32le(5) + u32le(6);          // a value attribute
    Opened o = create("attrs", kAll, pattern(300, 8), attrs);
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);
    reboot();
    o = open("attrs", TEE_DATA_FLAG_ACCESS_READ);
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    TEE_ObjectInfo i = info(o.handle);
    EXPECT_EQ(i.objectType, 0xA0000010u);
    EXPECT_EQ(i.objectSize, 256u);
    EXPECT_EQ(i.objectUsage, 0x1Fu);
    Call a = call(kAttributes, {o.handle});
    // The answer puts the count before the carried word, the other way round from the input. Only
    // as many bytes as expected are compared.
    const Bytes want = u32le(2) + u32le(0xC0FFEE) + u32le(0xD0000001) + u32le(20) + pattern(20, 7) +
                       u32le(0xF0000002) + u32le(5) + u32le(6);
    EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    EXPECT_EQ(read_all(o.handle), pattern(300, 8));
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);
    const StoredObject s = stored("attrs");
    EXPECT_EQ(s.attribute_count, 2u);
    // The buffer attribute takes 4 + 4 + 20 bytes and the value attribute 12, 40 in all.
    EXPECT_EQ(Bytes(s.attributes.begin(), s.attributes.begin() + 40),
              u32le(0xD0000001) + u32le(20) + pattern(20, 7) + u32le(0xF0000002) + u32le(5) + u32le(6));
    // An attributes object whose flags are 0 is refused.
    attrs[0] = 0;
    // The first word is little-endian, so clearing its lowest byte turned the flags from 1 into 0.
    EXPECT_EQ(create("flagless", kAll, {}, attrs).rc, TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(Interface, AdapterCallsAndTheirNumbers) {
    // For the adapter calls rc carries the adapter's own return value and not a TEE result. An
    // open returns a descriptor, with 0 for failure.
    auto sfs_open = [&](const std::string &path, uint32_t flags) {
        return call(kSfsOpen, {flags}, text_bytes(path) + Bytes{0}).rc;
    };
    EXPECT_EQ(sfs_open("new", 2), 0u);
    EXPECT_EQ(call(kSfsError, {}).rc, 5u);
    Call list = call(kSfsList, {});
    EXPECT_EQ(list.rc, 0u);
    EXPECT_EQ(list.word(0), 0u);
    EXPECT_EQ(list.word(1), 0u) << "no list without objects";
    // The flags act like the Linux open bits: 2 alone failed above for a missing object, and 0x40
    // added to it creates one.
    uint32_t fd = sfs_open("new", 0x42);
    ASSERT_NE(fd, 0u);
    EXPECT_EQ(sfs_open("new", 2), 0u) << "a second open of an open object";
    EXPECT_EQ(call(kSfsWrite, {fd, 100}, pattern(100, 9)).rc, 100u);
    EXPECT_EQ(call(kSfsRead, {fd, static_cast<uint32_t>(-1)}).rc, static_cast<uint32_t>(-1));
    EXPECT_EQ(call(kSfsSeek, {fd, 0, 3}).rc, static_cast<uint32_t>(-1));
    EXPECT_EQ(call(kSfsSeek, {fd, 10, 0}).rc, 10u);
    Call r = call(kSfsRead, {fd, 50});
    EXPECT_EQ(r.rc, 50u);
    const Bytes written = pattern(100, 9);
    // The seek to 10 and the read of 50 select bytes 10 to 59 of what was written.
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 50), Bytes(written.begin() + 10, written.begin() + 60));
    Call size = call(kSfsGetSize, {fd, 0});
    EXPECT_EQ(size.rc, 0u);
    EXPECT_EQ(size.word(0), 100u);
    EXPECT_EQ(call(kSfsGetSize, {fd, 1}).rc, 1u);
    EXPECT_EQ(call(kSfsClose, {fd}).rc, 0u);
    fd = sfs_open("new", 0x402);  // append
    ASSERT_NE(fd, 0u);
    EXPECT_EQ(call(kSfsWrite, {fd, 3}, Bytes{7, 8, 9}).rc, 3u);
    // The append flag puts the 3 bytes after the existing 100. Written at the start they would
    // have left the size at 100.
    EXPECT_EQ(call(kSfsGetSize, {fd, 0}).word(0), 103u);
    EXPECT_EQ(call(kSfsClose, {fd}).rc, 0u);
    fd = sfs_open("new", 0x202);  // truncate
    EXPECT_EQ(call(kSfsGetSize, {fd, 0}).word(0), 0u);
    EXPECT_EQ(call(kSfsClose, {fd}).rc, 0u);
    EXPECT_EQ(sfs_open(std::string(65, 'p'), 0x42), 0u);
    // The path that is too long fails like a missing object but leaves the error number at 0 and
    // not 5.
    EXPECT_EQ(call(kSfsError, {}).rc, 0u);
    list = call(kSfsList, {});
    ASSERT_EQ(list.word(0), 1u);
    // The names start at byte 8, after the two words of the answer.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(list.data.data() + 8)), "new");
    EXPECT_EQ(call(kSfsRm, {}, text_bytes("gone") + Bytes{0}).rc, 1u);
    EXPECT_EQ(call(kSfsError, {}).rc, 5u);
    // Removal returns 0 for success and 1 for failure, the reverse of an open, where 0 is the
    // failure.
    EXPECT_EQ(call(kSfsRm, {}, text_bytes("new") + Bytes{0}).rc, 0u);
    EXPECT_EQ(sfs_open("new", 0), 0u);
    Call anti = call(kSfsAntiRollback, {0});
    EXPECT_EQ(anti.rc, 0u);
    EXPECT_EQ(anti.word(0), 1u);
    EXPECT_EQ(call(kSfsAntiRollback, {1}).rc, 1u);
}

TEST_F(Interface, AdapterSeekKeepsThePositionWhenTheResultPassesIntMax) {
    const uint32_t fd = call(kSfsOpen, {0x42}, text_bytes("s") + Bytes{0}).rc;
    ASSERT_NE(fd, 0u);
    EXPECT_EQ(call(kSfsSeek, {fd, 0x7FFFFFF0, 0}).rc, 0x7FFFFFF0u);
    // 0x7FFFFFF0 + 0x20 is 0x80000010, which a signed 32-bit return value cannot hold, so the call
    // gives -1. The object seek tested above does go past this point.
    EXPECT_EQ(call(kSfsSeek, {fd, 0x20, 1}).rc, static_cast<uint32_t>(-1));
    // A move by 0 from the current position reads the position back and shows that the failed seek
    // did not change it.
    EXPECT_EQ(call(kSfsSeek, {fd, 0, 1}).rc, 0x7FFFFFF0u);
    EXPECT_EQ(call(kSfsClose, {fd}).rc, 0u);
}

}  // namespace
}  // namespace vesk::test
