/*
 * File-service client: the POSIX-like calls of basalt_platform_ops, each
 * carried out by the normal world's file service (listener 10) as one
 * request, or a series of 20000-byte requests for reads and writes.
 *
 * Naming: the calls are basalt_fs_<call>; the record fields keep the
 * POSIX-like names, no function here does. The helpers below (fs_msg_*,
 * fs_*_call) are the common shape every call shares: a cleared request and
 * response from vesk_malloc for the one call, the command word, the fields,
 * the exchange, and for a negative result the service's error number fetched
 * into the thread context's fs_errno.
 *
 * Wire: little-endian; a path field is 256 bytes holding a NUL-terminated
 * text of at most 255 characters. The default response is 8 bytes
 * [0: u32 unread][4: i32 result].
 */
#ifndef BASALT_FILE_CLIENT_H
#define BASALT_FILE_CLIENT_H

#include "core/platform.h"
#include "support/endian.h"

VESK_BEGIN_C

/* Slot functions, bound in basalt_fill_platform_ops. */
int32_t basalt_fs_open(const char *path, uint32_t flags, ...);
int32_t basalt_fs_openat(int32_t dirfd, const char *path, uint32_t flags, ...);
int32_t basalt_fs_unlinkat(int32_t dirfd, const char *path, uint32_t flags);
int32_t basalt_fs_fcntl(int32_t fd, int32_t cmd, ...);
int32_t basalt_fs_creat(const char *path, uint32_t mode);
int32_t basalt_fs_read(int32_t fd, void *buffer, int32_t count);
int32_t basalt_fs_write(int32_t fd, const void *buffer, int32_t count);
int32_t basalt_fs_close(int32_t fd);
int32_t basalt_fs_lseek(int32_t fd, int32_t offset, int32_t whence);
int32_t basalt_fs_unlink(const char *path);
int32_t basalt_fs_rmdir(const char *path);
int32_t basalt_fs_fstat(int32_t fd, void *status);
int32_t basalt_fs_lstat(const char *path, void *status);
int32_t basalt_fs_mkdir(const char *path, uint32_t mode);
int32_t basalt_fs_testdir(const char *path);
int32_t basalt_fs_telldir(const char *path);
int32_t basalt_fs_remove(const char *path);
int32_t basalt_fs_file_dir_chown_chmod(const char *text1, uint32_t len1, const char *text2, uint32_t len2,
                                       const char *text3, uint32_t len3, const char *text4, uint32_t len4,
                                       uint32_t selector);
int32_t basalt_fs_file_end(void);
int32_t basalt_fs_fsync(int32_t fd);
int32_t basalt_fs_frename(const char *old_path, const char *new_path);
int32_t basalt_fs_file_get_partition_free_size(const char *path, uint64_t *out);
void *basalt_fs_opendir(const char *path);
void *basalt_fs_readdir(void *handle, void *entry);
int32_t basalt_fs_get_error_number(void);

VESK_END_C

/* Commands of the file service. */
enum : uint32_t {
    FS_CMD_OPEN = 0x202,
    FS_CMD_OPENAT = 0x203,
    FS_CMD_UNLINKAT = 0x204,
    FS_CMD_FCNTL = 0x205,
    FS_CMD_CREAT = 0x206,
    FS_CMD_READ = 0x207,
    FS_CMD_WRITE = 0x208,
    FS_CMD_CLOSE = 0x209,
    FS_CMD_LSEEK = 0x20a,
    FS_CMD_UNLINK = 0x20c,
    FS_CMD_RMDIR = 0x20d,
    FS_CMD_FSTAT = 0x20e,
    FS_CMD_LSTAT = 0x20f,
    FS_CMD_MKDIR = 0x210,
    FS_CMD_TESTDIR = 0x211,
    FS_CMD_TELLDIR = 0x212,
    FS_CMD_REMOVE = 0x213,
    FS_CMD_CHOWN_CHMOD = 0x214,
    FS_CMD_FILE_END = 0x215,
    FS_CMD_FSYNC = 0x216,
    FS_CMD_FRENAME = 0x217,
    FS_CMD_PARTITION_FREE = 0x218,
    FS_CMD_OPENDIR = 0x219,
    FS_CMD_READDIR = 0x21a,
    FS_CMD_ERRNO = 0x21c,
};

enum : uint32_t {
    FS_LOG_LEVEL = 3,       /* the client's own lines */
    FS_PATH_FIELD = 256,    /* bytes of a path field */
    FS_CHUNK = 20000,       /* data bytes per read or write request */
    FS_RESULT_RSP = 8,      /* default response: [0 unread][4 i32 result] */
    FS_STATUS_BYTES = 96,   /* status record of fstat and lstat */
    FS_DIRENT_BYTES = 275,  /* directory entry of readdir */
};

/* One exchange's buffers, owned by the call that built them. */
struct fs_msg {
    uint8_t *req;
    uint8_t *rsp;
    uint32_t req_len;
    uint32_t rsp_len;
};

/* Allocates and clears both buffers and writes the command; false (nothing
 * held) when either allocation fails. */
bool fs_msg_alloc(fs_msg *m, uint32_t cmd, uint32_t req_len, uint32_t rsp_len);
void fs_msg_free(fs_msg *m);
/* Copies path into the 256-byte field at req + offset; a NULL path or one of
 * 256 characters or more is refused (the latter logged as too long). */
bool fs_msg_put_path(fs_msg *m, uint32_t offset, const char *path, const char *fn);
/* Delivers the request with the response cleared; a reply that stops short
 * of the response is no answer. Logs "FS VRS ERROR" under fn when the
 * exchange fails. */
bool fs_msg_send(fs_msg *m, const char *fn);
/* Sends, then reads the i32 result at result_offset: -1 when undelivered; a
 * negative result fetches the error number and logs errfmt (fn, line,
 * fs_errno). */
int32_t fs_msg_result(fs_msg *m, const char *fn, const char *errfmt, uint32_t result_offset);
/* Fetches the service's error number into fs_errno and returns it (-1 when
 * it cannot be fetched). */
int32_t fs_fetch_errno(void);
/* Length of text, scanning at most limit characters. */
uint32_t fs_text_len(const char *text, uint32_t limit);

#endif
