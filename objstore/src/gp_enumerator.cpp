/*
 * Enumerators of the application's persistent objects: a position in the
 * index and the number of objects found when the enumeration started.
 * Each enumerator has a record of its own and is registered as live.
 */
#include "gp_internal.h"

// Lets an application walk its persistent objects through a handle that must pass a liveness check
// before it is used. Allocation pairs the enumerator with its own record and registers it;
// starting asks the index for the object count, and each further call fetches one entry through
// the same record. Reset ends the walk but keeps the handle, while free ends both. A bad handle
// panics, except that free and reset merely log a null one.
TEE_Result TEE_AllocatePersistentObjectEnumerator(TEE_ObjectEnumHandle *enumerator) {
    if (enumerator == nullptr) {
        gpCommon_Panic(TEE_ERROR_BAD_PARAMETERS);
        return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    }
    *enumerator = nullptr;
    gp_object_enumerator *e = static_cast<gp_object_enumerator *>(malloc(sizeof(gp_object_enumerator)));
    gp_object_record *rec = static_cast<gp_object_record *>(malloc(sizeof(gp_object_record)));
    TEE_Result rc = e != nullptr && rec != nullptr ? TEE_SUCCESS : TEE_ERROR_OUT_OF_MEMORY;
    if (rc == TEE_SUCCESS) rc = gpCommon_Init_App_Info(rec);
    // Registration is the last step that can fail, so the failure path below has nothing to
    // unregister.
    if (rc == TEE_SUCCESS) rc = gpCommon_Register_Live(e, GP_LIVE_ENUMERATOR);
    if (rc != TEE_SUCCESS) {
        free(e);
        gp_wipe_free(rec, sizeof(gp_object_record));
        return GP_PASS(rc);
    }
    e->record = rec;
    *enumerator = e;
    return TEE_SUCCESS;
}

namespace {

// Free and reset only log a null enumerator; anything else not live is refused.
bool enumerator_usable(TEE_ObjectEnumHandle enumerator) {
    if (enumerator == nullptr) {
        GP_LOG_RC(TEE_ERROR_BAD_PARAMETERS);
        return false;
    }
    if (gpCommon_Check_Enumerator(enumerator) != TEE_SUCCESS) {
        gpCommon_Panic(TEE_ERROR_BAD_PARAMETERS);
        return false;
    }
    return true;
}

}  // namespace

// The handle leaves the live list before its memory goes, so a second free of it is refused by the
// check instead of reaching freed memory. The record is freed first because its pointer is stored
// in the enumerator.
void TEE_FreePersistentObjectEnumerator(TEE_ObjectEnumHandle enumerator) {
    if (!enumerator_usable(enumerator)) return;
    gpCommon_Unregister_Live(enumerator);
    gp_wipe_free(enumerator->record, sizeof(gp_object_record));
    gp_wipe_free(enumerator, sizeof *enumerator);
}

// The record and the registration stay, so the handle can be started again; until then fetching
// the next object gives ITEM_NOT_FOUND.
void TEE_ResetPersistentObjectEnumerator(TEE_ObjectEnumHandle enumerator) {
    if (!enumerator_usable(enumerator)) return;
    enumerator->started = 0;
    enumerator->storage_id = 0;
    enumerator->position = 0;
    enumerator->count = 0;
}

TEE_Result TEE_StartPersistentObjectEnumerator(TEE_ObjectEnumHandle enumerator, uint32_t storage_id) {
    // The storage is checked before the handle, so an unknown storage ID returns ITEM_NOT_FOUND
    // without a panic, whatever the handle is.
    if (storage_id != TEE_STORAGE_PRIVATE) return GP_PASS(TEE_ERROR_ITEM_NOT_FOUND);
    if (enumerator == nullptr || gpCommon_Check_Enumerator(enumerator) != TEE_SUCCESS) {
        gpCommon_Panic(TEE_ERROR_BAD_PARAMETERS);
        return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    }
    const TEE_Result rc = gpIndex_Get_Index_Info(enumerator->record, enumerator);
    if (rc != TEE_SUCCESS) return GP_PASS(rc);
    // An application without objects gets ITEM_NOT_FOUND already at the start, not at the first
    // fetch.
    if (enumerator->count == 0) return GP_PASS(TEE_ERROR_ITEM_NOT_FOUND);
    // Starting an enumerator that is already under way begins again at the first position.
    enumerator->position = 0;
    enumerator->storage_id = TEE_STORAGE_PRIVATE;
    enumerator->started = 1;
    return TEE_SUCCESS;
}

TEE_Result TEE_GetNextPersistentObject(TEE_ObjectEnumHandle enumerator, TEE_ObjectInfo *info, void *object_id,
                                       uint32_t *object_id_len) {
    if (enumerator == nullptr || object_id == nullptr || object_id_len == nullptr ||
        gpCommon_Check_Enumerator(enumerator) != TEE_SUCCESS) {
        gpCommon_Panic(TEE_ERROR_BAD_PARAMETERS);
        return GP_PASS(TEE_ERROR_BAD_PARAMETERS);
    }
    // Fetching without a start is an ordinary end of the list for the caller, not a panic.
    if (!enumerator->started) return GP_PASS(TEE_ERROR_ITEM_NOT_FOUND);
    // The position is not advanced here; the index function receives the enumerator for that. A
    // null info is not refused above but passed on.
    return GP_PASS(gpIndex_Get_Enum_Entry(enumerator->record, info, object_id, object_id_len, enumerator));
}
