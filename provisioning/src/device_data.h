/*
 * The device maker's data kest carries: the word that marks a load decided
 * as locked, the eleven rows the provisioning blow writes after the seed,
 * and the fixed label, context and IV of the device-key AES command.
 *
 * These are this device's values, chosen for the stand-in; a product build
 * for other silicon replaces this one header.
 */
#ifndef KEST_DEVICE_DATA_H
#define KEST_DEVICE_DATA_H

#include "basalt/types.h"

/* g_nek_sst_state holds this word exactly when the load is locked. */
#define LOCKED_STATUS 0x4C4B5354u /* "LKST" */

/* One row of the provisioning table: {row, w1, w0}. */
typedef struct kest_fuse_table_row {
    uint32_t row;
    uint32_t w1;
    uint32_t w0;
} kest_fuse_table_row;

#define KEST_FUSE_TABLE_ROWS 11u

/* Rows 0xa01e0 to 0xa0200 carry the SHA-256 digest of the device maker's
 * root key (here of the text "vesk stand-in device maker root key"), 7
 * bytes a row (4 in the last), little-endian, each row's top byte its
 * CRC-7 check byte; the rest are configuration words. Row 0xa0130
 * is written twice, its two halves apart. */
static const kest_fuse_table_row kest_fuse_table[KEST_FUSE_TABLE_ROWS] = {
    {0xa01e0u, 0x5e964078u, 0x969e642du},
    {0xa01e8u, 0x53ff10fbu, 0xaca401a0u},
    {0xa01f0u, 0x447103dcu, 0x64fe318du},
    {0xa01f8u, 0x3bee448fu, 0xc2b0374cu},
    {0xa0200u, 0x4e000000u, 0x4217c231u},
    {0xa0150u, 0x00000000u, 0x00000021u},
    {0xa0158u, 0x00000003u, 0x00000000u},
    {0xa01d0u, 0x00000000u, 0x00000606u},
    {0xa03a8u, 0x00010000u, 0x00000001u},
    {0xa0130u, 0x00000000u, 0x00300000u},
    {0xa0130u, 0x00000004u, 0x00000000u},
};

/* The device-key AES command: its key is vesk_kdf(no key, label, context),
 * 16 bytes; one fixed IV serves both directions. */
#define KEST_AES_LABEL_LEN 43u
#define KEST_AES_CONTEXT_LEN 16u
#define KEST_AES_IV_LEN 16u
static const char kest_aes_label[KEST_AES_LABEL_LEN + 1] = "kest provisioning data key: device AES-128.";
static const uint8_t kest_aes_context[KEST_AES_CONTEXT_LEN] = {'k', 'e', 's', 't', '-', 'a', 'e', 's',
                                                               '-', 'c', 't', 'x', '-', 'v', '0', '1'};
static const uint8_t kest_aes_iv[KEST_AES_IV_LEN] = {0x6b, 0x65, 0x73, 0x74, 0x2d, 0x69, 0x76, 0x2d,
                                                     0x30, 0x31, 0x9a, 0x3c, 0x55, 0xe1, 0x07, 0xd4};

#ifdef __cplusplus
static_assert(sizeof kest_aes_label - 1 == KEST_AES_LABEL_LEN, "the label is 43 bytes");
static_assert(sizeof kest_fuse_table / sizeof kest_fuse_table[0] == KEST_FUSE_TABLE_ROWS, "eleven rows");
#endif

#endif
