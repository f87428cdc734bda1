// Request layouts and response readers of tessera's Keymaster commands
// (little-endian). Variable fields follow the fixed header in the order the
// secure side takes them: each lies after the one before, and a field that
// follows a list lies after the list's entries and data.
#include "client/km_client.h"

#include <cstring>
#include <map>

namespace vesk::km {

namespace {

enum Command : uint32_t {
    kCmdGenerateKey = 0x108,
    kCmdGetKeyCharacteristics = 0x109,
    kCmdImportKey = 0x10B,
    kCmdExportKey = 0x10C,
    kCmdDeleteKey = 0x10D,
    kCmdDeleteAllKeys = 0x10E,
    kCmdBegin = 0x10F,
    kCmdUpdate = 0x111,
    kCmdFinish = 0x112,
    kCmdAbort = 0x113,
    kCmdUpgrade = 0x114,
    kCmdSetRot = 0x201,
    kCmdGetAuthTokenKey = 0x205,
    kCmdSetVersion = 0x207,
    kCmdSetBootState = 0x208,
};

constexpr size_t kHeaderSize = 395;
// The last field decoded is the creation time at 310, a flag byte and eight value bytes, which
// ends at 310 + 9 = 319. A new field beyond that needs a larger limit here.
constexpr size_t kParamsEnd = 319;  // the parameter fields of a header
// Matches the room for the nonce in a begin response: bytes 20 to 35, with its length word at 36.
constexpr size_t kMaxNonce = 16;

const std::map<int32_t, const char *> &error_names() {
    static const std::map<int32_t, const char *> names = {
    {-1, "KM_ERROR_ROOT_OF_TRUST_ALREADY_SET"},
    {-2, "KM_ERROR_UNSUPPORTED_PURPOSE"},
    {-3, "KM_ERROR_INCOMPATIBLE_PURPOSE"},
    {-4, "KM_ERROR_UNSUPPORTED_ALGORITHM"},
    {-5, "KM_ERROR_INCOMPATIBLE_ALGORITHM"},
    {-6, "KM_ERROR_UNSUPPORTED_KEY_SIZE"},
    {-7, "KM_ERROR_UNSUPPORTED_BLOCK_MODE"},
    {-8, "KM_ERROR_INCOMPATIBLE_BLOCK_MODE"},
    {-9, "KM_ERROR_UNSUPPORTED_MAC_LENGTH"},
    {-10, "KM_ERROR_UNSUPPORTED_PADDING_MODE"},
    {-11, "KM_ERROR_INCOMPATIBLE_PADDING_MODE"},
    {-12, "KM_ERROR_UNSUPPORTED_DIGEST"},
    {-13, "KM_ERROR_INCOMPATIBLE_DIGEST"},
    {-14, "KM_ERROR_INVALID_EXPIRATION_TIME"},
    {-15, "KM_ERROR_INVALID_USER_ID"},
    {-16, "KM_ERROR_INVALID_AUTHORIZATION_TIMEOUT"},
    {-17, "KM_ERROR_UNSUPPORTED_KEY_FORMAT"},
    {-18, "KM_ERROR_INCOMPATIBLE_KEY_FORMAT"},
    {-19, "KM_ERROR_UNSUPPORTED_KEY_ENCRYPTION_ALGORITHM"},
    {-20, "KM_ERROR_UNSUPPORTED_KEY_VERIFICATION_ALGORITHM"},
    {-21, "KM_ERROR_INVALID_INPUT_LENGTH"},
    {-22, "KM_ERROR_KEY_EXPORT_OPTIONS_INVALID"},
    {-23, "KM_ERROR_DELEGATION_NOT_ALLOWED"},
    {-24, "KM_ERROR_KEY_NOT_YET_VALID"},
    {-25, "KM_ERROR_KEY_EXPIRED"},
    {-26, "KM_ERROR_KEY_USER_NOT_AUTHENTICATED"},
    {-27, "KM_ERROR_OUTPUT_PARAMETER_NULL"},
    {-28, "KM_ERROR_INVALID_OPERATION_HANDLE"},
    {-29, "KM_ERROR_INSUFFICIENT_BUFFER_SPACE"},
    {-30, "KM_ERROR_VERIFICATION_FAILED"},
    {-31, "KM_ERROR_TOO_MANY_OPERATIONS"},
    {-32, "KM_ERROR_UNEXPECTED_NULL_POINTER"},
    {-33, "KM_ERROR_INVALID_KEY_BLOB"},
    {-34, "KM_ERROR_IMPORTED_KEY_NOT_ENCRYPTED"},
    {-35, "KM_ERROR_IMPORTED_KEY_DECRYPTION_FAILED"},
    {-36, "KM_ERROR_IMPORTED_KEY_NOT_SIGNED"},
    {-37, "KM_ERROR_IMPORTED_KEY_VERIFICATION_FAILED"},
    {-38, "KM_ERROR_INVALID_ARGUMENT"},
    {-39, "KM_ERROR_UNSUPPORTED_TAG"},
    {-40, "KM_ERROR_INVALID_TAG"},
    {-41, "KM_ERROR_MEMORY_ALLOCATION_FAILED"},
    {-44, "KM_ERROR_IMPORT_PARAMETER_MISMATCH"},
    {-45, "KM_ERROR_SECURE_HW_ACCESS_DENIED"},
    {-46, "KM_ERROR_OPERATION_CANCELLED"},
    {-47, "KM_ERROR_CONCURRENT_ACCESS_CONFLICT"},
    {-48, "KM_ERROR_SECURE_HW_BUSY"},
    {-49, "KM_ERROR_SECURE_HW_COMMUNICATION_FAILED"},
    {-50, "KM_ERROR_UNSUPPORTED_EC_FIELD"},
    {-51, "KM_ERROR_MISSING_NONCE"},
    {-52, "KM_ERROR_INVALID_NONCE"},
    {-53, "KM_ERROR_MISSING_MAC_LENGTH"},
    {-54, "KM_ERROR_KEY_RATE_LIMIT_EXCEEDED"},
    {-55, "KM_ERROR_CALLER_NONCE_PROHIBITED"},
    {-56, "KM_ERROR_KEY_MAX_OPS_EXCEEDED"},
    {-57, "KM_ERROR_INVALID_MAC_LENGTH"},
    {-58, "KM_ERROR_MISSING_MIN_MAC_LENGTH"},
    {-59, "KM_ERROR_UNSUPPORTED_MIN_MAC_LENGTH"},
    {-60, "KM_ERROR_UNSUPPORTED_KDF"},
    {-61, "KM_ERROR_UNSUPPORTED_EC_CURVE"},
    {-62, "KM_ERROR_KEY_REQUIRES_UPGRADE"},
    {-63, "KM_ERROR_ATTESTATION_CHALLENGE_MISSING"},
    {-64, "KM_ERROR_KEYMASTER_NOT_CONFIGURED"},
    {-65, "KM_ERROR_ATTESTATION_APPLICATION_ID_MISSING"},
    {-66, "KM_ERROR_CANNOT_ATTEST_IDS"},
    {-72, "KM_ERROR_DEVICE_LOCKED"},
    {-100, "KM_ERROR_UNIMPLEMENTED"},
    {-101, "KM_ERROR_VERSION_MISMATCH"},
    {-1000, "KM_ERROR_UNKNOWN_ERROR"},
    {-10001, "KM_ERROR_SECBOOT_STORAGE_FAILED"},
    {-10003, "KM_ERROR_PROVISIONED_OBJECT_UNREADABLE"},
    {-10004, "KM_ERROR_REPROVISIONING_REFUSED"},
    {-10005, "KM_ERROR_DEVICE_ID_STILL_PRESENT"},
    {-10009, "KM_ERROR_SOTER_NO_STORAGE"},
    {-10010, "KM_ERROR_SOTER_NOT_SET"},
    {-10011, "KM_ERROR_SOTER_ATTK_INVALID"},
    {-10012, "KM_ERROR_SOTER_DISABLED"},
    };
    return names;
}

using wire::get32;
using wire::get64;
using wire::put32;
using wire::put64;
using wire::Request;
using wire::slice_of;

// The top four bits of a tag carry its type. The two types accepted here store a reference to
// bytes in their entry; other types store the value itself.
bool is_data_tag(uint32_t tag) { return (tag & 0xF0000000u) == kBytes || (tag & 0xF0000000u) == kBignum; }

// Appends the list and writes its (offset, count) pair; an empty list is
// the pair (0, 0).
void put_list(Request &r, size_t pair_at, const Params &params) {
    // The second word of the pair is the number of entries, not the encoded size in bytes, unlike
    // the pairs written for plain fields.
    if (!params.empty()) r.counted(pair_at, encode_list(params), params.size());
}

}  // namespace

// Builds one 12-byte entry per parameter, then appends the data of the byte-valued ones. Offsets
// count from the start of the list, not of the request. Two such parameters of 5 and 3 bytes give
// entries (24, 5) and (29, 3) and a list of 32 bytes.
Bytes encode_list(const Params &params) {
    // The entries get their full size up front, so entries.size() stays constant in the loop and
    // already marks where the data area will start.
    Bytes entries(12 * params.size(), 0), data;
    for (size_t i = 0; i < params.size(); ++i) {
        const Param &p = params[i];
        put32(entries, 12 * i, p.tag);
        if (is_data_tag(p.tag)) {
            // Taken before this parameter's bytes are appended, so data.size() is the total of the
            // earlier ones. Appending first would make the offset point past the data.
            put32(entries, 12 * i + 4, static_cast<uint32_t>(entries.size() + data.size()));
            put32(entries, 12 * i + 8, static_cast<uint32_t>(p.data.size()));
            data.insert(data.end(), p.data.begin(), p.data.end());
        } else {
            // An inline value fills the eight bytes that otherwise hold offset and length, so both
            // kinds of entry are 12 bytes long.
            put64(entries, 12 * i + 4, p.value);
        }
    }
    entries.insert(entries.end(), data.begin(), data.end());
    return entries;
}

// Returns an empty string for a status that is not in the table. The two client-side cases are
// answered before the lookup.
std::string error_name(int32_t status) {
    if (status == 0) return "OK";
    if (status == kTransportFailed) return "TRANSPORT_FAILED";
    auto it = error_names().find(status);
    return it == error_names().end() ? std::string() : it->second;
}

// Keeps the number in the text so that unnamed statuses remain readable: -33 gives
// "KM_ERROR_INVALID_KEY_BLOB (-33)" and -42 gives "status (-42)".
std::string error_text(int32_t status) {
    const std::string name = error_name(status);
    return (name.empty() ? std::string("status") : name) + " (" + std::to_string(status) + ")";
}

// Reads a packed header at fixed offsets, using three small readers for the repeating shapes. One
// length check up front covers every read, so the readers do no bounds checks of their own.
std::optional<KeyCharacteristics> decode_key_header(const uint8_t *h, size_t len) {
    if (h == nullptr || len < kParamsEnd) return std::nullopt;
    KeyCharacteristics c;
    // Array slots are followed by their count word: five purposes from 28 end at 28 + 4 * 5 = 48,
    // where the count sits. The count comes from the response, so it is capped at the capacity to
    // keep the loop inside the array.
    auto list32 = [h](size_t at, size_t count_at, size_t capacity) {
        std::vector<uint32_t> v;
        const uint32_t n = get32(h + count_at);
        for (uint32_t i = 0; i < n && i < capacity; ++i) v.push_back(get32(h + at + 4 * i));
        return v;
    };
    // An optional word takes five bytes, a presence flag and then the value, which is why
    // neighbours sit at 52 and 57. A clear flag gives nullopt, so a stored 0 stays distinct from
    // an absent field.
    auto opt32 = [h](size_t at) -> std::optional<uint32_t> {
        if (h[at] == 0) return std::nullopt;
        return get32(h + at + 1);
    };
    // The same shape with an eight-byte value, nine bytes in all: the exponent at 169 ends where
    // the flag at 178 begins.
    auto opt64 = [h](size_t at) -> std::optional<uint64_t> {
        if (h[at] == 0) return std::nullopt;
        return get64(h + at + 1);
    };
    c.key_id = get64(h + 16);
    c.tee_params_count = get32(h + 24);
    c.purposes = list32(28, 48, 5);
    c.algorithm = opt32(52);
    c.key_size = opt32(57);
    c.block_modes = list32(62, 82, 5);
    c.digests = list32(86, 118, 8);
    c.paddings = list32(122, 154, 8);
    c.caller_nonce = h[158] != 0;
    c.min_mac_length = opt32(159);
    c.ec_curve = opt32(164);
    c.rsa_public_exponent = opt64(169);
    c.include_unique_id = h[178] != 0;
    c.blob_usage = opt32(179);
    c.min_seconds_between_ops = opt32(184);
    c.max_uses_per_boot = opt32(189);
    c.all_users = h[194] != 0;
    const uint32_t sids = get32(h + 235);
    // The five 8-byte slots start at 195 and end at 235, where their count is. The cap of 5 keeps
    // a larger count from running into the fields behind them.
    for (uint32_t i = 0; i < sids && i < 5; ++i) c.user_secure_ids.push_back(get64(h + 195 + 8 * i));
    c.no_auth_required = h[239] != 0;
    c.user_auth_type = opt32(240);
    c.auth_timeout = opt32(245);
    c.all_applications = h[250] != 0;
    c.exportable = h[251] != 0;
    c.origin = opt32(252);
    c.rollback_resistant = h[257] != 0;
    c.os_version = opt32(258);
    c.os_patch_level = opt32(263);
    // The patch level ends at 267 and this count starts at 273; the five bytes between them are
    // not decoded.
    c.sw_params_count = get32(h + 273);
    c.active = opt64(277);
    c.origination_expire = opt64(286);
    c.usage_expire = opt64(295);
    c.user_id = opt32(304);
    c.allow_while_on_body = h[309] != 0;
    c.creation = opt64(310);
    return c;
}

// The single way to the transport for all commands here. Status-only commands leave rsp out, while
// the others pick their results out of it once the status is 0.
int32_t Keymaster::raw(const Bytes &request, size_t response_len, Bytes *rsp) {
    return wire::exchange(transport_, request, response_len, rsp);
}

int32_t Keymaster::generate_key(const Params &params, Bytes *blob) {
    Request r(kCmdGenerateKey, 12);
    put_list(r, 4, params);
    Bytes rsp;
    int32_t st = raw(r.bytes(), blob_response_len, &rsp);
    // A status of 0 is not enough: if the pair at 8 and 12 does not describe a slice of the
    // response, the call is reported as a transport failure. The other methods that return a blob
    // follow the same pattern.
    if (st == 0 && !slice_of(rsp, 8, 12, blob)) st = kTransportFailed;
    return st;
}

int32_t Keymaster::import_key(const Params &params, uint32_t format, const Bytes &key, Bytes *blob) {
    Request r(kCmdImportKey, 24);
    r.u32(4, format);
    put_list(r, 8, params);
    // Must come after put_list, because variable fields are laid out in the order they are
    // appended and the key belongs behind the list's entries and data.
    r.field(16, key);
    Bytes rsp;
    // The response allowance grows with the key, so a large key does not have to share the fixed
    // blob_response_len.
    int32_t st = raw(r.bytes(), blob_response_len + key.size(), &rsp);
    if (st == 0 && !slice_of(rsp, 8, 12, blob)) st = kTransportFailed;
    return st;
}

int32_t Keymaster::get_characteristics(const Bytes &blob, const Bytes *app_id, const Bytes *app_data,
                                       KeyCharacteristics *out, Bytes *raw_response) {
    Request r(kCmdGetKeyCharacteristics, 28);
    r.field(4, blob);
    r.optional(12, app_id);
    r.optional(20, app_data);
    Bytes rsp;
    const int32_t st = raw(r.bytes(), 24 + kHeaderSize, &rsp);
    // The header follows 24 bytes of response, so 24 + 395 = 419 bytes are needed, and the size
    // word at 12 must be exactly 395. Otherwise *out keeps its contents.
    if (st == 0 && out != nullptr && rsp.size() >= 24 + kHeaderSize && get32(rsp.data() + 12) == kHeaderSize) {
        if (auto c = decode_key_header(rsp.data() + 24, kHeaderSize)) *out = *c;
    }
    // The move comes last because decoding reads rsp. The raw response is handed over whatever the
    // status is.
    if (raw_response != nullptr) *raw_response = std::move(rsp);
    return st;
}

int32_t Keymaster::export_key(const Bytes &blob, uint32_t format, const Bytes *app_id, const Bytes *app_data,
                              Bytes *out) {
    Request r(kCmdExportKey, 32);
    r.field(4, blob);
    // The format word sits between the pairs, which moves the two optional fields to 16 and 24 and
    // the end of the header to 32.
    r.u32(12, format);
    r.optional(16, app_id);
    r.optional(24, app_data);
    Bytes rsp;
    int32_t st = raw(r.bytes(), blob_response_len, &rsp);
    // The pair is at 12 and 16 here, four bytes later than in the generate, import and upgrade
    // responses.
    if (st == 0 && !slice_of(rsp, 12, 16, out)) st = kTransportFailed;
    return st;
}

int32_t Keymaster::delete_key(const Bytes &blob) {
    Request r(kCmdDeleteKey, 12);
    r.field(4, blob);
    return raw(r.bytes(), 4);
}

// The temporary Request lives until the end of the full expression, so its bytes remain valid
// throughout the call.
int32_t Keymaster::delete_all_keys() { return raw(Request(kCmdDeleteAllKeys, 4).bytes(), 4); }

int32_t Keymaster::upgrade_key(const Bytes &blob, const Params &params, Bytes *new_blob) {
    Request r(kCmdUpgrade, 20);
    r.field(4, blob);
    put_list(r, 12, params);
    Bytes rsp;
    // Leaves room for the old blob's size on top of the usual allowance, since the response
    // carries a whole new blob.
    int32_t st = raw(r.bytes(), blob_response_len + blob.size(), &rsp);
    if (st == 0 && !slice_of(rsp, 8, 12, new_blob)) st = kTransportFailed;
    return st;
}

// Starts an operation; the handle it returns is what update, finish and abort take. The response
// has a fixed 40-byte layout with the nonce inline, so no slice is needed.
int32_t Keymaster::begin(uint32_t purpose, const Bytes &blob, const Params &params, BeginResult *out) {
    Request r(kCmdBegin, 24);
    r.u32(4, purpose);
    r.field(8, blob);
    put_list(r, 16, params);
    Bytes rsp;
    const int32_t st = raw(r.bytes(), 40, &rsp);
    if (st == 0 && out != nullptr && rsp.size() >= 40) {
        out->handle = get64(rsp.data() + 8);
        out->algorithm = get32(rsp.data() + 16);
        const uint32_t nonce_len = get32(rsp.data() + 36);
        // The announced length is capped at 16, so a value of 20 still copies only bytes 20 to 35
        // and does not run into the length word at 36.
        out->nonce.assign(rsp.begin() + 20, rsp.begin() + 20 + std::min<uint32_t>(nonce_len, kMaxNonce));
    }
    return st;
}

int32_t Keymaster::update(uint64_t handle, const Params &params, const Bytes &input, UpdateResult *out) {
    return update(handle, params, input.data(), input.size(), out);
}

int32_t Keymaster::update(uint64_t handle, const Params &params, const uint8_t *input, size_t input_len,
                          UpdateResult *out) {
    Request r(kCmdUpdate, 28);
    r.u64(4, handle);
    put_list(r, 12, params);
    if (input_len != 0) r.field(20, input, input_len);
    Bytes rsp;
    int32_t st = raw(r.bytes(), 20 + input_len + output_slack, &rsp);
    if (st == 0 && out != nullptr) {
        if (!slice_of(rsp, 8, 12, &out->output) || rsp.size() < 20) return kTransportFailed;
        out->consumed = get32(rsp.data() + 16);
    }
    return st;
}

int32_t Keymaster::finish(uint64_t handle, const Params &params, const Bytes &input, const Bytes &signature,
                          Bytes *out) {
    Request r(kCmdFinish, 36);
    r.u64(4, handle);
    put_list(r, 12, params);
    if (!input.empty()) r.field(20, input);
    // The signature is appended after the input, matching the order of their pairs at 20 and 28.
    if (!signature.empty()) r.field(28, signature);
    Bytes rsp;
    // The fixed part is 16 bytes, four fewer than for update, because no consumed count is read
    // here.
    int32_t st = raw(r.bytes(), 16 + input.size() + output_slack, &rsp);
    // With a null out the output is not examined and the status alone decides the result.
    if (st == 0 && out != nullptr && !slice_of(rsp, 8, 12, out)) st = kTransportFailed;
    return st;
}

int32_t Keymaster::abort(uint64_t handle) {
    Request r(kCmdAbort, 12);
    r.u64(4, handle);
    return raw(r.bytes(), 4);
}

int32_t Keymaster::set_root_of_trust(const Bytes &rot) {
    Request r(kCmdSetRot, 12);
    r.field(4, rot);
    return raw(r.bytes(), 4);
}

int32_t Keymaster::set_boot_state(const Bytes &record) {
    Request r(kCmdSetBootState, 16);
    // The pair starts at 8 rather than 4, so the word at 4 is not set here; set_root_of_trust has
    // its pair at 4.
    r.field(8, record);
    return raw(r.bytes(), 4);
}

int32_t Keymaster::set_version(uint32_t hal_major, uint32_t hal_minor) {
    // Only the words at 12 and 16 of the 24-byte request are filled in. The response is given 16
    // bytes, but just the status is passed on.
    Request r(kCmdSetVersion, 24);
    r.u32(12, hal_major);
    r.u32(16, hal_minor);
    return raw(r.bytes(), 16);
}

int32_t Keymaster::get_auth_token_key(uint32_t authenticator_type, Bytes *wrapped) {
    Request r(kCmdGetAuthTokenKey, 8);
    r.u32(4, authenticator_type);
    Bytes rsp;
    int32_t st = raw(r.bytes(), 4096, &rsp);
    // The pair follows directly at 4 and 8, as in the Gatekeeper responses. A null wrapped skips
    // the check and returns the bare status.
    if (st == 0 && wrapped != nullptr && !slice_of(rsp, 4, 8, wrapped)) st = kTransportFailed;
    return st;
}

}  // namespace vesk::km
