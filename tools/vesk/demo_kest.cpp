// The demo's kest section: a key imported and its HMAC checked against
// OpenSSL, a key usable only in a locked load, and the fuse rows before and
// after the provisioning blow, on the demo's state directory.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

#include "demo.h"
#include "io.h"
#include "kest_commands.h"
#include "kernel/app.h"
#include "services/platform_services.h"

namespace vesk::cli {

namespace {

constexpr uint32_t kMacKey = 1, kProtectedKey = 2;
constexpr uint32_t kSeedRows[4] = {0xa01b0, 0xa01b8, 0xa01c0, 0xa01c8};
constexpr uint32_t kTableRows[] = {0xa01e0, 0xa01e8, 0xa01f0, 0xa01f8, 0xa0200, 0xa0150, 0xa0158, 0xa01d0, 0xa03a8,
                                   0xa0130};

class KestDemo {
public:
    explicit KestDemo(const DemoOptions &options) : options_(options) {}
    bool ok() const { return ok_; }

    void run(const std::filesystem::path &dir) {
        std::printf("\n== kest, the provisioning application ==\n");
        {
            Session s(options(dir));
            std::printf("kest loaded on the same device (%s).\n",
                        std::filesystem::path(s.tessera().image_path()).filename().c_str());
            mac_key(s.kest());
            protected_key_in_a_locked_load(s.kest());
            done(s);
        }
        {
            Session s(options(dir));
            protected_key_refused(s.kest());
            done(s);
        }
        {
            Session s(options(dir));
            blow(s);
            done(s);
        }
    }

private:
    SessionOptions options(const std::filesystem::path &dir) const {
        SessionOptions so;
        so.state_dir = dir;
        so.echo_logs = options_.verbose;
        so.kest = true;
        return so;
    }

    void fail(const std::string &what) {
        std::printf("  FAILED: %s\n", what.c_str());
        ok_ = false;
    }
    void expect(uint32_t got, uint32_t want, const std::string &what) {
        if (got != want) fail(what + ": " + kest_status_text(got) + ", expected " + kest_status_text(want));
    }
    void done(Session &s) {
        std::string problem;
        if (!s.shutdown(&problem)) fail("kest did not leave cleanly: " + problem);
    }

    void mac_key(kest::Kest &k) {
        std::printf("\n%d. Import a 32-byte HMAC key as key %u (exportable) and MAC a message with it.\n", ++step_,
                    kMacKey);
        const Bytes key = parse_hex("6b6573742064656d6f206b65793a2033322062797465732c20666f7220484d4143", "key");
        const Bytes message = text_bytes("Provisioned on line 4, station 2.");
        expect(k.import_key(kMacKey, kest::kExportable, key), 0, "IMPORT_KEY");
        Bytes mac;
        expect(k.hmac_init(7), 0, "HMAC_INIT");
        expect(k.hmac_update(kMacKey, 7, message), 0, "HMAC_UPDATE");
        expect(k.hmac_end(7, &mac), 0, "HMAC_END");
        Bytes want(32);
        unsigned n = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), want.data(), &n);
        std::printf("   kest's HMAC-SHA256: %s\n   OpenSSL's:          %s  %s\n", to_hex(mac).c_str(),
                    to_hex(want).c_str(), mac == want ? "(the same)" : "(DIFFERENT)");
        if (mac != want) fail("kest's MAC differs from OpenSSL's");
        Bytes back;
        expect(k.export_key(kMacKey, &back), 0, "EXPORT_KEY");
        std::printf("   Exported back: %s\n", back == key ? "the imported bytes" : "OTHER BYTES");
        if (back != key) fail("the exported key differs");
    }

    void protected_key_in_a_locked_load(kest::Kest &k) {
        std::printf("\n%d. A protected key (usable only in a load decided as locked), key %u.\n", ++step_,
                    kProtectedKey);
        const uint32_t before = k.create_key(kProtectedKey, kest::kLockedOnly, 32);
        std::printf("   Create it before the load is decided: %s\n", kest_status_text(before).c_str());
        expect(before, 8, "CREATE_KEY before the lock");
        expect(k.lock(), 0, "SST_LOCK");
        std::printf("   SST_LOCK: the load is locked; the status line is driven high (info: locked = %u).\n",
                    k.info(kest::kInfoLocked));
        expect(k.create_key(kProtectedKey, kest::kLockedOnly, 32), 0, "CREATE_KEY after the lock");
        Bytes mac;
        expect(k.hmac_init(8), 0, "HMAC_INIT");
        expect(k.hmac_update(kProtectedKey, 8, text_bytes("locked")), 0, "HMAC_UPDATE");
        expect(k.hmac_end(8, &mac), 0, "HMAC_END");
        std::printf("   Created with 32 random bytes and used: HMAC %s…\n", to_hex(Bytes(mac.begin(), mac.begin() + 8)).c_str());
        std::printf("   SST_UNLOCK in the same load: %s (the state stays locked)\n",
                    kest_status_text(k.unlock()).c_str());
    }

    void protected_key_refused(kest::Kest &k) {
        std::printf("\n%d. kest loaded again: a new load, decided as unlocked this time.\n", ++step_);
        expect(k.unlock(), 0, "SST_UNLOCK");
        expect(k.hmac_init(9), 0, "HMAC_INIT");
        const uint32_t mac = k.hmac_update(kProtectedKey, 9, text_bytes("unlocked"));
        const uint32_t del = k.delete_key(kProtectedKey);
        const uint32_t over = k.import_key(kProtectedKey, kest::kExportable, Bytes(16, 0));
        std::printf("   HMAC with key %u: %s\n   Delete it: %s\n   Import over it: %s\n", kProtectedKey,
                    kest_status_text(mac).c_str(), kest_status_text(del).c_str(), kest_status_text(over).c_str());
        expect(mac, 8, "HMAC_UPDATE with the protected key");
        expect(del, 8, "DELETE_KEY of the protected key");
        expect(over, 8, "IMPORT_KEY over the protected key");
        Bytes mac_key;
        expect(k.export_key(kMacKey, &mac_key), 0, "EXPORT_KEY of the unprotected key");
        std::printf("   Key %u, unprotected, still exports.\n", kMacKey);
    }

    void print_rows(Session &s, const char *when) {
        services::FuseRows &rows = *services::platform_state(s.kernel()).fuses;
        std::printf("   Fuse rows %s:\n", when);
        auto show = [&](uint32_t row) {
            services::FuseRows::Row r;
            rows.read(row, 0, r);
            std::printf("     0x%05x  w0 %08x  w1 %08x\n", row, r.w0, r.w1);
        };
        for (uint32_t row : kSeedRows) show(row);
        for (uint32_t row : {kTableRows[0], kTableRows[4], kTableRows[9]}) show(row);
    }

    void blow(Session &s) {
        std::printf("\n%d. Blow the provisioning fuses (the device reports the provisioning state: bit 1).\n", ++step_);
        s.kernel().security_state = 0x2;
        print_rows(s, "before");
        expect(s.kest().blow_fuses(), 0, "BLOW_FUSES");
        print_rows(s, "after (a random seed, each row's top byte its CRC-7 check byte, then the maker's rows)");
        const uint32_t again = s.kest().blow_fuses();
        std::printf("   A second blow: %s (the seed rows are set; nothing more is burnt)\n",
                    kest_status_text(again).c_str());
        expect(again, 1, "a second BLOW_FUSES");
    }

    const DemoOptions &options_;
    bool ok_ = true;
    int step_ = 0;
};

}  // namespace

bool run_kest_demo(const std::filesystem::path &dir, const DemoOptions &options) {
    KestDemo demo(options);
    try {
        demo.run(dir);
    } catch (const Failure &f) {
        std::printf("FAILED: %s\n", f.what());
        return false;
    }
    return demo.ok();
}

}  // namespace vesk::cli
