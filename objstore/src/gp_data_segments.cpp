/*
 * The encrypted areas of a data file: data segments (each S bytes under its
 * own IV and SHA-256 digest) and the attribute area, with their reads,
 * checks, writes, the zero extension of the data, and the serialised
 * attributes. A damaged area is removed with its file; the backup then
 * takes the main file's place only if it passes the whole meta check.
 *
 * Serialised attribute: u32 ID, then {u32 a, u32 b} for a value attribute
 * (ID bit 29) or {u32 length, bytes} for a buffer attribute.
 */
#include "gp_data_private.h"

namespace {

// Moves the encrypted parts of a data file between the file and a caller's buffer, guided by the
// descriptors in the shared cached block g_meta. Reads check the ciphertext digest, then decrypt
// in place; writes encrypt in place, store the digest in the descriptor and then write. A part
// found damaged on reading goes to data_Restore_Backup, whose GP_RESTORED result is handed up
// unchanged. Descriptor and count changes made here stay in g_meta: no function here writes the
// meta block, so the caller has to do that afterwards.
constexpr uint32_t kValueRecord = 12;
constexpr uint32_t kBufferHead = 8;

// A file that is gone and a read shorter than s count as damage, just like a digest mismatch.
// Other failures, such as storage being unavailable, say nothing about the content, so they drop
// only the cache and leave the file in place.
TEE_Result data_Read_And_Verify_Segment_File(gp_object_record *rec, const char *path, uint32_t i,
                                             uint8_t *buffer, uint32_t s) {
    const uint8_t *d = gp_desc(i);
    uint32_t got = 0;
    TEE_Result rc = gpFileIO_Read_File(rec, path, buffer, s, vsup_load_le32(d + GP_DESC_OFFSET), &got);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND || (rc == TEE_SUCCESS && got < s)) return data_Damaged(rec, path);
    // The digest covers the ciphertext, so this check has to come before the decryption, which
    // overwrites the buffer.
    if (rc == TEE_SUCCESS) rc = gpCrypto_Integrity_Verify(rec, buffer, s, d + GP_DESC_DIGEST, GP_DIGEST_SIZE, nullptr, 0);
    if (rc == TEE_ERROR_MAC_INVALID) return data_Damaged(rec, path);
    if (rc == TEE_SUCCESS) rc = gpCrypto_Decrypt(rec, buffer, s, d + GP_DESC_IV, GP_IV_SIZE);
    if (rc != TEE_SUCCESS) gpData_Forget_Cache();
    return GP_PASS(rc);
}

TEE_Result data_Parse_Attribute_Buffer(const uint8_t *area, uint32_t area_len, gp_object_handle *h) {
    const uint32_t count = h->attribute_count;
    // The smallest record takes 8 bytes, so an area of 20 bytes can hold at most 2 attributes.
    // Checking this first keeps a wrong count from driving the size of the allocation.
    if (count > area_len / kBufferHead) return GP_PASS(TEE_ERROR_CORRUPT_OBJECT);
    TEE_Attribute *attrs = static_cast<TEE_Attribute *>(malloc(count * sizeof(TEE_Attribute)));
    if (attrs == nullptr) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    h->attributes = attrs;
    uint32_t at = 0;
    TEE_Result rc = TEE_SUCCESS;
    for (uint32_t i = 0; i < count && rc == TEE_SUCCESS; ++i) {
        // The position at never passes area_len, because each step below is checked before it is
        // added; the unsigned subtraction therefore cannot wrap.
        if (area_len - at < kBufferHead) {
            rc = TEE_ERROR_CORRUPT_OBJECT;
            break;
        }
        const uint32_t id = vsup_load_le32(area + at);
        attrs[i].attributeID = id;
        if (id & TEE_ATTR_FLAG_VALUE) {
            if (area_len - at < kValueRecord) {
                rc = TEE_ERROR_CORRUPT_OBJECT;
                break;
            }
            attrs[i].content.value.a = vsup_load_le32(area + at + 4);
            attrs[i].content.value.b = vsup_load_le32(area + at + 8);
            at += kValueRecord;
            continue;
        }
        const uint32_t len = vsup_load_le32(area + at + 4);
        // The length is compared with what is left after the 8-byte head, not added to at, where a
        // huge value could wrap. With a 20-byte area and at 0, a length of 12 passes and moves at
        // to 20, while 13 is corrupt.
        if (len > area_len - at - kBufferHead) {
            rc = TEE_ERROR_CORRUPT_OBJECT;
            break;
        }
        attrs[i].content.ref.length = len;
        // An empty buffer attribute gets a null pointer and no allocation, so null counts as out
        // of memory only when the length is not zero.
        attrs[i].content.ref.buffer = len != 0 ? malloc(len) : nullptr;
        if (len != 0 && attrs[i].content.ref.buffer == nullptr) {
            rc = TEE_ERROR_OUT_OF_MEMORY;
            break;
        }
        memcpy_bounded(attrs[i].content.ref.buffer, len, area + at + kBufferHead, len);
        at += kBufferHead + len;
    }
    if (rc != TEE_SUCCESS) gpCommon_Free_Attributes(h);
    return GP_PASS(rc);
}

// Descriptor 0 supplies the IV and digest, while the length comes from the layout and the position
// is fixed right behind the meta block.
TEE_Result data_Read_And_Verify_Attributes_File(gp_object_record *rec, gp_object_handle *h, const char *path) {
    const gp_layout l = data_Layout();
    uint8_t *area = static_cast<uint8_t *>(malloc(l.area));
    if (area == nullptr) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    uint32_t got = 0;
    TEE_Result rc = gpFileIO_Read_File(rec, path, area, l.area, GP_META_SIZE, &got);
    if (rc == TEE_ERROR_ITEM_NOT_FOUND || (rc == TEE_SUCCESS && got < l.area)) {
        rc = data_Damaged(rec, path);
    } else if (rc == TEE_SUCCESS) {
        rc = gpCrypto_Integrity_Verify(rec, area, l.area, gp_desc(0) + GP_DESC_DIGEST, GP_DIGEST_SIZE, nullptr, 0);
        if (rc == TEE_ERROR_MAC_INVALID) rc = data_Damaged(rec, path);
    }
    if (rc == TEE_SUCCESS) rc = gpCrypto_Decrypt(rec, area, l.area, gp_desc(0) + GP_DESC_IV, GP_IV_SIZE);
    // A parse that returns CORRUPT_OBJECT leads the caller to the backup as well, even though the
    // digest matched.
    if (rc == TEE_SUCCESS) rc = data_Parse_Attribute_Buffer(area, l.area, h);
    // After decryption the area holds the attributes in plaintext, so it is wiped on success and
    // on failure alike.
    gp_wipe_free(area, l.area);
    return GP_PASS(rc);
}

}  // namespace

// Gives descriptor i its place in the file unless a nonzero length shows that it already has one.
// Later descriptors start where the previous one ends, so they must be prepared in ascending
// order, from l->first on. With first 1, D 8192 and S 4096, descriptor 1 gets offset 8192 and
// descriptor 2 gets 12288.
void data_Prepare_Descriptor(uint32_t i, const gp_layout *l) {
    uint8_t *d = gp_desc(i);
    if (vsup_load_le32(d + GP_DESC_LENGTH) != 0) return;
    if (i == l->first) {
        vsup_store_le32(d + GP_DESC_OFFSET, l->data_start);
        vsup_store_le32(d + GP_DESC_LENGTH, l->segment);
        return;
    }
    const uint8_t *prev = gp_desc(i - 1);
    vsup_store_le32(d + GP_DESC_OFFSET, vsup_load_le32(prev + GP_DESC_OFFSET) + vsup_load_le32(prev + GP_DESC_LENGTH));
    vsup_store_le32(d + GP_DESC_LENGTH, vsup_load_le32(prev + GP_DESC_LENGTH));
}

TEE_Result data_Check_Layout(const gp_layout *l, uint32_t s, uint64_t end) {
    // The quotient is the segment that holds byte end itself, so an end exactly on a boundary
    // counts one descriptor further: end 8192 with s 4096 and first 1 gives 3, although the last
    // byte lies in descriptor 2.
    if (s == 0 || end / s + l->first >= GP_DESC_SLOTS) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    // An end of 0 is treated as one segment, which also keeps end - 1 from wrapping. The check
    // above bounds last, so the 64-bit product below cannot overflow.
    const uint64_t last = end == 0 ? 0 : (end - 1) / s;
    if ((uint64_t)l->data_start + (last + 1) * s > 0xFFFFFFFFull) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    return TEE_SUCCESS;
}

TEE_Result data_Read_And_Verify_Segment(gp_object_record *rec, gp_object_handle *h, const char *path,
                                        const char *bak, uint32_t i, uint8_t *buffer, uint32_t s) {
    // A descriptor not yet in use has nothing in the file to read, so its segment is delivered as
    // zeros.
    if (i >= data_Layout().used) {
        mem_fill(buffer, 0, s);
        return TEE_SUCCESS;
    }
    TEE_Result rc = data_Read_And_Verify_Segment_File(rec, path, i, buffer, s);
    // After GP_RESTORED the buffer does not hold the segment: nothing is read again here, and the
    // layout may differ, so the caller must start over from the new meta block.
    if (rc == TEE_ERROR_CORRUPT_OBJECT) rc = data_Restore_Backup(rec, h, path, bak);
    return rc == GP_RESTORED ? rc : GP_PASS(rc);
}

// Needs a prepared descriptor, since the file offset is taken from it. The buffer holds ciphertext
// afterwards, so a caller that still needs the plaintext must keep its own copy.
TEE_Result data_Protect_And_Write_Segment(gp_object_record *rec, const char *path, uint32_t i, uint8_t *buffer,
                                          uint32_t s) {
    uint8_t *d = gp_desc(i);
    TEE_Result rc = gpCrypto_Encrypt(rec, buffer, s, d + GP_DESC_IV, GP_IV_SIZE);
    if (rc == TEE_SUCCESS) rc = gpCrypto_Integrity_Protect(rec, buffer, s, d + GP_DESC_DIGEST, GP_DIGEST_SIZE, nullptr, 0);
    if (rc == TEE_SUCCESS) rc = data_Write_File(rec, path, buffer, s, vsup_load_le32(d + GP_DESC_OFFSET));
    // The descriptor may already carry the new digest while the file still holds the old bytes, so
    // the cached block can no longer be relied on.
    if (rc != TEE_SUCCESS) gpData_Forget_Cache();
    return GP_PASS(rc);
}

// Grows the data one segment at a time. With S 4096, first 1, size 5000 and new_size 10000, the
// first round reads descriptor 2, clears it from byte 904 on and sets the size to 8192; the second
// writes descriptor 3 as zeros and ends at 10000. A failure leaves dataSize at the last segment
// written.
TEE_Result data_Extend_File_With_Zeroes(gp_object_record *rec, gp_object_handle *h, const char *path,
                                        const char *bak, uint32_t new_size, uint8_t *buffer) {
    gp_layout l = data_Layout();
    const uint32_t s = l.segment;
    if (s == 0 || new_size / s + l.first >= GP_DESC_SLOTS) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    while (h->info.dataSize < new_size) {
        const uint32_t size = h->info.dataSize;
        const uint32_t i = size / s + l.first, at = size % s;
        data_Prepare_Descriptor(i, &l);
        // Everything past the data size reads as zeros, in the file as well.
        if (at == 0) {
            mem_fill(buffer, 0, s);
        } else {
            const TEE_Result rc = data_Read_And_Verify_Segment(rec, h, path, bak, i, buffer, s);
            if (rc != TEE_SUCCESS) return rc == GP_RESTORED ? rc : GP_PASS(rc);
            mem_fill(buffer + at, 0, s - at);
        }
        const TEE_Result rc = data_Protect_And_Write_Segment(rec, path, i, buffer, s);
        if (rc != TEE_SUCCESS) return GP_PASS(rc);
        // The count is read afresh because l is a copy from before the loop. It only grows here,
        // so rewriting a segment already in use leaves it alone.
        if (data_Layout().used < i + 1) vsup_store_le32(g_meta + GP_META_USED_AT, i + 1);
        h->info.dataSize = size + gp_min_u32(s - at, new_size - size);
    }
    return TEE_SUCCESS;
}

// One value attribute and one 5-byte buffer attribute give 12 + 13 = 25. The sum is 64 bits wide
// and checked in each round, so it cannot wrap before the check; on overflow *len is left unset.
TEE_Result data_Get_Attribute_Length(const gp_object_handle *h, uint32_t *len) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < h->attribute_count; ++i) {
        const TEE_Attribute *a = &h->attributes[i];
        total += (a->attributeID & TEE_ATTR_FLAG_VALUE) ? kValueRecord : (uint64_t)kBufferHead + a->content.ref.length;
        if (total > 0xFFFFFFFFull) return GP_PASS(TEE_ERROR_OVERFLOW);
    }
    *len = (uint32_t)total;
    return TEE_SUCCESS;
}

// Serialises the attributes in the order the parser reads them, then encrypts the area in place.
// The area must be at least as long as data_Get_Attribute_Length reports. Writing it to the file
// is left to the caller.
TEE_Result data_Prepare_Attribute_Buffer(gp_object_record *rec, const gp_object_handle *h, uint8_t *area,
                                         uint32_t area_len) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < h->attribute_count; ++i) {
        const TEE_Attribute *a = &h->attributes[i];
        vsup_store_le32(area + at, a->attributeID);
        if (a->attributeID & TEE_ATTR_FLAG_VALUE) {
            vsup_store_le32(area + at + 4, a->content.value.a);
            vsup_store_le32(area + at + 8, a->content.value.b);
            at += kValueRecord;
        } else {
            vsup_store_le32(area + at + 4, a->content.ref.length);
            memcpy_bounded(area + at + kBufferHead, area_len - at - kBufferHead, a->content.ref.buffer,
                           a->content.ref.length);
            at += kBufferHead + a->content.ref.length;
        }
    }
    uint8_t *d = gp_desc(0);
    vsup_store_le32(d + GP_DESC_OFFSET, GP_META_SIZE);
    vsup_store_le32(d + GP_DESC_LENGTH, area_len);
    // Only the attribute descriptor counts as used from here on, so this has to run before data
    // segments are added.
    vsup_store_le32(g_meta + GP_META_USED_AT, 1);
    TEE_Result rc = gpCrypto_Encrypt(rec, area, area_len, d + GP_DESC_IV, GP_IV_SIZE);
    if (rc == TEE_SUCCESS) rc = gpCrypto_Integrity_Protect(rec, area, area_len, d + GP_DESC_DIGEST, GP_DIGEST_SIZE, nullptr, 0);
    return GP_PASS(rc);
}

TEE_Result data_Read_And_Verify_Attributes(gp_object_record *rec, gp_object_handle *h, const char *path,
                                           const char *bak) {
    TEE_Result rc = data_Read_And_Verify_Attributes_File(rec, h, path);
    if (rc == TEE_ERROR_CORRUPT_OBJECT) rc = data_Restore_Backup(rec, h, path, bak);
    return rc == GP_RESTORED ? rc : GP_PASS(rc);
}
