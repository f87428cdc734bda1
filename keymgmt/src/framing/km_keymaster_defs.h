/*
 * Values of the published Keymaster interface that tessera's request code
 * needs: tag types, tags, the enumerations the parsers and back ends compare
 * against, and the SOTER tags this application adds (11000 to 11008). The
 * error codes are in km_errors.h, included here.
 *
 * A tag is a u32 whose top four bits give its type; tags are always compared
 * as full 32-bit values, so a tag number sent under the wrong type is a
 * different tag.
 *
 * Names: KM_<TYPE> for tag types, KM_TAG_<NAME> for tags, KM_<ENUM>_<VALUE>
 * for enumerated values, as in the published interface.
 */
#ifndef KM_KEYMASTER_DEFS_H
#define KM_KEYMASTER_DEFS_H

#include "km_errors.h"
#include "basalt/types.h"

enum km_tag_type_t : uint32_t {
    KM_INVALID = 0u << 28,
    KM_ENUM = 1u << 28,
    KM_ENUM_REP = 2u << 28,
    KM_UINT = 3u << 28,
    KM_UINT_REP = 4u << 28,
    KM_ULONG = 5u << 28,
    KM_DATE = 6u << 28,
    KM_BOOL = 7u << 28,
    KM_BIGNUM = 8u << 28,
    KM_BYTES = 9u << 28,
    KM_ULONG_REP = 10u << 28,
};

#define KM_TAG_TYPE_MASK 0xF0000000u

static inline uint32_t km_tag_type(uint32_t tag) { return tag & KM_TAG_TYPE_MASK; }

enum km_tag_t : uint32_t {
    KM_TAG_INVALID = KM_INVALID | 0,
    KM_TAG_PURPOSE = KM_ENUM_REP | 1,
    KM_TAG_ALGORITHM = KM_ENUM | 2,
    KM_TAG_KEY_SIZE = KM_UINT | 3,
    KM_TAG_BLOCK_MODE = KM_ENUM_REP | 4,
    KM_TAG_DIGEST = KM_ENUM_REP | 5,
    KM_TAG_PADDING = KM_ENUM_REP | 6,
    KM_TAG_CALLER_NONCE = KM_BOOL | 7,
    KM_TAG_MIN_MAC_LENGTH = KM_UINT | 8,
    KM_TAG_KDF = KM_ENUM_REP | 9,
    KM_TAG_EC_CURVE = KM_ENUM | 10,
    KM_TAG_RSA_PUBLIC_EXPONENT = KM_ULONG | 200,
    KM_TAG_ECIES_SINGLE_HASH_MODE = KM_BOOL | 201,
    KM_TAG_INCLUDE_UNIQUE_ID = KM_BOOL | 202,
    KM_TAG_BLOB_USAGE_REQUIREMENTS = KM_ENUM | 301,
    KM_TAG_BOOTLOADER_ONLY = KM_BOOL | 302,
    KM_TAG_ACTIVE_DATETIME = KM_DATE | 400,
    KM_TAG_ORIGINATION_EXPIRE_DATETIME = KM_DATE | 401,
    KM_TAG_USAGE_EXPIRE_DATETIME = KM_DATE | 402,
    KM_TAG_MIN_SECONDS_BETWEEN_OPS = KM_UINT | 403,
    KM_TAG_MAX_USES_PER_BOOT = KM_UINT | 404,
    KM_TAG_ALL_USERS = KM_BOOL | 500,
    KM_TAG_USER_ID = KM_UINT | 501,
    KM_TAG_USER_SECURE_ID = KM_ULONG_REP | 502,
    KM_TAG_NO_AUTH_REQUIRED = KM_BOOL | 503,
    KM_TAG_USER_AUTH_TYPE = KM_ENUM | 504,
    KM_TAG_AUTH_TIMEOUT = KM_UINT | 505,
    KM_TAG_ALLOW_WHILE_ON_BODY = KM_BOOL | 506,
    KM_TAG_ALL_APPLICATIONS = KM_BOOL | 600,
    KM_TAG_APPLICATION_ID = KM_BYTES | 601,
    KM_TAG_EXPORTABLE = KM_BOOL | 602,
    KM_TAG_APPLICATION_DATA = KM_BYTES | 700,
    KM_TAG_CREATION_DATETIME = KM_DATE | 701,
    KM_TAG_ORIGIN = KM_ENUM | 702,
    KM_TAG_ROLLBACK_RESISTANT = KM_BOOL | 703,
    KM_TAG_ROOT_OF_TRUST = KM_BYTES | 704,
    KM_TAG_OS_VERSION = KM_UINT | 705,
    KM_TAG_OS_PATCHLEVEL = KM_UINT | 706,
    KM_TAG_UNIQUE_ID = KM_BYTES | 707,
    KM_TAG_ATTESTATION_CHALLENGE = KM_BYTES | 708,
    KM_TAG_ATTESTATION_APPLICATION_ID = KM_BYTES | 709,
    KM_TAG_ATTESTATION_ID_BRAND = KM_BYTES | 710,
    KM_TAG_ATTESTATION_ID_DEVICE = KM_BYTES | 711,
    KM_TAG_ATTESTATION_ID_PRODUCT = KM_BYTES | 712,
    KM_TAG_ATTESTATION_ID_SERIAL = KM_BYTES | 713,
    KM_TAG_ATTESTATION_ID_IMEI = KM_BYTES | 714,
    KM_TAG_ATTESTATION_ID_MEID = KM_BYTES | 715,
    KM_TAG_ATTESTATION_ID_MANUFACTURER = KM_BYTES | 716,
    KM_TAG_ATTESTATION_ID_MODEL = KM_BYTES | 717,
    KM_TAG_ASSOCIATED_DATA = KM_BYTES | 1000,
    KM_TAG_NONCE = KM_BYTES | 1001,
    KM_TAG_AUTH_TOKEN = KM_BYTES | 1002,
    KM_TAG_MAC_LENGTH = KM_UINT | 1003,
    KM_TAG_RESET_SINCE_ID_ROTATION = KM_BOOL | 1004,

    /* SOTER: key flags, the user id and the common key that signs the
     * public-key statement. KM_BOOL | 11003 is not a SOTER tag. */
    KM_TAG_SOTER_IS_FROM_SOTER = KM_BOOL | 11000,
    KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_ATTK_WHEN_GET_PUBLIC_KEY = KM_BOOL | 11001,
    KM_TAG_SOTER_IS_AUTO_SIGNED_WITH_COMMON_KEY_WHEN_GET_PUBLIC_KEY = KM_BOOL | 11002,
    KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY = KM_BYTES | 11003,
    KM_TAG_SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY = KM_BOOL | 11004,
    KM_TAG_SOTER_IS_SECMSG_FID_COUNTER_SIGNED_WHEN_SIGN = KM_BOOL | 11005,
    KM_TAG_SOTER_USE_NEXT_ATTK = KM_BOOL | 11006,
    KM_TAG_SOTER_UID = KM_UINT | 11007,
    KM_TAG_SOTER_AUTO_SIGNED_COMMON_KEY_WHEN_GET_PUBLIC_KEY_BLOB = KM_BYTES | 11008,
};

enum km_algorithm_t : uint32_t {
    KM_ALGORITHM_RSA = 1,
    KM_ALGORITHM_EC = 3,
    KM_ALGORITHM_AES = 32,
    KM_ALGORITHM_TRIPLE_DES = 33,
    KM_ALGORITHM_HMAC = 128,
};

enum km_block_mode_t : uint32_t {
    KM_MODE_ECB = 1,
    KM_MODE_CBC = 2,
    KM_MODE_CTR = 3,
    KM_MODE_GCM = 32,
};

enum km_padding_t : uint32_t {
    KM_PAD_NONE = 1,
    KM_PAD_RSA_OAEP = 2,
    KM_PAD_RSA_PSS = 3,
    KM_PAD_RSA_PKCS1_1_5_ENCRYPT = 4,
    KM_PAD_RSA_PKCS1_1_5_SIGN = 5,
    KM_PAD_PKCS7 = 64,
};

enum km_digest_t : uint32_t {
    KM_DIGEST_NONE = 0,
    KM_DIGEST_MD5 = 1,
    KM_DIGEST_SHA1 = 2,
    KM_DIGEST_SHA_2_224 = 3,
    KM_DIGEST_SHA_2_256 = 4,
    KM_DIGEST_SHA_2_384 = 5,
    KM_DIGEST_SHA_2_512 = 6,
};

enum km_ec_curve_t : uint32_t {
    KM_EC_CURVE_P_224 = 0,
    KM_EC_CURVE_P_256 = 1,
    KM_EC_CURVE_P_384 = 2,
    KM_EC_CURVE_P_521 = 3,
};

enum km_purpose_t : uint32_t {
    KM_PURPOSE_ENCRYPT = 0,
    KM_PURPOSE_DECRYPT = 1,
    KM_PURPOSE_SIGN = 2,
    KM_PURPOSE_VERIFY = 3,
    KM_PURPOSE_DERIVE_KEY = 4,
    KM_PURPOSE_WRAP = 5,
};

enum km_key_origin_t : uint32_t {
    KM_ORIGIN_GENERATED = 0,
    KM_ORIGIN_DERIVED = 1,
    KM_ORIGIN_IMPORTED = 2,
    KM_ORIGIN_UNKNOWN = 3,
};

enum km_key_format_t : uint32_t {
    KM_KEY_FORMAT_X509 = 0,
    KM_KEY_FORMAT_PKCS8 = 1,
    KM_KEY_FORMAT_RAW = 3,
};

/* tessera's own result for a SOTER request while the property enable_soter
 * is 0. */
enum { KM_ERROR_SOTER_DISABLED = -10012 };

#endif
