// Device identifiers: provisioned as HMAC-SHA512 digests only, attested
// (in the TEE list, tags 710 to 717, as requested) only when each one asked
// for matches what was provisioned; different, never provisioned, left out
// of a later provisioning or destroyed, it is refused with -66; and a
// malformed provisioning or destroy request leaves the identifiers as they
// were.
#include "attest/attest_fixture.h"
#include "stored_files.h"

namespace vesk::test::attest {
namespace {

const char *const kObjects[8] = {"brand", "device", "product", "serial", "imei", "meid", "manufacturer", "model"};
const char *const kValues[8] = {"vesk", "sim", "vesk-sim", "SN-0042", "356938035643809", "A0000012345678",
                                "Vesk Ltd", "m1"};

uint32_t id_tag(size_t kind) { return km::kTagAttestationIdBrand + static_cast<uint32_t>(kind); }

Params all_ids() {
    Params p;
    for (size_t k = 0; k < 8; ++k) p.push_back(P(id_tag(k), text(kValues[k])));
    return p;
}

class DeviceIdsTest : public AttestTest {
protected:
    void SetUp() override {
        AttestTest::SetUp();
        ASSERT_EQ(provision(pki_a()), 0);
        blob_ = ec_blob();
    }

    // ATTEST asking for these identifiers; the TEE list's items 710-717.
    int32_t attest_ids(const Params &ids, std::map<int, std::string> *attested = nullptr) {
        Params p = default_params();
        p.insert(p.end(), ids.begin(), ids.end());
        std::vector<Bytes> chain;
        const int32_t st = attest(blob_, &chain, p);
        if (st != 0 || attested == nullptr) return st;
        X509Ptr leaf = parse_cert(chain[0]);
        const auto d = key_description(leaf.get());
        EXPECT_TRUE(d);
        attested->clear();
        for (const auto &[tag, e] : d ? d->tee : std::map<int, Element>{})
            if (tag >= 710 && tag <= 717)
                (*attested)[tag] = e.tag == V_ASN1_OCTET_STRING ? std::string(e.content.begin(), e.content.end()) : "?";
        EXPECT_EQ(verify_chain(chain, pki_a().root.get()), X509_V_OK);
        return st;
    }

    Bytes blob_;
};

TEST_F(DeviceIdsTest, OnlyMatchingIdentifiersAreAttested) {
    EXPECT_EQ(attest_ids({P(id_tag(0), text("vesk"))}), kCannotAttestIds) << "never provisioned";
    ASSERT_EQ(km().provision_device_ids(all_ids()), 0);

    std::map<int, std::string> attested;
    ASSERT_EQ(attest_ids({}, &attested), 0);
    EXPECT_TRUE(attested.empty()) << "none asked for, none attested";
    ASSERT_EQ(attest_ids(all_ids(), &attested), 0);
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(attested[710 + static_cast<int>(k)], kValues[k]);
    for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(kObjects[k]);
        ASSERT_EQ(attest_ids({P(id_tag(k), text(kValues[k]))}, &attested), 0);
        EXPECT_EQ(attested, (std::map<int, std::string>{{710 + static_cast<int>(k), kValues[k]}}));
        std::string other = kValues[k];
        other[0] ^= 0x20;
        EXPECT_EQ(attest_ids({P(id_tag(k), text(other))}), kCannotAttestIds);
        EXPECT_EQ(attest_ids({P(id_tag(k), text(std::string(kValues[k]) + " "))}), kCannotAttestIds);
        EXPECT_EQ(attest_ids({P(id_tag(k), Bytes{})}), kCannotAttestIds);
    }
    Params one_wrong = all_ids();
    one_wrong[7] = P(id_tag(7), text("m2"));
    EXPECT_EQ(attest_ids(one_wrong), kCannotAttestIds) << "one wrong identifier refuses them all";

    // Only the digests are kept.
    const StoredState st = StoredFiles(state_dir, "tessera").read();
    for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(kObjects[k]);
        ASSERT_EQ(st.objects.count(kObjects[k]), 1u);
        const Bytes &stored = st.objects.at(kObjects[k]).data;
        EXPECT_EQ(stored.size(), 64u);
        const std::string value = kValues[k];
        EXPECT_EQ(std::search(stored.begin(), stored.end(), value.begin(), value.end()), stored.end());
    }

    // A later provisioning replaces the whole set; DESTROY_DEVICE_IDS empties it.
    ASSERT_EQ(km().provision_device_ids({P(id_tag(0), text("vesk2")), P(id_tag(7), text("m1"))}), 0);
    EXPECT_EQ(attest_ids({P(id_tag(0), text("vesk"))}), kCannotAttestIds);
    ASSERT_EQ(attest_ids({P(id_tag(0), text("vesk2")), P(id_tag(7), text("m1"))}, &attested), 0);
    EXPECT_EQ(attest_ids({P(id_tag(3), text("SN-0042"))}), kCannotAttestIds) << "left out, so removed";
    ASSERT_EQ(km().destroy_device_ids(0), 0);
    EXPECT_EQ(attest_ids({P(id_tag(0), text("vesk2"))}), kCannotAttestIds);
    ASSERT_EQ(attest_ids({}, &attested), 0) << "ATTEST without identifiers still works";
}

TEST_F(DeviceIdsTest, AMalformedRequestLeavesTheIdentifiers) {
    ASSERT_EQ(km().provision_device_ids(all_ids()), 0);
    const Bytes list = km::encode_list({P(id_tag(0), text("other"))});
    Bytes past_end(12, 0);
    km::wire::put32(past_end, 0, 0x20A);
    km::wire::put32(past_end, 4, 12);
    km::wire::put32(past_end, 8, 1);
    past_end.insert(past_end.end(), list.begin(), list.end());
    km::wire::put32(past_end, 12 + 8, 100);  // the value's length runs past the request
    Bytes repeated = past_end;
    km::wire::put32(repeated, 12 + 8, 5);
    const Bytes again = km::encode_list({P(id_tag(0), text("a")), P(id_tag(0), text("b"))});
    repeated.resize(12);
    km::wire::put32(repeated, 8, 2);
    repeated.insert(repeated.end(), again.begin(), again.end());
    for (const Bytes *req : {&past_end, &repeated}) {
        int32_t st = 0;
        EXPECT_EQ(writes_during([&] { st = km().raw(*req, 4); }), 0u);
        EXPECT_NE(st, 0);
    }
    // DESTROY_DEVICE_IDS without its scope word.
    Bytes short_destroy(4, 0);
    km::wire::put32(short_destroy, 0, 0x20B);
    EXPECT_EQ(km().raw(short_destroy, 4), kInsufficientBuffer);
    EXPECT_EQ(attest_ids(all_ids()), 0);
}

}  // namespace
}  // namespace vesk::test::attest
