/*
 * What kest's capability folders share: the status values every command
 * answers, the log forms, the lock state decided once per load, and the
 * entry points the handler calls with the fields it read from a request.
 *
 * Every log text of kest is itself enclosed in a pair of double-quote
 * characters; KEST_LOG adds them around the format. Levels: KEST_LOG at 8,
 * KEST_LOG_INFO at 1.
 */
#ifndef KEST_H
#define KEST_H

#include "basalt/types.h"
#include "vesk/runtime.h"

#define KEST_LOG(fmt, ...) vesk_log_printf(VESK_LOG_ERROR, "\"" fmt "\"", ##__VA_ARGS__)
#define KEST_LOG_INFO(fmt, ...) vesk_log_printf(VESK_LOG_INFO, "\"" fmt "\"", ##__VA_ARGS__)

VESK_BEGIN_C

/* Status words of every command. The fuse and pin commands answer only 0
 * and 1. */
enum {
    KEST_OK = 0,
    KEST_ERR_INPUT = 1,          /* value out of range, wrong direction, unusable RSA key material */
    KEST_ERR_NULL = 2,           /* null pointer */
    KEST_ERR_ALLOC = 3,          /* allocation failed */
    KEST_ERR_SFS = 4,            /* secure-file failure */
    KEST_ERR_LENGTH = 5,         /* a length outside the command's limits, or too few random bytes */
    KEST_ERR_CRYPTO = 6,         /* crypto-engine, key-derivation or RSA failure */
    KEST_ERR_CONTEXT = 7,        /* no free context, or none with that handle */
    KEST_ERR_NOT_ALLOWED = 8,    /* lock state, key not exportable */
    KEST_ERR_NOT_NONSECURE = 9,  /* buffer is not normal-world memory */
    KEST_ERR_SHARED_BUFFER = 10, /* shared-buffer registration or preparation failed */
};

/* The data fields of the AES, random, cipher and HMAC commands. */
#define KEST_DATA_MAX 2048u

/* KEST_ERR_LENGTH, logged under name, for data past the 2048-byte field. */
static inline uint32_t kest_data_fits(const char *name, uint32_t length) {
    if (length <= KEST_DATA_MAX) return KEST_OK;
    KEST_LOG("%s: len (%d) greater than maximum (%d)", name, (int)length, (int)KEST_DATA_MAX);
    return KEST_ERR_LENGTH;
}

/* ---- lock state (lock/kest_lock_state.cpp) */
uint32_t kest_is_locked(void);
/* Commands 12 and 17: decide the load (0) or report it decided (1). */
uint32_t kest_decide_lock_state(uint32_t lock);
uint32_t kest_lock_decided(void);
uint32_t kest_lock_state_word(void);
void kest_set_rpmb(void);
uint32_t kest_rpmb(void);

/* ---- pin line, information and identity (lock/) */
uint32_t Pinx(uint32_t value);
uint32_t Kest_GetInfo(uint32_t info_type);
uint32_t Kest_GetDeviceId(uint8_t *field);

/* ---- fuse rows (fuses/) */
uint32_t Kest_ReadFuseValue(uint32_t index, uint32_t *value);
uint32_t Kest_WriteFuseValue(uint32_t index, uint32_t value);
uint32_t Kest_BlowFuses(void);
uint32_t Kest_FuseCheckByte(uint32_t w0, uint32_t w1);
void nek_lock_fuses(void);

/* ---- key store (keys/) */
uint32_t Kest_ImportKey(uint32_t key_id, uint32_t flags, uint32_t import_len, const uint8_t *key);
uint32_t Kest_ExportKey(uint32_t key_id, uint32_t *out_len, uint8_t *out_key);
uint32_t Kest_CreateKey(uint32_t key_id, uint32_t flags, uint32_t length);
uint32_t Kest_DeleteKey(uint32_t key_id);

/* ---- hash, AES, random, cipher and HMAC (crypto/) */
uint32_t Kest_GetRandom(uint8_t *random_data, uint32_t length);
uint32_t Kest_HashInit(uint32_t algorithm);
uint32_t Kest_HashUpdate(void *address, uint32_t length);
uint32_t Kest_HashFinal(uint8_t *digest, uint32_t digest_len);
uint32_t Kest_AES(const uint8_t *in, uint8_t *out, uint32_t length, uint32_t enc_or_dec);
uint32_t Kest_Sym_Init(uint32_t key_id, uint32_t handle, uint32_t algorithm, const uint8_t *iv, uint32_t iv_len,
                       uint32_t mode, uint32_t padding);
uint32_t Kest_Sym_Update(uint32_t handle, const uint8_t *in, uint8_t *out, uint32_t length, uint32_t *out_len,
                         uint32_t enc_or_dec);
uint32_t Kest_Sym_End(uint32_t handle);
uint32_t Kest_Hmac_Init(uint32_t handle);
uint32_t Kest_Hmac_Update(uint32_t key_id, uint32_t handle, const uint8_t *data, uint32_t length);
uint32_t Kest_Hmac_End(uint32_t handle, uint8_t *mac, uint32_t *mac_len);
/* Whether every cipher (1) or HMAC (2) context slot is taken. */
uint32_t kest_cipher_slots_full(void);
uint32_t kest_hmac_slots_full(void);

/* ---- RSA (rsa/) */
uint32_t Kest_RSA_Encrypt(uint32_t key_id, uint32_t plain_len, const uint8_t *plain, uint32_t capacity,
                          uint32_t *out_len, uint8_t *out, uint32_t padding, uint32_t key_type, uint32_t max_plain);
uint32_t Kest_RSA_Decrypt(uint32_t key_id, uint32_t cipher_len, const uint8_t *cipher, uint32_t capacity,
                          uint32_t *out_len, uint8_t *out, uint32_t padding, uint32_t key_type);

VESK_END_C

#endif
