#include "demo.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "io.h"
#include "kernel/app.h"
#include "key_text.h"
#include "operation.h"
#include "session.h"

namespace vesk::cli {

namespace {

namespace fs = std::filesystem;

class Demo {
public:
    explicit Demo(Session &s) : s_(s), km_(s.km()) {}

    bool ok() const { return ok_; }

    void run() {
        km::Bytes aes;
        if (!generate_aes(&aes)) return;
        const km::Bytes message = text_bytes("Meet me at the north gate at nine.");
        const km::Bytes aad = text_bytes("envelope 7");
        km::Bytes nonce, sealed;
        if (encrypt(aes, message, aad, &nonce, &sealed)) {
            decrypt(aes, sealed, nonce, aad, message);
            tampered_tag(aes, sealed, nonce, aad);
        }
        tampered_blob(aes);
        mac_key();
        remove(aes, "AES", 8);
    }

private:
    void fail(const std::string &what) {
        std::printf("  FAILED: %s\n", what.c_str());
        ok_ = false;
    }

    static std::string id_of(const km::Bytes &blob) {
        auto h = peek_header(blob);
        if (!h) return "?";
        char b[32];
        std::snprintf(b, sizeof b, "0x%016" PRIx64, h->key_id);
        return b;
    }

    static std::string short_hex(const km::Bytes &b) {
        if (b.size() <= 24) return to_hex(b);
        return to_hex(km::Bytes(b.begin(), b.begin() + 24)) + "…";
    }

    km::Params aes_use(const km::Bytes *nonce) const {
        km::Params p = {km::P(km::kTagBlockMode, km::kModeGcm), km::P(km::kTagPadding, km::kPadNone),
                        km::P(km::kTagMacLength, 128)};
        if (nonce != nullptr) p.push_back(km::P(km::kTagNonce, *nonce));
        return p;
    }

    bool generate_aes(km::Bytes *blob) {
        std::printf("\n1. Generate an AES-256 key for GCM (128-bit tags, no user authentication).\n");
        const km::Params params = {km::P(km::kTagPurpose, km::kPurposeEncrypt),
                                   km::P(km::kTagPurpose, km::kPurposeDecrypt),
                                   km::P(km::kTagAlgorithm, km::kAlgAes),
                                   km::P(km::kTagKeySize, 256),
                                   km::P(km::kTagBlockMode, km::kModeGcm),
                                   km::P(km::kTagPadding, km::kPadNone),
                                   km::P(km::kTagMinMacLength, 128),
                                   km::Pbool(km::kTagNoAuthRequired)};
        const int32_t st = km_.generate_key(params, blob);
        if (st != 0) {
            fail("GENERATE_KEY answered " + status_text(st));
            return false;
        }
        auto h = peek_header(*blob);
        std::printf(
            "   tessera returned a %zu-byte blob for key id %s, %s.\n"
            "   The key is in the blob only encrypted, under a key derived from the device and the root of trust.\n",
            blob->size(), id_of(*blob).c_str(),
            h && h->rollback_resistant ? "rollback resistant (its id is in the replay-protected table)"
                                       : "not rollback resistant");
        return true;
    }

    bool encrypt(const km::Bytes &blob, const km::Bytes &message, const km::Bytes &aad, km::Bytes *nonce,
                 km::Bytes *sealed) {
        std::printf("\n2. Encrypt \"%s\" with associated data \"%s\".\n",
                    std::string(message.begin(), message.end()).c_str(), std::string(aad.begin(), aad.end()).c_str());
        OperationRequest req{km::kPurposeEncrypt, blob, aes_use(nullptr), message, &aad, {}};
        OperationResult r = run_operation(km_, req);
        if (r.status != 0) {
            fail(failure_text(r));
            return false;
        }
        *nonce = r.nonce;
        *sealed = r.output;
        std::printf("   tessera chose the nonce %s; ciphertext and tag: %zu bytes, %s\n", to_hex(r.nonce).c_str(),
                    r.output.size(), short_hex(r.output).c_str());
        if (r.output.size() != message.size() + 16) fail("expected the message length plus a 16-byte tag");
        return true;
    }

    void decrypt(const km::Bytes &blob, const km::Bytes &sealed, const km::Bytes &nonce, const km::Bytes &aad,
                 const km::Bytes &message) {
        std::printf("\n3. Decrypt it again.\n");
        OperationRequest req{km::kPurposeDecrypt, blob, aes_use(&nonce), sealed, &aad, {}};
        OperationResult r = run_operation(km_, req);
        if (r.status != 0) return fail(failure_text(r));
        std::printf("   got back \"%s\"%s\n", std::string(r.output.begin(), r.output.end()).c_str(),
                    r.output == message ? ", the message we started with" : "");
        if (r.output != message) fail("the plaintext differs from the message");
    }

    void tampered_tag(const km::Bytes &blob, km::Bytes sealed, const km::Bytes &nonce, const km::Bytes &aad) {
        std::printf("\n4. Flip one bit of the tag and decrypt.\n");
        sealed.back() ^= 0x01;
        OperationRequest req{km::kPurposeDecrypt, blob, aes_use(&nonce), sealed, &aad, {}};
        OperationResult r = run_operation(km_, req);
        if (r.status == 0) return fail("the changed ciphertext was accepted");
        std::printf("   refused: %s; no plaintext came out.\n", failure_text(r).c_str());
    }

    void tampered_blob(const km::Bytes &blob) {
        std::printf("\n5. Change one byte of the encrypted key inside the blob and use it.\n");
        km::Bytes bad = blob;
        if (bad.size() <= 395) return fail("the blob has no key material to change");
        bad[395] ^= 0x80;
        km::BeginResult b;
        const int32_t st = km_.begin(km::kPurposeEncrypt, bad, aes_use(nullptr), &b);
        if (st == 0) {
            km_.abort(b.handle);
            return fail("the changed blob was accepted");
        }
        std::printf("   refused: BEGIN answered %s (the blob's MAC no longer matches).\n", status_text(st).c_str());
        if (st != -33) fail("expected KM_ERROR_INVALID_KEY_BLOB (-33)");
    }

    void mac_key() {
        std::printf("\n6. Generate an HMAC-SHA256 key and sign a note with it.\n");
        const km::Params params = {km::P(km::kTagPurpose, km::kPurposeSign), km::P(km::kTagPurpose, km::kPurposeVerify),
                                   km::P(km::kTagAlgorithm, km::kAlgHmac),   km::P(km::kTagKeySize, 256),
                                   km::P(km::kTagDigest, km::kDigestSha256), km::P(km::kTagMinMacLength, 256),
                                   km::Pbool(km::kTagNoAuthRequired)};
        km::Bytes blob;
        int32_t st = km_.generate_key(params, &blob);
        if (st != 0) return fail("GENERATE_KEY answered " + status_text(st));
        const km::Params use = {km::P(km::kTagDigest, km::kDigestSha256), km::P(km::kTagMacLength, 256)};
        const km::Bytes note = text_bytes("pay 20 to Alice");
        OperationResult r = run_operation(km_, {km::kPurposeSign, blob, use, note, nullptr, {}});
        if (r.status != 0) return fail(failure_text(r));
        const km::Bytes mac = r.output;
        std::printf("   key id %s; MAC of \"pay 20 to Alice\": %s\n", id_of(blob).c_str(), to_hex(mac).c_str());

        r = run_operation(km_,
                          {km::kPurposeVerify, blob, {km::P(km::kTagDigest, km::kDigestSha256)}, note, nullptr, mac});
        if (r.status != 0)
            fail("verifying the MAC: " + failure_text(r));
        else
            std::printf("   verified: the MAC matches the note.\n");

        const km::Bytes forged = text_bytes("pay 90 to Alice");
        r = run_operation(km_,
                          {km::kPurposeVerify, blob, {km::P(km::kTagDigest, km::kDigestSha256)}, forged, nullptr, mac});
        if (r.status == 0)
            fail("the MAC was accepted for \"pay 90 to Alice\"");
        else
            std::printf("   the same MAC over \"pay 90 to Alice\" is refused: %s\n", failure_text(r).c_str());
        remove(blob, "HMAC", 7);
    }

    void remove(const km::Bytes &blob, const char *what, int step) {
        const bool hmac = what[0] == 'H';
        std::printf("\n%d. Delete the %s key.\n", step, what);
        const int32_t st = km_.delete_key(blob);
        if (st != 0) return fail("DELETE_KEY answered " + status_text(st));
        auto h = peek_header(blob);
        if (!h || !h->rollback_resistant) {
            std::printf("   done; the key was not rollback resistant, so its blob would keep working.\n");
            return;
        }
        km::BeginResult b;
        const km::Params use = hmac
                                   ? km::Params{km::P(km::kTagDigest, km::kDigestSha256), km::P(km::kTagMacLength, 256)}
                                   : aes_use(nullptr);
        const int32_t again = km_.begin(hmac ? km::kPurposeSign : km::kPurposeEncrypt, blob, use, &b);
        if (again == 0) {
            km_.abort(b.handle);
            return fail("the deleted key still works");
        }
        std::printf("   its id left the rollback table; the blob is now refused: BEGIN answered %s\n",
                    status_text(again).c_str());
    }

    Session &s_;
    km::Keymaster &km_;
    bool ok_ = true;
};

}  // namespace

int run_demo(const DemoOptions &options) {
    std::string tmpl = (fs::temp_directory_path() / "vesk-demo.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw Failure("cannot create a state directory under " + fs::temp_directory_path().string());
    const fs::path dir = tmpl;
    bool ok = false;
    try {
        SessionOptions so;
        so.state_dir = dir;
        so.echo_logs = options.verbose;
        Session s(so);
        std::printf("Booted the stand-in on %s; tessera loaded (%s) and basalt bound.\n", dir.c_str(),
                    fs::path(s.tessera().image_path()).filename().c_str());
        std::printf("Boot chain: SET_ROT with a fresh 32-byte root of trust (kept in %s).\n",
                    (dir / "client" / "root-of-trust").c_str());
        Demo demo(s);
        demo.run();
        std::string problem;
        const bool clean = s.shutdown(&problem);
        std::printf("\nShut down: %s\n", clean ? "tessera unloaded cleanly, nothing leaked."
                                               : ("tessera did not leave cleanly: " + problem).c_str());
        ok = demo.ok() && clean;
    } catch (const Failure &f) {
        std::printf("FAILED: %s\n", f.what());
    }
    std::error_code ec;
    if (options.keep)
        std::printf("State directory kept: %s\n", dir.c_str());
    else
        fs::remove_all(dir, ec);
    std::printf("\n%s\n",
                ok ? "Demo finished: every step behaved as it should." : "Demo finished with problems (see above).");
    return ok ? 0 : 1;
}

}  // namespace vesk::cli
