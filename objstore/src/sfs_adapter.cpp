/*
 * The file-like adapter both applications keep their secrets through. A
 * "path" is only the ID of a persistent object in the application's private
 * storage; a descriptor is an int holding the object's handle (0: nothing
 * open). After a failed persistent-object call the adapter keeps a small
 * error number for vesk_sfs_error.
 */
#include "gp_internal.h"

namespace {

constexpr int kOpenAccessMask = 0x3;
constexpr int kReadWrite = 0x2;
constexpr int kWriteOnly = 0x1;
constexpr int32_t kPositionMax = 0x7FFFFFFF;

int sfs_last_error;

void note_failure(TEE_Result rc) {
    switch (rc) {
    case TEE_ERROR_OUT_OF_MEMORY: sfs_last_error = 3; break;
    case TEE_ERROR_STORAGE_NOT_AVAILABLE: sfs_last_error = 4; break;
    case TEE_ERROR_ITEM_NOT_FOUND: sfs_last_error = 5; break;
    case TEE_ERROR_CORRUPT_OBJECT: sfs_last_error = 9; break;
    default: sfs_last_error = 0; break;
    }
}

TEE_ObjectHandle handle_of(sfs_fd fd) { return reinterpret_cast<TEE_ObjectHandle>((uintptr_t)(uint32_t)fd); }

uint32_t access_of(int flags) {
    if (flags & kReadWrite)
        return TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_ACCESS_WRITE_META;
    if (flags & kWriteOnly) return TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_ACCESS_WRITE_META;
    return TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE_META;
}

uint32_t id_length(const char *path) {
    return path != nullptr ? (uint32_t)vesk_strnlen(path, TEE_OBJECT_ID_MAX_LEN + 1) : 0;
}

// A failure the adapter reports with the persistent-object call's code.
void failed(const char *name, int line, TEE_Result rc) {
    note_failure(rc);
    vesk_log_printf(VESK_LOG_ERROR, "%s:%d retvalue=[0x%x]", name, line, (unsigned)rc);
}

#define SFS_FAILED(rc) failed(__func__, __LINE__, (rc))

}  // namespace

static_assert(sizeof(sfs_fd) >= sizeof(TEE_ObjectHandle), "a descriptor holds a handle");

sfs_fd vesk_sfs_open(const char *path, int flags) {
    const uint32_t len = id_length(path);
    const uint32_t access = access_of(flags & kOpenAccessMask);
    TEE_ObjectHandle h = nullptr;
    TEE_Result rc = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, path, len, access, &h);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND && (flags & VESK_SFS_O_CREAT))
        rc = TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, path, len, access, nullptr, nullptr, 0, &h);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return 0;
    }
    if (flags & VESK_SFS_O_TRUNC) rc = TEE_TruncateObjectData(h, 0);
    if (rc == TEE_SUCCESS && (flags & VESK_SFS_O_APPEND)) rc = TEE_SeekObjectData(h, 0, TEE_DATA_SEEK_END);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        gpCommon_Close_Object(h);
        return 0;
    }
    return (sfs_fd)(uintptr_t)h;
}

int vesk_sfs_read(sfs_fd fd, void *buffer, int length) {
    if (length < 0) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return -1;
    }
    uint32_t count = 0;
    const TEE_Result rc = TEE_ReadObjectData(handle_of(fd), buffer, length, &count);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return -1;
    }
    return (int)count;
}

int vesk_sfs_write(sfs_fd fd, const void *data, int length) {
    if (length < 0) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return -1;
    }
    const TEE_Result rc = TEE_WriteObjectData(handle_of(fd), data, length);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return -1;
    }
    return length;
}

int vesk_sfs_replace(sfs_fd fd, const void *data, int length) {
    if (length <= 0) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return -1;
    }
    const TEE_Result rc = gpPersistent_Replace_Data(handle_of(fd), data, length);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return -1;
    }
    return length;
}

int vesk_sfs_seek(sfs_fd fd, int offset, int whence) {
    if (whence < 0 || whence > 2) {
        GP_LOG_RC(0);
        return -1;
    }
    TEE_ObjectHandle h = handle_of(fd);
    TEE_ObjectInfo info;
    TEE_Result rc = gpCommon_Get_Object_Info(h, &info);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return -1;
    }
    // The position is given back as an int: a result past INT32_MAX is refused.
    const int64_t base = whence == 0 ? 0 : whence == 1 ? (int64_t)info.dataPosition : (int64_t)info.dataSize;
    if (base + offset > kPositionMax) {
        GP_LOG_RC(TEE_ERROR_OVERFLOW);
        return -1;
    }
    rc = TEE_SeekObjectData(h, offset, (uint32_t)whence);
    if (rc == TEE_SUCCESS) rc = gpCommon_Get_Object_Info(h, &info);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return -1;
    }
    return (int)info.dataPosition;
}

int vesk_sfs_getSize(sfs_fd fd, uint32_t *size) {
    if (size == nullptr) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return 1;
    }
    TEE_ObjectInfo info;
    const TEE_Result rc = gpCommon_Get_Object_Info(handle_of(fd), &info);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return 1;
    }
    *size = info.dataSize;
    return 0;
}

int vesk_sfs_close(sfs_fd fd) {
    const TEE_Result rc = gpCommon_Close_Object(handle_of(fd));
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return (int)rc;
}

int vesk_sfs_rm(const char *path) {
    TEE_ObjectHandle h = nullptr;
    TEE_Result rc =
        TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, path, id_length(path), TEE_DATA_FLAG_ACCESS_WRITE_META, &h);
    if (rc == TEE_SUCCESS) rc = TEE_CloseAndDeletePersistentObject(h);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return 1;
    }
    return 0;
}

int vesk_sfs_error(void) { return sfs_last_error; }

int vesk_sfs_get_file_list(uint8_t **list, uint32_t *count) {
    if (list == nullptr || count == nullptr) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return 1;
    }
    *list = nullptr;
    *count = 0;
    TEE_ObjectEnumHandle e = nullptr;
    TEE_Result rc = TEE_AllocatePersistentObjectEnumerator(&e);
    if (rc != TEE_SUCCESS) {
        SFS_FAILED(rc);
        return 1;
    }
    rc = TEE_StartPersistentObjectEnumerator(e, TEE_STORAGE_PRIVATE);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND) {
        TEE_FreePersistentObjectEnumerator(e);
        return 0;
    }
    const uint32_t n = e->count;
    uint8_t *out = rc == TEE_SUCCESS ? static_cast<uint8_t *>(malloc((size_t)n * VESK_SFS_LIST_ENTRY_SIZE)) : nullptr;
    if (rc == TEE_SUCCESS && out == nullptr) rc = TEE_ERROR_OUT_OF_MEMORY;
    for (uint32_t i = 0; rc == TEE_SUCCESS && i < n; ++i) {
        uint8_t id[TEE_OBJECT_ID_MAX_LEN];
        uint32_t id_len = 0;
        TEE_ObjectInfo info;
        rc = TEE_GetNextPersistentObject(e, &info, id, &id_len);
        if (rc != TEE_SUCCESS) break;
        uint8_t *entry = out + (size_t)i * VESK_SFS_LIST_ENTRY_SIZE;
        memcpy_bounded(entry, TEE_OBJECT_ID_MAX_LEN, id, id_len);
        entry[gp_min_u32(id_len, TEE_OBJECT_ID_MAX_LEN)] = 0;
        vsup_store_le32(entry + VESK_SFS_LIST_ID_FIELD, info.dataSize);
    }
    TEE_FreePersistentObjectEnumerator(e);
    if (rc != TEE_SUCCESS) {
        free(out);
        SFS_FAILED(rc);
        return 1;
    }
    *list = out;
    *count = n;
    return 0;
}

void vesk_sfs_clean_file_list(uint8_t *list) {
    if (list == nullptr) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return;
    }
    free(list);
}

int vesk_sfs_is_anti_rollback_enabled(uint8_t *enabled) {
    if (enabled == nullptr) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return 1;
    }
    *enabled = (uint8_t)version_Is_Rpmb_Usage_Enabled();
    return 0;
}
