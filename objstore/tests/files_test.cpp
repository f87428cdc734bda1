// The file layer as the listener sees it: chunks, request and response
// sizes, the backup flag, path limits and roots, how listener answers map
// onto result codes, and engine failures.
#include <cstring>
#include <fstream>

#include "objstore_fixture.h"
#include "stored_files.h"

namespace vesk::test {
namespace {

using namespace objstore_probe;

// Sends single file reads, writes, removes and renames through the probe and compares what reaches
// the listener and what comes back with fixed expectations. Some tests replace the listener's
// answers with a hook or arm a fault point, to see which result code an error turns into. The
// object tests then look through the recorded traffic for remove commands and open the object
// again, because a passing error must not cost stored data. Traffic is cleared just before the
// calls under test, so that set-up messages do not count.
constexpr uint32_t kRead = 0, kWriteCmd = 1, kRemove = 2;

class Files : public ObjstoreTest {
protected:
    // The path goes without a terminator because the fourth word carries its length. Only the
    // number of bytes to write is passed, not the bytes.
    Call file_write(const std::string &path, uint32_t offset, uint32_t len, uint32_t backup = 0) {
        return call(kFileWrite, {offset, len, backup, static_cast<uint32_t>(path.size())}, text_bytes(path));
    }
    // No word carries the path's length here, so the path ends with a zero byte. On success
    // word(0) of the answer is the number of bytes read.
    Call file_read(const std::string &path, uint32_t offset, uint32_t len) {
        return call(kFileRead, {offset, len}, text_bytes(path) + Bytes{0}, 64);
    }
    // Answers every listener message with a fixed status and count.
    void answer_with(uint32_t status, uint32_t count) {
        // The hook outlives this method, so it holds status and count by copy. The status sits at
        // byte 4 of the response and the count at byte 8, which is why the count is stored only
        // when there is room for 12 bytes.
        hook_listener([status, count](const std::vector<uint8_t> &, uint8_t *rsp, size_t &len, int32_t &result) {
            std::memset(rsp, 0, std::min<size_t>(len, 12));
            std::memcpy(rsp + 4, &status, 4);
            if (len >= 12) std::memcpy(rsp + 8, &count, 4);
            result = 0;
            return true;
        });
    }
};

TEST_F(Files, ChunksOfFiveHundredTwelveThousandBytes) {
    start_with(kChunkHeap);
    const std::string path = "/persist/data/objstore_probe/chunks";
    clear_traffic();
    ASSERT_EQ(file_write(path, 0, 1200000, 1).rc, TEE_SUCCESS);
    ASSERT_EQ(file_write(path, 0, 600000, 1).rc, TEE_SUCCESS);
    ASSERT_EQ(file_write(path, 0, 100).rc, TEE_SUCCESS);
    Call r = file_read(path, 0, 1200000);
    ASSERT_EQ(r.rc, TEE_SUCCESS);
    EXPECT_EQ(r.word(0), 1200000u);
    struct Seen {
        uint32_t command, offset, length, backup;
        size_t request, response;
    };
    std::vector<Seen> seen;
    for (const auto &t : traffic()) seen.push_back({t.command, t.offset, t.length, t.backup, t.request_size, t.response_size});
    // 1200000 bytes travel as 512000 + 512000 + 176000 and 600000 as 512000 + 88000. The backup
    // flag goes with the first chunk alone. A write request is sized for the largest chunk of its
    // call plus 272 bytes, so the 176000-byte tail still takes 512272, while the 100-byte write
    // takes 372. A read sends 268 bytes and gets room for 512000 + 12.
    const std::vector<Seen> want = {
        {kWriteCmd, 0, 512000, 1, 512272, 12},      {kWriteCmd, 512000, 512000, 0, 512272, 12},
        {kWriteCmd, 1024000, 176000, 0, 512272, 12}, {kWriteCmd, 0, 512000, 1, 512272, 12},
        {kWriteCmd, 512000, 88000, 0, 512272, 12},   {kWriteCmd, 0, 100, 0, 372, 12},
        {kRead, 0, 512000, 0, 268, 512012},          {kRead, 512000, 512000, 0, 268, 512012},
        {kRead, 1024000, 176000, 0, 268, 512012},
    };
    // Must stop the test on a mismatch, as the loop indexes both lists by the size of want.
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(seen[i].command, want[i].command) << i;
        EXPECT_EQ(seen[i].offset, want[i].offset) << i;
        EXPECT_EQ(seen[i].length, want[i].length) << i;
        EXPECT_EQ(seen[i].backup, want[i].backup) << i;
        EXPECT_EQ(seen[i].request, want[i].request) << i;
        EXPECT_EQ(seen[i].response, want[i].response) << i;
    }
}

TEST_F(Files, PathsAndRoots) {
    start();
    clear_traffic();
    EXPECT_EQ(file_read("/" + std::string(128, 'p'), 0, 10).rc, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(file_write("/" + std::string(128, 'p'), 0, 10).rc, TEE_ERROR_BAD_PARAMETERS);
    EXPECT_TRUE(traffic().empty()) << "a 129-character path was sent";
    Call p = call(kFilePath, {}, text_bytes("abc") + Bytes{0});
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.data.data())), "/persist/data/objstore_probe/abc");

    struct Root {
        std::optional<std::string> property;
        std::string path;
    };
    // The root is the property's text without its first character.
    const Root roots[] = {
        {std::nullopt, "/persist/data/objstore_probe/abc"},
        {std::string("x"), "/persist/data/objstore_probe/abc"},  // empty: the default
        {std::string("x/vendor/gp/"), "/vendor/gp/objstore_probe/abc"},
        {std::string("x/") + std::string(40, 'r') + "/", "/persist/data/objstore_probe/abc"},  // too long
    };
    // Each root needs its own boot, with the property set before the image is loaded. Without its
    // first character "x" leaves an empty root, and the last entry leaves 42 characters, which is
    // over the limit; both fall back to the default.
    for (const Root &r : roots) {
        nw.reset();
        k.reset();
        boot();
        if (r.property) k->set_property("basalt_gppo_root_path", *r.property);
        app = &k->load(OBJSTORE_PROBE_IMAGE);
        Call q = call(kFilePath, {}, text_bytes("abc") + Bytes{0});
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(q.data.data())), r.path) << r.property.value_or("none");
    }
}

TEST_F(Files, ListenerAnswersMapOntoResultCodes) {
    start();
    const std::string path = "/persist/data/objstore_probe/f";
    EXPECT_EQ(file_read(path, 0, 10).rc, TEE_ERROR_ITEM_NOT_FOUND);
    EXPECT_EQ(call(kFileRemove, {}, text_bytes(path) + Bytes{0}).rc, TEE_ERROR_ITEM_NOT_FOUND);
    // The two paths are parted by a zero byte and the word in the call gives the length of the
    // first. The separator is built as a one-character string because appending the literal "\0"
    // would add nothing.
    const std::string rename_args = path + std::string(1, '\0') + path + "2";
    EXPECT_EQ(call(kFileRename, {static_cast<uint32_t>(path.size())}, text_bytes(rename_args) + Bytes{0}).rc,
              TEE_ERROR_ITEM_NOT_FOUND);
    ASSERT_EQ(file_write(path, 0, 10).rc, TEE_SUCCESS);
    // The file holds 10 bytes, so a read of 10 from offset 5 finds only 5.
    Call r = file_read(path, 5, 10);
    EXPECT_EQ(r.rc, TEE_SUCCESS);
    EXPECT_EQ(r.word(0), 5u) << "a short read is a success with the smaller count";

    struct Answer {
        uint32_t status, count;
        uint32_t read_rc, write_rc;
    };
    // Both calls below ask for 10 bytes, so a count of 11 is one more than possible and is treated
    // as a storage failure even though the status is 0.
    const Answer answers[] = {
        {2, 0, TEE_ERROR_ITEM_NOT_FOUND, TEE_ERROR_ITEM_NOT_FOUND},
        {5, 0, TEE_ERROR_STORAGE_NOT_AVAILABLE, TEE_ERROR_STORAGE_NOT_AVAILABLE},
        {0, 11, TEE_ERROR_STORAGE_NOT_AVAILABLE, TEE_ERROR_STORAGE_NOT_AVAILABLE},  // more than asked or sent
        {0, 0, TEE_SUCCESS, TEE_SUCCESS},                                            // nothing: the count says so
    };
    for (const Answer &a : answers) {
        answer_with(a.status, a.count);
        Call rr = file_read(path, 0, 10);
        EXPECT_EQ(rr.rc, a.read_rc) << a.status << "/" << a.count;
        Call wr = file_write(path, 0, 10);
        EXPECT_EQ(wr.rc, a.write_rc) << a.status << "/" << a.count;
        // With a count of 0 the result code is still success, so the count is the one sign that
        // nothing was moved.
        if (a.read_rc == TEE_SUCCESS) {
            EXPECT_EQ(rr.word(0), 0u);
            EXPECT_EQ(wr.word(0), 0u);
        }
    }
    // The hook still answers with status 0 and count 0, which gave success above, so this error
    // comes from the armed fault.
    faults().fail_nth("listener:0x7000", 1, 1);
    EXPECT_EQ(file_read(path, 0, 10).rc, TEE_ERROR_STORAGE_NOT_AVAILABLE) << "a failed exchange";
}

TEST_F(Files, CountAboveWhatWasAskedNeverRemovesAnObject) {
    start();
    Opened o = create("a", kAll, pattern(5000, 1));
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    ASSERT_EQ(close(o.handle), TEE_SUCCESS);
    // Makes the next open fetch the object through the listener, where the hook can reach it.
    drop_caches();
    bool lying = true;
    // Answers just the read commands, whose length is the last word of the 268-byte request, with
    // status 0 and one byte more than asked: a read of 4096 is told 4097. Returning false leaves a
    // message to the normal listener. The flag is held by reference, so clearing it below ends the
    // false answers with the hook still in place.
    hook_listener([&lying](const std::vector<uint8_t> &req, uint8_t *rsp, size_t &len, int32_t &result) {
        if (!lying || req.size() < 268 || req[0] != 0) return false;
        uint32_t want;
        std::memcpy(&want, req.data() + 264, 4);
        std::memset(rsp, 0, 12);
        const uint32_t more = want + 1;
        std::memcpy(rsp + 8, &more, 4);
        len = 12;
        result = 0;
        return true;
    });
    clear_traffic();
    // The impossible count must show up as a storage failure. If it passed for a missing or
    // damaged file, the store might drop an object that is intact, which the later open rules out.
    EXPECT_EQ(open("a", TEE_DATA_FLAG_ACCESS_READ).rc, TEE_ERROR_STORAGE_NOT_AVAILABLE);
    for (const auto &t : traffic()) EXPECT_NE(t.command, kRemove) << t.path;
    lying = false;
    o = open("a", TEE_DATA_FLAG_ACCESS_READ);
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    EXPECT_EQ(read_all(o.handle), pattern(5000, 1));
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);
}

TEST_F(Files, EngineFailuresAnswerGenericAndRemoveNothing) {
    start();
    Opened o = create("a", kAll, pattern(5000, 2));
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    ASSERT_EQ(close(o.handle), TEE_SUCCESS);
    // The cipher (class 36), the hash (40) and the HMAC (42), failing at
    // their first use in a write, a cold open and a read.
    for (const char *point : {"service:36", "service:40", "service:42", "open:36", "open:40", "open:42"}) {
        SCOPED_TRACE(point);
        // An open served from a cache might not use the engine at all.
        drop_caches();
        clear_traffic();
        faults().fail_nth(point, 1, 1);
        o = open("a", kAll);
        // Not every point is hit while opening, so the open may succeed; if it fails, the code
        // must be the generic one.
        if (o.rc == TEE_SUCCESS) {
            faults().fail_nth(point, 1, 1);
            EXPECT_EQ(write(o.handle, pattern(100, 3)), TEE_ERROR_GENERIC);
            // Armed anew for this call. A read may get by without the failing engine, so success
            // is allowed too, but no other code.
            faults().fail_nth(point, 1, 1);
            Call r = read(o.handle, 10);
            EXPECT_TRUE(r.rc == TEE_ERROR_GENERIC || r.rc == TEE_SUCCESS) << std::hex << r.rc;
            EXPECT_EQ(close(o.handle), TEE_SUCCESS);
        } else {
            EXPECT_EQ(o.rc, TEE_ERROR_GENERIC);
        }
        // A fault that never fired would otherwise hit the open below, which has to succeed.
        faults().clear();
        for (const auto &t : traffic()) EXPECT_NE(t.command, kRemove) << t.path;
        o = open("a", TEE_DATA_FLAG_ACCESS_READ);
        ASSERT_EQ(o.rc, TEE_SUCCESS);
        // The failed 100-byte write must leave no trace: all 5000 old bytes are still there.
        EXPECT_EQ(read_all(o.handle), pattern(5000, 2));
        EXPECT_EQ(close(o.handle), TEE_SUCCESS);
    }
}

TEST_F(Files, EncryptionUsesAFreshIvEveryTime) {
    start();
    Opened o = create("a", kAll, Bytes(4096, 0x11));
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    StoredFiles files(state_dir, kProbeName);
    const std::string name = files.read().objects["a"].file_name;
    // Reads the file afresh on each call and drops its first 4096 bytes, which come before the
    // segment data. A change in that leading part would say nothing about how the data itself was
    // encrypted.
    auto segment = [&] {
        std::ifstream in(files.dir() / name, std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return Bytes(b.begin() + 4096, b.end());
    };
    const Bytes first = segment();
    // Back to the start, so that the write replaces the same 4096 bytes with equal ones and a new
    // IV is the reason for a difference.
    ASSERT_EQ(seek(o.handle, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    ASSERT_EQ(write(o.handle, Bytes(4096, 0x11)), TEE_SUCCESS);
    EXPECT_NE(segment(), first) << "the same data under the same IV";
    // The stored bytes differ, yet they must still decrypt to the same content.
    EXPECT_EQ(files.read().objects["a"].data, Bytes(4096, 0x11));
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);
}

}  // namespace
}  // namespace vesk::test
