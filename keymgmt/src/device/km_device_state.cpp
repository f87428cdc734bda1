/*
 * READ_KM_DEVICE_STATE and WRITE_KM_DEVICE_STATE: the 4096-byte device-state
 * area (area 0 of the key-management partition) moved to or from a buffer
 * of the normal world, which names it by address and length:
 *
 *   request   0 u32 command id, 4 u32 buffer address, 8 u32 buffer length
 *   response  at least 12 bytes; the dispatcher puts the status at 8
 *
 * Steps: request and response of 12 bytes or more; software fuse 1 intact;
 * a non-zero address, a length of at least 4096 (cut to 4096) and a range
 * that is normal-world memory; the range shared (registered, prepared for
 * secure reading); the transfer; the range handed back (prepared for
 * normal-world reading, deregistered) whenever sharing succeeded. Without
 * usable replay-protected storage the transfer succeeds and moves nothing.
 *
 * The area's bytes are not interpreted here.
 */
#include "km_bytes.h"
#include "km_commands.h"
#include "km_device.h"
#include "km_errors.h"
#include "km_log.h"
#include "km_rpmb.h"
#include "vesk/device_services.h"
#include "vesk/runtime.h"

namespace {

constexpr uint32_t kMinBuffers = 12;
constexpr uint32_t kAddressAt = 4;
constexpr uint32_t kLengthAt = 8;

// Reused published values, with this module's causes.
constexpr int32_t kBadBuffer = KM_ERROR_UNSUPPORTED_DIGEST;              // -12: address 0 or under 4096 bytes
constexpr int32_t kTransferFailed = KM_ERROR_INCOMPATIBLE_BLOCK_MODE;    // -8

enum direction { kToNormalWorld, kFromNormalWorld };

int32_t move_device_state(direction dir, const uint8_t *request, uint32_t request_len, uint32_t response_len) {
    if (request_len < kMinBuffers || response_len < kMinBuffers) return KM_ERROR_INVALID_ARGUMENT;
    int32_t ret = km_check_milestone_fuse();
    if (ret != KM_ERROR_OK) return ret;

    const uint32_t address = km_get_u32le(request + kAddressAt);
    const uint32_t requested = km_get_u32le(request + kLengthAt);
    if (address == 0) {
        vesk_log_printf(VESK_LOG_ERROR, "RPMB buffer invalid");
        return kBadBuffer;
    }
    if (requested < KM_DEVICE_STATE_MIN_BUFFER) {
        vesk_log_printf(VESK_LOG_ERROR, "RPMB buffer length less than min. Len: %u", (unsigned)requested);
        return kBadBuffer;
    }
    const uint32_t length = KM_DEVICE_STATE_BYTES;  // a longer buffer gets only the area
    void *buffer = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
    // Only normal-world memory may be named here: anything else would let
    // the normal world read or overwrite the application's own memory.
    if (!vesk_is_nonsecure_range(buffer, length)) {
        vesk_log_printf(VESK_LOG_ERROR, "RPMB buffer not in normal-world memory: %p len:%u", buffer, (unsigned)length);
        return KM_ERROR_INVALID_ARGUMENT;
    }

    ret = km_register_shared_buffer(buffer, length);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "km_register_shared_buffer() failed=%ld! cmd_data_ptr:%p len:%u", (long)ret,
                        buffer, (unsigned)requested);
        return ret;
    }

    int32_t status = dir == kToNormalWorld ? km_rpmb_read_sectors(KM_AREA_DEVICE_STATE, buffer, length, 0)
                                           : km_rpmb_write_sectors(KM_AREA_DEVICE_STATE, buffer, length, 0);
    if (status != 0) {
        KM_LOG_FAILURE(status);  // the partition layer has logged the transfer itself
        status = kTransferFailed;
    }

    ret = km_deregister_shared_buffer(buffer, length);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_prepare_shared_buf_for_nosecure_read() failed=%ld!", (long)ret);
        status = ret;
    }
    return status;
}

}  // namespace

VESK_BEGIN_C

int32_t km_register_shared_buffer(void *address, uint32_t length) {
    int32_t ret = vesk_register_shared_buffer(address, length);
    if (ret == 0) {
        ret = vesk_prepare_shared_buf_for_secure_read(address, length);
        if (ret == 0) return 0;
    }
    KM_LOG_FAILURE(ret);
    vesk_deregister_shared_buffer(address);
    return ret;
}

int32_t km_deregister_shared_buffer(void *address, uint32_t length) {
    int32_t ret = vesk_prepare_shared_buf_for_nosecure_read(address, length);
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return ret;  // the range stays registered
    }
    ret = vesk_deregister_shared_buffer(address);
    if (ret != 0) KM_LOG_FAILURE(ret);
    return ret;
}

int32_t km_read_device_state(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t response_len) {
    return move_device_state(kToNormalWorld, request, request_len, response_len);
}

int32_t km_write_device_state(const uint8_t *request, uint32_t request_len, uint8_t *, uint32_t response_len) {
    return move_device_state(kFromNormalWorld, request, request_len, response_len);
}

VESK_END_C
