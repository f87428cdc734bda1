// Provisioning cut by a power loss after each write in turn (the stand-in's
// one budget over object-store files, RPMB and fuses; the write that meets
// the cut lost whole, then torn): after a reboot every attestation key is
// the old one or the new one and its chain verifies, and every identifier
// is the old or the new one (or gone, when the new set leaves it out).
// Never does ATTEST accept a half-written object.
#include <filesystem>

#include "attest/attest_fixture.h"

namespace vesk::test::attest {
namespace {

namespace fs = std::filesystem;

class AttestCrashTest : public AttestTest {
protected:
    void TearDown() override {
        fs::remove_all(snapshot());
        AttestTest::TearDown();
    }

    fs::path snapshot() const { return state_dir.string() + ".snapshot"; }

    void take_snapshot() {
        nw.reset();
        k.reset();
        fs::remove_all(snapshot());
        fs::copy(state_dir, snapshot(), fs::copy_options::recursive);
    }

    void restart() {
        reboot();
        set_root_of_trust();
        use_hal_3_1();
    }

    // From the snapshot, `change` cut after n writes (torn or not); then a
    // reboot. Whether the cut came.
    bool cut_run(unsigned n, std::optional<size_t> torn, const std::function<void()> &change) {
        fs::remove_all(state_dir);
        fs::copy(snapshot(), state_dir, fs::copy_options::recursive);
        restart();
        k->faults.power_cut_after_all(n, torn);
        change();
        const bool cut = k->faults.power_was_cut();
        k->faults.clear();
        restart();
        return cut;
    }

    // Which PKI's chain ATTEST answers for the blob: 'A', 'B', or '?' (a
    // failure or a chain that does not verify).
    char chain_of(const Bytes &blob, const std::vector<Bytes> &a, const std::vector<Bytes> &b) {
        std::vector<Bytes> chain;
        if (attest(blob, &chain) != 0 || chain.size() != 4) return '?';
        const std::vector<Bytes> tail(chain.begin() + 1, chain.end());
        if (tail == a && verify_chain(chain, pki_a().root.get()) == X509_V_OK) return 'A';
        if (tail == b && verify_chain(chain, pki_b().root.get()) == X509_V_OK) return 'B';
        return '?';
    }
};

TEST_F(AttestCrashTest, AttestationKeysAreTheOldOrTheNew) {
    ASSERT_EQ(provision(pki_a()), 0);
    const Bytes rsa = rsa_blob(), ec = ec_blob();
    take_snapshot();
    bool reached_new = false;
    for (unsigned n = 0; !reached_new; ++n) {
        ASSERT_LT(n, 200u) << "the provisioning never ran uncut";
        for (std::optional<size_t> torn : {std::optional<size_t>{}, std::optional<size_t>{64}}) {
            SCOPED_TRACE("cut after " + std::to_string(n) + (torn ? " writes, torn" : " writes"));
            const bool cut = cut_run(n, torn, [&] { provision(pki_b()); });
            const char r = chain_of(rsa, pki_a().rsa_chain(), pki_b().rsa_chain());
            const char e = chain_of(ec, pki_a().ec_chain(), pki_b().ec_chain());
            EXPECT_NE(r, '?');
            EXPECT_NE(e, '?');
            if (!cut) {
                EXPECT_EQ(std::string() + r + e, "BB");
                reached_new = true;
            }
        }
    }
}

TEST_F(AttestCrashTest, DeviceIdentifiersAreTheOldOrTheNew) {
    ASSERT_EQ(provision(pki_a()), 0);
    const uint32_t brand = km::kTagAttestationIdBrand, serial = brand + 3, model = brand + 7;
    ASSERT_EQ(km().provision_device_ids({P(brand, text("old")), P(serial, text("old-serial")), P(model, text("old-m"))}),
              0);
    const Bytes ec = ec_blob();
    take_snapshot();
    auto attests = [&](uint32_t tag, const char *value) {
        Params p = default_params();
        p.push_back(P(tag, text(value)));
        const int32_t st = attest(ec, nullptr, p);
        EXPECT_TRUE(st == 0 || st == kCannotAttestIds) << st;
        return st == 0;
    };
    bool reached_new = false;
    for (unsigned n = 0; !reached_new; ++n) {
        ASSERT_LT(n, 200u) << "the provisioning never ran uncut";
        for (std::optional<size_t> torn : {std::optional<size_t>{}, std::optional<size_t>{32}}) {
            SCOPED_TRACE("cut after " + std::to_string(n) + (torn ? " writes, torn" : " writes"));
            const bool cut = cut_run(n, torn, [&] {
                km().provision_device_ids({P(brand, text("new")), P(model, text("new-m"))});
            });
            EXPECT_NE(attests(brand, "old"), attests(brand, "new")) << "brand: exactly one of the two";
            EXPECT_NE(attests(model, "old-m"), attests(model, "new-m")) << "model: exactly one of the two";
            const bool serial_kept = attests(serial, "old-serial");
            if (!cut) {
                EXPECT_TRUE(attests(brand, "new"));
                EXPECT_TRUE(attests(model, "new-m"));
                EXPECT_FALSE(serial_kept);
                reached_new = true;
            }
        }
    }
}

}  // namespace
}  // namespace vesk::test::attest
