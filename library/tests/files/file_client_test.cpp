// The file-service client (listener 10) through the platform record: the
// request of every call, chunked reads and writes, the error-number fetch,
// path limits, the directory calls and the argument rules.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace vesk::test {
namespace {

constexpr uint32_t kFs = VESK_LISTENER_FS;

uint32_t command_of(const Bytes &req) { return req.size() >= 4 ? get32(req, 0) : 0; }

// A request as the service should receive it: cleared, then the fields.
struct Msg {
    Bytes b;
    Msg(size_t n, uint32_t cmd) : b(n) { u32(0, cmd); }
    Msg &u32(size_t off, uint32_t v) {
        put32(b.data() + off, v);
        return *this;
    }
    Msg &text(size_t off, const std::string &s) {
        std::memcpy(b.data() + off, s.data(), s.size());
        return *this;
    }
};

// Allocation callback that gives out `allowance` blocks, then fails.
int g_allowance = 0;
void *(*g_real_malloc)(size_t) = nullptr;
void *limited_malloc(size_t n) {
    if (g_allowance <= 0) return nullptr;
    --g_allowance;
    return g_real_malloc(n);
}

class FileClientTest : public BoundBasalt {
protected:
    // Answers the service's result for each call; gets the request, the
    // response and its size, and returns the result word that the fixture
    // stores in the last four bytes. The error-number fetch answers `err`.
    using Answer = std::function<int32_t(const Bytes &req, uint8_t *rsp, size_t len)>;

    void SetUp() override {
        BoundBasalt::SetUp();
        h.tc().log_flags = 0x1f;  // the client logs at level 3 and 8
        serve([](const Bytes &, uint8_t *, size_t) { return 0; });
    }

    void serve(Answer answer) {
        h.listeners[kFs] = [this, answer](const Bytes &req, uint8_t *rsp, size_t &len) -> int32_t {
            if (command_of(req) == 0x21c) {
                put32(rsp + 4, static_cast<uint32_t>(err));
                return 0;
            }
            int32_t result = answer(req, rsp, len);
            put32(rsp + len - 4, static_cast<uint32_t>(result));
            return 0;
        };
    }
    // Every call answers `result`.
    void serve_result(int32_t result) {
        serve([result](const Bytes &, uint8_t *, size_t) { return result; });
    }

    basalt_platform_ops *p() { return h.platform(); }
    void reset() {
        h.requests.clear();
        h.lines.clear();
    }
    // True when a line reads "<level>tests: [fn:<number>] text".
    bool logged(int level, const std::string &fn, const std::string &text) const {
        const std::string head = "<" + std::to_string(level) + ">tests: [" + fn + ":";
        for (const std::string &l : h.lines) {
            if (l.compare(0, head.size(), head) != 0) continue;
            size_t i = head.size(), digits = 0;
            while (i < l.size() && l[i] >= '0' && l[i] <= '9') ++i, ++digits;
            if (digits > 0 && l.compare(i, std::string::npos, "] " + text) == 0) return true;
        }
        return false;
    }
    bool logged_plain(int level, const std::string &text) const {
        for (const std::string &l : h.lines)
            if (l == "<" + std::to_string(level) + ">tests: " + text) return true;
        return false;
    }

    int32_t err = 13;
};

using Call = std::function<int32_t(basalt_platform_ops *)>;

uint8_t g_status[96];
uint8_t g_entry[275];
uint64_t g_free;

TEST_F(FileClientTest, EveryCallSendsItsLayout) {
    struct Case {
        const char *name;
        Call call;
        Bytes request;
        size_t response_len;
    } cases[] = {
        {"open", [](auto *o) { return o->open("a/b", 0x241u, 0644); },
         Msg(264, 0x202).text(4, "a/b").u32(260, 0x241).b, 8},
        {"openat", [](auto *o) { return o->openat(7, "x/y", 0x41u, 0600); },
         Msg(268, 0x203).u32(4, 7).text(8, "x/y").u32(264, 0x41).b, 8},
        {"unlinkat", [](auto *o) { return o->unlinkat(-100, "z", 0x200); },
         Msg(268, 0x204).u32(4, static_cast<uint32_t>(-100)).text(8, "z").u32(264, 0x200).b, 8},
        {"fcntl", [](auto *o) { return o->fcntl(5, 3, 99); }, Msg(12, 0x205).u32(4, 5).u32(8, 3).b, 8},
        {"creat", [](auto *o) { return o->creat("c", 0600); }, Msg(264, 0x206).text(4, "c").u32(260, 0600).b, 8},
        {"read", [](auto *o) {
             uint8_t buf[10];
             return o->read(5, buf, 10);
         },
         Msg(12, 0x207).u32(4, 5).u32(8, 10).b, 20008},
        {"write", [](auto *o) { return o->write(5, "hello", 5); },
         Msg(20012, 0x208).u32(4, 5).text(8, "hello").u32(20008, 5).b, 8},
        {"close", [](auto *o) { return o->close(5); }, Msg(8, 0x209).u32(4, 5).b, 8},
        {"lseek", [](auto *o) { return o->lseek(5, -3, 2); },
         Msg(16, 0x20a).u32(4, 5).u32(8, static_cast<uint32_t>(-3)).u32(12, 2).b, 8},
        {"unlink", [](auto *o) { return o->unlink("u"); }, Msg(260, 0x20c).text(4, "u").b, 8},
        {"rmdir", [](auto *o) { return o->rmdir("r"); }, Msg(260, 0x20d).text(4, "r").b, 8},
        {"fstat", [](auto *o) { return o->fstat(5, g_status); }, Msg(8, 0x20e).u32(4, 5).b, 104},
        {"lstat", [](auto *o) { return o->lstat("l", g_status); }, Msg(260, 0x20f).text(4, "l").b, 104},
        {"mkdir", [](auto *o) { return o->mkdir("m", 0700); }, Msg(264, 0x210).text(4, "m").u32(260, 0700).b, 8},
        {"testdir", [](auto *o) { return o->testdir("t"); }, Msg(260, 0x211).text(4, "t").b, 8},
        {"telldir", [](auto *o) { return o->telldir("t2"); }, Msg(260, 0x212).text(4, "t2").b, 8},
        {"remove", [](auto *o) { return o->remove("rm"); }, Msg(260, 0x213).text(4, "rm").b, 8},
        {"file_dir_chown_chmod",
         [](auto *o) { return o->file_dir_chown_chmod("p", 1, "644", 3, "uid", 2, "gid9", 4, 64); },
         Msg(1048, 0x214)
             .text(4, "p").u32(260, 1).text(264, "644").u32(520, 3).text(524, "uid").u32(780, 2)
             .text(784, "gid9").u32(1040, 4).u32(1044, 64).b,
         8},
        {"fsync", [](auto *o) { return o->fsync(6); }, Msg(8, 0x216).u32(4, 6).b, 8},
        {"frename", [](auto *o) { return o->frename("old", "new"); },
         Msg(516, 0x217).text(4, "old").text(260, "new").b, 8},
        {"file_get_partition_free_size", [](auto *o) { return o->file_get_partition_free_size("/data/x", &g_free); },
         Msg(260, 0x218).text(4, "data").b, 16},
        {"opendir", [](auto *o) { return o->opendir("d/e") ? 0 : -1; }, Msg(260, 0x219).text(4, "d/e").b, 12},
        {"readdir", [](auto *o) { return o->readdir(reinterpret_cast<void *>(9), g_entry) ? 0 : -1; },
         Msg(8, 0x21a).u32(4, 9).b, 283},
    };
    const uint32_t in_use = h.heap_ctx().bytes_in_use;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.call(p());
        ASSERT_EQ(h.requests.size(), 1u);
        EXPECT_EQ(h.requests[0].listener, kFs);
        EXPECT_EQ(h.requests[0].request, c.request);
        EXPECT_EQ(h.requests[0].response_len, c.response_len);
        EXPECT_EQ(h.heap_ctx().bytes_in_use, in_use);  // both buffers given back
    }
}

// The calls whose negative result fetches the error number, with their
// line's tag and the result they then return.
struct FailingCall {
    const char *fn;
    const char *tag;
    Call call;
    int32_t returned;  // for a service result of -5
};
const FailingCall kFailingCalls[] = {
    {"open", "OPEN", [](auto *o) { return o->open("f", 0); }, -5},
    {"openat", "OPENAT", [](auto *o) { return o->openat(3, "f", 0); }, -5},
    {"unlinkat", "UNLINKAT", [](auto *o) { return o->unlinkat(3, "f", 0); }, -5},
    {"fcntl", "FCNTL", [](auto *o) { return o->fcntl(3, 1); }, -5},
    {"creat", "CREAT", [](auto *o) { return o->creat("f", 0600); }, -5},
    {"read", "READ", [](auto *o) {
         uint8_t b[4];
         return o->read(3, b, 4);
     }, -1},
    {"write", "WRITE", [](auto *o) { return o->write(3, "abcd", 4); }, -1},
    {"close", "CLOSE", [](auto *o) { return o->close(3); }, -5},
    {"lseek", "LSEEK", [](auto *o) { return o->lseek(3, 0, 0); }, -5},
    {"unlink", "UNLINK", [](auto *o) { return o->unlink("f"); }, -5},
    {"rmdir", "RMDIR", [](auto *o) { return o->rmdir("f"); }, -5},
    {"fstat", "FSTAT", [](auto *o) { return o->fstat(3, g_status); }, -5},
    {"lstat", "LSTAT", [](auto *o) { return o->lstat("f", g_status); }, -5},
    {"mkdir", "MKDIR", [](auto *o) { return o->mkdir("f", 0700); }, -5},
    {"testdir", "TESTDIR", [](auto *o) { return o->testdir("f"); }, -5},
    {"telldir", "TELLDIR", [](auto *o) { return o->telldir("f"); }, -5},
    {"remove", "REMOVE", [](auto *o) { return o->remove("f"); }, -5},
    {"fsync", "FSYNC", [](auto *o) { return o->fsync(3); }, -5},
    {"frename", "FRENAME", [](auto *o) { return o->frename("f", "g"); }, -5},
    {"file_get_partition_free_size", "FILE_PARTITION",
     [](auto *o) { return o->file_get_partition_free_size("/data", &g_free); }, -5},
    {"file_dir_chown_chmod", "file_dir_chown_chmod",
     [](auto *o) { return o->file_dir_chown_chmod("a", 1, "b", 1, "c", 1, "d", 1, 0); }, -5},
};

TEST_F(FileClientTest, NegativeResultFetchesTheErrorNumber) {
    serve_result(-5);
    for (const FailingCall &c : kFailingCalls) {
        SCOPED_TRACE(c.fn);
        reset();
        err = 20 + static_cast<int32_t>(&c - kFailingCalls);
        h.tc().fs_errno = 0;
        EXPECT_EQ(c.call(p()), c.returned);
        ASSERT_EQ(h.requests.size(), 2u);
        EXPECT_EQ(h.requests[1].request, Msg(4, 0x21c).b);
        EXPECT_EQ(h.requests[1].response_len, 8u);
        EXPECT_EQ(h.tc().fs_errno, err);
        EXPECT_TRUE(logged(3, c.fn, std::string(c.tag) + " error number " + std::to_string(err) + "\n"));

        h.lines.clear();
        EXPECT_EQ(p()->get_error_number(), err);
        EXPECT_TRUE(logged(3, "get_error_number", "error number IS " + std::to_string(err) + "\n"));
    }
}

TEST_F(FileClientTest, ErrorNumberStaysUntilTheNextFailure) {
    serve_result(-1);
    err = 2;
    EXPECT_EQ(p()->unlink("x"), -1);
    serve_result(0);
    EXPECT_EQ(p()->unlink("x"), 0);
    EXPECT_EQ(p()->close(4), 0);
    EXPECT_EQ(p()->get_error_number(), 2);
}

TEST_F(FileClientTest, UndeliverableErrorFetchLeavesMinusOne) {
    h.listeners[kFs] = [](const Bytes &req, uint8_t *rsp, size_t &len) -> int32_t {
        if (command_of(req) == 0x21c) return VESK_INVOKE_ERROR;
        put32(rsp + len - 4, static_cast<uint32_t>(-1));
        return 0;
    };
    h.tc().fs_errno = 77;
    EXPECT_EQ(p()->close(3), -1);
    EXPECT_EQ(h.tc().fs_errno, -1);
    EXPECT_TRUE(logged(3, "get_errno_from_ns", "FS VRS ERROR 1\n"));
    EXPECT_TRUE(logged(3, "close", "CLOSE error number -1\n"));
}

TEST_F(FileClientTest, NoAnswerFromTheService) {
    struct Case {
        const char *name;
        bool present;
        size_t reply_len;  // 0: the full response
    } modes[] = {
        {"listener absent", false, 0},
        {"reply short of the result word", true, 3},
    };
    for (const auto &mode : modes) {
        h.listeners.clear();
        if (mode.present) {
            size_t cut = mode.reply_len;
            h.listeners[kFs] = [cut](const Bytes &, uint8_t *rsp, size_t &len) -> int32_t {
                put32(rsp + len - 4, 0);
                len = cut;
                return 0;
            };
        }
        for (const FailingCall &c : kFailingCalls) {
            SCOPED_TRACE(std::string(mode.name) + ": " + c.fn);
            reset();
            int32_t r = c.call(p());
            if (std::string(c.fn) == "read") {
                EXPECT_EQ(r, 0);  // nothing was read
                EXPECT_TRUE(logged(3, "read", "FS VRS ERROR 1\n"));
            } else if (std::string(c.fn) == "write") {
                EXPECT_EQ(r, 0);  // nothing was written
                EXPECT_TRUE(logged(3, "write", "write: VESK Request Service ERROR 1\n"));
            } else {
                EXPECT_EQ(r, -1);
                EXPECT_TRUE(logged(3, c.fn, "FS VRS ERROR 1\n"));
            }
            EXPECT_EQ(h.requests.size(), 1u);  // no error-number fetch
        }
        reset();
        EXPECT_EQ(p()->opendir("d"), nullptr);
        EXPECT_TRUE(logged(3, "opendir", "FS VRS ERROR 1\n"));
        EXPECT_EQ(p()->readdir(reinterpret_cast<void *>(1), g_entry), nullptr);
        EXPECT_TRUE(logged(3, "readdir", "FS VRS ERROR 1\n"));
    }
}

TEST_F(FileClientTest, PathsOf255CharactersTravelAndLongerAreRefused) {
    struct Case {
        const char *fn;
        std::function<int32_t(basalt_platform_ops *, const char *)> call;
        size_t path_offset;
    } cases[] = {
        {"open", [](auto *o, const char *s) { return o->open(s, 0); }, 4},
        {"openat", [](auto *o, const char *s) { return o->openat(3, s, 0); }, 8},
        {"unlinkat", [](auto *o, const char *s) { return o->unlinkat(3, s, 0); }, 8},
        {"creat", [](auto *o, const char *s) { return o->creat(s, 0); }, 4},
        {"unlink", [](auto *o, const char *s) { return o->unlink(s); }, 4},
        {"rmdir", [](auto *o, const char *s) { return o->rmdir(s); }, 4},
        {"lstat", [](auto *o, const char *s) { return o->lstat(s, g_status); }, 4},
        {"mkdir", [](auto *o, const char *s) { return o->mkdir(s, 0); }, 4},
        {"testdir", [](auto *o, const char *s) { return o->testdir(s); }, 4},
        {"telldir", [](auto *o, const char *s) { return o->telldir(s); }, 4},
        {"remove", [](auto *o, const char *s) { return o->remove(s); }, 4},
    };
    const std::string ok(255, 'p'), too_long(256, 'q');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fn);
        reset();
        EXPECT_EQ(c.call(p(), ok.c_str()), 0);
        ASSERT_EQ(h.requests.size(), 1u);
        const Bytes &req = h.requests[0].request;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(req.data() + c.path_offset)), ok);

        reset();
        EXPECT_EQ(c.call(p(), too_long.c_str()), -1);
        EXPECT_TRUE(h.requests.empty());
        EXPECT_TRUE(logged(3, c.fn, "FS ERROR: Path to long.\n"));

        // A missing path is refused the same way, without a line.
        reset();
        EXPECT_EQ(c.call(p(), nullptr), -1);
        EXPECT_TRUE(h.requests.empty());
    }
}

TEST_F(FileClientTest, ReadSplitsIntoRequestsOf20000Bytes) {
    // The service hands out bytes of a counting file; `answers` overrides
    // what the k-th request claims (-2: deliver what was asked).
    std::vector<int32_t> answers;
    size_t offset = 0;
    serve([&](const Bytes &req, uint8_t *rsp, size_t) -> int32_t {
        size_t k = h.requests.size() - 1;
        uint32_t n = get32(req, 8);
        for (uint32_t i = 0; i < 20000; ++i) rsp[4 + i] = static_cast<uint8_t>((offset + i) * 7);
        int32_t claim = k < answers.size() && answers[k] != -2 ? answers[k] : static_cast<int32_t>(n);
        if (claim > 0) offset += static_cast<size_t>(claim);
        return claim;
    });
    struct Case {
        const char *name;
        std::vector<int32_t> answers;
        int32_t expected;
        std::vector<uint32_t> asked;  // n of each request
    } cases[] = {
        {"everything delivered", {}, 45000, {20000, 20000, 5000}},
        {"second answers 0", {-2, 0}, 20000, {20000, 20000}},
        {"second claims more than asked", {-2, 20001}, 20000, {20000, 20000}},
        {"first claims past the chunk", {20001}, 0, {20000}},
        {"short answers are asked again", {15000}, 45000, {20000, 20000, 10000}},
        {"error midway", {-2, -1}, -1, {20000, 20000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        answers = c.answers;
        offset = 0;
        Bytes buf(45000 + 16, 0xee);
        EXPECT_EQ(p()->read(3, buf.data(), 45000), c.expected);
        std::vector<uint32_t> asked;
        for (const auto &r : h.requests)
            if (command_of(r.request) == 0x207) asked.push_back(get32(r.request, 8));
        EXPECT_EQ(asked, c.asked);
        size_t copied = c.expected > 0 ? static_cast<size_t>(c.expected) : 0;
        for (size_t i = 0; i < copied; ++i) ASSERT_EQ(buf[i], static_cast<uint8_t>(i * 7)) << i;
        if (c.expected >= 0) {
            for (size_t i = copied; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xee) << i;  // nothing more
        }
    }
    reset();
    uint8_t b[4];
    EXPECT_EQ(p()->read(3, b, 0), 0);
    EXPECT_EQ(p()->read(3, b, -4), 0);
    EXPECT_EQ(p()->read(3, nullptr, 4), 0);
    EXPECT_TRUE(h.requests.empty());
}

TEST_F(FileClientTest, WriteSplitsIntoRequestsOf20000Bytes) {
    std::vector<int32_t> answers;
    serve([&](const Bytes &req, uint8_t *, size_t) -> int32_t {
        size_t k = h.requests.size() - 1;
        int32_t n = static_cast<int32_t>(get32(req, 20008));
        return k < answers.size() && answers[k] != -2 ? answers[k] : n;
    });
    struct Case {
        const char *name;
        std::vector<int32_t> answers;
        int32_t expected;
        std::vector<std::pair<size_t, uint32_t>> sent;  // source offset and n of each request
    } cases[] = {
        {"everything written", {}, 45000, {{0, 20000}, {20000, 20000}, {40000, 5000}}},
        {"short write resumes where it stopped", {15000}, 45000,
         {{0, 20000}, {15000, 20000}, {35000, 10000}}},
        {"a claim past the chunk counts the chunk", {25000}, 45000, {{0, 20000}, {20000, 20000}, {40000, 5000}}},
        {"zero stops", {-2, 0}, 20000, {{0, 20000}, {20000, 20000}}},
        {"error midway", {-2, -3}, -1, {{0, 20000}, {20000, 20000}}},
    };
    Bytes data(45000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        answers = c.answers;
        EXPECT_EQ(p()->write(3, data.data(), 45000), c.expected);
        std::vector<std::pair<size_t, uint32_t>> sent;
        for (const auto &r : h.requests) {
            if (command_of(r.request) != 0x208) continue;
            uint32_t n = get32(r.request, 20008);
            // Find the source offset by content; the chunk's tail is cleared.
            size_t at = std::string::npos;
            for (size_t off = 0; off + n <= data.size(); off += 5000)
                if (std::memcmp(r.request.data() + 8, data.data() + off, n) == 0) at = off;
            for (size_t i = 8 + n; i < 20008; ++i) ASSERT_EQ(r.request[i], 0) << i;
            sent.emplace_back(at, n);
        }
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(FileClientTest, WriteRefusesBadArgumentsAndFailedAllocations) {
    const uint8_t d[4] = {1, 2, 3, 4};
    struct Case {
        const char *name;
        int32_t fd;
        const void *buf;
        int32_t count;
    } cases[] = {{"negative descriptor", -1, d, 4}, {"no buffer", 3, nullptr, 4}, {"count 0", 3, d, 0},
                 {"negative count", 3, d, -4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        EXPECT_EQ(p()->write(c.fd, c.buf, c.count), 0);
        EXPECT_TRUE(h.requests.empty());
        EXPECT_TRUE(logged_plain(8, "write: invalid args"));
    }
    g_real_malloc = h.tc().malloc_cb;
    h.tc().malloc_cb = limited_malloc;
    const uint32_t in_use = h.heap_ctx().bytes_in_use;
    for (int allowance : {0, 1}) {
        SCOPED_TRACE(allowance);
        reset();
        g_allowance = allowance;
        EXPECT_EQ(p()->write(3, d, 4), 0);
        EXPECT_TRUE(h.requests.empty());
        EXPECT_TRUE(logged_plain(8, allowance == 0 ? "write: vesk_malloc req=0" : "write: vesk_malloc rsp=0"));
        EXPECT_EQ(h.heap_ctx().bytes_in_use, in_use);
    }
    h.tc().malloc_cb = g_real_malloc;
}

TEST_F(FileClientTest, FailedAllocationSendsNothing) {
    g_real_malloc = h.tc().malloc_cb;
    h.tc().malloc_cb = limited_malloc;
    const uint32_t in_use = h.heap_ctx().bytes_in_use;
    for (int allowance : {0, 1}) {
        for (const FailingCall &c : kFailingCalls) {
            if (std::string(c.fn) == "write") continue;  // has its own lines
            SCOPED_TRACE(std::string(c.fn) + " allowance " + std::to_string(allowance));
            reset();
            g_allowance = allowance;
            EXPECT_EQ(c.call(p()), std::string(c.fn) == "read" ? 0 : -1);
            EXPECT_TRUE(h.requests.empty());
            EXPECT_TRUE(h.lines.empty());
            EXPECT_EQ(h.heap_ctx().bytes_in_use, in_use);
        }
        g_allowance = allowance;
        EXPECT_EQ(p()->opendir("d"), nullptr);
        g_allowance = allowance;
        EXPECT_EQ(p()->readdir(reinterpret_cast<void *>(1), g_entry), nullptr);
        EXPECT_TRUE(h.requests.empty());
    }
    h.tc().malloc_cb = g_real_malloc;
}

TEST_F(FileClientTest, StatusRecordIsCopiedWhateverTheResult) {
    for (int32_t result : {0, -1}) {
        SCOPED_TRACE(result);
        serve([result](const Bytes &, uint8_t *rsp, size_t) {
            for (int i = 0; i < 96; ++i) rsp[4 + i] = static_cast<uint8_t>(0x30 + i);
            return result;
        });
        uint8_t st[100];
        std::memset(st, 0xee, sizeof st);
        EXPECT_EQ(p()->fstat(3, st), result);
        for (int i = 0; i < 96; ++i) ASSERT_EQ(st[i], 0x30 + i);
        EXPECT_EQ(st[96], 0xee);
        std::memset(st, 0xee, sizeof st);
        EXPECT_EQ(p()->lstat("f", st), result);
        EXPECT_EQ(st[95], 0x30 + 95);
        EXPECT_EQ(st[96], 0xee);
    }
    reset();
    EXPECT_EQ(p()->fstat(3, nullptr), -1);
    EXPECT_EQ(p()->lstat("f", nullptr), -1);
    EXPECT_TRUE(h.requests.empty());
}

TEST_F(FileClientTest, OpendirAnswers) {
    struct Case {
        const char *name;
        int32_t result;
        uint32_t handle;
        uintptr_t expected;
        const char *line;  // nullptr: none
    } cases[] = {
        {"handle", 0, 7, 7, nullptr},
        {"positive result", 1, 0x80000001u, 0x80000001u, nullptr},
        {"path too long in the service", -4, 7, 0, "FS ERROR: Path too long received in client\n"},
        {"no such directory", -3, 7, 0, "FS ERROR: Dir doeasn't exist\n"},
        {"other failure", -1, 7, 0, "FS ERROR: An error occurred in client\n"},
        {"handle 0", 0, 0, 0, "FS ERROR: An error occurred in client\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        serve([c](const Bytes &, uint8_t *rsp, size_t) {
            put32(rsp + 4, c.handle);
            return c.result;
        });
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p()->opendir("dir")), c.expected);
        EXPECT_EQ(h.requests.size(), 1u);  // never an error-number fetch
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(3, "opendir", c.line));
        } else {
            EXPECT_TRUE(h.lines.empty());
        }
    }
    reset();
    EXPECT_EQ(p()->opendir(nullptr), nullptr);
    EXPECT_TRUE(logged(3, "opendir", "FS ERROR: directory path pointer is null\n"));
    EXPECT_EQ(p()->opendir(std::string(256, 'd').c_str()), nullptr);
    EXPECT_TRUE(logged(3, "opendir", "FS ERROR: Path too long\n"));
    EXPECT_TRUE(h.requests.empty());
    serve([](const Bytes &, uint8_t *rsp, size_t) {
        put32(rsp + 4, 7);
        return 0;
    });
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p()->opendir(std::string(255, 'd').c_str())), 7u);
}

TEST_F(FileClientTest, ReaddirAnswers) {
    struct Case {
        const char *name;
        int32_t result;
        int marked_byte;  // entry byte set to 0x5a, -1: none
        bool returned;
        const char *line;
    } cases[] = {
        {"entry", 0, 0, true, nullptr},
        {"entry marked in byte 7", 0, 7, true, nullptr},
        {"end of directory", 0, -1, false, nullptr},
        {"end: first 8 bytes zero", 0, 8, false, nullptr},
        {"invalid argument", -2, 0, false, "FS ERROR: Invalid argument received in client\n"},
        {"other failure", -9, 0, false, "FS ERROR: An error occurred in client\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        serve([c](const Bytes &, uint8_t *rsp, size_t) {
            for (int i = 8; i < 275; ++i) rsp[4 + i] = static_cast<uint8_t>(i);
            if (c.marked_byte < 8) std::memset(rsp + 4, 0, 8);
            if (c.marked_byte >= 0) rsp[4 + c.marked_byte] = 0x5a;
            return c.result;
        });
        uint8_t entry[280];
        std::memset(entry, 0xee, sizeof entry);
        void *r = p()->readdir(reinterpret_cast<void *>(3), entry);
        EXPECT_EQ(r, c.returned ? entry : nullptr);
        EXPECT_EQ(h.requests.size(), 1u);
        if (c.returned) {
            EXPECT_EQ(entry[c.marked_byte], 0x5a);
            EXPECT_EQ(entry[274], 274 & 0xff);
            EXPECT_EQ(entry[275], 0xee);
        } else {
            for (uint8_t b : entry) ASSERT_EQ(b, 0xee);  // untouched
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(3, "readdir", c.line));
        } else {
            EXPECT_TRUE(h.lines.empty());
        }
    }
    reset();
    uint8_t entry[275];
    EXPECT_EQ(p()->readdir(nullptr, entry), nullptr);
    EXPECT_EQ(p()->readdir(reinterpret_cast<void *>(4), nullptr), nullptr);
    EXPECT_TRUE(h.requests.empty());
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry)));
    EXPECT_TRUE(logged(3, "readdir", std::string("FS ERROR: Invalid input args. pdir: 0 entry: ") + hex + "\n"));
    EXPECT_TRUE(logged(3, "readdir", "FS ERROR: Invalid input args. pdir: 4 entry: 0\n"));
}

TEST_F(FileClientTest, PartitionFreeSize) {
    serve([](const Bytes &, uint8_t *rsp, size_t) {
        const uint64_t size = 0x1122334455667788ull;
        std::memcpy(rsp + 4, &size, 8);
        return 0;
    });
    struct Case {
        std::string path;
        int32_t expected;
        std::string sent;  // the partition name, when sent
    } cases[] = {
        {"/data/x", 0, "data"},
        {"/data", 0, "data"},
        {"/", 0, ""},
        {"//x", 0, ""},
        {"data/x", -1, ""},
        {"", -1, ""},
        {"/" + std::string(255, 'n'), 0, std::string(255, 'n')},  // 256 characters
        {"/" + std::string(256, 'n'), -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 12) + " length " + std::to_string(c.path.size()));
        reset();
        g_free = 0;
        EXPECT_EQ(p()->file_get_partition_free_size(c.path.c_str(), &g_free), c.expected);
        EXPECT_EQ(g_free, c.expected == 0 ? 0x1122334455667788ull : 0u);
        if (c.expected != 0) {
            EXPECT_TRUE(h.requests.empty());
        } else {
            ASSERT_EQ(h.requests.size(), 1u);
            std::string name(reinterpret_cast<const char *>(h.requests[0].request.data() + 4));
            EXPECT_EQ(name, c.sent);
        }
    }
    reset();
    EXPECT_EQ(p()->file_get_partition_free_size(nullptr, &g_free), -1);
    EXPECT_EQ(p()->file_get_partition_free_size("/data", nullptr), -1);
    EXPECT_TRUE(h.requests.empty());
    // A positive result is passed on without storing the size.
    serve_result(3);
    g_free = 9;
    EXPECT_EQ(p()->file_get_partition_free_size("/data", &g_free), 3);
    EXPECT_EQ(g_free, 9u);
}

TEST_F(FileClientTest, ChownChmodArgumentRules) {
    const std::string t256(256, 'a'), t257(257, 'a');
    struct Case {
        const char *name;
        const char *t1;
        uint32_t l1;
        const char *t4;
        uint32_t l4;
        uint32_t selector;
        int32_t expected;
        bool sent;
    } cases[] = {
        {"accepted", "path", 4, "g", 1, 64, 0, true},
        {"length shorter than the text", "path", 2, "g", 1, 0, 0, true},
        {"selector above 64", "path", 4, "g", 1, 65, -1, false},
        {"no text", nullptr, 4, "g", 1, 0, -1, false},
        {"no fourth text", "path", 4, nullptr, 1, 0, -1, false},
        {"length 0", "path", 0, "g", 1, 0, -1, false},
        {"length 256", t256.c_str(), 256, "g", 1, 0, -1, false},
        {"length past the text", "path", 5, "g", 1, 0, -1, false},
        {"fourth length past the text", "path", 4, "g", 200, 0, -1, false},
        {"text of 256 characters is cut", t256.c_str(), 255, "g", 1, 0, 0, true},
        {"text of 257 characters", t257.c_str(), 255, "g", 1, 0, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        EXPECT_EQ(p()->file_dir_chown_chmod(c.t1, c.l1, "b", 1, "c", 1, c.t4, c.l4, c.selector), c.expected);
        ASSERT_EQ(h.requests.size(), c.sent ? 1u : 0u);
        EXPECT_TRUE(h.lines.empty());
        if (c.sent) {
            const Bytes &req = h.requests[0].request;
            std::string t1(reinterpret_cast<const char *>(req.data() + 4));
            EXPECT_EQ(t1, std::string(c.t1).substr(0, 255));
            EXPECT_EQ(get32(req, 260), c.l1);
        }
    }
}

TEST_F(FileClientTest, FrenameRules) {
    const std::string ok(255, 'o'), too_long(256, 'l');
    struct Case {
        const char *name;
        const char *old_path;
        const char *new_path;
        int32_t expected;
        const char *line;  // level 8; nullptr when sent
    } cases[] = {
        {"both 255", ok.c_str(), ok.c_str(), 0, nullptr},
        {"old too long", too_long.c_str(), "n", -1, "FS ERROR in frename old file name too long"},
        {"new too long", "o", too_long.c_str(), -1, "FS ERROR in frename new file name too long"},
        {"no old name", nullptr, "n", -1, nullptr},
        {"no new name", "o", nullptr, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        EXPECT_EQ(p()->frename(c.old_path, c.new_path), c.expected);
        EXPECT_EQ(h.requests.size(), c.expected == 0 ? 1u : 0u);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged_plain(8, c.line));
        }
        if (c.old_path == nullptr || c.new_path == nullptr) {
            char text[96];
            std::snprintf(text, sizeof text, "FS ERROR in frename Invalid input args oldfilename: %x newfilename: %x",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.old_path)),
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.new_path)));
            EXPECT_TRUE(logged_plain(8, text));
        }
    }
}

}  // namespace
}  // namespace vesk::test
