/*
 * File-service client: the calls that name a file by its path.
 *
 *   unlink rmdir testdir telldir remove  [0: cmd][4: path]                  260 bytes
 *   open creat mkdir                     [0: cmd][4: path][260: u32]        264 bytes
 *   openat unlinkat                      [0: cmd][4: dirfd][8: path][264: flags] 268 bytes
 *   lstat                                [0: cmd][4: path] -> [4: 96-byte status][100: i32 result]
 *   frename                              [0: cmd][4: old][260: new]         516 bytes
 *   file_get_partition_free_size         [0: cmd][4: partition name] -> [4: u64 free][12: i32 result]
 *   file_dir_chown_chmod                 [0: cmd] then four {text[256], u32 len} at 4, 264, 524, 784,
 *                                        [1044: selector]                   1048 bytes
 * Every other response is [0: unread][4: i32 result].
 */
#include <string.h>

#include "files/file_client.h"

namespace {

constexpr uint32_t kPathRequest = 4 + FS_PATH_FIELD;
constexpr uint32_t kPathWordRequest = kPathRequest + 4;
constexpr uint32_t kDirPathRequest = 4 + 4 + FS_PATH_FIELD + 4;
constexpr uint32_t kRenameRequest = 4 + 2 * FS_PATH_FIELD;
constexpr uint32_t kChownRequest = 1048;
constexpr uint32_t kChownTexts = 4;
constexpr uint32_t kChownStride = FS_PATH_FIELD + 4;
constexpr uint32_t kChownSelectorOffset = 1044;
constexpr uint32_t kChownMaxSelector = 64;
constexpr uint32_t kChownMaxLen = 255;
constexpr uint32_t kPartitionResponse = 16;

// [0: cmd][4: path]
int32_t path_call(uint32_t cmd, const char *path, const char *fn, const char *errfmt) {
    fs_msg m;
    if (!fs_msg_alloc(&m, cmd, kPathRequest, FS_RESULT_RSP)) return -1;
    int32_t r = -1;
    if (fs_msg_put_path(&m, 4, path, fn)) r = fs_msg_result(&m, fn, errfmt, 4);
    fs_msg_free(&m);
    return r;
}

// [0: cmd][4: path][260: word]
int32_t path_word_call(uint32_t cmd, const char *path, uint32_t word, const char *fn, const char *errfmt) {
    fs_msg m;
    if (!fs_msg_alloc(&m, cmd, kPathWordRequest, FS_RESULT_RSP)) return -1;
    int32_t r = -1;
    if (fs_msg_put_path(&m, 4, path, fn)) {
        vsup_store_le32(m.req + 4 + FS_PATH_FIELD, word);
        r = fs_msg_result(&m, fn, errfmt, 4);
    }
    fs_msg_free(&m);
    return r;
}

// [0: cmd][4: dirfd][8: path][264: flags]
int32_t dir_path_call(uint32_t cmd, int32_t dirfd, const char *path, uint32_t flags, const char *fn,
                      const char *errfmt) {
    fs_msg m;
    if (!fs_msg_alloc(&m, cmd, kDirPathRequest, FS_RESULT_RSP)) return -1;
    int32_t r = -1;
    if (fs_msg_put_path(&m, 8, path, fn)) {
        vsup_store_le32(m.req + 4, static_cast<uint32_t>(dirfd));
        vsup_store_le32(m.req + 8 + FS_PATH_FIELD, flags);
        r = fs_msg_result(&m, fn, errfmt, 4);
    }
    fs_msg_free(&m);
    return r;
}

}  // namespace

extern "C" {

int32_t basalt_fs_open(const char *path, uint32_t flags, ...) {
    // A creating open's mode is not sent; the service picks it.
    return path_word_call(FS_CMD_OPEN, path, flags, "open", "[%s:%d] OPEN error number %d\n");
}

int32_t basalt_fs_openat(int32_t dirfd, const char *path, uint32_t flags, ...) {
    return dir_path_call(FS_CMD_OPENAT, dirfd, path, flags, "openat", "[%s:%d] OPENAT error number %d\n");
}

int32_t basalt_fs_unlinkat(int32_t dirfd, const char *path, uint32_t flags) {
    return dir_path_call(FS_CMD_UNLINKAT, dirfd, path, flags, "unlinkat", "[%s:%d] UNLINKAT error number %d\n");
}

int32_t basalt_fs_creat(const char *path, uint32_t mode) {
    return path_word_call(FS_CMD_CREAT, path, mode, "creat", "[%s:%d] CREAT error number %d\n");
}

int32_t basalt_fs_mkdir(const char *path, uint32_t mode) {
    return path_word_call(FS_CMD_MKDIR, path, mode, "mkdir", "[%s:%d] MKDIR error number %d\n");
}

int32_t basalt_fs_unlink(const char *path) {
    return path_call(FS_CMD_UNLINK, path, "unlink", "[%s:%d] UNLINK error number %d\n");
}

int32_t basalt_fs_rmdir(const char *path) {
    return path_call(FS_CMD_RMDIR, path, "rmdir", "[%s:%d] RMDIR error number %d\n");
}

int32_t basalt_fs_testdir(const char *path) {
    return path_call(FS_CMD_TESTDIR, path, "testdir", "[%s:%d] TESTDIR error number %d\n");
}

int32_t basalt_fs_telldir(const char *path) {
    return path_call(FS_CMD_TELLDIR, path, "telldir", "[%s:%d] TELLDIR error number %d\n");
}

int32_t basalt_fs_remove(const char *path) {
    return path_call(FS_CMD_REMOVE, path, "remove", "[%s:%d] REMOVE error number %d\n");
}

int32_t basalt_fs_lstat(const char *path, void *status) {
    if (status == nullptr) return -1;
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_LSTAT, kPathRequest, 4 + FS_STATUS_BYTES + 4)) return -1;
    int32_t r = -1;
    if (fs_msg_put_path(&m, 4, path, "lstat") && fs_msg_send(&m, "lstat")) {
        // The record is passed on whatever the result says.
        memcpy(status, m.rsp + 4, FS_STATUS_BYTES);
        r = static_cast<int32_t>(vsup_load_le32(m.rsp + 4 + FS_STATUS_BYTES));
        if (r < 0) {
            int32_t err = fs_fetch_errno();
            vesk_log_write(FS_LOG_LEVEL, "[%s:%d] LSTAT error number %d\n", "lstat", __LINE__, err);
        }
    }
    fs_msg_free(&m);
    return r;
}

int32_t basalt_fs_frename(const char *old_path, const char *new_path) {
    if (old_path == nullptr || new_path == nullptr) {
        vesk_log_write(VESK_LOG_ERROR, "FS ERROR in frename Invalid input args oldfilename: %x newfilename: %x",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(old_path)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(new_path)));
        return -1;
    }
    if (fs_text_len(old_path, FS_PATH_FIELD) >= FS_PATH_FIELD) {
        vesk_log_write(VESK_LOG_ERROR, "%s", "FS ERROR in frename old file name too long");
        return -1;
    }
    if (fs_text_len(new_path, FS_PATH_FIELD) >= FS_PATH_FIELD) {
        vesk_log_write(VESK_LOG_ERROR, "%s", "FS ERROR in frename new file name too long");
        return -1;
    }
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_FRENAME, kRenameRequest, FS_RESULT_RSP)) return -1;
    int32_t r = -1;
    if (fs_msg_put_path(&m, 4, old_path, "frename") && fs_msg_put_path(&m, 4 + FS_PATH_FIELD, new_path, "frename"))
        r = fs_msg_result(&m, "frename", "[%s:%d] FRENAME error number %d\n", 4);
    fs_msg_free(&m);
    return r;
}

int32_t basalt_fs_file_get_partition_free_size(const char *path, uint64_t *out) {
    if (path == nullptr || out == nullptr || path[0] != '/') return -1;
    if (fs_text_len(path, FS_PATH_FIELD + 1) > FS_PATH_FIELD) return -1;
    // The partition is the first component: after the leading '/', up to the next one.
    uint32_t name_len = 0;
    while (path[1 + name_len] != '\0' && path[1 + name_len] != '/') ++name_len;

    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_PARTITION_FREE, kPathRequest, kPartitionResponse)) return -1;
    memcpy(m.req + 4, path + 1, name_len);  // at most 255 characters, the field stays terminated
    int32_t r = fs_msg_result(&m, "file_get_partition_free_size", "[%s:%d] FILE_PARTITION error number %d\n", 12);
    if (r == 0) {
        *out = vsup_load_le64(m.rsp + 4);
    }
    fs_msg_free(&m);
    return r;
}

int32_t basalt_fs_file_dir_chown_chmod(const char *text1, uint32_t len1, const char *text2, uint32_t len2,
                                       const char *text3, uint32_t len3, const char *text4, uint32_t len4,
                                       uint32_t selector) {
    const char *texts[kChownTexts] = {text1, text2, text3, text4};
    const uint32_t lens[kChownTexts] = {len1, len2, len3, len4};
    if (selector > kChownMaxSelector) return -1;
    for (uint32_t i = 0; i < kChownTexts; ++i) {
        if (texts[i] == nullptr || lens[i] == 0 || lens[i] > kChownMaxLen) return -1;
        // A length must describe the text it comes with, not what lies past it.
        if (fs_text_len(texts[i], lens[i]) < lens[i]) return -1;
    }

    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_CHOWN_CHMOD, kChownRequest, FS_RESULT_RSP)) return -1;
    int32_t r = -1;
    bool fits = true;
    for (uint32_t i = 0; i < kChownTexts && fits; ++i) {
        uint8_t *field = m.req + 4 + i * kChownStride;
        // Exactly 256 characters still travel, cut to 255.
        if (fs_text_len(texts[i], FS_PATH_FIELD + 1) > FS_PATH_FIELD) {
            fits = false;
        } else {
            basalt_strlcpy(reinterpret_cast<char *>(field), texts[i], FS_PATH_FIELD);
            vsup_store_le32(field + FS_PATH_FIELD, lens[i]);
        }
    }
    if (fits) {
        vsup_store_le32(m.req + kChownSelectorOffset, selector);
        r = fs_msg_result(&m, "file_dir_chown_chmod", "[%s:%d] file_dir_chown_chmod error number %d\n", 4);
    }
    fs_msg_free(&m);
    return r;
}

}  // extern "C"
