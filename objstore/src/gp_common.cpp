/*
 * The common layer under the persistent-object calls: allocation, set-up
 * and release of persistent handles and their records, the application's
 * name and identifier, attribute copies, object information, close, and
 * the registry of live handles and enumerators through which every call
 * tells a live handle from anything else (a stale or foreign pointer is
 * never dereferenced). A handle that met a corrupt object stays registered
 * as dead until it is closed.
 */
#include "gp_internal.h"

namespace {

// Reported to callers as maxObjectSize. 0x7FFFFFFF is 2147483647, which is also the largest
// positive offset that the int32_t argument of gpData_Seek_Data can carry.
constexpr uint32_t kMaxObjectSize = 0x7FFFFFFFu;

struct gp_live_entry {
    void *p;
    uint8_t kind;
    uint8_t dead;
};

// Handles and enumerators share these slots. A null p marks a free slot, so the zeroed static
// storage starts out empty. A dead handle keeps its slot until it is freed.
gp_live_entry g_live[GP_LIVE_SLOTS];

// Compares addresses and never reads through p, so a pointer to released memory can be asked
// about. The kind must match too: a live enumerator passed as an object handle is not found.
gp_live_entry *live_of(const void *p, uint8_t kind) {
    if (p == nullptr) return nullptr;
    for (uint32_t i = 0; i < GP_LIVE_SLOTS; ++i)
        if (g_live[i].p == p && g_live[i].kind == kind) return &g_live[i];
    return nullptr;
}

// Value attributes carry their content in place and own no buffer, so just the reference ones
// release memory. The buffers must go before the array, which holds their pointers and lengths.
void free_attribute_array(TEE_Attribute *attrs, uint32_t count) {
    if (attrs == nullptr) return;
    for (uint32_t i = 0; i < count; ++i)
        if (!(attrs[i].attributeID & TEE_ATTR_FLAG_VALUE))
            gp_wipe_free(attrs[i].content.ref.buffer, attrs[i].content.ref.length);
    gp_wipe_free(attrs, (size_t)count * sizeof(TEE_Attribute));
}

}  // namespace

// Logs the code and returns. It does not stop the caller, which must hand back the error itself,
// as gpCommon_Init_Handles does.
void gpCommon_Panic(TEE_Result code) { GP_LOG_RC(code); }

TEE_Result gpCommon_Register_Live(void *p, uint8_t kind) {
    for (uint32_t i = 0; i < GP_LIVE_SLOTS; ++i) {
        if (g_live[i].p != nullptr) continue;
        g_live[i].p = p;
        g_live[i].kind = kind;
        g_live[i].dead = 0;
        return TEE_SUCCESS;
    }
    return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
}

void gpCommon_Unregister_Live(void *p) {
    for (uint32_t i = 0; i < GP_LIVE_SLOTS; ++i)
        if (g_live[i].p == p) mem_fill(&g_live[i], 0, sizeof g_live[i]);
}

// A dead handle still passes, because its entry stays registered. Callers that go on to use the
// object must ask gpCommon_Is_Dead as well.
TEE_Result gpCommon_Check_Handle(TEE_ObjectHandle h) {
    return live_of(h, GP_LIVE_HANDLE) != nullptr ? TEE_SUCCESS : TEE_ERROR_BAD_PARAMETERS;
}

TEE_Result gpCommon_Check_Enumerator(TEE_ObjectEnumHandle e) {
    return live_of(e, GP_LIVE_ENUMERATOR) != nullptr ? TEE_SUCCESS : TEE_ERROR_BAD_PARAMETERS;
}

// An unregistered pointer also gives 0, so the answer means "alive" only after
// gpCommon_Check_Handle has accepted the handle.
int gpCommon_Is_Dead(TEE_ObjectHandle h) {
    const gp_live_entry *e = live_of(h, GP_LIVE_HANDLE);
    return e != nullptr && e->dead;
}

// Both deletions need h->record, which stays allocated until gpCommon_Free_Object. The dead mark
// turns a second call into a no-op.
void gpCommon_Bury_Object(TEE_ObjectHandle h) {
    gp_live_entry *e = live_of(h, GP_LIVE_HANDLE);
    if (e == nullptr || e->dead) return;
    gpHandler_Delete_Handle(h->record, h);
    gpData_Delete_Object(h->record, h);
    e->dead = 1;
}

void gpCommon_Forget_Caches(void) {
    gpData_Forget_Cache();
    gpIndex_Forget_Cache();
    gpVersion_Forget_Table();
}

TEE_Result gpCommon_Copy_Attributes(gp_object_handle *dst, const gp_object_handle *src) {
    const uint32_t count = src->attribute_count;
    dst->attributes = nullptr;
    dst->attribute_count = 0;
    if (count == 0) return TEE_SUCCESS;
    if (src->attributes == nullptr) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    // The product is taken in 64 bits so that a huge count cannot wrap round to a small
    // allocation. Anything above 0xFFFFFFFF bytes is reported as out of memory.
    const uint64_t bytes = (uint64_t)count * sizeof(TEE_Attribute);
    TEE_Attribute *copy = bytes <= 0xFFFFFFFFull ? static_cast<TEE_Attribute *>(malloc((size_t)bytes)) : nullptr;
    if (copy == nullptr) return GP_PASS(TEE_ERROR_OUT_OF_MEMORY);
    for (uint32_t i = 0; i < count; ++i) {
        copy[i] = src->attributes[i];
        if (copy[i].attributeID & TEE_ATTR_FLAG_VALUE) continue;
        const uint32_t len = src->attributes[i].content.ref.length;
        const void *from = src->attributes[i].content.ref.buffer;
        // The struct copy above left the source's buffer pointer in this entry. It is cleared at
        // once, because the failure path frees entries 0 to i and would otherwise release memory
        // that src owns.
        copy[i].content.ref.buffer = nullptr;
        if (len == 0) continue;
        void *to = from != nullptr ? malloc(len) : nullptr;
        if (to == nullptr) {
            copy[i].content.ref.length = 0;
            free_attribute_array(copy, i + 1);
            return GP_PASS(from == nullptr ? TEE_ERROR_BAD_PARAMETERS : TEE_ERROR_OUT_OF_MEMORY);
        }
        memcpy_bounded(to, len, from, len);
        copy[i].content.ref.buffer = to;
    }
    dst->attributes = copy;
    dst->attribute_count = count;
    return TEE_SUCCESS;
}

TEE_Result gpCommon_Init_Handles(gp_object_handle *h, gp_object_record *rec, uint32_t flags,
                                 const gp_object_handle *attributes, const void *id, uint32_t id_len) {
    mem_fill(&h->info, 0, sizeof h->info);
    h->info.maxObjectSize = kMaxObjectSize;
    h->info.handleFlags = flags | TEE_HANDLE_FLAG_PERSISTENT | TEE_HANDLE_FLAG_INITIALIZED;
    h->record = rec;
    if (attributes != nullptr) {
        if (attributes->info.handleFlags == 0) {
            gpCommon_Panic(TEE_ERROR_BAD_PARAMETERS);
            return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
        }
        h->info.objectType = attributes->info.objectType;
        h->info.objectSize = attributes->info.objectSize;
        h->info.objectUsage = attributes->info.objectUsage;
        h->carry1 = attributes->carry1;
        const TEE_Result rc = gpCommon_Copy_Attributes(h, attributes);
        if (rc != TEE_SUCCESS) return GP_PASS(rc);
    }
    memcpy_bounded(rec->object_id, sizeof rec->object_id, id, id_len);
    rec->object_id_len = id_len;
    rec->backup = 0;
    return TEE_SUCCESS;
}

TEE_Result gpCommon_Init_App_Info(gp_object_record *rec) {
    if (rec->app_info_loaded) return TEE_SUCCESS;
    mem_fill(rec->app_name, 0, sizeof rec->app_name);
    vesk_strlcpy(rec->app_name, vesk_get_app_name(), sizeof rec->app_name);
    if (vesk_read_app_id(rec->app_id, GP_APP_ID_SIZE) != 0) return GP_PASS(TEE_ERROR_GENERIC);
    // Set last, so that after a failed read of the identifier the next call loads both values
    // again.
    rec->app_info_loaded = 1;
    return TEE_SUCCESS;
}

void gpCommon_Free_Attributes(gp_object_handle *h) {
    free_attribute_array(h->attributes, h->attribute_count);
    h->attributes = nullptr;
}

void gpCommon_Free_Object(gp_object_handle *h) {
    if (h == nullptr) return;
    // The entry goes first, so that none outlives its memory: a later allocation at the same
    // address would otherwise pass as a live handle. The record is wiped before h because its
    // pointer is read from h.
    gpCommon_Unregister_Live(h);
    gpCommon_Free_Attributes(h);
    gp_wipe_free(h->record, sizeof(gp_object_record));
    gp_wipe_free(h, sizeof *h);
}

TEE_Result gpCommon_Get_Object_Info(TEE_ObjectHandle h, TEE_ObjectInfo *info) {
    if (h == nullptr || info == nullptr || gpCommon_Check_Handle(h) != TEE_SUCCESS)
        return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    if (gpCommon_Is_Dead(h)) return GP_PASS(TEE_ERROR_CORRUPT_OBJECT);
    *info = h->info;
    return TEE_SUCCESS;
}

TEE_Result gpCommon_Close_Object(TEE_ObjectHandle h) {
    if (h == nullptr || gpCommon_Check_Handle(h) != TEE_SUCCESS || h->record == nullptr)
        return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    // The files of a dead object were deleted when it was buried, so only memory is left to
    // release. The caller still learns of the corruption.
    if (gpCommon_Is_Dead(h)) {
        gpCommon_Free_Object(h);
        return GP_PASS(TEE_ERROR_CORRUPT_OBJECT);
    }
    // Both closes run even if the first fails, and the handle is freed in either case. If both
    // fail, the data error is the one returned.
    const TEE_Result handler = gpHandler_Close_Handle(h->record, h);
    const TEE_Result data = gpData_Close_Object(h->record, h);
    gpCommon_Free_Object(h);
    return GP_PASS(data != TEE_SUCCESS ? data : handler);
}
