/*
 * tz_app_cmd_handler: every command buffer of a normal-world client, in
 * this order:
 *
 *   buffers under 4 bytes or missing     log, leave the response untouched
 *   name the command (begin line)
 *   initialised gate                     KM_ERROR_UNKNOWN_ERROR
 *   start time, bandwidth vote on
 *   table lookup                         KM_ERROR_INVALID_TAG when absent
 *   configured gate                      KM_ERROR_KEYMASTER_NOT_CONFIGURED
 *   storage gate                         rpmb_init's result
 *   handler                              its status
 *   bandwidth vote off; zero a failing response; status word; outcome line
 *
 * The status goes to offset 0, except for the two device-state commands,
 * whose status sits at offset 8 and only in a response of 12 bytes or more
 * (a shorter one gets neither the status nor the outcome line).
 *
 * The key commands that read or change the rollback table (generate,
 * import, upgrade, delete, delete all, begin) pass the storage gate too, so
 * rollback protection never depends on which command came first after a
 * load.
 *
 * An id that the hook table (km_commands.h) covers goes to its hook in
 * place of the command table, ahead of the initialised gate, and through
 * the same ending. Without a hook table (every image but the probe image)
 * no id is a hook.
 */
#include <string.h>

#include "km_bytes.h"
#include "km_commands.h"
#include "km_dispatch.h"
#include "km_errors.h"
#include "km_log.h"
#include "km_rpmb.h"
#include "km_state.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kMinBuffer = 4;
constexpr uint32_t kDeviceStateStatusOffset = 8;
constexpr uint32_t kDeviceStateMinResponse = 12;
constexpr uint32_t kConfiguredFromHalMajor = 2;
const char kHandlerName[] = "tz_app_cmd_handler";

// c: needs_configured, s: needs_storage.
const km_cmd_entry_t kCommandTable[] = {
    /*  id                                c  s  handler */
    {KM_CMD_ADD_RNG_ENTROPY,              0, 0, nullptr},
    {KM_CMD_GENERATE_KEY,                 1, 1, genKeyHandler},
    {KM_CMD_GET_KEY_CHARACTERISTICS,      1, 0, getKeyCharacteristics},
    {KM_CMD_IMPORT_KEY,                   1, 1, importKeyHandler},
    {KM_CMD_EXPORT_KEY,                   1, 0, exportKeyHandler},
    {KM_CMD_DELETE_KEY,                   1, 1, operation_delete_handler},
    {KM_CMD_DELETE_ALL_KEYS,              1, 1, operation_delete_all_handler},
    {KM_CMD_BEGIN,                        1, 1, operation_begin_handler},
    {KM_CMD_UPDATE,                       1, 0, operation_update_handler},
    {KM_CMD_FINISH,                       1, 0, operation_finish_handler},
    {KM_CMD_ABORT,                        1, 0, operation_abort_handler},
    {KM_CMD_UPGRADE,                      1, 1, key_upgrade},
    {KM_CMD_ATTEST,                       1, 0, attest_key},
    {KM_CMD_CONFIGURE,                    0, 0, configure_key},
    {KM_CMD_GET_VERSION,                  0, 1, getVersion},
    {KM_CMD_SET_ROT,                      0, 0, km_set_rot},
    {KM_CMD_READ_KM_DEVICE_STATE,         0, 1, km_read_device_state},
    {KM_CMD_WRITE_KM_DEVICE_STATE,        0, 1, km_write_device_state},
    {KM_CMD_MILESTONE_CALL,               0, 0, km_set_milestone},
    {KM_CMD_GET_AUTH_TOKEN_KEY,           0, 0, km_get_auth_token_key},
    {KM_CMD_SET_VERSION,                  0, 1, setVersion},
    {KM_CMD_SET_BOOT_STATE,               0, 0, km_set_boot_state},
    {KM_CMD_PROVISION_ATTEST_KEY,         0, 1, km_provision_attestation_key},
    {KM_CMD_PROVISION_DEVICE_IDS,         0, 1, km_provision_attestation_id},
    {KM_CMD_DESTROY_DEVICE_IDS,           0, 1, km_clean_provisioning_state},
    {KM_CMD_SET_PROVISIONING_SUCCESS,     0, 1, km_set_provisioning_success},
    {KM_CMD_GK_ENROLL,                    0, 1, enroll},
    {KM_CMD_GK_VERIFY,                    0, 1, verify},
    {KM_CMD_GK_DELETE_USER,               0, 1, delete_user},
    {KM_CMD_GK_DELETE_ALL_USERS,          0, 1, delete_all_users},
    {KM_CMD_SOTER_GENERATE_ATTK,          0, 1, generate_attk_key_pair},
    {KM_CMD_SOTER_VERIFY_ATTK,            0, 1, verify_attk_key_pair},
    {KM_CMD_SOTER_EXPORT_ATTK_PUBLIC,     0, 1, export_attk_public_key},
    {KM_CMD_SOTER_GET_DEVICE_ID,          0, 1, get_device_id},
};
static_assert(sizeof kCommandTable / sizeof kCommandTable[0] == 34, "34 commands");

const km_cmd_entry_t *find_command(uint32_t id) {
    for (const km_cmd_entry_t &row : kCommandTable)
        if (row.command_id == id) return &row;
    return nullptr;
}

bool is_device_state_command(uint32_t id) {
    return id == KM_CMD_READ_KM_DEVICE_STATE || id == KM_CMD_WRITE_KM_DEVICE_STATE;
}

// The hook of id, or NULL: always NULL in an image without a hook table.
const km_hook_range_t *find_hook(uint32_t id) {
    const km_hook_table_t *table = &km_hook_table;
    if (table == nullptr) return nullptr;
    for (uint32_t i = 0; i < table->count; ++i) {
        const km_hook_range_t &range = table->ranges[i];
        if (id >= range.first_id && id <= range.last_id) return &range;
    }
    return nullptr;
}

// Lookup, gates and handler of one command from an initialised application.
int32_t run_command(uint32_t id, const uint8_t *request, uint32_t request_len, uint8_t *response,
                    uint32_t response_len) {
    const km_cmd_entry_t *row = find_command(id);
    if (row == nullptr) {
        KM_LOG_FAILURE_IN(kHandlerName, KM_ERROR_INVALID_TAG);
        return KM_ERROR_INVALID_TAG;
    }
    if (row->needs_configured && hal_major_version >= kConfiguredFromHalMajor && !km_configured) {
        vesk_log_printf(VESK_LOG_ERROR, "\"KM_ERROR_KEYMASTER_NOT_CONFIGURED\"");
        KM_LOG_FAILURE_IN(kHandlerName, KM_ERROR_KEYMASTER_NOT_CONFIGURED);
        return KM_ERROR_KEYMASTER_NOT_CONFIGURED;
    }
    if (row->needs_storage) {
        const int32_t ret = rpmb_init();
        if (ret != 0) {
            KM_LOG_FAILURE_IN(kHandlerName, ret);
            return ret;
        }
    }
    if (row->handler == nullptr) return KM_ERROR_OK;
    const int32_t ret = row->handler(request, request_len, response, response_len);
    if (ret != 0) KM_LOG_FAILURE_IN(kHandlerName, ret);
    return ret;
}

}  // namespace

VESK_BEGIN_C

void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len) {
    if (request == nullptr || response == nullptr || request_len < kMinBuffer || response_len < kMinBuffer) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid input length cmdlen:%d, rsplen:%d", (int)request_len,
                        (int)response_len);
        return;
    }
    const uint8_t *req = static_cast<const uint8_t *>(request);
    uint8_t *rsp = static_cast<uint8_t *>(response);
    const uint32_t id = km_get_u32le(req);
    const char *name = km_cmd_name(id);
    vesk_log_printf(VESK_LOG_ERROR, "\"cmd_id=%s begin\"", name);

    int32_t status;
    uint64_t start_ms = 0;
    const km_hook_range_t *hook = find_hook(id);
    if (!km_initialised && hook == nullptr) {
        status = KM_ERROR_UNKNOWN_ERROR;
        KM_LOG_FAILURE(status);
    } else {
        start_ms = vesk_read_uptime_ms();
        km_bandwidth_vote(1);
        if (hook != nullptr)
            status = hook->handler(id, req, request_len, rsp, response_len);
        else
            status = run_command(id, req, request_len, rsp, response_len);
    }

    km_bandwidth_vote(0);
    if (status != 0) memset(rsp, 0, response_len);

    if (is_device_state_command(id)) {
        if (response_len < kDeviceStateMinResponse) return;
        km_put_u32le(rsp + kDeviceStateStatusOffset, static_cast<uint32_t>(status));
    } else {
        km_put_u32le(rsp, static_cast<uint32_t>(status));
    }

    if (status != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "cmd_id=%s done with ret: %d", name, (int)status);
    } else {
        const uint64_t elapsed = vesk_read_uptime_ms() - start_ms;
        vesk_log_printf(VESK_LOG_ERROR, "\"cmd_id=%s done with ret: %d time taken: %llu\"", name, 0,
                        (unsigned long long)elapsed);
    }
}

VESK_END_C
