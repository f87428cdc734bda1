/*
 * The open-handle table and the handler calls over it and the index. The
 * table counts, per object ID, the handles open on it and their access and
 * share flags, and refuses an open that the sharing rules forbid: when more
 * than one handle is open on an object, every handle must allow shared
 * reading if any of them reads, shared writing if any of them writes, and
 * a handle with meta-data write access is never shared. At most 52 IDs are
 * open at once.
 */
#include "gp_internal.h"

namespace {

struct gp_handle_entry {
    uint8_t in_use;
    uint8_t object_id[TEE_OBJECT_ID_MAX_LEN];
    uint32_t object_id_len;
    uint32_t open_handles;
    uint8_t write_meta;
    uint8_t read;
    uint8_t write;
    uint8_t share_read;
    uint8_t share_write;
};

gp_handle_entry g_table[GP_HANDLE_SLOTS];
uint32_t g_in_use;

bool has(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

gp_handle_entry *find(const gp_object_record *rec) {
    for (uint32_t i = 0; i < GP_HANDLE_SLOTS; ++i) {
        gp_handle_entry *e = &g_table[i];
        if (e->in_use && e->object_id_len == rec->object_id_len &&
            ct_memcmp(e->object_id, rec->object_id, rec->object_id_len) == 0)
            return e;
    }
    return nullptr;
}

void count_flags(gp_handle_entry *e, uint32_t flags, int step) {
    e->write_meta = (uint8_t)(e->write_meta + (has(flags, TEE_DATA_FLAG_ACCESS_WRITE_META) ? step : 0));
    e->read = (uint8_t)(e->read + (has(flags, TEE_DATA_FLAG_ACCESS_READ) ? step : 0));
    e->write = (uint8_t)(e->write + (has(flags, TEE_DATA_FLAG_ACCESS_WRITE) ? step : 0));
    e->share_read = (uint8_t)(e->share_read + (has(flags, TEE_DATA_FLAG_SHARE_READ) ? step : 0));
    e->share_write = (uint8_t)(e->share_write + (has(flags, TEE_DATA_FLAG_SHARE_WRITE) ? step : 0));
    e->open_handles = (uint32_t)((int)e->open_handles + step);
}

// Whether one more handle with these flags may join the open ones.
bool conflicts(const gp_handle_entry *e, uint32_t flags) {
    const uint32_t n = e->open_handles;
    if (has(flags, TEE_DATA_FLAG_ACCESS_WRITE_META) || e->write_meta != 0) return true;
    const bool reading = has(flags, TEE_DATA_FLAG_ACCESS_READ) || e->read != 0;
    const bool writing = has(flags, TEE_DATA_FLAG_ACCESS_WRITE) || e->write != 0;
    if (reading && (e->share_read != n || !has(flags, TEE_DATA_FLAG_SHARE_READ))) return true;
    if (writing && (e->share_write != n || !has(flags, TEE_DATA_FLAG_SHARE_WRITE))) return true;
    return false;
}

TEE_Result handler_Open_Handle(gp_object_record *rec, gp_object_handle *h) {
    if (g_in_use >= GP_HANDLE_SLOTS) {
        GP_LOG_RC(TEE_ERROR_OUT_OF_MEMORY);
        return TEE_ERROR_OUT_OF_MEMORY;
    }
    const uint32_t flags = h->info.handleFlags;
    gp_handle_entry *e = find(rec);
    if (e != nullptr) {
        if (conflicts(e, flags)) {
            GP_LOG_RC(TEE_ERROR_ACCESS_CONFLICT);
            return TEE_ERROR_ACCESS_CONFLICT;
        }
        count_flags(e, flags, 1);
        return TEE_SUCCESS;
    }
    for (uint32_t i = 0; i < GP_HANDLE_SLOTS; ++i) {
        e = &g_table[i];
        if (e->in_use) continue;
        mem_fill(e, 0, sizeof *e);
        memcpy_bounded(e->object_id, sizeof e->object_id, rec->object_id, rec->object_id_len);
        e->object_id_len = rec->object_id_len;
        e->in_use = 1;
        count_flags(e, flags, 1);
        g_in_use++;
        return TEE_SUCCESS;
    }
    GP_LOG_RC(TEE_ERROR_BAD_STATE);
    return TEE_ERROR_BAD_STATE;
}

TEE_Result handler_Close_Handle(gp_object_record *rec, gp_object_handle *h) {
    gp_handle_entry *e = find(rec);
    if (e == nullptr) {
        GP_LOG_RC(TEE_ERROR_ITEM_NOT_FOUND);
        return TEE_ERROR_ITEM_NOT_FOUND;
    }
    count_flags(e, h->info.handleFlags, -1);
    if (e->open_handles == 0) {
        mem_fill(e, 0, sizeof *e);
        g_in_use--;
    }
    return TEE_SUCCESS;
}


}  // namespace

TEE_Result gpHandler_Create_Handle(gp_object_record *rec, gp_object_handle *h) {
    if (rec == nullptr || h == nullptr) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    TEE_Result rc = gpIndex_Create_Entry(rec, h);
    if (rc == TEE_SUCCESS) {
        rc = handler_Open_Handle(rec, h);
        if (rc != TEE_SUCCESS) gpIndex_Delete_Entry(rec, h);
    }
    return GP_PASS(rc);
}

TEE_Result gpHandler_Open_Handle(gp_object_record *rec, gp_object_handle *h) {
    if (rec == nullptr || h == nullptr) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    TEE_Result rc = gpIndex_Get_Entry(rec, h);
    if (rc == TEE_SUCCESS) rc = handler_Open_Handle(rec, h);
    return GP_PASS(rc);
}

TEE_Result gpHandler_Close_Handle(gp_object_record *rec, gp_object_handle *h) {
    if (rec == nullptr || h == nullptr) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    return GP_PASS(handler_Close_Handle(rec, h));
}

TEE_Result gpHandler_Delete_Handle(gp_object_record *rec, gp_object_handle *h) {
    if (rec == nullptr || h == nullptr) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    const TEE_Result rc = gpIndex_Delete_Entry(rec, h);
    gpHandler_Close_Handle(rec, h);
    return GP_PASS(rc);
}

TEE_Result gpHandler_Update_Handle(gp_object_record *rec, gp_object_handle *h) {
    if (rec == nullptr || h == nullptr) return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    return GP_PASS(gpIndex_Set_Entry(rec, h));
}

TEE_Result gpHandler_Rename_Handle(gp_object_record *rec, const void *new_id, uint32_t new_len,
                                   gp_object_handle *h) {
    if (rec == nullptr || h == nullptr || new_id == nullptr || new_len == 0 || new_len > TEE_OBJECT_ID_MAX_LEN)
        return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    TEE_Result rc = gpIndex_Rename_Entry(rec, new_id, new_len);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    gp_handle_entry *e = find(rec);
    if (e == nullptr) return GP_PASS(TEE_ERROR_ITEM_NOT_FOUND);
    mem_fill(e->object_id, 0, sizeof e->object_id);
    memcpy_bounded(e->object_id, sizeof e->object_id, new_id, new_len);
    e->object_id_len = new_len;
    mem_fill(rec->object_id, 0, sizeof rec->object_id);
    memcpy_bounded(rec->object_id, sizeof rec->object_id, new_id, new_len);
    rec->object_id_len = new_len;
    return TEE_SUCCESS;
}
