/*
 * Test hooks 0x7E07xxxx (hooks/km_hooks_soter.cpp): SOTER's pieces reached
 * directly. Framing as in km_hooks_asym.h: the id, then u32/u64 words and
 * blobs (u32 length, then the bytes); the answer holds the heap bytes in
 * use before (4) and after (8), then the hook's words and bytes from 12.
 */
#ifndef KM_HOOKS_SOTER_H
#define KM_HOOKS_SOTER_H

#include <stdint.h>

enum km_hooks_soter_id : uint32_t {
    /* u32 copies, blob RSA key material: the ATTK stored as generation
     * stores it, without generating one -> i32 validation result before,
     * i32 store_attk result */
    KM_HOOK_SOTER_STORE_ATTK = 0x7E070001,
    /* u32 alphabet, u32 output size, u32 flags (1 no input buffer, 2 no
     * reason byte, 4 output overlapping the input), blob input -> u32 output
     * returned, u32 reason, the output bytes */
    KM_HOOK_SOTER_BASE64_ENCODE = 0x7E070002,
    /* u32 alphabet, u32 output size, blob input -> u32 length, u32 reason,
     * the output bytes */
    KM_HOOK_SOTER_BASE64_DECODE = 0x7E070003,
    /* u32 writer step (KM_HOOK_JSON_*), its arguments -> u32 text returned,
     * u32 length, the text */
    KM_HOOK_SOTER_JSON = 0x7E070004,
};

enum {
    KM_HOOK_JSON_PRETTY = 1, /* blob text */
    KM_HOOK_JSON_DOUBLE,     /* u64 bits of a double */
    KM_HOOK_JSON_BOOL,       /* u32 */
    KM_HOOK_JSON_ARRAY,      /* u32 n, n blobs: the elements added to json_array_new */
    KM_HOOK_JSON_OBJECT,     /* blob object, blob member: json_object_add */
    KM_HOOK_JSON_INT,        /* u32 value (as i32), u32 quoted */
};

#endif
