// vesk as a whole beside OpenSSL's command line (make bench, 32-bit tree):
// a 64 MiB AES-GCM encryption through `vesk km encrypt` against
// `openssl enc -aes-256-ctr` on the same file, and the resident memory of
// encrypt, decrypt, sign and verify runs over a 4 GB sparse input (4e9
// bytes: the GCM counts of the library are 32 bits, so one GCM message
// stays below 4 GiB).
//
//   vesk-cli-bench [--runs N] [--no-memory]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Run {
    int status = -1;
    double seconds = 0;
    long max_rss_kb = 0;
};

// One process with standard output to /dev/null (or `out`), its wall time
// and peak resident memory. The peak is read from /proc while it runs:
// rusage would also count this process's memory, which the child had
// before its exec.
Run run(const std::vector<std::string> &args, const char *out = "/dev/null") {
    std::vector<std::string> a = args;
    std::vector<char *> argv;
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Run r;
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int ws = 0;
    while (waitpid(pid, &ws, WNOHANG) == 0) {
        // Only once the child runs its program (its name changed from ours).
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        bool exec_done = false;
        long kb = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0) exec_done = line.find("vesk-cli-bench") == std::string::npos;
            if (line.rfind("VmHWM:", 0) == 0) kb = std::stol(line.substr(6));
        }
        if (exec_done) r.max_rss_kb = std::max(r.max_rss_kb, kb);
        usleep(1000);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 9;
    bool memory = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--no-memory") == 0) memory = false;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string dir_s = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/vesk-cli-bench.XXXXXX";
    if (mkdtemp(dir_s.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dir_s, state = dir / "state";
    const std::string vesk = VESK_BINARY, st = state.string();
    auto at = [&dir](const char *name) { return (dir / name).string(); };

    {
        std::ofstream in64(at("in64"), std::ios::binary);
        std::mt19937_64 rng(1);
        std::vector<uint64_t> chunk(1u << 17);  // 1 MiB
        for (int i = 0; i < 64; ++i) {
            for (auto &w : chunk) w = rng();
            in64.write(reinterpret_cast<const char *>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
        }
    }
    bool ok = true;
    for (const auto &key : std::vector<std::vector<std::string>>{{"-a", "aes", "--mode", "gcm", "-o", at("gcm.blob")},
                                                                  {"-a", "aes", "--mode", "ctr", "-o", at("ctr.blob")},
                                                                  {"-a", "hmac", "-o", at("mac.blob")}}) {
        std::vector<std::string> args = {vesk, "--state", st, "km", "generate"};
        args.insert(args.end(), key.begin(), key.end());
        ok = ok && run(args).status == 0;
    }
    if (!ok) {
        std::fprintf(stderr, "vesk-cli-bench: vesk could not make its keys\n");
        fs::remove_all(dir);
        return 1;
    }

    std::printf("64 MiB AES through the command line, %d runs each (wall seconds):\n", runs);
    std::vector<double> v, o;
    const std::string key(64, '7'), iv(32, '0');
    for (int i = 0; i < runs; ++i) {
        const Run a = run({vesk, "--state", st, "km", "encrypt", "-k", at("gcm.blob"), "-i", at("in64"), "-o",
                           at("out.vesk"), "--nonce-out", at("nonce")});
        const Run b = run({"openssl", "enc", "-aes-256-ctr", "-K", key, "-iv", iv, "-in", at("in64"), "-out",
                           at("out.openssl")});
        if (a.status != 0 || b.status != 0) {
            std::fprintf(stderr, "vesk-cli-bench: a run failed (vesk %d, openssl %d)\n", a.status, b.status);
            fs::remove_all(dir);
            return 1;
        }
        v.push_back(a.seconds);
        o.push_back(b.seconds);
    }
    const double vmin = *std::min_element(v.begin(), v.end()), omin = *std::min_element(o.begin(), o.end());
    std::printf("  vesk km encrypt (gcm)        min %.3f  median %.3f\n", vmin, median(v));
    std::printf("  openssl enc -aes-256-ctr     min %.3f  median %.3f\n", omin, median(o));
    std::printf("  vesk / openssl               min %.2fx median %.2fx (target: at most 2x)\n", vmin / omin,
                median(v) / median(o));

    if (memory) {
        // A hole of 4 GB: nothing on disk, every byte still read and processed.
        const std::string big = at("sparse4g");
        std::ofstream(big).close();
        if (truncate(big.c_str(), 4000000000ll) != 0) {
            std::perror("truncate");
        } else {
            std::printf("Peak resident memory over a 4 GB sparse input (limit 64 MiB):\n");
            const struct {
                const char *name;
                std::vector<std::string> args;
                int expect;
            } cases[] = {
                {"encrypt (gcm)", {"km", "encrypt", "-k", at("gcm.blob"), "-i", big, "-o", "/dev/null"}, 0},
                {"decrypt (ctr)", {"km", "decrypt", "-k", at("ctr.blob"), "-i", big, "-o", "/dev/null", "--nonce",
                                   std::string(32, '0')}, 0},
                {"sign", {"km", "sign", "-k", at("mac.blob"), "-i", big, "-o", "/dev/null"}, 0},
                {"verify", {"km", "verify", "-k", at("mac.blob"), "-i", big, "--signature-hex", std::string(64, '0')},
                 1},
            };
            for (const auto &c : cases) {
                std::vector<std::string> args = {vesk, "--state", st};
                args.insert(args.end(), c.args.begin(), c.args.end());
                const Run r = run(args);
                std::printf("  vesk km %-14s %7.1f MiB  %6.1f s%s\n", c.name, r.max_rss_kb / 1024.0, r.seconds,
                            r.status == c.expect ? "" : "  (unexpected exit status)");
            }
        }
    }
    fs::remove_all(dir);
    return 0;
}
