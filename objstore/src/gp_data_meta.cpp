/*
 * The meta block of data files and its cache: file names, paths, the check
 * of a meta block (HMAC, name, version, attribute count and a layout that
 * adds up) and its write, and recovery through the ".bak" copy that the
 * file listener keeps at the first write of every change.
 *
 * A cached block serves only the object whose ID, file name and version it
 * carries. On a cold load a backup that passes with the record's version
 * means the last change never finished: it replaces the main file first.
 */
#include "gp_data_private.h"

uint8_t g_meta[GP_META_SIZE];

namespace {

constexpr char kAlphabet[] = GP_FILE_ALPHABET;

uint32_t g_cached_len;  // 0: nothing cached
uint8_t g_cached_id[TEE_OBJECT_ID_MAX_LEN];

bool in_alphabet(char c) {
    for (uint32_t i = 0; i < sizeof kAlphabet - 1; ++i)
        if (kAlphabet[i] == c) return true;
    return false;
}

bool same_name(const char *a, const char *b) {
    const size_t n = vesk_strnlen(a, GP_FILE_NAME_SIZE);
    return n == vesk_strnlen(b, GP_FILE_NAME_SIZE) && ct_memcmp(a, b, n) == 0;
}

const char *meta_name() { return reinterpret_cast<const char *>(g_meta + GP_META_NAME_AT); }

bool cache_serves(const gp_object_record *rec) {
    return g_cached_len != 0 && g_cached_len == rec->object_id_len &&
           ct_memcmp(g_cached_id, rec->object_id, g_cached_len) == 0 && same_name(meta_name(), rec->file_name) &&
           gp_meta_u32(GP_META_VERSION_AT) == rec->version;
}

// The descriptors describe the layout the writers produce: the attribute
// area first, then equal segments one after the other, all below 2^32.
bool layout_sound() {
    const gp_layout l = data_Layout();
    if (l.used > GP_DESC_SLOTS) return false;
    if (l.first == 1) {
        if (l.area < GP_MIN_AREA || vsup_load_le32(gp_desc(0) + GP_DESC_OFFSET) != GP_META_SIZE ||
            vsup_load_le32(gp_desc(0) + GP_DESC_LENGTH) != l.area || l.used < 1 ||
            (uint64_t)GP_META_SIZE + l.area > 0xFFFFFFFFull)
            return false;
    }
    if (l.used > l.first && l.segment == 0) return false;
    for (uint32_t i = l.first; i < GP_DESC_SLOTS; ++i) {
        const uint32_t len = vsup_load_le32(gp_desc(i) + GP_DESC_LENGTH);
        if (len == 0) continue;
        const uint64_t at = (uint64_t)l.data_start + (uint64_t)(i - l.first) * l.segment;
        if (len != l.segment || vsup_load_le32(gp_desc(i) + GP_DESC_OFFSET) != at || at + len > 0xFFFFFFFFull)
            return false;
    }
    return true;
}

// Reads one file's meta block into the cache and checks it. A damaged file
// is removed when asked; it is CORRUPT either way.
TEE_Result data_Read_And_Verify_Meta_Data_File(gp_object_record *rec, gp_object_handle *h, const char *path,
                                               bool remove_damaged) {
    uint32_t got = 0;
    TEE_Result rc = gpFileIO_Read_File(rec, path, g_meta, GP_META_SIZE, 0, &got);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND) return TEE_ERROR_CORRUPT_OBJECT;
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    bool sound = got == GP_META_SIZE;
    if (sound) {
        rc = gpCrypto_Integrity_Verify(rec, g_meta + 32, GP_META_SIZE - 32, nullptr, 0, g_meta, GP_DIGEST_SIZE);
        if (rc != TEE_SUCCESS && rc != TEE_ERROR_MAC_INVALID) return GP_PASS(rc);
        sound = rc == TEE_SUCCESS && gp_meta_u32(GP_META_ATTR_COUNT_AT) == h->attribute_count &&
                same_name(meta_name(), rec->file_name) && gp_meta_u32(GP_META_VERSION_AT) == rec->version &&
                layout_sound();
    }
    if (!sound) {
        if (remove_damaged) gpFileIO_Remove_File(rec, path);
        return GP_PASS(TEE_ERROR_CORRUPT_OBJECT);
    }
    return TEE_SUCCESS;
}

TEE_Result data_Rename_Backup_File(gp_object_record *rec, const char *bak, const char *path) {
    return GP_PASS(gpFileIO_Rename_File(rec, bak, path));
}

}  // namespace

gp_layout data_Layout(void) {
    gp_layout l;
    l.first = gp_meta_u32(GP_META_ATTR_COUNT_AT) != 0 ? 1u : 0u;
    l.area = gp_meta_u32(GP_META_ATTR_SIZE_AT);
    l.data_start = l.first ? GP_META_SIZE + l.area : GP_META_SIZE;
    l.segment = vsup_load_le32(gp_desc(l.first) + GP_DESC_LENGTH);
    l.used = gp_meta_u32(GP_META_USED_AT);
    return l;
}

void gpData_Forget_Cache(void) {
    g_cached_len = 0;
    mem_fill(g_cached_id, 0, sizeof g_cached_id);
}

void data_Cache_Meta_For(const gp_object_record *rec) {
    memcpy_bounded(g_cached_id, sizeof g_cached_id, rec->object_id, rec->object_id_len);
    g_cached_len = rec->object_id_len;
}

TEE_Result data_File_Paths(gp_object_record *rec, char *path, char *bak) {
    bool ok = vesk_strnlen(rec->file_name, GP_FILE_NAME_SIZE) == GP_FILE_NAME_LEN;
    for (uint32_t i = 0; ok && i < GP_FILE_NAME_LEN; ++i) ok = in_alphabet(rec->file_name[i]);
    if (!ok) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    TEE_Result rc = gpCommon_Get_File_Path(rec, rec->file_name, path, GP_PATH_SIZE);
    if (rc == TEE_SUCCESS) rc = gpCommon_Get_Backup_Path(path, bak, GP_PATH_SIZE);
    return GP_PASS(rc);
}

TEE_Result data_Read_And_Verify_Meta_Data(gp_object_record *rec, gp_object_handle *h) {
    if (cache_serves(rec)) return TEE_SUCCESS;
    gpData_Forget_Cache();
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    TEE_Result rc = data_File_Paths(rec, path, bak);
    if (rc != TEE_SUCCESS) return rc;
    // A backup at the record's version: the last change was cut short.
    rc = data_Read_And_Verify_Meta_Data_File(rec, h, bak, false);
    if (rc == TEE_SUCCESS) {
        rc = data_Rename_Backup_File(rec, bak, path);
        if (rc != TEE_SUCCESS) return GP_PASS(rc);
        data_Cache_Meta_For(rec);
        return TEE_SUCCESS;
    }
    if (rc != TEE_ERROR_CORRUPT_OBJECT) return GP_PASS(rc);
    rc = data_Read_And_Verify_Meta_Data_File(rec, h, path, true);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    data_Cache_Meta_For(rec);
    return TEE_SUCCESS;
}

TEE_Result data_Restore_Backup(gp_object_record *rec, gp_object_handle *h, const char *path, const char *bak) {
    gpData_Forget_Cache();
    TEE_Result rc = data_Read_And_Verify_Meta_Data_File(rec, h, bak, false);
    gpData_Forget_Cache();
    if (rc == TEE_SUCCESS) rc = data_Rename_Backup_File(rec, bak, path);
    if (rc != TEE_SUCCESS) return GP_PASS(rc == TEE_ERROR_STORAGE_NOT_AVAILABLE ? rc : TEE_ERROR_CORRUPT_OBJECT);
    return GP_RESTORED;
}

TEE_Result data_Write_File(gp_object_record *rec, const char *path, const void *data, uint32_t len,
                           uint32_t offset) {
    uint32_t put = 0;
    TEE_Result rc = gpFileIO_Write_File(rec, path, data, len, offset, &put);
    rec->backup = 0;  // only the first write of a change keeps a backup
    if (rc == TEE_SUCCESS && put != len) rc = TEE_ERROR_GENERIC;
    if (rc != TEE_SUCCESS) {
        gpData_Forget_Cache();
        return GP_PASS(rc);
    }
    return TEE_SUCCESS;
}

TEE_Result data_Damaged(gp_object_record *rec, const char *path) {
    gpData_Forget_Cache();
    gpFileIO_Remove_File(rec, path);
    return GP_PASS(TEE_ERROR_CORRUPT_OBJECT);
}

TEE_Result data_Protect_And_Write_Meta_Data(gp_object_record *rec, const char *path) {
    TEE_Result rc =
        gpCrypto_Integrity_Protect(rec, g_meta + 32, GP_META_SIZE - 32, nullptr, 0, g_meta, GP_DIGEST_SIZE);
    if (rc == TEE_SUCCESS) rc = data_Write_File(rec, path, g_meta, GP_META_SIZE, 0);
    if (rc != TEE_SUCCESS) gpData_Forget_Cache();
    return GP_PASS(rc);
}
