/*
 * File-service client: the exchange every call shares, the error-number
 * fetch behind fs_errno, and the calls on a descriptor alone (close, fcntl,
 * lseek, fsync, fstat, file_end).
 *
 *   error-number fetch  [0: 0x21c]                      -> [4: i32 errno]
 *   close / fsync       [0: cmd][4: fd]                 -> [4: i32 result]
 *   fcntl               [0: cmd][4: fd][8: fcntl cmd]   -> [4: i32 result]
 *   lseek               [0: cmd][4: fd][8: off][12: whence] -> [4: i32 result]
 *   fstat               [0: cmd][4: fd] -> [4: 96-byte status][100: i32 result]
 *   file_end            [0: cmd]                        -> [4: i32 result]
 */
#include <string.h>

#include "files/file_client.h"

namespace {

constexpr uint32_t kErrnoRequest = 4;

}  // namespace

uint32_t fs_text_len(const char *text, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

bool fs_msg_alloc(fs_msg *m, uint32_t cmd, uint32_t req_len, uint32_t rsp_len) {
    m->req_len = req_len;
    m->rsp_len = rsp_len;
    m->rsp = nullptr;
    m->req = static_cast<uint8_t *>(vesk_malloc(req_len));
    if (m->req == nullptr) return false;
    m->rsp = static_cast<uint8_t *>(vesk_malloc(rsp_len));
    if (m->rsp == nullptr) {
        vesk_free(m->req);
        m->req = nullptr;
        return false;
    }
    memset(m->req, 0, req_len);
    memset(m->rsp, 0, rsp_len);
    vsup_store_le32(m->req, cmd);
    return true;
}

void fs_msg_free(fs_msg *m) {
    vesk_free(m->req);
    vesk_free(m->rsp);
    m->req = nullptr;
    m->rsp = nullptr;
}

bool fs_msg_put_path(fs_msg *m, uint32_t offset, const char *path, const char *fn) {
    if (path == nullptr) return false;
    // Scan no further than the field can tell: 256 characters is already too long.
    if (fs_text_len(path, FS_PATH_FIELD) >= FS_PATH_FIELD) {
        vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: Path to long.\n", fn, __LINE__);
        return false;
    }
    basalt_strlcpy(reinterpret_cast<char *>(m->req + offset), path, FS_PATH_FIELD);
    return true;
}

bool fs_msg_send(fs_msg *m, const char *fn) {
    memset(m->rsp, 0, m->rsp_len);
    uint32_t reply_len = 0;
    int32_t r = vesk_request_service_sized(VESK_LISTENER_FS, m->req, m->req_len, m->rsp, m->rsp_len, &reply_len);
    // A reply short of its result word would read as a result of 0.
    if (r == 0 && reply_len < m->rsp_len) r = 1;
    if (r != 0) {
        vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS VRS ERROR %d\n", fn, __LINE__, r);
        return false;
    }
    return true;
}

int32_t fs_fetch_errno(void) {
    int32_t err = -1;
    fs_msg m;
    if (fs_msg_alloc(&m, FS_CMD_ERRNO, kErrnoRequest, FS_RESULT_RSP)) {
        if (fs_msg_send(&m, "get_errno_from_ns")) err = static_cast<int32_t>(vsup_load_le32(m.rsp + 4));
        fs_msg_free(&m);
    }
    vesk_thread_context *t = vesk_read_thread_pointer();
    if (t != nullptr) t->fs_errno = err;
    return err;
}

int32_t fs_msg_result(fs_msg *m, const char *fn, const char *errfmt, uint32_t result_offset) {
    if (!fs_msg_send(m, fn)) return -1;
    int32_t result = static_cast<int32_t>(vsup_load_le32(m->rsp + result_offset));
    if (result >= 0) return result;
    int32_t err = fs_fetch_errno();
    vesk_log_write(FS_LOG_LEVEL, errfmt, fn, __LINE__, err);
    return result;
}

namespace {

// close and fsync: [0: cmd][4: fd].
int32_t fd_call(uint32_t cmd, int32_t fd, const char *fn, const char *errfmt) {
    fs_msg m;
    if (!fs_msg_alloc(&m, cmd, 8, FS_RESULT_RSP)) return -1;
    vsup_store_le32(m.req + 4, static_cast<uint32_t>(fd));
    int32_t r = fs_msg_result(&m, fn, errfmt, 4);
    fs_msg_free(&m);
    return r;
}

}  // namespace

extern "C" {

int32_t basalt_fs_get_error_number(void) {
    vesk_thread_context *t = vesk_read_thread_pointer();
    int32_t err = t != nullptr ? t->fs_errno : -1;
    vesk_log_write(FS_LOG_LEVEL, "[%s:%d] error number IS %d\n", "get_error_number", __LINE__, err);
    return err;
}

int32_t basalt_fs_close(int32_t fd) { return fd_call(FS_CMD_CLOSE, fd, "close", "[%s:%d] CLOSE error number %d\n"); }

int32_t basalt_fs_fsync(int32_t fd) { return fd_call(FS_CMD_FSYNC, fd, "fsync", "[%s:%d] FSYNC error number %d\n"); }

int32_t basalt_fs_fcntl(int32_t fd, int32_t cmd, ...) {
    // The third argument stays here: the service is not told of it.
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_FCNTL, 12, FS_RESULT_RSP)) return -1;
    vsup_store_le32(m.req + 4, static_cast<uint32_t>(fd));
    vsup_store_le32(m.req + 8, static_cast<uint32_t>(cmd));
    int32_t r = fs_msg_result(&m, "fcntl", "[%s:%d] FCNTL error number %d\n", 4);
    fs_msg_free(&m);
    return r;
}

int32_t basalt_fs_lseek(int32_t fd, int32_t offset, int32_t whence) {
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_LSEEK, 16, FS_RESULT_RSP)) return -1;
    vsup_store_le32(m.req + 4, static_cast<uint32_t>(fd));
    vsup_store_le32(m.req + 8, static_cast<uint32_t>(offset));
    vsup_store_le32(m.req + 12, static_cast<uint32_t>(whence));
    int32_t r = fs_msg_result(&m, "lseek", "[%s:%d] LSEEK error number %d\n", 4);
    fs_msg_free(&m);
    return r;
}

int32_t basalt_fs_fstat(int32_t fd, void *status) {
    if (status == nullptr) return -1;
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_FSTAT, 8, 4 + FS_STATUS_BYTES + 4)) return -1;
    vsup_store_le32(m.req + 4, static_cast<uint32_t>(fd));
    int32_t r = -1;
    if (fs_msg_send(&m, "fstat")) {
        // The record is passed on whatever the result says.
        memcpy(status, m.rsp + 4, FS_STATUS_BYTES);
        r = static_cast<int32_t>(vsup_load_le32(m.rsp + 4 + FS_STATUS_BYTES));
        if (r < 0) {
            int32_t err = fs_fetch_errno();
            vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FSTAT error number %d\n", "fstat", __LINE__, err);
        }
    }
    fs_msg_free(&m);
    return r;
}

int32_t basalt_fs_file_end(void) {
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_FILE_END, 4, FS_RESULT_RSP)) return -1;
    int32_t r = fs_msg_result(&m, "file_end", "[%s:%d] FILE_END error number %d\n", 4);
    fs_msg_free(&m);
    return r;
}

}  // extern "C"
