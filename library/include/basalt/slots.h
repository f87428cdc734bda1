/*
 * Slot lists of the seven versioned records, in word order from word 1:
 * SLOT(return type, name, (parameters)) for each slot, EMPTY(name) for each
 * position the library leaves 0 (D12, D16, D22, E9, E10, F6), typed
 * basalt_slot_fn.
 *
 * Each slot's C type is declared here once, as basalt_slot_<name>. The
 * records in tables.h are made of these types, the application-side stubs
 * are checked against them when they compile, and the tests name them. The
 * records the slots exchange are in sw_types.h.
 */
#ifndef BASALT_SLOT_LISTS_H
#define BASALT_SLOT_LISTS_H

#include "basalt/sw_types.h"
#include "basalt/types.h"

/* Defines the order and the C type of each slot as lists of macro calls, so one list can yield
   different declarations depending on what the includer passes as SLOT and EMPTY. The expansions
   near the end pass a pair of macros that turn each SLOT entry into a function pointer typedef,
   and declare no function or record. An entry's place in its list is its word number, counted from
   1, and EMPTY entries count too: in list D, readdir is word 11, empty_d12 holds word 12 and rmdir
   is word 13. Inserting, dropping or reordering an entry therefore renumbers the entries after it. */
VESK_BEGIN_C

typedef void (*basalt_slot_fn)(void);

/* B: basalt_bigint_ops */
#define BASALT_SLOTS_B(SLOT, EMPTY)                                                                        \
    SLOT(uint32_t, vesk_SW_BIGINT_read_unsigned_bin, (vesk_bigint *a, const uint8_t *bytes, uint32_t len)) \
    SLOT(uint32_t, vesk_SW_BIGINT_read_radix, (vesk_bigint *a, const char *text, uint32_t radix))

/* C: basalt_rsa_ops */
#define BASALT_SLOTS_C(SLOT, EMPTY)                                                                              \
    SLOT(uint32_t, vesk_SW_RSA_pkcs8_parse, (const uint8_t *der, uint16_t der_len, vesk_pkcs8_key *out))         \
    SLOT(uint32_t, vesk_SW_RSA_keypair_generate, (vesk_rsa_key *key, uint32_t mod_len, const uint8_t *e,         \
        uint32_t e_len))                                                                                         \
    SLOT(uint32_t, vesk_SW_RSA_sign, (const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, \
        uint32_t hash, const uint8_t *digest, uint32_t digest_len, uint8_t *sig, uint32_t *sig_len))             \
    SLOT(uint32_t, vesk_SW_RSA_verify, (const vesk_rsa_key *key, uint32_t padding,                               \
        const vesk_rsa_pss_params *pss, uint32_t hash, const uint8_t *digest, uint32_t digest_len,               \
        const uint8_t *sig, uint32_t sig_len))                                                                   \
    SLOT(uint32_t, vesk_SW_RSA_encrypt, (const vesk_rsa_key *key, uint32_t padding,                              \
        const vesk_rsa_oaep_params *oaep, const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len))  \
    SLOT(uint32_t, vesk_SW_RSA_decrypt, (const vesk_rsa_key *key, uint32_t padding,                              \
        const vesk_rsa_oaep_params *oaep, const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len))  \
    SLOT(uint32_t, vesk_SW_BIGINT_init, (vesk_bigint **out))                                                     \
    SLOT(void, vesk_SW_BIGINT_free, (vesk_bigint *a))                                                            \
    SLOT(uint32_t, vesk_SW_BIGINT_unsigned_bin_size, (const vesk_bigint *a))                                     \
    SLOT(uint32_t, vesk_SW_RSA_exptmod, (const vesk_rsa_key *key, const uint8_t *in, uint32_t in_len,            \
        uint8_t *out, uint32_t *out_len, uint32_t mode))

/* D: basalt_platform_ops. The file-service slots keep their POSIX-like
 * names only as record fields; no function of that name exists in the
 * library. */
#define BASALT_SLOTS_D(SLOT, EMPTY)                                                                          \
    SLOT(int32_t, vesk_kdf, (const void *key, uint32_t key_len, const void *label, uint32_t label_len,       \
        const void *context, uint32_t context_len, void *out, uint32_t out_len))                             \
    SLOT(void, vesk_log_write, (uint32_t level, const char *format, ...))                                    \
    SLOT(int32_t, open, (const char *path, uint32_t flags, ...))                                             \
    SLOT(int32_t, read, (int32_t fd, void *buffer, int32_t count))                                           \
    SLOT(int32_t, write, (int32_t fd, const void *buffer, int32_t count))                                    \
    SLOT(int32_t, close, (int32_t fd))                                                                       \
    SLOT(int32_t, lstat, (const char *path, void *status))                                                   \
    SLOT(int32_t, mkdir, (const char *path, uint32_t mode))                                                  \
    SLOT(int32_t, frename, (const char *old_path, const char *new_path))                                     \
    SLOT(void *, opendir, (const char *path))                                                                \
    SLOT(void *, readdir, (void *handle, void *entry))                                                       \
    EMPTY(empty_d12)                                                                                         \
    SLOT(int32_t, rmdir, (const char *path))                                                                 \
    SLOT(int32_t, testdir, (const char *path))                                                               \
    SLOT(int32_t, unlink, (const char *path))                                                                \
    EMPTY(empty_d16)                                                                                         \
    SLOT(int32_t, file_get_partition_free_size, (const char *path, uint64_t *out))                           \
    SLOT(int32_t, fstat, (int32_t fd, void *status))                                                         \
    SLOT(int32_t, lseek, (int32_t fd, int32_t offset, int32_t whence))                                       \
    SLOT(int32_t, vesk_time_get_date_time, (void *out36))                                                    \
    SLOT(int32_t, vesk_time_get_current, (uint64_t *out))                                                    \
    EMPTY(empty_d22)                                                                                         \
    SLOT(int32_t, vesk_time_is_leap_year, (uint32_t year))                                                   \
    SLOT(int32_t, remove, (const char *path))                                                                \
    SLOT(int32_t, telldir, (const char *path))                                                               \
    SLOT(int32_t, fsync, (int32_t fd))                                                                       \
    SLOT(int32_t, openat, (int32_t dirfd, const char *path, uint32_t flags, ...))                            \
    SLOT(int32_t, unlinkat, (int32_t dirfd, const char *path, uint32_t flags))                               \
    SLOT(int32_t, fcntl, (int32_t fd, int32_t cmd, ...))                                                     \
    SLOT(int32_t, creat, (const char *path, uint32_t mode))                                                  \
    SLOT(int32_t, file_dir_chown_chmod, (const char *text1, uint32_t len1, const char *text2, uint32_t len2, \
        const char *text3, uint32_t len3, const char *text4, uint32_t len4, uint32_t selector))              \
    SLOT(int32_t, get_error_number, (void))                                                                  \
    SLOT(void, vesk_log_set_mask, (uint32_t mask))                                                           \
    SLOT(uint32_t, vesk_log_get_mask, (void))

/* E: basalt_ecc_ops. Words 1-8 work on P-256 records, words 11-23 on a
 * loaded curve context. */
#define BASALT_SLOTS_E(SLOT, EMPTY)                                                                             \
    SLOT(uint32_t, vesk_SW_ECC_keypair_generate, (p256_affine *pub, p256_elem *priv))                           \
    SLOT(uint32_t, vesk_SW_ECC_ECDH_shared_key_derive, (p256_affine *shared, const p256_elem *priv,             \
        const p256_affine *peer))                                                                               \
    SLOT(uint32_t, vesk_SW_ECC_ECDSA_sign, (const p256_elem *e, const p256_elem *d, p256_signature *sig))       \
    SLOT(uint32_t, vesk_SW_ECC_ECDSA_verify, (const p256_elem *e, const p256_affine *q,                         \
        const p256_signature *sig))                                                                             \
    SLOT(p256_elem *, vesk_SW_ECC_binary_to_bigval, (p256_elem *out, const uint8_t *bytes, uint32_t len))       \
    SLOT(int32_t, vesk_SW_ECC_random_bit_flip, (uint8_t *buffer, size_t len))                                   \
    SLOT(int32_t, vesk_SW_ECC_point_on_curve, (const p256_affine *point))                                       \
    SLOT(int32_t, vesk_SW_ECC_get_random, (void *buffer, uint32_t len))                                         \
    EMPTY(empty_e9)                                                                                             \
    EMPTY(empty_e10)                                                                                            \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_init, (vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b,   \
        const char *gx, const char *gy, const char *n, uint32_t cofactor))                                      \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_ECDSA_sign, (const uint8_t *digest, uint32_t digest_len,                 \
        const vesk_ecc_bigval *priv, vesk_ecc_signature *sig, vesk_ecc_ctx *ctx))                               \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_ECDSA_verify, (const uint8_t *digest, uint32_t digest_len,               \
        const vesk_ecc_point *pub, const vesk_ecc_signature *sig, vesk_ecc_ctx *ctx))                           \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_ECDH_shared_key_derive, (vesk_ecc_bigval *shared,                        \
        const vesk_ecc_bigval *priv, const vesk_ecc_point *peer, vesk_ecc_ctx *ctx))                            \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_keypair_generate, (vesk_ecc_bigval *priv, vesk_ecc_point *pub,           \
        vesk_ecc_ctx *ctx))                                                                                     \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_pubkey_from_privkey, (const vesk_ecc_bigval *priv, vesk_ecc_point *pub,  \
        vesk_ecc_ctx *ctx))                                                                                     \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_binary_to_bigval, (vesk_ecc_bigval *out, const uint8_t *bytes,           \
        uint32_t len, vesk_ecc_ctx *ctx, uint32_t type))                                                        \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_bigval_to_binary, (uint8_t *out, uint32_t len, const vesk_ecc_bigval *v, \
        vesk_ecc_ctx *ctx, uint32_t type))                                                                      \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_bigval_less_than, (const vesk_ecc_bigval *a, const vesk_ecc_bigval *b,   \
        const ostra_modulus *m))                                                                                \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_string_to_bigval, (vesk_ecc_bigval *out, const void *src, uint32_t len,  \
        uint32_t radix))                                                                                        \
    SLOT(uint32_t, vesk_SW_ECIES_init, (vesk_ecc_ctx *ctx, const vesk_ecies_desc *desc))                        \
    SLOT(uint32_t, vesk_SW_ECIES_encrypt_decrypt, (vesk_ecc_ctx *ctx, void **key, uint32_t op,                  \
        const uint8_t *in, uint32_t in_len, const uint8_t **label, uint32_t *label_len, uint8_t *out,           \
        uint32_t *out_len))                                                                                     \
    SLOT(uint32_t, vesk_SW_GENERIC_ECC_deinit, (vesk_ecc_ctx *ctx))

/* F: basalt_cipher_ops */
#define BASALT_SLOTS_F(SLOT, EMPTY)                                                                          \
    SLOT(uint32_t, vesk_SW_Cipher_Init, (vesk_SW_cipher_ctx **out, uint32_t alg))                            \
    SLOT(uint32_t, vesk_SW_Cipher_DeInit, (vesk_SW_cipher_ctx **ctx, uint32_t alg))                          \
    SLOT(uint32_t, vesk_SW_CipherData, (vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,    \
        vesk_SW_iovec_list *out))                                                                            \
    SLOT(uint32_t, vesk_SW_Cipher_SetParam, (vesk_SW_cipher_ctx *ctx, uint32_t id, const void *value,        \
        uint32_t len))                                                                                       \
    SLOT(uint32_t, vesk_SW_Cipher_GetParam, (vesk_SW_cipher_ctx *ctx, uint32_t id, void *out, uint32_t len)) \
    EMPTY(empty_f6)                                                                                          \
    SLOT(uint32_t, vesk_SW_AE_UpdateAAD, (vesk_SW_cipher_ctx *ctx, const void *aad, uint32_t len))           \
    SLOT(uint32_t, vesk_SW_AE_UpdateData, (vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count, \
        vesk_SW_iovec_list *out))                                                                            \
    SLOT(uint32_t, vesk_SW_AE_FinalData, (vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,  \
        vesk_SW_iovec_list *out))

/* G: basalt_hash_ops */
#define BASALT_SLOTS_G(SLOT, EMPTY)                                                                             \
    SLOT(uint32_t, vesk_SW_Hash_Init, (vesk_SW_hash_ctx **out, uint32_t hash))                                  \
    SLOT(uint32_t, vesk_SW_Hash_Reset, (vesk_SW_hash_ctx *h))                                                   \
    SLOT(uint32_t, vesk_SW_Hash_Update, (vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count))            \
    SLOT(uint32_t, vesk_SW_Hash_Final, (vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out))                          \
    SLOT(uint32_t, vesk_SW_Hash_DeInit, (vesk_SW_hash_ctx **h))                                                 \
    SLOT(uint32_t, vesk_SW_Hash_SetParam, (vesk_SW_hash_ctx *h, uint32_t id, const void *key, uint32_t key_len, \
        uint32_t hash))                                                                                         \
    SLOT(uint32_t, vesk_SW_Hmac_Init, (vesk_SW_hash_ctx **out, uint32_t hash))                                  \
    SLOT(uint32_t, vesk_SW_Hmac_Update, (vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count))            \
    SLOT(uint32_t, vesk_SW_Hmac_Final, (vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out))                          \
    SLOT(uint32_t, vesk_SW_Hmac_DeInit, (vesk_SW_hash_ctx **h))                                                 \
    SLOT(uint32_t, vesk_SW_Hmac, (const void *key, uint32_t key_len, const vesk_iovec *in, uint32_t count,      \
        vesk_SW_iovec_list *out, uint32_t hash))

/* H: basalt_des_ops */
#define BASALT_SLOTS_H(SLOT, EMPTY)                                                                            \
    SLOT(uint32_t, vesk_SW_DES_Init, (vesk_SW_des_ctx **out, uint32_t alg))                                    \
    SLOT(uint32_t, vesk_SW_DES_DeInit, (vesk_SW_des_ctx **ctx))                                                \
    SLOT(uint32_t, vesk_SW_DES_CipherData, (vesk_SW_des_ctx *ctx, const vesk_iovec *in, uint32_t in_count,     \
        vesk_SW_iovec_list *out))                                                                              \
    SLOT(uint32_t, vesk_SW_DES_SetParam, (vesk_SW_des_ctx *ctx, uint32_t id, const void *value, uint32_t len))

/* basalt_slot_<name> for every slot of every list. */
#define BASALT_SLOT_TYPE(ret, name, params) typedef ret(*basalt_slot_##name) params;
/* Expands to nothing, because an empty position has no signature of its own to name. It must still
   be defined here: lists D, E and F call EMPTY, and without this macro those calls would stay in
   the output as stray text and break the compile. Lists B, C, G and H have no EMPTY entry but take
   the same two arguments, so the seven lists can be expanded in the same way. As a result, list D
   has 34 entries but gives 31 typedefs, and list E has 23 entries but gives 21. */
#define BASALT_EMPTY_TYPE(name)
/* No semicolon follows these calls, since the typedef macro ends each declaration itself. The
   parameter list is passed in its own parentheses, which makes its commas part of one macro
   argument. For example, the second entry of list B becomes typedef
   uint32_t(*basalt_slot_vesk_SW_BIGINT_read_radix)(vesk_bigint *a, const char *text, uint32_t
   radix). The name is joined to the prefix with ##, so it is not macro-expanded first, even if a
   system header defines a macro called open or remove. The seven lists share one set of typedef
   names, so a slot name reused with another signature is a compile error. */
BASALT_SLOTS_B(BASALT_SLOT_TYPE, BASALT_EMPTY_TYPE)
BASALT_SLOTS_C(BASALT_SLOT_TYPE, BASALT_EMPTY_TYPE)
BASALT_SLOTS_D(BASALT_SLOT_TYPE, BASALT_EMPTY_TYPE)
BASALT_SLOTS_E(BASALT_SLOT_TYPE, BASALT_EMPTY_TYPE)
BASALT_SLOTS_F(BASALT_SLOT_TYPE, BASALT_EMPTY_TYPE)
BASALT_SLOTS_G(BASALT_SLOT_TYPE, BASALT_EMPTY_TYPE)
BASALT_SLOTS_H(BASALT_SLOT_TYPE, BASALT_EMPTY_TYPE)
#undef BASALT_SLOT_TYPE
#undef BASALT_EMPTY_TYPE

VESK_END_C

#endif
