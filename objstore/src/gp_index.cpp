/*
 * The application's object index: one 8192-byte file named after the
 * application, authenticated (HMAC-SHA256, not encrypted) and tied to the
 * version table, listing up to 53 objects with their data file names,
 * sizes, types and versions. One image of it is cached; every call reloads
 * it when it belongs to another application or was dropped. A failed write
 * keeps the file and drops the cache, so the next call reads the medium.
 *
 * File: 0 HMAC of 32..8191, 32 u32 version, 36 application name[43],
 * 79 + 153 i: entry i, 8188 four zeros.
 */
#include "gp_internal.h"

namespace {

uint8_t g_index[GP_INDEX_SIZE];
char g_owner[GP_APP_NAME_SIZE];  // empty: nothing cached

uint8_t *entry(uint32_t i) { return g_index + GP_INDEX_ENTRIES_AT + i * GP_INDEX_ENTRY_SIZE; }

bool owned_by(const gp_object_record *rec) {
    return g_owner[0] != 0 && vesk_strnlen(g_owner, GP_APP_NAME_SIZE) == vesk_strnlen(rec->app_name, GP_APP_NAME_SIZE) &&
           ct_memcmp(g_owner, rec->app_name, vesk_strnlen(g_owner, GP_APP_NAME_SIZE)) == 0;
}

void own(const gp_object_record *rec) {
    mem_fill(g_owner, 0, sizeof g_owner);
    vesk_strlcpy(g_owner, rec->app_name, sizeof g_owner);
}

bool same_id(const uint8_t *e, const void *id, uint32_t len) {
    return e[GP_IE_IN_USE] == 1 && vsup_load_le32(e + GP_IE_ID_LEN) == len && ct_memcmp(e + GP_IE_ID, id, len) == 0;
}

int find(const void *id, uint32_t len) {
    for (uint32_t i = 0; i < GP_INDEX_SLOTS; ++i)
        if (same_id(entry(i), id, len)) return (int)i;
    return -1;
}

// The entries of a loaded image are sound: in-use bytes 0 or 1, IDs of 1
// to 64 bytes and terminated file names where in use.
bool entries_sound() {
    for (uint32_t i = 0; i < GP_INDEX_SLOTS; ++i) {
        const uint8_t *e = entry(i);
        if (e[GP_IE_IN_USE] > 1) return false;
        if (e[GP_IE_IN_USE] == 0) continue;
        const uint32_t len = vsup_load_le32(e + GP_IE_ID_LEN);
        if (len == 0 || len > TEE_OBJECT_ID_MAX_LEN || e[GP_IE_FILE_NAME + GP_FILE_NAME_LEN] != 0) return false;
    }
    return true;
}

void index_Fill_Index_Entry(uint8_t *e, const gp_object_record *rec, const gp_object_handle *h) {
    mem_fill(e, 0, GP_INDEX_ENTRY_SIZE);
    e[GP_IE_IN_USE] = 1;
    memcpy_bounded(e + GP_IE_ID, TEE_OBJECT_ID_MAX_LEN, rec->object_id, rec->object_id_len);
    vsup_store_le32(e + GP_IE_ID_LEN, rec->object_id_len);
    vsup_store_le32(e + GP_IE_OBJECT_SIZE, h->info.objectSize);
    vsup_store_le32(e + GP_IE_MAX_SIZE, h->info.maxObjectSize);
    vesk_strlcpy(reinterpret_cast<char *>(e + GP_IE_FILE_NAME), rec->file_name, GP_FILE_NAME_SIZE);
    vsup_store_le32(e + GP_IE_DATA_SIZE, h->info.dataSize);
    vsup_store_le32(e + GP_IE_VERSION, rec->version);
    vsup_store_le32(e + GP_IE_TYPE, h->info.objectType);
    vsup_store_le32(e + GP_IE_USAGE, h->info.objectUsage);
    vsup_store_le32(e + GP_IE_ATTR_COUNT, h->attribute_count);
    vsup_store_le32(e + GP_IE_CARRY0, h->carry0);
    vsup_store_le32(e + GP_IE_CARRY1, h->carry1);
    vsup_store_le32(e + GP_IE_CARRY2, h->carry2);
}

TEE_Result index_Path(gp_object_record *rec, char *path, char *bak) {
    TEE_Result rc = gpCommon_Get_File_Path(rec, rec->app_name, path, GP_PATH_SIZE);
    if (rc == TEE_SUCCESS && bak != nullptr) rc = gpCommon_Get_Backup_Path(path, bak, GP_PATH_SIZE);
    return rc;
}

TEE_Result index_Read_File(gp_object_record *rec, const char *path) {
    uint32_t table_version = 0;
    TEE_Result rc = gpVersion_Get_Version(rec, rec->app_id, GP_APP_ID_SIZE, &table_version);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND) gpFileIO_Remove_File(rec, path);
    if (rc != TEE_SUCCESS) {
        GP_LOG_RC(rc);
        return rc;
    }
    uint32_t got = 0;
    rc = gpFileIO_Read_File(rec, path, g_index, GP_INDEX_SIZE, 0, &got);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND) rc = TEE_ERROR_CORRUPT_OBJECT;
    if (rc != TEE_SUCCESS) {
        GP_LOG_RC(rc);
        return rc;
    }
    bool sound = got == GP_INDEX_SIZE;
    if (sound) {
        rc = gpCrypto_Integrity_Verify(rec, g_index + 32, GP_INDEX_SIZE - 32, nullptr, 0, g_index, GP_DIGEST_SIZE);
        if (rc != TEE_SUCCESS && rc != TEE_ERROR_MAC_INVALID) {
            GP_LOG_RC(rc);
            return rc;
        }
        const char *name = reinterpret_cast<const char *>(g_index + GP_INDEX_NAME_AT);
        sound = rc == TEE_SUCCESS && vesk_strnlen(name, GP_FILE_NAME_SIZE) == vesk_strnlen(rec->app_name, GP_APP_NAME_SIZE) &&
                ct_memcmp(name, rec->app_name, vesk_strnlen(rec->app_name, GP_APP_NAME_SIZE)) == 0 &&
                vsup_load_le32(g_index + GP_INDEX_VERSION_AT) == table_version && entries_sound();
    }
    if (!sound) {
        gpFileIO_Remove_File(rec, path);
        GP_LOG_RC(TEE_ERROR_CORRUPT_OBJECT);
        return TEE_ERROR_CORRUPT_OBJECT;
    }
    own(rec);
    return TEE_SUCCESS;
}

TEE_Result index_Rename_Backup_File(gp_object_record *rec, const char *bak, const char *path) {
    TEE_Result rc = gpFileIO_Rename_File(rec, bak, path);
    if (rc != TEE_SUCCESS) rc = gpFileIO_Rename_File(rec, bak, path);  // the backup passed: worth one more try
    if (rc != TEE_SUCCESS) {
        GP_LOG_RC(TEE_ERROR_STORAGE_NOT_AVAILABLE);
        return TEE_ERROR_STORAGE_NOT_AVAILABLE;
    }
    return TEE_SUCCESS;
}

TEE_Result index_Read_Index_File(gp_object_record *rec) {
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    mem_fill(g_owner, 0, sizeof g_owner);
    TEE_Result rc = index_Path(rec, path, bak);
    if (rc != TEE_SUCCESS) return rc;
    const TEE_Result main_rc = index_Read_File(rec, path);
    if (main_rc != TEE_ERROR_CORRUPT_OBJECT && main_rc != TEE_ERROR_ITEM_NOT_FOUND) return main_rc;
    rc = index_Read_File(rec, bak);
    if (rc == TEE_SUCCESS) {
        rc = index_Rename_Backup_File(rec, bak, path);
        if (rc != TEE_SUCCESS) mem_fill(g_owner, 0, sizeof g_owner);
        return rc;
    }
    // Both copies are gone or refused: the application's objects are forgotten.
    if (rc == TEE_ERROR_CORRUPT_OBJECT || rc == TEE_ERROR_ITEM_NOT_FOUND)
        gpVersion_Delete_Version(rec, rec->app_id, GP_APP_ID_SIZE);
    GP_LOG_RC(main_rc);
    return main_rc;
}

TEE_Result index_Load(gp_object_record *rec) { return owned_by(rec) ? TEE_SUCCESS : index_Read_Index_File(rec); }

// Writes the image with the next version and stores that version in the
// table. A failure keeps what the medium holds and drops the cached image.
TEE_Result index_Write_Index_file(gp_object_record *rec) {
    char path[GP_PATH_SIZE];
    mem_fill(g_owner, 0, sizeof g_owner);
    TEE_Result rc = index_Path(rec, path, nullptr);
    uint32_t version = 0;
    if (rc == TEE_SUCCESS) {
        rc = gpVersion_Get_Version(rec, rec->app_id, GP_APP_ID_SIZE, &version);
        if (rc == TEE_ERROR_ITEM_NOT_FOUND) rc = gpVersion_Get_Version(rec, nullptr, 0, &version);
    }
    if (rc == TEE_SUCCESS) rc = gpVersion_Inc_Version(&version);
    if (rc == TEE_SUCCESS) {
        mem_fill(g_index + GP_INDEX_NAME_AT, 0, GP_FILE_NAME_SIZE);
        vesk_strlcpy(reinterpret_cast<char *>(g_index + GP_INDEX_NAME_AT), rec->app_name, GP_APP_NAME_SIZE);
        vsup_store_le32(g_index + GP_INDEX_VERSION_AT, version);
        mem_fill(g_index + GP_INDEX_ENTRIES_AT + GP_INDEX_SLOTS * GP_INDEX_ENTRY_SIZE, 0, 4);
        rc = gpCrypto_Integrity_Protect(rec, g_index + 32, GP_INDEX_SIZE - 32, nullptr, 0, g_index, GP_DIGEST_SIZE);
    }
    if (rc == TEE_SUCCESS) {
        uint32_t put = 0;
        rec->backup = 1;
        rc = gpFileIO_Write_File(rec, path, g_index, GP_INDEX_SIZE, 0, &put);
        rec->backup = 0;
        if (rc == TEE_SUCCESS && put != GP_INDEX_SIZE) rc = TEE_ERROR_GENERIC;
    }
    if (rc == TEE_SUCCESS) rc = gpVersion_Set_Version(rec, rec->app_id, GP_APP_ID_SIZE, version);
    if (rc != TEE_SUCCESS) {
        GP_LOG_RC(rc);
        return rc;
    }
    own(rec);
    return TEE_SUCCESS;
}

TEE_Result index_Create_Index_Entry(gp_object_record *rec, gp_object_handle *h) {
    TEE_Result rc = index_Load(rec);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND || rc == TEE_ERROR_CORRUPT_OBJECT) {
        // A new, empty index only when the table has no version for it.
        uint32_t version = 0;
        const TEE_Result vr = gpVersion_Get_Version(rec, rec->app_id, GP_APP_ID_SIZE, &version);
        if (vr != TEE_ERROR_ITEM_NOT_FOUND) {
            rc = vr == TEE_SUCCESS ? rc : vr;
            GP_LOG_RC(rc);
            return rc;
        }
        mem_fill(g_index, 0, sizeof g_index);
        index_Fill_Index_Entry(entry(0), rec, h);
        return index_Write_Index_file(rec);
    }
    if (rc != TEE_SUCCESS) return rc;
    if (find(rec->object_id, rec->object_id_len) >= 0) {
        GP_LOG_RC(TEE_ERROR_ACCESS_CONFLICT);
        return TEE_ERROR_ACCESS_CONFLICT;
    }
    for (uint32_t i = 0; i < GP_INDEX_SLOTS; ++i) {
        if (entry(i)[GP_IE_IN_USE] != 0) continue;
        index_Fill_Index_Entry(entry(i), rec, h);
        return index_Write_Index_file(rec);
    }
    GP_LOG_RC(TEE_ERROR_OUT_OF_MEMORY);
    return TEE_ERROR_OUT_OF_MEMORY;
}

// The loaded entry of the record's object, or null with the reason.
uint8_t *index_Entry_Of(gp_object_record *rec, TEE_Result *rc) {
    *rc = index_Load(rec);
    if (*rc != TEE_SUCCESS) return nullptr;
    const int i = find(rec->object_id, rec->object_id_len);
    if (i < 0) {
        *rc = GP_PASS(TEE_ERROR_ITEM_NOT_FOUND);
        return nullptr;
    }
    return entry((uint32_t)i);
}

TEE_Result index_Get_Index_Entry(gp_object_record *rec, gp_object_handle *h) {
    TEE_Result rc;
    const uint8_t *e = index_Entry_Of(rec, &rc);
    if (e == nullptr) return rc;
    h->info.objectType = vsup_load_le32(e + GP_IE_TYPE);
    h->info.objectSize = vsup_load_le32(e + GP_IE_OBJECT_SIZE);
    h->info.maxObjectSize = vsup_load_le32(e + GP_IE_MAX_SIZE);
    h->info.objectUsage = vsup_load_le32(e + GP_IE_USAGE);
    h->info.dataSize = vsup_load_le32(e + GP_IE_DATA_SIZE);
    h->info.dataPosition = 0;
    h->attribute_count = vsup_load_le32(e + GP_IE_ATTR_COUNT);
    h->carry0 = vsup_load_le32(e + GP_IE_CARRY0);
    h->carry1 = vsup_load_le32(e + GP_IE_CARRY1);
    h->carry2 = vsup_load_le32(e + GP_IE_CARRY2);
    rec->object_id_len = vsup_load_le32(e + GP_IE_ID_LEN);
    rec->version = vsup_load_le32(e + GP_IE_VERSION);
    memcpy_bounded(rec->file_name, sizeof rec->file_name, e + GP_IE_FILE_NAME, GP_FILE_NAME_SIZE);
    return TEE_SUCCESS;
}

TEE_Result index_Set_Index_Entry(gp_object_record *rec, gp_object_handle *h) {
    TEE_Result rc;
    uint8_t *e = index_Entry_Of(rec, &rc);
    if (e == nullptr) return rc;
    index_Fill_Index_Entry(e, rec, h);
    return index_Write_Index_file(rec);
}

TEE_Result index_Delete_Index_Entry(gp_object_record *rec) {
    TEE_Result rc = index_Load(rec);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND) return TEE_SUCCESS;  // no index: nothing listed
    if (rc != TEE_SUCCESS) return rc;
    const int i = find(rec->object_id, rec->object_id_len);
    if (i < 0) return TEE_SUCCESS;
    mem_fill(entry((uint32_t)i), 0, GP_INDEX_ENTRY_SIZE);
    return index_Write_Index_file(rec);
}

TEE_Result index_Rename_Entry(gp_object_record *rec, const void *new_id, uint32_t new_len) {
    if (new_id == nullptr || new_len == 0 || new_len > TEE_OBJECT_ID_MAX_LEN) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    TEE_Result rc = index_Load(rec);
    if (rc != TEE_SUCCESS) return rc;
    if (find(new_id, new_len) >= 0) {
        GP_LOG_RC(TEE_ERROR_ACCESS_CONFLICT);
        return TEE_ERROR_ACCESS_CONFLICT;
    }
    const int i = find(rec->object_id, rec->object_id_len);
    if (i < 0) {
        GP_LOG_RC(TEE_ERROR_ITEM_NOT_FOUND);
        return TEE_ERROR_ITEM_NOT_FOUND;
    }
    uint8_t *e = entry((uint32_t)i);
    mem_fill(e + GP_IE_ID, 0, TEE_OBJECT_ID_MAX_LEN);
    memcpy_bounded(e + GP_IE_ID, TEE_OBJECT_ID_MAX_LEN, new_id, new_len);
    vsup_store_le32(e + GP_IE_ID_LEN, new_len);
    return index_Write_Index_file(rec);
}

TEE_Result index_Get_Enum_Entry(gp_object_record *rec, TEE_ObjectInfo *info, void *id, uint32_t *id_len,
                                gp_object_enumerator *en) {
    TEE_Result rc = index_Load(rec);
    if (rc != TEE_SUCCESS) return rc;
    for (uint32_t i = en->position; i < GP_INDEX_SLOTS; ++i) {
        const uint8_t *e = entry(i);
        if (e[GP_IE_IN_USE] != 1) continue;
        *id_len = vsup_load_le32(e + GP_IE_ID_LEN);
        memcpy_bounded(id, TEE_OBJECT_ID_MAX_LEN, e + GP_IE_ID, TEE_OBJECT_ID_MAX_LEN);
        if (info != nullptr) {
            mem_fill(info, 0, sizeof *info);
            info->objectType = vsup_load_le32(e + GP_IE_TYPE);
            info->objectSize = vsup_load_le32(e + GP_IE_OBJECT_SIZE);
            info->maxObjectSize = vsup_load_le32(e + GP_IE_MAX_SIZE);
            info->objectUsage = vsup_load_le32(e + GP_IE_USAGE);
            info->dataSize = vsup_load_le32(e + GP_IE_DATA_SIZE);
        }
        en->position = i + 1;
        return TEE_SUCCESS;
    }
    GP_LOG_RC(TEE_ERROR_ITEM_NOT_FOUND);
    return TEE_ERROR_ITEM_NOT_FOUND;
}

TEE_Result index_Get_Index_Info(gp_object_record *rec, gp_object_enumerator *en) {
    en->count = 0;
    TEE_Result rc = index_Load(rec);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND) return TEE_SUCCESS;  // no index yet: no objects
    if (rc != TEE_SUCCESS) return rc;
    for (uint32_t i = 0; i < GP_INDEX_SLOTS; ++i) en->count += entry(i)[GP_IE_IN_USE] == 1 ? 1u : 0u;
    return TEE_SUCCESS;
}


bool args_ok(const gp_object_record *rec, const void *other) { return rec != nullptr && other != nullptr; }

}  // namespace

void gpIndex_Forget_Cache(void) { mem_fill(g_owner, 0, sizeof g_owner); }

TEE_Result gpIndex_Create_Entry(gp_object_record *rec, gp_object_handle *h) {
    return GP_PASS(args_ok(rec, h) ? index_Create_Index_Entry(rec, h) : TEE_ERROR_BAD_PARAMETERS);
}

TEE_Result gpIndex_Get_Entry(gp_object_record *rec, gp_object_handle *h) {
    return GP_PASS(args_ok(rec, h) ? index_Get_Index_Entry(rec, h) : TEE_ERROR_BAD_PARAMETERS);
}

TEE_Result gpIndex_Set_Entry(gp_object_record *rec, gp_object_handle *h) {
    return GP_PASS(args_ok(rec, h) ? index_Set_Index_Entry(rec, h) : TEE_ERROR_BAD_PARAMETERS);
}

TEE_Result gpIndex_Delete_Entry(gp_object_record *rec, gp_object_handle *h) {
    return GP_PASS(args_ok(rec, h) ? index_Delete_Index_Entry(rec) : TEE_ERROR_BAD_PARAMETERS);
}

TEE_Result gpIndex_Rename_Entry(gp_object_record *rec, const void *new_id, uint32_t new_len) {
    return GP_PASS(rec != nullptr ? index_Rename_Entry(rec, new_id, new_len) : TEE_ERROR_BAD_PARAMETERS);
}

TEE_Result gpIndex_Find_Entry(gp_object_record *rec) {
    if (rec == nullptr) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    TEE_Result rc = index_Load(rec);
    if (rc == TEE_ERROR_CORRUPT_OBJECT) rc = TEE_ERROR_ITEM_NOT_FOUND;  // nothing readable is listed
    if (rc == TEE_SUCCESS && find(rec->object_id, rec->object_id_len) < 0) rc = TEE_ERROR_ITEM_NOT_FOUND;
    return rc;
}

TEE_Result gpIndex_Get_Enum_Entry(gp_object_record *rec, TEE_ObjectInfo *info, void *id, uint32_t *id_len,
                                  gp_object_enumerator *e) {
    if (rec == nullptr || id == nullptr || id_len == nullptr || e == nullptr || e->position >= GP_INDEX_SLOTS)
        return GP_PASS(e != nullptr && e->position >= GP_INDEX_SLOTS ? TEE_ERROR_ITEM_NOT_FOUND
                                                                     : TEE_ERROR_BAD_PARAMETERS);
    return GP_PASS(index_Get_Enum_Entry(rec, info, id, id_len, e));
}

TEE_Result gpIndex_Get_Index_Info(gp_object_record *rec, gp_object_enumerator *e) {
    return GP_PASS(args_ok(rec, e) ? index_Get_Index_Info(rec, e) : TEE_ERROR_BAD_PARAMETERS);
}
