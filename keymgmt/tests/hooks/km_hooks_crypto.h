/*
 * Test hooks 0x7E03xxxx (km_hooks_crypto.cpp): the crypto adapter and
 * the device and boot state, reached directly. Shared by the hooks and the
 * tests that read their answers.
 *
 * Request: the hook id, then arguments in order: u32 and u64 little-endian
 * words, and blobs as a u32 length followed by that many bytes.
 * Answer (the hook itself answers 0, so the dispatcher keeps it):
 *
 *   4   u32 heap bytes in use before the piece ran
 *   8   u32 heap bytes in use after it (and after the hook freed its own)
 *   12  the hook's words and bytes, as listed
 *
 * A request too short for its arguments answers -21 and nothing else.
 */
#ifndef KM_HOOKS_CRYPTO_H
#define KM_HOOKS_CRYPTO_H

#include <stdint.h>

enum km_hooks_crypto_id : uint32_t {
    /* u32 digest, u32 out length, blob data -> i32 result, out bytes */
    KM_HOOK_HASH = 0x7E030001,
    /* u32 digest, u32 out length, blob key, blob data -> i32 result, out bytes */
    KM_HOOK_HMAC = 0x7E030002,
    /* u32 direction, blob key, blob IV, blob tag (its length is the tag
     * length), blob data -> i32 result, tag bytes, data bytes */
    KM_HOOK_KEYBLOB = 0x7E030003,
    /* u32 out length, blob input -> i32 result, out bytes */
    KM_HOOK_DEVICE_KDF = 0x7E030004,
    /* u32 out length, blob key (empty: none), blob label, blob context ->
     * i32 result, out bytes */
    KM_HOOK_PLATFORM_KDF = 0x7E030005,
    /* -> i32 result of km_get_root_of_trust, u32 patch level, u32 OS
     * version, 76 record bytes, 48 boot-state bytes, u32 root-of-trust set,
     * u32 boot state set */
    KM_HOOK_ROOT_OF_TRUST = 0x7E030006,
    /* blob data -> i32 result, u32 new length, the padded bytes */
    KM_HOOK_PKCS7_PAD = 0x7E030007,
    /* blob data -> i32 result, u32 new length */
    KM_HOOK_PKCS7_UNPAD = 0x7E030008,
    /* u64 v, u32 w -> u64 km_to_be64(v), u32 km_to_be32(w), u64
     * km_from_be64(v), u32 km_from_be32(w) */
    KM_HOOK_BYTE_ORDER = 0x7E030009,
    /* u32 digest, u32 out length, u32 flags, u32 n, n blobs -> i32 init,
     * i32 updates (first failure or 0), i32 finish, u32 handle cleared,
     * out bytes */
    KM_HOOK_OP_HASH = 0x7E03000A,
    /* u32 digest, u32 out length, u32 flags, blob key, u32 n, n blobs ->
     * as KM_HOOK_OP_HASH */
    KM_HOOK_OP_HMAC = 0x7E03000B,
    /* u32 key bits, u32 block mode, u32 direction, blob key, blob IV, blob
     * AAD, blob tag, blob data -> KM_HOOK_AES_STEPS i32 step results (0
     * for a step not run), u32 AE-data flag, u32 handle cleared, data
     * bytes, 16 tag bytes */
    KM_HOOK_OP_AES = 0x7E03000C,
    /* u32 n -> u32 bytes delivered */
    KM_HOOK_RANDOM = 0x7E03000D,
    /* u32 wire patch level, u32 wire OS version, u32 colour -> the three
     * converted values */
    KM_HOOK_BOOT_CONVERSIONS = 0x7E03000E,
};

/* Flags of the operation-bound hash and HMAC hooks. */
enum {
    KM_HOOK_OP_ABORT = 1,       /* free instead of finish */
    KM_HOOK_OP_BAD_UPDATE = 2,  /* one more update with no data pointer */
};

/* Step results of KM_HOOK_OP_AES, in order. */
enum {
    KM_HOOK_AES_INIT,
    KM_HOOK_AES_DIRECTION,
    KM_HOOK_AES_MODE,
    KM_HOOK_AES_KEY,
    KM_HOOK_AES_IV,
    KM_HOOK_AES_AAD,
    KM_HOOK_AES_SET_TAG,
    KM_HOOK_AES_DATA,
    KM_HOOK_AES_FINAL,
    KM_HOOK_AES_GET_TAG,
    KM_HOOK_AES_DEINIT,
    KM_HOOK_AES_STEPS
};

#endif
