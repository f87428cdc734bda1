/*
 * The store's bottom layer: whole byte ranges of named files moved to and
 * from the normal world through the file listener (0x7000), and the paths
 * of the store's files. Reads and writes go out in chunks of at most
 * 512000 bytes; the backup flag travels in the first chunk of a write only.
 * Listener answers map onto result codes: status 2 is ITEM_NOT_FOUND, any
 * other failure STORAGE_NOT_AVAILABLE. A count above what was asked or
 * sent is a failure, never a success.
 */
#include "gp_internal.h"

namespace {

// Turns reads, writes, removals and renames into little-endian requests to the file listener and
// its replies into result codes. The public functions check the arguments, an internal exchange
// function fills and sends the request, and map_result translates the status. Reads and writes
// share gpFileMove, which can succeed with fewer bytes than asked, so callers must compare the
// count. Paths are built from a root that is loaded on first use and kept in g_root until
// gpFileIO_Forget_Root.
constexpr char kRootProperty[] = "basalt_gppo_root_path";
constexpr char kDefaultRoot[] = "/persist/data/";
constexpr uint32_t kRootBuffer = 40;
constexpr uint32_t kRootMinSize = 11;  // a root of at least one character
// The copy takes size - 10 bytes from position 9 on. A size of 41 thus copies 31 bytes, 9 to 39,
// which ends exactly at the end of the 40-byte buffer; a larger limit would read past it.
constexpr uint32_t kRootMaxSize = 41;
constexpr uint32_t kRootTextAt = 9;    // the value text without its first character
constexpr uint32_t kPathMax = 128;
constexpr int32_t kExchangeFailed = -1;
constexpr int32_t kCountTooLarge = -2;

// Tells whether g_root is valid; clearing it makes the next path built load the root again.
uint8_t g_root_done;
char g_root[GP_PATH_SIZE];

void load_root() {
    uint8_t value[kRootBuffer];
    uint32_t size = 0;
    mem_fill(value, 0, sizeof value);
    int32_t r = vesk_cfg_getpropval(kRootProperty, sizeof kRootProperty, value, sizeof value, &size);
    // An empty root counts as a missing one.
    if (r != 0 || size < kRootMinSize || size > kRootMaxSize) {
        if (r != 0)
            vesk_log_printf(VESK_LOG_ERROR, "Error: vesk_cfg_getpropval in %s failed for %s, ret_size = %d",
                            "gpCommon_Get_File_Path", kRootProperty, (int)size);
        vesk_strlcpy(g_root, kDefaultRoot, sizeof g_root);
    } else {
        mem_fill(g_root, 0, sizeof g_root);
        // The limit of one byte less than the buffer, on top of the zero fill, keeps a terminator
        // behind the text.
        memcpy_bounded(g_root, sizeof g_root - 1, value + kRootTextAt, size - 10);
    }
    // Set for the default root too, so a failed lookup is not repeated for each path.
    g_root_done = 1;
}

// Accepts up to 128 characters. The scan stops at 129, so an unterminated string is not followed
// any further.
bool path_ok(const char *path) { return path != nullptr && vesk_strnlen(path, kPathMax + 1) <= kPathMax; }

// The internal codes -1 and -2 take the last branch, together with any listener status other than
// 0 and 2.
TEE_Result map_result(int32_t r) {
    if (r == 0) return TEE_SUCCESS;
    if (r == (int32_t)GPFILE_STATUS_NO_FILE) return TEE_ERROR_ITEM_NOT_FOUND;
    return TEE_ERROR_STORAGE_NOT_AVAILABLE;
}

// The whole field is cleared first, so no stale memory behind the path leaves with the request.
void put_path(uint8_t *field, const char *path) {
    mem_fill(field, 0, GPFILE_PATH_FIELD);
    vesk_strlcpy(reinterpret_cast<char *>(field), path, GPFILE_PATH_FIELD);
}

// One read or write of a whole byte range, in chunks of at most K bytes:
// the backup flag rides in the first chunk of a write only, and a count
// above the chunk asked or sent is a failure.
int32_t gpFileMove(bool write, const char *path, uint8_t *buffer, uint32_t len, uint32_t offset, uint8_t backup,
                   uint32_t *count) {
    // Both buffers are sized for the largest chunk and reused. A length of 1200000 goes out as
    // 512000, 512000 and 176000 bytes; the last request keeps its full size, and its length field
    // tells how much of it counts.
    const uint32_t k = gp_min_u32(len, GPFILE_CHUNK);
    const uint32_t req_len = write ? k + GPFILE_WRITE_HEAD : GPFILE_READ_REQUEST;
    const uint32_t rsp_len = write ? GPFILE_DATA_REPLY_HEAD : k + GPFILE_DATA_REPLY_HEAD;
    uint8_t *req = static_cast<uint8_t *>(malloc(req_len));
    uint8_t *rsp = static_cast<uint8_t *>(malloc(rsp_len));
    if (req == nullptr || rsp == nullptr) {
        free(req);
        free(rsp);
        GP_LOG_RC(0);
        return kExchangeFailed;
    }
    *count = 0;
    int32_t rc = 0;
    uint32_t done = 0, moved = 0;
    do {
        // A next chunk that would start beyond 2^32 - 1 ends the transfer. Bytes have been moved
        // by then, so the result is success with a short count.
        if ((uint64_t)offset + done > 0xFFFFFFFFull || done > len) {
            rc = done == 0 ? kExchangeFailed : 0;
            break;
        }
        const uint32_t chunk = gp_min_u32(len - done, k);
        vsup_store_le32(req, write ? GPFILE_CMD_WRITE : GPFILE_CMD_READ);
        put_path(req + 4, path);
        vsup_store_le32(req + 260, offset + done);
        vsup_store_le32(req + 264, chunk);
        if (write) {
            vsup_store_le32(req + 268, done == 0 ? backup : 0);
            memcpy_bounded(req + GPFILE_WRITE_HEAD, k, buffer + done, chunk);
        }
        // A nonzero return means the exchange itself failed; the listener's own verdict on the
        // file operation is the status word in the reply.
        if (vesk_request_service(VESK_LISTENER_GPFILE, req, req_len, rsp, rsp_len) != 0) {
            rc = kExchangeFailed;
            break;
        }
        const uint32_t status = vsup_load_le32(rsp + 4);
        if (status != 0) {
            rc = (int32_t)status;
            break;
        }
        moved = vsup_load_le32(rsp + 8);
        // This has to come before the copy and the addition: a count above the chunk would read
        // past the reply data and push done beyond len.
        if (moved > chunk) {
            rc = kCountTooLarge;
            break;
        }
        if (!write) memcpy_bounded(buffer + done, len - done, rsp + GPFILE_DATA_REPLY_HEAD, moved);
        // A short answer is continued, not failed: if 100000 of 512000 bytes arrive, the next
        // request starts 100000 further on. An answer of 0 ends the loop, as at the end of a file,
        // with success and the count so far. If a later chunk fails, count still holds the bytes
        // moved before it.
        done += moved;
        *count = done;
    } while (moved != 0 && done < len);
    free(req);
    free(rsp);
    return rc;
}

int32_t gpFileRead(const char *path, uint8_t *buffer, uint32_t len, uint32_t offset, uint32_t *count) {
    return gpFileMove(false, path, buffer, len, offset, 0, count);
}

// The cast only fits the shared signature; in the write direction gpFileMove reads from the buffer
// and does not change it.
int32_t gpFileWrite(const char *path, const uint8_t *data, uint32_t len, uint32_t offset, uint8_t backup,
                    uint32_t *count) {
    return gpFileMove(true, path, const_cast<uint8_t *>(data), len, offset, backup, count);
}

// Returns the raw listener status, or -1 if the exchange failed, for map_result to translate.
int32_t gpFileRemove(const char *path) {
    uint8_t req[GPFILE_REMOVE_REQUEST], rsp[GPFILE_STATUS_REPLY];
    mem_fill(rsp, 0, sizeof rsp);
    vsup_store_le32(req, GPFILE_CMD_REMOVE);
    put_path(req + 4, path);
    if (vesk_request_service(VESK_LISTENER_GPFILE, req, sizeof req, rsp, sizeof rsp) != 0) return kExchangeFailed;
    return (int32_t)vsup_load_le32(rsp + 4);
}

int32_t gpFileRename(const char *old_path, const char *new_path) {
    uint8_t req[GPFILE_RENAME_REQUEST], rsp[GPFILE_STATUS_REPLY];
    mem_fill(rsp, 0, sizeof rsp);
    vsup_store_le32(req, GPFILE_CMD_RENAME);
    put_path(req + 4, old_path);
    // The new path follows the old one's 256-byte field, which starts at 4.
    put_path(req + 260, new_path);
    if (vesk_request_service(VESK_LISTENER_GPFILE, req, sizeof req, rsp, sizeof rsp) != 0) return kExchangeFailed;
    return (int32_t)vsup_load_le32(rsp + 4);
}

// The mapping of each exchange, logged under the exchange's own name.
TEE_Result fileIO_Map(const char *name, int line, int32_t r) { return gp_passed(name, line, map_result(r)); }

// These are macros so that __LINE__ is the line of the calling function; as plain functions they
// would log one fixed line.
#define fileIO_Read_Data(r) fileIO_Map("fileIO_Read_Data", __LINE__, (r))
#define fileIO_Write_Data(r) fileIO_Map("fileIO_Write_Data", __LINE__, (r))
#define fileIO_Remove_Data(r) fileIO_Map("fileIO_Remove_Data", __LINE__, (r))
#define fileIO_Rename_Data(r) fileIO_Map("fileIO_Rename_Data", __LINE__, (r))

}  // namespace

// Joins root, application name and file name: the default root with "app" and "file" gives
// "/persist/data/app/file". The buffer must have room for the whole path, since strlcat cuts
// without an error.
TEE_Result gpCommon_Get_File_Path(const gp_object_record *rec, const char *file_name, char *out, uint32_t size) {
    if (rec == nullptr || file_name == nullptr || out == nullptr || size == 0) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    // The appends below look for the end of the string already in out, so it has to start empty.
    mem_fill(out, 0, size);
    if (!g_root_done) load_root();
    vesk_strlcat(out, g_root, size);
    vesk_strlcat(out, rec->app_name, size);
    vesk_strlcat(out, "/", size);
    vesk_strlcat(out, file_name, size);
    return TEE_SUCCESS;
}

// The path and out must be different buffers, because out is cleared before the path is copied.
TEE_Result gpCommon_Get_Backup_Path(const char *path, char *out, uint32_t size) {
    if (path == nullptr || out == nullptr || size == 0) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    mem_fill(out, 0, size);
    vesk_strlcpy(out, path, size);
    vesk_strlcat(out, ".bak", size);
    return TEE_SUCCESS;
}

// Only the flag is cleared; paths built earlier keep the old root.
void gpFileIO_Forget_Root(void) { g_root_done = 0; }

// Success does not mean that len bytes arrived: a file that ends early gives a smaller count. A
// length of 0 is refused.
TEE_Result gpFileIO_Read_File(gp_object_record *rec, const char *path, void *buffer, uint32_t len, uint32_t offset,
                              uint32_t *count) {
    (void)rec;
    if (!path_ok(path) || buffer == nullptr || count == nullptr || len == 0) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    const TEE_Result rc = fileIO_Read_Data(gpFileRead(path, static_cast<uint8_t *>(buffer), len, offset, count));
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result gpFileIO_Write_File(gp_object_record *rec, const char *path, const void *data, uint32_t len,
                               uint32_t offset, uint32_t *count) {
    if (!path_ok(path) || data == nullptr || count == nullptr || len == 0) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    // Without a record the write carries no backup request. The flag is only read here; clearing
    // it after the write is up to the caller.
    const uint8_t backup = rec != nullptr ? rec->backup : 0;
    const TEE_Result rc =
        fileIO_Write_Data(gpFileWrite(path, static_cast<const uint8_t *>(data), len, offset, backup, count));
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result gpFileIO_Remove_File(gp_object_record *rec, const char *path) {
    (void)rec;
    if (!path_ok(path)) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    // A file that does not exist gives ITEM_NOT_FOUND, so a caller can tell it from a storage
    // failure.
    const TEE_Result rc = fileIO_Remove_Data(gpFileRemove(path));
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result gpFileIO_Rename_File(gp_object_record *rec, const char *old_path, const char *new_path) {
    (void)rec;
    // Both names are checked before anything is sent, so a bad new name leaves the old file
    // untouched.
    if (!path_ok(old_path) || !path_ok(new_path)) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    const TEE_Result rc = fileIO_Rename_Data(gpFileRename(old_path, new_path));
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}
