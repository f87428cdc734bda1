// Request layouts of tessera's Gatekeeper commands (little-endian): a
// 32-byte fixed part whose (offset, length) pairs point at the variable
// fields appended after it, in the order of the pairs.
#include "client/gk_client.h"

namespace vesk::km {

namespace {

// Each value goes to the Request constructor together with the size of the fixed part; the methods
// below place their own fields from offset 4 onwards.
enum Command : uint32_t {
    kCmdGkEnroll = 0x1001,
    kCmdGkVerify = 0x1002,
    kCmdGkDeleteUser = 0x1003,
    kCmdGkDeleteAllUsers = 0x1004,
};

// Both layouts that use this end at 32: enroll has a word at 4 and pairs at 8, 16 and 24, while
// verify has the word, a 64-bit challenge at 8 and pairs at 16 and 24.
constexpr size_t kFixed = 32;

using wire::get32be;
using wire::get64;
using wire::get64be;
using wire::Request;

// The payload a response announces at 4 (offset) and 8 (length), when it
// has the expected length and lies inside the response.
std::optional<Bytes> payload(const Bytes &rsp, size_t expected) {
    Bytes out;
    // The length must match exactly, so a longer payload is refused just like a short one. Callers
    // turn the empty result into kTransportFailed even though the command's status was 0.
    if (!wire::slice_of(rsp, 4, 8, &out) || out.size() != expected) return std::nullopt;
    return out;
}

}  // namespace

std::optional<PasswordHandle> decode_password_handle(const Bytes &handle) {
    // This exact size check keeps all the fixed offsets below in range.
    if (handle.size() != kPasswordHandleSize) return std::nullopt;
    PasswordHandle h;
    h.version = handle[0];
    h.secure_user_id = get64(handle.data() + 1);
    h.flags = get64(handle.data() + 9);
    h.salt = get64(handle.data() + 17);
    // The signature takes bytes 25 to 56, which leaves byte 57, the last of the 58, for the
    // hardware flag.
    h.signature.assign(handle.begin() + 25, handle.begin() + 57);
    h.hardware_backed = handle[57];
    return h;
}

std::optional<AuthToken> decode_auth_token(const Bytes &token) {
    if (token.size() != kAuthTokenSize) return std::nullopt;
    AuthToken t;
    t.version = token[0];
    t.challenge = get64(token.data() + 1);
    t.user_id = get64(token.data() + 9);
    t.authenticator_id = get64(token.data() + 17);
    // The type and the timestamp are big-endian, unlike the three 64-bit fields before them, so
    // the readers must not be swapped.
    t.authenticator_type = get32be(token.data() + 25);
    t.timestamp = get64be(token.data() + 29);
    t.mac.assign(token.begin() + 37, token.end());
    return t;
}

int32_t Gatekeeper::call(const Bytes &request, size_t response_len, Bytes *rsp) {
    return wire::exchange(transport_, request, response_len, rsp);
}

int32_t Gatekeeper::enroll(uint32_t user_id, const Bytes *current_handle, const Bytes *current_password,
                           const Bytes &new_password, Bytes *handle) {
    Request r(kCmdGkEnroll, kFixed);
    r.u32(4, user_id);
    r.optional(8, current_handle);
    r.optional(16, current_password);
    r.field(24, new_password);
    Bytes rsp;
    const int32_t st = call(r.bytes(), enroll_response_len, &rsp);
    // Any nonzero status leaves here unchanged, a positive retry timeout included, before the
    // payload is looked at or *handle is touched.
    if (st != 0) return st;
    std::optional<Bytes> h = payload(rsp, kPasswordHandleSize);
    if (!h) return kTransportFailed;
    if (handle != nullptr) *handle = std::move(*h);
    return 0;
}

int32_t Gatekeeper::verify(uint32_t user_id, uint64_t challenge, const Bytes &handle, const Bytes &password,
                           Bytes *token) {
    Request r(kCmdGkVerify, kFixed);
    r.u32(4, user_id);
    r.u64(8, challenge);
    r.field(16, handle);
    r.field(24, password);
    Bytes rsp;
    const int32_t st = call(r.bytes(), verify_response_len, &rsp);
    if (st != 0) return st;
    std::optional<Bytes> t = payload(rsp, kAuthTokenSize);
    if (!t) return kTransportFailed;
    if (token != nullptr) *token = std::move(*t);
    return 0;
}

int32_t Gatekeeper::delete_user(uint32_t user_id) {
    Request r(kCmdGkDeleteUser, 8);
    r.u32(4, user_id);
    // The four response bytes leave room for the status alone, so no response buffer is passed.
    return call(r.bytes(), 4, nullptr);
}

int32_t Gatekeeper::delete_all_users() {
    return call(Request(kCmdGkDeleteAllUsers, 4).bytes(), 4, nullptr);
}

}  // namespace vesk::km
