// Seeded random sequences of writes, seeks, truncations, reads, renames,
// deletions, cache drops and reboots, checked step by step against a
// reference model (one byte vector and position per object), and at the
// end against the independent reader of the stored files.
#include <map>
#include <random>

#include "objstore_fixture.h"
#include "stored_files.h"

namespace vesk::test {
namespace {

using namespace objstore_probe;

// What one object should hold now. The position may lie past the end of the data after a seek or a
// shrinking truncation, and the handle is good only until the next reboot.
struct Model {
    Bytes data;
    uint32_t position = 0;
    uint32_t handle = 0;
};

// The heap test below uses this class through TEST_F, so it runs once without a seed and must not
// call GetParam().
class ReferenceModel : public ObjstoreTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReferenceModel, RandomSequenceMatchesTheModel) {
    start(true);
    std::mt19937 rng(GetParam());
    // Yields 0 to n - 1, so n must not be 0. All choices come from the one generator: an added or
    // removed draw shifts the later ones.
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::map<std::string, Model> objects;
    const std::vector<std::string> names = {"alpha", "beta", "gamma"};
    // Handles do not outlive the kernel, so each object is opened again and starts at position 0.
    // The expected contents are kept, which makes later reads a check of what survived.
    auto reopen_all = [&] {
        for (auto &[id, m] : objects) {
            Opened o = open(id, kAll);
            ASSERT_EQ(o.rc, TEE_SUCCESS) << id;
            m.handle = o.handle;
            m.position = 0;
        }
    };
    for (int step = 0; step < 160; ++step) {
        SCOPED_TRACE("seed " + std::to_string(GetParam()) + " step " + std::to_string(step));
        const std::string id = names[pick(3)];
        auto it = objects.find(id);
        if (it == objects.end()) {
            // A free name uses up its step with a creation, and about one in three of these starts
            // empty.
            const Bytes first = pattern(pick(3) == 0 ? 0 : pick(9000), rng());
            Opened o = create(id, kAll, first);
            ASSERT_EQ(o.rc, TEE_SUCCESS);
            objects[id] = Model{first, 0, o.handle};
            continue;
        }
        Model &m = it->second;
        switch (pick(9)) {
        case 0:
        case 1: {
            const Bytes part = pattern(1 + pick(6000), rng());
            // A write past the end leaves a gap of zeros: with 100 bytes, position 500 and a part
            // of 50, the object grows to 550 and bytes 100 to 499 are zero.
            if (m.data.size() < m.position + part.size()) m.data.resize(m.position + part.size(), 0);
            std::copy(part.begin(), part.end(), m.data.begin() + m.position);
            ASSERT_EQ(write(m.handle, part), TEE_SUCCESS);
            m.position += static_cast<uint32_t>(part.size());
            break;
        }
        case 2: {
            const uint32_t to = pick(static_cast<uint32_t>(m.data.size()) + 3000);
            ASSERT_EQ(seek(m.handle, static_cast<int32_t>(to), TEE_DATA_SEEK_SET), TEE_SUCCESS);
            m.position = to;
            break;
        }
        case 3: {
            const uint32_t size = pick(static_cast<uint32_t>(m.data.size()) + 5000);
            ASSERT_EQ(truncate(m.handle, static_cast<int32_t>(size)), TEE_SUCCESS);
            // Growing fills with zeros. The position stays where it was, even if the object now
            // ends before it.
            m.data.resize(size, 0);
            break;
        }
        case 4: {
            const uint32_t want = 1 + pick(8000);
            Call r = read(m.handle, want);
            ASSERT_EQ(r.rc, TEE_SUCCESS);
            // The comparison keeps the unsigned subtraction from wrapping when the position is
            // past the end. With 100 bytes, position 80 and want 50, n is 20.
            const uint32_t avail = m.position < m.data.size() ? static_cast<uint32_t>(m.data.size()) - m.position : 0;
            const uint32_t n = std::min(want, avail);
            ASSERT_EQ(r.word(0), n);
            ASSERT_EQ(Bytes(r.data.begin() + 4, r.data.begin() + 4 + n),
                      Bytes(m.data.begin() + m.position, m.data.begin() + m.position + n));
            m.position += n;
            break;
        }
        case 5: {
            // Steps pick only the plain names, so a renamed object is not written again but must
            // survive later cache drops and reboots. Its old name is free for a new object.
            const std::string to = names[pick(3)] + "'";
            if (objects.count(to) != 0) break;
            ASSERT_EQ(rename(m.handle, to), TEE_SUCCESS);
            // Copied before the erase, because m refers into the entry that goes away. The handle
            // and position stay valid across the rename.
            Model moved = m;
            objects.erase(it);
            objects[to] = moved;
            break;
        }
        case 6:
            if (pick(3) == 0) {
                ASSERT_EQ(close_delete(m.handle), TEE_SUCCESS);
                objects.erase(it);
            }
            break;
        case 7: drop_caches(); break;
        default:
            if (pick(4) == 0) {
                // Nothing is closed first, so every change that returned success must already be
                // stored.
                reboot();
                reopen_all();
            }
            break;
        }
    }
    for (auto &[id, m] : objects) {
        EXPECT_EQ(read_all(m.handle), m.data) << id;
        EXPECT_EQ(close(m.handle), TEE_SUCCESS);
    }
    StoredState st = StoredFiles(state_dir, kProbeName).read();
    for (const std::string &p : st.problems) ADD_FAILURE() << p;
    EXPECT_EQ(st.index_version, st.table_version);
    // The loop below looks up expected names only; the count is what reveals a deleted or renamed
    // object still stored under its old name.
    ASSERT_EQ(st.objects.size(), objects.size());
    for (auto &[id, m] : objects) EXPECT_EQ(st.objects[id].data, m.data) << id;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReferenceModel, ::testing::Values(1u, 2u, 3u, 20240607u));

TEST_F(ReferenceModel, StorePeakStaysWithinTwelveKilobytesOfTheProvisioningHeap) {
    start();
    // The reset makes the peak start at the baseline, so the peak read at the end covers just the
    // calls in between.
    const uint32_t baseline = heap(true).first;
    // What the provisioning application does with its key objects.
    const uint32_t fd = call(kSfsOpen, {0x42}, text_bytes("kest.key.0") + Bytes{0}).rc;
    // The descriptor itself comes back in the result word, with 0 for failure.
    ASSERT_NE(fd, 0u);
    EXPECT_EQ(call(kSfsWrite, {fd, 2048}, pattern(2048, 1)).rc, 2048u);
    EXPECT_EQ(call(kSfsSeek, {fd, 0, 0}).rc, 0u);
    EXPECT_EQ(call(kSfsRead, {fd, 2048}).rc, 2048u);
    EXPECT_EQ(call(kSfsClose, {fd}).rc, 0u);
    drop_caches();
    const uint32_t again = call(kSfsOpen, {2}, text_bytes("kest.key.0") + Bytes{0}).rc;
    ASSERT_NE(again, 0u);
    // The file holds 2048 bytes, so this seek goes past its end and the write that follows must
    // bridge a gap.
    EXPECT_EQ(call(kSfsSeek, {again, 4000, 0}).rc, 4000u);
    EXPECT_EQ(call(kSfsWrite, {again, 1000}, pattern(1000, 2)).rc, 1000u);
    EXPECT_EQ(call(kSfsClose, {again}).rc, 0u);
    EXPECT_EQ(call(kSfsList, {}).word(0), 1u);
    EXPECT_EQ(call(kSfsRm, {}, text_bytes("kest.key.0") + Bytes{0}).rc, 0u);
    const auto [in_use, peak] = heap();
    // With the file closed and removed, the store must have given back all it allocated, caches
    // included.
    EXPECT_EQ(in_use, baseline);
    EXPECT_LE(peak - baseline, 12u * 1024) << "the store's peak";
    RecordProperty("store_heap_peak", static_cast<int>(peak - baseline));
}

}  // namespace
}  // namespace vesk::test
