// The operation record's release and the algorithm table, through the
// probe image's hooks: km_operation_free must wipe every buffer it owns,
// give every block back to the heap and wipe the record itself;
// km_get_alg_ops answers only the four algorithms, each with the slots its
// back end has.
#include <gtest/gtest.h>

#include "framing_fixture.h"

namespace vesk::test {
namespace {

using OperationRecordTest = FramingTest;

struct FreeReport {
    uint32_t before, filled, after, blocks, not_wiped, record_wiped;
};

FreeReport free_report(const Parsed &p) {
    return {p.raw.at(0), p.raw.at(1), p.raw.at(2), p.raw.at(3), p.raw.at(4), p.raw.at(5)};
}

TEST_F(OperationRecordTest, FreeWipesAndReleasesEveryOwnedBuffer) {
    struct Case {
        const char *name;
        uint32_t flags;
        uint32_t blocks;
    };
    // Every buffer member: key material, SOTER record and its common key, RSA key record, nonce,
    // associated data, tag, overflow, digest, application id and data,
    // attestation application id, challenge, two key images, certificate
    // and eight identifiers.
    for (const Case &c : {Case{"every member", 0, 24}, Case{"key material only", KM_HOOK_FREE_MATERIAL_ONLY, 1}}) {
        SCOPED_TRACE(c.name);
        Parsed p = run(Req(KM_HOOK_RECORD_FREE).u32(c.flags));
        ASSERT_EQ(p.result, 0);
        const FreeReport r = free_report(p);
        EXPECT_EQ(r.blocks, c.blocks);
        EXPECT_GT(r.filled, r.before);
        EXPECT_EQ(r.after, r.before) << "a block was not given back";
        EXPECT_EQ(r.not_wiped, 0u);
        EXPECT_EQ(r.record_wiped, 1u);
    }
}

TEST_F(OperationRecordTest, FreeOfNoRecordDoesNothing) {
    Parsed p = run(Req(KM_HOOK_RECORD_FREE).u32(KM_HOOK_FREE_NULL));
    ASSERT_EQ(p.result, 0);
    const FreeReport r = free_report(p);
    EXPECT_EQ(r.after, r.before);
}

using AlgorithmTableTest = FramingTest;

// Slot bits: generate 0, begin 1, update 2, finish 3, abort 4, import 5,
// export 6, is_public_operation 7, encrypt_decrypt_secret 8,
// get_cert_key_info 9, get_cert_sig_alg 10, upgrade 11.
TEST_F(AlgorithmTableTest, LookupAnswersOnlyTheFourAlgorithms) {
    for (uint32_t alg : {0u, 2u, 4u, 33u, 64u, 127u, 129u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(alg);
        Parsed p = run(Req(KM_HOOK_ALG_OPS).u32(alg));
        EXPECT_EQ(p.raw.at(0), 0u);
    }
    struct Entry {
        uint32_t alg;
        uint32_t slots;  // every slot the entry must have; the rest must be empty
    };
    for (const Entry &e : {Entry{1, 0xFFF}, Entry{3, 0x7FF}, Entry{32, 0x1FF}, Entry{128, 0x1FF}}) {
        SCOPED_TRACE(e.alg);
        Parsed p = run(Req(KM_HOOK_ALG_OPS).u32(e.alg));
        if (p.raw.at(0) == 0) continue;  // that back end is not in the image
        EXPECT_EQ(p.raw.at(1), e.alg);
        EXPECT_EQ(p.raw.at(2), e.slots);
    }
}

TEST_F(AlgorithmTableTest, DigestSizes) {
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {0, 0}, {1, 128}, {2, 160}, {3, 224}, {4, 256}, {5, 384}, {6, 512}, {7, 0}, {0xFFFFFFFF, 0},
    };
    for (auto [digest, bits] : sizes) {
        SCOPED_TRACE(digest);
        EXPECT_EQ(run(Req(KM_HOOK_DIGEST_BITS).u32(digest)).raw.at(0), bits);
    }
}

}  // namespace
}  // namespace vesk::test
