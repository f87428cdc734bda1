/*
 * Data files of persistent objects: create, open, read, write, truncate,
 * seek and delete. Every change raises the object's version by one and ends
 * with the meta block; the first file write of a change has the listener
 * keep the previous file as ".bak", so an interrupted change is undone at
 * the next load. A change that fails leaves the handle's data size and
 * position and the record's version as they were.
 */
#include "gp_data_private.h"

namespace {

// What a change may have to give back.
struct gp_change_start {
    uint32_t size;
    uint32_t position;
    uint32_t version;
    uint8_t backup;
};

// Must be taken before the first attempt, because data_Write and data_Trunc alter these fields as
// they go.
gp_change_start change_start(const gp_object_record *rec, const gp_object_handle *h) {
    return gp_change_start{h->info.dataSize, h->info.dataPosition, rec->version, rec->backup};
}

// Restores the fields in memory only. The files are put right through the backup, and g_meta by
// dropping the cache.
void change_undo(gp_object_record *rec, gp_object_handle *h, const gp_change_start &start) {
    h->info.dataSize = start.size;
    h->info.dataPosition = start.position;
    rec->version = start.version;
    rec->backup = start.backup;
}

bool args_ok(const gp_object_record *rec, const gp_object_handle *h) { return rec != nullptr && h != nullptr; }

TEE_Result data_Gen_Random_Filename(char *name) {
    static const char kAlphabet[] = GP_FILE_ALPHABET;
    uint8_t random[GP_FILE_NAME_LEN];
    if (vesk_random_bytes(random, sizeof random) < sizeof random) return GP_PASS(TEE_ERROR_GENERIC);
    // The mask keeps the low six bits, an index from 0 to 63. A byte has 256 values, four for each
    // index, so no character is favoured. For example, 0xC5 gives index 5. name needs room for
    // GP_FILE_NAME_LEN characters and the terminating zero.
    for (uint32_t i = 0; i < GP_FILE_NAME_LEN; ++i) name[i] = kAlphabet[random[i] & 0x3F];
    name[GP_FILE_NAME_LEN] = 0;
    return TEE_SUCCESS;
}

// Ends a change: the next version, from the verified meta block, and the
// meta block written last.
TEE_Result data_Finish_Change(gp_object_record *rec, const char *path) {
    const uint32_t version = gp_meta_u32(GP_META_VERSION_AT) + 1;
    vsup_store_le32(g_meta + GP_META_VERSION_AT, version);
    const TEE_Result rc = data_Protect_And_Write_Meta_Data(rec, path);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    // The record moves on only after the block is written, so a failed write leaves it at the old
    // version. The cache is tagged again here because g_meta now matches the file and the record.
    rec->version = version;
    data_Cache_Meta_For(rec);
    return TEE_SUCCESS;
}

// The verified meta block of the record's object and its files' paths.
TEE_Result data_Begin(gp_object_record *rec, gp_object_handle *h, char *path, char *bak) {
    const TEE_Result rc = data_Read_And_Verify_Meta_Data(rec, h);
    return rc == TEE_SUCCESS ? data_File_Paths(rec, path, bak) : rc;
}

// The S-byte buffer of a change, allocated before anything changes.
uint8_t *data_Buffer(uint32_t s, TEE_Result *rc) {
    // A failure already in rc is kept and nothing is allocated, so callers can chain this after a
    // layout check and test rc once. A null buffer therefore always comes with an error in rc.
    uint8_t *buffer = *rc == TEE_SUCCESS ? static_cast<uint8_t *>(malloc(s)) : nullptr;
    if (*rc == TEE_SUCCESS && buffer == nullptr) *rc = TEE_ERROR_OUT_OF_MEMORY;
    return buffer;
}

// A write of len bytes at the position, or with `replace` the whole
// content: the data becomes those len bytes in the one change.
TEE_Result data_Write(gp_object_record *rec, const uint8_t *data, uint32_t len, gp_object_handle *h,
                      bool &touched, bool replace) {
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    TEE_Result rc = data_Begin(rec, h, path, bak);
    if (rc != TEE_SUCCESS) return rc;
    if (replace) {
        // In memory only until the change is written; a failure gives both back.
        h->info.dataPosition = 0;
        h->info.dataSize = 0;
    }
    gp_layout l = data_Layout();
    // The first write fixes the segment size for the object: later calls find it in the descriptor
    // and must keep it, since offsets are computed from it. A first write shorter than GP_MIN_AREA
    // still gets a segment of that size.
    const uint32_t s = l.segment != 0 ? l.segment : gp_max_u32(len, GP_MIN_AREA);
    rc = data_Check_Layout(&l, s, (uint64_t)h->info.dataPosition + len);
    uint8_t *buffer = data_Buffer(s, &rc);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);

    // From here on g_meta no longer matches the file. The caller must drop the cache if this
    // attempt fails; errors before this point leave the cached block usable.
    touched = true;
    l.segment = s;
    data_Prepare_Descriptor(l.first, &l);
    // Asks for a backup at the next file write. data_Write_File clears the flag after that write,
    // so the copy shows the state before the change and not a half-made one.
    rec->backup = 1;
    // A seek may have left the position past the data. The gap is filled with zeroes first, so
    // that it reads back as zeroes.
    if (h->info.dataSize < h->info.dataPosition)
        rc = data_Extend_File_With_Zeroes(rec, h, path, bak, h->info.dataPosition, buffer);
    uint32_t left = len;
    while (rc == TEE_SUCCESS && left != 0) {
        // Example with s = 1024, l.first = 1, size and position 1500 and len 1000. The first pass
        // has i = 2, at = 476 and n = 548, and reads the old segment because it starts at 1024,
        // below 1500. The second pass has pos = 2048, i = 3, at = 0 and n = 452; that segment
        // starts at the new size 2048, so it is not read.
        const uint32_t pos = h->info.dataPosition, i = pos / s + l.first, at = pos % s;
        const uint32_t n = gp_min_u32(s - at, left);
        const uint32_t segment_start = pos - at;
        data_Prepare_Descriptor(i, &l);
        // A segment the write covers whole, or that lies past the data, is not read.
        if ((at == 0 && n == s) || segment_start >= h->info.dataSize)
            mem_fill(buffer, 0, s);
        else
            rc = data_Read_And_Verify_Segment(rec, h, path, bak, i, buffer, s);
        if (rc != TEE_SUCCESS) break;
        memcpy_bounded(buffer + at, s - at, data + (len - left), n);
        // Bytes of the segment past the end of the data are zeroed before writing, since a
        // read-back segment can still hold content that an earlier truncation cut off. In the
        // example above, the second pass has live_end = 2500 - 2048 = 452 and clears bytes 452 to
        // 1023.
        const uint32_t live_end = gp_max_u32(h->info.dataSize, pos + n) - segment_start;
        if (live_end < s) mem_fill(buffer + live_end, 0, s - live_end);
        rc = data_Protect_And_Write_Segment(rec, path, i, buffer, s);
        if (rc != TEE_SUCCESS) break;
        // The count only grows here, so a write in the middle of the data does not drop the later
        // segments.
        if (data_Layout().used < i + 1) vsup_store_le32(g_meta + GP_META_USED_AT, i + 1);
        h->info.dataPosition = pos + n;
        if (h->info.dataSize < pos + n) h->info.dataSize = pos + n;
        left -= n;
    }
    // A replaced content keeps only the descriptors that hold it.
    if (rc == TEE_SUCCESS && replace) vsup_store_le32(g_meta + GP_META_USED_AT, (len - 1) / s + l.first + 1);
    if (rc == TEE_SUCCESS) rc = data_Finish_Change(rec, path);
    gp_wipe_free(buffer, s);
    return rc == GP_RESTORED ? rc : GP_PASS(rc);
}

// Shrinking changes only the meta block, while growing writes zeroes up to the new size. The
// position is left alone, even if it ends up past the data: a read there returns no bytes, and a
// write first fills the gap.
TEE_Result data_Trunc(gp_object_record *rec, uint32_t new_size, gp_object_handle *h, bool &touched) {
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    TEE_Result rc = data_Begin(rec, h, path, bak);
    if (rc != TEE_SUCCESS) return rc;
    gp_layout l = data_Layout();
    const uint32_t s = l.segment != 0 ? l.segment : GP_MIN_AREA;
    if (new_size > h->info.dataSize) rc = data_Check_Layout(&l, s, new_size);
    uint8_t *buffer = data_Buffer(s, &rc);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);

    touched = true;
    l.segment = s;
    data_Prepare_Descriptor(l.first, &l);
    rec->backup = 1;
    if (new_size > h->info.dataSize) {
        rc = data_Extend_File_With_Zeroes(rec, h, path, bak, new_size, buffer);
    } else {
        // The file keeps its later bytes; nothing past the descriptors in
        // use is ever read, and a rewritten segment is zeroed past the size.
        const uint32_t used = new_size / s + l.first + 1;
        if (used < l.used) vsup_store_le32(g_meta + GP_META_USED_AT, used);
        h->info.dataSize = new_size;
    }
    if (rc == TEE_SUCCESS) rc = data_Finish_Change(rec, path);
    // Cleared here too, because an attempt that failed before its first file write would leave the
    // request for a backup standing.
    rec->backup = 0;
    gp_wipe_free(buffer, s);
    return rc == GP_RESTORED ? rc : GP_PASS(rc);
}

TEE_Result data_Read(gp_object_record *rec, uint8_t *out, uint32_t size, uint32_t *count, gp_object_handle *h) {
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    TEE_Result rc = data_Begin(rec, h, path, bak);
    if (rc != TEE_SUCCESS) return rc;
    const gp_layout l = data_Layout();
    const uint32_t s = l.segment;
    // Must come before the loop, which divides by s.
    if (s == 0) return GP_PASS(TEE_ERROR_CORRUPT_OBJECT);  // data without a segment
    uint8_t *buffer = static_cast<uint8_t *>(malloc(s));
    if (buffer == nullptr) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    while (*count < size && h->info.dataPosition < h->info.dataSize) {
        const uint32_t pos = h->info.dataPosition, at = pos % s;
        // The whole segment is loaded even for a few bytes, because it is verified as a unit. The
        // caller's buffer only receives bytes from segments that passed.
        rc = data_Read_And_Verify_Segment(rec, h, path, bak, pos / s + l.first, buffer, s);
        if (rc != TEE_SUCCESS) break;
        // The smallest of three limits: rest of the segment, rest of the request, rest of the
        // data. With s = 1024, position 1000, data size 1100 and a request for 500 bytes, the
        // passes copy 24 and then 76, and count ends at 100.
        const uint32_t n = gp_min_u32(gp_min_u32(s - at, size - *count), h->info.dataSize - pos);
        memcpy_bounded(out + *count, size - *count, buffer + at, n);
        h->info.dataPosition = pos + n;
        *count += n;
    }
    gp_wipe_free(buffer, s);
    return rc == GP_RESTORED ? rc : GP_PASS(rc);
}

}  // namespace

TEE_Result gpData_Create_Object(gp_object_record *rec, gp_object_handle *h) {
    if (!args_ok(rec, h)) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    // g_meta is about to be rebuilt for the new object, so the block cached there must stop
    // serving the previous one first.
    gpData_Forget_Cache();
    mem_fill(g_meta, 0, sizeof g_meta);
    TEE_Result rc = data_Gen_Random_Filename(rec->file_name);
    uint32_t serialised = 0;
    if (rc == TEE_SUCCESS) rc = data_Get_Attribute_Length(h, &serialised);
    // At least GP_MIN_AREA even for small attributes; the sum below is checked in 64 bits because
    // file offsets are 32 bits wide.
    const uint32_t area = gp_max_u32(serialised, GP_MIN_AREA);
    if (rc == TEE_SUCCESS && (uint64_t)GP_META_SIZE + area > 0xFFFFFFFFull) rc = TEE_ERROR_OUT_OF_MEMORY;
    if (rc == TEE_SUCCESS) rc = gpVersion_Get_Version(rec, nullptr, 0, &rec->version);
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    if (rc == TEE_SUCCESS) rc = data_File_Paths(rec, path, bak);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    memcpy_bounded(g_meta + GP_META_NAME_AT, GP_FILE_NAME_SIZE, rec->file_name, GP_FILE_NAME_SIZE);
    vsup_store_le32(g_meta + GP_META_ATTR_COUNT_AT, h->attribute_count);
    vsup_store_le32(g_meta + GP_META_ATTR_SIZE_AT, area);
    vsup_store_le32(g_meta + GP_META_VERSION_AT, rec->version);
    // A new object has no previous content to keep.
    rec->backup = 0;
    if (h->attribute_count != 0) {
        uint8_t *buffer = static_cast<uint8_t *>(malloc(area));
        rc = buffer == nullptr ? TEE_ERROR_OUT_OF_MEMORY : data_Prepare_Attribute_Buffer(rec, h, buffer, area);
        if (rc == TEE_SUCCESS) rc = data_Write_File(rec, path, buffer, area, GP_META_SIZE);
        gp_wipe_free(buffer, area);
    }
    // Written after the attributes, so that a valid meta block never stands in front of an
    // attribute area that was not written.
    if (rc == TEE_SUCCESS) rc = data_Protect_And_Write_Meta_Data(rec, path);
    if (rc != TEE_SUCCESS) {
        // Nothing of a new object is worth keeping.
        gpData_Forget_Cache();
        gpFileIO_Remove_File(rec, path);
        return GP_PASS(rc);
    }
    data_Cache_Meta_For(rec);
    return TEE_SUCCESS;
}

TEE_Result gpData_Open_Object(gp_object_record *rec, gp_object_handle *h) {
    if (!args_ok(rec, h)) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    TEE_Result rc = GP_RESTORED;
    // GP_RESTORED means that a damaged file was replaced by its backup, so everything is read
    // again from the meta block. A second GP_RESTORED counts as corruption, which bounds the loop.
    // The continue below leads to the loop test, so any other result ends it.
    for (int attempt = 0; attempt < 2 && rc == GP_RESTORED; ++attempt) {
        rc = data_Read_And_Verify_Meta_Data(rec, h);
        if (rc != TEE_SUCCESS || h->attribute_count == 0) continue;
        char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
        rc = data_File_Paths(rec, path, bak);
        if (rc == TEE_SUCCESS) rc = data_Read_And_Verify_Attributes(rec, h, path, bak);
    }
    if (rc == GP_RESTORED) rc = TEE_ERROR_CORRUPT_OBJECT;
    return GP_PASS(rc);
}

TEE_Result gpData_Close_Object(gp_object_record *rec, gp_object_handle *h) {
    // There is nothing to flush: each change has reached its files, meta block included, before
    // its call returns.
    return args_ok(rec, h) ? TEE_SUCCESS : GP_PASS(TEE_ERROR_BAD_PARAMETERS);
}

TEE_Result gpData_Read_Data(gp_object_record *rec, void *buffer, uint32_t size, uint32_t *count,
                            gp_object_handle *h) {
    if (!args_ok(rec, h) || buffer == nullptr || count == nullptr || size == 0)
        return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    *count = 0;
    // Reading at or past the end is a success with a count of 0.
    if (h->info.dataSize == 0 || h->info.dataPosition >= h->info.dataSize) return TEE_SUCCESS;
    const uint32_t position = h->info.dataPosition;
    TEE_Result rc = GP_RESTORED;
    for (int attempt = 0; attempt < 2 && rc == GP_RESTORED; ++attempt) {
        *count = 0;
        // An attempt that ended in GP_RESTORED may have copied some segments from the replaced
        // file, so the retry starts over from the original position. After a final failure the
        // buffer may be partly filled, but count is 0.
        h->info.dataPosition = position;
        rc = data_Read(rec, static_cast<uint8_t *>(buffer), size, count, h);
    }
    if (rc != TEE_SUCCESS) {
        h->info.dataPosition = position;
        *count = 0;
    }
    if (rc == GP_RESTORED) rc = TEE_ERROR_CORRUPT_OBJECT;
    return GP_PASS(rc);
}

namespace {

TEE_Result write_change(gp_object_record *rec, const void *data, uint32_t len, gp_object_handle *h, bool replace) {
    if (!args_ok(rec, h) || data == nullptr || len == 0) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    const gp_change_start start = change_start(rec, h);
    TEE_Result rc = GP_RESTORED;
    for (int attempt = 0; attempt < 2 && rc == GP_RESTORED; ++attempt) {
        bool touched = false;
        // Each attempt starts from the same state. Without this, a retry after GP_RESTORED would
        // write from a position that the failed attempt had already advanced.
        change_undo(rec, h, start);
        rc = data_Write(rec, static_cast<const uint8_t *>(data), len, h, touched, replace);
        // g_meta may hold edited descriptors or a raised version that never reached the file.
        // Dropping the cache makes the next access load and verify the block again.
        if (rc != TEE_SUCCESS && touched) gpData_Forget_Cache();
    }
    if (rc != TEE_SUCCESS) change_undo(rec, h, start);
    rec->backup = 0;
    if (rc == GP_RESTORED) rc = TEE_ERROR_CORRUPT_OBJECT;
    return GP_PASS(rc);
}

}  // namespace

TEE_Result gpData_Write_Data(gp_object_record *rec, const void *data, uint32_t len, gp_object_handle *h) {
    return write_change(rec, data, len, h, false);
}

TEE_Result gpData_Replace_Data(gp_object_record *rec, const void *data, uint32_t len, gp_object_handle *h) {
    return write_change(rec, data, len, h, true);
}

TEE_Result gpData_Trunc_Data(gp_object_record *rec, uint32_t size, gp_object_handle *h) {
    if (!args_ok(rec, h)) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    // Nothing is written for an unchanged size, so the version does not rise either.
    if (size == h->info.dataSize) return TEE_SUCCESS;
    const gp_change_start start = change_start(rec, h);
    TEE_Result rc = GP_RESTORED;
    for (int attempt = 0; attempt < 2 && rc == GP_RESTORED; ++attempt) {
        bool touched = false;
        change_undo(rec, h, start);
        rc = data_Trunc(rec, size, h, touched);
        if (rc != TEE_SUCCESS && touched) gpData_Forget_Cache();
    }
    if (rc != TEE_SUCCESS) change_undo(rec, h, start);
    rec->backup = 0;
    if (rc == GP_RESTORED) rc = TEE_ERROR_CORRUPT_OBJECT;
    return GP_PASS(rc);
}

// Moves the position without touching a file. Targets below 0 stop at 0, and those past the data
// are allowed; the next write fills the gap with zeroes. An overflow or an unknown whence leaves
// the position unchanged.
TEE_Result gpData_Seek_Data(gp_object_record *rec, int32_t offset, uint32_t whence, gp_object_handle *h) {
    if (!args_ok(rec, h)) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    uint64_t base;
    switch (whence) {
    case TEE_DATA_SEEK_SET:
        h->info.dataPosition = offset < 0 ? 0u : (uint32_t)offset;
        return TEE_SUCCESS;
    case TEE_DATA_SEEK_CUR: base = h->info.dataPosition; break;
    case TEE_DATA_SEEK_END: base = h->info.dataSize; break;
    default: return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    }
    if (offset < 0) {
        // Widened before negating, because 2147483648, the opposite of the smallest int32_t, does
        // not fit in 32 bits. With base 10 and offset -30, back is 30 and the position becomes 0.
        const uint64_t back = (uint64_t)(-(int64_t)offset);
        h->info.dataPosition = back > base ? 0u : (uint32_t)(base - back);
        return TEE_SUCCESS;
    }
    // For example, base 4294967290 plus 10 is 4294967300, above the limit of 4294967295, and is
    // refused rather than wrapped to 4.
    if (base + (uint64_t)offset > 0xFFFFFFFFull) return GP_PASS(TEE_ERROR_OVERFLOW);
    h->info.dataPosition = (uint32_t)(base + (uint64_t)offset);
    return TEE_SUCCESS;
}

TEE_Result gpData_Delete_Object(gp_object_record *rec, gp_object_handle *h) {
    if (!args_ok(rec, h)) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    gpData_Forget_Cache();
    char path[GP_PATH_SIZE], bak[GP_PATH_SIZE];
    TEE_Result rc = data_File_Paths(rec, path, bak);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    // A file that is already gone is deleted.
    rc = gpFileIO_Remove_File(rec, path);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND) rc = TEE_SUCCESS;
    if (rc == TEE_SUCCESS) {
        // The backup must go as well: on a cold load, one that verifies at the record's version is
        // renamed over the main file, which would bring the object's data back. Since missing
        // files count as deleted, a call that failed half-way can be repeated.
        rc = gpFileIO_Remove_File(rec, bak);
        if (rc == TEE_ERROR_ITEM_NOT_FOUND) rc = TEE_SUCCESS;
    }
    return GP_PASS(rc);
}
