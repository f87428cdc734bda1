// The normal-world side of tessera's Keymaster commands: parameter lists,
// request layouts and response readers, over any transport that carries
// one command buffer and returns the response buffer. The command-line
// client and tessera's tests both speak through it.
//
// Every call returns the command's status (0, or a negative Keymaster
// error); a transport failure is reported as kTransportFailed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/wire.h"

namespace vesk::km {

// Tag types and tags (published Keymaster values).
enum TagType : uint32_t {
    kEnum = 1u << 28,
    kEnumRep = 2u << 28,
    kUint = 3u << 28,
    kUintRep = 4u << 28,
    kUlong = 5u << 28,
    kDate = 6u << 28,
    kBool = 7u << 28,
    kBignum = 8u << 28,
    kBytes = 9u << 28,
    kUlongRep = 10u << 28,
};

enum Tag : uint32_t {
    kTagPurpose = kEnumRep | 1,
    kTagAlgorithm = kEnum | 2,
    kTagKeySize = kUint | 3,
    kTagBlockMode = kEnumRep | 4,
    kTagDigest = kEnumRep | 5,
    kTagPadding = kEnumRep | 6,
    kTagCallerNonce = kBool | 7,
    kTagMinMacLength = kUint | 8,
    kTagEcCurve = kEnum | 10,
    kTagRsaPublicExponent = kUlong | 200,
    kTagIncludeUniqueId = kBool | 202,
    kTagActiveDatetime = kDate | 400,
    kTagOriginationExpireDatetime = kDate | 401,
    kTagUsageExpireDatetime = kDate | 402,
    kTagMinSecondsBetweenOps = kUint | 403,
    kTagMaxUsesPerBoot = kUint | 404,
    kTagAllUsers = kBool | 500,
    kTagUserId = kUint | 501,
    kTagUserSecureId = kUlongRep | 502,
    kTagNoAuthRequired = kBool | 503,
    kTagUserAuthType = kEnum | 504,
    kTagAuthTimeout = kUint | 505,
    kTagAllowWhileOnBody = kBool | 506,
    kTagAllApplications = kBool | 600,
    kTagApplicationId = kBytes | 601,
    kTagExportable = kBool | 602,
    kTagApplicationData = kBytes | 700,
    kTagCreationDatetime = kDate | 701,
    kTagOrigin = kEnum | 702,
    kTagRollbackResistant = kBool | 703,
    kTagAttestationChallenge = kBytes | 708,
    kTagAttestationApplicationId = kBytes | 709,
    kTagAttestationIdBrand = kBytes | 710,  // .. kTagAttestationIdBrand + 7: model
    kTagResetSinceIdRotation = kBool | 1004,
    kTagAssociatedData = kBytes | 1000,
    kTagNonce = kBytes | 1001,
    kTagAuthToken = kBytes | 1002,
    kTagMacLength = kUint | 1003,
};

enum Algorithm : uint32_t { kAlgRsa = 1, kAlgEc = 3, kAlgAes = 32, kAlgHmac = 128 };
enum BlockMode : uint32_t { kModeEcb = 1, kModeCbc = 2, kModeCtr = 3, kModeGcm = 32 };
enum Padding : uint32_t { kPadNone = 1, kPadRsaOaep = 2, kPadRsaPss = 3, kPadPkcs1Encrypt = 4, kPadPkcs1Sign = 5, kPadPkcs7 = 64 };
enum Digest : uint32_t { kDigestNone = 0, kDigestMd5 = 1, kDigestSha1 = 2, kDigestSha224 = 3, kDigestSha256 = 4,
                         kDigestSha384 = 5, kDigestSha512 = 6 };
enum Purpose : uint32_t { kPurposeEncrypt = 0, kPurposeDecrypt = 1, kPurposeSign = 2, kPurposeVerify = 3 };
enum KeyFormat : uint32_t { kFormatX509 = 0, kFormatPkcs8 = 1, kFormatRaw = 3 };

// One parameter. Integer tags carry value; BYTES and BIGNUM tags carry data.
struct Param {
    uint32_t tag = 0;
    uint64_t value = 0;
    Bytes data;
};
inline Param P(uint32_t tag, uint64_t value) { return Param{tag, value, {}}; }
inline Param P(uint32_t tag, Bytes data) { return Param{tag, 0, std::move(data)}; }
inline Param Pbool(uint32_t tag) { return Param{tag, 1, {}}; }
using Params = std::vector<Param>;

// The list as a request carries it: 12-byte entries, then the data of
// each BYTES/BIGNUM entry in entry order, data offsets from the list's start.
Bytes encode_list(const Params &params);

// "KM_ERROR_INVALID_KEY_BLOB (-33)"; "OK (0)"; unknown codes by number.
std::string error_text(int32_t status);
// The name alone ("KM_ERROR_INVALID_KEY_BLOB"), empty for unknown codes.
std::string error_name(int32_t status);

// The key's parameters as a blob header (or GET_KEY_CHARACTERISTICS)
// carries them. Absent scalars are std::nullopt.
struct KeyCharacteristics {
    uint64_t key_id = 0;
    std::vector<uint32_t> purposes, block_modes, digests, paddings;
    std::optional<uint32_t> algorithm, key_size, min_mac_length, ec_curve, blob_usage, min_seconds_between_ops,
        max_uses_per_boot, user_auth_type, auth_timeout, origin, os_version, os_patch_level, user_id;
    std::optional<uint64_t> rsa_public_exponent, active, origination_expire, usage_expire, creation;
    std::vector<uint64_t> user_secure_ids;
    bool caller_nonce = false, include_unique_id = false, all_users = false, no_auth_required = false,
         all_applications = false, exportable = false, rollback_resistant = false, allow_while_on_body = false;
    uint32_t tee_params_count = 0, sw_params_count = 0;
};
// Reads the 395-byte header at the start of `header` (at least 319 bytes).
std::optional<KeyCharacteristics> decode_key_header(const uint8_t *header, size_t len);

// An attestation key for PROVISION_ATTEST_KEY: its values as unsigned
// big-endian bytes and its certificate chain as DER, its own certificate
// first. Algorithm 0 is an empty key box.
struct AttestationKey {
    uint32_t algorithm = 0;
    Bytes values[3];  // RSA: n, e, d; EC: d, X, Y
    std::vector<Bytes> chain;
};

// The chain bytes of a key box: a table of {u32 offset from the entry, u32
// length} per certificate, then the certificates.
Bytes encode_chain(const std::vector<Bytes> &certificates);

// The whole PROVISION_ATTEST_KEY request for two key boxes: the 52-byte
// header, then each box's key record and chain bytes.
Bytes provision_attest_key_request(const AttestationKey &first, const AttestationKey &second);

// A validity time of ATTEST, UTC.
struct DateTime {
    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The ATTEST request: the blob, the list, the two 36-byte date records.
Bytes attest_request(const Bytes &blob, const Params &params, const DateTime &not_before, const DateTime &not_after);

// The certificates of an ATTEST response (the new one first), or
// std::nullopt when the list does not fit the response.
std::optional<std::vector<Bytes>> decode_attest_response(const Bytes &rsp);

struct BeginResult {
    uint64_t handle = 0;
    uint32_t algorithm = 0;
    Bytes nonce;  // only for ENCRYPT operations that hold one
};

struct UpdateResult {
    Bytes output;
    uint32_t consumed = 0;
};

class Keymaster {
public:
    explicit Keymaster(Transport transport) : transport_(std::move(transport)) {}

    // Key commands; `blob` outputs are replaced only on success.
    int32_t generate_key(const Params &params, Bytes *blob);
    int32_t import_key(const Params &params, uint32_t format, const Bytes &key, Bytes *blob);
    int32_t get_characteristics(const Bytes &blob, const Bytes *app_id, const Bytes *app_data,
                                KeyCharacteristics *out, Bytes *raw_response = nullptr);
    int32_t export_key(const Bytes &blob, uint32_t format, const Bytes *app_id, const Bytes *app_data, Bytes *out);
    int32_t delete_key(const Bytes &blob);
    int32_t delete_all_keys();
    int32_t upgrade_key(const Bytes &blob, const Params &params, Bytes *new_blob);

    int32_t begin(uint32_t purpose, const Bytes &blob, const Params &params, BeginResult *out);
    // input may be empty; `params` carries AUTH_TOKEN / ASSOCIATED_DATA.
    int32_t update(uint64_t handle, const Params &params, const Bytes &input, UpdateResult *out);
    int32_t update(uint64_t handle, const Params &params, const uint8_t *input, size_t input_len, UpdateResult *out);
    int32_t finish(uint64_t handle, const Params &params, const Bytes &input, const Bytes &signature, Bytes *out);
    int32_t abort(uint64_t handle);

    // Boot chain and device commands.
    int32_t set_root_of_trust(const Bytes &rot);
    // The 48-byte boot-state record (km_device.h's layout).
    int32_t set_boot_state(const Bytes &record);
    int32_t set_version(uint32_t hal_major, uint32_t hal_minor);
    int32_t get_auth_token_key(uint32_t authenticator_type, Bytes *wrapped);

    // Attestation provisioning and ATTEST. Device identifiers are the
    // ATTESTATION_ID_* tags; scope 0 removes the identifiers, any other
    // value the attestation keys as well.
    int32_t provision_attest_key(const AttestationKey &first, const AttestationKey &second);
    int32_t provision_device_ids(const Params &ids);
    int32_t destroy_device_ids(uint32_t scope);
    int32_t set_provisioning_success();
    int32_t attest_key(const Bytes &blob, const Params &params, const DateTime &not_before, const DateTime &not_after,
                       std::vector<Bytes> *chain);

    // Any command: the status word of the response, the response in *rsp.
    int32_t raw(const Bytes &request, size_t response_len, Bytes *rsp = nullptr);

    // Response sizes asked for by default; a test may shrink them.
    size_t blob_response_len = 8192;
    size_t output_slack = 64;  // UPDATE/FINISH: input length + this
    size_t attest_response_len = 32768;

private:
    Transport transport_;
};

}  // namespace vesk::km
