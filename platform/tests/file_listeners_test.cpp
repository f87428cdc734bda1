// The normal-world file listeners, driven directly through the kernel's
// listener road: the file service (10) and the object store's file
// listener (0x7000). Confinement to their roots, the POSIX-like calls, the
// ".bak" rule, persistence across a reboot and a power cut between writes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "kernel_fixture.h"
#include "services/listeners/gpfile_listener.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFs = VESK_LISTENER_FS;
constexpr uint32_t kGp = VESK_LISTENER_GPFILE;

int32_t geti(const Bytes &b, size_t off) { return static_cast<int32_t>(get32(b, off)); }

// A message: cleared, then the fields.
struct Msg {
    // The buffer starts as zeros, and tests rely on that: fields left out are 0, and text shorter
    // than its field is terminated.
    Bytes b;
    Msg(size_t n, uint32_t cmd) : b(n) { u32(0, cmd); }
    // Returns the message itself so that fields can be chained. Neither this nor text() checks
    // bounds, so the size given to the constructor must cover every field written.
    Msg &u32(size_t off, uint32_t v) {
        std::memcpy(b.data() + off, &v, 4);
        return *this;
    }
    // Copies the characters without a terminator. A 256-character string therefore fills a
    // 256-byte path field completely, which is how the tests build an unterminated path.
    Msg &text(size_t off, const std::string &s) {
        std::memcpy(b.data() + off, s.data(), s.size());
        return *this;
    }
};

// A file that cannot be opened gives an empty string, just like an empty file, so compare against
// non-empty content when existence matters.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Writes straight to the host directory, past the listeners. The temporary stream closes at the
// end of the statement, so the content is on disk before a listener is asked for it.
void spit(const fs::path &p, const std::string &s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// The helpers are layered: send() carries raw bytes, fs_result() and gp() pick the fields out of
// each service's answer, and the named calls above them only lay out one command's message.
class FileListenersTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        start();
    }
    // Also called in mid-test to play a reboot. It points app at the newly loaded probe, since
    // send() passes app to the current kernel. A failed ASSERT here leaves only this function, so
    // a test body that called it would carry on.
    void start() {
        boot();
        app = &load_probe();
        ASSERT_EQ(app->state(), kernel::AppState::Ready);
    }

    struct Answer {
        int32_t invoke;
        Bytes rsp;  // cut to the size the listener reported
    };
    // The 0xee fill keeps bytes the listener never wrote from looking like zeros, that is, like
    // success. len goes in as the room available and is read back as the reported size; the min()
    // stops a larger report from growing the answer beyond the real buffer.
    Answer send(uint32_t id, const Bytes &req, size_t rsp_len) {
        Bytes rsp(rsp_len, 0xee);
        size_t len = rsp_len;
        int32_t r = k->request_listener(*app, id, req, rsp.data(), len);
        rsp.resize(std::min(len, rsp_len));
        return {r, rsp};
    }

    // File service: the result word and the error number behind it.
    int32_t fs_result(const Bytes &req, size_t rsp_len = 8, Bytes *rsp = nullptr) {
        // The result word is the last four bytes of the answer, so rsp_len must be the exact
        // answer size of the command: offset 4 for 8 bytes, offset 20004 for a read's 20008. The
        // invoke check means that messages expected to be turned away altogether must go through
        // send() instead.
        Answer a = send(kFs, req, rsp_len);
        EXPECT_EQ(a.invoke, 0);
        if (rsp != nullptr) *rsp = a.rsp;
        return geti(a.rsp, rsp_len - 4);
    }
    // The error number is fetched by a request of its own, so the tests ask for it directly after
    // the failing call, before any other file service command.
    int32_t fs_errno() { return geti(send(kFs, Msg(4, 0x21c).b, 8).rsp, 4); }
    // Four bytes of command and a 256-byte path field make 260. The variant below adds one word at
    // 260 for flags or a mode.
    int32_t fs_path(uint32_t cmd, const std::string &path) { return fs_result(Msg(260, cmd).text(4, path).b); }
    int32_t fs_path_word(uint32_t cmd, const std::string &path, uint32_t w) {
        return fs_result(Msg(264, cmd).text(4, path).u32(260, w).b);
    }
    int32_t fs_open(const std::string &path, uint32_t flags) { return fs_path_word(0x202, path, flags); }
    // The message has a fixed size: command, descriptor, 20000 bytes of data from offset 8, then
    // the count at 20008. data must not exceed 20000 bytes, or it runs into the count and then
    // past the buffer.
    int32_t fs_write(int32_t fd, const std::string &data) {
        return fs_result(Msg(20012, 0x208).u32(4, static_cast<uint32_t>(fd)).text(8, data).u32(20008,
                                                                                              static_cast<uint32_t>(data.size())).b);
    }
    // The data starts at offset 4 of the answer. End of file and an error both return an empty
    // string; pass result to tell 0 from a negative value.
    std::string fs_read(int32_t fd, uint32_t n, int32_t *result = nullptr) {
        Bytes rsp;
        int32_t r = fs_result(Msg(12, 0x207).u32(4, static_cast<uint32_t>(fd)).u32(8, n).b, 20008, &rsp);
        if (result != nullptr) *result = r;
        return r > 0 ? std::string(rsp.begin() + 4, rsp.begin() + 4 + r) : std::string();
    }
    int32_t fs_fd(uint32_t cmd, int32_t fd) { return fs_result(Msg(8, cmd).u32(4, static_cast<uint32_t>(fd)).b); }
    // Two 256-byte path fields follow the command, at 4 and 260, giving 516 bytes.
    int32_t fs_rename(const std::string &a, const std::string &b) {
        return fs_result(Msg(516, 0x217).text(4, a).text(260, b).b);
    }

    // Object-store listener: status and answer.
    struct Gp {
        // invoke says whether the listener took the message at all, while status is the error
        // number it answered with, 0 for success. len is the size of the cut answer, header
        // included.
        int32_t invoke;
        uint32_t status;
        uint32_t count;
        std::string bytes;
        size_t len;
    };
    Gp gp(const Bytes &req, size_t rsp_len) {
        // The status is at 4, the count at 8 and the data from 12. Remove and rename have 8-byte
        // answers, so their count lies past the end and get32() makes it 0.
        Answer a = send(kGp, req, rsp_len);
        Gp g{a.invoke, get32(a.rsp, 4), get32(a.rsp, 8), {}, a.rsp.size()};
        if (a.rsp.size() > 12) g.bytes.assign(a.rsp.begin() + 12, a.rsp.end());
        return g;
    }
    // The header takes 272 bytes and the data follows it, so the message grows with the data: 11
    // bytes of text make 283. A backup of 1 asks for the old content to be kept first.
    Gp gp_write(const std::string &path, uint32_t offset, const std::string &data, uint32_t backup) {
        return gp(Msg(272 + data.size(), 1).text(4, path).u32(260, offset).u32(264, static_cast<uint32_t>(data.size()))
                      .u32(268, backup).text(272, data).b,
                  12);
    }
    // room counts data bytes only; the 12 header bytes are added here. A small room lets a test
    // ask for more than the answer can carry.
    Gp gp_read(const std::string &path, uint32_t offset, uint32_t count, size_t room = 512000) {
        return gp(Msg(268, 0).text(4, path).u32(260, offset).u32(264, count).b, room + 12);
    }
    uint32_t gp_remove(const std::string &path) { return gp(Msg(260, 2).text(4, path).b, 8).status; }
    uint32_t gp_rename(const std::string &a, const std::string &b) {
        return gp(Msg(516, 3).text(4, a).text(260, b).b, 8).status;
    }

    fs::path fs_root() const { return state_dir / "fs"; }
    fs::path gp_root() const { return state_dir / "gpfile"; }
    // A sibling of both roots, so that one ".." step above either root followed by "outside" names
    // a real place.
    fs::path outside() const { return state_dir / "outside"; }

    // Set by start() and handed to the kernel with every request.
    kernel::App *app = nullptr;
};

TEST_F(FileListenersTest, FileServiceStaysInsideItsRoot) {
    // The target really exists, so a refused open cannot be confused with a missing file. The
    // links are made on the host side because they have to be in place before the listener is
    // asked.
    spit(outside() / "secret", "top secret");
    spit(fs_root() / "a/b/c.txt", "nested");
    fs::create_directory_symlink(outside(), fs_root() / "link");
    fs::create_symlink(outside() / "secret", fs_root() / "a/filelink");
    // Resolving this link would stay within the root, so its refusal shows that links are rejected
    // as such, not just by where they lead.
    fs::create_symlink("b", fs_root() / "a/innerlink");  // points inside, still refused

    struct Case {
        const char *name;
        // The calls are stored and run one by one in the loop, so that each fs_errno() belongs to
        // the case just made. The refused rename of c.txt must leave it in place for the check at
        // the end.
        std::function<int32_t()> call;
        bool refused;
    } cases[] = {
        {"normal nested path", [&] { return fs_open("a/b/c.txt", O_RDONLY); }, false},
        {"redundant separators", [&] { return fs_open("a/./b//c.txt", O_RDONLY); }, false},
        {"dot-dot out", [&] { return fs_open("../outside/secret", O_RDONLY); }, true},
        {"dot-dot that would come back", [&] { return fs_open("a/b/../b/c.txt", O_RDONLY); }, true},
        {"absolute", [&] { return fs_open("/etc/hostname", O_RDONLY); }, true},
        {"directory link pointing out", [&] { return fs_open("link/secret", O_RDONLY); }, true},
        {"file link pointing out", [&] { return fs_open("a/filelink", O_RDONLY); }, true},
        {"link pointing inside", [&] { return fs_open("a/innerlink/c.txt", O_RDONLY); }, true},
        {"creating open through a link", [&] { return fs_open("link/new", O_CREAT | O_WRONLY); }, true},
        {"creat out", [&] { return fs_path_word(0x206, "../outside/made", 0600); }, true},
        {"mkdir through a link", [&] { return fs_path_word(0x210, "link/dir", 0700); }, true},
        {"unlink a link", [&] { return fs_path(0x20c, "a/filelink"); }, true},
        {"remove through a link", [&] { return fs_path(0x213, "link/secret"); }, true},
        {"lstat out", [&] { return fs_result(Msg(260, 0x20f).text(4, "../outside/secret").b, 104); }, true},
        {"rename out", [&] { return fs_rename("a/b/c.txt", "link/stolen"); }, true},
        {"rename in from out", [&] { return fs_rename("../outside/secret", "mine"); }, true},
        {"openat dot-dot from the root", [&] {
             // On Linux -100 is AT_FDCWD, which means no directory descriptor, and the path is
             // then taken from the service's root. The descriptor at 4 moves the path to 8 and the
             // flags to 264, hence 268 bytes.
             return fs_result(Msg(268, 0x203).u32(4, static_cast<uint32_t>(-100)).text(8, "../outside/secret").b);
         }, true},
        {"opendir out", [&] { return fs_result(Msg(260, 0x219).text(4, "link").b, 12); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t r = c.call();
        if (c.refused) {
            // Only the sign is checked, because opendir reports failures with codes below -1, such
            // as -3. The error number must be EACCES in each refused case.
            EXPECT_LT(r, 0);
            EXPECT_EQ(fs_errno(), EACCES);
        } else {
            EXPECT_GE(r, 3);
            // Reading the content proves that the path reached the intended file, not merely that
            // some descriptor came back.
            EXPECT_EQ(fs_read(r, 100), "nested");
            EXPECT_EQ(fs_fd(0x209, r), 0);
        }
    }
    // Nothing outside was touched, and the links are still there.
    EXPECT_EQ(slurp(outside() / "secret"), "top secret");
    // Comparing the whole listing also catches files an escaped call would have created, such as
    // "made", "new", "dir" or "stolen".
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(outside())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"secret"});
    EXPECT_TRUE(fs::is_symlink(fs_root() / "a/filelink"));
    EXPECT_TRUE(fs::exists(fs_root() / "a/b/c.txt"));
}

TEST_F(FileListenersTest, FileServiceDescriptorCalls) {
    int32_t fd = fs_open("f", O_CREAT | O_RDWR);
    // A fatal check, because many calls below write the descriptor as a literal 3.
    ASSERT_EQ(fd, 3);
    EXPECT_EQ(fs_write(fd, "hello world"), 11);
    // The fields are descriptor, offset and whence, and the result is the new position. From 6,
    // "hello world" has just "world" left.
    EXPECT_EQ(fs_result(Msg(16, 0x20a).u32(4, 3).u32(8, 6).u32(12, SEEK_SET).b), 6);
    EXPECT_EQ(fs_read(fd, 100), "world");
    int32_t r = 0;
    EXPECT_EQ(fs_read(fd, 100, &r), "");
    EXPECT_EQ(r, 0) << "at the end";
    EXPECT_EQ(fs_fd(0x216, fd), 0) << "fsync";
    // The flags may carry more bits than the access mode, so the rest is masked off.
    EXPECT_EQ(fs_result(Msg(12, 0x205).u32(4, 3).u32(8, F_GETFL).b) & O_ACCMODE, O_RDWR);

    Bytes st;
    EXPECT_EQ(fs_result(Msg(8, 0x20e).u32(4, 3).b, 104, &st), 0);
    int64_t size;
    // The stat record begins after the first four bytes of the answer. Within it the 64-bit size
    // is at 40 and the mode at 16; 4 + 96 + 4 bytes for the result make 104.
    std::memcpy(&size, st.data() + 4 + 40, 8);
    EXPECT_EQ(size, 11);
    EXPECT_TRUE(S_ISREG(get32(st, 4 + 16)));

    // Reads never hand out more than one chunk.
    EXPECT_EQ(fs_write(fd, std::string(20000, 'x')), 20000);
    // The earlier reads left the position at 11, so the file now holds 11 + 20000 + 4 = 20015
    // bytes. The read from 0 below could return them all, yet stops at 20000.
    EXPECT_EQ(fs_write(fd, "tail"), 4);
    EXPECT_EQ(fs_result(Msg(16, 0x20a).u32(4, 3).u32(8, 0).u32(12, SEEK_SET).b), 0);
    fs_read(fd, 0xffffffffu, &r);
    EXPECT_EQ(r, 20000);

    EXPECT_EQ(fs_open("g", O_CREAT | O_WRONLY), 4) << "the lowest free descriptor";
    EXPECT_EQ(fs_fd(0x209, 3), 0);
    // Descriptor 3 was just freed and is handed out again, now read-only, while 4 stays open for
    // writing. The table below uses both.
    EXPECT_EQ(fs_open("g", O_RDONLY), 3);

    struct Bad {
        const char *name;
        std::function<int32_t()> call;
        int err;
    } bad[] = {
        {"close twice", [&] { return fs_fd(0x209, 9); }, EBADF},
        {"read of no descriptor", [&] { return fs_result(Msg(12, 0x207).u32(4, 0).u32(8, 4).b, 20008); }, EBADF},
        {"write over one chunk", [&] { return fs_result(Msg(20012, 0x208).u32(4, 4).u32(20008, 20001).b); }, EINVAL},
        {"lseek with a bad whence", [&] { return fs_result(Msg(16, 0x20a).u32(4, 3).u32(12, 7).b); }, EINVAL},
        {"fcntl setting flags", [&] { return fs_result(Msg(12, 0x205).u32(4, 3).u32(8, F_SETFL).b); }, EINVAL},
        {"open of a missing file", [&] { return fs_open("missing", O_RDONLY); }, ENOENT},
        {"open without a terminator", [&] { return fs_result(Msg(264, 0x202).text(4, std::string(256, 'n')).b); },
         ENAMETOOLONG},
        {"unknown command", [&] { return fs_result(Msg(8, 0x20b).b); }, ENOSYS},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        // Each of these messages is taken and answered, so the failure is -1 in the result word
        // with the reason behind fs_errno().
        EXPECT_EQ(b.call(), -1);
        EXPECT_EQ(fs_errno(), b.err);
    }
    // Messages too short to hold their fields, or their answer, are not taken.
    EXPECT_NE(send(kFs, Msg(8, 0x202).b, 8).invoke, 0);
    // Descriptor 3 is open and the request is complete; only the 100-byte answer is too small for
    // the 20008 a read needs. These three use send() because fs_result() would flag the non-zero
    // invoke.
    EXPECT_NE(send(kFs, Msg(12, 0x207).u32(4, 3).u32(8, 4).b, 100).invoke, 0);
    EXPECT_NE(send(kFs, Bytes{1, 2}, 8).invoke, 0);

    // File end closes everything.
    EXPECT_EQ(fs_result(Msg(4, 0x215).b), 0);
    // Descriptor 3 was open until the command before, so a failing close shows that it was
    // released.
    EXPECT_EQ(fs_fd(0x209, 3), -1);
}

TEST_F(FileListenersTest, FileServicePathCalls) {
    EXPECT_EQ(fs_path_word(0x210, "d", 0750), 0) << "mkdir";
    EXPECT_EQ(fs_path(0x211, "d"), 1) << "testdir of a directory";
    // A missing path, even one below a missing parent, answers 0 like a plain file, not -1.
    EXPECT_EQ(fs_path(0x211, "nothing"), 0);
    EXPECT_EQ(fs_path(0x211, "nothing/deeper"), 0);
    int32_t fd = fs_path_word(0x206, "d/one", 0640);  // creat
    ASSERT_GE(fd, 3);
    EXPECT_EQ(fs_fd(0x209, fd), 0);
    EXPECT_EQ(fs_path(0x211, "d/one"), 0) << "a file is no directory";
    EXPECT_EQ(fs_path_word(0x210, "d/sub", 0700), 0);
    // The two are "one" and "sub"; the "." and ".." entries are not counted.
    EXPECT_EQ(fs_path(0x212, "d"), 2) << "telldir counts the entries";
    // The mode 0640 given to creat arrives as rw-r-----. The usual umask of 022 would take nothing
    // from it.
    EXPECT_EQ(fs::status(fs_root() / "d/one").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // openat relative to a directory descriptor, unlinkat beside it.
    int32_t dfd = fs_open("d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 3);
    int32_t inner = fs_result(Msg(268, 0x203).u32(4, static_cast<uint32_t>(dfd)).text(8, "one").u32(264, O_RDONLY).b);
    EXPECT_GE(inner, 3);
    // On Linux 0x200 is AT_REMOVEDIR, which lets unlinkat remove a directory. The next call passes
    // a flag that is not accepted, and "one" must survive it because the chmod checks below use
    // that file.
    EXPECT_EQ(fs_result(Msg(268, 0x204).u32(4, static_cast<uint32_t>(dfd)).text(8, "sub").u32(264, 0x200).b), 0);
    EXPECT_FALSE(fs::exists(fs_root() / "d/sub"));
    EXPECT_EQ(fs_result(Msg(268, 0x204).u32(4, static_cast<uint32_t>(dfd)).text(8, "one").u32(264, 0x1).b), -1);
    EXPECT_EQ(fs_errno(), EINVAL) << "unknown unlinkat flags";

    Bytes st;
    EXPECT_EQ(fs_result(Msg(260, 0x20f).text(4, "d").b, 104, &st), 0);
    EXPECT_TRUE(S_ISDIR(get32(st, 4 + 16)));
    EXPECT_EQ(fs_result(Msg(260, 0x20f).text(4, "none").b, 104), -1);
    EXPECT_EQ(fs_errno(), ENOENT);

    // chmod through its octal text, chown to who we already are.
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    // Each of the four texts has a 256-byte field followed by its length: path at 4 with 260, mode
    // at 264 with 520, user at 524 with 780, group at 784 with 1040. The 5 is the length of
    // "d/one", and the selector comes last. Using our own ids lets chown work without privileges.
    auto chown_chmod = [&](const std::string &mode, uint32_t selector) {
        return fs_result(Msg(1048, 0x214)
                             .text(4, "d/one").u32(260, 5).text(264, mode).u32(520, static_cast<uint32_t>(mode.size()))
                             .text(524, uid).u32(780, static_cast<uint32_t>(uid.size()))
                             .text(784, gid).u32(1040, static_cast<uint32_t>(gid.size())).u32(1044, selector).b);
    };
    // The text is read as octal, so "604" becomes rw----r--. Bad digits and a selector of 4 are
    // both refused with EINVAL further down.
    EXPECT_EQ(chown_chmod("604", 1), 0);
    EXPECT_EQ(fs::status(fs_root() / "d/one").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_EQ(chown_chmod("600", 3), 0);
    EXPECT_EQ(chown_chmod("6x0", 1), -1);
    EXPECT_EQ(fs_errno(), EINVAL);
    EXPECT_EQ(chown_chmod("600", 4), -1);
    EXPECT_EQ(fs_errno(), EINVAL);

    // rename, unlink, remove of a file and of an empty directory, rmdir.
    EXPECT_EQ(fs_rename("d/one", "two"), 0);
    EXPECT_TRUE(fs::exists(fs_root() / "two"));
    EXPECT_EQ(fs_rename("d/one", "three"), -1);
    EXPECT_EQ(fs_errno(), ENOENT);
    EXPECT_EQ(fs_path(0x20c, "two"), 0);
    EXPECT_EQ(fs_path(0x20c, "two"), -1);
    EXPECT_EQ(fs_errno(), ENOENT);
    EXPECT_EQ(fs_path_word(0x210, "e", 0700), 0);
    EXPECT_EQ(fs_path(0x213, "e"), 0) << "remove takes an empty directory";
    EXPECT_EQ(fs_path_word(0x210, "e", 0700), 0);
    EXPECT_EQ(fs_path(0x20d, "e"), 0);
    // Both "one" and "sub" are gone from "d" by now, so this empty file is what makes rmdir fail.
    spit(fs_root() / "d/keep", "");
    EXPECT_EQ(fs_path(0x20d, "d"), -1);
    EXPECT_EQ(fs_errno(), ENOTEMPTY);
}

TEST_F(FileListenersTest, FileServiceDirectoryStreams) {
    spit(fs_root() / "dir/x", "1");
    spit(fs_root() / "dir/y", "2");
    fs::create_directory(fs_root() / "dir/z");

    Bytes rsp;
    EXPECT_EQ(fs_result(Msg(260, 0x219).text(4, "dir").b, 12, &rsp), 0);
    const uint32_t handle = get32(rsp, 4);
    // The handle is at 4 and the result at 8 of the 12-byte answer. The first stream opened gets
    // 1.
    EXPECT_EQ(handle, 1u);

    std::set<std::string> names;
    // Three entries and the end mark need four rounds; the bound keeps a stream that never ends
    // from hanging the test.
    for (int i = 0; i < 5; ++i) {
        Bytes e;
        EXPECT_EQ(fs_result(Msg(8, 0x21a).u32(4, handle).b, 283, &e), 0);
        bool end = true;
        // The end is not an error: the result is still 0, and the entry's first eight bytes are
        // all zero.
        for (int j = 0; j < 8; ++j) end = end && e[4 + j] == 0;
        if (end) break;
        // The entry has a 19-byte header and a 256-byte name, 275 in all, and the answer adds four
        // bytes on each side to reach 283. The record length is 16 bits wide, so the mask drops
        // the type and first name byte read along with it.
        EXPECT_EQ(get32(e, 4 + 16) & 0xffff, 275u);
        std::string name(reinterpret_cast<const char *>(e.data() + 4 + 19));
        if (name == "z") {
            // Some filesystems do not report entry types, so DT_UNKNOWN has to be accepted as
            // well.
            EXPECT_TRUE(e[4 + 18] == DT_DIR || e[4 + 18] == DT_UNKNOWN);
        }
        names.insert(name);
    }
    // Directory order is not defined, hence the set. It also shows that "." and ".." are left out.
    EXPECT_EQ(names, (std::set<std::string>{"x", "y", "z"}));

    EXPECT_EQ(fs_result(Msg(8, 0x21a).u32(4, 42).b, 283), -2) << "no such handle";
    EXPECT_EQ(fs_result(Msg(260, 0x219).text(4, "none").b, 12), -3);
    EXPECT_EQ(fs_result(Msg(260, 0x219).text(4, "dir/x").b, 12), -3) << "a file is no directory";
    // 256 characters leave no room for the terminator, which has its own code, apart from the -3
    // for a directory that cannot be opened.
    EXPECT_EQ(fs_result(Msg(260, 0x219).text(4, std::string(256, 'd')).b, 12), -4);

    // Free space of a top-level directory.
    fs::create_directory(fs_root() / "data");
    EXPECT_EQ(fs_result(Msg(260, 0x218).text(4, "data").b, 16, &rsp), 0);
    uint64_t free_bytes;
    std::memcpy(&free_bytes, rsp.data() + 4, 8);
    // The 64-bit count sits at 4 and the result at 12. The check needs a host filesystem that is
    // not full.
    EXPECT_GT(free_bytes, 0u);
    EXPECT_EQ(fs_result(Msg(260, 0x218).text(4, "nope").b, 16), -1);
    EXPECT_EQ(fs_errno(), ENOENT);
    // A path with a second component is refused with EINVAL; only a top-level name is accepted.
    EXPECT_EQ(fs_result(Msg(260, 0x218).text(4, "data/x").b, 16), -1);
    EXPECT_EQ(fs_errno(), EINVAL);
}

TEST_F(FileListenersTest, ObjectStoreListenerStaysInsideItsRoot) {
    spit(outside() / "secret", "top secret");
    spit(gp_root() / "persist/data/kept", "mine");
    fs::create_directory_symlink(outside(), gp_root() / "persist/link");
    fs::create_symlink(outside() / "secret", gp_root() / "persist/data/filelink");

    struct Case {
        const char *name;
        std::string path;
        uint32_t status;  // of a write; 0 accepted
    } cases[] = {
        {"normal nested path", "/persist/data/tessera/abc", 0},
        {"without the leading slash", "persist/data/tessera/def", 0},
        {"dot-dot out", "/persist/../../outside/secret", EACCES},
        {"dot-dot at the top", "/../outside/made", EACCES},
        {"directory link pointing out", "/persist/link/secret", EACCES},
        {"file link pointing out", "/persist/data/filelink", EACCES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The backup flag is set, so a path that got out would risk leaving a ".bak" outside too,
        // and the listing below would show it.
        Gp w = gp_write(c.path, 0, "written", 1);
        EXPECT_EQ(w.invoke, 0);
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(gp_read(c.path, 0, 100).status, c.status);
        EXPECT_EQ(gp_remove(c.path), c.status);
        // For an accepted path this really moves "kept", so it is moved back right after for the
        // next case. For a refused one "kept" must stay where it is.
        EXPECT_EQ(gp_rename("/persist/data/kept", c.path), c.status);
        if (c.status == 0) {
            EXPECT_EQ(gp_rename(c.path, "/persist/data/kept"), 0u);
        }
    }
    EXPECT_EQ(slurp(outside() / "secret"), "top secret");
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(outside())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"secret"});
    EXPECT_EQ(slurp(gp_root() / "persist/data/kept"), "mine");
    EXPECT_TRUE(fs::is_symlink(gp_root() / "persist/data/filelink"));
}

TEST_F(FileListenersTest, ObjectStoreReadsAtAnOffset) {
    const std::string path = "/persist/data/tessera/abc";
    // Nothing has created the directories below the root, so a write makes the missing parents
    // itself.
    Gp w = gp_write(path, 0, "hello world", 0);
    EXPECT_EQ(w.status, 0u);
    EXPECT_EQ(w.count, 11u);
    EXPECT_EQ(slurp(gp_root() / "persist/data/tessera/abc"), "hello world");

    struct Case {
        const char *name;
        uint32_t offset, count;
        size_t room;
        std::string bytes;
    } cases[] = {
        {"whole", 0, 11, 512000, "hello world"},
        {"at an offset", 6, 5, 512000, "world"},
        {"asked past the end", 6, 100, 512000, "world"},
        {"at the end", 11, 4, 512000, ""},
        {"far past the end", 0xfffffff0u, 4, 512000, ""},
        {"more than the response holds", 0, 11, 4, "hell"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reads past the end or beyond the room are cut short with status 0, not refused. With a
        // room of 4, "hello world" gives "hell", a count of 4 and an answer of 16 bytes.
        Gp r = gp_read(path, c.offset, c.count, c.room);
        EXPECT_EQ(r.invoke, 0);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.count, c.bytes.size());
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.len, 12 + c.bytes.size());
    }

    // A write at an offset extends; it never shortens.
    EXPECT_EQ(gp_write(path, 20, "XY", 0).status, 0u);
    EXPECT_EQ(slurp(gp_root() / "persist/data/tessera/abc"), std::string("hello world") + std::string(9, '\0') + "XY");
    EXPECT_EQ(gp_write(path, 0, "J", 0).status, 0u);
    EXPECT_EQ(gp_read(path, 0, 5).bytes, "Jello");

    // Status 2 is ENOENT on Linux; a missing directory on the way gives the same answer as a
    // missing file.
    EXPECT_EQ(gp_read("/persist/data/tessera/none", 0, 4).status, 2u);
    EXPECT_EQ(gp_read("/persist/nodir/none", 0, 4).status, 2u);
}

TEST_F(FileListenersTest, ObjectStoreKeepsTheBackupOnRequest) {
    const std::string path = "/persist/data/tessera/abc";
    const fs::path file = gp_root() / "persist/data/tessera/abc";
    const fs::path bak = gp_root() / "persist/data/tessera/abc.bak";

    EXPECT_EQ(gp_write(path, 0, "v1", 1).status, 0u);
    EXPECT_FALSE(fs::exists(bak)) << "nothing to keep yet";
    // The flag copies the file as it stands before the new bytes go in, so the copy holds "v1" and
    // the file "v2".
    EXPECT_EQ(gp_write(path, 0, "v2", 1).status, 0u);
    EXPECT_EQ(slurp(bak), "v1");
    EXPECT_EQ(slurp(file), "v2");
    // Later chunks of the same change carry 0 and leave the copy alone.
    EXPECT_EQ(gp_write(path, 2, "-more", 0).status, 0u);
    EXPECT_EQ(slurp(bak), "v1");
    EXPECT_EQ(slurp(file), "v2-more");
    // The copy is replaced by the complete earlier content, including the part appended by the
    // chunk without the flag.
    EXPECT_EQ(gp_write(path, 0, "v3", 1).status, 0u);
    EXPECT_EQ(slurp(bak), "v2-more");
    EXPECT_FALSE(fs::exists(gp_root() / "persist/data/tessera/abc.bak.tmp"));

    // The store reads, renames and removes the copies itself.
    EXPECT_EQ(gp_read(path + ".bak", 0, 100).bytes, "v2-more");
    // Renaming onto an existing file replaces it, so this one call restores the backup and removes
    // the ".bak" name.
    EXPECT_EQ(gp_rename(path + ".bak", path), 0u);
    EXPECT_EQ(slurp(file), "v2-more");
    EXPECT_FALSE(fs::exists(bak));
}

TEST_F(FileListenersTest, ObjectStoreRemoveAndRename) {
    EXPECT_EQ(gp_write("/persist/data/t/a", 0, "A", 0).status, 0u);
    EXPECT_EQ(gp_rename("/persist/data/t/a", "/persist/data/t/b"), 0u);
    EXPECT_EQ(gp_read("/persist/data/t/b", 0, 4).bytes, "A");
    EXPECT_EQ(gp_read("/persist/data/t/a", 0, 4).status, 2u);
    EXPECT_EQ(gp_rename("/persist/data/t/a", "/persist/data/t/c"), 2u);
    EXPECT_EQ(gp_remove("/persist/data/t/b"), 0u);
    EXPECT_EQ(gp_remove("/persist/data/t/b"), 2u) << "a missing file";
    EXPECT_EQ(gp_remove("/persist/none/b"), 2u);

    // Malformed messages.
    EXPECT_EQ(gp(Msg(272, 1).text(4, "/p/x").u32(264, 10).b, 12).status, uint32_t{EINVAL}) << "data shorter than n";
    EXPECT_EQ(gp(Msg(268, 0).text(4, std::string(256, 'x')).u32(264, 4).b, 16).status, uint32_t{EINVAL})
        << "no terminator";
    EXPECT_EQ(gp(Msg(100, 0).b, 16).status, uint32_t{EINVAL}) << "short read request";
    EXPECT_EQ(gp(Msg(8, 9).b, 8).status, uint32_t{EINVAL}) << "unknown command";
    // Even the 12-byte header does not fit, so no status could be returned and the request itself
    // fails.
    EXPECT_NE(gp(Msg(268, 0).text(4, "/p/x").b, 11).invoke, 0) << "no room for the answer";
}

// The traffic log is the tests' record; a kernel that keeps no history
// (a long-running host that reads none of it) keeps no traffic either, so
// its memory stays bounded however many messages go by.
TEST_F(FileListenersTest, ObjectStoreTrafficIsKeptOnlyWithTheKernelsHistory) {
    EXPECT_EQ(gp_write("/persist/data/t/a", 0, "A", 0).status, 0u);
    EXPECT_EQ(files::gpfile_listener(*k)->traffic().size(), 1u);

    nw.reset();
    k->unload_all();
    kernel::KernelConfig c = config();
    c.keep_history = false;
    k = std::make_unique<kernel::Kernel>(c);
    nw = std::make_unique<client::Client>(*k, *arena);
    app = &load_probe();
    ASSERT_EQ(app->state(), kernel::AppState::Ready);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gp_write("/persist/data/t/a", 0, "B", 0).status, 0u);
    EXPECT_EQ(gp_read("/persist/data/t/a", 0, 4).bytes, "B") << "the messages are served as before";
    EXPECT_TRUE(files::gpfile_listener(*k)->traffic().empty());
}

TEST_F(FileListenersTest, FilesSurviveAReboot) {
    EXPECT_EQ(gp_write("/persist/data/tessera/abc", 0, "kept", 1).status, 0u);
    // The descriptor is neither synced nor closed before the restart, so the data must survive
    // without either.
    int32_t fd = fs_open("n", O_CREAT | O_WRONLY);
    EXPECT_EQ(fs_write(fd, "normal"), 6);

    start();  // a new kernel on the same state directory
    EXPECT_EQ(gp_read("/persist/data/tessera/abc", 0, 100).bytes, "kept");
    fd = fs_open("n", O_RDONLY);
    EXPECT_EQ(fd, 3) << "descriptors start afresh";
    EXPECT_EQ(fs_read(fd, 100), "normal");
}

TEST_F(FileListenersTest, PowerCutBetweenTwoWrites) {
    const std::string path = "/persist/data/tessera/abc";
    EXPECT_EQ(gp_write(path, 0, "old", 0).status, 0u);

    // The backup copy is one write, the chunk the next.
    k->faults.power_cut_after("gpfile:write", 1);
    Gp w = gp_write(path, 0, "new", 1);
    EXPECT_EQ(w.status, 0u) << "the secure side cannot tell";
    EXPECT_EQ(w.count, 3u);
    EXPECT_EQ(gp_write("/persist/data/tessera/other", 0, "x", 0).status, 0u);
    EXPECT_EQ(gp_remove(path), 0u);
    // With power on, a rename right after removing its source would answer 2. Here it answers 0,
    // because the calls after the cut report success without changing anything.
    EXPECT_EQ(gp_rename(path, path + ".moved"), 0u);

    start();
    EXPECT_EQ(gp_read(path, 0, 100).bytes, "old");
    // The copy was made before the cut and the file was not touched after it, so both hold "old".
    EXPECT_EQ(gp_read(path + ".bak", 0, 100).bytes, "old");
    EXPECT_EQ(gp_read("/persist/data/tessera/other", 0, 100).status, 2u);
    EXPECT_EQ(gp_read(path + ".moved", 0, 100).status, 2u);
    // The new boot has power again.
    EXPECT_EQ(gp_write(path, 0, "new", 0).status, 0u);
    EXPECT_EQ(gp_read(path, 0, 100).bytes, "new");
}

}  // namespace
}  // namespace vesk::test
