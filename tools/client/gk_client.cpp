// Request layouts of tessera's Gatekeeper commands (little-endian): a
// 32-byte fixed part whose (offset, length) pairs point at the variable
// fields appended after it, in the order of the pairs.
#include "client/gk_client.h"

namespace vesk::km {

namespace {

enum Command : uint32_t {
    kCmdGkEnroll = 0x1001,
    kCmdGkVerify = 0x1002,
    kCmdGkDeleteUser = 0x1003,
    kCmdGkDeleteAllUsers = 0x1004,
};

constexpr size_t kFixed = 32;
constexpr size_t kPayloadAt = 12;

void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(Bytes &b, size_t at, uint64_t v) {
    put32(b, at, static_cast<uint32_t>(v));
    put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t get64(const uint8_t *p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
uint64_t get64be(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
uint32_t get32be(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Appends data and points the pair at pair_at to it.
void field(Bytes &r, size_t pair_at, const Bytes &data) {
    put32(r, pair_at, static_cast<uint32_t>(r.size()));
    put32(r, pair_at + 4, static_cast<uint32_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
}

// The payload a response announces at 4 (offset) and 8 (length), when it
// has the expected length and lies inside the response.
std::optional<Bytes> payload(const Bytes &rsp, size_t expected) {
    if (rsp.size() < kPayloadAt) return std::nullopt;
    const uint32_t off = get32(rsp.data() + 4);
    const uint32_t len = get32(rsp.data() + 8);
    if (len != expected || off > rsp.size() || len > rsp.size() - off) return std::nullopt;
    return Bytes(rsp.begin() + off, rsp.begin() + off + len);
}

}  // namespace

std::optional<PasswordHandle> decode_password_handle(const Bytes &handle) {
    if (handle.size() != kPasswordHandleSize) return std::nullopt;
    PasswordHandle h;
    h.version = handle[0];
    h.secure_user_id = get64(handle.data() + 1);
    h.flags = get64(handle.data() + 9);
    h.salt = get64(handle.data() + 17);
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
    t.authenticator_type = get32be(token.data() + 25);
    t.timestamp = get64be(token.data() + 29);
    t.mac.assign(token.begin() + 37, token.end());
    return t;
}

int32_t Gatekeeper::call(const Bytes &request, size_t response_len, Bytes *rsp) {
    std::optional<Bytes> answer = transport_(request, response_len);
    if (!answer || answer->size() < 4) return kTransportFailed;
    const int32_t status = static_cast<int32_t>(get32(answer->data()));
    if (rsp != nullptr) *rsp = std::move(*answer);
    return status;
}

int32_t Gatekeeper::enroll(uint32_t user_id, const Bytes *current_handle, const Bytes *current_password,
                           const Bytes &new_password, Bytes *handle) {
    Bytes r(kFixed, 0);
    put32(r, 0, kCmdGkEnroll);
    put32(r, 4, user_id);
    if (current_handle != nullptr) field(r, 8, *current_handle);
    if (current_password != nullptr) field(r, 16, *current_password);
    field(r, 24, new_password);
    Bytes rsp;
    const int32_t st = call(r, enroll_response_len, &rsp);
    if (st != 0) return st;
    std::optional<Bytes> h = payload(rsp, kPasswordHandleSize);
    if (!h) return kTransportFailed;
    if (handle != nullptr) *handle = std::move(*h);
    return 0;
}

int32_t Gatekeeper::verify(uint32_t user_id, uint64_t challenge, const Bytes &handle, const Bytes &password,
                           Bytes *token) {
    Bytes r(kFixed, 0);
    put32(r, 0, kCmdGkVerify);
    put32(r, 4, user_id);
    put64(r, 8, challenge);
    field(r, 16, handle);
    field(r, 24, password);
    Bytes rsp;
    const int32_t st = call(r, verify_response_len, &rsp);
    if (st != 0) return st;
    std::optional<Bytes> t = payload(rsp, kAuthTokenSize);
    if (!t) return kTransportFailed;
    if (token != nullptr) *token = std::move(*t);
    return 0;
}

int32_t Gatekeeper::delete_user(uint32_t user_id) {
    Bytes r(8, 0);
    put32(r, 0, kCmdGkDeleteUser);
    put32(r, 4, user_id);
    return call(r, 4, nullptr);
}

int32_t Gatekeeper::delete_all_users() {
    Bytes r(4, 0);
    put32(r, 0, kCmdGkDeleteAllUsers);
    return call(r, 4, nullptr);
}

}  // namespace vesk::km
