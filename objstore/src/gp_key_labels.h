/*
 * The label and context texts from which the store derives its two file
 * keys through the platform's key derivation (passed without their
 * terminators). Only their roles and lengths are fixed; the tests' own
 * reader of stored files derives the same keys from them.
 */
#ifndef VESK_OBJSTORE_GP_KEY_LABELS_H
#define VESK_OBJSTORE_GP_KEY_LABELS_H

#define GP_CIPHER_KEY_LABEL "vesk object store file cipher key"
#define GP_CIPHER_KEY_CONTEXT "vesk objstore data and index files!"
#define GP_HMAC_KEY_LABEL "vesk object store file HMAC key"
#define GP_HMAC_KEY_CONTEXT "vesk objstore meta, index, vTable"

static_assert(sizeof(GP_CIPHER_KEY_LABEL) - 1 == 33, "cipher label: 33 bytes");
static_assert(sizeof(GP_CIPHER_KEY_CONTEXT) - 1 == 35, "cipher context: 35 bytes");
static_assert(sizeof(GP_HMAC_KEY_LABEL) - 1 == 31, "HMAC label: 31 bytes");
static_assert(sizeof(GP_HMAC_KEY_CONTEXT) - 1 == 33, "HMAC context: 33 bytes");

#endif
