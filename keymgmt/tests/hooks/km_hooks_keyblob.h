/*
 * Test hooks 0x7E04xxxx (km_hooks_keyblob.cpp): key derivation and key
 * blobs reached directly. Request and answer framing as in
 * km_hooks_crypto.h: the id, then u32/u64 words and blobs (u32 length, then
 * the bytes); the answer holds the heap bytes in use before (4) and after
 * (8) the piece ran, then the hook's words and bytes from 12.
 *
 * Application values: u32 flags (bit 0 application id given, bit 1
 * application data given), blob id, blob data; a value not given is not
 * set in the operation at all.
 */
#ifndef KM_HOOKS_KEYBLOB_H
#define KM_HOOKS_KEYBLOB_H

#include <stdint.h>

enum km_hooks_keyblob_id : uint32_t {
    /* u32 type, u32 out length -> i32 result, out bytes */
    KM_HOOK_DERIVED_KEY = 0x7E040001,
    /* u32 iterate, u32 out length, blob input -> i32 result, out bytes */
    KM_HOOK_DEVICE_BOUND_KEY = 0x7E040002,
    /* u64 prefix, u32 out length, blob data -> i32 result, out bytes */
    KM_HOOK_GK_KEY = 0x7E040003,
    /* u32 mode, blob identifier, blob digest (its length is the digest
     * length) -> i32 result, digest bytes */
    KM_HOOK_DEVICE_ID_HMAC = 0x7E040004,
    /* u32 direction, u64 key id, application values, blob IV, blob tag,
     * blob data; the operation holds the current root of trust ->
     * i32 result, tag bytes, data bytes */
    KM_HOOK_BLOB_CRYPT = 0x7E040005,
    /* u32 decrypt, u32 check, blob key blob, application values; root of
     * trust as the parsers copy it -> i32 result, 319 bytes of the parsed
     * parameters packed again, u32 material length, material bytes */
    KM_HOOK_BLOB_READ = 0x7E040006,
    /* u32 blob offset, u32 response length, blob parameter header (319
     * bytes, read back with the blob reader's rules), blob material,
     * application values -> i32 result, u32 end offset, u32 blob length,
     * the response bytes */
    KM_HOOK_BLOB_WRITE = 0x7E040007,
    /* u32 mode, blob data, blob mac -> i32 result, mac bytes */
    KM_HOOK_BLOB_MAC = 0x7E040008,
};

enum {
    KM_HOOK_APP_ID = 1,
    KM_HOOK_APP_DATA = 2,
};

#endif
