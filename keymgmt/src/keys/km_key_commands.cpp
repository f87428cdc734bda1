// Key commands that work on one key for the length of one command:
// GENERATE_KEY, IMPORT_KEY, EXPORT_KEY, GET_KEY_CHARACTERISTICS,
// DELETE_KEY, DELETE_ALL_KEYS and UPGRADE, with the new-key fields and the
// rollback steps they share (km_key_commands.h).
//
// Each handler allocates its operation record, owns it for the whole
// command and frees it (wiped) on every path. A key id that entered the
// rollback table for a blob that never reached the client is taken out
// again, so a failed GENERATE_KEY or UPGRADE leaves no entry behind.
#include "km_key_commands.h"

#include "km_alg_table.h"
#include "km_commands.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_handles.h"
#include "km_key_responses.h"
#include "km_keyblob.h"
#include "km_keymaster_defs.h"
#include "km_log.h"
#include "km_request_parsers.h"
#include "km_rpmb.h"
#include "km_state.h"
#include "vesk/basalt_stubs.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kHal2 = 2;
constexpr uint32_t kKeyIdDraws = 2;

km_operation_t *new_operation() { return static_cast<km_operation_t *>(km_zalloc(sizeof(km_operation_t))); }

int32_t find_alg(const km_operation_t *op, const km_alg_ops_t **ops) {
    *ops = km_get_alg_ops(op->keyblob.teeParams.algorithm.value);
    if (*ops == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", __func__, (unsigned)__LINE__, (int)KM_ERROR_UNSUPPORTED_ALGORITHM);
        return KM_ERROR_UNSUPPORTED_ALGORITHM;
    }
    return KM_ERROR_OK;
}

// Takes the key id of a blob that was never handed out back out of the
// rollback table.
void retire_unissued_key_id(km_operation_t *op) {
    if (!op->keyblob.teeParams.rollbackResistant) return;
    const int32_t ret = km_delete_key_id_rpmb(op->keyblob.keyId);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    op->keyblob.teeParams.rollbackResistant = 0;
}

// GENERATE_KEY and IMPORT_KEY after parsing: new-key fields, the back
// end's generate or import, the blob at offset 32.
int32_t make_key(uint32_t imported, km_operation_t *op, const km_slice_t *material, uint32_t format,
                 uint8_t *response, uint32_t response_len) {
    int32_t ret = km_keyblob_check_room(response_len, KM_GENKEY_BLOB_OFFSET, nullptr);
    if (ret != KM_ERROR_OK) return ret;
    ret = add_kmta_origin_tags(imported, op);
    if (ret != KM_ERROR_OK) return ret;
    const km_alg_ops_t *ops = nullptr;
    ret = find_alg(op, &ops);
    if (ret == KM_ERROR_OK) {
        if (imported) {
            ret = ops->import != nullptr ? ops->import(format, op, material->data, material->data_length)
                                         : KM_ERROR_UNSUPPORTED_ALGORITHM;
        } else {
            ret = ops->generate != nullptr ? ops->generate(op) : KM_ERROR_UNSUPPORTED_ALGORITHM;
        }
    }
    if (ret == KM_ERROR_OK)
        ret = imported ? serializeImportKey(response, response_len, op) : serializeGenKey(response, response_len, op);
    if (ret != KM_ERROR_OK) retire_unissued_key_id(op);
    return ret;
}

}  // namespace

VESK_BEGIN_C

int32_t addkeyId(uint32_t imported, km_operation_t *operation) {
    km_key_context_t *key = &operation->keyblob;
    uint64_t key_id = 0;
    // A zero id would look like a free rollback entry; draw again.
    for (uint32_t attempt = 0; attempt < kKeyIdDraws && key_id == 0; ++attempt) {
        uint8_t bytes[8] = {0};
        if (km_platform_prng_getdata(bytes, sizeof bytes) != sizeof bytes) {
            mem_fill(bytes, 0, sizeof bytes);
            KM_LOG_FAILURE(KM_ERROR_SECURE_HW_COMMUNICATION_FAILED);
            return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
        }
        key_id = km_get_u64le(bytes);
        mem_fill(bytes, 0, sizeof bytes);
    }
    if (key_id == 0) return KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    key->keyId = key_id;
    key->teeParams.rollbackResistant = 0;
    if (!km_storage_available || imported != KM_ORIGIN_GENERATED) return KM_ERROR_OK;

    const int32_t ret = km_add_key_id_rpmb(key_id);
    if (ret == KM_ERROR_OK) {
        key->teeParams.rollbackResistant = 1;
        return KM_ERROR_OK;
    }
    KM_LOG_FAILURE(ret);
    // A full table costs the key its rollback resistance, not its creation.
    return ret == KM_ERROR_KEY_MAX_OPS_EXCEEDED ? KM_ERROR_OK : ret;
}

int32_t add_kmta_origin_tags(uint32_t imported, km_operation_t *operation) {
    km_key_context_t *key = &operation->keyblob;
    key->magic = KM_KEYBLOB_MAGIC;
    key->magicHigh = 0;
    key->minorVersion = KM_KEYBLOB_MINOR_VERSION;
    key->majorVersion = KM_KEYBLOB_MAJOR_VERSION;
    key->teeParams.origin.present = 1;
    key->teeParams.origin.value = imported;
    key->teeParams.blobUsageRequirements.present = 1;
    key->teeParams.blobUsageRequirements.value = 0;

    int32_t ret = addkeyId(imported, operation);
    if (ret != KM_ERROR_OK) return ret;

    uint64_t seconds = 0;
    if (vesk_time_get_current(&seconds) != 0) {
        ret = KM_ERROR_SECURE_HW_COMMUNICATION_FAILED;
    } else {
        key->swParams.creationDateTime.present = 1;
        key->swParams.creationDateTime.value = seconds * 1000u;
        uint32_t patch_level = 0;
        uint32_t os_version = 0;
        ret = km_get_root_of_trust(&operation->rootOfTrust, &patch_level, &os_version);
        if (ret == KM_ERROR_OK && hal_major_version >= kHal2) {
            key->teeParams.osVersion.present = 1;
            key->teeParams.osVersion.value = os_version;
            key->teeParams.osPatchLevel.present = 1;
            key->teeParams.osPatchLevel.value = patch_level;
        }
    }
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        retire_unissued_key_id(operation);
    }
    return ret;
}

int32_t km_check_rollback_key_id(km_operation_t *operation, uint8_t is_public) {
    if (operation->keyblob.teeParams.rollbackResistant != 1 || is_public) return KM_ERROR_OK;
    vesk_log_printf(VESK_LOG_ERROR, "\"operation->keyblob.keyId: %llu\"",
                    (unsigned long long)operation->keyblob.keyId);
    const int32_t ret = km_check_key_id_rpmb(operation->keyblob.keyId);
    if (ret != KM_ERROR_OK) vesk_log_printf(VESK_LOG_ERROR, "Failed in km_check_key_id_rpmb:%d", (int)ret);
    return ret;
}

int32_t upgradeBootState(km_operation_t *operation) {
    km_root_of_trust_t rot;
    uint32_t patch_level = 0;
    uint32_t os_version = 0;
    const int32_t rot_ret = km_get_root_of_trust(&rot, &patch_level, &os_version);
    mem_fill(&rot, 0, sizeof rot);
    if (rot_ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(rot_ret);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    km_tee_params_t *tee = &operation->keyblob.teeParams;
    if (tee->osPatchLevel.value > patch_level) {
        vesk_log_printf(VESK_LOG_ERROR, "\"Current boot osPatchLevel: %u\"", (unsigned)patch_level);
        vesk_log_printf(VESK_LOG_ERROR, "\"Key blob osPatchLevel: %u\"", (unsigned)tee->osPatchLevel.value);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    if (os_version != 0 && tee->osVersion.value > os_version) {
        vesk_log_printf(VESK_LOG_ERROR, "Current boot osVersion: %u", (unsigned)os_version);
        vesk_log_printf(VESK_LOG_ERROR, "Key blob osVersion: %u", (unsigned)tee->osVersion.value);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    km_key_context_t *key = &operation->keyblob;
    key->magic = KM_KEYBLOB_MAGIC;
    key->magicHigh = 0;
    key->minorVersion = KM_KEYBLOB_MINOR_VERSION;
    key->majorVersion = KM_KEYBLOB_MAJOR_VERSION;
    tee->osPatchLevel.value = patch_level;
    tee->osVersion.value = os_version;
    return addkeyId(tee->origin.value, operation);
}

int32_t genKeyHandler(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    km_operation_t *op = new_operation();
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    int32_t ret = deserializeGenKey(request, request_len, op);
    if (ret == KM_ERROR_OK) ret = make_key(KM_ORIGIN_GENERATED, op, nullptr, 0, response, response_len);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    km_operation_free(op);
    return ret;
}

int32_t importKeyHandler(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    km_operation_t *op = new_operation();
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    km_slice_t material = {nullptr, 0};
    uint32_t format = 0;
    int32_t ret = deserializeImportKey(request, request_len, op, &material, &format);
    // A PKCS#8 key this large is no key the back ends could hold. Checked on
    // what the parser took, not on the client's buffer, which may change
    // under us, and before anything is drawn or made for the key.
    if (ret == KM_ERROR_OK && format == KM_KEY_FORMAT_PKCS8 && material.data_length > KM_PKCS8_MAX_INPUT) {
        KM_LOG_BOUND(material.data_length, "<=", KM_PKCS8_MAX_INPUT);
        km_operation_free(op);
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    if (ret == KM_ERROR_OK) ret = make_key(KM_ORIGIN_IMPORTED, op, &material, format, response, response_len);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    km_operation_free(op);
    return ret;
}

int32_t exportKeyHandler(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    uint32_t format = KM_KEY_FORMAT_PKCS8;
    km_operation_t *op = new_operation();
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    uint8_t *output = nullptr;
    uint32_t room = 0;
    const km_alg_ops_t *ops = nullptr;
    int32_t ret = deserializeExport(request, request_len, op, &format);
    if (ret == KM_ERROR_OK) ret = km_export_response_prepare(response, response_len, &output, &room);
    if (ret == KM_ERROR_OK) ret = find_alg(op, &ops);
    if (ret == KM_ERROR_OK) {
        uint32_t written = 0;
        ret = ops->export_key != nullptr ? ops->export_key(format, op, output, room, &written)
                                         : KM_ERROR_UNSUPPORTED_KEY_FORMAT;
        if (ret == KM_ERROR_OK)
            ret = km_export_response_complete(response, response_len, op->keyblob.teeParams.algorithm.value, written);
    }
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    km_operation_free(op);
    return ret;
}

int32_t getKeyCharacteristics(const uint8_t *request, uint32_t request_len, uint8_t *response,
                              uint32_t response_len) {
    km_operation_t *op = new_operation();
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    int32_t ret = deserializeGetCharacteristics(request, request_len, op);
    if (ret == KM_ERROR_OK) ret = km_check_rollback_key_id(op, 0);
    if (ret == KM_ERROR_OK) ret = serializeGetCharacteristics(response, response_len, op);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    km_operation_free(op);
    return ret;
}

int32_t operation_delete_handler(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t) {
    // A request or blob that cannot be read, and a key that is not rollback
    // resistant, answer 0: there is nothing here to forget. A rollback-
    // resistant key whose id cannot leave the table answers why, for its
    // blob still works and the client must not believe otherwise.
    km_operation_t *op = new_operation();
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_OK;
    }
    int32_t result = KM_ERROR_OK;
    int32_t ret = deserializeDelete(request, request_len, op);
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
    } else {
        // Only a blob whose id left the rollback table is dead; any other
        // blob still works, so its use record must stay.
        const uint64_t key_id = op->keyblob.keyId;
        if (op->keyblob.teeParams.rollbackResistant && km_storage_available) {
            ret = km_delete_key_id_rpmb(key_id);
            if (ret != KM_ERROR_OK) {
                KM_LOG_FAILURE(ret);
                result = ret;
            } else {
                km_remove_velocity(key_id);
            }
        }
    }
    km_operation_free(op);
    return result;
}

int32_t operation_delete_all_handler(const uint8_t *, uint32_t, uint8_t *, uint32_t) {
    // Only the blobs whose ids are in the rollback table die with it: the
    // use records of the others stay until the application is reloaded.
    uint64_t dying[KM_HANDLE_TABLE_ENTRIES];
    uint32_t count = 0;
    for (uint32_t i = 0; i < KM_HANDLE_TABLE_ENTRIES; ++i) {
        const uint64_t key_id = km_velocity_key_at(i);
        if (key_id != 0 && km_rollback_holds_key_id(key_id)) dying[count++] = key_id;
    }
    const int32_t ret = km_delete_all_keys_rpmb();
    if (ret != KM_ERROR_OK) {
        KM_LOG_FAILURE(ret);
        return ret;
    }
    km_end_all_operations();
    for (uint32_t i = 0; i < count; ++i) km_remove_velocity(dying[i]);
    return KM_ERROR_OK;
}

int32_t key_upgrade(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    km_operation_t *op = new_operation();
    if (op == nullptr) {
        KM_LOG_FAILURE(KM_ERROR_MEMORY_ALLOCATION_FAILED);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    const km_alg_ops_t *ops = nullptr;
    int32_t ret = deserializeUpgrade(request, request_len, op);
    if (ret == KM_ERROR_OK) ret = find_alg(op, &ops);
    if (ret == KM_ERROR_OK) ret = km_check_rollback_key_id(op, 0);
    if (ret == KM_ERROR_OK && ops->upgrade != nullptr) ret = ops->upgrade(op);
    if (ret == KM_ERROR_OK) {
        const uint32_t material_len = op->keyblob.key_material_size;
        ret = km_keyblob_check_room(response_len, KM_UPGRADE_BLOB_OFFSET, &material_len);
    }

    // The old id is retired only once the new blob is in the response (a
    // full table aside, below); if the table refuses, the new id goes
    // instead and the client keeps a working old blob.
    const uint64_t old_key_id = op->keyblob.keyId;
    const uint8_t old_in_table = ret == KM_ERROR_OK && op->keyblob.teeParams.rollbackResistant == 1;
    uint8_t old_retired = 0;
    if (ret == KM_ERROR_OK) ret = upgradeBootState(op);
    if (ret == KM_ERROR_OK && old_in_table && op->keyblob.teeParams.rollbackResistant == 0 && km_storage_available &&
        op->keyblob.teeParams.origin.value == KM_ORIGIN_GENERATED) {
        // The table was full. The key must not lose its rollback resistance:
        // the old id makes room for the new one, and comes back if the new
        // one still cannot enter.
        ret = km_delete_key_id_rpmb(old_key_id);
        if (ret == KM_ERROR_OK) {
            old_retired = 1;
            ret = km_add_key_id_rpmb(op->keyblob.keyId);
            if (ret == KM_ERROR_OK) op->keyblob.teeParams.rollbackResistant = 1;
        }
        if (ret != KM_ERROR_OK) vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", __func__, (unsigned)__LINE__, (int)ret);
    }
    if (ret == KM_ERROR_OK) {
        ret = serializeUpgradeKey(response, response_len, op);
        if (ret == KM_ERROR_OK && old_in_table && !old_retired) {
            ret = km_delete_key_id_rpmb(old_key_id);
            if (ret != KM_ERROR_OK) vesk_log_printf(VESK_LOG_ERROR, "%s:%u:%d", __func__, (unsigned)__LINE__, (int)ret);
        }
        if (ret != KM_ERROR_OK) retire_unissued_key_id(op);
    }
    if (ret != KM_ERROR_OK && old_retired) {
        const int32_t restored = km_add_key_id_rpmb(old_key_id);
        if (restored != KM_ERROR_OK) KM_LOG_FAILURE(restored);
    }
    // The new blob carries on the old one's uses and rate limit; a retired
    // old blob gives its record up.
    if (ret == KM_ERROR_OK) km_inherit_velocity(old_key_id, op->keyblob.keyId, old_in_table && km_storage_available ? 0 : 1);
    if (ret != KM_ERROR_OK) KM_LOG_FAILURE(ret);
    km_operation_free(op);
    return ret;
}

VESK_END_C
