/*
 * The persistent-object calls: argument and access-right checks, then the
 * handler, index and data layers in a fixed order. When one layer reports a
 * corrupt object, the others are cleaned up (index entry, registration,
 * data file) and the handle answers CORRUPT until it is closed. A change
 * whose index update fails is given back in memory, so the object reads as
 * the index and files hold it.
 */
#include "gp_internal.h"

namespace {

constexpr uint32_t kCanRead = TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED | TEE_DATA_FLAG_ACCESS_READ;
constexpr uint32_t kCanWrite = TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED | TEE_DATA_FLAG_ACCESS_WRITE;
constexpr uint32_t kCanWriteMeta =
    TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED | TEE_DATA_FLAG_ACCESS_WRITE_META;
constexpr uint32_t kIsPersistent = TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED;

TEE_Result refuse(TEE_Result code) {
    gpCommon_Panic(code);
    return code;
}

bool id_ok(const void *id, uint32_t len) { return id != nullptr && len != 0 && len <= TEE_OBJECT_ID_MAX_LEN; }

// The checks every call on an open handle makes first: a live handle that
// has the rights asked for; a dead one answers CORRUPT.
TEE_Result usable(TEE_ObjectHandle h, uint32_t rights) {
    if (gpCommon_Check_Handle(h) != TEE_SUCCESS) return refuse(TEE_ERROR_BAD_PARAMETERS);
    if (gpCommon_Is_Dead(h)) return TEE_ERROR_CORRUPT_OBJECT;
    if ((h->info.handleFlags & rights) != rights) return refuse(TEE_ERROR_ACCESS_DENIED);
    return TEE_SUCCESS;
}

// A new handle and its record, registered as live; null when out of memory.
gp_object_handle *new_handle() {
    gp_object_handle *h = static_cast<gp_object_handle *>(malloc(sizeof(gp_object_handle)));
    gp_object_record *rec = static_cast<gp_object_record *>(malloc(sizeof(gp_object_record)));
    if (h == nullptr || rec == nullptr || gpCommon_Register_Live(h, GP_LIVE_HANDLE) != TEE_SUCCESS) {
        free(h);
        free(rec);
        return nullptr;
    }
    h->record = rec;
    return h;
}

// After a data change: the index takes the new size and version. A failed
// update gives the change back in memory and drops the cached meta block,
// so the next load settles the files against the index.
TEE_Result update_index(TEE_ObjectHandle h, uint32_t size, uint32_t position, uint32_t version) {
    gp_object_record *rec = h->record;
    const TEE_Result rc = gpHandler_Update_Handle(rec, h);
    if (rc == TEE_ERROR_CORRUPT_OBJECT) {
        gpCommon_Bury_Object(h);
    } else if (rc != TEE_SUCCESS) {
        h->info.dataSize = size;
        h->info.dataPosition = position;
        rec->version = version;
        gpData_Forget_Cache();
    }
    return rc;
}

enum gp_change_kind { kWrite, kTruncate, kReplace };

// A change through the data layer (a write of len bytes, a truncation to
// len, or the whole content replaced by len bytes), then the index update.
TEE_Result change_object(TEE_ObjectHandle h, const void *data, uint32_t len, gp_change_kind kind) {
    gp_object_record *rec = h->record;
    const uint32_t size = h->info.dataSize, position = h->info.dataPosition, version = rec->version;
    TEE_Result rc = kind == kWrite      ? gpData_Write_Data(rec, data, len, h)
                    : kind == kReplace ? gpData_Replace_Data(rec, data, len, h)
                                       : gpData_Trunc_Data(rec, len, h);
    if (rc == TEE_ERROR_CORRUPT_OBJECT) gpCommon_Bury_Object(h);
    if (rc == TEE_SUCCESS && rec->version != version) rc = update_index(h, size, position, version);
    return rc;
}

}  // namespace

TEE_Result TEE_OpenPersistentObject(uint32_t storage_id, const void *object_id, uint32_t object_id_len,
                                    uint32_t flags, TEE_ObjectHandle *object) {
    if (storage_id != TEE_STORAGE_PRIVATE) return GP_PASS(TEE_ERROR_ITEM_NOT_FOUND);
    if (object_id_len > TEE_OBJECT_ID_MAX_LEN) gpCommon_Panic(TEE_ERROR_BAD_PARAMETERS);
    if (object == nullptr || !id_ok(object_id, object_id_len)) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    *object = nullptr;
    gp_object_handle *h = new_handle();
    if (h == nullptr) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    gp_object_record *rec = h->record;
    TEE_Result rc = gpCommon_Init_Handles(h, rec, flags, nullptr, object_id, object_id_len);
    if (rc == TEE_SUCCESS) rc = gpCommon_Init_App_Info(rec);
    if (rc == TEE_SUCCESS) {
        rc = gpHandler_Open_Handle(rec, h);
        // A corrupt index has no usable file name: the data layer refuses it.
        if (rc == TEE_ERROR_CORRUPT_OBJECT) gpData_Delete_Object(rec, h);
        if (rc == TEE_SUCCESS) {
            rc = gpData_Open_Object(rec, h);
            if (rc == TEE_ERROR_CORRUPT_OBJECT) {
                gpHandler_Delete_Handle(rec, h);
                gpData_Delete_Object(rec, h);
            } else if (rc != TEE_SUCCESS) {
                gpHandler_Close_Handle(rec, h);
            }
        }
    }
    if (rc != TEE_SUCCESS) {
        gpCommon_Free_Object(h);
        return GP_PASS(rc);
    }
    h->info.dataPosition = 0;
    *object = h;
    return TEE_SUCCESS;
}

TEE_Result TEE_CreatePersistentObject(uint32_t storage_id, const void *object_id, uint32_t object_id_len,
                                      uint32_t flags, TEE_ObjectHandle attributes, const void *initial_data,
                                      int32_t initial_data_len, TEE_ObjectHandle *object) {
    if (storage_id != TEE_STORAGE_PRIVATE) return GP_PASS(TEE_ERROR_ITEM_NOT_FOUND);
    if (object_id_len > TEE_OBJECT_ID_MAX_LEN) gpCommon_Panic(TEE_ERROR_BAD_PARAMETERS);
    if (object == nullptr || !id_ok(object_id, object_id_len) || initial_data_len < 0 ||
        (initial_data == nullptr && initial_data_len > 0))
        return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    *object = nullptr;
    gp_object_handle *h = new_handle();
    if (h == nullptr) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    gp_object_record *rec = h->record;
    TEE_Result rc = gpCommon_Init_Handles(h, rec, flags, attributes, object_id, object_id_len);
    if (rc == TEE_SUCCESS) rc = gpCommon_Init_App_Info(rec);
    // An ID already listed is refused before any file is written.
    if (rc == TEE_SUCCESS) {
        rc = gpIndex_Find_Entry(rec);
        rc = rc == TEE_SUCCESS ? TEE_ERROR_ACCESS_CONFLICT : rc == TEE_ERROR_ITEM_NOT_FOUND ? TEE_SUCCESS : rc;
    }
    if (rc == TEE_SUCCESS) rc = gpData_Create_Object(rec, h);
    if (rc == TEE_SUCCESS) {
        rc = gpHandler_Create_Handle(rec, h);
        if (rc != TEE_SUCCESS) gpData_Delete_Object(rec, h);
    }
    if (rc == TEE_SUCCESS && initial_data_len > 0) {
        rc = gpData_Write_Data(rec, initial_data, (uint32_t)initial_data_len, h);
        if (rc == TEE_SUCCESS) rc = gpHandler_Update_Handle(rec, h);
        if (rc != TEE_SUCCESS) {
            gpHandler_Delete_Handle(rec, h);
            gpData_Delete_Object(rec, h);
        }
    }
    if (rc != TEE_SUCCESS) {
        gpCommon_Free_Object(h);
        return GP_PASS(rc);
    }
    h->info.dataPosition = 0;
    *object = h;
    return TEE_SUCCESS;
}

TEE_Result TEE_CloseAndDeletePersistentObject1(TEE_ObjectHandle object) {
    if (object == nullptr) return TEE_SUCCESS;
    if (gpCommon_Check_Handle(object) != TEE_SUCCESS) return GP_PASS(refuse(TEE_ERROR_BAD_PARAMETERS));
    if (gpCommon_Is_Dead(object)) {
        gpCommon_Free_Object(object);
        return GP_PASS(TEE_ERROR_CORRUPT_OBJECT);
    }
    if ((object->info.handleFlags & kCanWriteMeta) != kCanWriteMeta) return GP_PASS(refuse(TEE_ERROR_ACCESS_DENIED));
    gp_object_record *rec = object->record;
    // The data file goes only once the index no longer lists it.
    TEE_Result rc = gpHandler_Delete_Handle(rec, object);
    if (rc == TEE_SUCCESS) rc = gpData_Delete_Object(rec, object);
    gpCommon_Free_Object(object);
    return GP_PASS(rc);
}

TEE_Result TEE_CloseAndDeletePersistentObject(TEE_ObjectHandle object) {
    return TEE_CloseAndDeletePersistentObject1(object);
}

TEE_Result TEE_ReadObjectData(TEE_ObjectHandle object, void *buffer, int32_t size, uint32_t *count) {
    if (object == nullptr || count == nullptr || buffer == nullptr || size <= 0)
        return GP_PASS(refuse(TEE_ERROR_BAD_PARAMETERS));
    TEE_Result rc = usable(object, kCanRead);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    rc = gpData_Read_Data(object->record, buffer, (uint32_t)size, count, object);
    if (rc == TEE_ERROR_CORRUPT_OBJECT) gpCommon_Bury_Object(object);
    return GP_PASS(rc);
}

TEE_Result TEE_WriteObjectData(TEE_ObjectHandle object, const void *buffer, int32_t size) {
    if (object == nullptr || buffer == nullptr || size <= 0) return GP_PASS(refuse(TEE_ERROR_BAD_PARAMETERS));
    TEE_Result rc = usable(object, kCanWrite);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    if ((uint64_t)object->info.dataPosition + (uint32_t)size > 0xFFFFFFFFull) return GP_PASS(TEE_ERROR_OVERFLOW);
    rc = change_object(object, buffer, (uint32_t)size, kWrite);
    return GP_PASS(rc);
}

TEE_Result gpPersistent_Replace_Data(TEE_ObjectHandle object, const void *buffer, int32_t size) {
    if (object == nullptr || buffer == nullptr || size <= 0) return GP_PASS(refuse(TEE_ERROR_BAD_PARAMETERS));
    TEE_Result rc = usable(object, kCanWrite);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    rc = change_object(object, buffer, (uint32_t)size, kReplace);
    return GP_PASS(rc);
}

TEE_Result TEE_TruncateObjectData(TEE_ObjectHandle object, int32_t size) {
    if (object == nullptr || size < 0) return GP_PASS(refuse(TEE_ERROR_BAD_PARAMETERS));
    TEE_Result rc = usable(object, kCanWrite);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    rc = change_object(object, nullptr, (uint32_t)size, kTruncate);
    return GP_PASS(rc);
}

TEE_Result TEE_SeekObjectData(TEE_ObjectHandle object, int32_t offset, uint32_t whence) {
    if (object == nullptr) return GP_PASS(refuse(TEE_ERROR_BAD_PARAMETERS));
    const TEE_Result rc = usable(object, kIsPersistent);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    return GP_PASS(gpData_Seek_Data(object->record, offset, whence, object));
}

TEE_Result TEE_RenamePersistentObject(TEE_ObjectHandle object, const void *new_object_id, uint32_t new_object_id_len) {
    if (new_object_id_len > TEE_OBJECT_ID_MAX_LEN) gpCommon_Panic(TEE_ERROR_BAD_PARAMETERS);
    if (object == nullptr || !id_ok(new_object_id, new_object_id_len)) return GP_PASS(refuse(TEE_ERROR_BAD_PARAMETERS));
    TEE_Result rc = usable(object, kCanWriteMeta);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    rc = gpHandler_Rename_Handle(object->record, new_object_id, new_object_id_len, object);
    gpData_Forget_Cache();
    if (rc == TEE_ERROR_CORRUPT_OBJECT) gpCommon_Bury_Object(object);
    return GP_PASS(rc);
}
