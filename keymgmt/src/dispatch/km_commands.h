/*
 * tessera's command protocol: the command ids (u32 at request offset 0),
 * the shape every command handler has, the command-table row, and the
 * handlers the table names.
 *
 * A handler receives the request and its length and the response and its
 * length (both checked to be at least 4 bytes and present), reads the
 * request byte by byte, writes its own response fields from offset 4 on and
 * returns 0 or a non-zero status. The status word itself belongs to the
 * dispatcher: whatever a handler writes there is overwritten, and a failing
 * command's response is zeroed before the status goes in.
 */
#ifndef KM_COMMANDS_H
#define KM_COMMANDS_H

#include "basalt/types.h"

VESK_BEGIN_C

enum km_command_id {
    /* Names only (answered as unknown commands). */
    KM_CMD_GET_SUPPORTED_ALGORITHMS = 0x101,
    KM_CMD_GET_SUPPORTED_BLOCK_MODES = 0x102,
    KM_CMD_GET_SUPPORTED_DIGESTS = 0x104,
    KM_CMD_GET_SUPPORTED_IMPORT_FORMATS = 0x105,
    KM_CMD_GET_SUPPORTED_EXPORT_FORMATS = 0x106,
    KM_CMD_SECURE_WRITE_PROTECT = 0x206,
    KM_CMD_SOTER_EXPORT_SOTER = 0x10005,

    /* Key commands. */
    KM_CMD_ADD_RNG_ENTROPY = 0x107,
    KM_CMD_GENERATE_KEY = 0x108,
    KM_CMD_GET_KEY_CHARACTERISTICS = 0x109,
    KM_CMD_IMPORT_KEY = 0x10B,
    KM_CMD_EXPORT_KEY = 0x10C,
    KM_CMD_DELETE_KEY = 0x10D,
    KM_CMD_DELETE_ALL_KEYS = 0x10E,
    KM_CMD_BEGIN = 0x10F,
    KM_CMD_UPDATE = 0x111,
    KM_CMD_FINISH = 0x112,
    KM_CMD_ABORT = 0x113,
    KM_CMD_UPGRADE = 0x114,
    KM_CMD_ATTEST = 0x115,
    KM_CMD_CONFIGURE = 0x116,

    /* Device, boot and provisioning commands. */
    KM_CMD_GET_VERSION = 0x200,
    KM_CMD_SET_ROT = 0x201,
    KM_CMD_READ_KM_DEVICE_STATE = 0x202,
    KM_CMD_WRITE_KM_DEVICE_STATE = 0x203,
    KM_CMD_MILESTONE_CALL = 0x204,
    KM_CMD_GET_AUTH_TOKEN_KEY = 0x205,
    KM_CMD_SET_VERSION = 0x207,
    KM_CMD_SET_BOOT_STATE = 0x208,
    KM_CMD_PROVISION_ATTEST_KEY = 0x209,
    KM_CMD_PROVISION_DEVICE_IDS = 0x20A,
    KM_CMD_DESTROY_DEVICE_IDS = 0x20B,
    KM_CMD_SET_PROVISIONING_SUCCESS = 0x20C,

    /* Gatekeeper. */
    KM_CMD_GK_ENROLL = 0x1001,
    KM_CMD_GK_VERIFY = 0x1002,
    KM_CMD_GK_DELETE_USER = 0x1003,
    KM_CMD_GK_DELETE_ALL_USERS = 0x1004,

    /* SOTER. */
    KM_CMD_SOTER_GENERATE_ATTK = 0x10001,
    KM_CMD_SOTER_VERIFY_ATTK = 0x10002,
    KM_CMD_SOTER_EXPORT_ATTK_PUBLIC = 0x10003,
    KM_CMD_SOTER_GET_DEVICE_ID = 0x10004,
};

typedef int32_t (*km_cmd_handler_fn)(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                     uint32_t response_len);

/* Defines the handler of a command whose module has not landed: it logs
 * its own name, line and KM_ERROR_UNIMPLEMENTED (KM_LOG_FAILURE, km_log.h)
 * and answers that code. */
#define KM_UNIMPLEMENTED_COMMAND(handler)                                                  \
    int32_t handler(const uint8_t *, uint32_t, uint8_t *, uint32_t) {                      \
        KM_LOG_FAILURE(KM_ERROR_UNIMPLEMENTED);                                            \
        return KM_ERROR_UNIMPLEMENTED;                                                     \
    }

/* One row of the command table. */
typedef struct km_cmd_entry_t {
    uint32_t command_id;
    uint8_t needs_configured;  /* -64 while HAL major >= 2 and not configured */
    uint8_t needs_storage;     /* the storage gate (rpmb_init) runs first */
    km_cmd_handler_fn handler; /* NULL: the command succeeds doing nothing */
} km_cmd_entry_t;

/* Test hooks: a second table, of command-id ranges whose handlers reach
 * internals that no real command exposes. The dispatcher consults it
 * before the command table and ahead of the initialised gate, so that a
 * hook can inspect the state after a shutdown or a bail-out. Only the probe
 * image (tessera_probe) links a definition of km_hook_table; everywhere
 * else the weak reference is NULL and these ids are unknown commands like
 * any other. A hook receives the id as well, since one handler serves a
 * whole range. */
typedef int32_t (*km_hook_fn)(uint32_t command_id, const uint8_t *request, uint32_t request_len, uint8_t *response,
                              uint32_t response_len);

typedef struct km_hook_range_t {
    uint32_t first_id;
    uint32_t last_id;
    km_hook_fn handler;
} km_hook_range_t;

typedef struct km_hook_table_t {
    const km_hook_range_t *ranges;
    uint32_t count;
} km_hook_table_t;

extern const km_hook_table_t km_hook_table __attribute__((weak, visibility("hidden")));

/* Key commands, operation handles and upgrade. */
int32_t genKeyHandler(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t getKeyCharacteristics(const uint8_t *request, uint32_t request_len, uint8_t *response,
                              uint32_t response_len);
int32_t importKeyHandler(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t exportKeyHandler(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t operation_delete_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                 uint32_t response_len);
int32_t operation_delete_all_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                     uint32_t response_len);
int32_t operation_begin_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                uint32_t response_len);
int32_t operation_update_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                 uint32_t response_len);
int32_t operation_finish_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                 uint32_t response_len);
int32_t operation_abort_handler(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                uint32_t response_len);
int32_t key_upgrade(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);

/* Attestation and device-identifier provisioning. */
int32_t attest_key(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t km_provision_attestation_key(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                     uint32_t response_len);
int32_t km_provision_attestation_id(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                    uint32_t response_len);
int32_t km_clean_provisioning_state(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                    uint32_t response_len);
int32_t km_set_provisioning_success(const uint8_t *request, uint32_t request_len, uint8_t *response,
                                    uint32_t response_len);

/* Device, boot and root-of-trust commands. */
int32_t configure_key(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t km_set_rot(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t km_read_device_state(const uint8_t *request, uint32_t request_len, uint8_t *response,
                             uint32_t response_len);
int32_t km_write_device_state(const uint8_t *request, uint32_t request_len, uint8_t *response,
                              uint32_t response_len);
int32_t km_set_milestone(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t km_get_auth_token_key(const uint8_t *request, uint32_t request_len, uint8_t *response,
                              uint32_t response_len);
int32_t km_set_boot_state(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);

/* Version commands. */
int32_t getVersion(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t setVersion(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);

/* Gatekeeper. */
int32_t enroll(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t verify(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t delete_user(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);
int32_t delete_all_users(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);

/* SOTER. */
int32_t generate_attk_key_pair(const uint8_t *request, uint32_t request_len, uint8_t *response,
                               uint32_t response_len);
int32_t verify_attk_key_pair(const uint8_t *request, uint32_t request_len, uint8_t *response,
                             uint32_t response_len);
int32_t export_attk_public_key(const uint8_t *request, uint32_t request_len, uint8_t *response,
                               uint32_t response_len);
int32_t get_device_id(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len);

VESK_END_C

#endif
