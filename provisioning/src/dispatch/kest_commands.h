/*
 * kest's command buffers: the command ids and, for each command, the
 * offsets of its request and response fields and the sizes its buffers
 * must have. Every field is a little-endian u32 read or written byte by
 * byte unless sized; the response's first word is never written.
 *
 * Names: KEST_REQ_<command>_<field> and KEST_RSP_<command>_<field> are
 * offsets; KEST_REQ_<command>_SIZE and KEST_RSP_<command>_SIZE the sizes.
 */
#ifndef KEST_COMMANDS_H
#define KEST_COMMANDS_H

#include "basalt/types.h"

enum {
    TZ_KEST_CMD_FUSE_READ = 1,
    TZ_KEST_CMD_FUSE_WRITE = 2,
    TZ_KEST_CMD_FUSE_LOCK = 3,
    TZ_KEST_CMD_HASH_INIT = 4,
    TZ_KEST_CMD_HASH_UPDATE = 5,
    TZ_KEST_CMD_HASH_FINAL = 6,
    TZ_KEST_CMD_BLOW_FUSES = 7,
    TZ_KEST_CMD_GET_DEVICE_ID = 10,
    TZ_KEST_CMD_GET_VERSION = 11,
    TZ_KEST_CMD_SST_LOCK = 12,
    TZ_KEST_CMD_AES = 14,
    TZ_KEST_CMD_SST_UNLOCK = 17,
    TZ_KEST_CMD_SET_RPMB = 19,
    TZ_KEST_CMD_GET_RANDOM = 101,
    TZ_KEST_CMD_GET_INFO = 102,
    TZ_KEST_CMD_IMPORT_KEY = 103,
    TZ_KEST_CMD_EXPORT_KEY = 104,
    TZ_KEST_CMD_CREATE_KEY = 105,
    TZ_KEST_CMD_DELETE_KEY = 106,
    TZ_KEST_CMD_SYM_INIT = 107,
    TZ_KEST_CMD_SYM_UPDATE = 108,
    TZ_KEST_CMD_SYM_END = 109,
    TZ_KEST_CMD_HMAC_INIT = 110,
    TZ_KEST_CMD_HMAC_UPDATE = 111,
    TZ_KEST_CMD_HMAC_END = 112,
    TZ_KEST_CMD_RSA_ENCRYPT = 113,
    TZ_KEST_CMD_RSA_DECRYPT = 114,
    TZ_KEST_CMD_RSA_ENCRYPT_LONG = 115,
    TZ_KEST_CMD_PINX_SET = 116,
    TZ_KEST_CMD_PINX_UNSET = 117,
};

#define KEST_VERSION 40000u

/* Sizes of the data fields. */
#define KEST_DATA_FIELD 0x800u        /* AES, random, cipher, HMAC and export data */
#define KEST_DIGEST_FIELD 32u
#define KEST_DEVICE_ID_FIELD 0x14u    /* 0x4 to 0x17 */
#define KEST_IV_FIELD 64u
#define KEST_MAC_FIELD 32u
#define KEST_RSA_SHORT_PLAIN 20u      /* command 113 */
#define KEST_RSA_PLAIN_FIELD 245u     /* commands 114 and 115 */
#define KEST_RSA_CIPHER_FIELD 256u
#define KEST_IMPORT_MAX 2000u

/* A status-only response: the status at 4. */
#define KEST_RSP_STATUS 0x4u
#define KEST_RSP_STATUS_SIZE 0x8u
#define KEST_REQ_ID_SIZE 0x4u
/* Requests whose only field is at 4. */
#define KEST_REQ_ARG 0x4u
#define KEST_REQ_ARG_SIZE 0x8u

/* 1 fuse read */
#define KEST_RSP_FUSE_READ_VALUE 0x4u
#define KEST_RSP_FUSE_READ_STATUS 0x8u
#define KEST_RSP_FUSE_READ_SIZE 0xcu
/* 2 fuse write */
#define KEST_REQ_FUSE_WRITE_INDEX 0x4u
#define KEST_REQ_FUSE_WRITE_VALUE 0x8u
#define KEST_REQ_FUSE_WRITE_SIZE 0xcu
/* 5 hash update */
#define KEST_REQ_HASH_UPDATE_LENGTH 0x4u
#define KEST_REQ_HASH_UPDATE_ADDRESS 0x8u
#define KEST_REQ_HASH_UPDATE_SIZE 0xcu
/* 6 hash final */
#define KEST_RSP_HASH_FINAL_DIGEST 0x4u
#define KEST_RSP_HASH_FINAL_STATUS 0x24u
#define KEST_RSP_HASH_FINAL_SIZE 0x28u
/* 10 device id */
#define KEST_RSP_DEVICE_ID_VALUE 0x4u
#define KEST_RSP_DEVICE_ID_HANDLER_ZERO 0x14u
#define KEST_RSP_DEVICE_ID_SIZE 0x18u
/* 11 version */
#define KEST_RSP_VERSION_VALUE 0x4u
#define KEST_RSP_VERSION_ZERO 0x8u
#define KEST_RSP_VERSION_SIZE 0xcu
/* 14 AES */
#define KEST_REQ_AES_DATA 0x4u
#define KEST_REQ_AES_LENGTH 0x804u
#define KEST_REQ_AES_DIRECTION 0x808u
#define KEST_REQ_AES_SIZE 0x80cu
#define KEST_RSP_AES_DATA 0x4u
#define KEST_RSP_AES_STATUS 0x804u
#define KEST_RSP_AES_SIZE 0x808u
/* 101 random */
#define KEST_RSP_RANDOM_DATA 0x4u
#define KEST_RSP_RANDOM_STATUS 0x804u
#define KEST_RSP_RANDOM_SIZE 0x808u
/* 102 information: the value at 4, no status */
#define KEST_RSP_INFO_VALUE 0x4u
/* 103 import */
#define KEST_REQ_IMPORT_KEY_ID 0x4u
#define KEST_REQ_IMPORT_FLAGS 0x8u
#define KEST_REQ_IMPORT_LENGTH 0xcu
#define KEST_REQ_IMPORT_BYTES 0x10u  /* import_len bytes follow */
/* 104 export */
#define KEST_RSP_EXPORT_LENGTH 0x4u
#define KEST_RSP_EXPORT_KEY 0x8u
#define KEST_RSP_EXPORT_STATUS 0x808u
#define KEST_RSP_EXPORT_SIZE 0x80cu
/* 105 create */
#define KEST_REQ_CREATE_KEY_ID 0x4u
#define KEST_REQ_CREATE_FLAGS 0x8u
#define KEST_REQ_CREATE_LENGTH 0xcu
#define KEST_REQ_CREATE_SIZE 0x10u
/* 107 cipher init */
#define KEST_REQ_SYM_INIT_KEY_ID 0x4u
#define KEST_REQ_SYM_INIT_HANDLE 0x8u
#define KEST_REQ_SYM_INIT_ALGORITHM 0xcu
#define KEST_REQ_SYM_INIT_IV 0x10u
#define KEST_REQ_SYM_INIT_IV_LENGTH 0x50u
#define KEST_REQ_SYM_INIT_MODE 0x54u
#define KEST_REQ_SYM_INIT_PADDING 0x58u
#define KEST_REQ_SYM_INIT_SIZE 0x5cu
/* 108 cipher update */
#define KEST_REQ_SYM_UPDATE_HANDLE 0x4u
#define KEST_REQ_SYM_UPDATE_DATA 0x8u
#define KEST_REQ_SYM_UPDATE_LENGTH 0x808u
#define KEST_REQ_SYM_UPDATE_DIRECTION 0x80cu
#define KEST_REQ_SYM_UPDATE_SIZE 0x810u
#define KEST_RSP_SYM_UPDATE_DATA 0x4u
#define KEST_RSP_SYM_UPDATE_LENGTH 0x804u
#define KEST_RSP_SYM_UPDATE_STATUS 0x808u
#define KEST_RSP_SYM_UPDATE_SIZE 0x80cu
/* 110 HMAC init: the handle at 8 */
#define KEST_REQ_HMAC_INIT_HANDLE 0x8u
#define KEST_REQ_HMAC_INIT_SIZE 0xcu
/* 111 HMAC update */
#define KEST_REQ_HMAC_UPDATE_KEY_ID 0x4u
#define KEST_REQ_HMAC_UPDATE_HANDLE 0x8u
#define KEST_REQ_HMAC_UPDATE_DATA 0xcu
#define KEST_REQ_HMAC_UPDATE_LENGTH 0x80cu
#define KEST_REQ_HMAC_UPDATE_SIZE 0x810u
/* 112 HMAC end */
#define KEST_RSP_HMAC_END_MAC 0x4u
#define KEST_RSP_HMAC_END_LENGTH 0x804u
#define KEST_RSP_HMAC_END_STATUS 0x808u
#define KEST_RSP_HMAC_END_SIZE 0x80cu
/* 113 and 115 RSA encryption, 114 RSA decryption: key id, length, the data
 * field, then padding, key type and output capacity. */
#define KEST_REQ_RSA_KEY_ID 0x4u
#define KEST_REQ_RSA_LENGTH 0x8u
#define KEST_REQ_RSA_DATA 0xcu
#define KEST_REQ_RSA_ENCRYPT_PADDING 0x20u
#define KEST_REQ_RSA_ENCRYPT_SIZE 0x2cu
#define KEST_REQ_RSA_DECRYPT_PADDING 0x10cu
#define KEST_REQ_RSA_DECRYPT_SIZE 0x118u
#define KEST_REQ_RSA_ENCRYPT_LONG_PADDING 0x101u
#define KEST_REQ_RSA_ENCRYPT_LONG_SIZE 0x10du
#define KEST_RSP_RSA_LENGTH 0x4u
#define KEST_RSP_RSA_DATA 0x8u
#define KEST_RSP_RSA_ENCRYPT_STATUS 0x108u
#define KEST_RSP_RSA_ENCRYPT_SIZE 0x10cu
#define KEST_RSP_RSA_DECRYPT_STATUS 0xfdu
#define KEST_RSP_RSA_DECRYPT_SIZE 0x101u

#define KEST_MAX_REQUEST 0x810u
#define KEST_MAX_RESPONSE 0x80cu

#ifdef __cplusplus
static_assert(KEST_REQ_AES_LENGTH == KEST_REQ_AES_DATA + KEST_DATA_FIELD, "AES data then its length");
static_assert(KEST_RSP_AES_STATUS == KEST_RSP_AES_DATA + KEST_DATA_FIELD, "AES data then the status");
static_assert(KEST_RSP_RANDOM_STATUS == KEST_RSP_RANDOM_DATA + KEST_DATA_FIELD, "random data then the status");
static_assert(KEST_RSP_HASH_FINAL_STATUS == KEST_RSP_HASH_FINAL_DIGEST + KEST_DIGEST_FIELD, "digest, status");
static_assert(KEST_RSP_DEVICE_ID_HANDLER_ZERO == KEST_RSP_DEVICE_ID_VALUE + 0x10u, "the identity's own field");
static_assert(KEST_RSP_EXPORT_STATUS == KEST_RSP_EXPORT_KEY + KEST_DATA_FIELD, "key then status");
static_assert(KEST_REQ_SYM_INIT_IV_LENGTH == KEST_REQ_SYM_INIT_IV + KEST_IV_FIELD, "IV then its length");
static_assert(KEST_REQ_SYM_UPDATE_LENGTH == KEST_REQ_SYM_UPDATE_DATA + KEST_DATA_FIELD, "data then length");
static_assert(KEST_RSP_SYM_UPDATE_LENGTH == KEST_RSP_SYM_UPDATE_DATA + KEST_DATA_FIELD, "data then length");
static_assert(KEST_REQ_HMAC_UPDATE_LENGTH == KEST_REQ_HMAC_UPDATE_DATA + KEST_DATA_FIELD, "data then length");
static_assert(KEST_RSP_HMAC_END_LENGTH == KEST_RSP_HMAC_END_MAC + KEST_DATA_FIELD, "MAC field then length");
static_assert(KEST_REQ_RSA_ENCRYPT_PADDING == KEST_REQ_RSA_DATA + KEST_RSA_SHORT_PLAIN, "20 plaintext bytes");
static_assert(KEST_REQ_RSA_DECRYPT_PADDING == KEST_REQ_RSA_DATA + KEST_RSA_CIPHER_FIELD, "256 ciphertext bytes");
static_assert(KEST_REQ_RSA_ENCRYPT_LONG_PADDING == KEST_REQ_RSA_DATA + KEST_RSA_PLAIN_FIELD, "245 bytes");
static_assert(KEST_RSP_RSA_ENCRYPT_STATUS == KEST_RSP_RSA_DATA + KEST_RSA_CIPHER_FIELD, "256 ciphertext bytes");
static_assert(KEST_RSP_RSA_DECRYPT_STATUS == KEST_RSP_RSA_DATA + KEST_RSA_PLAIN_FIELD, "245 plaintext bytes");
static_assert(KEST_REQ_RSA_ENCRYPT_SIZE == KEST_REQ_RSA_ENCRYPT_PADDING + 12u, "padding, type, capacity");
static_assert(KEST_REQ_RSA_DECRYPT_SIZE == KEST_REQ_RSA_DECRYPT_PADDING + 12u, "padding, type, capacity");
static_assert(KEST_REQ_RSA_ENCRYPT_LONG_SIZE == KEST_REQ_RSA_ENCRYPT_LONG_PADDING + 12u, "padding, type, cap");
static_assert(KEST_REQ_SYM_UPDATE_SIZE == KEST_MAX_REQUEST && KEST_REQ_HMAC_UPDATE_SIZE == KEST_MAX_REQUEST,
              "the largest requests");
static_assert(KEST_RSP_EXPORT_SIZE == KEST_MAX_RESPONSE, "the largest response");
static_assert(KEST_REQ_IMPORT_BYTES + KEST_IMPORT_MAX <= KEST_MAX_REQUEST, "an import fits the largest request");
#endif

#endif
