// What every test of vesk through its own process shares: a throwaway
// directory with a state directory inside, vesk spawned on it with its
// standard streams where a test wants them, and OpenSSL as the oracle of
// what tessera computes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/bytes.h"

extern char **environ;

namespace vesk_cli_test {

namespace fs = std::filesystem;
using vesk::test::Bytes;
using vesk::test::hex;
using vesk::test::unhex;

struct Result {
    int status = -1;  // exit code; -1 when the process did not exit normally
    std::string out, err;
    long max_rss_kb = 0;  // the run's peak resident memory (How::watch_memory)
};

inline std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void spit(const fs::path &p, const std::string &s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

// The start of vesk's command line: a cross-built vesk runs under the
// emulator these tests run under.
inline std::vector<std::string> vesk_command() {
    if (VESK_LAUNCHER[0] != '\0') return {VESK_LAUNCHER, VESK_BINARY};
    return {VESK_BINARY};
}

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline std::string str_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

inline uint64_t le64(const std::string &b, size_t at) {
    uint64_t v = 0;
    for (size_t i = 8; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The key ids in the rollback table, read straight from the medium: the
// key-management partition's sectors 16 to 39, 64 ids of 8 bytes each.
inline size_t rollback_ids(const fs::path &state) {
    size_t n = 0;
    for (int s = 16; s < 40; ++s) {
        char name[16];
        std::snprintf(name, sizeof name, "%08x", s);
        const std::string sector = slurp(state / "rpmb" / "4b4d5442" / name);
        for (size_t i = 0; i + 8 <= sector.size(); i += 8) n += le64(sector, i) != 0 ? 1 : 0;
    }
    return n;
}

inline std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// VmHWM of the process, once it runs vesk (its name says so); else 0.
inline long peak_kb_once_vesk(pid_t pid) {
    // The process is vesk, or the emulator that runs it (at most 15 characters of its name show).
    const std::string program_name = fs::path(vesk_command()[0]).filename().string().substr(0, 15);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool vesk = false;
    long kb = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Name:", 0) == 0) vesk = line == "Name:\t" + program_name;
        if (line.rfind("VmHWM:", 0) == 0) kb = std::stol(line.substr(6));
    }
    return vesk ? kb : 0;
}

class VeskCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "vesk-cli-test.XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        state = dir / "state";
    }
    void TearDown() override {
        if (terminal_master_ >= 0) close(terminal_master_);
        fs::remove_all(dir);
    }

    // The path of a terminal that runs may write to (How::tty); it lives
    // as long as the test.
    std::string terminal() {
        if (terminal_master_ < 0) {
            terminal_master_ = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(terminal_master_, 0);
            EXPECT_EQ(grantpt(terminal_master_), 0);
            EXPECT_EQ(unlockpt(terminal_master_), 0);
        }
        return ptsname(terminal_master_);
    }

    fs::path file(const std::string &name) const { return dir / name; }

    // How one run of vesk is set up.
    struct How {
        std::string input;        // standard input, from a file
        bool with_state = true;   // --state this test's state directory
        const char *tty = nullptr;  // standard output goes to this terminal
        int out_fd = -1;          // standard output is this descriptor
        int in_fd = -1;           // standard input is this descriptor (not `input`)
        std::vector<std::string> env;  // NAME=value set in the environment
        bool watch_memory = false;     // fill Result::max_rss_kb
    };

    // Starts vesk with `args`; the caller waits for it (finish()).
    pid_t start(const std::vector<std::string> &args, const How &how) {
        const fs::path in = dir / ".stdin", out = how.tty ? fs::path(how.tty) : dir / ".stdout", err = dir / ".stderr";
        if (how.in_fd < 0) spit(in, how.input);
        std::vector<std::string> argv_s = vesk_command();
        if (how.with_state) argv_s.insert(argv_s.end(), {"--state", state.string()});
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        // how.env replaces what the environment holds under the same names.
        std::vector<std::string> env_s = how.env;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e, name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const auto &mine : how.env) replaced = replaced || mine.compare(0, name.size(), name) == 0;
            if (!replaced) env_s.push_back(entry);
        }
        std::vector<char *> envp;
        for (auto &e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (how.in_fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, how.in_fd, 0);
        else
            posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        if (how.out_fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, how.out_fd, 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, out.c_str(),
                                             how.tty ? O_WRONLY | O_NOCTTY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        return rc == 0 ? pid : -1;
    }

    // Waits for a run start() began; `signal_out`: the signal that ended it.
    Result finish(pid_t pid, const How &how, int *signal_out = nullptr) {
        Result r;
        if (pid < 0) {
            r.err = "posix_spawn failed";
            return r;
        }
        int ws = 0;
        if (how.watch_memory) {
            // The peak of vesk's own memory: rusage would also count the
            // memory of this process, which the child had before its exec,
            // so only what the process shows once it is vesk counts. The
            // peak is read when vesk stops on its way out, so a short run
            // whose last growth falls between two samples still counts in
            // full; sampling serves where tracing is not allowed.
            if (ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT)) == 0) {
                while (true) {
                    if (waitpid(pid, &ws, 0) < 0) {
                        if (errno == EINTR) continue;
                        break;
                    }
                    if (!WIFSTOPPED(ws)) break;
                    const int event = ws >> 16;
                    if (event == PTRACE_EVENT_EXIT) r.max_rss_kb = std::max(r.max_rss_kb, peak_kb_once_vesk(pid));
                    // A signal on its way is delivered; other stops resume.
                    const intptr_t sig = event == 0 ? WSTOPSIG(ws) : 0;
                    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(sig));
                }
            } else {
                while (waitpid(pid, &ws, WNOHANG) == 0) {
                    r.max_rss_kb = std::max(r.max_rss_kb, peak_kb_once_vesk(pid));
                    usleep(2000);
                }
            }
        } else {
            while (waitpid(pid, &ws, 0) < 0) {
            }
        }
        if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
        if (signal_out != nullptr) *signal_out = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
        if (!how.tty && how.out_fd < 0) r.out = slurp(dir / ".stdout");
        r.err = slurp(dir / ".stderr");
        return r;
    }

    Result run(const std::vector<std::string> &args, const How &how) { return finish(start(args, how), how); }

    // vesk with `args` on this test's state directory; stdin from `input`.
    // `tty`: standard output goes to this terminal instead of a file.
    Result vesk(const std::vector<std::string> &args, const std::string &input = "", bool with_state = true,
                const char *tty = nullptr) {
        How how;
        how.input = input;
        how.with_state = with_state;
        how.tty = tty;
        return run(args, how);
    }

    // A run that must succeed.
    Result ok(const std::vector<std::string> &args, const std::string &input = "") {
        Result r = vesk(args, input);
        EXPECT_EQ(r.status, 0) << "vesk failed: " << r.err;
        return r;
    }

    fs::path dir, state;

private:
    int terminal_master_ = -1;
};

inline std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const auto &a : v) s += (s.empty() ? "" : " ") + a;
    return s;
}

// ---- oracles -----------------------------------------------------------------

inline Bytes openssl_gcm(const Bytes &key, const Bytes &nonce, const Bytes &aad, const Bytes &pt) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_gcm()
                               : key.size() == 24 ? EVP_aes_192_gcm()
                                                  : EVP_aes_256_gcm();
    EVP_EncryptInit_ex(c, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
    EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data());
    int n = 0;
    if (!aad.empty()) EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    Bytes out(pt.size() + 16);
    EVP_EncryptUpdate(c, out.data(), &n, pt.data(), static_cast<int>(pt.size()));
    int m = 0;
    EVP_EncryptFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + pt.size());
    EVP_CIPHER_CTX_free(c);
    return out;
}

inline Bytes openssl_cbc_pkcs7(const Bytes &key, const Bytes &iv, const Bytes &pt) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    Bytes out(pt.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptUpdate(c, out.data(), &n, pt.data(), static_cast<int>(pt.size()));
    EVP_EncryptFinal_ex(c, out.data() + n, &m);
    out.resize(static_cast<size_t>(n + m));
    EVP_CIPHER_CTX_free(c);
    return out;
}

inline Bytes openssl_hmac(const EVP_MD *md, const Bytes &key, const Bytes &data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
    out.resize(n);
    return out;
}

}  // namespace vesk_cli_test
