/*
 * File-service client: directory streams. The handle is the service's own
 * u32 value; the library keeps nothing about it. Neither call fetches the
 * error number.
 *
 *   opendir  [0: cmd][4: path]   -> [4: u32 handle][8: i32 result]     12 bytes
 *   readdir  [0: cmd][4: handle] -> [4: entry, 275 bytes][279: i32 result]  283 bytes
 *
 * An entry whose first 8 bytes are all zero marks the end of the directory.
 */
#include <string.h>

#include "files/file_client.h"

namespace {

constexpr uint32_t kOpendirRequest = 4 + FS_PATH_FIELD;
constexpr uint32_t kOpendirResponse = 12;
constexpr uint32_t kReaddirRequest = 8;
constexpr uint32_t kReaddirResponse = 4 + FS_DIRENT_BYTES + 4;
constexpr uint32_t kEndMarkBytes = 8;

constexpr int32_t kPathTooLongInService = -4;
constexpr int32_t kNoSuchDirectory = -3;
constexpr int32_t kInvalidArgument = -2;

}  // namespace

extern "C" {

void *basalt_fs_opendir(const char *path) {
    if (path == nullptr) {
        vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: directory path pointer is null\n", "opendir", __LINE__);
        return nullptr;
    }
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_OPENDIR, kOpendirRequest, kOpendirResponse)) return nullptr;
    uint32_t handle = 0;
    if (fs_text_len(path, FS_PATH_FIELD) >= FS_PATH_FIELD) {
        vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: Path too long\n", "opendir", __LINE__);
    } else {
        basalt_strlcpy(reinterpret_cast<char *>(m.req + 4), path, FS_PATH_FIELD);
        if (fs_msg_send(&m, "opendir")) {
            int32_t r = static_cast<int32_t>(vsup_load_le32(m.rsp + 8));
            if (r == kPathTooLongInService) {
                vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: Path too long received in client\n", "opendir",
                               __LINE__);
            } else if (r == kNoSuchDirectory) {
                vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: Dir doeasn't exist\n", "opendir", __LINE__);
            } else if (r < 0 || vsup_load_le32(m.rsp + 4) == 0) {
                // Handle 0 would read as "no directory" to every caller.
                vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: An error occurred in client\n", "opendir",
                               __LINE__);
            } else {
                handle = vsup_load_le32(m.rsp + 4);
            }
        }
    }
    fs_msg_free(&m);
    return reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
}

void *basalt_fs_readdir(void *handle, void *entry) {
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    // A handle is a u32 of the service; anything wider never came from opendir.
    if (h == 0 || static_cast<uint64_t>(h) >> 32 != 0 || entry == nullptr) {
        vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: Invalid input args. pdir: %x entry: %x\n", "readdir",
                       __LINE__, static_cast<unsigned>(h), static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry)));
        return nullptr;
    }
    fs_msg m;
    if (!fs_msg_alloc(&m, FS_CMD_READDIR, kReaddirRequest, kReaddirResponse)) return nullptr;
    vsup_store_le32(m.req + 4, static_cast<uint32_t>(h));
    void *found = nullptr;
    if (fs_msg_send(&m, "readdir")) {
        int32_t r = static_cast<int32_t>(vsup_load_le32(m.rsp + 4 + FS_DIRENT_BYTES));
        if (r == kInvalidArgument) {
            vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: Invalid argument received in client\n", "readdir",
                           __LINE__);
        } else if (r < 0) {
            vesk_log_write(FS_LOG_LEVEL, "[%s:%d] FS ERROR: An error occurred in client\n", "readdir", __LINE__);
        } else {
            bool end = true;
            for (uint32_t i = 0; i < kEndMarkBytes; ++i)
                if (m.rsp[4 + i] != 0) end = false;
            if (!end) {
                memcpy(entry, m.rsp + 4, FS_DIRENT_BYTES);
                found = entry;
            }
        }
    }
    fs_msg_free(&m);
    return found;
}

}  // extern "C"
