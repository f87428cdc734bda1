// What RSA and EC commands leave behind: no byte run of a private exponent,
// prime, CRT value or scalar stands in tessera's heap (freed blocks
// included) after any command that held it, in the big-endian form of the
// key material or the little-endian limbs of the library's numbers; and
// every allocation of a command can fail without a crash, a wrong success
// or a block left behind.
#include "asym_fixture.h"

namespace vesk::test::asym {
namespace {

bool is_keymaster_status(int32_t st) { return st <= 0 && st >= -1000; }

class AsymHygieneTest : public AsymTest {
protected:
    void SetUp() override {
        AsymTest::SetUp();
        use_hal_3_1();
    }
};

TEST_F(AsymHygieneTest, RsaSecretsLeaveNoTraceInTheHeap) {
    Pkey key = load_key("rsa2048.pem");
    const std::vector<Bytes> secrets = {key_number(key.get(), "d"), key_number(key.get(), "rsa-factor1"),
                                        key_number(key.get(), "rsa-factor2"), key_number(key.get(), "rsa-exponent1"),
                                        key_number(key.get(), "rsa-coefficient1")};
    const Bytes blob = import_pkcs8(rsa_params(), pkcs8_der(key.get()));
    expect_clean(secrets, "IMPORT_KEY");
    int32_t st = 0;
    op(km::kPurposeSign, blob, op_params(km::kPadRsaPss, km::kDigestSha256), ascending(64), &st);
    ASSERT_EQ(st, 0);
    expect_clean(secrets, "a PSS signature");
    op(km::kPurposeSign, blob, op_params(km::kPadNone, km::kDigestNone), ascending(64), &st);
    ASSERT_EQ(st, 0);
    expect_clean(secrets, "a raw signature");
    const Bytes ct = ossl_rsa_encrypt(key.get(), km::kPadRsaOaep, km::kDigestSha256, ascending(32));
    op(km::kPurposeDecrypt, blob, op_params(km::kPadRsaOaep, km::kDigestSha256), ct, &st);
    ASSERT_EQ(st, 0);
    expect_clean(secrets, "a decryption");
    Bytes bad = ct;
    bad[200] ^= 1;
    op(km::kPurposeDecrypt, blob, op_params(km::kPadRsaOaep, km::kDigestSha256), bad, &st);
    expect_clean(secrets, "a failed decryption");
    export_key(blob);
    expect_clean(secrets, "EXPORT_KEY");
    // The scan sees what is there: the public modulus the export left in a
    // freed block.
    EXPECT_GT(heap_hits(runs_of(key_number(key.get(), "n"))[0]), 0u);
    km::BeginResult b;
    ASSERT_EQ(km().begin(km::kPurposeSign, blob, op_params(km::kPadRsaPss, km::kDigestSha256), &b), 0);
    ASSERT_EQ(km().abort(b.handle), 0);
    expect_clean(secrets, "BEGIN and ABORT");
}

TEST_F(AsymHygieneTest, GeneratedSecretsLeaveNoTraceInTheHeap) {
    const Bytes rsa = generate(rsa_params({P(km::kTagKeySize, 1024), P(km::kTagRsaPublicExponent, 65537)}));
    const Bytes m = read_material(rsa);
    auto value = [&m](uint32_t i) {
        const uint32_t at = km::wire::get32(m.data() + 8 * i), len = km::wire::get32(m.data() + 8 * i + 4);
        return Bytes(m.begin() + at, m.begin() + at + len);
    };
    expect_clean({value(2), value(3), value(4), value(6), value(7)}, "RSA GENERATE_KEY");
    const Bytes ec = generate(ec_params({P(km::kTagEcCurve, 3)}));
    const Bytes em = read_material(ec);
    const Bytes d(em.begin() + 28, em.begin() + 28 + 66);
    expect_clean({d}, "EC GENERATE_KEY");
    int32_t st = 0;
    op(km::kPurposeSign, ec, {P(km::kTagDigest, km::kDigestSha512)}, ascending(64), &st);
    ASSERT_EQ(st, 0);
    expect_clean({d}, "an ECDSA signature");
}

TEST_F(AsymHygieneTest, EcSecretsLeaveNoTraceInTheHeap) {
    for (const char *name : {"ec_p256.pem", "ec_p384.pem"}) {
        SCOPED_TRACE(name);
        Pkey key = load_key(name);
        const size_t width = (static_cast<size_t>(EVP_PKEY_get_bits(key.get())) + 7) / 8;
        const Bytes d = key_number(key.get(), "priv", width);
        const auto [x, y] = ec_point(key.get(), width);
        Bytes material(28, 0);
        km::wire::put32(material, 0, static_cast<uint32_t>(EVP_PKEY_get_bits(key.get())));
        for (uint32_t i = 0; i < 3; ++i) {
            km::wire::put32(material, 4 + 8 * i, static_cast<uint32_t>(28 + i * width));
            km::wire::put32(material, 8 + 8 * i, static_cast<uint32_t>(width));
        }
        for (const Bytes *v : {&d, &x, &y}) material.insert(material.end(), v->begin(), v->end());
        Bytes blob;
        ASSERT_EQ(km().import_key(ec_params(), km::kFormatPkcs8, material, &blob), 0);
        expect_clean({d}, "IMPORT_KEY");
        int32_t st = 0;
        op(km::kPurposeSign, blob, {P(km::kTagDigest, km::kDigestNone)}, ascending(width), &st);
        ASSERT_EQ(st, 0);
        expect_clean({d}, "a signature");
        export_key(blob);
        expect_clean({d}, "EXPORT_KEY");
    }
}

// Each allocation of one command in turn: the command answers 0 or a
// Keymaster error, never crashes, and the heap ends where it started with
// no run of the key's secrets in it.
class AllocationSweepTest : public AsymHygieneTest {
protected:
    // fn runs the command (and whatever it needs before, unarmed when
    // `prepare` runs it) and answers its status.
    // secrets: values whose runs must be gone from the heap after every
    // attempt, failed or not.
    void sweep(const std::string &name, const std::function<void()> &prepare, const std::function<int32_t()> &command,
               const std::vector<Bytes> &secrets = {}) {
        SCOPED_TRACE(name);
        prepare();
        ASSERT_EQ(command(), 0) << "the command works unarmed";
        const uint32_t baseline = heap_in_use();
        uint32_t failures = 0;
        for (uint32_t n = 0; n < 2000; ++n) {
            prepare();
            fail_allocation(n);
            const int32_t st = command();
            const bool failed = fail_allocation(0xFFFFFFFFu).second;
            EXPECT_EQ(heap_in_use(), baseline) << "allocation " << n;
            expect_clean(secrets, name + ", allocation " + std::to_string(n) + " failing");
            ASSERT_EQ(get_version().status(), 0) << "tessera answers after allocation " << n;
            if (!failed) {
                EXPECT_EQ(st, 0);
                break;
            }
            ++failures;
            EXPECT_TRUE(is_keymaster_status(st)) << st;
        }
        EXPECT_GT(failures, 0u);
    }
};

TEST_F(AllocationSweepTest, RsaCommands) {
    Pkey key = load_key("rsa1024.pem");
    const Bytes der = pkcs8_der(key.get());
    Bytes blob = import_pkcs8(rsa_params(), der);
    const std::vector<Bytes> secrets = {key_number(key.get(), "d"), key_number(key.get(), "rsa-factor1")};
    Bytes out;
    sweep("IMPORT_KEY", [] {}, [&] { return km().import_key(rsa_params(), km::kFormatPkcs8, der, &out); }, secrets);
    sweep("EXPORT_KEY", [] {}, [&] { return km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out); });
    km::BeginResult b;
    const Bytes msg = ascending(40);
    for (uint32_t padding : {km::kPadRsaPss, km::kPadNone}) {
        const Params params = op_params(padding, padding == km::kPadNone ? km::kDigestNone : km::kDigestSha256);
        sweep("SIGN FINISH", [&] { ASSERT_EQ(km().begin(km::kPurposeSign, blob, params, &b), 0); },
              [&] { return km().finish(b.handle, {}, msg, {}, &out); }, secrets);
    }
    const Bytes ct = ossl_rsa_encrypt(key.get(), km::kPadRsaOaep, km::kDigestSha256, msg);
    sweep("DECRYPT FINISH",
          [&] { ASSERT_EQ(km().begin(km::kPurposeDecrypt, blob, op_params(km::kPadRsaOaep, km::kDigestSha256), &b), 0); },
          [&] { return km().finish(b.handle, {}, ct, {}, &out); }, secrets);
    // UPGRADE of a 3.0 blob rebuilds its material.
    Bytes header(blob.begin(), blob.begin() + kBlobParamsEnd);
    km::wire::put32(header, 8, 0);
    const Bytes old = write_blob(header, read_material(blob));
    sweep("UPGRADE", [] {}, [&] { return km().upgrade_key(old, {}, &out); }, secrets);
}

TEST_F(AllocationSweepTest, EcCommands) {
    Bytes blob = generate(ec_params({P(km::kTagEcCurve, 1)}));
    Bytes out;
    const Bytes material = read_material(blob);
    const std::vector<Bytes> secrets = {Bytes(material.begin() + 28, material.begin() + 60)};
    sweep("GENERATE_KEY", [] {}, [&] { return km().generate_key(ec_params({P(km::kTagEcCurve, 2)}), &out); });
    sweep("IMPORT_KEY", [] {}, [&] { return km().import_key(ec_params(), km::kFormatPkcs8, material, &out); },
          secrets);
    sweep("EXPORT_KEY", [] {}, [&] { return km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out); });
    km::BeginResult b;
    Bytes sig;
    sweep("SIGN FINISH", [&] { ASSERT_EQ(km().begin(km::kPurposeSign, blob, {P(km::kTagDigest, km::kDigestSha256)}, &b), 0); },
          [&] { return km().finish(b.handle, {}, ascending(30), {}, &sig); }, secrets);
    const Bytes form = ecdsa_verify_form(sig);
    sweep("VERIFY FINISH",
          [&] { ASSERT_EQ(km().begin(km::kPurposeVerify, blob, {P(km::kTagDigest, km::kDigestSha256)}, &b), 0); },
          [&] { return km().finish(b.handle, {}, ascending(30), form, &out); });
}

}  // namespace
}  // namespace vesk::test::asym
