// The sharing rules of open handles, checked against the rule as the
// GlobalPlatform API states it: when more than one handle is open on an
// object, all of them carry SHARE_READ if any of them reads, all carry
// SHARE_WRITE if any of them writes, and WRITE_META is never shared. And
// the table's limits: 53 objects per index, 52 open IDs.
#include "objstore_fixture.h"

namespace vesk::test {
namespace {

using namespace objstore_probe;

constexpr uint32_t R = TEE_DATA_FLAG_ACCESS_READ, W = TEE_DATA_FLAG_ACCESS_WRITE, M = TEE_DATA_FLAG_ACCESS_WRITE_META,
                   SR = TEE_DATA_FLAG_SHARE_READ, SW = TEE_DATA_FLAG_SHARE_WRITE;

bool may_share(const std::vector<uint32_t> &handles) {
    if (handles.size() < 2) return true;
    bool any_read = false, any_write = false, all_sr = true, all_sw = true;
    for (uint32_t f : handles) {
        if (f & M) return false;
        any_read = any_read || (f & R);
        any_write = any_write || (f & W);
        all_sr = all_sr && (f & SR);
        all_sw = all_sw && (f & SW);
    }
    return (!any_read || all_sr) && (!any_write || all_sw);
}

class Sharing : public ObjstoreTest {};

TEST_F(Sharing, EveryPairOfFlagSetsFollowsTheRule) {
    start();
    const uint32_t made = create("shared", kAll).handle;
    ASSERT_EQ(close(made), TEE_SUCCESS);
    std::vector<uint32_t> sets;
    for (uint32_t bits = 0; bits < 32; ++bits) {
        const uint32_t f = (bits & 1 ? R : 0) | (bits & 2 ? W : 0) | (bits & 4 ? M : 0) | (bits & 8 ? SR : 0) |
                           (bits & 16 ? SW : 0);
        sets.push_back(f);
    }
    for (uint32_t first : sets) {
        Opened a = open("shared", first);
        ASSERT_EQ(a.rc, TEE_SUCCESS) << "alone: 0x" << std::hex << first;
        for (uint32_t second : sets) {
            Opened b = open("shared", second);
            const bool allowed = may_share({first, second});
            EXPECT_EQ(b.rc, allowed ? TEE_SUCCESS : TEE_ERROR_ACCESS_CONFLICT)
                << std::hex << "open 0x" << first << " then 0x" << second;
            if (b.rc == TEE_SUCCESS) {
                // A third handle like the second one follows the same rule.
                Opened c = open("shared", second);
                EXPECT_EQ(c.rc, may_share({first, second, second}) ? TEE_SUCCESS : TEE_ERROR_ACCESS_CONFLICT);
                if (c.rc == TEE_SUCCESS) close(c.handle);
                EXPECT_EQ(close(b.handle), TEE_SUCCESS);
            }
        }
        EXPECT_EQ(close(a.handle), TEE_SUCCESS);
    }
    // Closing the last handle frees the entry: any flags open again.
    EXPECT_EQ(open("shared", kAll).rc, TEE_SUCCESS);
}

TEST_F(Sharing, FiftyThreeObjectsAndFiftyTwoOpenIds) {
    start(true);
    std::vector<uint32_t> handles;
    for (int i = 0; i < 53; ++i) {
        Opened o = create("o" + std::to_string(i), kAll | kShareAll);
        ASSERT_EQ(o.rc, i < 52 ? TEE_SUCCESS : TEE_ERROR_OUT_OF_MEMORY) << i;
        if (o.rc == TEE_SUCCESS) handles.push_back(o.handle);
    }
    // 52 IDs open: no room even for a second handle on an open object.
    EXPECT_EQ(open("o0", R | SR | SW).rc, TEE_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(close(handles.back()), TEE_SUCCESS);
    handles.pop_back();
    Opened more = create("o52", kAll);
    ASSERT_EQ(more.rc, TEE_SUCCESS) << "the 53rd object";
    EXPECT_EQ(close(more.handle), TEE_SUCCESS);
    EXPECT_EQ(create("o53", kAll).rc, TEE_ERROR_OUT_OF_MEMORY) << "a 54th object in a full index";
    for (uint32_t h : handles) EXPECT_EQ(close(h), TEE_SUCCESS);
    EXPECT_EQ(list_ids().size(), 53u);
}

}  // namespace
}  // namespace vesk::test
