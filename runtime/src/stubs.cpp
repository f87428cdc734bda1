/*
 * The library's call stubs: every stub loads the root, its record and its
 * slot afresh on each call (the root slot is cleared when the library is torn
 * down) and tail-calls the slot with the caller's arguments unchanged, or
 * answers its fixed default. The two positions the library leaves empty,
 * D16 and F6, answer their default without looking.
 */
#include "vesk/basalt_stubs.h"

#include <type_traits>

#include "vesk/runtime_state.h"

namespace {

// Shared pattern for the seven lookups in this namespace: each turns the current root into one
// table pointer, or null when there is no root. A stub calls its lookup on entry and drops the
// pointer when it returns, so nothing here outlives the clearing of the root slot. A new stub
// should do the same and not keep the table in a static.
inline const basalt_bigint_ops *bigint_ops() {
    // The root is copied into a local first, so the null test and the member load below work on
    // the same pointer value.
    const basalt_root *root = vesk_root_slot;
    // Null comes back both when the root slot is cleared and when the root holds no table of this
    // kind. The stubs treat the two alike, so one test of the result covers both.
    return root ? root->bigint_ops : nullptr;
}

// Serves the RSA stubs and also three of the bigint ones: init, free and unsigned_bin_size take
// their slots from this table and not from bigint_ops.
inline const basalt_rsa_ops *rsa_ops() {
    const basalt_root *root = vesk_root_slot;
    return root ? root->rsa_ops : nullptr;
}

// Serves the file, time, log and key derivation stubs. Their defaults are mostly -1, with null for
// the two that return pointers and a separate value for the log mask.
inline const basalt_platform_ops *platform_ops() {
    const basalt_root *root = vesk_root_slot;
    return root ? root->platform_ops : nullptr;
}

// Serves both elliptic curve families, the fixed p256 types and the vesk_ecc_ctx based generic
// calls, so one missing table makes both answer defaults.
inline const basalt_ecc_ops *ecc_ops() {
    const basalt_root *root = vesk_root_slot;
    return root ? root->ecc_ops : nullptr;
}

inline const basalt_cipher_ops *cipher_ops() {
    const basalt_root *root = vesk_root_slot;
    return root ? root->cipher_ops : nullptr;
}

// Serves the plain hash stubs and the Hmac stubs, which share one table and one context type but
// have separate slots.
inline const basalt_hash_ops *hash_ops() {
    const basalt_root *root = vesk_root_slot;
    return root ? root->hash_ops : nullptr;
}

inline const basalt_des_ops *des_ops() {
    const basalt_root *root = vesk_root_slot;
    return root ? root->des_ops : nullptr;
}

}  // namespace

/* B: bigint_ops */

uint32_t vesk_SW_BIGINT_read_unsigned_bin(vesk_bigint *a, const uint8_t *bytes, uint32_t len) {
    const basalt_bigint_ops *ops = bigint_ops();
    // The condition groups as (ops && slot) ? call : default. The && stops at a null table, so the
    // slot is read only when there is a table to read it from. The slot's own result is passed
    // back unchanged, so a slot that itself returns 1 looks the same to the caller as an absent
    // slot.
    return ops && ops->vesk_SW_BIGINT_read_unsigned_bin ? ops->vesk_SW_BIGINT_read_unsigned_bin(a, bytes, len) : 1u;
}

// Uses bigint_ops, while the value it fills is created through vesk_SW_BIGINT_init in rsa_ops.
// Code that creates and then reads a bigint therefore needs both tables; with rsa_ops alone, init
// can reach its slot while this call still answers 1.
uint32_t vesk_SW_BIGINT_read_radix(vesk_bigint *a, const char *text, uint32_t radix) {
    const basalt_bigint_ops *ops = bigint_ops();
    return ops && ops->vesk_SW_BIGINT_read_radix ? ops->vesk_SW_BIGINT_read_radix(a, text, radix) : 1u;
}

/* C: rsa_ops */

uint32_t vesk_SW_RSA_pkcs8_parse(const uint8_t *der, uint16_t der_len, vesk_pkcs8_key *out) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_RSA_pkcs8_parse ? ops->vesk_SW_RSA_pkcs8_parse(der, der_len, out) : 1u;
}

uint32_t vesk_SW_RSA_keypair_generate(vesk_rsa_key *key, uint32_t mod_len, const uint8_t *e, uint32_t e_len) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_RSA_keypair_generate ? ops->vesk_SW_RSA_keypair_generate(key, mod_len, e, e_len) : 1u;
}

// The signature length travels by pointer here and by value in vesk_SW_RSA_verify. When the stub
// answers 1 by default, neither sig nor *sig_len has been touched, so the caller must look at the
// result before using either.
uint32_t vesk_SW_RSA_sign(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                          const uint8_t *digest, uint32_t digest_len, uint8_t *sig, uint32_t *sig_len) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_RSA_sign
               ? ops->vesk_SW_RSA_sign(key, padding, pss, hash, digest, digest_len, sig, sig_len)
               : 1u;
}

// The default is 1, not 0, so a verification that could not be carried out for lack of a slot is
// distinct from a slot result of 0. Keep the default nonzero when editing.
uint32_t vesk_SW_RSA_verify(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_pss_params *pss, uint32_t hash,
                            const uint8_t *digest, uint32_t digest_len, const uint8_t *sig, uint32_t sig_len) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_RSA_verify
               ? ops->vesk_SW_RSA_verify(key, padding, pss, hash, digest, digest_len, sig, sig_len)
               : 1u;
}

// Shares its parameter layout with vesk_SW_RSA_decrypt, but each has its own slot, so one can be
// present while the other answers its default. The stub checks no lengths; out and out_len go to
// the slot as given.
uint32_t vesk_SW_RSA_encrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_RSA_encrypt ? ops->vesk_SW_RSA_encrypt(key, padding, oaep, in, in_len, out, out_len)
                                           : 1u;
}

uint32_t vesk_SW_RSA_decrypt(const vesk_rsa_key *key, uint32_t padding, const vesk_rsa_oaep_params *oaep,
                             const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t *out_len) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_RSA_decrypt ? ops->vesk_SW_RSA_decrypt(key, padding, oaep, in, in_len, out, out_len)
                                           : 1u;
}

// On the default path *out is not assigned. A caller that did not initialise its pointer must not
// use it, or pass it to vesk_SW_BIGINT_free, after a result of 1.
uint32_t vesk_SW_BIGINT_init(vesk_bigint **out) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_BIGINT_init ? ops->vesk_SW_BIGINT_init(out) : 1u;
}

// There is no result to report, so with no table or slot the call simply does nothing and the
// bigint is not released by this stub. Values should be freed while the root is still set.
void vesk_SW_BIGINT_free(vesk_bigint *a) {
    const basalt_rsa_ops *ops = rsa_ops();
    if (ops && ops->vesk_SW_BIGINT_free) ops->vesk_SW_BIGINT_free(a);
}

uint32_t vesk_SW_BIGINT_unsigned_bin_size(const vesk_bigint *a) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_BIGINT_unsigned_bin_size ? ops->vesk_SW_BIGINT_unsigned_bin_size(a) : 1u;
}

// The slot gets mode as its last argument, after the output pair, so it does not sit beside the
// key as padding does in the encrypt and decrypt calls.
uint32_t vesk_SW_RSA_exptmod(const vesk_rsa_key *key, const uint8_t *in, uint32_t in_len, uint8_t *out,
                             uint32_t *out_len, uint32_t mode) {
    const basalt_rsa_ops *ops = rsa_ops();
    return ops && ops->vesk_SW_RSA_exptmod ? ops->vesk_SW_RSA_exptmod(key, in, in_len, out, out_len, mode) : 1u;
}

/* D: platform_ops. The file service never receives the optional arguments of
 * open, openat and fcntl, so only the fixed ones are passed on. */

int32_t vesk_kdf(const void *key, uint32_t key_len, const void *label, uint32_t label_len, const void *context,
                 uint32_t context_len, void *out, uint32_t out_len) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->vesk_kdf ? ops->vesk_kdf(key, key_len, label, label_len, context, context_len, out, out_len)
                                : -1;
}

// The variable arguments are not read here, so no va_list is set up. A call open(path, flags,
// mode) reaches the slot as open(path, flags).
int32_t open(const char *path, uint32_t flags, ...) {
    const basalt_platform_ops *ops = platform_ops();
    // ops->open is a member of the table, so this is a call through a function pointer and not a
    // recursive call to the stub of the same name. The same holds for the other file stubs below.
    return ops && ops->open ? ops->open(path, flags) : -1;
}

int32_t read(int32_t fd, void *buffer, int32_t count) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->read ? ops->read(fd, buffer, count) : -1;
}

int32_t write(int32_t fd, const void *buffer, int32_t count) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->write ? ops->write(fd, buffer, count) : -1;
}

int32_t close(int32_t fd) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->close ? ops->close(fd) : -1;
}

// The status buffer is untyped and no size goes with it, so the stub cannot check it. The caller
// must supply the layout and room that the slot expects; the same applies to fstat.
int32_t lstat(const char *path, void *status) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->lstat ? ops->lstat(path, status) : -1;
}

int32_t mkdir(const char *path, uint32_t mode) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->mkdir ? ops->mkdir(path, mode) : -1;
}

int32_t frename(const char *old_path, const char *new_path) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->frename ? ops->frename(old_path, new_path) : -1;
}

// Returns a pointer, so its default is null where the neighbouring file stubs give -1. Callers
// must compare with null and not with -1.
void *opendir(const char *path) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->opendir ? ops->opendir(path) : nullptr;
}

// Unlike the POSIX call of this name, it takes a caller supplied entry as a second argument. Null
// is the default here too, so a loop that runs until null ends at once when the slot is absent,
// with entry untouched.
void *readdir(void *handle, void *entry) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->readdir ? ops->readdir(handle, entry) : nullptr;
}

int32_t rmdir(const char *path) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->rmdir ? ops->rmdir(path) : -1;
}

int32_t testdir(const char *path) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->testdir ? ops->testdir(path) : -1;
}

// Has its own slot, as do rmdir, remove and unlinkat. An empty one is not replaced by a related
// one: the stub answers -1 even if remove could have reached its slot.
int32_t unlink(const char *path) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->unlink ? ops->unlink(path) : -1;
}

// Gives the same -1 as the int32_t file stubs around it, so a caller cannot tell this position
// from a slot that is absent. The answer does not depend on whether the root is set.
int32_t vesk_fs_reserved(void) {
    return -1;
}

// The size is delivered through a 64 bit out parameter and the return value carries just the
// status. On -1 from the default path, *out is unchanged.
int32_t file_get_partition_free_size(const char *path, uint64_t *out) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->file_get_partition_free_size ? ops->file_get_partition_free_size(path, out) : -1;
}

int32_t fstat(int32_t fd, void *status) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->fstat ? ops->fstat(fd, status) : -1;
}

// Offset and result are both 32 bit signed, so the largest position that can be expressed is
// 2147483647.
int32_t lseek(int32_t fd, int32_t offset, int32_t whence) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->lseek ? ops->lseek(fd, offset, whence) : -1;
}

int32_t vesk_time_get_date_time(void *out36) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->vesk_time_get_date_time ? ops->vesk_time_get_date_time(out36) : -1;
}

int32_t vesk_time_get_current(uint64_t *out) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->vesk_time_get_current ? ops->vesk_time_get_current(out) : -1;
}

// The default of -1 counts as true in a plain condition. Callers should compare the result with a
// value and not write if (vesk_time_is_leap_year(y)).
int32_t vesk_time_is_leap_year(uint32_t year) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->vesk_time_is_leap_year ? ops->vesk_time_is_leap_year(year) : -1;
}

int32_t remove(const char *path) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->remove ? ops->remove(path) : -1;
}

// Takes a path, where the POSIX function of this name takes an open directory stream, so a handle
// from opendir does not belong here.
int32_t telldir(const char *path) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->telldir ? ops->telldir(path) : -1;
}

int32_t fsync(int32_t fd) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->fsync ? ops->fsync(fd) : -1;
}

int32_t openat(int32_t dirfd, const char *path, uint32_t flags, ...) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->openat ? ops->openat(dirfd, path, flags) : -1;
}

int32_t unlinkat(int32_t dirfd, const char *path, uint32_t flags) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->unlinkat ? ops->unlinkat(dirfd, path, flags) : -1;
}

int32_t fcntl(int32_t fd, int32_t cmd, ...) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->fcntl ? ops->fcntl(fd, cmd) : -1;
}

int32_t creat(const char *path, uint32_t mode) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->creat ? ops->creat(path, mode) : -1;
}

// Four text and length pairs precede the selector, and they are all forwarded in order without
// being inspected. The eight values alternate between pointer and number, so swapping two whole
// pairs would still compile.
int32_t file_dir_chown_chmod(const char *text1, uint32_t len1, const char *text2, uint32_t len2, const char *text3,
                             uint32_t len3, const char *text4, uint32_t len4, uint32_t selector) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->file_dir_chown_chmod
               ? ops->file_dir_chown_chmod(text1, len1, text2, len2, text3, len3, text4, len4, selector)
               : -1;
}

// The stubs record no error of their own when they answer a default. With the root cleared, open
// gives -1 and this call gives -1 as well. If just the open slot is absent, open still gives -1
// but this call returns whatever its slot reports, which has no knowledge of that failure.
int32_t get_error_number(void) {
    const basalt_platform_ops *ops = platform_ops();
    return ops && ops->get_error_number ? ops->get_error_number() : -1;
}

// With no slot the mask is dropped and not remembered, so a later vesk_log_get_mask does not
// return it.
void vesk_log_set_mask(uint32_t mask) {
    const basalt_platform_ops *ops = platform_ops();
    if (ops && ops->vesk_log_set_mask) ops->vesk_log_set_mask(mask);
}

uint32_t vesk_log_get_mask(void) {
    const basalt_platform_ops *ops = platform_ops();
    // The fallback is 0xff and not the -1 used elsewhere in this group, because the result is an
    // unsigned mask and not a status.
    return ops && ops->vesk_log_get_mask ? ops->vesk_log_get_mask() : 0xffu;
}

/* E: ecc_ops */

uint32_t vesk_SW_ECC_keypair_generate(p256_affine *pub, p256_elem *priv) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECC_keypair_generate ? ops->vesk_SW_ECC_keypair_generate(pub, priv) : 1u;
}

// The shared result is a p256_affine here, while the generic derive call below delivers a
// vesk_ecc_bigval.
uint32_t vesk_SW_ECC_ECDH_shared_key_derive(p256_affine *shared, const p256_elem *priv, const p256_affine *peer) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECC_ECDH_shared_key_derive ? ops->vesk_SW_ECC_ECDH_shared_key_derive(shared, priv, peer)
                                                          : 1u;
}

uint32_t vesk_SW_ECC_ECDSA_sign(const p256_elem *e, const p256_elem *d, p256_signature *sig) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECC_ECDSA_sign ? ops->vesk_SW_ECC_ECDSA_sign(e, d, sig) : 1u;
}

uint32_t vesk_SW_ECC_ECDSA_verify(const p256_elem *e, const p256_affine *q, const p256_signature *sig) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECC_ECDSA_verify ? ops->vesk_SW_ECC_ECDSA_verify(e, q, sig) : 1u;
}

// Hands back a pointer and not a status. On the default path it returns the caller's own out
// without writing to it, so a non-null result does not show that the bytes were converted.
p256_elem *vesk_SW_ECC_binary_to_bigval(p256_elem *out, const uint8_t *bytes, uint32_t len) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECC_binary_to_bigval ? ops->vesk_SW_ECC_binary_to_bigval(out, bytes, len) : out;
}

int32_t vesk_SW_ECC_random_bit_flip(uint8_t *buffer, size_t len) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECC_random_bit_flip ? ops->vesk_SW_ECC_random_bit_flip(buffer, len) : -1;
}

int32_t vesk_SW_ECC_point_on_curve(const p256_affine *point) {
    const basalt_ecc_ops *ops = ecc_ops();
    // Falls back to 0 where the other int32_t stubs of this group fall back to -1. A truth test on
    // the result therefore does not accept a point that no slot has looked at.
    return ops && ops->vesk_SW_ECC_point_on_curve ? ops->vesk_SW_ECC_point_on_curve(point) : 0;
}

// On the default path the buffer is not filled and keeps its old contents, so the result must be
// checked before the bytes are used as random data.
int32_t vesk_SW_ECC_get_random(void *buffer, uint32_t len) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECC_get_random ? ops->vesk_SW_ECC_get_random(buffer, len) : -1;
}

// The curve values are passed as strings in the order p, a, b, gx, gy, n, with the cofactor as a
// number. The six pointers share one type, so the compiler will not notice two that are swapped.
// On the default path ctx is not set up.
uint32_t vesk_SW_GENERIC_ECC_init(vesk_ecc_ctx *ctx, const char *p, const char *a, const char *b, const char *gx,
                                  const char *gy, const char *n, uint32_t cofactor) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_init ? ops->vesk_SW_GENERIC_ECC_init(ctx, p, a, b, gx, gy, n, cofactor) : 1u;
}

uint32_t vesk_SW_GENERIC_ECC_ECDSA_sign(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_bigval *priv,
                                        vesk_ecc_signature *sig, vesk_ecc_ctx *ctx) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_ECDSA_sign
               ? ops->vesk_SW_GENERIC_ECC_ECDSA_sign(digest, digest_len, priv, sig, ctx)
               : 1u;
}

uint32_t vesk_SW_GENERIC_ECC_ECDSA_verify(const uint8_t *digest, uint32_t digest_len, const vesk_ecc_point *pub,
                                          const vesk_ecc_signature *sig, vesk_ecc_ctx *ctx) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_ECDSA_verify
               ? ops->vesk_SW_GENERIC_ECC_ECDSA_verify(digest, digest_len, pub, sig, ctx)
               : 1u;
}

// In the generic group the context is the last argument of sign, verify, derive and both key
// calls, but the first of vesk_SW_GENERIC_ECC_init and the two ECIES calls.
uint32_t vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(vesk_ecc_bigval *shared, const vesk_ecc_bigval *priv,
                                                    const vesk_ecc_point *peer, vesk_ecc_ctx *ctx) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive
               ? ops->vesk_SW_GENERIC_ECC_ECDH_shared_key_derive(shared, priv, peer, ctx)
               : 1u;
}

uint32_t vesk_SW_GENERIC_ECC_keypair_generate(vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_keypair_generate ? ops->vesk_SW_GENERIC_ECC_keypair_generate(priv, pub, ctx)
                                                            : 1u;
}

uint32_t vesk_SW_GENERIC_ECC_pubkey_from_privkey(const vesk_ecc_bigval *priv, vesk_ecc_point *pub, vesk_ecc_ctx *ctx) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_pubkey_from_privkey
               ? ops->vesk_SW_GENERIC_ECC_pubkey_from_privkey(priv, pub, ctx)
               : 1u;
}

uint32_t vesk_SW_GENERIC_ECC_binary_to_bigval(vesk_ecc_bigval *out, const uint8_t *bytes, uint32_t len,
                                              vesk_ecc_ctx *ctx, uint32_t type) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_binary_to_bigval
               ? ops->vesk_SW_GENERIC_ECC_binary_to_bigval(out, bytes, len, ctx, type)
               : 1u;
}

// The output buffer and its length come first and the value third, the reverse of a source first
// layout. len is the size handed to the slot by value, so no written length is returned through
// it.
uint32_t vesk_SW_GENERIC_ECC_bigval_to_binary(uint8_t *out, uint32_t len, const vesk_ecc_bigval *v, vesk_ecc_ctx *ctx,
                                              uint32_t type) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_bigval_to_binary
               ? ops->vesk_SW_GENERIC_ECC_bigval_to_binary(out, len, v, ctx, type)
               : 1u;
}

uint32_t vesk_SW_GENERIC_ECC_bigval_less_than(const vesk_ecc_bigval *a, const vesk_ecc_bigval *b,
                                              const ostra_modulus *m) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_bigval_less_than ? ops->vesk_SW_GENERIC_ECC_bigval_less_than(a, b, m) : 1u;
}

uint32_t vesk_SW_GENERIC_ECC_string_to_bigval(vesk_ecc_bigval *out, const void *src, uint32_t len, uint32_t radix) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_string_to_bigval
               ? ops->vesk_SW_GENERIC_ECC_string_to_bigval(out, src, len, radix)
               : 1u;
}

uint32_t vesk_SW_ECIES_init(vesk_ecc_ctx *ctx, const vesk_ecies_desc *desc) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECIES_init ? ops->vesk_SW_ECIES_init(ctx, desc) : 1u;
}

// One slot serves both directions, with op passed on for it to tell them apart. key and label are
// pointers to pointers and label_len is a pointer, and they are forwarded as such, not
// dereferenced here.
uint32_t vesk_SW_ECIES_encrypt_decrypt(vesk_ecc_ctx *ctx, void **key, uint32_t op, const uint8_t *in, uint32_t in_len,
                                       const uint8_t **label, uint32_t *label_len, uint8_t *out, uint32_t *out_len) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_ECIES_encrypt_decrypt
               ? ops->vesk_SW_ECIES_encrypt_decrypt(ctx, key, op, in, in_len, label, label_len, out, out_len)
               : 1u;
}

uint32_t vesk_SW_GENERIC_ECC_deinit(vesk_ecc_ctx *ctx) {
    const basalt_ecc_ops *ops = ecc_ops();
    return ops && ops->vesk_SW_GENERIC_ECC_deinit ? ops->vesk_SW_GENERIC_ECC_deinit(ctx) : 1u;
}

/* F: cipher_ops */

uint32_t vesk_SW_Cipher_Init(vesk_SW_cipher_ctx **out, uint32_t alg) {
    const basalt_cipher_ops *ops = cipher_ops();
    return ops && ops->vesk_SW_Cipher_Init ? ops->vesk_SW_Cipher_Init(out, alg) : 1u;
}

// Takes the address of the handle, and alg as well, unlike the DES and hash counterparts, which
// take the handle address alone. With no slot the handle is neither released nor cleared by this
// stub.
uint32_t vesk_SW_Cipher_DeInit(vesk_SW_cipher_ctx **ctx, uint32_t alg) {
    const basalt_cipher_ops *ops = cipher_ops();
    return ops && ops->vesk_SW_Cipher_DeInit ? ops->vesk_SW_Cipher_DeInit(ctx, alg) : 1u;
}

uint32_t vesk_SW_CipherData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count, vesk_SW_iovec_list *out) {
    const basalt_cipher_ops *ops = cipher_ops();
    return ops && ops->vesk_SW_CipherData ? ops->vesk_SW_CipherData(ctx, in, in_count, out) : 1u;
}

uint32_t vesk_SW_Cipher_SetParam(vesk_SW_cipher_ctx *ctx, uint32_t id, const void *value, uint32_t len) {
    const basalt_cipher_ops *ops = cipher_ops();
    return ops && ops->vesk_SW_Cipher_SetParam ? ops->vesk_SW_Cipher_SetParam(ctx, id, value, len) : 1u;
}

uint32_t vesk_SW_Cipher_GetParam(vesk_SW_cipher_ctx *ctx, uint32_t id, void *out, uint32_t len) {
    const basalt_cipher_ops *ops = cipher_ops();
    return ops && ops->vesk_SW_Cipher_GetParam ? ops->vesk_SW_Cipher_GetParam(ctx, id, out, len) : 1u;
}

// Returns the same 1 that the other cipher stubs give for an absent slot, whether or not the root
// is set.
uint32_t vesk_SW_Cipher_Reserved(void) {
    return 1u;
}

// The additional data is one flat buffer with a length, while vesk_SW_AE_UpdateData and
// vesk_SW_AE_FinalData take an array of vesk_iovec with a count. None of the three stubs keeps
// state or enforces an order between the calls.
uint32_t vesk_SW_AE_UpdateAAD(vesk_SW_cipher_ctx *ctx, const void *aad, uint32_t len) {
    const basalt_cipher_ops *ops = cipher_ops();
    return ops && ops->vesk_SW_AE_UpdateAAD ? ops->vesk_SW_AE_UpdateAAD(ctx, aad, len) : 1u;
}

uint32_t vesk_SW_AE_UpdateData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                               vesk_SW_iovec_list *out) {
    const basalt_cipher_ops *ops = cipher_ops();
    return ops && ops->vesk_SW_AE_UpdateData ? ops->vesk_SW_AE_UpdateData(ctx, in, in_count, out) : 1u;
}

uint32_t vesk_SW_AE_FinalData(vesk_SW_cipher_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                              vesk_SW_iovec_list *out) {
    const basalt_cipher_ops *ops = cipher_ops();
    return ops && ops->vesk_SW_AE_FinalData ? ops->vesk_SW_AE_FinalData(ctx, in, in_count, out) : 1u;
}

/* G: hash_ops */

uint32_t vesk_SW_Hash_Init(vesk_SW_hash_ctx **out, uint32_t hash) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hash_Init ? ops->vesk_SW_Hash_Init(out, hash) : 1u;
}

// Takes the handle itself, as update and final do, where init and deinit take its address.
uint32_t vesk_SW_Hash_Reset(vesk_SW_hash_ctx *h) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hash_Reset ? ops->vesk_SW_Hash_Reset(h) : 1u;
}

uint32_t vesk_SW_Hash_Update(vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hash_Update ? ops->vesk_SW_Hash_Update(h, in, count) : 1u;
}

uint32_t vesk_SW_Hash_Final(vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hash_Final ? ops->vesk_SW_Hash_Final(h, out) : 1u;
}

uint32_t vesk_SW_Hash_DeInit(vesk_SW_hash_ctx **h) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hash_DeInit ? ops->vesk_SW_Hash_DeInit(h) : 1u;
}

uint32_t vesk_SW_Hash_SetParam(vesk_SW_hash_ctx *h, uint32_t id, const void *key, uint32_t key_len, uint32_t hash) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hash_SetParam ? ops->vesk_SW_Hash_SetParam(h, id, key, key_len, hash) : 1u;
}

// Yields the same vesk_SW_hash_ctx type as vesk_SW_Hash_Init, so the compiler accepts a context
// from one family in calls of the other. The stubs do not check this; the caller has to keep the
// two apart.
uint32_t vesk_SW_Hmac_Init(vesk_SW_hash_ctx **out, uint32_t hash) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hmac_Init ? ops->vesk_SW_Hmac_Init(out, hash) : 1u;
}

uint32_t vesk_SW_Hmac_Update(vesk_SW_hash_ctx *h, const vesk_iovec *in, uint32_t count) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hmac_Update ? ops->vesk_SW_Hmac_Update(h, in, count) : 1u;
}

uint32_t vesk_SW_Hmac_Final(vesk_SW_hash_ctx *h, vesk_SW_iovec_list *out) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hmac_Final ? ops->vesk_SW_Hmac_Final(h, out) : 1u;
}

uint32_t vesk_SW_Hmac_DeInit(vesk_SW_hash_ctx **h) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hmac_DeInit ? ops->vesk_SW_Hmac_DeInit(h) : 1u;
}

// The single call form needs no context from the caller. It depends on its own slot: if that is
// empty the answer is 1, and the stub does not build the result from the separate init, update and
// final calls.
uint32_t vesk_SW_Hmac(const void *key, uint32_t key_len, const vesk_iovec *in, uint32_t count, vesk_SW_iovec_list *out,
                      uint32_t hash) {
    const basalt_hash_ops *ops = hash_ops();
    return ops && ops->vesk_SW_Hmac ? ops->vesk_SW_Hmac(key, key_len, in, count, out, hash) : 1u;
}

/* H: des_ops */

uint32_t vesk_SW_DES_Init(vesk_SW_des_ctx **out, uint32_t alg) {
    const basalt_des_ops *ops = des_ops();
    return ops && ops->vesk_SW_DES_Init ? ops->vesk_SW_DES_Init(out, alg) : 1u;
}

uint32_t vesk_SW_DES_DeInit(vesk_SW_des_ctx **ctx) {
    const basalt_des_ops *ops = des_ops();
    return ops && ops->vesk_SW_DES_DeInit ? ops->vesk_SW_DES_DeInit(ctx) : 1u;
}

// Has the same input and output shape as vesk_SW_CipherData but goes through des_ops and a
// different context type, so the DES calls can be absent while the other ciphers work, and the
// reverse.
uint32_t vesk_SW_DES_CipherData(vesk_SW_des_ctx *ctx, const vesk_iovec *in, uint32_t in_count,
                                vesk_SW_iovec_list *out) {
    const basalt_des_ops *ops = des_ops();
    return ops && ops->vesk_SW_DES_CipherData ? ops->vesk_SW_DES_CipherData(ctx, in, in_count, out) : 1u;
}

uint32_t vesk_SW_DES_SetParam(vesk_SW_des_ctx *ctx, uint32_t id, const void *value, uint32_t len) {
    const basalt_des_ops *ops = des_ops();
    return ops && ops->vesk_SW_DES_SetParam ? ops->vesk_SW_DES_SetParam(ctx, id, value, len) : 1u;
}

/* Each stub has exactly its slot's type: a stub that drifts from its slot in
 * basalt/slots.h stops the build here. The empty positions have no slot type,
 * and D2 has no stub (vesk_log_printf formats for it). */
#define VESK_STUB_HAS_SLOT_TYPE(name) \
    static_assert(std::is_same<decltype(&name), basalt_slot_##name>::value, #name ": the stub's type differs from its slot's")

/* B */
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_BIGINT_read_unsigned_bin);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_BIGINT_read_radix);
/* C */
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_RSA_pkcs8_parse);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_RSA_keypair_generate);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_RSA_sign);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_RSA_verify);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_RSA_encrypt);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_RSA_decrypt);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_BIGINT_init);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_BIGINT_free);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_BIGINT_unsigned_bin_size);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_RSA_exptmod);
/* D */
VESK_STUB_HAS_SLOT_TYPE(vesk_kdf);
VESK_STUB_HAS_SLOT_TYPE(open);
VESK_STUB_HAS_SLOT_TYPE(read);
VESK_STUB_HAS_SLOT_TYPE(write);
VESK_STUB_HAS_SLOT_TYPE(close);
VESK_STUB_HAS_SLOT_TYPE(lstat);
VESK_STUB_HAS_SLOT_TYPE(mkdir);
VESK_STUB_HAS_SLOT_TYPE(frename);
VESK_STUB_HAS_SLOT_TYPE(opendir);
VESK_STUB_HAS_SLOT_TYPE(readdir);
VESK_STUB_HAS_SLOT_TYPE(rmdir);
VESK_STUB_HAS_SLOT_TYPE(testdir);
VESK_STUB_HAS_SLOT_TYPE(unlink);
VESK_STUB_HAS_SLOT_TYPE(file_get_partition_free_size);
VESK_STUB_HAS_SLOT_TYPE(fstat);
VESK_STUB_HAS_SLOT_TYPE(lseek);
VESK_STUB_HAS_SLOT_TYPE(vesk_time_get_date_time);
VESK_STUB_HAS_SLOT_TYPE(vesk_time_get_current);
VESK_STUB_HAS_SLOT_TYPE(vesk_time_is_leap_year);
VESK_STUB_HAS_SLOT_TYPE(remove);
VESK_STUB_HAS_SLOT_TYPE(telldir);
VESK_STUB_HAS_SLOT_TYPE(fsync);
VESK_STUB_HAS_SLOT_TYPE(openat);
VESK_STUB_HAS_SLOT_TYPE(unlinkat);
VESK_STUB_HAS_SLOT_TYPE(fcntl);
VESK_STUB_HAS_SLOT_TYPE(creat);
VESK_STUB_HAS_SLOT_TYPE(file_dir_chown_chmod);
VESK_STUB_HAS_SLOT_TYPE(get_error_number);
VESK_STUB_HAS_SLOT_TYPE(vesk_log_set_mask);
VESK_STUB_HAS_SLOT_TYPE(vesk_log_get_mask);
/* E */
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECC_keypair_generate);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECC_ECDH_shared_key_derive);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECC_ECDSA_sign);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECC_ECDSA_verify);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECC_binary_to_bigval);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECC_random_bit_flip);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECC_point_on_curve);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECC_get_random);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_init);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_ECDSA_sign);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_ECDSA_verify);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_ECDH_shared_key_derive);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_keypair_generate);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_pubkey_from_privkey);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_binary_to_bigval);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_bigval_to_binary);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_bigval_less_than);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_string_to_bigval);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECIES_init);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_ECIES_encrypt_decrypt);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_GENERIC_ECC_deinit);
/* F */
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Cipher_Init);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Cipher_DeInit);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_CipherData);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Cipher_SetParam);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Cipher_GetParam);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_AE_UpdateAAD);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_AE_UpdateData);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_AE_FinalData);
/* G */
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hash_Init);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hash_Reset);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hash_Update);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hash_Final);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hash_DeInit);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hash_SetParam);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hmac_Init);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hmac_Update);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hmac_Final);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hmac_DeInit);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_Hmac);
/* H */
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_DES_Init);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_DES_DeInit);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_DES_CipherData);
VESK_STUB_HAS_SLOT_TYPE(vesk_SW_DES_SetParam);

#undef VESK_STUB_HAS_SLOT_TYPE
