// The object store's probe application: the real runtime and store, driven
// through command buffers. Handles, enumerators and descriptors travel as
// u32 values the test keeps and sends back, so stale or made-up values
// reach the store too.
//
// Request: u32 command, u32 arguments, then bytes. Response: u32 result,
// then data. The commands are listed in objstore_probe_ids.h.
#include <string.h>

#include "gp_internal.h"
#include "objstore_probe_ids.h"
#include "vesk/runtime_state.h"
#include "vesk/basalt_stubs.h"
#include "vesk/crypto_engine.h"
#include "vesk/storage.h"

VESK_BEGIN_C
extern const char vesk_app_name[] = "objstore_probe";
extern const char vesk_app_metadata[] = "n=objstore_probe;p=b:0;s=77";
VESK_END_C

namespace {

using namespace objstore_probe;

constexpr uint32_t kLogMask = 0x1f;
constexpr uint32_t kMaxAttrs = 8;
constexpr uint32_t kBulk = 0x130000;  // a 1,200,000-byte transfer fits

// Shared by the read, write and bench commands, so its contents last only until the next of them
// runs.
uint8_t g_bulk[kBulk];  // bench data, never on the heap

struct Request {
    const uint8_t *bytes;
    uint32_t len;
    // Argument i ends at byte 8 + 4 * i, after the command word. One that was not sent reads as 0:
    // in a 12-byte request arg(0) and arg(1) exist and arg(2) is 0.
    uint32_t arg(uint32_t i) const { return 8 + 4 * i <= len ? get_u32(bytes + 4 + 4 * i) : 0; }
    const uint8_t *after(uint32_t words) const { return bytes + 4 + 4 * words; }
    // Counts the bytes that follow the given number of arguments, or 0 if the arguments themselves
    // run past the end. after() makes no such check, so the two belong together.
    uint32_t left(uint32_t words) const { return 4 + 4 * words <= len ? len - 4 - 4 * words : 0; }
};

// Builds the reply in order. An item that does not fit is left out but still counted in used, so
// whatever follows it is left out too and the reply stays a correct beginning, with no holes.
struct Response {
    uint8_t *bytes;
    uint32_t room;
    uint32_t used = 0;
    void u32(uint32_t v) {
        if (used + 4 <= room) put_u32(bytes + used, v);
        used += 4;
    }
    void data(const void *p, uint32_t n) {
        if (used + n <= room) memcpy(bytes + used, p, n);
        used += n;
    }
};

template <typename T>
T *pointer(uint32_t v) {
    // The word is not checked here. Whether it names a live object is for the store to decide.
    return reinterpret_cast<T *>(static_cast<uintptr_t>(v));
}

// The inverse of pointer(), which holds only while addresses fit in 32 bits.
uint32_t value_of(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// An attributes object from its description: u32 handleFlags, objectType,
// objectSize, objectUsage, carry1, count, then per attribute u32 id and
// either {a, b} or {length, bytes}. Buffers point into the request.
struct AttributesObject {
    // After parsing, the handle points at the attrs array beside it, so the structure must be used
    // in place and not copied. It must not outlive the request either.
    gp_object_handle handle;
    TEE_Attribute attrs[kMaxAttrs];
};

bool parse_attributes(const uint8_t *p, uint32_t n, AttributesObject &out) {
    memset(&out, 0, sizeof out);
    // The fixed part is six words, 24 bytes.
    if (n < 24) return false;
    out.handle.info.handleFlags = get_u32(p);
    out.handle.info.objectType = get_u32(p + 4);
    out.handle.info.objectSize = get_u32(p + 8);
    out.handle.info.objectUsage = get_u32(p + 12);
    out.handle.carry1 = get_u32(p + 16);
    const uint32_t count = get_u32(p + 20);
    if (count > kMaxAttrs) return false;
    uint32_t at = 24;
    for (uint32_t i = 0; i < count; ++i) {
        // Three words are read before the kind of attribute is known, so 12 bytes must remain. The
        // offset never passes n, which keeps the subtraction from wrapping.
        if (n - at < 12) return false;
        out.attrs[i].attributeID = get_u32(p + at);
        const uint32_t x = get_u32(p + at + 4), y = get_u32(p + at + 8);
        if (out.attrs[i].attributeID & TEE_ATTR_FLAG_VALUE) {
            out.attrs[i].content.value.a = x;
            out.attrs[i].content.value.b = y;
            at += 12;
        } else {
            // Compared by subtraction, so a huge length cannot wrap a sum. With n 60, at 24 and a
            // length of 28, exactly 28 bytes remain and the offset moves to 60.
            if (n - at - 8 < x) return false;
            out.attrs[i].content.ref.length = x;
            out.attrs[i].content.ref.buffer = const_cast<uint8_t *>(p + at + 8);
            at += 8 + x;
        }
    }
    // Linked only once every attribute has been read; after a refusal the handle still shows no
    // attributes.
    out.handle.attributes = out.attrs;
    out.handle.attribute_count = count;
    return true;
}

// The structure travels as raw memory, so the probe and the test must agree on its layout.
void put_info(Response &r, const TEE_ObjectInfo &info) { r.data(&info, sizeof info); }

// Bench: the raw listener and engine calls a change of `total` bytes in
// segments of `s` bytes costs, without the store around them.
uint32_t raw_change(uint32_t total, uint32_t s, bool write) {
    static const uint8_t kKey[32] = {1};
    static const char kPath[] = "/persist/data/objstore_probe/raw-bench";
    uint8_t iv[16] = {0}, digest[32];
    // 0 is success, 1 a failed allocation, 2 the cipher, 3 the hash and 4 the listener. A pass
    // runs on after a failure and a later one overwrites the code; the loop then stops.
    uint32_t status = 0;
    // One pair of buffers serves all segments, and both are freed at the end whether or not the
    // allocations worked.
    uint8_t *req = static_cast<uint8_t *>(malloc(s + GPFILE_WRITE_HEAD));
    uint8_t *rsp = static_cast<uint8_t *>(malloc(s + GPFILE_DATA_REPLY_HEAD));
    if (req == nullptr || rsp == nullptr) status = 1;
    for (uint32_t done = 0; status == 0 && done < total; done += s) {
        // Only n bytes are copied to or from the bulk buffer, but s bytes are always processed and
        // sent. With total 10000 and s 4096 the third pass copies 1808 bytes and still costs a
        // full segment.
        const uint32_t n = total - done < s ? total - done : s;
        vesk_crypto_holder *c = nullptr;
        const uint32_t mode = 2;
        uint32_t out = s;
        // Clears the head only, so what the previous pass left in the path and number fields is
        // gone. Payload bytes beyond n keep their old contents.
        memset(req, 0, GPFILE_WRITE_HEAD);
        memcpy(req + 4, kPath, sizeof kPath);
        // Segments start behind the space for the meta, which raw_commit() writes at offset 0 of
        // the same file.
        put_u32(req + 260, GP_META_SIZE + done);
        put_u32(req + 264, s);
        if (write) {
            memcpy(req + GPFILE_WRITE_HEAD, g_bulk + done, n);
            vesk_random_bytes(iv, sizeof iv);
            if (vesk_cipher_init(1, &c) || vesk_cipher_set_param(c, 1, iv, 16) || vesk_cipher_set_param(c, 0, kKey, 32) ||
                vesk_cipher_set_param(c, 2, &mode, 4) ||
                vesk_cipher_enc(c, req + GPFILE_WRITE_HEAD, s, req + GPFILE_WRITE_HEAD, &out))
                status = 2;
            vesk_cipher_free_ctx(c);
            // The digest covers the encrypted bytes, so it has to come after the encryption, which
            // works in place.
            if (vesk_hash(3, req + GPFILE_WRITE_HEAD, s, digest, 32)) status = 3;
            put_u32(req, GPFILE_CMD_WRITE);
            put_u32(req + 268, done == 0 ? 1 : 0);
            if (vesk_request_service(VESK_LISTENER_GPFILE, req, s + GPFILE_WRITE_HEAD, rsp, GPFILE_DATA_REPLY_HEAD))
                status = 4;
        } else {
            put_u32(req, GPFILE_CMD_READ);
            if (vesk_request_service(VESK_LISTENER_GPFILE, req, GPFILE_READ_REQUEST, rsp, s + GPFILE_DATA_REPLY_HEAD))
                status = 4;
            // Hashed before the decryption overwrites the same buffer, to match the order used for
            // writing.
            if (vesk_hash(3, rsp + GPFILE_DATA_REPLY_HEAD, s, digest, 32)) status = 3;
            if (vesk_cipher_init(1, &c) || vesk_cipher_set_param(c, 1, iv, 16) || vesk_cipher_set_param(c, 0, kKey, 32) ||
                vesk_cipher_set_param(c, 2, &mode, 4) ||
                vesk_cipher_dec(c, rsp + GPFILE_DATA_REPLY_HEAD, s, rsp + GPFILE_DATA_REPLY_HEAD, &out))
                status = 2;
            vesk_cipher_free_ctx(c);
            // Copying n and not s keeps the last segment inside the bulk buffer.
            memcpy(g_bulk + done, rsp + GPFILE_DATA_REPLY_HEAD, n);
        }
    }
    free(req);
    free(rsp);
    return status;
}

// The fixed part of a raw change: meta and index authenticated and written,
// one version-table sector.
uint32_t raw_commit() {
    static const uint8_t kKey[32] = {2};
    static const char kMeta[] = "/persist/data/objstore_probe/raw-bench";
    static const char kIndex[] = "/persist/data/objstore_probe/raw-index";
    uint32_t status = 0;
    const uint32_t sizes[2] = {GP_META_SIZE, GP_INDEX_SIZE};
    const char *paths[2] = {kMeta, kIndex};
    // Sized for the index but used for the meta as well, so GP_META_SIZE must not exceed
    // GP_INDEX_SIZE.
    uint8_t *req = static_cast<uint8_t *>(malloc(GP_INDEX_SIZE + GPFILE_WRITE_HEAD));
    uint8_t rsp[GPFILE_DATA_REPLY_HEAD];
    if (req == nullptr) return 1;
    for (int i = 0; i < 2 && status == 0; ++i) {
        // Clears head and payload together. The offset field stays 0, so each file is written from
        // its beginning.
        memset(req, 0, sizes[i] + GPFILE_WRITE_HEAD);
        put_u32(req, GPFILE_CMD_WRITE);
        strcpy(reinterpret_cast<char *>(req + 4), paths[i]);
        put_u32(req + 264, sizes[i]);
        put_u32(req + 268, i == 1 ? 1 : 0);
        // The code is stored in the first 32 bytes of the payload and computed over the rest,
        // since it cannot cover itself.
        if (vesk_hmac(2, req + GPFILE_WRITE_HEAD + 32, sizes[i] - 32, kKey, 32, req + GPFILE_WRITE_HEAD)) status = 2;
        if (vesk_request_service(VESK_LISTENER_GPFILE, req, sizes[i] + GPFILE_WRITE_HEAD, rsp, sizeof rsp)) status = 4;
    }
    free(req);
    vesk_stor_device_handle dev = {0, 0};
    vesk_stor_partition_handle part = {0, 0};
    uint8_t sector[512] = {0, 38};
    // Runs only if both files were written. The partition is added when it cannot be opened and
    // then opened again, so the first run creates it and later runs find it. Any step that still
    // fails gives 5.
    if (status == 0 && (vesk_stor_device_init(3, nullptr, &dev) != 0 ||
                        (vesk_stor_open_partition(&dev, 0x7ab1e, &part) != 0 &&
                         (vesk_stor_add_partition(&dev, 0x7ab1e, 4) != 0 || vesk_stor_open_partition(&dev, 0x7ab1e, &part) != 0)) ||
                        vesk_stor_write_sectors(&part, 0, 1, sector) != 0))
        status = 5;
    return status;
}

// Runs one command. Each case puts its result word first and its data after it, which is the order
// the test side unpacks. The caller has made sure that the command word is there.
void handle(const Request &q, Response &r) {
    const uint32_t cmd = get_u32(q.bytes);
    switch (cmd) {
    case kOpen: {
        TEE_ObjectHandle h = nullptr;
        const uint32_t idlen = q.arg(2);
        // When fewer ID bytes were sent than the length claims, the store gets a null pointer with
        // the claimed length: a length of 10 with 4 bytes sent becomes null and 10. Write, replace
        // and rename do the same.
        r.u32(TEE_OpenPersistentObject(q.arg(0), q.left(3) >= idlen ? q.after(3) : nullptr, idlen, q.arg(1), &h));
        r.u32(value_of(h));
        break;
    }
    case kCreate: {
        const uint32_t idlen = q.arg(2), datalen = q.arg(3), attrlen = q.arg(4);
        // Refused before the store is called, because the attribute and data pointers below are
        // found by adding up these lengths.
        if (q.left(5) < idlen + attrlen + datalen) {
            r.u32(kProbeMalformed);
            break;
        }
        const uint8_t *id = q.after(5), *attrs = id + idlen, *data = attrs + attrlen;
        AttributesObject a;
        if (attrlen != 0 && !parse_attributes(attrs, attrlen, a)) {
            r.u32(kProbeMalformed);
            break;
        }
        TEE_ObjectHandle h = nullptr;
        // An empty part is passed as a null pointer. The attributes object is filled only when
        // attrlen is not 0, and only then is its address used.
        r.u32(TEE_CreatePersistentObject(q.arg(0), id, idlen, q.arg(1), attrlen != 0 ? &a.handle : nullptr,
                                         datalen != 0 ? data : nullptr, (int32_t)datalen, &h));
        r.u32(value_of(h));
        break;
    }
    case kCloseDelete: r.u32(TEE_CloseAndDeletePersistentObject(pointer<gp_object_handle>(q.arg(0)))); break;
    case kRead: {
        const uint32_t size = q.arg(1);
        uint32_t count = 0;
        const uint32_t rc = TEE_ReadObjectData(pointer<gp_object_handle>(q.arg(0)), g_bulk, (int32_t)size, &count);
        r.u32(rc);
        r.u32(count);
        // A count larger than the buffer is still reported, but without bytes.
        r.data(g_bulk, count <= kBulk ? count : 0);
        break;
    }
    case kWrite: {
        const uint32_t size = q.arg(1);
        r.u32(TEE_WriteObjectData(pointer<gp_object_handle>(q.arg(0)), q.left(2) >= size ? q.after(2) : nullptr,
                                  (int32_t)size));
        break;
    }
    case kReplace: {
        const uint32_t size = q.arg(1);
        r.u32(gpPersistent_Replace_Data(pointer<gp_object_handle>(q.arg(0)), q.left(2) >= size ? q.after(2) : nullptr,
                                        (int32_t)size));
        break;
    }
    case kTruncate: r.u32(TEE_TruncateObjectData(pointer<gp_object_handle>(q.arg(0)), (int32_t)q.arg(1))); break;
    // Signed values travel as u32 and become signed again here: an offset of -10 is sent as
    // 4294967286. Negative sizes reach the store in the same way.
    case kSeek: r.u32(TEE_SeekObjectData(pointer<gp_object_handle>(q.arg(0)), (int32_t)q.arg(1), q.arg(2))); break;
    case kRename: {
        const uint32_t len = q.arg(1);
        r.u32(TEE_RenamePersistentObject(pointer<gp_object_handle>(q.arg(0)), q.left(2) >= len ? q.after(2) : nullptr,
                                         len));
        break;
    }
    case kClose: r.u32(gpCommon_Close_Object(pointer<gp_object_handle>(q.arg(0)))); break;
    case kInfo: {
        TEE_ObjectInfo info;
        // Cleared so that a failed call sends zeros and not leftover stack memory.
        memset(&info, 0, sizeof info);
        r.u32(gpCommon_Get_Object_Info(pointer<gp_object_handle>(q.arg(0)), &info));
        put_info(r, info);
        break;
    }
    case kAttributes: {
        gp_object_handle *h = pointer<gp_object_handle>(q.arg(0));
        // This case reads the handle's fields itself, so the handle has to be checked first. The
        // other cases hand the value on unchecked.
        if (gpCommon_Check_Handle(h) != TEE_SUCCESS) {
            r.u32(TEE_ERROR_BAD_PARAMETERS);
            break;
        }
        r.u32(0);
        r.u32(h->attribute_count);
        r.u32(h->carry1);
        for (uint32_t i = 0; i < h->attribute_count; ++i) {
            const TEE_Attribute &a = h->attributes[i];
            // Each attribute is sent in the form parse_attributes() takes: the id, then two values
            // or a length and its bytes.
            r.u32(a.attributeID);
            if (a.attributeID & TEE_ATTR_FLAG_VALUE) {
                r.u32(a.content.value.a);
                r.u32(a.content.value.b);
            } else {
                r.u32(a.content.ref.length);
                r.data(a.content.ref.buffer, a.content.ref.length);
            }
        }
        break;
    }
    case kEnumAlloc: {
        TEE_ObjectEnumHandle e = nullptr;
        // A nonzero argument passes a null output pointer, to exercise that case.
        r.u32(TEE_AllocatePersistentObjectEnumerator(q.arg(0) ? nullptr : &e));
        r.u32(value_of(e));
        break;
    }
    // Free and reset have no result of their own, so the 0 says only that the call returned.
    case kEnumFree: TEE_FreePersistentObjectEnumerator(pointer<gp_object_enumerator>(q.arg(0))); r.u32(0); break;
    case kEnumReset: TEE_ResetPersistentObjectEnumerator(pointer<gp_object_enumerator>(q.arg(0))); r.u32(0); break;
    case kEnumStart: r.u32(TEE_StartPersistentObjectEnumerator(pointer<gp_object_enumerator>(q.arg(0)), q.arg(1))); break;
    case kEnumNext: {
        TEE_ObjectInfo info;
        uint8_t id[TEE_OBJECT_ID_MAX_LEN];
        uint32_t idlen = 0;
        memset(&info, 0, sizeof info);
        memset(id, 0, sizeof id);
        r.u32(TEE_GetNextPersistentObject(pointer<gp_object_enumerator>(q.arg(0)), q.arg(1) ? nullptr : &info, id,
                                          &idlen));
        put_info(r, info);
        r.u32(idlen);
        // The whole array is sent whatever the length, which keeps the reply layout fixed; the
        // unused tail is zero from the memset.
        r.data(id, sizeof id);
        break;
    }
    case kSfsOpen:
        // The name is passed on as a C string, so the request must include its terminating zero.
        // With no bytes at all the name is null.
        r.u32(static_cast<uint32_t>(vesk_sfs_open(q.left(1) != 0 ? reinterpret_cast<const char *>(q.after(1)) : nullptr,
                                                  (int)q.arg(0))));
        break;
    case kSfsRead: {
        const int n = vesk_sfs_read((sfs_fd)q.arg(0), g_bulk, (int)q.arg(1));
        r.u32(static_cast<uint32_t>(n));
        // The result word is the byte count itself, or the negative error, in which case no data
        // follows.
        if (n > 0) r.data(g_bulk, (uint32_t)n);
        break;
    }
    case kSfsWrite:
        r.u32(static_cast<uint32_t>(vesk_sfs_write((sfs_fd)q.arg(0), q.after(2), (int)q.arg(1))));
        break;
    case kSfsSeek: r.u32(static_cast<uint32_t>(vesk_sfs_seek((sfs_fd)q.arg(0), (int)q.arg(1), (int)q.arg(2)))); break;
    case kSfsGetSize: {
        // A recognizable filler: if it comes back, the call did not write the size.
        uint32_t size = 0xeeeeeeee;
        r.u32(static_cast<uint32_t>(vesk_sfs_getSize((sfs_fd)q.arg(0), q.arg(1) ? nullptr : &size)));
        r.u32(size);
        break;
    }
    case kSfsClose: r.u32(static_cast<uint32_t>(vesk_sfs_close((sfs_fd)q.arg(0)))); break;
    case kSfsRm: r.u32(static_cast<uint32_t>(vesk_sfs_rm(reinterpret_cast<const char *>(q.after(0))))); break;
    case kSfsError: r.u32(static_cast<uint32_t>(vesk_sfs_error())); break;
    case kSfsList: {
        // Both outputs start with made-up values, so the reply shows whether the call set them or
        // left them alone.
        uint8_t *list = reinterpret_cast<uint8_t *>(1);
        uint32_t count = 0xeeeeeeee;
        r.u32(static_cast<uint32_t>(vesk_sfs_get_file_list(&list, &count)));
        r.u32(count);
        r.u32(list == nullptr ? 0 : 1);
        // The starting pointer is not null, so the pointer alone does not prove there is a list;
        // the count must have changed too.
        if (list != nullptr && count != 0xeeeeeeee) {
            r.data(list, count * VESK_SFS_LIST_ENTRY_SIZE);
            // The entries are already copied into the reply, so the list can be released.
            vesk_sfs_clean_file_list(list);
        }
        break;
    }
    case kSfsAntiRollback: {
        uint8_t on = 0xee;
        r.u32(static_cast<uint32_t>(vesk_sfs_is_anti_rollback_enabled(q.arg(0) ? nullptr : &on)));
        r.u32(on);
        break;
    }
    case kDropCaches: gpCommon_Forget_Caches(); r.u32(0); break;
    case kHeap:
        r.u32(0);
        r.u32(vesk_heap_ctx.bytes_in_use);
        r.u32(vesk_heap_ctx.peak_in_use);
        // Reset after reporting, so the reply carries the old peak. With 1000 in use and a peak of
        // 5000 it says 1000 and 5000, and the next peak counts from 1000.
        if (q.arg(0)) vesk_heap_ctx.peak_in_use = vesk_heap_ctx.bytes_in_use;
        break;
    case kBenchFill: {
        // Writes `total` bytes of pattern in `chunk`-byte calls from the position.
        gp_object_handle *h = pointer<gp_object_handle>(q.arg(0));
        // The total is cut to the bulk buffer, and a chunk of 0 means one call for everything.
        const uint32_t total = q.arg(1) <= kBulk ? q.arg(1) : kBulk, chunk = q.arg(2) != 0 ? q.arg(2) : total;
        uint32_t rc = 0;
        // Keeps the low byte of the sum: with a start value of 5, byte 40 is 285 and is stored as
        // 29.
        for (uint32_t i = 0; i < total; ++i) g_bulk[i] = static_cast<uint8_t>(i * 7 + q.arg(3));
        // The last call takes what is left and the first error ends the loop. A total of 10000 in
        // chunks of 4096 gives calls of 4096, 4096 and 1808.
        for (uint32_t done = 0; rc == 0 && done < total; done += chunk)
            rc = TEE_WriteObjectData(h, g_bulk + done, (int32_t)(total - done < chunk ? total - done : chunk));
        r.u32(rc);
        break;
    }
    case kBenchRead: {
        gp_object_handle *h = pointer<gp_object_handle>(q.arg(0));
        const uint32_t total = q.arg(1) <= kBulk ? q.arg(1) : kBulk;
        uint32_t count = 0, sum = 0;
        const uint32_t rc = TEE_ReadObjectData(h, g_bulk, (int32_t)total, &count);
        // A rolling sum, modulo 2 to the 32, stands in for the data, so even a large read has a
        // 12-byte reply. Bytes 1 and 2 give 1 * 31 + 2 = 33.
        for (uint32_t i = 0; i < count; ++i) sum = sum * 31 + g_bulk[i];
        r.u32(rc);
        r.u32(count);
        r.u32(sum);
        break;
    }
    case kRawChange: {
        const uint32_t total = q.arg(0) <= kBulk ? q.arg(0) : kBulk, s = q.arg(1);
        // A segment size of 0 would never advance the loop in raw_change(), so it is refused here.
        uint32_t rc = s == 0 ? 1 : raw_change(total, s, q.arg(2) != 0);
        // Only a write that succeeded is followed by the fixed commit part; a read changes
        // nothing.
        if (rc == 0 && q.arg(2) != 0) rc = raw_commit();
        r.u32(rc);
        break;
    }
    case kFileRead: {
        gp_object_record rec;
        // The file layer is called directly, with a blank record in place of one from an open
        // object.
        memset(&rec, 0, sizeof rec);
        const uint32_t len = q.arg(1) <= kBulk ? q.arg(1) : kBulk;
        uint32_t count = 0;
        r.u32(gpFileIO_Read_File(&rec, reinterpret_cast<const char *>(q.after(2)), g_bulk, len, q.arg(0), &count));
        r.u32(count);
        r.data(g_bulk, count <= q.arg(1) ? count : 0);
        break;
    }
    case kFileWrite: {
        gp_object_record rec;
        memset(&rec, 0, sizeof rec);
        rec.backup = (uint8_t)q.arg(2);
        char path[300];
        // A longer path is cut to 299 bytes, leaving room for the zero added below.
        const uint32_t plen = q.arg(3) < sizeof path ? q.arg(3) : sizeof path - 1;
        memcpy(path, q.after(4), plen);
        path[plen] = 0;
        const uint32_t len = q.arg(1) <= kBulk ? q.arg(1) : kBulk;
        // Bytes beyond those sent are the bulk pattern, so large writes need no large request.
        const uint32_t sent = q.left(4) > plen ? q.left(4) - plen : 0;
        // The contents follow the path directly, and at most len bytes of them are taken.
        memcpy(g_bulk, q.after(4) + plen, sent < len ? sent : len);
        // Fills from the first byte not sent with the low byte of its index: with 100 sent, byte
        // 300 becomes 44. The loop does nothing if enough was sent.
        for (uint32_t i = sent; i < len; ++i) g_bulk[i] = static_cast<uint8_t>(i);
        uint32_t count = 0;
        r.u32(gpFileIO_Write_File(&rec, path, g_bulk, len, q.arg(0), &count));
        r.u32(count);
        break;
    }
    case kFileRemove: r.u32(gpFileIO_Remove_File(nullptr, reinterpret_cast<const char *>(q.after(0)))); break;
    case kFileRename: {
        const char *old_path = reinterpret_cast<const char *>(q.after(1));
        // Two zero-terminated paths lie back to back and the argument is the length of the first.
        // With length 5 the new path starts at byte 6.
        r.u32(gpFileIO_Rename_File(nullptr, old_path, old_path + q.arg(0) + 1));
        break;
    }
    case kFilePath: {
        gp_object_record rec;
        memset(&rec, 0, sizeof rec);
        // Fills in the application's details, which the path call below takes from the record.
        gpCommon_Init_App_Info(&rec);
        char path[GP_PATH_SIZE];
        r.u32(gpCommon_Get_File_Path(&rec, reinterpret_cast<const char *>(q.after(0)), path, sizeof path));
        // Sends the terminating zero as well, so the test can read the reply as a C string.
        r.data(path, (uint32_t)strlen(path) + 1);
        break;
    }
    default: r.u32(kProbeUnknown); break;
    }
}

}  // namespace

VESK_BEGIN_C

void tz_app_startup(void) { vesk_log_set_mask(kLogMask); }

void tz_app_teardown(void) {}

int32_t tz_app_get_service(uint32_t, vesk_invoke_fn, void *, vesk_invoke_arg *out) {
    // This application offers no service to others, so it hands back an empty object and a nonzero
    // result.
    out->o.invoke = nullptr;
    out->o.context = nullptr;
    return 1;
}

void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len) {
    // Without room for a command word and a result word there is nothing to run or answer, so the
    // response stays untouched. Past this point handle() can read the command unchecked.
    if (request == nullptr || request_len < 4 || response == nullptr || response_len < 4) return;
    const Request q{static_cast<const uint8_t *>(request), request_len};
    Response r{static_cast<uint8_t *>(response), response_len};
    handle(q, r);
}

VESK_END_C
