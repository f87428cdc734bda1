// The simulated device secret: the root of every device-bound value of the
// stand-in (ICrypto derivations, IDeviceInfo values, the message key of
// IAppMessage). Nothing else of it is ever stored or logged.
//
//   <state_dir>/device/secret    32 random bytes, mode 0600, written on the
//                                first boot and read on every later one
//
// Without a state directory the secret lives for one boot only.
//
// Every derivation is HKDF-SHA256 over the secret (no salt) with the info
// purpose || u32le(output length) || SHA-256(context): outputs of different
// purposes, lengths or contexts are unrelated (an 8-byte output is no
// prefix of a 32-byte one). Callers encode their inputs into the context
// unambiguously (length-prefixed).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::services {

class DeviceSecret {
public:
    static constexpr size_t kSize = 32;
    static constexpr size_t kMaxOutput = 255 * 32;  // the HKDF-SHA256 limit

    // Loads the secret, creating it when missing; throws when the file is
    // there but unreadable or not 32 bytes long.
    explicit DeviceSecret(const std::filesystem::path &state_dir);
    ~DeviceSecret();
    DeviceSecret(const DeviceSecret &) = delete;
    DeviceSecret &operator=(const DeviceSecret &) = delete;

    // out_len bytes (1 to kMaxOutput); false when OpenSSL refuses.
    bool derive(const std::string &purpose, const std::vector<uint8_t> &context, uint8_t *out, size_t out_len) const;
    std::vector<uint8_t> derive(const std::string &purpose, const std::vector<uint8_t> &context, size_t out_len) const;

private:
    std::array<uint8_t, kSize> secret_{};
};

}  // namespace vesk::services
