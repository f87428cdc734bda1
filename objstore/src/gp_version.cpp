/*
 * The anti-rollback version table: 38 versions keyed by 8-byte keys (the
 * store keys each application's index by the application identifier) and
 * the highest version ever stored. It lives in sector 0 of a 4-sector
 * replay-protected partition of the application's own, or, in file mode,
 * in the authenticated 581-byte file "vTable" of the application's folder.
 * The table is loaded once and written through on every change; after a
 * failed store it is read again from its medium at the next call.
 *
 * Table (512 bytes): 0 count, 1 capacity 38, 2 u32 highest version,
 * 6 + 13 i: {in use, key[8], u32 version}, 500 twelve zeros.
 */
#include "gp_internal.h"
#include "vesk/storage.h"

namespace {

constexpr char kRpmbProperty[] = "basalt_gppo_rpmb_enablement";
constexpr char kVersionFile[] = "vTable";
constexpr uint32_t kPropertyBuffer = 12;
constexpr uint32_t kPropertyValueAt = 8;
constexpr TEE_Result kSwitchToFiles = 0x7E000002u;

enum Mode : uint8_t { kUnknown = 0, kRpmb = 1, kFiles = 2 };

uint8_t g_table[GP_VT_SIZE];
uint8_t g_loaded;
uint8_t g_mode;
uint8_t g_partition_id_ready;
uint32_t g_partition_id;
uint8_t g_device_ready;
uint8_t g_partition_ready;
vesk_stor_device_handle g_device;
vesk_stor_partition_handle g_partition;

uint8_t *entry(uint32_t i) { return g_table + GP_VT_ENTRIES + i * GP_VT_ENTRY_SIZE; }

void reset_table() {
    mem_fill(g_table, 0, sizeof g_table);
    g_table[GP_VT_CAPACITY] = GP_VT_SLOTS;
}

void mode_from_property() {
    if (g_mode != kUnknown) return;
    uint8_t value[kPropertyBuffer];
    uint32_t size = 0;
    mem_fill(value, 0, sizeof value);
    if (vesk_cfg_getpropval(kRpmbProperty, sizeof kRpmbProperty, value, sizeof value, &size) != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "Error: vesk_cfg_getpropval in %s failed for %s, ret_size = %d",
                        "version_Is_Rpmb_Usage_Enabled", kRpmbProperty, (int)size);
        g_mode = kRpmb;
        return;
    }
    g_mode = vsup_load_le32(value + kPropertyValueAt) == 0 ? kFiles : kRpmb;
}

// A table image is sound when its capacity is 38 and every in-use byte is 0
// or 1; the count is taken from the in-use bytes, not from byte 0.
bool take_table(const uint8_t *image) {
    if (image[GP_VT_CAPACITY] != GP_VT_SLOTS) return false;
    uint32_t used = 0;
    for (uint32_t i = 0; i < GP_VT_SLOTS; ++i) {
        const uint8_t in_use = image[GP_VT_ENTRIES + i * GP_VT_ENTRY_SIZE];
        if (in_use > 1) return false;
        used += in_use;
    }
    memcpy_bounded(g_table, sizeof g_table, image, GP_VT_SIZE);
    g_table[GP_VT_COUNT] = (uint8_t)used;
    return true;
}

TEE_Result version_Open_Rpmb_Partition(gp_object_record *rec) {
    (void)rec;
    if (!g_partition_id_ready) {
        char name[GP_APP_NAME_SIZE];
        uint8_t digest[GP_DIGEST_SIZE];
        mem_fill(name, 0, sizeof name);
        vesk_strlcpy(name, vesk_get_app_name(), sizeof name);
        if (gpCrypto_Integrity_Protect(nullptr, name, sizeof name, digest, sizeof digest, nullptr, 0) != 0) {
            GP_LOG_RC(TEE_ERROR_GENERIC);
            return TEE_ERROR_GENERIC;
        }
        g_partition_id = vsup_load_le32(digest);
        g_partition_id_ready = 1;
    }
    if (!g_device_ready) {
        if (vesk_stor_device_init(VESK_STOR_DEVICE_RPMB, nullptr, &g_device) != 0) {
            uint32_t state = 0;
            if (vesk_read_security_state(&state) != 0) {
                GP_LOG_RC(TEE_ERROR_GENERIC);
                return TEE_ERROR_GENERIC;
            }
            if (state & GP_VT_SECURITY_FILE_MODE) return kSwitchToFiles;
            GP_LOG_RC(TEE_ERROR_GENERIC);
            return TEE_ERROR_GENERIC;
        }
        g_device_ready = 1;
    }
    if (g_partition_ready) return TEE_SUCCESS;
    int r = vesk_stor_open_partition(&g_device, g_partition_id, &g_partition);
    if (r == VESK_STOR_ERR_NO_PARTITION) {
        r = vesk_stor_add_partition(&g_device, g_partition_id, GP_VT_PARTITION_SECTORS);
        if (r == 0) r = vesk_stor_open_partition(&g_device, g_partition_id, &g_partition);
        if (r == 0) {
            reset_table();
            r = vesk_stor_write_sectors(&g_partition, 0, 1, g_table);
        }
    }
    if (r != 0) {
        mem_fill(&g_partition, 0, sizeof g_partition);
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    g_partition_ready = 1;
    return TEE_SUCCESS;
}

// Sector 0: all zeros is a fresh table; other unsound content is refused
// and left as it is.
TEE_Result version_Init_Rpmb_Partition(void) {
    uint8_t sector[VESK_STOR_SECTOR_SIZE];
    if (vesk_stor_read_sectors(&g_partition, 0, 1, sector) != 0) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    bool zero = true;
    for (uint32_t i = 0; i < sizeof sector; ++i) zero = zero && sector[i] == 0;
    if (zero) {
        reset_table();
        return TEE_SUCCESS;
    }
    if (!take_table(sector)) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    return TEE_SUCCESS;
}

TEE_Result version_File_Path(gp_object_record *rec, char *path, char *bak) {
    TEE_Result rc = gpCommon_Get_File_Path(rec, kVersionFile, path, GP_PATH_SIZE);
    if (rc == TEE_SUCCESS) rc = gpCommon_Get_Backup_Path(path, bak, GP_PATH_SIZE);
    return rc;
}

TEE_Result version_Read_And_Verify_Rpmb_File(gp_object_record *rec, const char *path, uint8_t *file) {
    uint32_t got = 0;
    TEE_Result rc = gpFileIO_Read_File(rec, path, file, GP_VT_FILE_SIZE, 0, &got);
    if (rc != TEE_SUCCESS) {
        GP_LOG_RC(rc);
        return rc;
    }
    bool accepted = false;
    if (got == GP_VT_FILE_SIZE && file[GP_VT_FILE_FLAG_AT] == 1) {
        rc = gpCrypto_Integrity_Verify(rec, file + 32, GP_VT_FILE_SIZE - 32, nullptr, 0, file, GP_DIGEST_SIZE);
        if (rc != TEE_SUCCESS && rc != TEE_ERROR_MAC_INVALID) {
            GP_LOG_RC(rc);
            return rc;
        }
        accepted = rc == TEE_SUCCESS;
    } else if ((got == GP_VT_FILE_SIZE && file[GP_VT_FILE_FLAG_AT] == 0) || got == GP_VT_LEGACY_SIZE) {
        // The older unauthenticated forms, accepted only when they are sound.
        accepted = file[GP_VT_FILE_TABLE_AT + GP_VT_COUNT] <= GP_VT_SLOTS;
    }
    char stored[GP_APP_NAME_SIZE + 1];
    mem_fill(stored, 0, sizeof stored);
    memcpy_bounded(stored, GP_APP_NAME_SIZE, file + GP_VT_FILE_NAME_AT, GP_APP_NAME_SIZE);
    accepted = accepted && vesk_strnlen(stored, sizeof stored) == vesk_strnlen(rec->app_name, GP_APP_NAME_SIZE) &&
               ct_memcmp(stored, rec->app_name, vesk_strnlen(rec->app_name, GP_APP_NAME_SIZE)) == 0;
    if (!accepted || !take_table(file + GP_VT_FILE_TABLE_AT)) {
        gpFileIO_Remove_File(rec, path);
        GP_LOG_RC(TEE_ERROR_CORRUPT_OBJECT);
        return TEE_ERROR_CORRUPT_OBJECT;
    }
    return TEE_SUCCESS;
}

TEE_Result version_Protect_And_Write_Rpmb_File(gp_object_record *rec) {
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    TEE_Result rc = version_File_Path(rec, path, bak);
    uint8_t *file = rc == TEE_SUCCESS ? static_cast<uint8_t *>(malloc(GP_VT_FILE_SIZE)) : nullptr;
    if (rc == TEE_SUCCESS && file == nullptr) rc = TEE_ERROR_OUT_OF_MEMORY;
    if (rc == TEE_SUCCESS) {
        vesk_strlcpy(reinterpret_cast<char *>(file + GP_VT_FILE_NAME_AT), rec->app_name, GP_APP_NAME_SIZE);
        memcpy_bounded(file + GP_VT_FILE_TABLE_AT, GP_VT_SIZE, g_table, sizeof g_table);
        file[GP_VT_FILE_FLAG_AT] = 1;
        rc = gpCrypto_Integrity_Protect(rec, file + 32, GP_VT_FILE_SIZE - 32, nullptr, 0, file, GP_DIGEST_SIZE);
    }
    if (rc == TEE_SUCCESS) {
        uint32_t put = 0;
        const uint8_t backup = rec->backup;
        rec->backup = 1;
        rc = gpFileIO_Write_File(rec, path, file, GP_VT_FILE_SIZE, 0, &put);
        rec->backup = backup;
        if (rc == TEE_SUCCESS && put != GP_VT_FILE_SIZE) rc = TEE_ERROR_GENERIC;
    }
    free(file);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result version_Rename_Backup_File(gp_object_record *rec, const char *bak, const char *path) {
    const TEE_Result rc = gpFileIO_Rename_File(rec, bak, path);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result version_Read_Rpmb_File(gp_object_record *rec) {
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    TEE_Result rc = version_File_Path(rec, path, bak);
    uint8_t *file = rc == TEE_SUCCESS ? static_cast<uint8_t *>(malloc(GP_VT_FILE_SIZE)) : nullptr;
    if (file == nullptr) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    const TEE_Result main_rc = version_Read_And_Verify_Rpmb_File(rec, path, file);
    rc = main_rc;
    if (main_rc == TEE_ERROR_CORRUPT_OBJECT || main_rc == TEE_ERROR_ITEM_NOT_FOUND) {
        reset_table();
        const TEE_Result bak_rc = version_Read_And_Verify_Rpmb_File(rec, bak, file);
        if (bak_rc != TEE_SUCCESS) reset_table();
        rc = bak_rc == TEE_SUCCESS ? version_Rename_Backup_File(rec, bak, path) : bak_rc;
        // A missing table whose backup did not take its place starts anew
        // from what memory holds (the backup's table when only its rename failed).
        const bool backup_settled = bak_rc == TEE_SUCCESS || bak_rc == TEE_ERROR_CORRUPT_OBJECT ||
                                    bak_rc == TEE_ERROR_ITEM_NOT_FOUND;
        if (rc != TEE_SUCCESS && main_rc == TEE_ERROR_ITEM_NOT_FOUND && backup_settled)
            rc = version_Protect_And_Write_Rpmb_File(rec);
    }
    free(file);
    if (rc != TEE_SUCCESS) {
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    return TEE_SUCCESS;
}

TEE_Result version_Init_Table(gp_object_record *rec) {
    if (g_loaded) return TEE_SUCCESS;
    reset_table();
    mode_from_property();
    TEE_Result rc = TEE_SUCCESS;
    if (g_mode == kRpmb) {
        rc = version_Open_Rpmb_Partition(rec);
        if (rc == kSwitchToFiles) {
            g_mode = kFiles;
        } else if (rc == TEE_SUCCESS) {
            rc = version_Init_Rpmb_Partition();
        } else {
            rc = TEE_ERROR_GENERIC;
        }
    }
    if (g_mode == kFiles) rc = rec != nullptr ? version_Read_Rpmb_File(rec) : TEE_ERROR_GENERIC;
    if (rc != TEE_SUCCESS) {
        GP_LOG_RC(rc);
        return rc;
    }
    g_loaded = 1;
    return TEE_SUCCESS;
}

// Writes the table through; a failure leaves the medium as it is and has
// the table read again at the next call.
TEE_Result version_Write_Rpmb_Partition(gp_object_record *rec) {
    g_table[GP_VT_CAPACITY] = GP_VT_SLOTS;
    const TEE_Result rc = g_mode == kFiles ? version_Protect_And_Write_Rpmb_File(rec)
                          : vesk_stor_write_sectors(&g_partition, 0, 1, g_table) == 0 ? TEE_SUCCESS
                                                                                       : TEE_ERROR_GENERIC;
    if (rc != TEE_SUCCESS) {
        g_loaded = 0;
        GP_LOG_RC(TEE_ERROR_GENERIC);
        return TEE_ERROR_GENERIC;
    }
    return TEE_SUCCESS;
}

int find_key(const uint8_t *key) {
    for (uint32_t i = 0; i < GP_VT_SLOTS; ++i)
        if (entry(i)[0] == 1 && ct_memcmp(entry(i) + 1, key, GP_APP_ID_SIZE) == 0) return (int)i;
    return -1;
}

void raise_max(uint32_t version) {
    if (version > vsup_load_le32(g_table + GP_VT_MAX_VERSION)) vsup_store_le32(g_table + GP_VT_MAX_VERSION, version);
}

TEE_Result version_Get_Entry_Version(const uint8_t *key, uint32_t *version) {
    const int i = find_key(key);
    if (i < 0) {
        GP_LOG_RC(TEE_ERROR_ITEM_NOT_FOUND);
        return TEE_ERROR_ITEM_NOT_FOUND;
    }
    *version = vsup_load_le32(entry((uint32_t)i) + 9);
    return TEE_SUCCESS;
}

TEE_Result version_Get_Max_Version(uint32_t *version) {
    *version = vsup_load_le32(g_table + GP_VT_MAX_VERSION);
    return TEE_SUCCESS;
}

TEE_Result version_Set_Entry_Version(gp_object_record *rec, const uint8_t *key, uint32_t version) {
    int i = find_key(key);
    if (i < 0) {
        if (g_table[GP_VT_COUNT] >= GP_VT_SLOTS) {
            GP_LOG_RC(TEE_ERROR_OUT_OF_MEMORY);
            return TEE_ERROR_OUT_OF_MEMORY;
        }
        for (i = 0; entry((uint32_t)i)[0] != 0; ++i) {
        }
        entry((uint32_t)i)[0] = 1;
        memcpy_bounded(entry((uint32_t)i) + 1, GP_APP_ID_SIZE, key, GP_APP_ID_SIZE);
        g_table[GP_VT_COUNT]++;
    }
    vsup_store_le32(entry((uint32_t)i) + 9, version);
    raise_max(version);
    const TEE_Result rc = version_Write_Rpmb_Partition(rec);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result version_Delete_Entry_Version(gp_object_record *rec, const uint8_t *key) {
    const int i = find_key(key);
    if (i < 0) return TEE_ERROR_ITEM_NOT_FOUND;
    mem_fill(entry((uint32_t)i), 0, GP_VT_ENTRY_SIZE);
    g_table[GP_VT_COUNT]--;
    const TEE_Result rc = version_Write_Rpmb_Partition(rec);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

}  // namespace

int version_Is_Rpmb_Usage_Enabled(void) {
    mode_from_property();
    return g_mode == kRpmb ? 1 : 0;
}

void gpVersion_Forget_Table(void) { g_loaded = 0; }

TEE_Result gpVersion_Get_Version(gp_object_record *rec, const uint8_t *key, uint32_t key_len, uint32_t *version) {
    if (version == nullptr || (key != nullptr && key_len != GP_APP_ID_SIZE)) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    TEE_Result rc = version_Init_Table(rec);
    if (rc == TEE_SUCCESS) rc = key == nullptr ? version_Get_Max_Version(version) : version_Get_Entry_Version(key, version);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result gpVersion_Set_Version(gp_object_record *rec, const uint8_t *key, uint32_t key_len, uint32_t version) {
    if (key == nullptr || key_len != GP_APP_ID_SIZE) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    TEE_Result rc = version_Init_Table(rec);
    if (rc == TEE_SUCCESS) rc = version_Set_Entry_Version(rec, key, version);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result gpVersion_Delete_Version(gp_object_record *rec, const uint8_t *key, uint32_t key_len) {
    if (key == nullptr || key_len != GP_APP_ID_SIZE) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    TEE_Result rc = version_Init_Table(rec);
    if (rc == TEE_SUCCESS) rc = version_Delete_Entry_Version(rec, key);
    if (rc != TEE_SUCCESS) GP_LOG_RC(rc);
    return rc;
}

TEE_Result gpVersion_Inc_Version(uint32_t *version) {
    if (version == nullptr) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return TEE_ERROR_BAD_PARAMETERS;
    }
    *version += 1;
    return TEE_SUCCESS;
}
