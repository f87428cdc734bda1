/*
 * The operation record: the working record of one key command. The request
 * parsers fill it, the key-blob code reads and writes its key context, the
 * algorithm back ends keep their state in it, and after a successful BEGIN
 * the operation-handle table owns it until the operation ends.
 *
 * Ownership: the record comes zero-filled from km_zalloc (no present byte
 * set, no buffer) and is released only by km_operation_free, which wipes and
 * frees every buffer member that is set and then the record itself. Each
 * buffer member holds a heap block of exactly the byte count recorded with
 * it (data_length, key_material_size, the RSA and SOTER record sizes, the
 * overflow capacity; for the tag buffer the MAC length in bits rounded up to
 * bytes). The library handles are not released here: the algorithm's finish
 * or abort releases them.
 *
 * Layout: u64 members are 8-byte aligned as on the device, so the record is
 * 864 bytes in the 32-bit build.
 *
 * Names: members keep the names of the system's log texts
 * (operation->keyblob.teeParams.userAuthType, operation->algCtx.tag.data_length);
 * scalars are km_opt_u32_t / km_opt_u64_t {present, value}, booleans bytes,
 * repeated fields an array with its <name>Count.
 */
#ifndef KM_OPERATION_H
#define KM_OPERATION_H

#include "basalt/sw_types.h"
#include "km_params.h"
#include "basalt/types.h"

VESK_BEGIN_C

typedef uint64_t km_u64_t __attribute__((aligned(8)));

typedef struct km_opt_u32_t {
    uint8_t present;
    uint32_t value;
} km_opt_u32_t;

typedef struct km_opt_u64_t {
    uint8_t present;
    km_u64_t value;
} km_opt_u64_t;

enum {
    KM_MAX_PURPOSES = 5,
    KM_MAX_BLOCK_MODES = 5,
    KM_MAX_DIGESTS = 8,
    KM_MAX_PADDINGS = 8,
    KM_MAX_USER_SECURE_IDS = 5,
    KM_AUTH_TOKEN_SIZE = 69,
    KM_ROOT_OF_TRUST_SIZE = 76,
    KM_DEVICE_ID_KINDS = 8,
};

/* The key's hardware-enforced parameters, in the order of the blob header. */
typedef struct km_tee_params_t {
    uint32_t purpose[KM_MAX_PURPOSES];
    uint32_t purposeCount;
    km_opt_u32_t algorithm;
    km_opt_u32_t keySize;
    uint32_t blockMode[KM_MAX_BLOCK_MODES];
    uint32_t blockModeCount;
    uint32_t digest[KM_MAX_DIGESTS];
    uint32_t digestCount;
    uint32_t padding[KM_MAX_PADDINGS];
    uint32_t paddingCount;
    uint8_t callerNonce;
    km_opt_u32_t minMacLength;
    km_opt_u32_t ecCurve;
    km_opt_u64_t rsaPublicExponent;
    uint8_t includeUniqueId;
    km_opt_u32_t blobUsageRequirements;
    km_opt_u32_t minSecondsBetweenOps;
    km_opt_u32_t maxUsesPerBoot;
    uint8_t allUsers;
    km_u64_t userSecureId[KM_MAX_USER_SECURE_IDS];
    uint32_t userSecureIdCount;
    uint8_t noAuthRequired;
    km_opt_u32_t userAuthType;
    km_opt_u32_t authTimeout; /* milliseconds */
    uint8_t allApplications;
    uint8_t exportable;
    km_opt_u32_t origin;
    uint8_t rollbackResistant;
    km_opt_u32_t osVersion;
    km_opt_u32_t osPatchLevel;
} km_tee_params_t;

/* The key's software-enforced parameters, in the order of the blob header. */
typedef struct km_sw_params_t {
    km_opt_u64_t activeDateTime;
    km_opt_u64_t originationExpireDateTime;
    km_opt_u64_t usageExpireDateTime;
    km_opt_u32_t userId;
    uint8_t allowWhileOnBody;
    km_opt_u64_t creationDateTime;
} km_sw_params_t;

/* The key context: what a key blob carries, with the material in plain. */
typedef struct km_key_context_t {
    uint32_t magic;
    uint32_t magicHigh;
    uint32_t minorVersion;
    uint32_t majorVersion;
    km_u64_t keyId;
    uint32_t teeParamsCount;
    uint32_t swParamsCount;
    km_tee_params_t teeParams;
    km_sw_params_t swParams;
    uint8_t *keyMaterial;
    uint32_t key_material_size;
    uint8_t *soterKey; /* soter_key_record_t, first word SOTR when valid */
    uint32_t soterKeySize;
} km_key_context_t;

/* The algorithm state of one operation. */
typedef struct km_alg_context_t {
    km_opt_u32_t purpose;
    km_opt_u32_t mode;
    km_opt_u32_t padding;
    km_opt_u32_t digest;
    uint8_t *rsaKey;
    uint32_t rsaKeySize;
    km_buffer_t nonce;
    km_buffer_t aad;         /* pending associated data */
    km_buffer_t tag;         /* data_length: MAC length in bits from BEGIN */
    uint8_t aadClosed;       /* 1 once message data reached the AEAD */
    uint8_t *overflowBuf;
    uint32_t overflowBufCapacity;
    uint32_t overflowBufOffset;
    km_buffer_t hash;        /* finished digest, data_length bytes */
    vesk_SW_hash_ctx *hmacCtx;
    vesk_SW_cipher_ctx *cipherCtx;
    vesk_SW_hash_ctx *hashCtx;
} km_alg_context_t;

/* The 76-byte root-of-trust image that enters the per-blob key derivation;
 * unused bytes stay zero. */
typedef struct km_root_of_trust_t {
    uint8_t verifiedBootKey[64]; /* 32 bytes of SHA-256, 32 zero bytes */
    uint32_t verifiedBootKeyLength;
    uint8_t deviceLocked;
    uint8_t reserved[3];
    uint32_t verifiedBootState;
} km_root_of_trust_t;

/* Requested device identifiers, in tag order (brand 710 .. model 717). */
enum km_device_id_kind {
    KM_DEVICE_ID_BRAND = 0,
    KM_DEVICE_ID_DEVICE,
    KM_DEVICE_ID_PRODUCT,
    KM_DEVICE_ID_SERIAL,
    KM_DEVICE_ID_IMEI,
    KM_DEVICE_ID_MEID,
    KM_DEVICE_ID_MANUFACTURER,
    KM_DEVICE_ID_MODEL,
};

typedef struct km_operation_t {
    km_key_context_t keyblob;
    km_alg_context_t algCtx;
    km_opt_u32_t userId; /* BEGIN's USER_ID */
    km_buffer_t applicationId;
    km_buffer_t applicationData;
    km_buffer_t attestationApplicationId;
    km_root_of_trust_t rootOfTrust;
    uint8_t authToken[KM_AUTH_TOKEN_SIZE]; /* the last token received */
    km_u64_t operationHandle;
    uint8_t authVerified;
    uint8_t resetSinceIdRotation;
    km_buffer_t attestationChallenge;
    km_buffer_t rsaAttestationKey;
    km_buffer_t ecAttestationKey;
    km_buffer_t certificate;
    km_buffer_t deviceIds[KM_DEVICE_ID_KINDS];
    /* What a BEGIN would change in its key's velocity record, applied by
     * km_velocity_commit once the operation is registered (km_user_auth.h).
     * Owns nothing: a record it names belongs to the velocity table. */
    uint32_t velocityNumUses;
    km_u64_t velocityTimeLastOp;
    uint8_t velocityStaged; /* km_velocity_stage */
    uint8_t reserved[31];   /* keeps the record at its 864 bytes */
} km_operation_t;

/* velocityStaged: nothing to apply; new counters for the key's existing
 * record; a record this BEGIN created and registered with neutral
 * counters (an abandoned BEGIN removes it). */
enum km_velocity_stage {
    KM_VELOCITY_NONE = 0,
    KM_VELOCITY_UPDATE = 1,
    KM_VELOCITY_CREATED = 2,
};

/* Wipes and frees every buffer member that is set, then the record; a NULL
 * record is ignored. */
void km_operation_free(km_operation_t *operation);

/* Zero-filled block from the application heap, or NULL. */
void *km_zalloc(size_t size);

/* Frees a block from km_zalloc; NULL is ignored. */
void km_free(void *block);

/* Random bytes from the platform's random service: the number delivered,
 * 0 for a NULL buffer. */
uint32_t km_platform_prng_getdata(uint8_t *buffer, uint32_t length);

/* Milliseconds since boot. */
uint64_t km_get_uptime_ms(void);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(km_root_of_trust_t) == KM_ROOT_OF_TRUST_SIZE, "the root of trust is 76 bytes");
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(km_operation_t) == 864, "km_operation_t is 864 bytes (32-bit)");
#endif
#endif

#endif
