/*
 * tessera's partitions on the replay-protected device: opening (and, on a
 * fresh device, adding) them once the storage gate has initialised the
 * device, sector access to the three areas of the key-management partition
 * and to the Gatekeeper partition, and the platform queries that go with
 * them (is the storage usable, is software fuse 1 blown).
 *
 * Key-management partition 0x4B4D5442:
 *
 *   area   first sector   sectors   content
 *   0      0              8         device state (READ/WRITE_KM_DEVICE_STATE)
 *   1      8              8         reserved
 *   2      16             24        rollback table (km_rollback.cpp)
 *
 * The Gatekeeper partition's layout is in km_rpmb.h; its records are
 * kept by km_gk_partition.cpp.
 */
#include "km_errors.h"
#include "km_log.h"
#include "km_rpmb.h"
#include "km_soter.h"
#include "km_state.h"
#include "vesk/runtime.h"
#include "vesk/storage.h"

namespace {

// Failures of the sector access, with the published values they reuse.
constexpr int32_t kBadRequest = KM_ERROR_INVALID_ARGUMENT;          // -38
constexpr int32_t kNotOpened = KM_ERROR_INVALID_EXPIRATION_TIME;    // -14
constexpr int32_t kTransferFailed = KM_ERROR_INCOMPATIBLE_BLOCK_MODE;  // -8
constexpr int32_t kFuseQueryFailed = KM_ERROR_INCOMPATIBLE_PADDING_MODE;  // -11

struct km_area {
    uint32_t first_sector;
    uint32_t sectors;
};

const km_area kAreas[] = {{0, 8}, {8, 8}, {16, 24}};
constexpr uint32_t kAreaCount = sizeof kAreas / sizeof kAreas[0];

vesk_stor_partition_handle g_km_partition = {0, 0};
vesk_stor_partition_handle g_gk_partition = {0, 0};

// Opens one partition, adding it first when the open fails or leaves a
// handle unset.
int32_t open_or_add(uint32_t id, uint32_t sectors, vesk_stor_partition_handle *handle, const char *label) {
    int32_t ret = vesk_stor_open_partition(&km_rpmb_device, id, handle);
    if (ret == 0 && handle->value != 0 && km_rpmb_device.value != 0) return 0;

    vesk_log_printf(VESK_LOG_ERROR, "vesk_stor_open_partition() for %s partition failed, adding the partition", label);
    ret = vesk_stor_add_partition(&km_rpmb_device, id, sectors);
    if (ret != 0) return ret;
    vesk_log_printf(VESK_LOG_ERROR, "Successfully added %s partition: %u", label, (unsigned)id);
    return vesk_stor_open_partition(&km_rpmb_device, id, handle);
}

bool handles_set(const vesk_stor_partition_handle &partition) {
    if (km_rpmb_device.value != 0 && partition.value != 0) return true;
    vesk_log_printf(VESK_LOG_ERROR, "Partition not opened for writing!");
    return false;
}

// Checks common to reads and writes of the key-management partition: true
// when the call may go on to the transfer, else *ret holds its answer.
bool km_transfer_allowed(uint32_t area, const void *buffer, uint32_t len, uint32_t sector_offset, int32_t *ret) {
    *ret = kBadRequest;
    if (buffer == nullptr) return false;
    *ret = 0;
    if (!km_storage_available) return false;
    *ret = kNotOpened;
    if (!handles_set(g_km_partition)) return false;
    *ret = kBadRequest;
    if (area >= kAreaCount) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid Partition: %u", (unsigned)area);
        return false;
    }
    if (len == 0 || len % KM_RPMB_SECTOR_SIZE != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid buflen: %u", (unsigned)len);
        return false;
    }
    const uint32_t sectors = len / KM_RPMB_SECTOR_SIZE;
    if (sector_offset > kAreas[area].sectors || sectors > kAreas[area].sectors - sector_offset) {
        vesk_log_printf(VESK_LOG_ERROR, "Invalid partition_offset: %u", (unsigned)sector_offset);
        vesk_log_printf(VESK_LOG_ERROR, "partition_len: %u", (unsigned)kAreas[area].sectors);
        vesk_log_printf(VESK_LOG_ERROR, "buflen: %u", (unsigned)len);
        return false;
    }
    return true;
}

}  // namespace

VESK_BEGIN_C

int32_t open_add_km_partition(void) {
    int32_t status = open_or_add(KM_PARTITION_ID, KM_PARTITION_SECTORS, &g_km_partition, "KM");
    if (status == 0) status = open_or_add(GK_PARTITION_ID, GK_PARTITION_SECTORS, &g_gk_partition, "GK");
    if (status == 0) status = open_soter_partition();
    if (status != 0) KM_LOG_FAILURE(status);
    vesk_log_printf(VESK_LOG_ERROR, "open_add_km_partition status:%d", (int)status);
    return status;
}

int32_t km_query_rpmb(uint8_t *usable) { return vesk_query_rpmb(usable); }

int32_t km_rpmb_read_sectors(uint32_t area, void *buffer, uint32_t len, uint32_t sector_offset) {
    int32_t ret;
    if (!km_transfer_allowed(area, buffer, len, sector_offset, &ret)) return ret;
    ret = vesk_stor_read_sectors(&g_km_partition, kAreas[area].first_sector + sector_offset,
                                 len / KM_RPMB_SECTOR_SIZE, buffer);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_stor_read_sectors() failed=%ld!", (long)ret);
        return kTransferFailed;
    }
    return 0;
}

int32_t km_rpmb_write_sectors(uint32_t area, const void *buffer, uint32_t len, uint32_t sector_offset) {
    int32_t ret;
    if (!km_transfer_allowed(area, buffer, len, sector_offset, &ret)) return ret;
    ret = vesk_stor_write_sectors(&g_km_partition, kAreas[area].first_sector + sector_offset,
                                  len / KM_RPMB_SECTOR_SIZE, buffer);
    if (ret != 0) {
        vesk_log_printf(VESK_LOG_ERROR, "vesk_stor_write_sectors() failed=%ld!", (long)ret);
        return kTransferFailed;
    }
    return 0;
}

int32_t km_gk_partition_read(uint32_t first, uint32_t count, void *buffer) {
    if (buffer == nullptr) return kBadRequest;
    if (!handles_set(g_gk_partition)) return kNotOpened;
    return vesk_stor_read_sectors(&g_gk_partition, first, count, buffer);
}

int32_t km_gk_partition_write(uint32_t first, uint32_t count, const void *buffer) {
    if (buffer == nullptr) return kBadRequest;
    if (!handles_set(g_gk_partition)) return kNotOpened;
    return vesk_stor_write_sectors(&g_gk_partition, first, count, buffer);
}

uint32_t km_partition_handle_value(void) { return g_km_partition.value; }
uint32_t gk_partition_handle_value(void) { return g_gk_partition.value; }

int32_t km_check_is_sw_fuse_blown(uint8_t *blown) {
    if (blown == nullptr) return kBadRequest;
    uint8_t fuse = 0;
    const int32_t ret = vesk_query_sw_fuse(KM_MILESTONE_FUSE, &fuse);
    if (ret != 0) {
        KM_LOG_FAILURE(ret);
        return kFuseQueryFailed;
    }
    *blown = fuse;
    return 0;
}

void km_rpmb_free_caches(void) {
    gk_rpmb_free_cache();
    km_rollback_free_cache();
}

VESK_END_C
