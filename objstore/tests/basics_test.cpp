// The main paths of the persistent-object calls, each checked against the
// files the independent reader finds.
#include "objstore_fixture.h"
#include "stored_files.h"

namespace vesk::test {
namespace {

using namespace objstore_probe;

// Writes one 10000-byte object, reads it back through the creating handle and again after a
// reboot, then parses the state directory with StoredFiles and expects the same bytes there.
class Basics : public ObjstoreTest {};

TEST_F(Basics, ObjectSurvivesRebootAndReadsBackThroughIndependentReader) {
    start();
    const Bytes data = pattern(10000, 1);
    Opened o = create("key.one", kAll, data);
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    EXPECT_EQ(read_all(o.handle), data);
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);

    reboot();
    o = open("key.one", TEE_DATA_FLAG_ACCESS_READ);
    ASSERT_EQ(o.rc, TEE_SUCCESS);
    EXPECT_EQ(info(o.handle).dataSize, 10000u);
    EXPECT_EQ(read_all(o.handle), data);
    EXPECT_EQ(close(o.handle), TEE_SUCCESS);

    StoredState st = StoredFiles(state_dir, kProbeName).read();
    // front() runs only when the check fails, so never on an empty list.
    EXPECT_TRUE(st.problems.empty()) << st.problems.front();
    EXPECT_TRUE(st.index_ok);
    EXPECT_EQ(st.index_version, st.table_version);
    // Asserted before the lookup below, since operator[] would add an empty object for a missing
    // id.
    ASSERT_EQ(st.objects.count("key.one"), 1u);
    EXPECT_EQ(st.objects["key.one"].data, data);
}

}  // namespace
}  // namespace vesk::test
