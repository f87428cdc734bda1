/*
 * Client of the normal world's time service (listener 11), and the leap
 * year rule.
 *
 * Request: u32 command. Responses, little-endian:
 *   0x302 current time  [0: u32 unread][4: u64 seconds][12: i32 status]          16 bytes
 *   0x303 date and time [0: u32 unread][4: 36 bytes, copied unread][40: i32 status] 44 bytes
 * A reply that stops short of its status word is not an answer.
 */
#include <string.h>

#include "core/platform.h"
#include "support/endian.h"

namespace {

constexpr uint32_t kCmdCurrent = 0x302;
constexpr uint32_t kCmdDateTime = 0x303;
constexpr uint32_t kPayloadOffset = 4;
constexpr uint32_t kCurrentPayload = 8;
constexpr uint32_t kDateTimePayload = 36;
constexpr uint32_t kRequestBytes = 4;

// Sends `command`; on an answer copies `payload` bytes from offset 4 into
// `out`, sets *status to the status word that follows them and returns
// true. Otherwise `out` stays untouched.
bool time_request(uint32_t command, uint8_t *out, uint32_t payload, int32_t *status) {
    const uint32_t response_len = kPayloadOffset + payload + 4;
    uint8_t *request = static_cast<uint8_t *>(vesk_malloc(kRequestBytes));
    uint8_t *response = static_cast<uint8_t *>(vesk_malloc(response_len));
    bool answered = false;
    if (request != nullptr && response != nullptr) {
        memset(request, 0, kRequestBytes);
        memset(response, 0, response_len);
        vsup_store_le32(request, command);
        uint32_t reply_len = 0;
        if (vesk_request_service_sized(VESK_LISTENER_TIME, request, kRequestBytes, response, response_len,
                                       &reply_len) == 0 &&
            reply_len >= response_len) {
            memcpy(out, response + kPayloadOffset, payload);
            *status = static_cast<int32_t>(vsup_load_le32(response + kPayloadOffset + payload));
            answered = true;
        }
    }
    vesk_free(request);
    vesk_free(response);
    return answered;
}

}  // namespace

extern "C" {

int32_t vesk_time_get_current(uint64_t *out) {
    if (out == nullptr) return -1;
    uint8_t le[kCurrentPayload];
    int32_t status;
    if (!time_request(kCmdCurrent, le, sizeof le, &status)) return -1;
    *out = vsup_load_le64(le);
    return status;
}

int32_t vesk_time_get_date_time(void *out36) {
    if (out36 == nullptr) return -1;
    int32_t status;
    if (!time_request(kCmdDateTime, static_cast<uint8_t *>(out36), kDateTimePayload, &status)) return -1;
    return status;
}

int32_t vesk_time_is_leap_year(uint32_t year) {
    if (year % 400 == 0) return 1;
    if (year % 4 != 0) return 0;
    if (year % 100 == 0) return 0;
    return 1;
}

}  // extern "C"
