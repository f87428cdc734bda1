/*
 * The version commands.
 *
 * GET_VERSION response (u32 little-endian; the dispatcher writes the status):
 *   0 status   4 3   8 0   12 ta_major_version (3)   16 ta_minor_version (121)
 *
 * SET_VERSION request, at least 24 bytes:
 *   4 word   8 word   12 hal_major_version   16 hal_minor_version   20 word
 * The first accepted SET_VERSION wins: later ones are not read and succeed.
 */
#include "km_bytes.h"
#include "km_commands.h"
#include "km_errors.h"
#include "km_log.h"
#include "km_state.h"
#include "vesk/runtime.h"

namespace {
constexpr uint32_t kGetVersionResponse = 20;
constexpr uint32_t kSetVersionRequest = 24;
constexpr uint32_t kMessageVersion = 3;
constexpr uint32_t kReserved = 0;
}  // namespace

VESK_BEGIN_C

int32_t getVersion(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    (void)request;
    (void)request_len;
    if (response_len < kGetVersionResponse) {
        KM_LOG_BOUND(kGetVersionResponse, "<=", response_len);
        return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
    }
    km_put_u32le(response + 4, kMessageVersion);
    km_put_u32le(response + 8, kReserved);
    km_put_u32le(response + 12, KM_TA_MAJOR_VERSION);
    km_put_u32le(response + 16, KM_TA_MINOR_VERSION);
    return KM_ERROR_OK;
}

int32_t setVersion(const uint8_t *request, uint32_t request_len, uint8_t *response, uint32_t response_len) {
    (void)response;
    (void)response_len;
    if (!km_version_set) {
        if (request_len < kSetVersionRequest) return KM_ERROR_INSUFFICIENT_BUFFER_SPACE;
        km_set_version_words[0] = km_get_u32le(request + 4);
        km_set_version_words[1] = km_get_u32le(request + 8);
        hal_major_version = km_get_u32le(request + 12);
        hal_minor_version = km_get_u32le(request + 16);
        km_set_version_words[2] = km_get_u32le(request + 20);
        km_version_set = 1;
    }
    vesk_log_printf(VESK_LOG_ERROR, "ta_major_version: %u", (unsigned)KM_TA_MAJOR_VERSION);
    vesk_log_printf(VESK_LOG_ERROR, "ta_minor_version: %u", (unsigned)KM_TA_MINOR_VERSION);
    vesk_log_printf(VESK_LOG_ERROR, "hal_major_version: %u", (unsigned)hal_major_version);
    vesk_log_printf(VESK_LOG_ERROR, "hal_minor_version: %u", (unsigned)hal_minor_version);
    return KM_ERROR_OK;
}

VESK_END_C
