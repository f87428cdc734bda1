/*
 * The slot layout of every record, in word order. A family that is not
 * built yet is bound to its record's placeholder.
 */
#include "tables.h"

#include "placeholders.h"
#include "platform.h"

extern "C" {

// Binds each slot of the memory record to a library function, with no placeholder among them. It
// differs from the other fill functions here in writing no api_version. It neither clears the
// record nor touches the application's two words, so values stored there before the call survive
// it. As in every fill function here, r is dereferenced without a check and must point to a
// writable record.
void basalt_fill_mem_ops(basalt_mem_ops *r) {
    // Words 0 and 1 belong to the application.
    r->basalt_heap_init = basalt_heap_init;
    r->basalt_heap_deinit = basalt_heap_deinit;
    r->basalt_heap_malloc = basalt_heap_malloc;
    r->basalt_heap_usable_size = basalt_heap_usable_size;
    r->basalt_heap_realloc = basalt_heap_realloc;
    r->basalt_heap_free = basalt_heap_free;
    // The one slot here outside the basalt_heap_ family: it takes the library-wide basalt_deinit,
    // not a second heap teardown.
    r->basalt_deinit = basalt_deinit;
}

// Members are assigned by name, so the slot offsets come from the struct's declaration. Reordering
// the lines here moves no slot; reordering the struct does. This record has only the two read
// functions; the BIGINT init, free, size and exptmod slots are in the RSA record.
void basalt_fill_bigint_ops(basalt_bigint_ops *r) {
    r->api_version = BASALT_API_VERSION;
    // A slot without its own function goes through the macro, while a built one is assigned
    // directly, as vesk_kdf is in the platform record. Putting a function in place therefore means
    // replacing the whole macro line. The direct form also makes the compiler check the function's
    // type against the slot's.
    BASALT_PLACEHOLDER(r->vesk_SW_BIGINT_read_unsigned_bin, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_BIGINT_read_radix, basalt_placeholder_one);
}

void basalt_fill_rsa_ops(basalt_rsa_ops *r) {
    r->api_version = BASALT_API_VERSION;
    BASALT_PLACEHOLDER(r->vesk_SW_RSA_pkcs8_parse, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_RSA_keypair_generate, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_RSA_sign, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_RSA_verify, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_RSA_encrypt, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_RSA_decrypt, basalt_placeholder_one);
    // The only slot of this record bound to the null placeholder; its neighbours, the other BIGINT
    // slots included, take the one variant. The choice is made slot by slot, so a line copied from
    // a neighbour needs its second argument checked.
    BASALT_PLACEHOLDER(r->vesk_SW_BIGINT_init, basalt_placeholder_null);
    BASALT_PLACEHOLDER(r->vesk_SW_BIGINT_free, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_BIGINT_unsigned_bin_size, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_RSA_exptmod, basalt_placeholder_one);
}

// A mixed record: key derivation, logging and time slots get real functions, and the file slots
// get placeholders. Having api_version set therefore does not tell a caller that a given slot is
// built.
void basalt_fill_platform_ops(basalt_platform_ops *r) {
    r->api_version = BASALT_API_VERSION;
    r->vesk_kdf = vesk_kdf;
    r->vesk_log_write = vesk_log_write;
    // File service: not built yet.
    BASALT_PLACEHOLDER(r->open, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->read, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->write, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->close, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->lstat, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->mkdir, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->frename, basalt_placeholder_minus_one);
    // opendir and readdir take the null placeholder, where the other file slots take the minus-one
    // variant.
    BASALT_PLACEHOLDER(r->opendir, basalt_placeholder_null);
    BASALT_PLACEHOLDER(r->readdir, basalt_placeholder_null);
    BASALT_PLACEHOLDER(r->rmdir, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->testdir, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->unlink, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->file_get_partition_free_size, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->fstat, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->lseek, basalt_placeholder_minus_one);
    // The time functions split the file slots into two runs, one above and one from remove to
    // get_error_number. A change to the file service has to cover both.
    r->vesk_time_get_date_time = vesk_time_get_date_time;
    r->vesk_time_get_current = vesk_time_get_current;
    r->vesk_time_is_leap_year = vesk_time_is_leap_year;
    BASALT_PLACEHOLDER(r->remove, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->telldir, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->fsync, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->openat, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->unlinkat, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->fcntl, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->creat, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->file_dir_chown_chmod, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->get_error_number, basalt_placeholder_minus_one);
    r->vesk_log_set_mask = vesk_log_set_mask;
    r->vesk_log_get_mask = vesk_log_get_mask;
}

// Three placeholder variants are used here: null for vesk_SW_ECC_binary_to_bigval, minus one for
// random_bit_flip and get_random, and one for the rest.
void basalt_fill_ecc_ops(basalt_ecc_ops *r) {
    r->api_version = BASALT_API_VERSION;
    BASALT_PLACEHOLDER(r->vesk_SW_ECC_keypair_generate, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_ECC_ECDH_shared_key_derive, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_ECC_ECDSA_sign, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_ECC_ECDSA_verify, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_ECC_binary_to_bigval, basalt_placeholder_null);
    BASALT_PLACEHOLDER(r->vesk_SW_ECC_random_bit_flip, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->vesk_SW_ECC_point_on_curve, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_ECC_get_random, basalt_placeholder_minus_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_init, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_ECDSA_sign, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_ECDSA_verify, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_keypair_generate, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_pubkey_from_privkey, basalt_placeholder_one);
    // Unlike vesk_SW_ECC_binary_to_bigval above, which takes the null placeholder, the GENERIC
    // form takes the one variant. The similar names do not imply the same binding.
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_binary_to_bigval, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_bigval_to_binary, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_bigval_less_than, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_string_to_bigval, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_ECIES_init, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_ECIES_encrypt_decrypt, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_GENERIC_ECC_deinit, basalt_placeholder_one);
}

// The plain cipher calls and the AE calls share this record and a single placeholder variant.
void basalt_fill_cipher_ops(basalt_cipher_ops *r) {
    r->api_version = BASALT_API_VERSION;
    BASALT_PLACEHOLDER(r->vesk_SW_Cipher_Init, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Cipher_DeInit, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_CipherData, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Cipher_SetParam, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Cipher_GetParam, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_AE_UpdateAAD, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_AE_UpdateData, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_AE_FinalData, basalt_placeholder_one);
}

// Hash and Hmac slots sit side by side in one record. Reset and SetParam exist for Hash only, and
// the bare vesk_SW_Hmac slot has no Hash counterpart.
void basalt_fill_hash_ops(basalt_hash_ops *r) {
    r->api_version = BASALT_API_VERSION;
    BASALT_PLACEHOLDER(r->vesk_SW_Hash_Init, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hash_Reset, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hash_Update, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hash_Final, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hash_DeInit, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hash_SetParam, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hmac_Init, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hmac_Update, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hmac_Final, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hmac_DeInit, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_Hmac, basalt_placeholder_one);
}

// The four slots carry the names of the functions declared in des_iface.h, but what a caller
// reaches through this record is whatever is bound here.
void basalt_fill_des_ops(basalt_des_ops *r) {
    r->api_version = BASALT_API_VERSION;
    BASALT_PLACEHOLDER(r->vesk_SW_DES_Init, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_DES_DeInit, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_DES_CipherData, basalt_placeholder_one);
    BASALT_PLACEHOLDER(r->vesk_SW_DES_SetParam, basalt_placeholder_one);
}

}  // extern "C"
