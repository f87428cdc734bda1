// What vesk leaves behind when its output fails or the run is killed: a
// blob tessera handed out is never lost and no rollback entry leaks; a
// target is whole or untouched; plaintext reaches it only once verified;
// data and associated data of any size stream through and agree with
// OpenSSL.
#include <signal.h>
#include <sys/stat.h>

#include "vesk_cli_fixture.h"

namespace {

using namespace vesk_cli_test;

// An output vesk cannot use, and whether it can tell before tessera acts.
struct BadTarget {
    const char *name;
    std::vector<std::string> args;  // -o …, or nothing for standard output
    enum { Folder, Terminal, ClosedPipe, FullDevice } kind;
    bool seen_early;
};

std::vector<BadTarget> bad_targets(const fs::path &dir) {
    return {{"a missing folder", {"-o", (dir / "nowhere" / "out.blob").string()}, BadTarget::Folder, true},
            {"a terminal", {}, BadTarget::Terminal, true},
            {"a closed pipe", {}, BadTarget::ClosedPipe, true},
            {"a full disk", {"-o", "/dev/full"}, BadTarget::FullDevice, false}};
}

class VeskOutputs : public VeskCli {
protected:
    // vesk with standard output where `t` says; the status and messages.
    Result into(const BadTarget &t, std::vector<std::string> args) {
        args.insert(args.end(), t.args.begin(), t.args.end());
        How how;
        int fds[2] = {-1, -1}, master = -1;
        if (t.kind == BadTarget::ClosedPipe) {
            EXPECT_EQ(pipe(fds), 0);
            close(fds[0]);
            how.out_fd = fds[1];
        }
        std::string slave;
        if (t.kind == BadTarget::Terminal) {
            master = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(master, 0);
            grantpt(master);
            unlockpt(master);
            slave = ptsname(master);
            how.tty = slave.c_str();
        }
        Result r = run(args, how);
        if (fds[1] >= 0) close(fds[1]);
        if (master >= 0) close(master);
        return r;
    }

    bool works(const fs::path &blob) {
        return vesk({"km", "encrypt", "-k", blob.string(), "-o", file("probe").string()}, "x").status == 0;
    }
};

TEST_F(VeskOutputs, UpgradeNeverLosesTheKeyToAnOutputThatFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ok({"km", "generate", "-a", "aes", "-o", file("key.blob")});
    for (const BadTarget &t : bad_targets(dir)) {
        SCOPED_TRACE(t.name);
        Result r = into(t, {"km", "upgrade", "-k", file("key.blob")});
        EXPECT_NE(r.status, 0);
        if (t.seen_early) {
            // Refused before UPGRADE was sent: the old blob is still the key.
            EXPECT_TRUE(works(file("key.blob"))) << r.err;
            EXPECT_FALSE(fs::exists(state / "client" / "recovered")) << r.err;
            continue;
        }
        // Too late to refuse: the new blob waits under the state directory.
        const size_t at = r.err.find("saved as ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const fs::path saved = trim(r.err.substr(at + 9));
        EXPECT_EQ(saved.parent_path(), state / "client" / "recovered") << r.err;
        struct stat st {};
        ASSERT_EQ(stat(saved.c_str(), &st), 0) << saved;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(r.err.find("retired the old blob"), std::string::npos) << r.err;
        EXPECT_FALSE(works(file("key.blob"))) << "UPGRADE retired the old blob";
        EXPECT_TRUE(works(saved));
    }
}

TEST_F(VeskOutputs, NewKeysWhoseBlobCannotBeWrittenLeaveNoRollbackEntry) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ok({"km", "generate", "-a", "aes", "-o", file("first.blob")});
    const size_t before = rollback_ids(state);
    ASSERT_EQ(before, 1u);
    for (const BadTarget &t : bad_targets(dir)) {
        for (const char *command : {"generate", "import"}) {
            SCOPED_TRACE(std::string(command) + " to " + t.name);
            std::vector<std::string> args = {"km", command, "-a", "aes"};
            if (std::string(command) == "import") args.insert(args.end(), {"--key-hex", std::string(64, '7')});
            for (int attempt = 0; attempt < 3; ++attempt) {
                Result r = into(t, args);
                EXPECT_NE(r.status, 0);
                if (t.kind == BadTarget::FullDevice && std::string(command) == "generate") {
                    EXPECT_NE(r.err.find("the new key was deleted again"), std::string::npos) << r.err;
                }
            }
            EXPECT_EQ(rollback_ids(state), before);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Bytes a process has written so far, by its own count.
long long written_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("wchar:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// A killed run cannot clean up after itself: nothing of it may be at the
// target, and the file that was there stays as it was.
TEST_F(VeskOutputs, AKilledRunLeavesTheOldFileAndNothingElse) {
    signal(SIGPIPE, SIG_IGN);  // vesk is killed while this process still writes to it
    ok({"km", "import", "-a", "aes", "--key-hex", std::string(64, '3'), "--caller-nonce", "-o", file("key.blob")});
    const std::string nonce = "000102030405060708090a0b";
    const Bytes message(6u << 20, 0x5a);
    spit(file("sealed"), str_of(openssl_gcm(Bytes(32, 0x33), unhex(nonce), {}, message)));
    spit(file("target"), "what was there before");
    const auto listing = [this] {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> files_before = listing();

    const std::string sealed = slurp(file("sealed"));
    const struct {
        const char *name;
        std::vector<std::string> args;
        const std::string &feed;
    } cases[] = {
        {"encrypt", {"km", "encrypt", "-k", file("key.blob"), "--nonce", nonce, "-o", file("target")}, str_of(message)},
        {"decrypt", {"km", "decrypt", "-k", file("key.blob"), "--nonce", nonce, "-o", file("target")}, sealed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // vesk must not hold the write end itself
        How how;
        how.in_fd = fds[0];
        const pid_t pid = start(c.args, how);
        close(fds[0]);
        // 4 MiB of input, the pipe left open: vesk is killed once it has
        // written 2 MiB of its output. A client that writes only at the end
        // of its input gets the end of it after a while, and is killed while
        // it writes.
        const size_t fed = 4u << 20;
        size_t done = 0;
        while (done < fed) {
            const ssize_t n = write(fds[1], c.feed.data() + done, fed - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        EXPECT_EQ(done, fed) << "vesk stopped reading early";
        for (int ms = 0; written_by(pid) >= 0 && written_by(pid) < (2 << 20) && ms < 20000; ++ms) {
            if (ms == 3000) close(fds[1]);
            usleep(ms < 3000 ? 1000 : 100);
        }
        kill(pid, SIGKILL);
        if (fcntl(fds[1], F_GETFD) != -1) close(fds[1]);
        int sig = 0;
        finish(pid, how, &sig);
        EXPECT_EQ(sig, SIGKILL);
        const std::string target = slurp(file("target"));
        EXPECT_TRUE(target == "what was there before") << target.size() << " bytes at the target";
        EXPECT_EQ(listing(), files_before);
    }
}

// GCM plaintext is released only after FINISH verified the tag, whatever
// the target: a file keeps what it held, standard output gets nothing.
TEST_F(VeskOutputs, DecryptionWritesNothingUnverified) {
    const Bytes key(32, 0x11);
    const std::string nonce = "cafebabefacedbaddecaf888";
    ok({"km", "import", "-a", "aes", "--key-hex", hex(key), "--caller-nonce", "-o", file("key.blob")});
    Bytes message(100000);  // several pieces
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 31 + 7);
    Bytes sealed = openssl_gcm(key, unhex(nonce), bytes_of("hdr"), message);
    spit(file("good"), str_of(sealed));
    sealed.back() ^= 1;
    spit(file("bad"), str_of(sealed));
    spit(file("target"), "old plaintext");

    const std::vector<std::string> common = {"km", "decrypt", "-k", file("key.blob"), "--nonce", nonce, "--aad", "hdr"};
    auto with = [&common](std::vector<std::string> more) {
        std::vector<std::string> a = common;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    Result r = vesk(with({"-i", file("bad"), "-o", file("target")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("FINISH answered KM_ERROR_VERIFICATION_FAILED (-30)"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(file("target")), "old plaintext");
    r = vesk(with({"-i", file("bad")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " unverified bytes on standard output";

    r = ok(with({"-i", file("good")}));
    EXPECT_EQ(r.out, str_of(message));
    ok(with({"-i", file("good"), "-o", file("target")}));
    EXPECT_EQ(slurp(file("target")), str_of(message));
}

// Associated data goes to tessera in as many UPDATEs as it needs, before
// the first data byte; data of any size follows in pieces. The bytes are
// OpenSSL's, and they come back.
TEST_F(VeskOutputs, AssociatedDataAndDataOfAnySizeAgreeWithOpenSsl) {
    const Bytes key(16, 0x42);
    const std::string nonce = "0badc0ffee0ddf00d1234567";
    ok({"km", "import", "-a", "aes", "--key-hex", hex(key), "--caller-nonce", "-o", file("key.blob")});
    const struct {
        size_t aad, data;
        bool hex_input;
    } cases[] = {{0, 0, false},          {1, 16383, false},      {16384, 16385, true}, {32767, 32768, false},
                 {32768, 32769, true}, {300001, 40000, false}, {70000, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.aad) + " bytes of associated data, " + std::to_string(c.data) + " of data");
        Bytes aad(c.aad), data(c.data);
        for (size_t i = 0; i < aad.size(); ++i) aad[i] = static_cast<uint8_t>(i ^ (i >> 8));
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
        spit(file("aad"), str_of(aad));
        std::string text = str_of(data);
        if (c.hex_input) {
            // Hex with line ends that fall anywhere in the pieces.
            const std::string h = hex(data);
            text.clear();
            for (size_t i = 0; i < h.size(); i += 62) text += h.substr(i, 62) + "\n";
        }
        spit(file("data"), text);
        std::vector<std::string> args = {"km",     "encrypt", "-k",    file("key.blob"), "-i", file("data"),
                                         "--nonce", nonce,    "--hex", "--aad-file",     file("aad")};
        if (c.hex_input) args.push_back("--hex-input");
        Result r = ok(args);
        EXPECT_EQ(trim(r.out), hex(openssl_gcm(key, unhex(nonce), aad, data)));
        spit(file("sealed"), str_of(openssl_gcm(key, unhex(nonce), aad, data)));
        r = ok({"km", "decrypt", "-k", file("key.blob"), "-i", file("sealed"), "--nonce", nonce, "--aad-file",
                file("aad")});
        EXPECT_TRUE(r.out == str_of(data)) << r.out.size() << " bytes back";
    }
}

// Memory is bounded by a piece, not by the input: a 192 MiB input (a hole,
// so it costs no disk) takes each data command no more memory than 1 MiB
// does (nothing is kept per piece), and well under 64 MiB.
TEST_F(VeskOutputs, MemoryStaysBoundedWhateverTheInputSize) {
    ok({"km", "generate", "-a", "aes", "--mode", "gcm", "-o", file("gcm.blob")});
    ok({"km", "generate", "-a", "aes", "--mode", "ctr", "-o", file("ctr.blob")});
    ok({"km", "generate", "-a", "hmac", "-o", file("mac.blob")});
    for (const auto &[name, size] : {std::pair<const char *, long>{"small", 1l << 20}, {"big", 192l << 20}}) {
        spit(file(name), "");
        ASSERT_EQ(truncate(file(name).c_str(), size), 0);
    }
    // The address sanitiser holds freed memory back unless told not to; its
    // leak check cannot run under the tracer that reads the peak (the other
    // tests run these commands with it).
    const char *asan = std::getenv("ASAN_OPTIONS");
    How how;
    how.env = {"ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=0:detect_leaks=0"};
    how.watch_memory = true;
    const std::string zeros(32, '0');
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"encrypt", {"km", "encrypt", "-k", file("gcm.blob"), "-o", "/dev/null"}, 0},
        {"decrypt", {"km", "decrypt", "-k", file("ctr.blob"), "-o", "/dev/null", "--nonce", zeros}, 0},
        {"sign", {"km", "sign", "-k", file("mac.blob"), "-o", "/dev/null"}, 0},
        {"verify", {"km", "verify", "-k", file("mac.blob"), "--signature-hex", zeros + zeros}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long rss[2] = {0, 0};
        for (int big = 0; big < 2; ++big) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-i", file(big ? "big" : "small")});
            Result r = run(args, how);
            EXPECT_EQ(r.status, c.status) << r.err;
            rss[big] = r.max_rss_kb;
        }
        EXPECT_GT(rss[0], 0) << "no peak was read";
        // 6144 pieces of 32 KiB against 32: a few hundred bytes kept per
        // piece would show. The address sanitiser's allocator caches and
        // shadow pages move its figure by about a MiB from run to run, so
        // its tree is held to what a kilobyte per piece would exceed.
#if defined(__SANITIZE_ADDRESS__)
        constexpr long kGrowthKiB = 4096;
#else
        constexpr long kGrowthKiB = 1024;
#endif
        EXPECT_LT(rss[1] - rss[0], kGrowthKiB) << "KiB more for 192 MiB of input than for 1 MiB";
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(rss[1], 64 * 1024) << "peak resident memory in KiB";
#endif
    }
}

// Every output is checked before tessera is asked: a failing target leaves
// the device untouched (here: not even booted).
TEST_F(VeskOutputs, OutputsAreCheckedBeforeTheDeviceBoots) {
    spit(file("key.blob"), "not a blob at all, but the target fails first");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"km", "generate", "-a", "hmac", "-o", file("nowhere/k")}, "cannot write " + file("nowhere/k").string()},
        {{"km", "encrypt", "-k", file("key.blob"), "-o", file("nowhere/c")},
         "cannot write " + file("nowhere/c").string()},
        {{"km", "encrypt", "-k", file("key.blob"), "-o", file("c"), "--nonce-out", file("nowhere/n")},
         "cannot write " + file("nowhere/n").string()},
        {{"km", "sign", "-k", file("key.blob"), "-o", file("nowhere/m")}, "cannot write " + file("nowhere/m").string()},
        {{"km", "upgrade", "-k", file("key.blob"), "-o", file("nowhere/u")},
         "cannot write " + file("nowhere/u").string()},
        {{"gk", "enroll", "-u", "1", "--password", "pw", "-o", file("nowhere/h")},
         "cannot write " + file("nowhere/h").string()},
        {{"km", "encrypt", "-k", file("key.blob"), "-o", dir.string()},
         "cannot write " + dir.string() + ": it is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        Result r = vesk(c.args, "data");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(state)) << "the device booted";
    }
    EXPECT_FALSE(fs::exists(file("c")));
}

}  // namespace
