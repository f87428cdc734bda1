#include "demo.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "asym_keys.h"
#include "gk_commands.h"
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
    explicit Demo(Session &s) : s_(s), km_(s.km()), gk_(s.gk()) {}

    bool ok() const { return ok_; }
    // The RSA and EC keys of the signature steps (empty when a step failed).
    const km::Bytes &signing_key(uint32_t alg) const { return alg == km::kAlgRsa ? rsa_blob_ : ec_blob_; }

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
        gatekeeper();
        public_key_signature(15, km::kAlgRsa);
        public_key_signature(16, km::kAlgEc);
    }

private:
    // Records the failure but stops nothing; the caller decides whether to go on. It returns void
    // so that void steps can write "return fail(...)", while bool steps call it and then return
    // false.
    void fail(const std::string &what) {
        std::printf("  FAILED: %s\n", what.c_str());
        ok_ = false;
    }

    // Reads the id from the blob's header without asking the service; a blob whose header can't be
    // read gives "?".
    static std::string id_of(const km::Bytes &blob) {
        auto h = peek_header(blob);
        if (!h) return "?";
        // The text needs 19 bytes: "0x", 16 zero-padded hex digits and the terminator.
        char b[32];
        std::snprintf(b, sizeof b, "0x%016" PRIx64, h->key_id);
        return b;
    }

    // Cuts only the printed form. A blob of 24 bytes or fewer is shown whole; a 50-byte one shows
    // its first 24 bytes and an ellipsis.
    static std::string short_hex(const km::Bytes &b) {
        if (b.size() <= 24) return to_hex(b);
        return to_hex(km::Bytes(b.begin(), b.begin() + 24)) + "…";
    }

    // Builds the parameters for one use of a key, as opposed to gcm_key, which describes the key
    // itself. Pass nullptr to encrypt, so that the service picks the nonce, and the nonce it
    // reported to decrypt.
    km::Params aes_use(const km::Bytes *nonce) const {
        km::Params p = {km::P(km::kTagBlockMode, km::kModeGcm), km::P(km::kTagPadding, km::kPadNone),
                        km::P(km::kTagMacLength, 128)};
        if (nonce != nullptr) p.push_back(km::P(km::kTagNonce, *nonce));
        return p;
    }

    // An AES-256 key for GCM with 128-bit tags; who may use it is added.
    static km::Params gcm_key() {
        return {km::P(km::kTagPurpose, km::kPurposeEncrypt), km::P(km::kTagPurpose, km::kPurposeDecrypt),
                km::P(km::kTagAlgorithm, km::kAlgAes),       km::P(km::kTagKeySize, 256),
                km::P(km::kTagBlockMode, km::kModeGcm),      km::P(km::kTagPadding, km::kPadNone),
                km::P(km::kTagMinMacLength, 128)};
    }

    bool generate_aes(km::Bytes *blob) {
        std::printf("\n1. Generate an AES-256 key for GCM (128-bit tags, no user authentication).\n");
        km::Params params = gcm_key();
        // gcm_key leaves access open, so each caller has to complete the list: here with no
        // authentication at all, in user_key with a secure user id and a timeout.
        params.push_back(km::Pbool(km::kTagNoAuthRequired));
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

    // Fills nonce and sealed only when the operation succeeds; on false they are left untouched.
    // The later steps need both, since the nonce is not part of the ciphertext.
    bool encrypt(const km::Bytes &blob, const km::Bytes &message, const km::Bytes &aad, km::Bytes *nonce,
                 km::Bytes *sealed) {
        std::printf("\n2. Encrypt \"%s\" with associated data \"%s\".\n",
                    std::string(message.begin(), message.end()).c_str(), std::string(aad.begin(), aad.end()).c_str());
        OperationRequest req{km::kPurposeEncrypt, blob, aes_use(nullptr), message, &aad, {}, {}};
        OperationResult r = run_operation(km_, req);
        if (r.status != 0) {
            fail(failure_text(r));
            return false;
        }
        *nonce = r.nonce;
        *sealed = r.output;
        std::printf("   tessera chose the nonce %s; ciphertext and tag: %zu bytes, %s\n", to_hex(r.nonce).c_str(),
                    r.output.size(), short_hex(r.output).c_str());
        // GCM adds no padding, so the output is as long as the message plus the tag: 34 + 16 = 50
        // bytes for the message used here.
        if (r.output.size() != message.size() + 16) fail("expected the message length plus a 16-byte tag");
        return true;
    }

    void decrypt(const km::Bytes &blob, const km::Bytes &sealed, const km::Bytes &nonce, const km::Bytes &aad,
                 const km::Bytes &message) {
        std::printf("\n3. Decrypt it again.\n");
        OperationRequest req{km::kPurposeDecrypt, blob, aes_use(&nonce), sealed, &aad, {}, {}};
        OperationResult r = run_operation(km_, req);
        if (r.status != 0) return fail(failure_text(r));
        std::printf("   got back \"%s\"%s\n", std::string(r.output.begin(), r.output.end()).c_str(),
                    r.output == message ? ", the message we started with" : "");
        if (r.output != message) fail("the plaintext differs from the message");
    }

    // Takes sealed by value, so the flipped bit stays in this copy and the caller's ciphertext is
    // unchanged.
    void tampered_tag(const km::Bytes &blob, km::Bytes sealed, const km::Bytes &nonce, const km::Bytes &aad) {
        std::printf("\n4. Flip one bit of the tag and decrypt.\n");
        // The tag follows the ciphertext, so the last byte belongs to the tag. The ciphertext
        // proper, nonce and associated data stay as they were, which leaves the tag as the only
        // reason to refuse.
        sealed.back() ^= 0x01;
        OperationRequest req{km::kPurposeDecrypt, blob, aes_use(&nonce), sealed, &aad, {}, {}};
        OperationResult r = run_operation(km_, req);
        if (r.status == 0) return fail("the changed ciphertext was accepted");
        std::printf("   refused: %s; no plaintext came out.\n", failure_text(r).c_str());
    }

    void tampered_blob(const km::Bytes &blob) {
        std::printf("\n5. Change one byte of the encrypted key inside the blob and use it.\n");
        km::Bytes bad = blob;
        // Index 395 has to exist before it is changed, so the shortest blob accepted here is 396
        // bytes.
        if (bad.size() <= 395) return fail("the blob has no key material to change");
        bad[395] ^= 0x80;
        km::BeginResult b;
        const int32_t st = km_.begin(km::kPurposeEncrypt, bad, aes_use(nullptr), &b);
        if (st == 0) {
            // A successful BEGIN leaves an operation open, so it is aborted before the failure is
            // reported. The other BEGIN probes do the same.
            km_.abort(b.handle);
            return fail("the changed blob was accepted");
        }
        std::printf("   refused: BEGIN answered %s (the blob's MAC no longer matches).\n", status_text(st).c_str());
        // Being refused is not enough in this step: any other error code would mean that the blob
        // was turned down for a different reason.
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
        // Signing has to state how long a MAC it wants. The key's minimum is 256 bits, the full
        // length of an HMAC-SHA256 output, so no shorter value would do.
        const km::Params use = {km::P(km::kTagDigest, km::kDigestSha256), km::P(km::kTagMacLength, 256)};
        const km::Bytes note = text_bytes("pay 20 to Alice");
        OperationResult r = run_operation(km_, {km::kPurposeSign, blob, use, note, nullptr, {}, {}});
        if (r.status != 0) return fail(failure_text(r));
        const km::Bytes mac = r.output;
        std::printf("   key id %s; MAC of \"pay 20 to Alice\": %s\n", id_of(blob).c_str(), to_hex(mac).c_str());

        // Verification passes the MAC in the request's sixth field and leaves out the MAC length.
        // The result is the status alone: 0 means that the MAC matches.
        r = run_operation(km_, {km::kPurposeVerify, blob, {km::P(km::kTagDigest, km::kDigestSha256)}, note, nullptr,
                                mac, {}});
        if (r.status != 0)
            fail("verifying the MAC: " + failure_text(r));
        else
            std::printf("   verified: the MAC matches the note.\n");

        // Same length as the signed note and different in one character, so only the content can
        // make the MAC fail.
        const km::Bytes forged = text_bytes("pay 90 to Alice");
        r = run_operation(km_, {km::kPurposeVerify, blob, {km::P(km::kTagDigest, km::kDigestSha256)}, forged, nullptr,
                                mac, {}});
        if (r.status == 0)
            fail("the MAC was accepted for \"pay 90 to Alice\"");
        else
            std::printf("   the same MAC over \"pay 90 to Alice\" is refused: %s\n", failure_text(r).c_str());
        // Reached even if one of the two verifications failed, but not if generating or signing
        // did.
        remove(blob, "HMAC", 7);
    }

    // Deletes the key, then proves it by trying to use the blob again. The first letter of what
    // selects the parameters for that trial, so it must name the kind of key the blob really
    // holds.
    void remove(const km::Bytes &blob, const char *what, int step) {
        const bool hmac = what[0] == 'H';
        std::printf("\n%d. Delete the %s key.\n", step, what);
        const int32_t st = km_.delete_key(blob);
        if (st != 0) return fail("DELETE_KEY answered " + status_text(st));
        // The caller still holds the blob's bytes after the deletion, so its header can be read.
        // Only a rollback-resistant key is tried again; for others, or with an unreadable header,
        // the step ends here without a BEGIN.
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
        // Any nonzero status counts as a refusal; no particular code is required.
        if (again == 0) {
            km_.abort(b.handle);
            return fail("the deleted key still works");
        }
        std::printf("   its id left the rollback table; the blob is now refused: BEGIN answered %s\n",
                    status_text(again).c_str());
    }

    // ---- Gatekeeper: a user's password, its throttle and the key it opens ----

    static constexpr uint32_t kUser = 10;
    static constexpr int32_t kVerificationFailed = -30, kNotAuthenticated = -26;
    static constexpr uint32_t kAuthTimeoutSeconds = 60;

    // Moves the device's clock forward instead of sleeping, so timeouts of a minute pass at once.
    void wait(uint64_t ms) {
        s_.kernel().advance_clock(ms);
        std::printf("   (the device's clock moves on %" PRIu64 " ms, to %" PRIu64 " ms of uptime)\n", ms,
                    s_.kernel().uptime_ms());
    }

    // Steps 9 to 14 form one chain on the same handle: each needs the state left by the one
    // before, so nearly every failure returns at once.
    void gatekeeper() {
        const km::Bytes right = text_bytes("correct horse"), wrong = text_bytes("battery staple");
        std::printf("\n9. Enrol the password \"correct horse\" for user %u with Gatekeeper.\n", kUser);
        km::Bytes handle;
        int32_t st = gk_.enroll(kUser, nullptr, nullptr, right, &handle);
        if (st != 0) return fail("GK_ENROLL answered " + status_text(st));
        const auto h = km::decode_password_handle(handle);
        if (!h) return fail("the password handle is not 58 bytes");
        std::printf("   tessera returned a %zu-byte password handle for secure user id %s%s.\n", handle.size(),
                    secure_id_text(h->secure_user_id).c_str(),
                    (h->flags & km::kHandleFlagMemoryOnly) != 0 ? " (record kept in memory only)" : "");

        std::printf("\n10. Give the wrong password five times, two seconds apart.\n");
        // The two-second gaps count as device time. The loop must make exactly five failed
        // attempts, because the fifth starts the throttle that steps 11 and 12 measure.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            s_.kernel().advance_clock(2000);
            st = gk_.verify(kUser, 0, handle, wrong, nullptr);
            // A positive status is a wait in milliseconds, a negative one an error, and 0 means
            // accepted. The temporary strings behind c_str() live until printf returns.
            std::printf("   attempt %d: %s\n", attempt,
                        st > 0 ? ("wrong password; now " + gk_status_text(st)).c_str() : gk_status_text(st).c_str());
            // Attempts 1 to 4 should give the plain verification error; attempt 5 should give a
            // 30000 ms wait.
            const int32_t expected = attempt < 5 ? kVerificationFailed : 30000;
            if (st != expected) return fail("expected " + gk_status_text(expected));
        }

        std::printf("\n11. Ten seconds later, give the right password.\n");
        wait(10000);
        st = gk_.verify(kUser, 0, handle, right, nullptr);
        // Only a positive status shows the throttle at work. Both 0, the password accepted, and a
        // negative error end the step.
        if (st <= 0) return fail("expected the throttle, got " + gk_status_text(st));
        std::printf("   refused without the password being checked: %s\n", gk_status_text(st).c_str());
        // 30000 ms minus the 10000 ms just waited leaves 20000. A different remainder is recorded,
        // but the run goes on, since the next step waits for whatever time was reported.
        if (st != 20000) fail("expected 20000 ms left of the 30-second window");

        std::printf("\n12. Wait out the window and give the right password again.\n");
        wait(static_cast<uint64_t>(st));
        km::Bytes token;
        st = gk_.verify(kUser, 0, handle, right, &token);
        if (st != 0) return fail("GK_VERIFY answered " + gk_status_text(st));
        const auto t = km::decode_auth_token(token);
        if (!t) return fail("the auth token is not 69 bytes");
        std::printf("   accepted: a %zu-byte auth token for secure user id %s, issued at %" PRIu64
                    " ms of uptime; the failure count is back to 0.\n",
                    token.size(), secure_id_text(t->user_id).c_str(), t->timestamp);
        if (t->user_id != h->secure_user_id) fail("the token names another secure user id");

        // Must run before the user's record is deleted and soon after the token was issued,
        // because the key accepts the token for only 60 seconds.
        user_key(h->secure_user_id, token);

        std::printf("\n14. Delete user %u's Gatekeeper record.\n", kUser);
        st = gk_.delete_user(kUser);
        if (st != 0) return fail("GK_DELETE_USER answered " + status_text(st));
        st = gk_.verify(kUser, 0, handle, right, nullptr);
        if (st == 0) return fail("the handle still verifies");
        std::printf("   done; the right password with the old handle is now refused: %s\n",
                    status_text(st).c_str());
    }

    // Tries the bound key three ways: with a fresh token, with none, and with the same token once
    // it has expired. The token has to come from the user whose secure id is given.
    void user_key(uint64_t secure_user_id, const km::Bytes &token) {
        std::printf("\n13. Generate an AES key bound to user %u (password, %u-second timeout) and use it.\n", kUser,
                    kAuthTimeoutSeconds);
        km::Params params = gcm_key();
        params.insert(params.end(), {km::P(km::kTagUserSecureId, secure_user_id), km::P(km::kTagUserAuthType, 1),
                                     km::P(km::kTagAuthTimeout, kAuthTimeoutSeconds)});
        km::Bytes blob;
        int32_t st = km_.generate_key(params, &blob);
        if (st != 0) return fail("GENERATE_KEY answered " + status_text(st));
        std::printf("   key id %s\n", id_of(blob).c_str());

        // Takes the list by value, so each call adds one token to its own copy and leaves the
        // caller's list alone.
        auto with_token = [&token](km::Params p) {
            p.push_back(km::P(km::kTagAuthToken, token));
            return p;
        };
        const km::Bytes diary = text_bytes("dear diary");
        OperationResult r =
            run_operation(km_, {km::kPurposeEncrypt, blob, with_token(aes_use(nullptr)), diary, nullptr, {}, {}});
        if (r.status != 0) return fail("encrypting with the token: " + failure_text(r));
        std::printf("   with the token: encrypted \"dear diary\" to %s\n", short_hex(r.output).c_str());
        // Here r is both source and target. That works because run_operation has finished with the
        // old nonce and output before the new result is assigned.
        r = run_operation(km_, {km::kPurposeDecrypt, blob, with_token(aes_use(&r.nonce)), r.output, nullptr, {}, {}});
        if (r.status != 0) return fail("decrypting with the token: " + failure_text(r));
        std::printf("   with the token: decrypted it back to \"%s\"\n",
                    std::string(r.output.begin(), r.output.end()).c_str());
        if (r.output != diary) fail("the plaintext differs");

        km::BeginResult b;
        // The token is still fresh at this point, so leaving it out is the only difference from
        // the encryption that worked. Running this after the wait would no longer separate the two
        // cases.
        st = km_.begin(km::kPurposeEncrypt, blob, aes_use(nullptr), &b);
        if (st == 0) {
            km_.abort(b.handle);
            return fail("BEGIN without a token was accepted");
        }
        std::printf("   without a token: BEGIN answered %s\n", status_text(st).c_str());
        if (st != kNotAuthenticated) fail("expected KM_ERROR_KEY_USER_NOT_AUTHENTICATED (-26)");

        // 1000 * 60 + 1 = 60001 ms, one millisecond past the timeout, so the token is too old
        // however little time has passed since it was issued.
        wait(1000ull * kAuthTimeoutSeconds + 1);
        st = km_.begin(km::kPurposeEncrypt, blob, with_token(aes_use(nullptr)), &b);
        if (st == 0) {
            km_.abort(b.handle);
            return fail("the token was accepted after the timeout");
        }
        std::printf("   the same token, now older than %u seconds: BEGIN answered %s\n", kAuthTimeoutSeconds,
                    status_text(st).c_str());
        if (st != kNotAuthenticated) fail("expected KM_ERROR_KEY_USER_NOT_AUTHENTICATED (-26)");
    }

    // ---- RSA and EC: the public key leaves tessera, OpenSSL checks the signature ----

    void public_key_signature(int step, uint32_t alg) {
        const bool rsa = alg == km::kAlgRsa;
        const uint32_t padding = rsa ? km::kPadPkcs1Sign : km::kPadNone;
        std::printf("\n%d. Generate %s key, export its public key and sign a statement; OpenSSL checks the "
                    "signature.\n",
                    step, rsa ? "an RSA-2048 (PKCS#1 v1.5, SHA-256)" : "a P-256 ECDSA (SHA-256)");
        km::Params params = {km::P(km::kTagPurpose, km::kPurposeSign), km::P(km::kTagPurpose, km::kPurposeVerify),
                             km::P(km::kTagAlgorithm, alg), km::P(km::kTagKeySize, rsa ? 2048 : 256),
                             km::P(km::kTagDigest, km::kDigestSha256), km::Pbool(km::kTagNoAuthRequired)};
        if (rsa)
            params.insert(params.end(),
                          {km::P(km::kTagRsaPublicExponent, 65537), km::P(km::kTagPadding, km::kPadPkcs1Sign)});
        else
            params.push_back(km::P(km::kTagEcCurve, 1));
        km::Bytes blob;
        int32_t st = km_.generate_key(params, &blob);
        if (st != 0) return fail("GENERATE_KEY answered " + status_text(st));
        (rsa ? rsa_blob_ : ec_blob_) = blob;
        km::Bytes exported, spki;
        st = km_.export_key(blob, km::kFormatX509, nullptr, nullptr, &exported);
        if (st != 0) return fail("EXPORT_KEY answered " + status_text(st));
        try {
            spki = public_key_der(alg, rsa ? 2048 : 256, exported);
        } catch (const Failure &f) {
            return fail(std::string("the exported public key: ") + f.what());
        }
        const std::string pem = public_key_pem(spki);
        std::printf("   key id %s; its public key as a %zu-byte SubjectPublicKeyInfo, in PEM:\n", id_of(blob).c_str(),
                    spki.size());
        const size_t second_line = pem.find('\n') + 1;
        std::printf("   %s   %s…\n", pem.substr(0, second_line).c_str(),
                    pem.substr(second_line, pem.find('\n', second_line) - second_line).c_str());

        const km::Bytes statement = text_bytes("I, Alice, owe Bob 20."), changed = text_bytes("I, Alice, owe Bob 90.");
        km::Params use = {km::P(km::kTagDigest, km::kDigestSha256)};
        if (rsa) use.push_back(km::P(km::kTagPadding, padding));
        OperationResult r = run_operation(km_, {km::kPurposeSign, blob, use, statement, nullptr, {}, {}});
        if (r.status != 0) return fail(failure_text(r));
        const km::Bytes signature = rsa ? r.output : ecdsa_der(r.output);
        std::printf("   tessera signed \"I, Alice, owe Bob 20.\": %zu bytes%s, %s\n", signature.size(),
                    rsa ? "" : " of DER", short_hex(signature).c_str());
        if (openssl_verifies(spki, padding, km::kDigestSha256, statement, signature))
            std::printf("   OpenSSL, given only the exported public key, says the signature is valid.\n");
        else
            fail("OpenSSL does not accept the signature");
        if (!openssl_verifies(spki, padding, km::kDigestSha256, changed, signature))
            std::printf("   OpenSSL says the same signature over \"I, Alice, owe Bob 90.\" is not valid.\n");
        else
            fail("OpenSSL accepted the signature for the changed statement");
    }

    Session &s_;
    km::Keymaster &km_;
    km::Gatekeeper &gk_;
    km::Bytes rsa_blob_, ec_blob_;
    // Starts true and is only ever cleared, so one failure anywhere decides the result of the run.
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
        const bool attested =
            run_attest_demo(s, dir, 17, demo.signing_key(km::kAlgRsa), demo.signing_key(km::kAlgEc));
        std::string problem;
        const bool clean = s.shutdown(&problem);
        std::printf("\nShut down: %s\n", clean ? "tessera unloaded cleanly, nothing leaked."
                                               : ("tessera did not leave cleanly: " + problem).c_str());
        ok = demo.ok() && attested && clean;
    } catch (const Failure &f) {
        std::printf("FAILED: %s\n", f.what());
    }
    // On the same device once tessera's run is over (one run at a time holds the state directory).
    ok = run_soter_demo(dir, options) && ok;
    ok = run_kest_demo(dir, options) && ok;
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
