// The normal world's file service (listener 10): the POSIX-like calls of
// the library's file client, carried out for real on files confined to
// <state_dir>/fs/ (see confined_path.h: no "..", no absolute path, no
// symbolic link on the way; refusals fail with EACCES).
//
// Requests and responses are little-endian; a path field is 256 bytes and
// must hold a NUL. Unless listed, the response is 8 bytes [0: command]
// [4: i32 result]. A failing call answers -1 and keeps its errno for the
// error-number fetch (0x21c), which answers it at offset 4.
//
//   0x202 open    [4 path][260 flags]         descriptor (a creating open uses mode 0600)
//   0x203 openat  [4 dirfd][8 path][264 flags] as open; dirfd -100 is the root
//   0x204 unlinkat [4 dirfd][8 path][264 flags] 0; flags 0 or 0x200 (a directory)
//   0x205 fcntl   [4 fd][8 cmd]               F_GETFD and F_GETFL only
//   0x206 creat   [4 path][260 mode]          descriptor
//   0x207 read    [4 fd][8 n]      -> 20008: [4 data][20004 count]; n above 20000 reads 20000
//   0x208 write   [4 fd][8 data][20008 n]     count; n above 20000 is EINVAL
//   0x209 close   [4 fd]
//   0x20a lseek   [4 fd][8 offset][12 whence] new position (EOVERFLOW past 2^31 - 1)
//   0x20c unlink, 0x20d rmdir, 0x213 remove (file or empty directory) [4 path]
//   0x20e fstat [4 fd], 0x20f lstat [4 path] -> 104: [4 status][100 result]
//   0x210 mkdir   [4 path][260 mode]
//   0x211 testdir [4 path]  1 a directory, 0 nothing or not a directory
//   0x212 telldir [4 path]  the number of entries ("." and ".." not counted)
//   0x214 chown/chmod [4 text1][260 len1] .. [784 text4][1040 len4][1044 selector]:
//         text1 the path; selector bit 0 chmod to octal text2, bit 1 chown to
//         decimal uid text3 and gid text4 (the first len characters of each)
//   0x215 file end: closes every descriptor and directory stream
//   0x216 fsync   [4 fd]
//   0x217 rename  [4 old][260 new]
//   0x218 free size [4 name] -> 16: [4 u64 bytes free][12 result]; the name is a
//         top-level directory of the root
//   0x219 opendir [4 path] -> 12: [4 u32 handle][8 result]; -4 no NUL in the
//         field, -3 no such directory, -1 anything else
//   0x21a readdir [4 handle] -> 283: [4 entry][279 result]; -2 no such handle;
//         at the end an all-zero entry and 0
//
// Status record (96 bytes): 0 u64 dev, 8 u64 ino, 16 u32 mode, 20 u32 nlink,
// 24 u32 uid, 28 u32 gid, 32 u64 rdev, 40 i64 size, 48 i64 blksize,
// 56 i64 blocks, 64 i64 atime, 72 i64 mtime, 80 i64 ctime (seconds),
// 88 zero. Directory entry (275 bytes): 0 u64 inode (never 0), 8 i64 next
// position, 16 u16 record length 275, 18 u8 type (DT_ values), 19 name[256].
//
// Descriptors are the service's own small numbers (from 3), directory
// handles count from 1; at most 64 of each are open at a time (EMFILE).
// Both live until file end or the end of the boot; files persist in the
// state directory.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/listeners/confined_path.h"

namespace vesk::kernel {
class Kernel;
// Registers listener 10 and the object store's file listener 0x7000.
void register_file_services(Kernel &k);
}  // namespace vesk::kernel

namespace vesk::files {

class FileService {
public:
    explicit FileService(std::filesystem::path root) : root_path_(std::move(root)) {}
    ~FileService();
    FileService(const FileService &) = delete;
    FileService &operator=(const FileService &) = delete;

    // One request; returns the invoke result and sets response_len to the
    // size of the answer.
    int32_t handle(const std::vector<uint8_t> &request, uint8_t *response, size_t &response_len);

private:
    struct Reply;
    int32_t dispatch(uint32_t cmd, const uint8_t *req, Reply &out);
    int32_t fail(int err);
    int root(int &fd);
    int resolve(const uint8_t *field, int32_t dirfd, bool create_parents, Resolved &out);
    int host_fd(int32_t fd) const;
    int32_t add_fd(int host);
    int32_t open_at(int32_t dirfd, const uint8_t *path_field, uint32_t flags, uint32_t mode);
    int32_t read(int32_t fd, uint32_t n, uint8_t *data);
    int32_t write(int32_t fd, const uint8_t *data, uint32_t n);
    int32_t lseek(int32_t fd, int32_t offset, int32_t whence);
    int32_t unlink_at(int32_t dirfd, const uint8_t *path_field, uint32_t flags);
    int32_t stat_fd(int32_t fd, uint8_t *status);
    int32_t stat_path(const uint8_t *path_field, uint8_t *status);
    int32_t mkdir(const uint8_t *path_field, uint32_t mode);
    int32_t testdir(const uint8_t *path_field);
    int32_t count_entries(const uint8_t *path_field);
    int32_t remove(const uint8_t *path_field);
    int32_t chown_chmod(const uint8_t *req);
    int32_t rename(const uint8_t *old_field, const uint8_t *new_field);
    int32_t free_size(const uint8_t *name_field, uint8_t *out);
    int32_t opendir(const uint8_t *path_field, uint32_t &handle);
    int32_t readdir(uint32_t handle, uint8_t *entry);
    void close_all();

    std::mutex mutex_;
    std::filesystem::path root_path_;
    Fd root_;
    int last_errno_ = 0;
    std::map<int32_t, int> fds_;       // service descriptor -> host descriptor
    std::map<uint32_t, DIR *> dirs_;  // directory handle -> host stream
};

}  // namespace vesk::files
