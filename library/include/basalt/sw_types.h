/*
 * Records, identifiers and result codes of the library's software crypto
 * service: what the slots of the RSA, big-number, curve, cipher, hash and DES
 * records take and return. The callers' records here cross the image
 * boundary, so every size and offset that both sides rely on is pinned below.
 *
 * Naming: entries read vesk_SW_<family>_<verb>; constants SW_<family>_<kind>_<name>;
 * records shared with callers vesk_<thing>; the P-256 records p256_<thing>; the
 * generic curve code's own records ostra_<thing>.
 *
 * Library-owned contexts (cipher, DES, hash state) are opaque to callers.
 */
#ifndef BASALT_SW_TYPES_H
#define BASALT_SW_TYPES_H

#include "basalt/types.h"

VESK_BEGIN_C

/* Result codes of the cipher, DES, hash, HMAC, curve and PKCS#8 calls. */
enum {
    SW_CRYPTO_SUCCESS = 0,
    SW_CRYPTO_FAILURE = 1,
    SW_CRYPTO_ERR_UNSUPPORTED = 4,
    SW_CRYPTO_ERR_NO_MEMORY = 15,
    SW_CRYPTO_ERR_INVALID_ARG = 16,
    SW_CRYPTO_ERR_BUFFER_TOO_SMALL = 17,
    SW_CRYPTO_ERR_MALFORMED = 20,
    SW_CRYPTO_ERR_OPERATION_FAILED = 21,
};

/* Result codes of the RSA and big-number calls. VERIFY_MISMATCH and
 * MSG_TOO_LONG stay inside the padding layer. */
enum {
    SW_RSA_SUCCESS = 0,
    SW_RSA_FAILURE = 1,
    SW_RSA_ERR_SIZE = 4,
    SW_RSA_ERR_NO_MEMORY = 5,
    SW_RSA_ERR_INVALID_ARG = 6,
    SW_RSA_ERR_UNSUPPORTED = 8,
    SW_RSA_ERR_VERIFY_MISMATCH = 4096,
    SW_RSA_ERR_INPUT_LENGTH = 4098,
    SW_RSA_ERR_MSG_TOO_LONG = 4100,
};

/* RSA paddings. Encryption takes PKCS1_ENC, OAEP, NONE; signing takes
 * PKCS1_SIGN, PSS, NONE, PSS_AUTO_SALT. */
enum {
    SW_RSA_PAD_PKCS1_SIGN = 1,
    SW_RSA_PAD_PKCS1_ENC = 2,
    SW_RSA_PAD_OAEP = 3,
    SW_RSA_PAD_PSS = 4,
    SW_RSA_PAD_NONE = 5,
    SW_RSA_PAD_PSS_AUTO_SALT = 6,
};

/* Modes of vesk_SW_RSA_exptmod. */
enum {
    SW_RSA_MODE_PUBLIC = 0,
    SW_RSA_MODE_PRIVATE = 1,
};

/* Hash identifiers. NONE is only for RSA signature padding. */
enum {
    SW_HASH_ALG_NONE = 1,
    SW_HASH_ALG_SHA1 = 2,
    SW_HASH_ALG_SHA256 = 3,
    SW_HASH_ALG_SHA224 = 4,
    SW_HASH_ALG_SHA384 = 5,
    SW_HASH_ALG_SHA512 = 6,
    SW_HASH_ALG_MD5 = 7,
};

enum {
    SW_HASH_PARAM_HMAC_KEY = 3,
};

/* Cipher algorithms, directions, modes and parameters (DES shares the
 * directions, the first two modes and the first four parameters). */
enum {
    SW_CIPHER_ALG_AES128 = 0,
    SW_CIPHER_ALG_AES256 = 1,
    SW_CIPHER_ALG_AES192 = 2,
};

enum {
    SW_CIPHER_DIR_ENCRYPT = 0,
    SW_CIPHER_DIR_DECRYPT = 1,
};

enum {
    SW_CIPHER_MODE_ECB = 0,
    SW_CIPHER_MODE_CBC = 1,
    SW_CIPHER_MODE_CTR = 2,
    SW_CIPHER_MODE_GCM = 3,
    SW_CIPHER_MODE_CCM = 4,
    SW_CIPHER_MODE_CBC_CTS = 5,
};

enum {
    SW_CIPHER_PARAM_DIRECTION = 1,
    SW_CIPHER_PARAM_KEY = 2,
    SW_CIPHER_PARAM_IV = 3,
    SW_CIPHER_PARAM_MODE = 4,
    SW_CIPHER_PARAM_AAD = 8,
    SW_CIPHER_PARAM_TAG = 9,
    SW_CIPHER_PARAM_NONCE = 16,
    SW_CIPHER_PARAM_PAYLOAD_LEN = 17,
};

enum {
    SW_DES_ALG_DES = 0,
    SW_DES_ALG_3DES = 1,
};

/* Data descriptors: inputs are a vesk_iovec pointer plus a count, outputs a
 * list; every count must be 1. */
typedef struct vesk_iovec {
    void *data;
    uint32_t len;
} vesk_iovec;

typedef struct vesk_SW_iovec_list {
    vesk_iovec *iov;
    uint32_t count;
} vesk_SW_iovec_list;

typedef struct vesk_SW_cipher_ctx vesk_SW_cipher_ctx;
typedef struct vesk_SW_des_ctx vesk_SW_des_ctx;
typedef struct vesk_SW_hash_state vesk_SW_hash_state;

/* Hash and HMAC handle; state is NULL once a final (or a refused update or
 * final) has released it. */
typedef struct vesk_SW_hash_ctx {
    uint32_t hash;
    vesk_SW_hash_state *state;
} vesk_SW_hash_ctx;

/* Big number: magnitude least significant word first, no pointers inside. */
#define VESK_BIGINT_LIMBS 129u

typedef struct vesk_bigint {
    uint32_t limbs[VESK_BIGINT_LIMBS];
    int32_t used; /* 0..129 */
    uint32_t sign; /* 1 negative */
} vesk_bigint;

/* RSA key types (2 is accepted as private too). Generation leaves GENERATED
 * or GENERATED_CRT behind; the caller sets PUBLIC or PRIVATE before using
 * the key. */
enum {
    VESK_RSA_KEY_PUBLIC = 0,
    VESK_RSA_KEY_PRIVATE = 1,
    VESK_RSA_KEY_GENERATED = 3,
    VESK_RSA_KEY_GENERATED_CRT = 4,
};

/* The caller's key: the library reads and fills it, never allocates or
 * frees it or its numbers. */
typedef struct vesk_rsa_key {
    uint32_t type;
    uint32_t bits;
    vesk_bigint *e;
    vesk_bigint *d;
    vesk_bigint *n;
    vesk_bigint *p;
    vesk_bigint *q;
    vesk_bigint *qInv;
    vesk_bigint *dP;
    vesk_bigint *dQ;
} vesk_rsa_key;

/* hash is an OAEP identifier (2..11: label hash and MGF1 hash). */
typedef struct vesk_rsa_oaep_params {
    uint32_t hash;
    const uint8_t *label; /* NULL: empty label */
    uint32_t label_len;
} vesk_rsa_oaep_params;

typedef struct vesk_rsa_pss_params {
    uint32_t hash;
    uint32_t salt_len;
} vesk_rsa_pss_params;

/* PKCS#8 parse result: every pointer points into the caller's DER buffer.
 * kind 0 RSA (first field names), 1 EC (second field names). */
enum {
    VESK_PKCS8_KIND_RSA = 0,
    VESK_PKCS8_KIND_EC = 1,
};

typedef struct vesk_pkcs8_key {
    uint8_t version;
    uint32_t kind;
    uint8_t key_version;
    union {
        uint16_t n_len;
        uint16_t priv_len;
    };
    union {
        const uint8_t *n;
        const uint8_t *priv;
    };
    union {
        uint16_t e_len;
        uint16_t x_len;
    };
    union {
        const uint8_t *e;
        const uint8_t *x;
    };
    union {
        uint16_t d_len;
        uint16_t y_len;
    };
    union {
        const uint8_t *d;
        const uint8_t *y;
    };
    union {
        uint16_t p_len;
        uint8_t point_format; /* 4 when a point is present */
    };
    uint16_t curve; /* 7: prime256v1 */
    const uint8_t *p;
    uint16_t q_len;
    const uint8_t *q;
    uint16_t dP_len;
    const uint8_t *dP;
    uint16_t dQ_len;
    const uint8_t *dQ;
    uint16_t qInv_len;
    const uint8_t *qInv;
} vesk_pkcs8_key;

/* P-256: 9 words, least significant first; word 8 is the signed sign and
 * overflow word (0 for canonical values). */
typedef struct p256_elem {
    uint32_t w[9];
} p256_elem;

typedef struct p256_affine {
    p256_elem x;
    p256_elem y;
    uint32_t infinity; /* non-zero: the point at infinity */
} p256_affine;

typedef struct p256_signature {
    p256_elem r;
    p256_elem s;
} p256_signature;

/* Generic curves: every value is 18 limbs, least significant first. */
#define VESK_ECC_LIMBS 18u
#define VESK_ECC_POINT_INFINITY 0x40u

typedef struct vesk_ecc_bigval {
    uint32_t limbs[VESK_ECC_LIMBS];
} vesk_ecc_bigval;

typedef struct vesk_ecc_point {
    vesk_ecc_bigval x;
    vesk_ecc_bigval y;
    uint32_t flags;
} vesk_ecc_point;

typedef struct vesk_ecc_signature {
    vesk_ecc_bigval r;
    vesk_ecc_bigval s;
} vesk_ecc_signature;

/* Value type codes of the byte conversions: 7 a digest; on output 0-4 size
 * the value like p, 5-9 like n. */
#define VESK_ECC_VALUE_DIGEST 7u

/* ECIES choices: curve 0 P-224 .. 3 P-521; kdf 1 HKDF-SHA-256, 2..5 counter
 * KDFs; mac 1 MD5 .. 6 SHA-512; aes 0 AES-128, 1 AES-192, 2 AES-256. */
typedef struct vesk_ecies_desc {
    uint32_t curve;
    uint32_t kdf;
    uint32_t mac;
    uint32_t aes;
} vesk_ecies_desc;

enum {
    VESK_ECIES_OP_ENCRYPT = 0,
    VESK_ECIES_OP_DECRYPT = 1,
};

/* A modulus and the three buffers it is bound to. The reciprocal is 8-byte
 * aligned in both builds so the curve context keeps one layout per word
 * size. */
typedef struct ostra_modulus {
    uint32_t flags;
    uintptr_t capacity; /* limbs the buffers hold, at most 513 */
    uintptr_t limbs;    /* L, limbs in use */
    uintptr_t bits;
    uint32_t *m;
    uint32_t *r;  /* R mod m, R = 2^(32 L) */
    uint32_t *r2; /* R^2 mod m */
    uint32_t mont;  /* inverse of limb 0 modulo 2^32 */
    uint32_t shift; /* bits - 32 L + 56 */
    alignas(8) uint64_t reciprocal;
} ostra_modulus;

/* Projective point in Montgomery form. */
#define OSTRA_POINT_INFINITY 0x40u
#define OSTRA_POINT_Z_ONE 0x20u
#define OSTRA_POINT_Y_DERIVED 0x04u

typedef struct ostra_point {
    uint32_t X[VESK_ECC_LIMBS];
    uint32_t Y[VESK_ECC_LIMBS];
    uint32_t Z[VESK_ECC_LIMBS];
    uint32_t flags;
} ostra_point;

/* Curve context in caller memory; everything before the ECIES descriptor is
 * cleared when a curve is loaded. */
typedef struct vesk_ecc_ctx {
    uint32_t state; /* 1 once the moduli are bound */
    ostra_modulus p_mod;
    uint32_t p[VESK_ECC_LIMBS];
    uint32_t p_r[VESK_ECC_LIMBS];
    uint32_t p_r2[VESK_ECC_LIMBS];
    ostra_modulus n_mod;
    uint32_t n[VESK_ECC_LIMBS];
    uint32_t n_r[VESK_ECC_LIMBS];
    uint32_t n_r2[VESK_ECC_LIMBS];
    uint32_t a[VESK_ECC_LIMBS];
    uint32_t b[VESK_ECC_LIMBS];
    uint32_t a_mont[VESK_ECC_LIMBS];
    uint32_t b_mont[VESK_ECC_LIMBS];
    vesk_ecc_point g;
    ostra_point g_mont;
    uint32_t sqrt_c[VESK_ECC_LIMBS]; /* Tonelli-Shanks constant; 0 when p = 3 mod 4 */
    alignas(8) uint64_t cofactor;
    vesk_ecies_desc ecies;
} vesk_ecc_ctx;

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(vesk_bigint) == 524, "vesk_bigint is 524 bytes");
static_assert(offsetof(vesk_bigint, used) == 516 && offsetof(vesk_bigint, sign) == 520, "vesk_bigint fields");
static_assert(sizeof(vesk_rsa_pss_params) == 8 && offsetof(vesk_rsa_pss_params, salt_len) == 4, "pss params");
static_assert(sizeof(p256_elem) == 36 && sizeof(p256_affine) == 76 && sizeof(p256_signature) == 72, "P-256 records");
static_assert(sizeof(vesk_ecc_bigval) == 72, "vesk_ecc_bigval is 72 bytes");
static_assert(offsetof(vesk_ecc_point, y) == 72 && offsetof(vesk_ecc_point, flags) == 144, "vesk_ecc_point fields");
static_assert(sizeof(vesk_ecc_point) == 148, "vesk_ecc_point is 148 bytes");
static_assert(sizeof(vesk_ecc_signature) == 144 && offsetof(vesk_ecc_signature, s) == 72, "vesk_ecc_signature");
static_assert(sizeof(vesk_ecies_desc) == 16, "vesk_ecies_desc is 16 bytes");
static_assert(sizeof(ostra_point) == 55 * 4, "ostra_point is 55 words");
static_assert(offsetof(vesk_ecc_ctx, ecies) + sizeof(vesk_ecies_desc) == sizeof(vesk_ecc_ctx), "descriptor last");
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vesk_iovec) == 8 && sizeof(vesk_SW_iovec_list) == 8, "iovec records (32-bit)");
static_assert(sizeof(vesk_SW_hash_ctx) == 8, "vesk_SW_hash_ctx (32-bit)");
static_assert(sizeof(vesk_rsa_key) == 40, "vesk_rsa_key is 40 bytes (32-bit)");
static_assert(offsetof(vesk_rsa_key, d) == 12 && offsetof(vesk_rsa_key, dQ) == 36, "vesk_rsa_key fields (32-bit)");
static_assert(sizeof(vesk_rsa_oaep_params) == 12 && offsetof(vesk_rsa_oaep_params, label) == 4 &&
                  offsetof(vesk_rsa_oaep_params, label_len) == 8,
              "oaep params (32-bit)");
static_assert(sizeof(vesk_pkcs8_key) == 72, "vesk_pkcs8_key is 72 bytes (32-bit)");
static_assert(offsetof(vesk_pkcs8_key, n_len) == 10 && offsetof(vesk_pkcs8_key, n) == 12 &&
                  offsetof(vesk_pkcs8_key, e_len) == 16 && offsetof(vesk_pkcs8_key, e) == 20 &&
                  offsetof(vesk_pkcs8_key, d_len) == 24 && offsetof(vesk_pkcs8_key, d) == 28 &&
                  offsetof(vesk_pkcs8_key, p_len) == 32 && offsetof(vesk_pkcs8_key, curve) == 34 &&
                  offsetof(vesk_pkcs8_key, p) == 36 && offsetof(vesk_pkcs8_key, q_len) == 40 &&
                  offsetof(vesk_pkcs8_key, q) == 44 && offsetof(vesk_pkcs8_key, dP_len) == 48 &&
                  offsetof(vesk_pkcs8_key, dP) == 52 && offsetof(vesk_pkcs8_key, dQ_len) == 56 &&
                  offsetof(vesk_pkcs8_key, dQ) == 60 && offsetof(vesk_pkcs8_key, qInv_len) == 64 &&
                  offsetof(vesk_pkcs8_key, qInv) == 68,
              "vesk_pkcs8_key fields (32-bit)");
static_assert(sizeof(vesk_ecc_ctx) == 1288, "vesk_ecc_ctx is 1288 bytes (32-bit)");
#else
static_assert(sizeof(vesk_iovec) == 16 && sizeof(vesk_SW_iovec_list) == 16, "iovec records (64-bit)");
static_assert(sizeof(vesk_SW_hash_ctx) == 16, "vesk_SW_hash_ctx (64-bit)");
static_assert(sizeof(vesk_rsa_key) == 72, "vesk_rsa_key is 72 bytes (64-bit)");
static_assert(offsetof(vesk_rsa_key, d) == 16 && offsetof(vesk_rsa_key, dQ) == 64, "vesk_rsa_key fields (64-bit)");
static_assert(sizeof(vesk_rsa_oaep_params) == 24 && offsetof(vesk_rsa_oaep_params, label) == 8 &&
                  offsetof(vesk_rsa_oaep_params, label_len) == 16,
              "oaep params (64-bit)");
static_assert(sizeof(vesk_pkcs8_key) == 136, "vesk_pkcs8_key is 136 bytes (64-bit)");
static_assert(offsetof(vesk_pkcs8_key, n_len) == 10 && offsetof(vesk_pkcs8_key, n) == 16 &&
                  offsetof(vesk_pkcs8_key, e_len) == 24 && offsetof(vesk_pkcs8_key, e) == 32 &&
                  offsetof(vesk_pkcs8_key, d_len) == 40 && offsetof(vesk_pkcs8_key, d) == 48 &&
                  offsetof(vesk_pkcs8_key, p_len) == 56 && offsetof(vesk_pkcs8_key, curve) == 58 &&
                  offsetof(vesk_pkcs8_key, p) == 64 && offsetof(vesk_pkcs8_key, q_len) == 72 &&
                  offsetof(vesk_pkcs8_key, q) == 80 && offsetof(vesk_pkcs8_key, dP_len) == 88 &&
                  offsetof(vesk_pkcs8_key, dP) == 96 && offsetof(vesk_pkcs8_key, dQ_len) == 104 &&
                  offsetof(vesk_pkcs8_key, dQ) == 112 && offsetof(vesk_pkcs8_key, qInv_len) == 120 &&
                  offsetof(vesk_pkcs8_key, qInv) == 128,
              "vesk_pkcs8_key fields (64-bit)");
static_assert(sizeof(vesk_ecc_ctx) == 1336, "vesk_ecc_ctx is 1336 bytes (64-bit)");
#endif
#endif

#endif
