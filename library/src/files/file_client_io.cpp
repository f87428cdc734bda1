/*
 * File-service client: read and write, split into requests of at most
 * 20000 data bytes.
 *
 *   read   [0: cmd][4: fd][8: u32 n]                      12 bytes
 *          -> [4: data, 20000 bytes][20004: i32 result]   20008 bytes
 *   write  [0: cmd][4: fd][8: data, 20000 bytes][20008: u32 n]  20012 bytes
 *          -> [4: i32 result]                             8 bytes
 *
 * A series stops at the first answer that moves nothing; the bytes moved so
 * far are returned, or -1 when the service reported an error.
 */
#include <string.h>

#include "files/file_client.h"

namespace {

constexpr uint32_t kReadRequest = 12;
constexpr uint32_t kReadResponse = 4 + FS_CHUNK + 4;
constexpr uint32_t kWriteRequest = 8 + FS_CHUNK + 4;

}  // namespace

extern "C" {

int32_t basalt_fs_read(int32_t fd, void *buffer, int32_t count) {
    if (count <= 0 || buffer == nullptr) return 0;
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_READ, kReadRequest, kReadResponse)) return 0;
    vsup_store_le32(m.req + 4, static_cast<uint32_t>(fd));

    uint8_t *out = static_cast<uint8_t *>(buffer);
    const uint32_t want = static_cast<uint32_t>(count);
    uint32_t total = 0;
    int32_t result = 0;
    while (total < want) {
        uint32_t n = want - total < FS_CHUNK ? want - total : FS_CHUNK;
        vsup_store_le32(m.req + 8, n);
        if (!fs_msg_send(&m, "read")) break;
        int32_t t = static_cast<int32_t>(vsup_load_le32(m.rsp + 4 + FS_CHUNK));
        if (t < 0) {
            int32_t err = fs_fetch_errno();
            vesk_log_write(FS_LOG_LEVEL, "[%s:%d] READ error number %d\n", "read", __LINE__, err);
            result = -1;
            break;
        }
        // Nothing more, or more than was asked for: nothing of it is taken.
        if (t == 0 || static_cast<uint32_t>(t) > n) break;
        memcpy(out + total, m.rsp + 4, static_cast<uint32_t>(t));
        total += static_cast<uint32_t>(t);
    }
    fs_msg_free(&m);
    return result < 0 ? -1 : static_cast<int32_t>(total);
}

int32_t basalt_fs_write(int32_t fd, const void *buffer, int32_t count) {
    if (fd < 0 || buffer == nullptr || count <= 0) {
        vesk_log_write(VESK_LOG_ERROR, "%s", "write: invalid args");
        return 0;
    }
    fs_msg m;
    m.req = static_cast<uint8_t *>(vesk_malloc(kWriteRequest));
    if (m.req == nullptr) {
        vesk_log_write(VESK_LOG_ERROR, "write: vesk_malloc req=%d", 0);
        return 0;
    }
    m.rsp = static_cast<uint8_t *>(vesk_malloc(FS_RESULT_RSP));
    if (m.rsp == nullptr) {
        vesk_free(m.req);
        vesk_log_write(VESK_LOG_ERROR, "write: vesk_malloc rsp=%d", 0);
        return 0;
    }
    m.req_len = kWriteRequest;
    m.rsp_len = FS_RESULT_RSP;
    memset(m.req, 0, kWriteRequest);
    vsup_store_le32(m.req, FS_CMD_WRITE);
    vsup_store_le32(m.req + 4, static_cast<uint32_t>(fd));

    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    uint32_t remaining = static_cast<uint32_t>(count);
    uint32_t total = 0;
    int32_t result = 0;
    while (remaining > 0) {
        uint32_t n = remaining < FS_CHUNK ? remaining : FS_CHUNK;
        memcpy(m.req + 8, in + total, n);
        memset(m.req + 8 + n, 0, FS_CHUNK - n);
        vsup_store_le32(m.req + 8 + FS_CHUNK, n);
        memset(m.rsp, 0, m.rsp_len);
        uint32_t reply_len = 0;
        int32_t road = vesk_request_service_sized(VESK_LISTENER_FS, m.req, m.req_len, m.rsp, m.rsp_len, &reply_len);
        if (road == 0 && reply_len < m.rsp_len) road = 1;  // no result word, no answer
        if (road != 0) {
            vesk_log_write(FS_LOG_LEVEL, "[%s:%d] write: VESK Request Service ERROR %d\n", "write", __LINE__, road);
            break;
        }
        int32_t t = static_cast<int32_t>(vsup_load_le32(m.rsp + 4));
        if (t < 0) {
            int32_t err = fs_fetch_errno();
            vesk_log_write(FS_LOG_LEVEL, "[%s:%d] WRITE error number %d\n", "write", __LINE__, err);
            result = -1;
            break;
        }
        if (t == 0) break;
        // The service cannot have written more than it was given.
        uint32_t written = static_cast<uint32_t>(t) < n ? static_cast<uint32_t>(t) : n;
        total += written;
        remaining -= written;
    }
    fs_msg_free(&m);
    return result < 0 ? -1 : static_cast<int32_t>(total);
}

}  // extern "C"
