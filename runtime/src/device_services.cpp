/*
 * Device identity, memory-range checks, shared normal-world buffers and
 * inter-application messages: thin wrappers over the platform services of
 * classes 12, 15, 23 and 21, each reached through the cached lookup.
 *
 * Records the services take (little-endian, no padding):
 *   range      {u64 address, u64 length}                 16 bytes
 *   range tag  {u64 start, u64 length, u32 value}        20 bytes
 */
#include <string.h>

#include "service_call.h"
#include "vesk/device_services.h"
#include "vesk/runtime.h"

using vesk_rt::set_buffer;

namespace {

// Wraps platform services as plain functions that pack scalars into small little-endian records,
// make one invoke and turn the outcome into each function's own return convention. Each call looks
// up its service object first and gives up with a fixed value if the object has no invoke pointer.
// Records and small replies live on the stack for the length of the call, and no state is kept
// here between calls. The conventions differ, so check the function at hand before testing a
// result: 0 may mean success, failure or a value.
constexpr size_t kRangeRecord = 16;
constexpr size_t kRangeTagRecord = 20;

void encode_range(uint8_t *rec, uint64_t address, uint64_t length) {
    vsup_store_le64(rec, address);
    vsup_store_le64(rec + 8, length);
}

void encode_range_tag(uint8_t *rec, uint64_t start, uint64_t length, uint32_t value) {
    encode_range(rec, start, length);
    vsup_store_le32(rec + 16, value);
}

// The services take 64-bit addresses; going through uintptr_t first makes the widening well
// defined where pointers are narrower.
uint64_t address_of(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// A service failure c from 11 to 32 reads 0xFF000FFF - (c - 10); any other
// failure is the generic service error.
uint32_t map_message_result(int32_t c) {
    // Code 11 becomes 0xFF000FFE and code 32 becomes 0xFF000FE9. Code 10 or 33 falls outside the
    // range and gives the plain 0xFF000FFF.
    if (c >= 11 && c <= 32) return VESK_APPMSG_ERR_SERVICE - static_cast<uint32_t>(c - 10);
    return VESK_APPMSG_ERR_SERVICE;
}

}  // namespace

VESK_BEGIN_C

// ------------------------------------------------------------ IDeviceInfo

uint32_t vesk_device_info_read32(void) {
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IDEVICEINFO);
    if (svc.invoke == nullptr) return 0;
    uint8_t value[4] = {0, 0, 0, 0};
    vesk_invoke_arg arg;
    set_buffer(&arg, value, sizeof value);
    vesk_rt::call(svc, VESK_DEVICE_INFO_OP_READ32, &arg, VESK_COUNTS(0, 1, 0, 0));
    return vsup_load_le32(value);
}

uint32_t vesk_device_info_read64(void) {
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IDEVICEINFO);
    if (svc.invoke == nullptr) return 0;
    uint8_t value[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    vesk_invoke_arg arg;
    set_buffer(&arg, value, sizeof value);
    vesk_rt::call(svc, VESK_DEVICE_INFO_OP_READ64, &arg, VESK_COUNTS(0, 1, 0, 0));
    return static_cast<uint32_t>(vsup_load_le64(value));
}

int32_t vesk_device_info_read_buffer(void *buffer, uint32_t *len) {
    if (len == nullptr) return 1;
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IDEVICEINFO);
    if (svc.invoke == nullptr) return 1;
    vesk_invoke_arg arg;
    // The length is the capacity on entry and the argument's size afterwards, also when the
    // service fails. The two early returns leave it unchanged. The service's own code is returned
    // as it is, so 1 is not reserved for those early returns.
    set_buffer(&arg, buffer, *len);
    int32_t r = vesk_rt::call(svc, VESK_DEVICE_INFO_OP_READ_BUFFER, &arg, VESK_COUNTS(0, 1, 0, 0));
    *len = static_cast<uint32_t>(arg.b.size);
    return r;
}

// ----------------------------------------------------------- IMemoryRange

int32_t vesk_is_nonsecure_range(const void *address, uint32_t length) {
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IMEMORYRANGE);
    if (svc.invoke == nullptr) return 0;
    uint8_t rec[kRangeRecord];
    encode_range(rec, address_of(address), length);
    vesk_invoke_arg arg;
    set_buffer(&arg, rec, sizeof rec);
    // Only an answer of 0 from the service gives 1. A refusal, a failed call or a missing service
    // all give 0, so a caller that needs normal-world memory must go on only when it gets 1.
    return vesk_rt::call(svc, VESK_MEMORY_RANGE_OP_IS_NONSECURE, &arg, VESK_COUNTS(1, 0, 0, 0)) == 0 ? 1 : 0;
}

int32_t vesk_memory_range_set(uint64_t start, uint64_t end, uint32_t value) {
    // Without this test the unsigned subtraction below would wrap to a huge length. The end is
    // exclusive: 0x1000 to 0x3000 is sent as length 0x2000, and equal bounds are sent as length 0.
    if (end < start) return 0;
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IMEMORYRANGE);
    if (svc.invoke == nullptr) return 0;
    uint8_t rec[kRangeTagRecord];
    encode_range_tag(rec, start, end - start, value);
    vesk_invoke_arg arg;
    set_buffer(&arg, rec, sizeof rec);
    return vesk_rt::call(svc, VESK_MEMORY_RANGE_OP_SET, &arg, VESK_COUNTS(1, 0, 0, 0)) == 0 ? 0 : 1;
}

uint32_t vesk_memory_range_query(uint32_t value) {
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IMEMORYRANGE);
    if (svc.invoke == nullptr) return 0;
    uint8_t in[4];
    uint8_t out[4] = {0, 0, 0, 0};
    vsup_store_le32(in, value);
    vesk_invoke_arg args[2];
    set_buffer(&args[0], in, sizeof in);
    set_buffer(&args[1], out, sizeof out);
    if (vesk_rt::call(svc, VESK_MEMORY_RANGE_OP_QUERY, args, VESK_COUNTS(1, 1, 0, 0)) != 0) return 0;
    return vsup_load_le32(out);
}

int32_t vesk_memory_range_apply(uint64_t start, uint64_t length, uint32_t value) {
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IMEMORYRANGE);
    if (svc.invoke == nullptr) return -1;
    uint8_t rec[kRangeTagRecord];
    // Takes a length where vesk_memory_range_set takes an end address, though both send the same
    // 20-byte record. The service's code is returned unchanged, with -1 for a missing service.
    encode_range_tag(rec, start, length, value);
    vesk_invoke_arg arg;
    set_buffer(&arg, rec, sizeof rec);
    return vesk_rt::call(svc, VESK_MEMORY_RANGE_OP_APPLY, &arg, VESK_COUNTS(1, 0, 0, 0));
}

// ---------------------------------------------------------- ISharedBuffer

int32_t vesk_register_shared_buffer(void *address, uint32_t length) {
    vesk_object svc = vesk_get_service_object(VESK_CLASS_ISHAREDBUFFER);
    if (svc.invoke == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR,
                        "\" In vesk_shared_buffer: vesk_register_shared_buffer: Object is NULL!!!\"");
        return -1;
    }
    uint8_t rec[kRangeRecord];
    encode_range(rec, address_of(address), length);
    vesk_invoke_arg arg;
    set_buffer(&arg, rec, sizeof rec);
    int32_t r = vesk_rt::call(svc, VESK_SHARED_BUFFER_OP_REGISTER, &arg, VESK_COUNTS(1, 0, 0, 0));
    // The service's code appears only in the log; the caller gets -1 for any failure.
    if (r != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "\" In vesk_shared_buffer: ISharedBuffer_registerSharedBuffer returned =%d\"",
                        r);
        return -1;
    }
    return 0;
}

int32_t vesk_deregister_shared_buffer(void *address) {
    vesk_object svc = vesk_get_service_object(VESK_CLASS_ISHAREDBUFFER);
    if (svc.invoke == nullptr) {
        vesk_log_printf(VESK_LOG_ERROR,
                        "\" In vesk_shared_buffer: vesk_deregister_shared_buffer: Object is NULL !!!\"");
        return -1;
    }
    uint8_t rec[kRangeRecord];
    // The record keeps the shape used for registering, but its length is 0, so the buffer is
    // identified by its address alone. Pass the same address that was registered.
    encode_range(rec, address_of(address), 0);
    vesk_invoke_arg arg;
    set_buffer(&arg, rec, sizeof rec);
    return vesk_rt::call(svc, VESK_SHARED_BUFFER_OP_DEREGISTER, &arg, VESK_COUNTS(1, 0, 0, 0)) == 0 ? 0 : -1;
}

// ------------------------------------------------------------ IAppMessage

uint32_t vesk_encapsulate_inter_app_message(const char *destination, const void *message, uint32_t message_len,
                                            void *output, uint32_t *output_len) {
    // The checks run in this order, so when several pointers are null the first one tested decides
    // the error code.
    if (destination == nullptr) return VESK_APPMSG_ERR_NULL_NAME;
    if (message == nullptr) return VESK_APPMSG_ERR_NULL_MESSAGE;
    if (output == nullptr || output_len == nullptr) return VESK_APPMSG_ERR_NULL_OUTPUT;
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IAPPMESSAGE);
    if (svc.invoke == nullptr) return VESK_APPMSG_ERR_SERVICE;

    vesk_invoke_arg args[3];
    // The name is sent without its terminator: a destination of 5 characters gives a 5-byte
    // argument.
    set_buffer(&args[0], destination, strlen(destination));
    set_buffer(&args[1], message, message_len);
    set_buffer(&args[2], output, *output_len);
    int32_t r = vesk_rt::call(svc, VESK_APPMSG_OP_ENCAPSULATE, args, VESK_COUNTS(2, 1, 0, 0));
    // Returning here leaves the output length at the caller's capacity, so it holds a message size
    // only after a return of 0.
    if (r != 0) return map_message_result(r);
    *output_len = static_cast<uint32_t>(args[2].b.size);
    return 0;
}

uint32_t vesk_decapsulate_inter_app_message(char *sender, const void *wrapped, uint32_t wrapped_len, void *output,
                                            uint32_t *output_len) {
    if (sender == nullptr) return VESK_APPMSG_ERR_NULL_SENDER;
    if (wrapped == nullptr) return VESK_APPMSG_ERR_NULL_MESSAGE;
    if (output == nullptr || output_len == nullptr) return VESK_APPMSG_ERR_NULL_OUTPUT;
    vesk_object svc = vesk_get_service_object(VESK_CLASS_IAPPMESSAGE);
    if (svc.invoke == nullptr) return VESK_APPMSG_ERR_SERVICE;

    vesk_invoke_arg args[3];
    set_buffer(&args[0], wrapped, wrapped_len);
    // The sender buffer has no length parameter, so it must have room for
    // VESK_APPMSG_SENDER_NAME_SIZE bytes. It is the first of the two outputs, ahead of the
    // unwrapped message, and its resulting size is not reported to the caller.
    set_buffer(&args[1], sender, VESK_APPMSG_SENDER_NAME_SIZE);
    set_buffer(&args[2], output, *output_len);
    int32_t r = vesk_rt::call(svc, VESK_APPMSG_OP_DECAPSULATE, args, VESK_COUNTS(1, 2, 0, 0));
    if (r != 0) return map_message_result(r);
    *output_len = static_cast<uint32_t>(args[2].b.size);
    return 0;
}

VESK_END_C
