/*
 * The steps every key-using command shares: identifier, open, size, read,
 * close and the lock-state gate. A file opened here is closed on every
 * path, and every buffer is wiped before it is freed.
 */
#include "kest.h"
#include "kest_keys.h"
#include "support/wipe.h"
#include "vesk/mem.h"
#include "vesk/objstore.h"

namespace {
constexpr const char *kPrefix = "/persist/data/kest/";
}  // namespace

VESK_BEGIN_C

uint32_t kest_key_path(const char *name, uint32_t key_id, char *path) {
    if (key_id > KEST_KEY_ID_MAX) {
        KEST_LOG("%s: SFS filename invalid (key_id %d > 9999)", name, static_cast<int>(key_id));
        return KEST_ERR_SFS;
    }
    // Decimal without leading zeros: id 0 is "0".
    char digits[4];
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + key_id % 10u);
        key_id /= 10u;
    } while (key_id != 0);
    size_t at = vesk_strlcpy(path, kPrefix, KEST_KEY_PATH_SIZE);
    while (n != 0) path[at++] = digits[--n];
    path[at] = 0;
    return KEST_OK;
}

uint32_t kest_key_gate(const char *name, uint32_t flags) {
    if ((flags & KEST_KEY_FLAG_LOCKED_ONLY) != 0 && !kest_is_locked()) {
        KEST_LOG("%s: operation not allowed in UNLOCKED state", name);
        return KEST_ERR_NOT_ALLOWED;
    }
    return KEST_OK;
}

uint32_t kest_key_read(const char *name, uint32_t key_id, uint32_t alloc_status, uint32_t short_status,
                       kest_key_file *out) {
    out->bytes = nullptr;
    out->size = 0;
    char path[KEST_KEY_PATH_SIZE];
    sfs_fd fd = 0;
    uint32_t size = 0;
    uint32_t st = kest_key_open(name, key_id, VESK_SFS_O_RDONLY, path, &fd, &size);
    if (st != KEST_OK) return st;
    uint8_t *bytes = nullptr;
    if (size > KEST_KEY_FILE_MAX) {
        KEST_LOG("%s: The key data (%d) is larger than max allowed (%d)", name, static_cast<int>(size),
                 static_cast<int>(KEST_KEY_FILE_MAX));
        st = KEST_ERR_LENGTH;
    } else if (size < KEST_KEY_HEADER) {
        st = short_status;
    } else if ((bytes = static_cast<uint8_t *>(malloc(size))) == nullptr) {
        KEST_LOG("%s: malloc() failed", name);
        st = alloc_status;
    } else {
        const int got = vesk_sfs_read(fd, bytes, static_cast<int>(size));
        if (got != static_cast<int>(size)) {
            KEST_LOG("%s: Error in read:    nBytesRead %d    nBytesToRead %d", name, got, static_cast<int>(size));
            st = KEST_ERR_SFS;
        }
    }
    if (vesk_sfs_close(fd) != 0) KEST_LOG("%s: vesk_sfs_close() failed", name);
    if (st == KEST_OK) {
        out->bytes = bytes;
        out->size = size;
        st = kest_key_gate(name, kest_key_flags(out));
    }
    if (st != KEST_OK) {
        kest_wipe_free(bytes, size);
        out->bytes = nullptr;
        out->size = 0;
    }
    return st;
}

void kest_key_release(kest_key_file *file) {
    kest_wipe_free(file->bytes, file->size);
    file->bytes = nullptr;
    file->size = 0;
}

uint32_t kest_key_open(const char *name, uint32_t key_id, int flags, char *path, sfs_fd *fd, uint32_t *size) {
    *size = 0;
    *fd = 0;
    const uint32_t st = kest_key_path(name, key_id, path);
    if (st != KEST_OK) return st;
    *fd = vesk_sfs_open(path, flags);
    if (*fd == 0) {
        KEST_LOG("%s: vesk_sfs_open() on %s failed", name, path);
        return KEST_ERR_SFS;
    }
    if (vesk_sfs_getSize(*fd, size) != 0) {
        KEST_LOG("%s: vesk_sfs_getSize() failed", name);
        if (vesk_sfs_close(*fd) != 0) KEST_LOG("%s: vesk_sfs_close() failed", name);
        *fd = 0;
        *size = 0;
        return KEST_ERR_SFS;
    }
    return KEST_OK;
}

uint32_t kest_key_read_copy(const char *name, uint32_t key_id, uint8_t **key, uint32_t *key_len) {
    *key = nullptr;
    *key_len = 0;
    kest_key_file file;
    const uint32_t st = kest_key_read(name, key_id, KEST_ERR_ALLOC, KEST_ERR_ALLOC, &file);
    if (st != KEST_OK) return st;
    const uint32_t len = kest_key_length(&file);
    uint8_t *copy = static_cast<uint8_t *>(malloc(len != 0 ? len : 1));
    if (copy != nullptr) memcpy_bounded(copy, len, kest_key_bytes(&file), len);
    kest_key_release(&file);
    if (copy == nullptr) {
        KEST_LOG("%s: malloc() failed", name);
        return KEST_ERR_ALLOC;
    }
    *key = copy;
    *key_len = len;
    return KEST_OK;
}

void kest_wipe_free(void *p, uint32_t len) { vsup_wipe_free(p, len, free); }

VESK_END_C
