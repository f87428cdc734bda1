/*
 * Import, create, export and delete of key objects.
 *
 * Import and create write the flags word and the key as one replacement of
 * the object's whole content, so a power cut leaves the old key or the new
 * one, never a mixture or a cut key. Before anything is written they read
 * the existing object's flags: a key usable only while locked is not
 * overwritten in a load that is not locked. Create draws its random bytes
 * before it opens the object.
 */
#include "kest.h"
#include "kest_keys.h"
#include "support/endian.h"
#include "vesk/mem.h"
#include "vesk/objstore.h"

namespace {

constexpr uint32_t kImportMax = 2000;
constexpr uint32_t kCreateMax = 256;
constexpr int kOpenForUpdate = VESK_SFS_O_RDWR | VESK_SFS_O_CREAT;

// What a failed write leaves: the old content (the store gives it back), or
// no object at all.
enum on_failure { kKeepOld, kRemove };

// Writes content (flags word and key) as the object's whole content.
uint32_t store_key(const char *name, uint32_t key_id, const uint8_t *content, uint32_t len, on_failure failure) {
    char path[KEST_KEY_PATH_SIZE];
    sfs_fd fd = 0;
    uint32_t size = 0;
    uint32_t st = kest_key_open(name, key_id, kOpenForUpdate, path, &fd, &size);
    if (st != KEST_OK) return st;
    uint8_t old[KEST_KEY_HEADER];
    if (size >= KEST_KEY_HEADER && vesk_sfs_read(fd, old, sizeof old) != static_cast<int>(sizeof old)) {
        KEST_LOG("%s: Error in read:    nBytesRead %d    nBytesToRead %d", name, -1, static_cast<int>(sizeof old));
        st = KEST_ERR_SFS;
    } else if (size >= KEST_KEY_HEADER) {
        st = kest_key_gate(name, vsup_load_be32(old));
    }
    bool written = false;
    if (st == KEST_OK) {
        written = vesk_sfs_replace(fd, content, static_cast<int>(len)) == static_cast<int>(len);
        if (!written) {
            KEST_LOG("%s: error writing data to SFS", name);
            st = KEST_ERR_SFS;
        }
    }
    if (vesk_sfs_close(fd) != 0) KEST_LOG("%s: vesk_sfs_close() failed", name);
    // An object this command found empty (or made) is not left behind empty.
    if (st == KEST_ERR_SFS && !written && (failure == kRemove || size == 0) && vesk_sfs_rm(path) != 0)
        KEST_LOG("%s: sfs_rm(%s) failed, result is %d", name, path, 1);
    return st;
}

// The flags word and room for the key behind it.
uint8_t *new_content(uint32_t flags, uint32_t key_len) {
    uint8_t *content = static_cast<uint8_t *>(malloc(KEST_KEY_HEADER + key_len));
    if (content != nullptr) vsup_store_be32(content, flags);
    return content;
}

}  // namespace

VESK_BEGIN_C

uint32_t Kest_ImportKey(uint32_t key_id, uint32_t flags, uint32_t import_len, const uint8_t *key) {
    const char *name = "Kest_ImportKey";
    uint32_t st = kest_key_gate(name, flags);
    if (st != KEST_OK) return st;
    if (key == nullptr) {
        KEST_LOG("%s: import_key NULL pointer", name);
        return KEST_ERR_NULL;
    }
    if (import_len > kImportMax) {
        KEST_LOG("%s: import_len %d greater then max allowed (%d)", name, static_cast<int>(import_len),
                 static_cast<int>(kImportMax));
        return KEST_ERR_LENGTH;
    }
    uint8_t *content = new_content(flags, import_len);
    if (content == nullptr) {
        KEST_LOG("%s: malloc() failed", name);
        return KEST_ERR_ALLOC;
    }
    memcpy_bounded(content + KEST_KEY_HEADER, import_len, key, import_len);
    st = store_key(name, key_id, content, KEST_KEY_HEADER + import_len, kKeepOld);
    kest_wipe_free(content, KEST_KEY_HEADER + import_len);
    return st;
}

uint32_t Kest_CreateKey(uint32_t key_id, uint32_t flags, uint32_t length) {
    const char *name = "Kest_CreateKey";
    KEST_LOG_INFO("%s: updates", name);
    uint32_t st = kest_key_gate(name, flags);
    if (st != KEST_OK) return st;
    if (length > kCreateMax) {
        KEST_LOG("%s: length %d greater then max allowed (%d)", name, static_cast<int>(length),
                 static_cast<int>(kCreateMax));
        return KEST_ERR_LENGTH;
    }
    uint8_t *content = new_content(flags, length);
    if (content == nullptr) {
        KEST_LOG("%s: create_key NULL pointer", name);
        return KEST_ERR_NULL;
    }
    const uint32_t got = length != 0 ? vesk_random_bytes(content + KEST_KEY_HEADER, length) : 0;
    if (got != length) {
        KEST_LOG("%s: nNrBytesRead %d    length %d", name, static_cast<int>(got), static_cast<int>(length));
        st = KEST_ERR_LENGTH;
    } else {
        st = store_key(name, key_id, content, KEST_KEY_HEADER + length, kRemove);
    }
    kest_wipe_free(content, KEST_KEY_HEADER + length);
    return st;
}

uint32_t Kest_ExportKey(uint32_t key_id, uint32_t *out_len, uint8_t *out_key) {
    const char *name = "Kest_ExportKey";
    *out_len = 0;
    if (out_key == nullptr) {
        KEST_LOG("%s: export_key NULL pointer", name);
        return KEST_ERR_NULL;
    }
    kest_key_file file;
    uint32_t st = kest_key_read(name, key_id, KEST_ERR_ALLOC, KEST_ERR_LENGTH, &file);
    if (st != KEST_OK) return st;
    if ((kest_key_flags(&file) & KEST_KEY_FLAG_EXPORTABLE) != 0) {
        *out_len = kest_key_length(&file);
        memcpy_bounded(out_key, KEST_KEY_FILE_MAX, kest_key_bytes(&file), kest_key_length(&file));
    } else {
        KEST_LOG("key %d is NOT exportable", static_cast<int>(key_id));
        st = KEST_ERR_NOT_ALLOWED;
    }
    kest_key_release(&file);
    return st;
}

uint32_t Kest_DeleteKey(uint32_t key_id) {
    const char *name = "Kest_DeleteKey";
    char path[KEST_KEY_PATH_SIZE];
    sfs_fd fd = 0;
    uint32_t size = 0;
    uint32_t st = kest_key_open(name, key_id, VESK_SFS_O_RDONLY, path, &fd, &size);
    if (st != KEST_OK) return st;
    uint8_t header[KEST_KEY_HEADER];
    if (size < KEST_KEY_HEADER) {
        KEST_LOG("%s: The filelength (%d) is invalid", name, static_cast<int>(size));
        st = KEST_ERR_LENGTH;
    } else if (vesk_sfs_read(fd, header, sizeof header) != static_cast<int>(sizeof header)) {
        KEST_LOG("%s: Error in read:    nBytesRead %d    nBytesToRead %d", name, -1, static_cast<int>(sizeof header));
        st = KEST_ERR_SFS;
    }
    if (vesk_sfs_close(fd) != 0) KEST_LOG("%s: vesk_sfs_close() failed", name);
    if (st == KEST_OK) st = kest_key_gate(name, vsup_load_be32(header));
    if (st != KEST_OK) return st;
    const int removed = vesk_sfs_rm(path);
    if (removed != 0) {
        KEST_LOG("%s: sfs_rm(%s) failed, result is %d", name, path, removed);
        return KEST_ERR_SFS;
    }
    return KEST_OK;
}

VESK_END_C
