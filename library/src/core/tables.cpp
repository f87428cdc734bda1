/*
 * The slot layout of every record, in word order. A family that is not
 * built yet is bound to its record's placeholder.
 */
#include "core/tables.h"

#include "bignum/bigint.h"
#include "sym/cipher_iface.h"
#include "sym/des_iface.h"
#include "ec/ecc_iface.h"
#include "files/file_client.h"
#include "hash/hash_core.h"
#include "ec/p256.h"
#include "core/slot_placeholders.h"
#include "core/platform.h"
#include "rsa/rsa.h"

extern "C" {

// Stores seven function pointers and nothing else. Unlike the other fills it writes no
// api_version, because the first two words are not the library's; whatever the application put
// there survives the call. r is dereferenced without a test, here and in the fills below, so it
// must point to a writable record.
void basalt_fill_mem_ops(basalt_mem_ops *r) {
    // Words 0 and 1 belong to the application.
    r->basalt_heap_init = basalt_heap_init;
    r->basalt_heap_deinit = basalt_heap_deinit;
    r->basalt_heap_malloc = basalt_heap_malloc;
    r->basalt_heap_usable_size = basalt_heap_usable_size;
    r->basalt_heap_realloc = basalt_heap_realloc;
    r->basalt_heap_free = basalt_heap_free;
    // basalt_deinit and basalt_heap_deinit are separate functions in separate slots. The compiler
    // catches a mix-up only where the two signatures differ.
    r->basalt_deinit = basalt_deinit;
}

// Members are assigned by name, so the record's declaration fixes the word positions and
// reordering these statements changes nothing. No cast is used, so an entry whose signature
// differs from its slot stops the build.
void basalt_fill_bigint_ops(basalt_bigint_ops *r) {
    r->api_version = BASALT_API_VERSION;
    r->vesk_SW_BIGINT_read_unsigned_bin = vesk_SW_BIGINT_read_unsigned_bin;
    r->vesk_SW_BIGINT_read_radix = vesk_SW_BIGINT_read_radix;
}

// Besides the RSA entries this record carries the big-number init, free and size functions, while
// the two readers that take binary and radix input sit in the bigint record. Code that needs both
// groups needs both records filled.
void basalt_fill_rsa_ops(basalt_rsa_ops *r) {
    r->api_version = BASALT_API_VERSION;
    r->vesk_SW_RSA_pkcs8_parse = vesk_SW_RSA_pkcs8_parse;
    r->vesk_SW_RSA_keypair_generate = vesk_SW_RSA_keypair_generate;
    r->vesk_SW_RSA_sign = vesk_SW_RSA_sign;
    r->vesk_SW_RSA_verify = vesk_SW_RSA_verify;
    r->vesk_SW_RSA_encrypt = vesk_SW_RSA_encrypt;
    r->vesk_SW_RSA_decrypt = vesk_SW_RSA_decrypt;
    r->vesk_SW_BIGINT_init = vesk_SW_BIGINT_init;
    r->vesk_SW_BIGINT_free = vesk_SW_BIGINT_free;
    r->vesk_SW_BIGINT_unsigned_bin_size = vesk_SW_BIGINT_unsigned_bin_size;
    r->vesk_SW_RSA_exptmod = vesk_SW_RSA_exptmod;
}

void basalt_fill_platform_ops(basalt_platform_ops *r) {
    r->api_version = BASALT_API_VERSION;
    // This entry answers 0 on success, -1 when the ICrypto service is absent or rejects the
    // arguments as invalid, and -3 for any other failure, including fewer bytes than asked for.
    r->vesk_kdf = vesk_kdf;
    r->vesk_log_write = vesk_log_write;
    // The file slots carry short names while the functions bound to them have the basalt_fs_
    // prefix. The unprefixed name on the right could pick up a C library function of the same name
    // instead.
    r->open = basalt_fs_open;
    r->read = basalt_fs_read;
    r->write = basalt_fs_write;
    r->close = basalt_fs_close;
    r->lstat = basalt_fs_lstat;
    r->mkdir = basalt_fs_mkdir;
    r->frename = basalt_fs_frename;
    r->opendir = basalt_fs_opendir;
    r->readdir = basalt_fs_readdir;
    r->rmdir = basalt_fs_rmdir;
    r->testdir = basalt_fs_testdir;
    r->unlink = basalt_fs_unlink;
    r->file_get_partition_free_size = basalt_fs_file_get_partition_free_size;
    r->fstat = basalt_fs_fstat;
    r->lseek = basalt_fs_lseek;
    r->vesk_time_get_date_time = vesk_time_get_date_time;
    r->vesk_time_get_current = vesk_time_get_current;
    r->vesk_time_is_leap_year = vesk_time_is_leap_year;
    r->remove = basalt_fs_remove;
    r->telldir = basalt_fs_telldir;
    r->fsync = basalt_fs_fsync;
    r->openat = basalt_fs_openat;
    r->unlinkat = basalt_fs_unlinkat;
    r->fcntl = basalt_fs_fcntl;
    r->creat = basalt_fs_creat;
    r->file_dir_chown_chmod = basalt_fs_file_dir_chown_chmod;
    r->get_error_number = basalt_fs_get_error_number;
    // Setting and reading the mask are not symmetric: the setter keeps bits 0-4 of its argument
    // and clears bit 5, while the getter reports bits 0-5. With log_flags at 0xe0, setting 0x3f
    // stores 0xdf, and the getter then returns 0x1f.
    r->vesk_log_set_mask = vesk_log_set_mask;
    r->vesk_log_get_mask = vesk_log_get_mask;
}

// The ECC and GENERIC_ECC entries have similar names but are distinct functions, so a slot must
// take the one with its own full name.
void basalt_fill_ecc_ops(basalt_ecc_ops *r) {
    r->api_version = BASALT_API_VERSION;
    r->vesk_SW_ECC_keypair_generate = vesk_SW_ECC_keypair_generate;
    r->vesk_SW_ECC_ECDH_shared_key_derive = vesk_SW_ECC_ECDH_shared_key_derive;
    r->vesk_SW_ECC_ECDSA_sign = vesk_SW_ECC_ECDSA_sign;
    r->vesk_SW_ECC_ECDSA_verify = vesk_SW_ECC_ECDSA_verify;
    r->vesk_SW_ECC_binary_to_bigval = vesk_SW_ECC_binary_to_bigval;
    r->vesk_SW_ECC_random_bit_flip = vesk_SW_ECC_random_bit_flip;
    r->vesk_SW_ECC_point_on_curve = vesk_SW_ECC_point_on_curve;
    r->vesk_SW_ECC_get_random = vesk_SW_ECC_get_random;
    r->vesk_SW_GENERIC_ECC_init = vesk_SW_GENERIC_ECC_init;
    r->vesk_SW_GENERIC_ECC_ECDSA_sign = vesk_SW_GENERIC_ECC_ECDSA_sign;
    r->vesk_SW_GENERIC_ECC_ECDSA_verify = vesk_SW_GENERIC_ECC_ECDSA_verify;
    r->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive = vesk_SW_GENERIC_ECC_ECDH_shared_key_derive;
    r->vesk_SW_GENERIC_ECC_keypair_generate = vesk_SW_GENERIC_ECC_keypair_generate;
    r->vesk_SW_GENERIC_ECC_pubkey_from_privkey = vesk_SW_GENERIC_ECC_pubkey_from_privkey;
    r->vesk_SW_GENERIC_ECC_binary_to_bigval = vesk_SW_GENERIC_ECC_binary_to_bigval;
    r->vesk_SW_GENERIC_ECC_bigval_to_binary = vesk_SW_GENERIC_ECC_bigval_to_binary;
    r->vesk_SW_GENERIC_ECC_bigval_less_than = vesk_SW_GENERIC_ECC_bigval_less_than;
    r->vesk_SW_GENERIC_ECC_string_to_bigval = vesk_SW_GENERIC_ECC_string_to_bigval;
    r->vesk_SW_ECIES_init = vesk_SW_ECIES_init;
    r->vesk_SW_ECIES_encrypt_decrypt = vesk_SW_ECIES_encrypt_decrypt;
    r->vesk_SW_GENERIC_ECC_deinit = vesk_SW_GENERIC_ECC_deinit;
}

// The version is word 0 and the next five entries fill words 1 to 5. Word 6 is skipped, not
// cleared, so it is empty afterwards only if the record held zero there before; the AE entries
// take words 7 to 9.
void basalt_fill_cipher_ops(basalt_cipher_ops *r) {
    r->api_version = BASALT_API_VERSION;
    r->vesk_SW_Cipher_Init = vesk_SW_Cipher_Init;
    r->vesk_SW_Cipher_DeInit = vesk_SW_Cipher_DeInit;
    r->vesk_SW_CipherData = vesk_SW_CipherData;
    r->vesk_SW_Cipher_SetParam = vesk_SW_Cipher_SetParam;
    r->vesk_SW_Cipher_GetParam = vesk_SW_Cipher_GetParam;
    // Word 6 stays empty.
    r->vesk_SW_AE_UpdateAAD = vesk_SW_AE_UpdateAAD;
    r->vesk_SW_AE_UpdateData = vesk_SW_AE_UpdateData;
    r->vesk_SW_AE_FinalData = vesk_SW_AE_FinalData;
}

void basalt_fill_hash_ops(basalt_hash_ops *r) {
    r->api_version = BASALT_API_VERSION;
    r->vesk_SW_Hash_Init = vesk_SW_Hash_Init;
    r->vesk_SW_Hash_Reset = vesk_SW_Hash_Reset;
    r->vesk_SW_Hash_Update = vesk_SW_Hash_Update;
    r->vesk_SW_Hash_Final = vesk_SW_Hash_Final;
    r->vesk_SW_Hash_DeInit = vesk_SW_Hash_DeInit;
    r->vesk_SW_Hash_SetParam = vesk_SW_Hash_SetParam;
    r->vesk_SW_Hmac_Init = vesk_SW_Hmac_Init;
    r->vesk_SW_Hmac_Update = vesk_SW_Hmac_Update;
    r->vesk_SW_Hmac_Final = vesk_SW_Hmac_Final;
    r->vesk_SW_Hmac_DeInit = vesk_SW_Hmac_DeInit;
    r->vesk_SW_Hmac = vesk_SW_Hmac;
}

void basalt_fill_des_ops(basalt_des_ops *r) {
    r->api_version = BASALT_API_VERSION;
    r->vesk_SW_DES_Init = vesk_SW_DES_Init;
    r->vesk_SW_DES_DeInit = vesk_SW_DES_DeInit;
    r->vesk_SW_DES_CipherData = vesk_SW_DES_CipherData;
    r->vesk_SW_DES_SetParam = vesk_SW_DES_SetParam;
}

}  // extern "C"
