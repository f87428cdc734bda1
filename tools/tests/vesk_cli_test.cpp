// vesk as a person runs it: each call is its own process on one state
// directory, so keys must survive from run to run. OpenSSL recomputes what
// tessera computed for imported keys.
#include "vesk_cli_fixture.h"

namespace {

using namespace vesk_cli_test;

// ---- round trips -----------------------------------------------------------------

// Four separate runs: the blob made in the first still opens in the last,
// through files one way and standard streams the other.
TEST_F(VeskCli, AesGcmRoundTripAcrossRunsThroughFilesAndStreams) {
    // No --caller-nonce is given, so the nonce is made during encryption and has to be saved with
    // --nonce-out for the later runs.
    ok({"km", "generate", "-a", "aes", "--size", "256", "--mode", "gcm", "-o", file("key.blob")});
    const fs::path rot = state / "client" / "root-of-trust";
    ASSERT_TRUE(fs::exists(rot));
    // Kept for the last check. The blob is bound to the root of trust, so a run that wrote a new
    // one would make the key useless.
    const std::string rot_before = slurp(rot);

    std::string message(40000, 0);  // several UPDATE pieces
    // The term i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so a piece that is
    // lost, repeated or swapped shows up. Byte 0 is 0 while byte 256 is 1792 + 1, which is 1
    // modulo 256. Zero bytes and line ends also occur, which tests that the streams are treated as
    // binary.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7 + i / 251);
    spit(file("msg"), message);
    ok({"km", "encrypt", "-k", file("key.blob"), "-i", file("msg"), "-o", file("msg.enc"), "--aad", "hdr",
        "--nonce-out", file("msg.nonce")});
    const std::string sealed = slurp(file("msg.enc"));
    // The tag follows the ciphertext in the same file: 40000 + 16 bytes.
    EXPECT_EQ(sealed.size(), message.size() + 16);
    EXPECT_NE(sealed.substr(0, 64), message.substr(0, 64));
    EXPECT_EQ(trim(slurp(file("msg.nonce"))).size(), 24u);  // 12-byte GCM nonce as hex

    // Blob from a file, ciphertext on standard input, plaintext on standard output.
    Result r = ok({"km", "decrypt", "-k", file("key.blob"), "--nonce-file", file("msg.nonce"), "--aad", "hdr"}, sealed);
    EXPECT_EQ(r.out, message);
    // Blob on standard input (as hex), ciphertext from a file.
    Result hexblob = ok({"km", "upgrade", "-k", file("key.blob"), "--hex"});
    r = ok({"km", "decrypt", "-k", "-", "-i", file("msg.enc"), "--nonce-file", file("msg.nonce"), "--aad", "hdr", "-o",
            file("msg.out")},
           hexblob.out);
    EXPECT_EQ(slurp(file("msg.out")), message);

    // Wrong associated data: the tag does not verify and nothing is written.
    r = vesk({"km", "decrypt", "-k", file("key.blob"), "--nonce-file", file("msg.nonce"), "--aad", "HDR"}, sealed);
    EXPECT_EQ(r.status, 1);
    // The message spans several pieces, so a piece released before the tag was checked would
    // appear here.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("KM_ERROR_"), std::string::npos) << r.err;

    EXPECT_EQ(slurp(rot), rot_before) << "the root of trust must stay the same from run to run";
}

// Imported keys with caller-chosen nonces: the bytes tessera produces are
// the bytes OpenSSL produces.
TEST_F(VeskCli, ImportedAesKeysAgreeWithOpenSsl) {
    // 32 bytes, so both helpers choose AES-256. The 52 bytes of plaintext are not a multiple of
    // 16, which leaves a partial last block in both modes.
    const Bytes key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes pt = bytes_of("seventeen bytes!! and then some more to cross blocks");
    spit(file("pt"), str_of(pt));
    // One row per mode. The nonce is 24 hex digits (12 bytes) for GCM and 32 digits (16 bytes, one
    // AES block) for CBC, and expected is computed by OpenSSL from the same values.
    struct Case {
        std::string mode, padding, nonce_hex;
        Bytes expected;
    } cases[] = {
        {"gcm", "none", "cafebabefacedbaddecaf888",
         openssl_gcm(key, unhex("cafebabefacedbaddecaf888"), bytes_of("aad!"), pt)},
        {"cbc", "pkcs7", "00112233445566778899aabbccddeeff",
         openssl_cbc_pkcs7(key, unhex("00112233445566778899aabbccddeeff"), pt)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path blob = file(c.mode + ".blob");
        // --caller-nonce has to be set at import, since the key itself records whether the caller
        // may choose the nonce.
        ok({"km", "import", "-a", "aes", "--key-hex", hex(key), "--mode", c.mode, "--padding", c.padding,
            "--caller-nonce", "-o", blob});
        std::vector<std::string> args = {"km",       "encrypt", "-k",        blob,   "-i",
                                         file("pt"), "--nonce", c.nonce_hex, "--hex"};
        // Only GCM takes associated data. The text must equal the one given to openssl_gcm above,
        // or the tags differ.
        if (c.mode == "gcm") args.insert(args.end(), {"--aad", "aad!"});
        Result r = ok(args);
        EXPECT_EQ(trim(r.out), hex(c.expected));
        // And back, the ciphertext as hex on standard input.
        args = {"km", "decrypt", "-k", blob, "--hex-input", "--nonce", c.nonce_hex};
        if (c.mode == "gcm") args.insert(args.end(), {"--aad", "aad!"});
        r = ok(args, hex(c.expected));
        // This output is raw, without --hex, so it is compared untrimmed: an added line end would
        // fail the test.
        EXPECT_EQ(r.out, str_of(pt));
    }
}

TEST_F(VeskCli, HmacSignAndVerify) {
    const Bytes key = bytes_of("a twenty-four byte key!!");
    const Bytes data = bytes_of("what the MAC covers");
    spit(file("data"), str_of(data));
    spit(file("key"), str_of(key));
    // mac_bits is the length passed on the command line, where an empty string leaves the option
    // out; mac_bytes is the length expected. SHA-512 is asked for 256 of its 512 bits, so its row
    // expects 32 bytes.
    struct Case {
        std::string digest;
        const EVP_MD *md;
        std::string mac_bits;
        size_t mac_bytes;
    } cases[] = {{"sha256", EVP_sha256(), "", 32}, {"sha512", EVP_sha512(), "256", 32}, {"sha1", EVP_sha1(), "", 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.digest);
        const fs::path blob = file(c.digest + ".blob");
        std::vector<std::string> imp = {"km",        "import",   "-a",     "hmac", "--key-file",
                                        file("key"), "--digest", c.digest, "-o",   blob};
        // A shortened MAC needs two settings: the key is imported with the minimum length it
        // accepts, and the signing call below then asks for that length.
        if (!c.mac_bits.empty()) imp.insert(imp.end(), {"--min-mac-length", c.mac_bits});
        ok(imp);
        std::vector<std::string> sign = {"km", "sign", "-k", blob, "-i", file("data"), "-o", file("mac")};
        if (!c.mac_bits.empty()) sign.insert(sign.end(), {"--mac-length", c.mac_bits});
        ok(sign);
        Bytes expected = openssl_hmac(c.md, key, data);
        // A shortened MAC is the front of the full one: for SHA-512 this cuts 64 bytes to 32, and
        // the other two rows keep their full length.
        expected.resize(c.mac_bytes);
        EXPECT_EQ(hex(bytes_of(slurp(file("mac")))), hex(expected));

        // Verify is not told a MAC length, even for the shortened one; the signature file is all
        // it gets.
        Result r = ok({"km", "verify", "-k", blob, "-s", file("mac")}, str_of(data));
        EXPECT_NE(r.out.find("matches"), std::string::npos);
        // The same text with one character added, so the MAC no longer fits and the run must fail
        // with the named error.
        r = vesk({"km", "verify", "-k", blob, "-s", file("mac")}, "what the MAC covers?");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("KM_ERROR_VERIFICATION_FAILED (-30)"), std::string::npos) << r.err;
    }

    // A generated key: the MAC as hex on standard output, back as --signature-hex.
    ok({"km", "generate", "-a", "hmac", "-o", file("gen.blob")});
    Result r = ok({"km", "sign", "-k", file("gen.blob"), "--hex"}, "note");
    const std::string mac = trim(r.out);
    // No digest or length was chosen, and the default MAC is 32 bytes, which is 64 hex digits.
    EXPECT_EQ(mac.size(), 64u);
    ok({"km", "verify", "-k", file("gen.blob"), "--signature-hex", mac}, "note");
    std::string other = mac;
    // Swaps the first digit for another valid one, so the refusal comes from the MAC comparison
    // and not from the hex parser.
    other[0] = other[0] == '0' ? '1' : '0';
    EXPECT_EQ(vesk({"km", "verify", "-k", file("gen.blob"), "--signature-hex", other}, "note").status, 1);
}

// ---- refusals --------------------------------------------------------------------

TEST_F(VeskCli, ChangedBlobsAndOtherBindingsAreRefusedAsInvalidKeyBlob) {
    // Bound to both an application id and application data, so each can be left out or changed
    // separately below.
    ok({"km", "generate", "-a", "aes", "--app-id", "mail", "--app-data", "v1", "-o", file("key.blob")});
    const std::string blob = slurp(file("key.blob"));
    // Guards the fixed offsets that follow, the largest of which is 396.
    ASSERT_GT(blob.size(), 400u);
    std::vector<size_t> offsets = {0, 30, 330, 370, 396, blob.size() - 1};  // header, tag, MAC, material
    for (size_t off : offsets) {
        SCOPED_TRACE(off);
        // Each round starts from the intact blob, so exactly one bit differs and each offset is
        // tested by itself.
        std::string bad = blob;
        bad[off] = static_cast<char>(bad[off] ^ 0x04);
        spit(file("bad.blob"), bad);
        // The binding given here is the right one, which leaves the changed bit as the only reason
        // for a refusal.
        Result r = vesk({"km", "encrypt", "-k", file("bad.blob"), "--app-id", "mail", "--app-data", "v1"}, "x");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("KM_ERROR_INVALID_KEY_BLOB (-33)"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // Reading the characteristics through tessera needs the binding as well, not just using the
    // key.
    Result r = vesk({"km", "characteristics", "-k", file("key.blob")}, "", true);  // without the binding
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_INVALID_KEY_BLOB (-33)"), std::string::npos) << r.err;
    // No binding, the id alone, the right id with other data, and another id with the right data.
    const std::vector<std::vector<std::string>> bindings = {
        {}, {"--app-id", "mail"}, {"--app-id", "mail", "--app-data", "v2"}, {"--app-id", "news", "--app-data", "v1"}};
    for (const auto &b : bindings) {
        SCOPED_TRACE(joined(b));
        std::vector<std::string> args = {"km", "encrypt", "-k", file("key.blob"), "-o", file("out")};
        args.insert(args.end(), b.begin(), b.end());
        r = vesk(args, "x");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("KM_ERROR_INVALID_KEY_BLOB (-33)"), std::string::npos) << r.err;
    }
    // The control run: the unchanged blob with the full binding still works, so the refusals above
    // came from the changes and not from the key.
    ok({"km", "encrypt", "-k", file("key.blob"), "--app-id", "mail", "--app-data", "v1", "-o", file("out")}, "x");

    // A blob belongs to the device and root of trust of its state directory.
    state = dir / "other-state";
    // The blob and the binding are both right here; only the state directory is new.
    r = vesk({"km", "encrypt", "-k", file("key.blob"), "--app-id", "mail", "--app-data", "v1", "-o", file("out")}, "x");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_INVALID_KEY_BLOB (-33)"), std::string::npos) << r.err;
}

TEST_F(VeskCli, CharacteristicsInPlainWords) {
    // Lists can be given both ways: the modes as one comma-separated value, the paddings by
    // repeating the option.
    ok({"km", "generate", "-a", "aes", "--size", "128", "--mode", "gcm,cbc", "--padding", "none", "--padding", "pkcs7",
        "--min-mac-length", "96", "--caller-nonce", "--max-uses-per-boot", "5", "-o", file("key.blob")});
    // Each expected line pairs a label with its value at column 26, so a changed column width
    // fails the test just as a changed value does.
    Result r = ok({"km", "characteristics", "-k", file("key.blob")});
    for (const char *line : {"algorithm:                aes", "key size:                 128 bits",
                             "purposes:                 encrypt, decrypt", "block modes:              gcm, cbc",
                             "paddings:                 none, pkcs7", "minimum MAC length:       96 bits",
                             "caller-chosen nonce:      allowed", "user authentication:      not required",
                             "uses per boot:            at most 5", "origin:                   generated in tessera"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // The unverified reading of the header says the same without tessera.
    Result u = ok({"km", "characteristics", "-k", file("key.blob"), "--unverified"});
    // The unverified output may go on after the shared part, so only its first r.out.size()
    // characters are compared.
    EXPECT_EQ(u.out.substr(0, r.out.size()), r.out);
}

// Upgrade gives the key a new id and a blob that works; delete of a
// rollback-resistant key makes its blob useless, delete-all needs --yes.
TEST_F(VeskCli, UpgradeAndDelete) {
    ok({"km", "generate", "-a", "aes", "-o", file("key.blob")});
    ok({"km", "upgrade", "-k", file("key.blob"), "-o", file("new.blob")});
    // Compares only the first 45 characters of each listing, where the key id is expected, because
    // the remaining parameters may be the same for both blobs.
    const std::string old_id = ok({"km", "characteristics", "-k", file("key.blob")}).out.substr(0, 45);
    const std::string new_id = ok({"km", "characteristics", "-k", file("new.blob")}).out.substr(0, 45);
    EXPECT_NE(old_id, new_id);
    ok({"km", "encrypt", "-k", file("new.blob"), "-o", file("out")}, "x");

    // Whether deletion has a lasting effect depends on this property of the key, so the test reads
    // it from the listing and does not assume it.
    const bool resistant =
        ok({"km", "characteristics", "-k", file("new.blob")}).out.find("rollback resistant:       yes") !=
        std::string::npos;
    ok({"km", "delete", "-k", file("new.blob")});
    Result r = vesk({"km", "encrypt", "-k", file("new.blob"), "-o", file("out")}, "x");
    // With rollback resistance the deleted key must be refused. Without it the delete command
    // still succeeds, but the blob goes on working.
    EXPECT_EQ(r.status, resistant ? 1 : 0) << r.err;

    r = vesk({"km", "delete-all"});
    // Status 2 shows that the command line was rejected, not that the device refused the command.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--yes"), std::string::npos);
    ok({"km", "delete-all", "--yes"});
}

// ---- Gatekeeper ----------------------------------------------------------------------

uint64_t be(const std::string &b, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// Matches the way vesk prints a secure user id: 0x and 16 digits with leading zeros.
std::string sid_hex(uint64_t sid) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(sid));
    return b;
}

// The user's record lives in the replay-protected partition, so every step
// is its own boot: the handle enrolled in one run verifies in the next, a
// re-enrolment keeps the secure user id and retires the old handle.
TEST_F(VeskCli, GatekeeperPasswordsAcrossRuns) {
    // The line end is there on purpose: the runs below give the password without it and must still
    // be accepted.
    spit(file("pw"), "s3cret\n");
    ok({"gk", "enroll", "-u", "7", "--password-file", file("pw"), "-o", file("h")});
    const std::string handle = slurp(file("h"));
    // The length is checked first because the fixed offsets below rely on it.
    ASSERT_EQ(handle.size(), 58u);
    EXPECT_EQ(handle[0], 0) << "version";
    EXPECT_EQ(handle[57], 1) << "hardware backed";
    // The secure user id follows the version byte. It must turn up again in the token and in the
    // handle of the re-enrolment.
    const uint64_t sid = le64(handle, 1);
    EXPECT_NE(sid, 0u);

    Result r = ok({"gk", "verify", "-u", "7", "--handle", file("h"), "--password", "s3cret", "--challenge",
                   "0x1122334455667788", "--token-out", file("tok")});
    EXPECT_NE(r.out.find("password accepted for user 7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("secure user id: " + sid_hex(sid)), std::string::npos) << r.out;
    const std::string token = slurp(file("tok"));
    // The last field read below ends at byte 37, and the remaining 32 bytes of the token are not
    // compared.
    ASSERT_EQ(token.size(), 69u);
    EXPECT_EQ(le64(token, 1), 0x1122334455667788ull) << "challenge";
    EXPECT_EQ(le64(token, 9), sid) << "secure user id";
    EXPECT_EQ(be(token, 25, 4), 1u) << "authenticator type: password";
    EXPECT_NE(be(token, 29, 8), 0u) << "timestamp";

    // One line of standard input is the password; the file's line end was not part of it.
    ok({"gk", "verify", "-u", "7", "--handle", file("h")}, "s3cret\n");
    // Four wrong answers: one short of the throttle.
    for (const std::vector<std::string> &wrong : {std::vector<std::string>{"-u", "7", "--password", "s3cret\n"},
                                                  {"-u", "7", "--password", "S3cret"},
                                                  {"-u", "7", "--password", ""},
                                                  {"-u", "8", "--password", "s3cret"}}) {
        SCOPED_TRACE(joined(wrong));
        // A token path is passed on every wrong attempt so that the check below can prove no token
        // is written for a refused password. The first attempt ends in a line end: an argument is
        // taken literally, unlike a password read from a file or from standard input.
        std::vector<std::string> args = {"gk", "verify", "--handle", file("h"), "--token-out", file("t2")};
        args.insert(args.end(), wrong.begin(), wrong.end());
        r = vesk(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("wrong password"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(file("t2")));
    }
    ok({"gk", "verify", "-u", "7", "--handle", file("h"), "--password", "s3cret"});  // resets the count

    // Replacing an existing password requires proof of the current one. The message names which of
    // the two passwords was wrong, and no new handle may be written.
    r = vesk({"gk", "enroll", "-u", "7", "--current-handle", file("h"), "--current-password", "guess", "--password",
              "fresh", "-o", file("h2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("current password: wrong password"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("h2")));
    // Both passwords on standard input, the current one first; the handle as hex.
    ok({"gk", "enroll", "-u", "7", "--current-handle", file("h"), "--hex", "-o", file("h2")}, "s3cret\nfresh\n");
    // The handle was written as hex text with a line end, so it is trimmed and decoded before its
    // 58 bytes are read.
    const std::string fresh = str_of(unhex(trim(slurp(file("h2")))));
    ASSERT_EQ(fresh.size(), 58u);
    EXPECT_EQ(le64(fresh, 1), sid) << "re-enrolment keeps the secure user id";
    // Bytes 25 to 56 must differ between the two handles, although the user id in front of them is
    // the same.
    EXPECT_NE(fresh.substr(25, 32), handle.substr(25, 32));
    ok({"gk", "verify", "-u", "7", "--handle", file("h2"), "--password", "fresh"});
    // The old handle with its own right password, so only the re-enrolment can be the reason for
    // the refusal.
    r = vesk({"gk", "verify", "-u", "7", "--handle", file("h"), "--password", "s3cret"});
    EXPECT_EQ(r.status, 1) << "the old handle is no longer the user's";
    EXPECT_NE(r.err.find("wrong password"), std::string::npos) << r.err;

    ok({"gk", "delete", "-u", "7"});
    r = vesk({"gk", "verify", "-u", "7", "--handle", file("h2"), "--password", "fresh"});
    EXPECT_EQ(r.status, 1) << "no record after the delete";
    // Deleting a user without a record is an error and not a silent success.
    r = vesk({"gk", "delete", "-u", "7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("user 7 has no Gatekeeper record"), std::string::npos) << r.err;
    // A second user with a fresh record, so the delete for all users has something to remove that
    // the delete for user 7 did not touch.
    ok({"gk", "enroll", "-u", "9", "--password", "x", "-o", file("h9")});
    ok({"gk", "delete", "--all", "--yes"});
    EXPECT_EQ(vesk({"gk", "verify", "-u", "9", "--handle", file("h9"), "--password", "x"}).status, 1);
}

// The failure count is kept in the partition, so wrong passwords in
// separate runs add up; the time of the last attempt is not (tessera forgets
// it at every load), so each later run starts inside the window.
TEST_F(VeskCli, WrongPasswordsCountAcrossRunsUntilTheThrottle) {
    ok({"gk", "enroll", "-u", "2", "--password", "right", "-o", file("h")});
    // Each attempt is a separate process, so the count can only reach five if it is stored between
    // runs. The first four still get the plain answer.
    for (int i = 1; i <= 4; ++i) {
        Result r = vesk({"gk", "verify", "-u", "2", "--handle", file("h"), "--password", "wrong"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("wrong password"), std::string::npos) << "attempt " << i << ": " << r.err;
    }
    // The fifth failure opens the window and reports its full length.
    Result r = vesk({"gk", "verify", "-u", "2", "--handle", file("h"), "--password", "wrong"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("throttled: retry in 30000 ms"), std::string::npos) << r.err;

    // Even the right password is turned away while the window is open.
    r = vesk({"gk", "verify", "-u", "2", "--handle", file("h"), "--password", "right"});
    EXPECT_EQ(r.status, 1);
    const size_t at = r.err.find("throttled: retry in ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The searched text is 20 characters long, so the number begins at at + 20; std::stol stops at
    // the space before "ms".
    const long left = std::stol(r.err.substr(at + 20));
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 30000) << "the window opened at the partition's load";
    EXPECT_NE(r.err.find("--wait"), std::string::npos) << r.err;
    // --wait sits the window out (for real) and then checks the password.
    r = ok({"gk", "verify", "-u", "2", "--handle", file("h"), "--password", "right", "--wait"});
    EXPECT_NE(r.out.find("password accepted"), std::string::npos) << r.out;
    ok({"gk", "verify", "-u", "2", "--handle", file("h"), "--password", "right"});  // the count is 0 again
}

// A key bound to a Gatekeeper user opens only with a token issued in the
// same run: with an auth timeout at BEGIN, without one per operation.
TEST_F(VeskCli, UserBoundKeysNeedThePassword) {
    // Two users, so that a valid login of the wrong user can be told apart from a wrong password.
    ok({"gk", "enroll", "-u", "3", "--password", "open sesame", "-o", file("h3")});
    ok({"gk", "enroll", "-u", "4", "--password", "other", "-o", file("h4")});
    const uint64_t sid = le64(slurp(file("h3")), 1);
    // The handle supplies the user id that the key is bound to. The timeout is given in seconds
    // and shown in milliseconds, so 60 becomes 60000.
    ok({"km", "generate", "-a", "aes", "--handle", file("h3"), "--auth-timeout", "60", "-o", file("k")});
    Result r = ok({"km", "characteristics", "-k", file("k")});
    EXPECT_NE(r.out.find("user authentication:      required"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("authentication timeout:   60000 ms"), std::string::npos) << r.out;

    // No password is offered, so tessera itself refuses the key at BEGIN. The message must also
    // point the user to --handle.
    r = vesk({"km", "encrypt", "-k", file("k"), "-o", file("c")}, "secret");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("BEGIN answered KM_ERROR_KEY_USER_NOT_AUTHENTICATED (-26)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--handle"), std::string::npos) << r.err;
    // Another user's right password, and this user's wrong one.
    r = vesk({"km", "encrypt", "-k", file("k"), "--handle", file("h4"), "-u", "4", "--password", "other", "-o",
              file("c")},
             "secret");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_KEY_USER_NOT_AUTHENTICATED (-26)"), std::string::npos) << r.err;
    // This file serves twice: here as a wrong password, and further down as the plaintext to
    // encrypt.
    spit(file("wrong"), "open sesame!");
    r = vesk({"km", "encrypt", "-k", file("k"), "--handle", file("h3"), "-u", "3", "--password-file", file("wrong"),
              "-o", file("c")},
             "secret");
    EXPECT_EQ(r.status, 1);
    // The failure is reported for the password check, so the run stopped there and did not go on
    // to use the key.
    EXPECT_NE(r.err.find("GK_VERIFY for user 3: wrong password"), std::string::npos) << r.err;
    // None of the three refused runs may have created the output file.
    EXPECT_FALSE(fs::exists(file("c")));

    ok({"km", "encrypt", "-k", file("k"), "-i", file("wrong"), "--handle", file("h3"), "-u", "3", "--password",
        "open sesame", "-o", file("c"), "--nonce-out", file("n")});
    // The password comes on standard input this time, which is possible because the ciphertext is
    // read from a file.
    r = ok({"km", "decrypt", "-k", file("k"), "-i", file("c"), "--nonce-file", file("n"), "--handle", file("h3"),
            "-u", "3"},
           "open sesame\n");
    EXPECT_EQ(r.out, "open sesame!");

    // Per-use: an imported HMAC key without a timeout; the token's
    // challenge is the operation, and the MAC is OpenSSL's.
    const Bytes key = bytes_of("thirty-two bytes of HMAC key !!!");
    // Binds by the number itself, in decimal, where the AES key above took it from the handle.
    // With no --auth-timeout, every operation needs its own token.
    ok({"km", "import", "-a", "hmac", "--key-hex", hex(key), "--user-secure-id", std::to_string(sid), "-o",
        file("m")});
    r = vesk({"km", "sign", "-k", file("m"), "--hex"}, "note");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_KEY_USER_NOT_AUTHENTICATED (-26)"), std::string::npos) << r.err;
    spit(file("note"), "note");
    r = ok({"km", "sign", "-k", file("m"), "-i", file("note"), "--hex", "--handle", file("h3"), "-u", "3",
            "--password", "open sesame"});
    // No digest was given at import, and the result must equal HMAC-SHA-256, the default.
    EXPECT_EQ(trim(r.out), hex(openssl_hmac(EVP_sha256(), key, bytes_of("note"))));
}

// A password typed on a terminal is read without echo.
TEST_F(VeskCli, PasswordFromATerminalIsNotEchoed) {
    ok({"gk", "enroll", "-u", "5", "--password", "quiet please", "-o", file("h")});
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const fs::path out = file(".tty-out"), err = file(".tty-err");
    std::vector<std::string> argv_s = vesk_command();
    argv_s.insert(argv_s.end(), {"--state", state.string(), "gk", "verify", "-u", "5", "--handle", file("h")});
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 2000 && slurp(err).find("Password of user 5: ") == std::string::npos; ++i) usleep(5000);
    const std::string typed = "quiet please\n";
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0) {
    }
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0) << slurp(err);
    EXPECT_NE(slurp(out).find("password accepted for user 5"), std::string::npos) << slurp(out);
    // What the terminal showed back: the line end, not the password.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char shown[256];
    const ssize_t n = read(master, shown, sizeof shown);
    const std::string echoed = n > 0 ? std::string(shown, static_cast<size_t>(n)) : std::string();
    EXPECT_EQ(echoed.find("quiet"), std::string::npos) << echoed;
    close(master);
}

// ---- the command line itself -------------------------------------------------------

TEST_F(VeskCli, HelpForEverySubcommand) {
    const std::vector<std::vector<std::string>> paths = {{},
                                                         {"km"},
                                                         {"km", "generate"},
                                                         {"km", "import"},
                                                         {"km", "export"},
                                                         {"km", "characteristics"},
                                                         {"km", "encrypt"},
                                                         {"km", "decrypt"},
                                                         {"km", "sign"},
                                                         {"km", "verify"},
                                                         {"km", "upgrade"},
                                                         {"km", "delete"},
                                                         {"km", "delete-all"},
                                                         {"gk"},
                                                         {"gk", "enroll"},
                                                         {"gk", "verify"},
                                                         {"gk", "delete"},
                                                         {"kest"},
                                                         {"kest", "fuse", "read"},
                                                         {"kest", "fuse", "blow"},
                                                         {"kest", "key", "import"},
                                                         {"kest", "key", "export"},
                                                         {"kest", "hash"},
                                                         {"kest", "cipher"},
                                                         {"kest", "hmac"},
                                                         {"kest", "rsa", "decrypt"},
                                                         {"demo"}};
    for (auto args : paths) {
        SCOPED_TRACE(joined(args));
        const std::string last = args.empty() ? "vesk" : args.back();
        args.push_back("--help");
        Result r = vesk(args, "", false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(last), std::string::npos) << r.out;
        // A password given as an argument is visible to other users; the help says so.
        if (r.out.find("--password ") != std::string::npos) {
            EXPECT_NE(r.out.find("process list"), std::string::npos) << r.out;
        }
    }
    EXPECT_FALSE(fs::exists(state)) << "--help must not boot the device";
}

TEST_F(VeskCli, BadArgumentsGiveAClearError) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{}, 2, "subcommand"},
        {{"km", "frobnicate"}, 2, "frobnicate"},
        {{"km", "generate"}, 2, "--algorithm is required"},
        {{"km", "generate", "-a", "des"}, 2, "des"},
        {{"km", "generate", "-a", "aes", "--mode", "xts"}, 2, "xts"},
        {{"km", "generate", "-a", "aes", "--digest", "sha256"}, 2, "AES keys take no digest"},
        {{"km", "generate", "-a", "hmac", "--mode", "gcm"}, 2, "for AES keys"},
        {{"km", "generate", "-a", "aes", "--size", "big"}, 2, "--size"},
        {{"km", "import", "-a", "aes"}, 2, "--key-file or --key-hex"},
        {{"km", "import", "-a", "aes", "--key-hex", "0g"}, 2, "not hex"},
        {{"km", "import", "-a", "aes", "--key-hex", "abc"}, 2, "odd number of hex digits"},
        {{"km", "encrypt"}, 2, "--key is required"},
        {{"km", "encrypt", "-k", "/nonexistent/key.blob"}, 1, "cannot open /nonexistent/key.blob"},
        {{"km", "encrypt", "-k", "-", "-i", "-"}, 2, "standard input"},
        {{"km", "decrypt", "-k", "x", "--nonce", "00", "--nonce-file", "y"}, 2, "excludes"},
        {{"km", "verify", "-k", "x"}, 2, "needs the MAC"},
        {{"km", "characteristics", "-k", "/"}, 1, "cannot read /: it is a directory"},
        {{"gk"}, 2, "subcommand"},
        {{"gk", "verify", "-u", "1"}, 2, "--handle is required"},
        {{"gk", "verify", "-u", "1", "--handle", "x", "--challenge", "12x"}, 2, "not a 64-bit number"},
        {{"gk", "verify", "-u", "1", "--handle", "/nonexistent/h"}, 1, "cannot open /nonexistent/h"},
        {{"gk", "enroll", "-u", "1", "--current-password", "a", "--password", "b"}, 2, "--current-handle"},
        {{"gk", "enroll", "-u", "1", "--password", "a", "--password-file", "f"}, 2, "excludes"},
        {{"gk", "delete"}, 2, "--user-id"},
        {{"gk", "delete", "--all"}, 2, "--yes"},
        {{"km", "encrypt", "-k", "x", "--password", "p"}, 2, "--handle"},
        {{"km", "sign", "-k", "x", "--user-id", "3"}, 2, "--handle"},
        {{"km", "generate", "-a", "aes", "--auth-timeout", "5"}, 2, "bound to a user"},
        {{"km", "generate", "-a", "aes", "--user-secure-id", "0xZZ"}, 2, "not a 64-bit number"},
        {{"km", "generate", "-a", "aes", "--user-secure-id", "12", "--no-auth-required"}, 2, "needs the user's"},
        {{"km", "generate", "-a", "aes", "--user-secure-id", "12", "--user-auth-type", "iris"}, 2, "iris"},
        {{"kest"}, 2, "subcommand"},
        {{"kest", "key", "import", "--id", "10000"}, 2, "--id"},
        {{"kest", "fuse", "read", "14"}, 2, "index"},
        {{"kest", "cipher", "--id", "1", "--iv", "00"}, 2, "16 bytes"},
        {{"kest", "key", "export", "--id", "1", "--lock", "--unlock"}, 2, "excludes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        Result r = vesk(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("vesk: ", 0), 0u) << r.err;
    }
    // Key parameters tessera itself refuses come back with the error's name.
    Result r = vesk({"km", "generate", "-a", "aes", "--size", "100", "-o", file("k")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_UNSUPPORTED_KEY_SIZE (-6)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("k")));
}

// Messages show little of the input and say what to do.
TEST_F(VeskCli, MessagesShowLittleOfTheInputAndSayWhatToDo) {
    // Outside bytes reach the terminal escaped and cut short.
    const std::string hostile = "\x1b]0;owned\x07\x1b[31m" + std::string(80, 'A');
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"km", "import", "-a", "aes", "--key-hex", hostile},
          {"gk", "verify", "-u", "1", "--handle", "h", "--challenge", hostile}}) {
        SCOPED_TRACE(args[1]);
        Result r = vesk(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "raw escape on stderr";
        EXPECT_EQ(r.err.find('\x07'), std::string::npos);
        // 15 characters of escapes and text, then 17 of the A's: 32 in all.
        const size_t q = r.err.find("\"\\x1b]0;owned\\x07\\x1b[31m" + std::string(17, 'A') + "\"...");
        EXPECT_NE(q, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(std::string(20, 'A')), std::string::npos) << "more than 32 characters: " << r.err;
    }

    // What the key allows, from its characteristics, instead of a bare refusal.
    ok({"km", "generate", "-a", "hmac", "--digest", "sha256", "-o", file("mac.blob")});
    ok({"km", "generate", "-a", "aes", "--mode", "gcm", "-o", file("aes.blob")});
    Result r = vesk({"km", "sign", "-k", file("mac.blob"), "--digest", "sha512", "--hex"}, "x");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the key allows: sha256"), std::string::npos) << r.err;
    r = vesk({"km", "encrypt", "-k", file("aes.blob"), "--mode", "cbc", "--hex"}, "x");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the key allows: gcm"), std::string::npos) << r.err;
    r = vesk({"km", "encrypt", "-k", file("aes.blob"), "--mac-length", "96", "--hex"}, "x");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the key allows: block modes gcm; paddings none; MAC lengths of 128 bits or more"),
              std::string::npos)
        << r.err;

    // A refused blob says what may be wrong with it.
    state = dir / "another-state";
    r = vesk({"km", "encrypt", "-k", file("aes.blob"), "--hex"}, "x");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KM_ERROR_INVALID_KEY_BLOB (-33) (the blob is damaged, was made under another state "
                         "directory or root of trust, or needs --app-id/--app-data)"),
              std::string::npos)
        << r.err;

    // Help: each flag once, and the digests the keys take: none only for
    // RSA and EC keys, which the help says.
    for (const char *sub : {"generate", "sign"}) {
        SCOPED_TRACE(sub);
        const std::string help = vesk({"km", sub, "--help"}, "", false).out;
        EXPECT_EQ(help.find("{false}"), std::string::npos) << help;
        EXPECT_NE(help.find("DIGEST:{none,md5,sha1,sha224,sha256,sha384,sha512}"), std::string::npos) << help;
    }
    EXPECT_NE(vesk({"km", "generate", "--help"}, "", false).out.find("HMAC keys take one and no none"),
              std::string::npos);
    EXPECT_NE(vesk({"km", "sign", "--help"}, "", false).out.find("none signs the input as it is"), std::string::npos);
    const std::string help = vesk({"km", "generate", "--help"}, "", false).out;
    for (const char *flag : {"--auth-required", "--no-auth-required"}) {
        const std::string f = std::string("\n  ") + flag + " ";
        EXPECT_NE(help.find(f), std::string::npos) << flag << "\n" << help;
        EXPECT_EQ(help.find(f, help.find(f) + 1), std::string::npos) << flag << " twice";
    }
    EXPECT_EQ(help.find(",--auth-required"), std::string::npos) << help;
    EXPECT_NE(vesk({"km", "upgrade", "--help"}, "", false).out.find("retires the old"), std::string::npos);

    // Characteristics line up, whatever names a key needs.
    ok({"km", "generate", "-a", "aes", "--min-seconds-between-ops", "3", "--max-uses-per-boot", "2", "-o",
        file("limited.blob")});
    const std::string chars = ok({"km", "characteristics", "-k", file("limited.blob")}).out;
    size_t column = 0, lines = 0;
    for (size_t at = 0; at < chars.size();) {
        const size_t end = chars.find('\n', at);
        const std::string line = chars.substr(at, end - at);
        at = end + 1;
        const size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        const size_t value = line.find_first_not_of(' ', colon + 1);
        ASSERT_GT(value, colon + 1) << "no space after the name: " << line;
        if (column == 0) column = value;
        EXPECT_EQ(value, column) << line;
        ++lines;
    }
    EXPECT_GT(lines, 10u);
    EXPECT_NE(chars.find("seconds between operations: at least 3"), std::string::npos) << chars;
}

// Binary data would garble a terminal; hex is what a person can read there.
TEST_F(VeskCli, BinaryIsNotWrittenToATerminal) {
    const std::string slave = terminal();
    ok({"km", "generate", "-a", "hmac", "-o", file("k")});
    Result r = vesk({"km", "sign", "-k", file("k")}, "data", true, slave.c_str());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--hex"), std::string::npos) << r.err;
    r = vesk({"km", "sign", "-k", file("k"), "--hex"}, "data", true, slave.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VeskCli, StateDirectoryComesFromTheEnvironment) {
    // Set in the test's own environment, which the child inherits at spawn. It is removed right
    // after the run, before any check, so it does not reach later tests.
    setenv("VESK_STATE", (dir / "from-env").c_str(), 1);
    // Runs without --state, so the variable is what names the directory.
    Result r = vesk({"km", "generate", "-a", "hmac", "-o", file("k")}, "", false);
    unsetenv("VESK_STATE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "from-env" / "client" / "root-of-trust"));
}

TEST_F(VeskCli, DemoRunsEveryStep) {
    Result r = vesk({"demo"}, "", false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Booted the stand-in on "), std::string::npos);
    EXPECT_NE(r.out.find("KM_ERROR_INVALID_KEY_BLOB (-33)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Demo finished: every step behaved as it should."), std::string::npos) << r.out;
    // The Gatekeeper steps: the throttle, the remaining window, the key that needs the token.
    EXPECT_NE(r.out.find("attempt 5: wrong password; now throttled: retry in 30000 ms"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("throttled: retry in 20000 ms"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("without a token: BEGIN answered KM_ERROR_KEY_USER_NOT_AUTHENTICATED (-26)"),
              std::string::npos)
        << r.out;
    // The RSA and ECDSA steps: OpenSSL checks tessera's signatures with the exported public keys.
    for (const char *key : {"an RSA-2048", "a P-256 ECDSA"})
        EXPECT_NE(r.out.find(std::string("Generate ") + key), std::string::npos) << r.out;
    size_t valid = 0, refused = 0;
    for (size_t at = 0; (at = r.out.find("says the signature is valid.", at)) != std::string::npos; ++at) ++valid;
    for (size_t at = 0; (at = r.out.find("\"I, Alice, owe Bob 90.\" is not valid.", at)) != std::string::npos; ++at)
        ++refused;
    EXPECT_EQ(valid, 2u) << r.out;
    EXPECT_EQ(refused, 2u) << r.out;
    EXPECT_EQ(r.out.find("FAILED:"), std::string::npos) << r.out;
    // The attestation steps: both chains accepted by openssl verify (or, without the command, its library)
    // and their key descriptions read back.
    size_t verified = 0, described = 0;
    for (size_t at = 0; (at = r.out.find("-chain.pem: OK", at)) != std::string::npos; ++at) ++verified;
    for (size_t at = 0; (at = r.out.find("OpenSSL's library verifies the chain", at)) != std::string::npos; ++at)
        ++verified;
    for (size_t at = 0; (at = r.out.find("attestation application id \"com.example.demo\"", at)) != std::string::npos;
         ++at)
        ++described;
    EXPECT_EQ(verified, 2u) << r.out;
    EXPECT_EQ(described, 2u) << r.out;
    // The SOTER section: both statements' signatures accepted by OpenSSL, the
    // signature without a fingerprint refused.
    size_t statements = 0;
    for (size_t at = 0; (at = r.out.find("accepts the statement's", at)) != std::string::npos; ++at) ++statements;
    EXPECT_EQ(statements, 2u) << r.out;
    EXPECT_NE(r.out.find("without a fingerprint: FINISH answered KM_ERROR_VERIFICATION_FAILED (-30)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"raw\":\"pay 20 to Bob\",\"fid\":\"3\","), std::string::npos) << r.out;
    // kest's section: the MAC against OpenSSL, the protected key refused, the blow.
    EXPECT_NE(r.out.find("(the same)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HMAC with key 2: status 8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("A second blow: status 1"), std::string::npos) << r.out;
    const size_t at = r.out.find("Booted the stand-in on ") + 23;
    const std::string used = r.out.substr(at, r.out.find(';', at) - at);
    EXPECT_FALSE(fs::exists(used)) << used << " should be removed without --keep";
}

}  // namespace
