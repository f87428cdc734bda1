// PROVISION_ATTEST_KEY: a request wrong anywhere is refused before anything
// is written, and the keys provisioned before it still attest; the stored
// images have the known layout (read back by an independent reader of the
// object store), with EC values at the curve's width whatever their
// leading zeros; a key box left empty removes that algorithm's key; and
// re-provisioning follows the provisioning flag and the device's policy.
#include "attest/attest_fixture.h"
#include "stored_files.h"

#include <openssl/param_build.h>

namespace vesk::test::attest {
namespace {

constexpr uint32_t kBox0 = 4, kBox1 = 28;  // key boxes: +0 algorithm, +4 record, +12 chain, +16 length, +20 count
constexpr char kImageName[] = "tessera";  // the probe image runs as tessera

uint32_t get(const Bytes &b, size_t at) { return km::wire::get32(b.data() + at); }
void set(Bytes &b, size_t at, uint32_t v) { km::wire::put32(b, at, v); }

// A P-256 key with the given scalar (big-endian), its point computed here.
Pkey p256_key(const Bytes &d) {
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM *priv = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    EC_POINT *pub = EC_POINT_new(group);
    EC_POINT_mul(group, pub, priv, nullptr, nullptr, nullptr);
    unsigned char point[65];
    const size_t n = EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, nullptr);
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, n);
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EC_POINT_free(pub);
    BN_free(priv);
    EC_GROUP_free(group);
    return Pkey(key, EVP_PKEY_free);
}

Bytes zeros_then(size_t zeros, const Bytes &v) {
    Bytes out(zeros, 0);
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

class ProvisionTest : public AttestTest {
protected:
    // Both keys of pki_a attest and their chains verify.
    void expect_pki_a_attests() {
        for (const Bytes &blob : {rsa_blob(), ec_blob()}) {
            std::vector<Bytes> chain;
            ASSERT_EQ(attest(blob, &chain), 0);
            EXPECT_EQ(verify_chain(chain, pki_a().root.get()), X509_V_OK);
        }
    }
    StoredState stored() { return StoredFiles(state_dir, kImageName).read(); }
};

// Every fault answers -21 with nothing written; pki_a's keys stay. The
// requests would otherwise provision pki_b.
TEST_F(ProvisionTest, RequestsWrongAnywhereChangeNothing) {
    ASSERT_EQ(provision(pki_a()), 0);
    const Pki &b = pki_b();
    static Pkey p521 = load_key("ec_p521.pem");
    const X509Ptr p521_cert = ca_cert(p521.get(), common_name("P-521 attestation"), b.inter.get(), b.inter_key.get(), 9);

    struct Case {
        const char *what;
        std::function<void(km::AttestationKey &rsa, km::AttestationKey &ec)> keys;
        std::function<void(Bytes &req)> bytes;
    };
    const auto no_keys = [](km::AttestationKey &, km::AttestationKey &) {};
    const auto no_bytes = [](Bytes &) {};
    const Case cases[] = {
        {"no certificate", no_keys, [](Bytes &r) { set(r, kBox0 + 20, 0); }},
        {"a table larger than the chain", no_keys, [](Bytes &r) { set(r, kBox0 + 20, get(r, kBox0 + 16) / 8 + 1); }},
        {"an entry past the chain", no_keys,
         [](Bytes &r) {
             const size_t entry = get(r, kBox0 + 12) + 16;  // the last of three
             set(r, entry + 4, get(r, entry + 4) + 1);
         }},
        {"a length that wraps past the chain's end", no_keys, [](Bytes &r) { set(r, get(r, kBox1 + 12) + 12, 0xFFFFFF00u); }},
        {"an offset that wraps", no_keys, [](Bytes &r) { set(r, get(r, kBox1 + 12) + 8, 0xFFFFFFF8u); }},
        {"an entry inside the table", no_keys, [](Bytes &r) { set(r, get(r, kBox0 + 12), 8); }},
        {"certificate 0 not DER", no_keys,
         [](Bytes &r) {
             const size_t chain = get(r, kBox1 + 12);
             r[chain + get(r, chain)] = 0x31;
         }},
        {"certificate 0 with a byte after it", [](km::AttestationKey &rsa, km::AttestationKey &) { rsa.chain[0].push_back(0); },
         no_bytes},
        {"a chain certificate not DER", no_keys,
         [](Bytes &r) {
             const size_t entry = get(r, kBox0 + 12) + 8;
             r[entry + get(r, entry)] = 0x04;
         }},
        {"certificate 0 of another key",
         [](km::AttestationKey &rsa, km::AttestationKey &) { rsa.chain = pki_a().rsa_chain(); }, no_bytes},
        {"an EC certificate in the RSA box",
         [](km::AttestationKey &rsa, km::AttestationKey &) { rsa.chain = pki_b().ec_chain(); }, no_bytes},
        {"an RSA value of 513 bytes",
         [](km::AttestationKey &rsa, km::AttestationKey &) { rsa.values[0] = zeros_then(257, rsa.values[0]); }, no_bytes},
        {"an EC value of 65 bytes",
         [](km::AttestationKey &, km::AttestationKey &ec) { ec.values[0] = zeros_then(65 - ec.values[0].size(), ec.values[0]); },
         no_bytes},
        {"an RSA value of no bytes", [](km::AttestationKey &rsa, km::AttestationKey &) { rsa.values[1].clear(); }, no_bytes},
        {"an EC value of no bytes", [](km::AttestationKey &, km::AttestationKey &ec) { ec.values[2].clear(); }, no_bytes},
        {"an EC coordinate longer than its curve",
         [](km::AttestationKey &, km::AttestationKey &ec) { ec.values[1].insert(ec.values[1].begin(), 1); }, no_bytes},
        {"an RSA private exponent of zeros",
         [](km::AttestationKey &rsa, km::AttestationKey &) { rsa.values[2] = Bytes(8, 0); }, no_bytes},
        {"a P-521 attestation key",
         [&](km::AttestationKey &, km::AttestationKey &ec) {
             ec = attestation_key(p521.get(), {der_of(p521_cert.get()), der_of(b.inter.get()), der_of(b.root.get())});
         },
         no_bytes},
        {"an unknown algorithm", no_keys, [](Bytes &r) { set(r, kBox1, 7); }},
        {"no key box carries a key", no_keys,
         [](Bytes &r) {
             set(r, kBox0, 0);
             set(r, kBox1, 0);
         }},
        {"a value not where the one before ends", no_keys,
         [](Bytes &r) {
             const size_t record = get(r, kBox1 + 4);
             set(r, record + 12, get(r, record + 12) + 1);  // X
         }},
        {"a record starting past the request", no_keys, [](Bytes &r) { set(r, kBox0 + 4, static_cast<uint32_t>(r.size() + 1)); }},
        {"a chain longer than the request", no_keys, [](Bytes &r) { set(r, kBox1 + 16, static_cast<uint32_t>(r.size() + 1)); }},
        {"a chain cut off by the request's end", no_keys, [](Bytes &r) { r.pop_back(); }},
        {"two key boxes on the same bytes (over the budget)",
         [](km::AttestationKey &rsa, km::AttestationKey &ec) { ec = rsa; },
         [](Bytes &r) {
             const uint32_t own = get(r, kBox1 + 4);
             set(r, kBox1 + 4, get(r, kBox0 + 4));
             set(r, kBox1 + 12, get(r, kBox0 + 12));
             r.resize(own);
         }},
        {"a request of 51 bytes", no_keys, [](Bytes &r) { r.resize(51); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        km::AttestationKey rsa = b.rsa(), ec = b.ec();
        c.keys(rsa, ec);
        Bytes req = km::provision_attest_key_request(rsa, ec);
        c.bytes(req);
        int32_t st = 0;
        EXPECT_EQ(writes_during([&] { st = km().raw(req, 4); }), 0u) << "nothing written";
        EXPECT_EQ(st, kInvalidInputLength);
    }
    expect_pki_a_attests();
}

TEST_F(ProvisionTest, StoredImagesHaveTheKnownLayout) {
    const Pki &pki = pki_a();
    ASSERT_EQ(provision(pki), 0);
    const StoredState st = stored();
    ASSERT_TRUE(st.problems.empty());
    struct Expect {
        const char *object;
        km::AttestationKey key;
        uint32_t algorithm;
        std::vector<std::pair<size_t, size_t>> fields;  // value at, length at
        size_t chain_record;
    };
    const Expect expects[] = {
        {"/persist/data/rsa_attest_key", pki.rsa(), 1, {{12, 524}, {528, 1040}, {1060, 1572}}, 1576},
        {"/persist/data/ecc_attest_key", pki.ec(), 3, {{164, 676}, {12, 76}, {80, 144}}, 680},
    };
    for (const Expect &e : expects) {
        SCOPED_TRACE(e.object);
        ASSERT_EQ(st.objects.count(e.object), 1u);
        const Bytes &img = st.objects.at(e.object).data;
        const Bytes chain = km::encode_chain(e.key.chain);
        ASSERT_EQ(img.size(), 1588 + chain.size());
        EXPECT_EQ(Bytes(img.begin(), img.begin() + 4), (Bytes{0x81, 0x13, 0xA1, 0x00}));
        EXPECT_EQ(get(img, 4), 1u);
        EXPECT_EQ(get(img, 8), e.algorithm);
        Bytes expected(1588, 0);
        expected.insert(expected.end(), chain.begin(), chain.end());
        for (size_t i = 0; i < 12; ++i) expected[i] = img[i];
        for (size_t k = 0; k < 3; ++k) {
            const Bytes &v = e.key.values[k];
            std::copy(v.begin(), v.end(), expected.begin() + e.fields[k].first);
            set(expected, e.fields[k].second, static_cast<uint32_t>(v.size()));
        }
        set(expected, e.chain_record, 1588);
        set(expected, e.chain_record + 4, static_cast<uint32_t>(chain.size()));
        set(expected, e.chain_record + 8, static_cast<uint32_t>(e.key.chain.size()));
        EXPECT_EQ(img, expected) << "every field where the layout puts it, zeros elsewhere";
    }
}

// A P-256 scalar below 2^248, given without its leading zero, with it, or
// with more: stored as 32 bytes, and the certificates it signs verify.
TEST_F(ProvisionTest, EcValuesAreStoredAtTheCurvesWidth) {
    const Bytes d = zeros_then(1, Bytes(31, 0x5A));
    const Pki pki = make_pki("Z", load_key("rsa2048.pem"), p256_key(d));
    const Bytes blob = ec_blob();
    for (size_t zeros : {0u, 1u, 9u}) {
        SCOPED_TRACE(std::to_string(zeros) + " leading zeros");
        km::AttestationKey ec = pki.ec();
        ec.values[0] = zeros_then(zeros, Bytes(31, 0x5A));
        ASSERT_EQ(km().provision_attest_key(pki.rsa(), ec), 0);
        const Bytes img = stored().objects["/persist/data/ecc_attest_key"].data;
        ASSERT_GE(img.size(), 1588u);
        EXPECT_EQ(get(img, 676), 32u);
        EXPECT_EQ(Bytes(img.begin() + 164, img.begin() + 196), d);
        std::vector<Bytes> chain;
        ASSERT_EQ(attest(blob, &chain), 0);
        EXPECT_EQ(verify_chain(chain, pki.root.get()), X509_V_OK);
    }
}

TEST_F(ProvisionTest, AnEmptyKeyBoxRemovesThatAlgorithmsKey) {
    ASSERT_EQ(provision(pki_a()), 0);
    ASSERT_EQ(km().provision_attest_key(pki_b().rsa(), km::AttestationKey{}), 0);
    std::vector<Bytes> chain;
    ASSERT_EQ(attest(rsa_blob(), &chain), 0);
    EXPECT_EQ(verify_chain(chain, pki_b().root.get()), X509_V_OK);
    EXPECT_EQ(attest(ec_blob(), nullptr), kObjectUnreadable) << "the EC key went with the request";
    EXPECT_EQ(stored().objects.count("/persist/data/ecc_attest_key"), 0u);
    // An empty first box: the second is still read.
    ASSERT_EQ(km().provision_attest_key(km::AttestationKey{}, pki_a().ec()), 0);
    ASSERT_EQ(attest(ec_blob(), &chain), 0);
    EXPECT_EQ(verify_chain(chain, pki_a().root.get()), X509_V_OK);
    EXPECT_EQ(attest(rsa_blob(), nullptr), kObjectUnreadable);
}

TEST_F(ProvisionTest, ReprovisioningFollowsTheFlagAndThePolicy) {
    ASSERT_EQ(provision(pki_a()), 0);
    ASSERT_EQ(km().provision_device_ids({P(km::kTagAttestationIdBrand, text("vesk"))}), 0);
    ASSERT_EQ(km().set_provisioning_success(), 0);
    unsigned writes = writes_during([&] {
        EXPECT_EQ(provision(pki_b()), kReprovisioningRefused);
        EXPECT_EQ(km().provision_device_ids({P(km::kTagAttestationIdBrand, text("other"))}), kReprovisioningRefused);
        EXPECT_EQ(km().destroy_device_ids(1), kReprovisioningRefused);
    });
    EXPECT_EQ(writes, 0u) << "nothing changes";
    expect_pki_a_attests();
    // Scope 0 removes the identifiers whatever the flag says.
    const Params brand = {P(km::kTagAttestationChallenge, text("c")), P(km::kTagAttestationApplicationId, text("a")),
                          P(km::kTagAttestationIdBrand, text("vesk"))};
    ASSERT_EQ(attest(ec_blob(), nullptr, brand), 0);
    ASSERT_EQ(km().destroy_device_ids(0), 0);
    EXPECT_EQ(attest(ec_blob(), nullptr, brand), kCannotAttestIds);
    // The flag survives a reboot; a device that allows re-provisioning takes new keys.
    reboot();
    set_root_of_trust();
    use_hal_3_1();
    EXPECT_EQ(provision(pki_b()), kReprovisioningRefused);
    k->set_property("allow_reprovision", 1u);
    reload();
    set_root_of_trust();
    use_hal_3_1();
    ASSERT_EQ(provision(pki_b()), 0);
    std::vector<Bytes> chain;
    ASSERT_EQ(attest(ec_blob(), &chain), 0);
    EXPECT_EQ(verify_chain(chain, pki_b().root.get()), X509_V_OK);
    ASSERT_EQ(km().destroy_device_ids(1), 0);
    EXPECT_EQ(attest(ec_blob(), nullptr), kObjectUnreadable) << "scope 1 removes the keys too";
}

// An object written by someone else (an earlier build, damage) is checked
// again before ATTEST copies anything of its chain: no entry, count or
// record may reach past the chain, in 64-bit sums.
TEST_F(ProvisionTest, AStoredChainIsCheckedAgainBeforeItIsCopied) {
    ASSERT_EQ(provision(pki_a()), 0);
    const Bytes good = stored().objects["/persist/data/rsa_attest_key"].data;
    ASSERT_GT(good.size(), 1588u);
    constexpr size_t kRecord = 1576, kChain = 1588;
    struct Case {
        const char *what;
        std::function<void(Bytes &img)> change;
        int32_t status;
    };
    const Case cases[] = {
        {"as provisioned", [](Bytes &) {}, 0},
        {"an entry past the chain", [](Bytes &i) { set(i, kChain + 16 + 4, get(i, kChain + 16 + 4) + 1); }, kUnknownError},
        {"a length that wraps", [](Bytes &i) { set(i, kChain + 8 + 4, 0xFFFFFFF0u); }, kUnknownError},
        {"an offset that wraps to the table", [](Bytes &i) { set(i, kChain + 8, 0xFFFFFFF8u); }, kUnknownError},
        {"a count whose table size wraps", [](Bytes &i) { set(i, kRecord + 8, 0x20000001u); }, kUnknownError},
        {"no certificate", [](Bytes &i) { set(i, kRecord + 8, 0); }, kUnknownError},
        {"a chain longer than the object", [](Bytes &i) { set(i, kRecord + 4, get(i, kRecord + 4) + 1); }, kUnknownError},
        {"a chain elsewhere", [](Bytes &i) { set(i, kRecord, 1584); }, kUnknownError},
        {"certificate 0 damaged", [](Bytes &i) { i[kChain + get(i, kChain)] = 0x31; }, kUnknownError},
        {"a key length past its field", [](Bytes &i) { set(i, 524, 513); }, kInvalidKeyBlob},
    };
    const Bytes blob = rsa_blob();
    const Bytes id = text("/persist/data/rsa_attest_key");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes img = good;
        c.change(img);
        Req r(0x7E060001);
        blob_arg(r, id);
        blob_arg(r, img);
        Answer a = probe(r, 4);
        ASSERT_EQ(a.i32(), 0);
        Bytes rsp;
        EXPECT_EQ(km().raw(km::attest_request(blob, default_params(), kNotBefore, kNotAfter), 16384, &rsp), c.status);
        if (c.status != 0) {
            EXPECT_TRUE(std::all_of(rsp.begin() + 4, rsp.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

// The private keys of the images, the request and the read-back copies
// leave no run behind in tessera's heap, freed blocks included.
TEST_F(ProvisionTest, ProvisionedPrivateKeysLeaveNoTraceInTheHeap) {
    const Pki &pki = pki_a();
    const std::vector<Bytes> secrets = {key_number(pki.rsa_key.get(), "d"), key_number(pki.ec_key.get(), "priv", 32)};
    ASSERT_EQ(provision(pki), 0);
    expect_clean(secrets, "PROVISION_ATTEST_KEY");
    km::AttestationKey bad_ec = pki.ec();
    bad_ec.chain = pki_b().ec_chain();  // refused after the RSA image was built
    EXPECT_EQ(km().provision_attest_key(pki.rsa(), bad_ec), kInvalidInputLength);
    expect_clean(secrets, "a refused PROVISION_ATTEST_KEY");
    for (const Bytes &blob : {rsa_blob(), ec_blob()}) ASSERT_EQ(attest(blob, nullptr), 0);
    expect_clean(secrets, "ATTEST");
    km().attest_response_len = 100;
    EXPECT_EQ(attest(rsa_blob(), nullptr), kInsufficientBuffer);
    expect_clean(secrets, "a failed ATTEST");
}

}  // namespace
}  // namespace vesk::test::attest
