/*
 * The storage client: sector storage on devices the kernel manages (the
 * replay-protected device, id 3) and on devices the normal world serves
 * through the storage listener (0x2001), behind one set of calls.
 *
 * Names: public calls read vesk_stor_<verb>; listener commands
 * VESK_STOR_CMD_<what>; the client's own records stor_<what>.
 *
 * Handle values (the first u32 of each caller-owned 8-byte record):
 *
 *   device      1           the kernel-managed device (written by the kernel)
 *               2, 3, 4     listener device slot 0, 1, 2
 *   partition   1 .. 15     listener partition slot 0 .. 14
 *               16 .. 142   a kernel-managed partition (written by the kernel)
 *
 * Results: 0 success; -1 no free slot or a transfer of 0 sectors; -2 a bad
 * argument, handle, reply, table or range; -4 no partition with that id;
 * -5 no protocol version the listener speaks; -6 out of memory; -19 the
 * partition exists; any other value is a listener status or a kernel result,
 * passed through unchanged.
 */
#ifndef VESK_STORAGE_H
#define VESK_STORAGE_H

#include "basalt/types.h"

VESK_BEGIN_C

enum {
    VESK_STOR_DEVICE_RPMB = 3,
    VESK_STOR_SECTOR_SIZE = 512,
};

/* The two storage kernel calls without a name of their own in the shared id
 * list: flushing a device and a partition. */
enum {
    VESK_SYS_STOR_SYNC_DEVICE = -42,
    VESK_SYS_STOR_SYNC_PARTITION = -43,
};

/* Storage listener commands. */
enum {
    VESK_STOR_CMD_DEVICE_INFO = 0x401,
    VESK_STOR_CMD_READ = 0x402,
    VESK_STOR_CMD_WRITE = 0x403,
    VESK_STOR_CMD_PARTITION_LIST = 0x404,
};

/* Client results. */
enum {
    VESK_STOR_OK = 0,
    VESK_STOR_ERR_NO_SLOT = -1,
    VESK_STOR_ERR_BAD = -2,
    VESK_STOR_ERR_NO_PARTITION = -4,
    VESK_STOR_ERR_VERSION = -5,
    VESK_STOR_ERR_NO_MEMORY = -6,
    VESK_STOR_ERR_EXISTS = -19,
};

typedef struct vesk_stor_device_handle {
    uint32_t value;
    uint32_t reserved;
} vesk_stor_device_handle;

typedef struct vesk_stor_partition_handle {
    uint32_t value;
    uint32_t reserved;
} vesk_stor_partition_handle;

typedef struct vesk_stor_device_info {
    uint32_t device_id;
    uint8_t guid[16];
    uint32_t sector_size;
    uint32_t total_sectors;
    uint32_t free_sectors;
} vesk_stor_device_info;

typedef struct vesk_stor_partition_info {
    uint32_t device_id;
    uint8_t guid[16];
    uint32_t sector_size;
    uint32_t partition_sectors;
} vesk_stor_partition_info;

int vesk_stor_device_init(uint32_t device_id, const uint8_t *guid, vesk_stor_device_handle *device);
int vesk_stor_open_partition(const vesk_stor_device_handle *device, uint32_t partition_id,
                             vesk_stor_partition_handle *partition);
int vesk_stor_add_partition(const vesk_stor_device_handle *device, uint32_t partition_id, uint32_t sectors);
int vesk_stor_read_sectors(const vesk_stor_partition_handle *partition, uint32_t first, uint32_t count,
                           void *buffer);
int vesk_stor_write_sectors(const vesk_stor_partition_handle *partition, uint32_t first, uint32_t count,
                            const void *buffer);
int vesk_stor_get_device_info(const vesk_stor_device_handle *device, vesk_stor_device_info *info);
int vesk_stor_get_partition_info(const vesk_stor_partition_handle *partition, vesk_stor_partition_info *info);
int vesk_stor_close_partition(const vesk_stor_partition_handle *partition);

/* Kind 2 accepts the kernel-managed device record (value 1), kind 3 a
 * kernel-managed partition record (16 to 142); 0 when accepted, else -2. */
int vesk_stor_check_handle(uint32_t kind, const void *handle);

/* One-argument kernel calls: flush a kernel-managed device or partition. */
int vesk_stor_sync_device(const vesk_stor_device_handle *device);
int vesk_stor_sync_partition(const vesk_stor_partition_handle *partition);

VESK_END_C

#ifdef __cplusplus
static_assert(sizeof(vesk_stor_device_handle) == 8, "8-byte device handle record");
static_assert(sizeof(vesk_stor_partition_handle) == 8, "8-byte partition handle record");
static_assert(sizeof(vesk_stor_device_info) == 32, "32-byte device information");
static_assert(sizeof(vesk_stor_partition_info) == 28, "28-byte partition information");
static_assert(offsetof(vesk_stor_device_info, sector_size) == 20, "device information layout");
static_assert(offsetof(vesk_stor_partition_info, partition_sectors) == 24, "partition information layout");
#endif

#endif
