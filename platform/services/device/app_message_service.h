// IAppMessage (class 21): messages wrapped for a named application under a
// per-device key (AES-256-GCM, the key derived from the device secret).
//
//   op 0 encapsulate  counts 0x12  in destination name (no terminator), in
//                                  message; out the wrapped message
//   op 1 decapsulate  counts 0x21  in wrapped message; out sender name (32
//                                  bytes, zero-padded), out the message
//
// The sender is the calling application; decapsulation succeeds only for
// the application the message was wrapped for, on the device that wrapped
// it. Wrapped message (names of 1 to 32 bytes):
//
//   +-----+-----+--------+-----+-------------+-------+------------+-----+
//   | u8  | u8  | sender | u8  | destination | nonce | ciphertext | tag |
//   |  1  |  n  | n      |  d  | d           | 12    | message    | 16  |
//   +-----+-----+--------+-----+-------------+-------+------------+-----+
//
// Everything before the nonce is the associated data. Peers (tests, other
// stand-ins) wrap and unwrap with the functions below.
//
// Results: 0; the AppMessageResult codes below (the application's wrappers
// turn them into 0xFF000FFx codes); VESK_INVOKE_ERROR_INVALID for a wrong
// shape, an unusable buffer or a sender-name buffer under 32 bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/service_base.h"

namespace vesk::services {

class DeviceSecret;

enum AppMessageResult : int32_t {
    kAppMessageBadName = 23,         // a name empty or longer than 32 bytes
    kAppMessageTooLarge = 24,        // a message above kMaxAppMessage
    kAppMessageOutputTooSmall = 25,  // the output's size is set to what is needed
    kAppMessageMalformed = 26,       // not a wrapped message
    kAppMessageRejected = 27,        // not for the caller, not from this device, or altered
};

constexpr size_t kMaxAppMessage = 64 * 1024;
constexpr size_t kAppNameMax = 32;

struct AppMessage {
    std::string sender;
    std::string destination;
    std::vector<uint8_t> message;
};

// Wraps a message from `sender` for `destination` (empty: a name is bad).
std::optional<std::vector<uint8_t>> wrap_app_message(kernel::Kernel &k, const DeviceSecret &secret,
                                                     const std::string &sender, const std::string &destination,
                                                     const std::vector<uint8_t> &message);
// Unwraps a message addressed to `destination`; empty when it is not one.
std::optional<AppMessage> unwrap_app_message(const DeviceSecret &secret, const std::string &destination,
                                             const std::vector<uint8_t> &wrapped);

class AppMessageService : public PlatformService {
public:
    AppMessageService(kernel::Kernel &k, kernel::App &opener, std::shared_ptr<const DeviceSecret> secret)
        : PlatformService(k, VESK_CLASS_IAPPMESSAGE, "IAppMessage"), opener_(opener), secret_(std::move(secret)) {}

protected:
    int32_t serve(kernel::KCall &call) override;

private:
    int32_t encapsulate(kernel::KCall &call, const std::string &caller);
    int32_t decapsulate(kernel::KCall &call, const std::string &caller);

    kernel::App &opener_;
    std::shared_ptr<const DeviceSecret> secret_;
};

}  // namespace vesk::services
