/*
 * Wrappers of the platform services that describe and guard the device:
 * device identity values (IDeviceInfo, class 12), memory-range checks
 * (IMemoryRange, 15), shared normal-world buffers (ISharedBuffer, 23) and
 * messages wrapped for another application (IAppMessage, 21). Each opens its
 * service through the cached lookup (vesk_get_service_object) and answers
 * its own failure value when the service is missing.
 *
 * Results: the IDeviceInfo readers give the value (0 when the service is
 * missing); vesk_device_info_read_buffer 0, the service's result or 1;
 * vesk_is_nonsecure_range a truth value; the shared-buffer calls 0 or -1;
 * the message calls 0 or one of the VESK_APPMSG_ERR_ codes below.
 */
#ifndef VESK_DEVICE_SERVICES_H
#define VESK_DEVICE_SERVICES_H

#include "basalt/types.h"

VESK_BEGIN_C

/* Operations of the services wrapped here. */
enum {
    VESK_DEVICE_INFO_OP_READ32 = 0,
    VESK_DEVICE_INFO_OP_READ64 = 1,
    VESK_DEVICE_INFO_OP_READ_BUFFER = 2,
    VESK_MEMORY_RANGE_OP_SET = 0,
    VESK_MEMORY_RANGE_OP_IS_NONSECURE = 1,
    VESK_MEMORY_RANGE_OP_QUERY = 2,
    VESK_MEMORY_RANGE_OP_APPLY = 3,
    VESK_SHARED_BUFFER_OP_REGISTER = 0,
    VESK_SHARED_BUFFER_OP_DEREGISTER = 1,
    VESK_APPMSG_OP_ENCAPSULATE = 0,
    VESK_APPMSG_OP_DECAPSULATE = 1,
};

/* Results of the inter-application message wrappers. A service result c
 * from 11 to 32 becomes 0xFF000FFF - (c - 10); any other non-zero result
 * becomes VESK_APPMSG_ERR_SERVICE. */
#define VESK_APPMSG_ERR_SERVICE 0xFF000FFFu       /* service missing or unmapped failure */
#define VESK_APPMSG_ERR_NULL_MESSAGE 0xFF000FFEu  /* message (or wrapped message) null */
#define VESK_APPMSG_ERR_NULL_OUTPUT 0xFF000FFDu   /* output buffer or its length null */
#define VESK_APPMSG_ERR_NULL_NAME 0xFF000FFCu     /* destination name null */
#define VESK_APPMSG_ERR_NULL_SENDER 0xFF000FF3u   /* sender-name buffer null */
#define VESK_APPMSG_SENDER_NAME_SIZE 32u

/* IDeviceInfo */
uint32_t vesk_device_info_read32(void);
uint32_t vesk_device_info_read64(void); /* the low 32 bits of the 64-bit value */
int32_t vesk_device_info_read_buffer(void *buffer, uint32_t *len);

/* IMemoryRange */
int32_t vesk_is_nonsecure_range(const void *address, uint32_t length);
/* Nothing in the applications calls these three. */
int32_t vesk_memory_range_set(uint64_t start, uint64_t end, uint32_t value);
uint32_t vesk_memory_range_query(uint32_t value);
int32_t vesk_memory_range_apply(uint64_t start, uint64_t length, uint32_t value);

/* ISharedBuffer */
int32_t vesk_register_shared_buffer(void *address, uint32_t length);
int32_t vesk_deregister_shared_buffer(void *address);

/* IAppMessage */
uint32_t vesk_encapsulate_inter_app_message(const char *destination, const void *message, uint32_t message_len,
                                            void *output, uint32_t *output_len);
uint32_t vesk_decapsulate_inter_app_message(char *sender, const void *wrapped, uint32_t wrapped_len, void *output,
                                            uint32_t *output_len);

VESK_END_C

#endif
