// The normal-world side of tessera's Gatekeeper commands: password
// enrolment, verification (an auth token for Keymaster) and the deletion
// of users' records, over the same transport as the Keymaster client.
//
// enroll and verify return the command's status: 0, a negative Keymaster
// error, or a positive retry timeout in milliseconds (the user is throttled
// and must wait that long before the next attempt counts).
#pragma once

#include <cstdint>
#include <optional>

#include "client/km_client.h"

namespace vesk::km {

// Password handle (58 bytes): 0 version, 1 u64 secure user id, 9 u64 flags
// (bit 0: tessera kept the record in memory only), 17 u64 salt, 25 the
// 32-byte signature, 57 hardware-backed.
constexpr size_t kPasswordHandleSize = 58;
constexpr uint64_t kHandleFlagMemoryOnly = 1;
// Auth token (69 bytes): 0 version, 1 u64 challenge, 9 u64 secure user id,
// 17 u64 authenticator id, 25 u32 big-endian authenticator type, 29 u64
// big-endian timestamp (ms since boot), 37 HMAC-SHA256 over bytes 0-36.
constexpr size_t kAuthTokenSize = 69;

struct PasswordHandle {
    uint8_t version = 0;
    uint64_t secure_user_id = 0;
    uint64_t flags = 0;
    uint64_t salt = 0;
    Bytes signature;
    uint8_t hardware_backed = 0;
};
std::optional<PasswordHandle> decode_password_handle(const Bytes &handle);

struct AuthToken {
    uint8_t version = 0;
    uint64_t challenge = 0;
    uint64_t user_id = 0;
    uint64_t authenticator_id = 0;
    uint32_t authenticator_type = 0;
    uint64_t timestamp = 0;
    Bytes mac;
};
std::optional<AuthToken> decode_auth_token(const Bytes &token);

class Gatekeeper {
public:
    explicit Gatekeeper(Transport transport) : transport_(std::move(transport)) {}

    // A first enrolment passes neither current handle nor current password;
    // a re-enrolment passes both (the new handle keeps the secure user id).
    // *handle is replaced only on success.
    int32_t enroll(uint32_t user_id, const Bytes *current_handle, const Bytes *current_password,
                   const Bytes &new_password, Bytes *handle);
    // *token is replaced only on success.
    int32_t verify(uint32_t user_id, uint64_t challenge, const Bytes &handle, const Bytes &password, Bytes *token);
    int32_t delete_user(uint32_t user_id);
    int32_t delete_all_users();

    // Response sizes asked for; a test may shrink them.
    size_t enroll_response_len = 12 + kPasswordHandleSize;
    size_t verify_response_len = 12 + kAuthTokenSize;

private:
    int32_t call(const Bytes &request, size_t response_len, Bytes *rsp);
    Transport transport_;
};

}  // namespace vesk::km
