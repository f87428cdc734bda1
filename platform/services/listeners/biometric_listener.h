// The normal-world biometric listener (VESK_LISTENER_ZIS, 0x9000) as the
// stand-in offers it: it takes an event message of the biometric
// type-length-value format (vesk/bulletin.h), keeps it for tests and
// answers the reply a test chose.
//
//   request   the event message: version 2, then items 6 (library
//             version), 7 (kind), 9 (event type), 10 (u32 value), 11 (text)
//   response  8 bytes {u32 status, u32 value}; by default {1, 0}, which the
//             client reads as success
//
// Results: 0; VESK_INVOKE_ERROR for a response buffer under 8 bytes or a
// request that is not an event message (nothing is kept).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::services {

// The items of a biometric message after its version byte; empty when the
// bytes are not one (a stand-in side reader, also used by tests).
std::optional<std::map<uint8_t, std::vector<uint8_t>>> read_bio_items(const std::vector<uint8_t> &message);

class BiometricListener {
public:
    struct Event {
        uint32_t type = 0;
        uint32_t value = 0;
        std::string text;
        std::vector<uint8_t> message;
    };

    void set_reply(uint32_t status, uint32_t value);
    std::vector<Event> events() const;

    int32_t serve(const std::vector<uint8_t> &request, uint8_t *response, size_t &response_len);

private:
    mutable std::mutex m_;
    std::vector<Event> events_;
    uint32_t status_ = 1;
    uint32_t value_ = 0;
};

}  // namespace vesk::services
