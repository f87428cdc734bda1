/*
 * One call stub per library slot, named and typed exactly as the slot. Each
 * reads the root slot, the record and the slot on every call and answers a
 * fixed default when any of them is missing, so an image whose library is
 * not (or no longer) bound keeps running:
 *
 *   bigint, rsa, ecc, cipher, hash, des   1
 *   platform                              -1
 *   exceptions   vesk_SW_BIGINT_free and vesk_log_set_mask do nothing;
 *                opendir and readdir give NULL; vesk_log_get_mask 0xff;
 *                vesk_SW_ECC_binary_to_bigval its first argument;
 *                vesk_SW_ECC_random_bit_flip and vesk_SW_ECC_get_random -1;
 *                vesk_SW_ECC_point_on_curve 0.
 *
 * The file-service names (open, read, ...) are the image's own, with C++
 * linkage and hidden visibility: a source that includes this header must not
 * include the C library's <stdio.h>, <stdlib.h>, <unistd.h> or <fcntl.h>.
 * vesk_log_write (D2) is reached only through vesk_log_printf.
 */
#ifndef VESK_BASALT_STUBS_H
#define VESK_BASALT_STUBS_H

#include "basalt/sw_types.h"
#include "basalt/types.h"

/* B: bigint_ops */
uint32_t vesk_SW_BIGINT_read_unsigned_bin(vesk_bigint *a, const uint8_t *bytes, uint32_t len);
/* No length is passed, so the text has to mark its own end. vesk_SW_GENERIC_ECC_string_to_bigval,
   by contrast, takes one. */
uint32_t vesk_SW_BIGINT_read_radix(vesk_bigint *a, const char *text, uint32_t radix);

/* C: rsa_ops */
uint32_t vesk_SW_RSA_pkcs8_parse(const uint8_t *der, uint16_t der_len, vesk_pkcs8_key *out);
/* The public exponent is passed as bytes: 65537 is 01 00 01 with e_len 3, which reads the same in
   either byte order. */
uint32_t vesk_SW_RSA_keypair_generate(vesk_rsa_key *key, uint32_t mod_len, const uint8_t *e, uint32_t e_len);
/* Takes a finished digest, not the message. sig_len is a pointer here but a plain value in
   vesk_SW_RSA_verify, so the length reported by signing is what verification needs. */
uint32_t vesk_SW_RSA_sign(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                          const uint8_t *digest, uint32_t digest_len, uint8_t *sig, uint32_t *sig_len);
uint32_t vesk_SW_RSA_verify(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                            const uint8_t *digest, uint32_t digest_len, const uint8_t *sig, uint32_t sig_len);
uint32_t vesk_SW_RSA_encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);
uint32_t vesk_SW_RSA_decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len);
/* The handle comes back through out and the return value is only a status. Set the pointer to null
   first and check the status before use, since an unbound library answers 1 and supplies no
   number. */
uint32_t vesk_SW_BIGINT_init(vesk_bigint **out);
void vesk_SW_BIGINT_free(vesk_bigint *a);
/* The unbound default of 1 looks like a one-byte size here, so this result alone cannot show that
   the library is present. */
uint32_t vesk_SW_BIGINT_unsigned_bin_size(const vesk_bigint *a);
/* Unlike encrypt and decrypt, this takes no padding argument; any padding is the caller's concern. */
uint32_t vesk_SW_RSA_exptmod(const vesk_rsa_key *key, const uint8_t *in, uint32_t in_len, uint8_t *out,
                             uint32_t *out_len, uint32_t mode);

/* D: platform_ops. Extra arguments of open, openat and fcntl are never sent
 * to the file service, so they are not passed on. */
int32_t vesk_kdf(const void *key, uint32_t key_len, const void *label, uint32_t label_len, const void *context,
                 uint32_t context_len, void *out, uint32_t out_len);
int32_t open(const char *path, uint32_t flags, ...);
/* Keep the result signed. The unbound answer is -1, which becomes 0xffffffff once stored in a
   uint32_t and then passes for a huge byte count. */
int32_t read(int32_t fd, void *buffer, int32_t count);
int32_t write(int32_t fd, const void *buffer, int32_t count);
int32_t close(int32_t fd);
int32_t lstat(const char *path, void *status);
/* The mode is a named parameter, so it is not among the extra arguments dropped for open and
   openat. */
int32_t mkdir(const char *path, uint32_t mode);
int32_t frename(const char *old_path, const char *new_path);
void *opendir(const char *path);
/* NULL is also the unbound answer, so a loop that runs until NULL ends at once instead of
   spinning. */
void *readdir(void *handle, void *entry);
int32_t rmdir(const char *path);
/* The unbound answer -1 is non-zero and so counts as true in a bare if; compare with an explicit
   value. */
int32_t testdir(const char *path);
int32_t unlink(const char *path);
/* Because the slot is empty, the stub gives -1 even while the library is bound. */
int32_t vesk_fs_reserved(void); /* D16: the library leaves it empty */
int32_t file_get_partition_free_size(const char *path, uint64_t *out);
int32_t fstat(int32_t fd, void *status);
/* The offset is a signed 32-bit value, so one call can move at most 2147483647 bytes forward. */
int32_t lseek(int32_t fd, int32_t offset, int32_t whence);
int32_t vesk_time_get_date_time(void *out36);
int32_t vesk_time_get_current(uint64_t *out);
/* As with testdir, -1 tests as true: without the library a bare if would take each year for a leap
   year. */
int32_t vesk_time_is_leap_year(uint32_t year);
int32_t remove(const char *path);
/* Takes a path, unlike the POSIX call of this name, which takes an open directory handle. */
int32_t telldir(const char *path);
int32_t fsync(int32_t fd);
int32_t openat(int32_t dirfd, const char *path, uint32_t flags, ...);
int32_t unlinkat(int32_t dirfd, const char *path, uint32_t flags);
int32_t fcntl(int32_t fd, int32_t cmd, ...);
int32_t creat(const char *path, uint32_t mode);
/* Four text and length pairs, then the selector. The pairs share their types, so swapping two of
   them still compiles. */
int32_t file_dir_chown_chmod(const char *text1, uint32_t len1, const char *text2, uint32_t len2, const char *text3,
                             uint32_t len3, const char *text4, uint32_t len4, uint32_t selector);
/* With no library bound this gives -1 as well, so it cannot explain the -1 that another stub has
   just returned. */
int32_t get_error_number(void);
/* Without the library the mask is not kept: after setting 0x1f, vesk_log_get_mask still answers
   0xff. */
void vesk_log_set_mask(uint32_t mask);
uint32_t vesk_log_get_mask(void);

/* E: ecc_ops, P-256 */
uint32_t vesk_SW_ECC_keypair_generate(p256_affine *pub, p256_elem *priv);
/* The result is a whole affine point, where the generic-curve version yields a single
   vesk_ecc_bigval. */
uint32_t vesk_SW_ECC_ECDH_shared_key_derive(p256_affine *shared, const p256_elem *priv, const p256_affine *peer);
/* e is already a P-256 element, so the digest must be converted first; the generic version takes
   the digest bytes themselves. */
uint32_t vesk_SW_ECC_ECDSA_sign(const p256_elem *e, const p256_elem *d, p256_signature *sig);
uint32_t vesk_SW_ECC_ECDSA_verify(const p256_elem *e, const p256_affine *q, const p256_signature *sig);
/* Returns out even when nothing was converted, so a non-null result proves nothing about the
   contents. */
p256_elem *vesk_SW_ECC_binary_to_bigval(p256_elem *out, const uint8_t *bytes, uint32_t len);
int32_t vesk_SW_ECC_random_bit_flip(uint8_t *buffer, size_t len);
/* The default is 0 rather than the group's 1, so a caller that demands a non-zero answer accepts
   no point while the library is unbound. */
int32_t vesk_SW_ECC_point_on_curve(const p256_affine *point);
/* Failure to reach the library is -1 here, not 1. Check the result before using the buffer, which
   then holds no random data. */
int32_t vesk_SW_ECC_get_random(void *buffer, uint32_t len);

/* E: ecc_ops, generic curves and ECIES */
uint32_t vesk_SW_GENERIC_ECC_init(vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b, const char *gx,
                                  const char *gy, const char *n, uint32_t cofactor);
uint32_t vesk_SW_GENERIC_ECC_ECDSA_sign(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_bigval *priv,
                                        vesk_ecc_signature *sig, vesk_ecc_ctx *ctx);
uint32_t vesk_SW_GENERIC_ECC_ECDSA_verify(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_point *pub,
                                          const vesk_ecc_signature *sig, vesk_ecc_ctx *ctx);
uint32_t vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(vesk_ecc_bigval *shared, const vesk_ecc_bigval *priv,
                                                    const vesk_ecc_point *peer, vesk_ecc_ctx *ctx);
/* The private key comes first here, the reverse of vesk_SW_ECC_keypair_generate. */
uint32_t vesk_SW_GENERIC_ECC_keypair_generate(vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx);
uint32_t vesk_SW_GENERIC_ECC_pubkey_from_privkey(const vesk_ecc_bigval *priv, vesk_ecc_point *pub,
                                                 vesk_ecc_ctx *ctx);
uint32_t vesk_SW_GENERIC_ECC_binary_to_bigval(vesk_ecc_bigval *out, const uint8_t *bytes, uint32_t len,
                                              vesk_ecc_ctx *ctx, uint32_t type);
uint32_t vesk_SW_GENERIC_ECC_bigval_to_binary(uint8_t *out, uint32_t len, const vesk_ecc_bigval *v,
                                              vesk_ecc_ctx *ctx, uint32_t type);
/* Unbound, the answer is 1 whatever the operands, so a below b and b below a both appear to hold.
   A range check built on this needs the library bound. */
uint32_t vesk_SW_GENERIC_ECC_bigval_less_than(const vesk_ecc_bigval *a, const vesk_ecc_bigval *b,
                                              const ostra_modulus *m);
uint32_t vesk_SW_GENERIC_ECC_string_to_bigval(vesk_ecc_bigval *out, const void *src, uint32_t len, uint32_t radix);
uint32_t vesk_SW_ECIES_init(vesk_ecc_ctx *ctx, const vesk_ecies_desc *desc);
/* label and label_len are passed by address, as are key and out_len, so the callee can change the
   caller's variables. */
uint32_t vesk_SW_ECIES_encrypt_decrypt(vesk_ecc_ctx *ctx, void **key, uint32_t op, const uint8_t *in,
                                       uint32_t in_len, const uint8_t **label, uint32_t *label_len, uint8_t *out,
                                       uint32_t *out_len);
uint32_t vesk_SW_GENERIC_ECC_deinit(vesk_ecc_ctx *ctx);

/* F: cipher_ops */
uint32_t vesk_SW_Cipher_Init(vesk_SW_cipher_ctx **out, uint32_t alg);
/* Takes the address of the handle, as vesk_SW_Cipher_Init does, while the calls between them take
   the handle itself. */
uint32_t vesk_SW_Cipher_DeInit(vesk_SW_cipher_ctx **ctx, uint32_t alg);
uint32_t vesk_SW_CipherData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                            vesk_SW_iovec_list *out);
uint32_t vesk_SW_Cipher_SetParam(vesk_SW_cipher_ctx *ctx, uint32_t id, const void *value, uint32_t len);
uint32_t vesk_SW_Cipher_GetParam(vesk_SW_cipher_ctx *ctx, uint32_t id, void *out, uint32_t len);
/* With its slot empty, this answers 1 whether or not the library is bound. */
uint32_t vesk_SW_Cipher_Reserved(void); /* F6: the library leaves it empty */
uint32_t vesk_SW_AE_UpdateAAD(vesk_SW_cipher_ctx *ctx, const void *aad, uint32_t len);
uint32_t vesk_SW_AE_UpdateData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                               vesk_SW_iovec_list *out);
/* Accepts input as well, so the last piece of data can go in with the final call;
   vesk_SW_Hash_Final has no such argument. */
uint32_t vesk_SW_AE_FinalData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                              vesk_SW_iovec_list *out);

/* G: hash_ops */
uint32_t vesk_SW_Hash_Init(vesk_SW_hash_ctx **out, uint32_t hash);
uint32_t vesk_SW_Hash_Reset(vesk_SW_hash_ctx *h);
uint32_t vesk_SW_Hash_Update(vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count);
uint32_t vesk_SW_Hash_Final(vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out);
uint32_t vesk_SW_Hash_DeInit(vesk_SW_hash_ctx **h);
uint32_t vesk_SW_Hash_SetParam(vesk_SW_hash_ctx *h, uint32_t id, const void *key, uint32_t key_len, uint32_t hash);
/* No key is passed here. vesk_SW_Hash_SetParam takes one for the same context type, whereas the
   one-shot vesk_SW_Hmac receives it directly. */
uint32_t vesk_SW_Hmac_Init(vesk_SW_hash_ctx **out, uint32_t hash);
uint32_t vesk_SW_Hmac_Update(vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count);
/* Hash and HMAC handles share one type, so the compiler will not notice one being passed to the
   other's calls. */
uint32_t vesk_SW_Hmac_Final(vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out);
uint32_t vesk_SW_Hmac_DeInit(vesk_SW_hash_ctx **h);
uint32_t vesk_SW_Hmac(const void *key, uint32_t key_len, const vesk_iovec *in, uint32_t count,
                      vesk_SW_iovec_list *out, uint32_t hash);

/* H: des_ops */
uint32_t vesk_SW_DES_Init(vesk_SW_des_ctx **out, uint32_t alg);
/* Needs only the handle's address, without the alg that vesk_SW_Cipher_DeInit also asks for. */
uint32_t vesk_SW_DES_DeInit(vesk_SW_des_ctx **ctx);
uint32_t vesk_SW_DES_CipherData(vesk_SW_des_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                                vesk_SW_iovec_list *out);
uint32_t vesk_SW_DES_SetParam(vesk_SW_des_ctx *ctx, uint32_t id, const void *value, uint32_t len);

#endif
