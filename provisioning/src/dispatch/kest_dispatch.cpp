/*
 * kest's command handler: finds the command's row in the table, checks
 * that both buffers hold the command's whole layout, reads each request
 * field once, calls the command and writes its outputs and status.
 *
 * A buffer shorter than the layout gets nothing written and a log line; an
 * id outside the table writes nothing. In the probe image a weak hook sees
 * the test ids first.
 */
#include "kest.h"
#include "kest_commands.h"
#include "device_data.h"
#include "kest_hooks.h"
#include "support/endian.h"
#include "vesk/mem.h"

namespace {

constexpr const char *kHandler = "tz_app_cmd_handler";

uint32_t field(const uint8_t *req, uint32_t at) { return vsup_load_le32(req + at); }
void put(uint8_t *rsp, uint32_t at, uint32_t v) { vsup_store_le32(rsp + at, v); }
void status(uint8_t *rsp, uint32_t v) { put(rsp, KEST_RSP_STATUS, v); }

typedef void (*command_fn)(const uint8_t *req, uint32_t req_len, uint8_t *rsp);

void fuse_read(const uint8_t *req, uint32_t, uint8_t *rsp) {
    uint32_t value = 0;
    const uint32_t st = Kest_ReadFuseValue(field(req, KEST_REQ_ARG), &value);
    if (st == KEST_OK) put(rsp, KEST_RSP_FUSE_READ_VALUE, value);
    put(rsp, KEST_RSP_FUSE_READ_STATUS, st);
}

void fuse_write(const uint8_t *req, uint32_t, uint8_t *rsp) {
    status(rsp, Kest_WriteFuseValue(field(req, KEST_REQ_FUSE_WRITE_INDEX), field(req, KEST_REQ_FUSE_WRITE_VALUE)));
}

void fuse_lock(const uint8_t *, uint32_t, uint8_t *rsp) {
    nek_lock_fuses();
    status(rsp, KEST_OK);
}

void hash_init(const uint8_t *req, uint32_t, uint8_t *rsp) { status(rsp, Kest_HashInit(field(req, KEST_REQ_ARG))); }

void hash_update(const uint8_t *req, uint32_t, uint8_t *rsp) {
    const uint32_t length = field(req, KEST_REQ_HASH_UPDATE_LENGTH);
    const uint32_t address = field(req, KEST_REQ_HASH_UPDATE_ADDRESS);
    status(rsp, Kest_HashUpdate(reinterpret_cast<void *>(static_cast<uintptr_t>(address)), length));
}

void hash_final(const uint8_t *req, uint32_t, uint8_t *rsp) {
    const uint32_t st = Kest_HashFinal(rsp + KEST_RSP_HASH_FINAL_DIGEST, field(req, KEST_REQ_ARG));
    put(rsp, KEST_RSP_HASH_FINAL_STATUS, st);
}

void blow_fuses(const uint8_t *, uint32_t, uint8_t *rsp) { status(rsp, Kest_BlowFuses()); }

void device_id(const uint8_t *, uint32_t, uint8_t *rsp) {
    Kest_GetDeviceId(rsp + KEST_RSP_DEVICE_ID_VALUE);
    put(rsp, KEST_RSP_DEVICE_ID_HANDLER_ZERO, 0);
}

void version(const uint8_t *, uint32_t, uint8_t *rsp) {
    KEST_LOG_INFO("%s: vesk_version %d", kHandler, static_cast<int>(KEST_VERSION));
    put(rsp, KEST_RSP_VERSION_VALUE, KEST_VERSION);
    put(rsp, KEST_RSP_VERSION_ZERO, 0);
}

// Commands 12 and 17: decide the load, answer, then drive the line.
void decide(uint8_t *rsp, uint32_t lock) {
    if (lock) KEST_LOG_INFO("%s: g_rpmb %d", kHandler, static_cast<int>(kest_rpmb()));
    const uint32_t st = kest_decide_lock_state(lock);
    if (lock)
        KEST_LOG_INFO("TZ_KEST_CMD_SST_LOCK ret %d g_nek_sst_lock %d g_nek_sst_state %04x LOCKED_STATUS %x",
                      static_cast<int>(st), static_cast<int>(kest_lock_decided()), kest_lock_state_word(),
                      LOCKED_STATUS);
    else
        KEST_LOG_INFO("TZ_KEST_CMD_SST_UNLOCK ret %d g_nek_sst_lock %d g_nek_sst_state %04x LOCKED_STATUS %x",
                      static_cast<int>(st), static_cast<int>(kest_lock_decided()), kest_lock_state_word(),
                      LOCKED_STATUS);
    status(rsp, st);
    const uint32_t line = Pinx(lock);
    if (lock)
        KEST_LOG_INFO("PINX_SET ret %d", static_cast<int>(line));
    else
        KEST_LOG_INFO("PINX_UNSET ret %d", static_cast<int>(line));
}

void sst_lock(const uint8_t *, uint32_t, uint8_t *rsp) { decide(rsp, 1); }
void sst_unlock(const uint8_t *, uint32_t, uint8_t *rsp) { decide(rsp, 0); }

void aes(const uint8_t *req, uint32_t, uint8_t *rsp) {
    const uint32_t length = field(req, KEST_REQ_AES_LENGTH);
    const uint32_t direction = field(req, KEST_REQ_AES_DIRECTION);
    put(rsp, KEST_RSP_AES_STATUS, Kest_AES(req + KEST_REQ_AES_DATA, rsp + KEST_RSP_AES_DATA, length, direction));
}

void set_rpmb(const uint8_t *, uint32_t, uint8_t *rsp) {
    kest_set_rpmb();
    KEST_LOG_INFO("%s: g_rpmb %d", kHandler, 1);
    status(rsp, KEST_OK);
}

void random(const uint8_t *req, uint32_t, uint8_t *rsp) {
    put(rsp, KEST_RSP_RANDOM_STATUS, Kest_GetRandom(rsp + KEST_RSP_RANDOM_DATA, field(req, KEST_REQ_ARG)));
}

void info(const uint8_t *req, uint32_t, uint8_t *rsp) {
    put(rsp, KEST_RSP_INFO_VALUE, Kest_GetInfo(field(req, KEST_REQ_ARG)));
}

void import_key(const uint8_t *req, uint32_t req_len, uint8_t *rsp) {
    const uint32_t key_id = field(req, KEST_REQ_IMPORT_KEY_ID);
    const uint32_t flags = field(req, KEST_REQ_IMPORT_FLAGS);
    const uint32_t length = field(req, KEST_REQ_IMPORT_LENGTH);
    // The key bytes must lie within the request; a length past the limit
    // is the command's own refusal.
    if (length <= KEST_IMPORT_MAX && req_len - KEST_REQ_IMPORT_BYTES < length) {
        KEST_LOG("%s: request of %u bytes is shorter than its key (%u)", kHandler, req_len, length);
        return;
    }
    const uint32_t st = Kest_ImportKey(key_id, flags, length, req + KEST_REQ_IMPORT_BYTES);
    KEST_LOG_INFO("%s: KEY IMPORT returns %d", kHandler, static_cast<int>(st));
    status(rsp, st);
}

void export_key(const uint8_t *req, uint32_t, uint8_t *rsp) {
    uint32_t length = 0;
    const uint32_t st = Kest_ExportKey(field(req, KEST_REQ_ARG), &length, rsp + KEST_RSP_EXPORT_KEY);
    put(rsp, KEST_RSP_EXPORT_LENGTH, length);
    put(rsp, KEST_RSP_EXPORT_STATUS, st);
}

void create_key(const uint8_t *req, uint32_t, uint8_t *rsp) {
    const uint32_t key_id = field(req, KEST_REQ_CREATE_KEY_ID);
    const uint32_t flags = field(req, KEST_REQ_CREATE_FLAGS);
    status(rsp, Kest_CreateKey(key_id, flags, field(req, KEST_REQ_CREATE_LENGTH)));
}

void delete_key(const uint8_t *req, uint32_t, uint8_t *rsp) { status(rsp, Kest_DeleteKey(field(req, KEST_REQ_ARG))); }

void sym_init(const uint8_t *req, uint32_t, uint8_t *rsp) {
    const uint32_t key_id = field(req, KEST_REQ_SYM_INIT_KEY_ID);
    const uint32_t handle = field(req, KEST_REQ_SYM_INIT_HANDLE);
    const uint32_t algorithm = field(req, KEST_REQ_SYM_INIT_ALGORITHM);
    const uint32_t iv_len = field(req, KEST_REQ_SYM_INIT_IV_LENGTH);
    const uint32_t mode = field(req, KEST_REQ_SYM_INIT_MODE);
    const uint32_t padding = field(req, KEST_REQ_SYM_INIT_PADDING);
    status(rsp, Kest_Sym_Init(key_id, handle, algorithm, req + KEST_REQ_SYM_INIT_IV, iv_len, mode, padding));
}

void sym_update(const uint8_t *req, uint32_t, uint8_t *rsp) {
    const uint32_t handle = field(req, KEST_REQ_SYM_UPDATE_HANDLE);
    const uint32_t length = field(req, KEST_REQ_SYM_UPDATE_LENGTH);
    const uint32_t direction = field(req, KEST_REQ_SYM_UPDATE_DIRECTION);
    uint32_t out_len = 0;
    const uint32_t st = Kest_Sym_Update(handle, req + KEST_REQ_SYM_UPDATE_DATA, rsp + KEST_RSP_SYM_UPDATE_DATA, length,
                                        &out_len, direction);
    put(rsp, KEST_RSP_SYM_UPDATE_LENGTH, out_len);
    put(rsp, KEST_RSP_SYM_UPDATE_STATUS, st);
}

void sym_end(const uint8_t *req, uint32_t, uint8_t *rsp) { status(rsp, Kest_Sym_End(field(req, KEST_REQ_ARG))); }

void hmac_init(const uint8_t *req, uint32_t, uint8_t *rsp) {
    status(rsp, Kest_Hmac_Init(field(req, KEST_REQ_HMAC_INIT_HANDLE)));
}

void hmac_update(const uint8_t *req, uint32_t, uint8_t *rsp) {
    const uint32_t key_id = field(req, KEST_REQ_HMAC_UPDATE_KEY_ID);
    const uint32_t handle = field(req, KEST_REQ_HMAC_UPDATE_HANDLE);
    const uint32_t length = field(req, KEST_REQ_HMAC_UPDATE_LENGTH);
    status(rsp, Kest_Hmac_Update(key_id, handle, req + KEST_REQ_HMAC_UPDATE_DATA, length));
}

void hmac_end(const uint8_t *req, uint32_t, uint8_t *rsp) {
    uint32_t mac_len = 0;
    const uint32_t st = Kest_Hmac_End(field(req, KEST_REQ_ARG), rsp + KEST_RSP_HMAC_END_MAC, &mac_len);
    put(rsp, KEST_RSP_HMAC_END_LENGTH, mac_len);
    put(rsp, KEST_RSP_HMAC_END_STATUS, st);
}

// The three RSA commands differ in their data field and the offsets after it.
void rsa(const uint8_t *req, uint8_t *rsp, uint32_t after_data, uint32_t status_at, bool encrypt, uint32_t max_plain) {
    const uint32_t key_id = field(req, KEST_REQ_RSA_KEY_ID);
    const uint32_t length = field(req, KEST_REQ_RSA_LENGTH);
    const uint32_t padding = field(req, after_data);
    const uint32_t key_type = field(req, after_data + 4);
    const uint32_t capacity = field(req, after_data + 8);
    uint32_t out_len = 0;
    const uint32_t st =
        encrypt ? Kest_RSA_Encrypt(key_id, length, req + KEST_REQ_RSA_DATA, capacity, &out_len,
                                   rsp + KEST_RSP_RSA_DATA, padding, key_type, max_plain)
                : Kest_RSA_Decrypt(key_id, length, req + KEST_REQ_RSA_DATA, capacity, &out_len,
                                   rsp + KEST_RSP_RSA_DATA, padding, key_type);
    put(rsp, KEST_RSP_RSA_LENGTH, out_len);
    put(rsp, status_at, st);
}

void rsa_encrypt(const uint8_t *req, uint32_t, uint8_t *rsp) {
    rsa(req, rsp, KEST_REQ_RSA_ENCRYPT_PADDING, KEST_RSP_RSA_ENCRYPT_STATUS, true, KEST_RSA_SHORT_PLAIN);
}
void rsa_decrypt(const uint8_t *req, uint32_t, uint8_t *rsp) {
    rsa(req, rsp, KEST_REQ_RSA_DECRYPT_PADDING, KEST_RSP_RSA_DECRYPT_STATUS, false, 0);
}
void rsa_encrypt_long(const uint8_t *req, uint32_t, uint8_t *rsp) {
    rsa(req, rsp, KEST_REQ_RSA_ENCRYPT_LONG_PADDING, KEST_RSP_RSA_ENCRYPT_STATUS, true, KEST_RSA_PLAIN_FIELD);
}

void pinx_set(const uint8_t *, uint32_t, uint8_t *rsp) { status(rsp, Pinx(1)); }
void pinx_unset(const uint8_t *, uint32_t, uint8_t *rsp) { status(rsp, Pinx(0)); }

struct kest_command {
    uint32_t id;
    uint32_t request_size;  // the whole layout (an import's key bytes come on top)
    uint32_t response_size;
    command_fn run;
};

const kest_command kCommands[] = {
    {TZ_KEST_CMD_FUSE_READ, KEST_REQ_ARG_SIZE, KEST_RSP_FUSE_READ_SIZE, fuse_read},
    {TZ_KEST_CMD_FUSE_WRITE, KEST_REQ_FUSE_WRITE_SIZE, KEST_RSP_STATUS_SIZE, fuse_write},
    {TZ_KEST_CMD_FUSE_LOCK, KEST_REQ_ID_SIZE, KEST_RSP_STATUS_SIZE, fuse_lock},
    {TZ_KEST_CMD_HASH_INIT, KEST_REQ_ARG_SIZE, KEST_RSP_STATUS_SIZE, hash_init},
    {TZ_KEST_CMD_HASH_UPDATE, KEST_REQ_HASH_UPDATE_SIZE, KEST_RSP_STATUS_SIZE, hash_update},
    {TZ_KEST_CMD_HASH_FINAL, KEST_REQ_ARG_SIZE, KEST_RSP_HASH_FINAL_SIZE, hash_final},
    {TZ_KEST_CMD_BLOW_FUSES, KEST_REQ_ID_SIZE, KEST_RSP_STATUS_SIZE, blow_fuses},
    {TZ_KEST_CMD_GET_DEVICE_ID, KEST_REQ_ID_SIZE, KEST_RSP_DEVICE_ID_SIZE, device_id},
    {TZ_KEST_CMD_GET_VERSION, KEST_REQ_ID_SIZE, KEST_RSP_VERSION_SIZE, version},
    {TZ_KEST_CMD_SST_LOCK, KEST_REQ_ID_SIZE, KEST_RSP_STATUS_SIZE, sst_lock},
    {TZ_KEST_CMD_AES, KEST_REQ_AES_SIZE, KEST_RSP_AES_SIZE, aes},
    {TZ_KEST_CMD_SST_UNLOCK, KEST_REQ_ID_SIZE, KEST_RSP_STATUS_SIZE, sst_unlock},
    {TZ_KEST_CMD_SET_RPMB, KEST_REQ_ID_SIZE, KEST_RSP_STATUS_SIZE, set_rpmb},
    {TZ_KEST_CMD_GET_RANDOM, KEST_REQ_ARG_SIZE, KEST_RSP_RANDOM_SIZE, random},
    {TZ_KEST_CMD_GET_INFO, KEST_REQ_ARG_SIZE, KEST_RSP_STATUS_SIZE, info},
    {TZ_KEST_CMD_IMPORT_KEY, KEST_REQ_IMPORT_BYTES, KEST_RSP_STATUS_SIZE, import_key},
    {TZ_KEST_CMD_EXPORT_KEY, KEST_REQ_ARG_SIZE, KEST_RSP_EXPORT_SIZE, export_key},
    {TZ_KEST_CMD_CREATE_KEY, KEST_REQ_CREATE_SIZE, KEST_RSP_STATUS_SIZE, create_key},
    {TZ_KEST_CMD_DELETE_KEY, KEST_REQ_ARG_SIZE, KEST_RSP_STATUS_SIZE, delete_key},
    {TZ_KEST_CMD_SYM_INIT, KEST_REQ_SYM_INIT_SIZE, KEST_RSP_STATUS_SIZE, sym_init},
    {TZ_KEST_CMD_SYM_UPDATE, KEST_REQ_SYM_UPDATE_SIZE, KEST_RSP_SYM_UPDATE_SIZE, sym_update},
    {TZ_KEST_CMD_SYM_END, KEST_REQ_ARG_SIZE, KEST_RSP_STATUS_SIZE, sym_end},
    {TZ_KEST_CMD_HMAC_INIT, KEST_REQ_HMAC_INIT_SIZE, KEST_RSP_STATUS_SIZE, hmac_init},
    {TZ_KEST_CMD_HMAC_UPDATE, KEST_REQ_HMAC_UPDATE_SIZE, KEST_RSP_STATUS_SIZE, hmac_update},
    {TZ_KEST_CMD_HMAC_END, KEST_REQ_ARG_SIZE, KEST_RSP_HMAC_END_SIZE, hmac_end},
    {TZ_KEST_CMD_RSA_ENCRYPT, KEST_REQ_RSA_ENCRYPT_SIZE, KEST_RSP_RSA_ENCRYPT_SIZE, rsa_encrypt},
    {TZ_KEST_CMD_RSA_DECRYPT, KEST_REQ_RSA_DECRYPT_SIZE, KEST_RSP_RSA_DECRYPT_SIZE, rsa_decrypt},
    {TZ_KEST_CMD_RSA_ENCRYPT_LONG, KEST_REQ_RSA_ENCRYPT_LONG_SIZE, KEST_RSP_RSA_ENCRYPT_SIZE, rsa_encrypt_long},
    {TZ_KEST_CMD_PINX_SET, KEST_REQ_ID_SIZE, KEST_RSP_STATUS_SIZE, pinx_set},
    {TZ_KEST_CMD_PINX_UNSET, KEST_REQ_ID_SIZE, KEST_RSP_STATUS_SIZE, pinx_unset},
};

const kest_command *find_command(uint32_t id) {
    for (const kest_command &c : kCommands)
        if (c.id == id) return &c;
    return nullptr;
}

}  // namespace

VESK_BEGIN_C

void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len) {
    if (request == nullptr || response == nullptr) return;
    uint8_t *req = static_cast<uint8_t *>(request);
    uint8_t *rsp = static_cast<uint8_t *>(response);
    if (request_len < KEST_REQ_ID_SIZE) {
        KEST_LOG("%s: request of %u bytes holds no command id", kHandler, request_len);
        return;
    }
    const uint32_t id = field(req, 0);
    KEST_LOG_INFO("%s: cmdreq %d", kHandler, static_cast<int>(id));
    if (kest_test_hook != nullptr && kest_test_hook(id, req, request_len, rsp, response_len)) return;
    const kest_command *c = find_command(id);
    if (c == nullptr) return;
    if (request_len < c->request_size || response_len < c->response_size) {
        KEST_LOG("%s: command %u needs %u request and %u response bytes, got %u and %u", kHandler, id,
                 c->request_size, c->response_size, request_len, response_len);
        return;
    }
    c->run(req, request_len, rsp);
}

VESK_END_C
