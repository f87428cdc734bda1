/*
 * Test hooks 0x7E05xxxx (hooks/km_hooks_asym.cpp): the DER codec, the X.509
 * writer and parser, the RSA and EC material checks and the big-number
 * steps reached directly, a scan of tessera's heap arena, and an allocator
 * that fails on request. Request and answer framing as in km_hooks_crypto.h:
 * the id, then u32/u64 words and blobs (u32 length, then the bytes); the
 * answer holds the heap bytes in use before (4) and after (8) the piece
 * ran, then the hook's words and bytes from 12.
 */
#ifndef KM_HOOKS_ASYM_H
#define KM_HOOKS_ASYM_H

#include <stdint.h>

enum km_hooks_asym_id : uint32_t {
    /* u32 n, n writer steps (KM_HOOK_DER_*) -> i32 size-pass result, u32
     * size-pass total, i32 result of a pass into total - 1 bytes (when the
     * total is not 0), i32 der_encode_alloc result, u32 writer error, u32
     * length, the bytes */
    KM_HOOK_DER_WRITE = 0x7E050001,
    /* blob buffer, u32 n, n reader steps (KM_HOOK_DER_READ_*) -> per step
     * its words, then u32 position and u32 end */
    KM_HOOK_DER_READ = 0x7E050002,
    /* the certificate steps, see KM_HOOK_X509_* -> i32 result, u32 length,
     * the certificate */
    KM_HOOK_X509_CERT = 0x7E050003,
    /* blob certificate -> u32 parsed, u64 version, spans (u32 offset, u32
     * length) of serial, signature algorithm, issuer, validity, subject, key
     * info, u32 extensions present, span of extensions, span of the outer
     * algorithm, u32 unused bits, span of the signature, u32 issuer RDNs,
     * u32 subject RDNs, i32 readDN of the subject, u32 commonName found,
     * span of its value */
    KM_HOOK_X509_PARSE = 0x7E050004,
    /* blob key info fields: u32 key type, blob algorithm OID, u32 has
     * parameters, blob parameter OID, blob first, blob second -> i32 result,
     * u32 length, the SubjectPublicKeyInfo */
    KM_HOOK_X509_SPKI = 0x7E050005,
    /* u32 major, u32 minor, u32 key size, blob material -> i32 material
     * check, u32 rsa_crt_available */
    KM_HOOK_RSA_MATERIAL = 0x7E050006,
    /* blob material -> i32 view result, u32 curve bits, u32 length */
    KM_HOOK_EC_MATERIAL = 0x7E050007,
    /* blob message, blob modulus -> i32 km2_util_check_msg_gt_modulus */
    KM_HOOK_MSG_BELOW_MODULUS = 0x7E050008,
    /* blob big-endian number, u32 capacity -> i32 result, u32 length, the
     * bytes of km2_bigint_to_be_bytes */
    KM_HOOK_BIGINT_BYTES = 0x7E050009,
    /* blob pattern -> u32 times the pattern stands in the heap arena */
    KM_HOOK_HEAP_SCAN = 0x7E05000A,
    /* u32 n: the n-th heap allocation from now on fails (0xFFFFFFFF: none)
     * -> u32 allocations since the last arming, u32 whether the failure
     * happened. Armed until the next call. */
    KM_HOOK_ALLOC_FAIL = 0x7E05000B,
};

/* DER writer steps. */
enum {
    KM_HOOK_DER_PRIMITIVE = 1, /* u32 identifier, blob */
    KM_HOOK_DER_RAW,           /* blob */
    KM_HOOK_DER_BOOLEAN,       /* u32 flag */
    KM_HOOK_DER_INT64,         /* u64 */
    KM_HOOK_DER_UINT64,        /* u64 */
    KM_HOOK_DER_INTEGER_BYTES, /* blob */
    KM_HOOK_DER_BIT_STRING,    /* u32 unused bits, blob */
    KM_HOOK_DER_TIME,          /* u32 form (0 chosen, 1 UTC, 2 generalized), six u32: Y M D h m s */
    KM_HOOK_DER_BEGIN,         /* u32 class octet, u32 number */
    KM_HOOK_DER_END,
    KM_HOOK_DER_IMPLICIT,      /* u32 class octet, u32 number */
};

/* DER reader steps and their answer words. Spans answer u32 offset from
 * the buffer (0xFFFFFFFF for none) and u32 length. */
enum {
    KM_HOOK_DER_READ_BYTE = 1,     /* u32 fallback -> u32 */
    KM_HOOK_DER_READ_TAG,          /* -> u32 */
    KM_HOOK_DER_READ_LENGTH,       /* -> u32 */
    KM_HOOK_DER_READ_EXPECT,       /* u32 identifier, u32 number -> u32 */
    KM_HOOK_DER_READ_ELEMENT,      /* u32 identifier -> span */
    KM_HOOK_DER_READ_SPAN,         /* u32 offset, u32 length -> span */
    KM_HOOK_DER_READ_ENTER,        /* u32 identifier, u32 number -> u32 saved end */
    KM_HOOK_DER_READ_LEAVE,        /* u32 saved end (past the buffer: refused as malformed) */
    KM_HOOK_DER_READ_IMPLICIT,     /* u32 class octet, u32 number */
    KM_HOOK_DER_READ_INT64,        /* -> u64 */
    KM_HOOK_DER_READ_UINT_BE,      /* u32 count -> u64 */
    KM_HOOK_DER_READ_BIT_STRING,   /* -> u32 unused bits, span */
    KM_HOOK_DER_READ_DIGITS,       /* u32 count -> u32 */
    KM_HOOK_DER_READ_ANY,          /* -> span */
    KM_HOOK_DER_READ_BOOLEAN,      /* -> u32 */
    KM_HOOK_DER_READ_NULL,
    KM_HOOK_DER_READ_INTEGER_BYTES, /* -> span */
    KM_HOOK_DER_READ_SET,          /* -> span */
    KM_HOOK_DER_READ_TIME,         /* -> six u32 */
    KM_HOOK_DER_READ_MARK,         /* keeps the reader's state */
    KM_HOOK_DER_READ_RESTORE,      /* back to the kept state */
};

/* KM_HOOK_X509_CERT request, in order:
 *   u32 algorithm of the attested key (1 RSA, 3 EC), blob attestation-key
 *   image, blob parent certificate, u32 issuer mode, blob subject
 *   commonName, six u32 notBefore, six u32 notAfter, the key info fields
 *   of KM_HOOK_X509_SPKI, u32 key usage (0xFFFFFFFF: none), blob extension
 *   OID, blob extension value (empty OID: none), blob signature algorithm
 *   OID, u32 its flags. */
enum {
    KM_HOOK_ISSUER_COPY = 0,    /* the parent's subject, byte for byte */
    KM_HOOK_ISSUER_REBUILD = 1, /* the parent's subject RDNs read and written again */
};

#endif
