/*
 * The storage client: one set of calls over two back ends.
 *
 *   kernel road    the replay-protected device (id 3): every call is one
 *                  storage kernel call (-35 to -44) with the address of the
 *                  caller's handle record; the client keeps no state.
 *   listener road  devices the normal world serves through the storage
 *                  listener 0x2001, found again by their GUID. The client
 *                  keeps a partition table in device sector 0 and maps
 *                  partition sectors onto device sectors.
 *
 * Partition table, the first 512 bytes of device sector 0 (little-endian):
 *
 *   0    "PTBL"
 *   4    u32 version 0x100
 *   8    u32 sectors used (sum of all partition sizes)
 *   12   u32 partition count, 0 to 15
 *   16   15 entries of 16 bytes, in the order they were added:
 *          +0 u32 partition id  +4 u16 first device sector  +6 u16 sectors
 *          +8 eight zero bytes
 *   256  zero
 *
 *   device sectors:  | 0: table | 1 .. : partition 0 | partition 1 | ... | free |
 *
 * Partitions are contiguous from sector 1 and never move. A table read
 * back from a device is checked before it is trusted: at most 15 entries,
 * contiguous from sector 1, every partition inside the device and inside
 * 16-bit sector numbers, and sectors used equal to the sum of the sizes.
 *
 * Sector size and largest message are kept per device: each listener device
 * may differ. Devices whose sectors are smaller than the 512-byte table are
 * refused; larger sectors carry the table padded with zeros.
 */
#include "vesk/storage.h"

#include <string.h>

#include "support/checked.h"
#include "support/endian.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"

namespace {

// ------------------------------------------------------------ constants

constexpr uint32_t kKernelDevice = 1;
constexpr uint32_t kFirstListenerDevice = 2;
constexpr uint32_t kListenerDevices = 3;
constexpr uint32_t kFirstKernelPartition = 16;
constexpr uint32_t kLastKernelPartition = 142;
constexpr uint32_t kListenerPartitions = 15;  // handle values 1 to 15

constexpr uint32_t kTableSize = 512;
constexpr uint32_t kTableVersion = 0x100;
constexpr uint32_t kTableMaxEntries = 15;
constexpr uint32_t kTableUsed = 8;
constexpr uint32_t kTableCount = 12;
constexpr uint32_t kTableEntries = 16;
constexpr uint32_t kEntrySize = 16;
constexpr uint32_t kSectorLimit = 0x10000;  // partition sectors are 16-bit numbers

constexpr uint32_t kMinSectorSize = kTableSize;
constexpr uint32_t kMaxSectorSize = 0x10000;

constexpr uint32_t kInfoRequest = 28;
constexpr uint32_t kInfoReply = 44;
constexpr uint32_t kReadRequest = 24;
constexpr uint32_t kReadHeader = 20;
constexpr uint32_t kWriteHeader = 24;
constexpr uint32_t kWriteReply = 20;
constexpr uint32_t kListRequest = 28;
constexpr uint32_t kListReply = 616;
constexpr uint32_t kListEntry = 40;

// ------------------------------------------------------------ records

// A listener device, found again by its GUID.
struct stor_listener_device {
    uint32_t in_use;
    uint32_t device_id;
    uint32_t total_sectors;
    uint32_t free_sectors;  // total - 1 - sectors used
    uint8_t guid[16];
    uint32_t listener_handle;
    uint8_t table[kTableSize];
    uint32_t sector_size;   // 512 until a version-2 reply says otherwise
    uint32_t max_transfer;  // largest message the listener takes, in bytes
};

// A listener partition: its device and its entry in that device's table.
struct stor_listener_partition {
    uint32_t in_use;
    stor_listener_device *device;
    uint8_t *entry;
    uint32_t partition_id;  // the entry's id when the slot was bound
};

stor_listener_device g_devices[kListenerDevices];
stor_listener_partition g_partitions[kListenerPartitions];

// What a device-info reply told the client.
struct stor_device_reply {
    uint32_t total_sectors;
    uint32_t max_transfer;
    uint32_t listener_handle;
    uint32_t sector_size;  // 0 in a version-1 reply
};

// ------------------------------------------------------------ helpers

inline uintptr_t w(const void *p) { return reinterpret_cast<uintptr_t>(p); }

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

bool is_listener_device(uint32_t value) {
    return value >= kFirstListenerDevice && value < kFirstListenerDevice + kListenerDevices;
}

bool is_kernel_partition(uint32_t value) {
    return value >= kFirstKernelPartition && value <= kLastKernelPartition;
}

bool is_listener_partition(uint32_t value) { return value >= 1 && value <= kListenerPartitions; }

int exchange(const void *request, uint32_t request_len, void *response, uint32_t response_len) {
    return vesk_request_service(VESK_LISTENER_STORAGE, request, request_len, response, response_len);
}

// ------------------------------------------------------------ table image

uint8_t *table_entry(stor_listener_device *dev, uint32_t i) { return dev->table + kTableEntries + i * kEntrySize; }
uint32_t table_count(const stor_listener_device *dev) { return vsup_load_le32(dev->table + kTableCount); }
uint32_t table_used(const stor_listener_device *dev) { return vsup_load_le32(dev->table + kTableUsed); }
uint32_t entry_id(const uint8_t *e) { return vsup_load_le32(e); }
uint32_t entry_start(const uint8_t *e) { return vsup_load_le16(e + 4); }
uint32_t entry_size(const uint8_t *e) { return vsup_load_le16(e + 6); }

void table_reset(stor_listener_device *dev) {
    memset(dev->table, 0, kTableSize);
    memcpy(dev->table, "PTBL", 4);
    vsup_store_le32(dev->table + 4, kTableVersion);
}

bool table_present(const stor_listener_device *dev) {
    return memcmp(dev->table, "PTBL", 4) == 0 && vsup_load_le32(dev->table + 4) == kTableVersion;
}

// A table read from the device is trusted only when its entries stay inside
// the image, the device and 16-bit sector numbers, and agree with its
// sectors-used field.
bool table_valid(stor_listener_device *dev) {
    const uint32_t count = table_count(dev);
    if (count > kTableMaxEntries) return false;
    const uint32_t used = table_used(dev);
    if (used > dev->total_sectors - 1) return false;
    uint32_t next = 1;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = table_entry(dev, i);
        const uint32_t start = entry_start(e);
        const uint32_t end = start + entry_size(e);
        if (start != next || end > kSectorLimit || end > dev->total_sectors) return false;
        sum += entry_size(e);
        next = end;
    }
    return sum == used;
}

// Drops entries from `keep` on and puts the used field back.
void table_roll_back(stor_listener_device *dev, uint32_t keep, uint32_t used) {
    const uint32_t count = table_count(dev);
    for (uint32_t i = keep; i < count && i < kTableMaxEntries; ++i) memset(table_entry(dev, i), 0, kEntrySize);
    vsup_store_le32(dev->table + kTableCount, keep);
    vsup_store_le32(dev->table + kTableUsed, used);
}

// ------------------------------------------------------------ listener transfers

// Reads `count` device sectors from `first` into `buffer`, split into
// messages the listener takes.
int stor_listener_read(const stor_listener_device *dev, uint32_t first, uint32_t count, uint8_t *buffer) {
    const uint32_t ss = dev->sector_size;
    if (ss == 0 || dev->max_transfer < kReadHeader) return VESK_STOR_ERR_BAD;
    const uint32_t per = (dev->max_transfer - kReadHeader) / ss;
    if (per == 0) return VESK_STOR_ERR_BAD;
    if (count == 0) return VESK_STOR_ERR_NO_SLOT;
    const uint64_t rsp_size = static_cast<uint64_t>(min_u32(count, per)) * ss + kReadHeader;
    if (rsp_size > 0x7fffffffu) return VESK_STOR_ERR_NO_MEMORY;
    uint8_t *req = static_cast<uint8_t *>(malloc(kReadRequest));
    uint8_t *rsp = static_cast<uint8_t *>(malloc(static_cast<size_t>(rsp_size)));
    int r = VESK_STOR_OK;
    if (req == nullptr || rsp == nullptr) r = VESK_STOR_ERR_NO_MEMORY;
    for (uint32_t done = 0; r == VESK_STOR_OK && done < count;) {
        const uint32_t n = min_u32(count - done, per);
        const uint32_t rsp_len = n * ss + kReadHeader;
        vsup_store_le32(req, VESK_STOR_CMD_READ);
        vsup_store_le32(req + 4, dev->listener_handle);
        vsup_store_le32(req + 8, first + done);
        vsup_store_le32(req + 12, n);
        vsup_store_le32(req + 16, 0);
        vsup_store_le32(req + 20, kReadRequest);
        memset(rsp, 0, kReadHeader);
        r = exchange(req, kReadRequest, rsp, rsp_len);
        if (r != 0) break;
        const uint32_t status = vsup_load_le32(rsp + 8);
        const uint32_t data_len = vsup_load_le32(rsp + 12);
        const uint32_t data_off = vsup_load_le32(rsp + 16);
        if (vsup_load_le32(rsp) != VESK_STOR_CMD_READ) {
            r = VESK_STOR_ERR_BAD;
        } else if (status != 0) {
            r = static_cast<int>(status);
        } else if (data_len != n * ss || data_off > rsp_len || rsp_len - data_off < data_len) {
            r = VESK_STOR_ERR_BAD;
        } else {
            memcpy(buffer + static_cast<size_t>(done) * ss, rsp + data_off, data_len);
            done += n;
        }
    }
    free(req);
    free(rsp);
    return r;
}

// Writes `count` device sectors from `first`: the first `data_len` bytes
// come from `data`, everything after it (all of it when `data` is null) is
// zero.
int stor_listener_write(const stor_listener_device *dev, uint32_t first, uint32_t count, const uint8_t *data,
                        size_t data_len) {
    const uint32_t ss = dev->sector_size;
    if (ss == 0 || dev->max_transfer < kWriteHeader) return VESK_STOR_ERR_BAD;
    const uint32_t per = (dev->max_transfer - kWriteHeader) / ss;
    if (per == 0) return VESK_STOR_ERR_BAD;
    if (count == 0) return VESK_STOR_ERR_NO_SLOT;
    const uint64_t req_size = static_cast<uint64_t>(min_u32(count, per)) * ss + kWriteHeader;
    if (req_size > 0x7fffffffu) return VESK_STOR_ERR_NO_MEMORY;
    uint8_t *req = static_cast<uint8_t *>(malloc(static_cast<size_t>(req_size)));
    uint8_t *rsp = static_cast<uint8_t *>(malloc(kWriteReply));
    int r = VESK_STOR_OK;
    if (req == nullptr || rsp == nullptr) r = VESK_STOR_ERR_NO_MEMORY;
    if (data == nullptr) data_len = 0;
    for (uint32_t done = 0; r == VESK_STOR_OK && done < count;) {
        const uint32_t n = min_u32(count - done, per);
        const uint32_t bytes = n * ss;
        const size_t at = static_cast<size_t>(done) * ss;
        vsup_store_le32(req, VESK_STOR_CMD_WRITE);
        vsup_store_le32(req + 4, dev->listener_handle);
        vsup_store_le32(req + 8, first + done);
        vsup_store_le32(req + 12, n);
        vsup_store_le32(req + 16, bytes);
        vsup_store_le32(req + 20, kWriteHeader);
        const size_t copy = at < data_len ? (data_len - at < bytes ? data_len - at : bytes) : 0;
        if (copy != 0) memcpy(req + kWriteHeader, data + at, copy);
        memset(req + kWriteHeader + copy, 0, bytes - copy);
        memset(rsp, 0, kWriteReply);
        r = exchange(req, kWriteHeader + bytes, rsp, kWriteReply);
        if (r != 0) break;
        const uint32_t status = vsup_load_le32(rsp + 8);
        if (vsup_load_le32(rsp) != VESK_STOR_CMD_WRITE) {
            r = VESK_STOR_ERR_BAD;
        } else if (status != 0) {
            r = static_cast<int>(status);
        } else {
            done += n;
        }
    }
    free(req);
    free(rsp);
    return r;
}

// ------------------------------------------------------------ partition table

// Appends n entries {id, size} and writes the table to sector 0. Nothing
// changes in the image unless the write succeeds.
int stor_ptbl_add_entries(stor_listener_device *dev, const uint32_t *ids, const uint32_t *sizes, uint32_t n) {
    if (dev == nullptr || !dev->in_use || n > kTableMaxEntries) return VESK_STOR_ERR_BAD;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (vsup_add_u32(sum, sizes[i], &sum)) return VESK_STOR_ERR_BAD;
    }
    const uint32_t count = table_count(dev);
    const uint32_t used = table_used(dev);
    if (count + n > kTableMaxEntries || dev->free_sectors < sum) return VESK_STOR_ERR_BAD;

    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t have = table_count(dev);
        uint32_t start = 1;
        if (have != 0) {
            const uint8_t *last = table_entry(dev, have - 1);
            start = entry_start(last) + entry_size(last);
        }
        for (uint32_t j = 0; j < have; ++j) {
            if (entry_id(table_entry(dev, j)) == ids[i]) {
                table_roll_back(dev, count, used);
                return VESK_STOR_ERR_EXISTS;
            }
        }
        // Starts and sizes are 16-bit fields: a partition that does not
        // fit them cannot be recorded (an empty one after a partition that
        // ends at 0x10000 would be stored as starting at 0).
        if (start >= kSectorLimit || sizes[i] >= kSectorLimit || start + sizes[i] > kSectorLimit) {
            table_roll_back(dev, count, used);
            return VESK_STOR_ERR_BAD;
        }
        uint8_t *e = table_entry(dev, have);
        vsup_store_le32(e, ids[i]);
        vsup_store_le16(e + 4, start);
        vsup_store_le16(e + 6, sizes[i]);
        memset(e + 8, 0, 8);
        vsup_store_le32(dev->table + kTableCount, have + 1);
        vsup_store_le32(dev->table + kTableUsed, table_used(dev) + sizes[i]);
    }

    const int r = stor_listener_write(dev, 0, 1, dev->table, kTableSize);
    if (r != VESK_STOR_OK) {
        table_roll_back(dev, count, used);
        return r;
    }
    dev->free_sectors -= sum;
    return VESK_STOR_OK;
}

// Asks the listener which partitions the device should have and adds them.
int stor_ptbl_rebuild(stor_listener_device *dev) {
    uint8_t req[kListRequest];
    uint8_t rsp[kListReply];
    vsup_store_le32(req, VESK_STOR_CMD_PARTITION_LIST);
    vsup_store_le32(req + 4, kTableVersion);
    vsup_store_le32(req + 8, dev->device_id);
    memcpy(req + 12, dev->guid, 16);
    memset(rsp, 0, sizeof rsp);
    int r = exchange(req, sizeof req, rsp, sizeof rsp);
    if (r != 0) return r;
    const uint32_t status = vsup_load_le32(rsp + 4);
    if (status != 0) return static_cast<int>(status);
    const uint32_t count = vsup_load_le32(rsp + 8);
    const uint32_t off = vsup_load_le32(rsp + 12);
    if (vsup_load_le32(rsp) != VESK_STOR_CMD_PARTITION_LIST || off > kListReply || count > kTableMaxEntries ||
        count * kListEntry > kListReply - off)
        return VESK_STOR_ERR_BAD;
    uint32_t ids[kTableMaxEntries];
    uint32_t sizes[kTableMaxEntries];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = rsp + off + i * kListEntry;
        ids[i] = vsup_load_le32(e + 32);
        sizes[i] = vsup_load_le32(e + 36);
    }
    return stor_ptbl_add_entries(dev, ids, sizes, count);
}

// ------------------------------------------------------------ listener devices

int stor_listener_query(uint32_t version, uint32_t device_id, const uint8_t *guid, stor_device_reply *out) {
    uint8_t req[kInfoRequest];
    uint8_t rsp[kInfoReply];
    vsup_store_le32(req, VESK_STOR_CMD_DEVICE_INFO);
    vsup_store_le32(req + 4, version);
    vsup_store_le32(req + 8, device_id);
    memcpy(req + 12, guid, 16);
    memset(rsp, 0, sizeof rsp);
    const int r = exchange(req, sizeof req, rsp, sizeof rsp);
    if (r != 0) return r;
    const uint32_t status = vsup_load_le32(rsp + 8);
    if (status != 0) return static_cast<int>(status);
    if (vsup_load_le32(rsp + 4) != version) return VESK_STOR_ERR_VERSION;
    if (vsup_load_le32(rsp) != VESK_STOR_CMD_DEVICE_INFO) return VESK_STOR_ERR_BAD;
    out->total_sectors = vsup_load_le32(rsp + 12);
    out->max_transfer = vsup_load_le32(rsp + 16);
    out->listener_handle = vsup_load_le32(rsp + 20);
    out->sector_size = version == 2 ? vsup_load_le32(rsp + 24) : 0;
    if (out->total_sectors == 0) return VESK_STOR_ERR_BAD;
    if (version == 2 && out->sector_size == 0) return VESK_STOR_ERR_BAD;
    return VESK_STOR_OK;
}

// The slot holding this GUID, else the first free slot; null when all three
// hold other devices. Every slot is searched for the GUID before a free one
// is taken: a slot freed before the device's own would give it a second
// slot, and a second table image.
stor_listener_device *stor_listener_take_device_slot(const uint8_t *guid) {
    for (uint32_t i = 0; i < kListenerDevices; ++i) {
        stor_listener_device *dev = &g_devices[i];
        if (dev->in_use && memcmp(dev->guid, guid, 16) == 0) return dev;
    }
    for (uint32_t i = 0; i < kListenerDevices; ++i)
        if (!g_devices[i].in_use) return &g_devices[i];
    return nullptr;
}

int stor_listener_device_init(uint32_t device_id, const uint8_t *guid, vesk_stor_device_handle *handle) {
    stor_device_reply reply;
    uint32_t version = 2;
    int r = stor_listener_query(version, device_id, guid, &reply);
    if (r == VESK_STOR_ERR_VERSION) {
        version = 1;
        r = stor_listener_query(version, device_id, guid, &reply);
    }
    if (r != VESK_STOR_OK) return r;

    stor_listener_device *dev = stor_listener_take_device_slot(guid);
    if (dev == nullptr) return VESK_STOR_ERR_NO_SLOT;
    if (!dev->in_use) {
        dev->in_use = 1;
        memcpy(dev->guid, guid, 16);
        dev->sector_size = VESK_STOR_SECTOR_SIZE;
    }
    // The reply describes the device as the listener serves it now: its
    // handle and geometry replace whatever an earlier init recorded.
    dev->device_id = device_id;
    dev->total_sectors = reply.total_sectors;
    dev->free_sectors = reply.total_sectors - 1;
    dev->listener_handle = reply.listener_handle;
    dev->max_transfer = reply.max_transfer;
    if (reply.sector_size != 0) dev->sector_size = reply.sector_size;

    uint8_t *sector = nullptr;
    if (dev->sector_size < kMinSectorSize || dev->sector_size > kMaxSectorSize) {
        r = VESK_STOR_ERR_BAD;
    } else if ((sector = static_cast<uint8_t *>(malloc(dev->sector_size))) == nullptr) {
        r = VESK_STOR_ERR_NO_MEMORY;
    } else {
        r = stor_listener_read(dev, 0, 1, sector);
        if (r == VESK_STOR_OK) memcpy(dev->table, sector, kTableSize);
        free(sector);
    }
    if (r == VESK_STOR_OK) {
        if (table_present(dev)) {
            if (table_valid(dev))
                dev->free_sectors = dev->total_sectors - 1 - table_used(dev);
            else
                r = VESK_STOR_ERR_BAD;
        } else {
            r = stor_listener_write(dev, 0, dev->total_sectors, nullptr, 0);
            if (r == VESK_STOR_OK) {
                table_reset(dev);
                r = stor_ptbl_rebuild(dev);
            }
        }
    }
    if (r != VESK_STOR_OK) {
        memset(dev, 0, sizeof *dev);
        return r;
    }
    handle->value = kFirstListenerDevice + static_cast<uint32_t>(dev - g_devices);
    handle->reserved = 0;
    return VESK_STOR_OK;
}

stor_listener_device *listener_device(uint32_t value) {
    if (!is_listener_device(value)) return nullptr;
    stor_listener_device *dev = &g_devices[value - kFirstListenerDevice];
    return dev->in_use ? dev : nullptr;
}

// The partition slot behind a handle value, while its entry still names
// the partition it was opened for.
stor_listener_partition *listener_partition(uint32_t value) {
    if (!is_listener_partition(value)) return nullptr;
    stor_listener_partition *p = &g_partitions[value - 1];
    if (!p->in_use || p->device == nullptr || p->entry == nullptr || !p->device->in_use) return nullptr;
    const uint32_t index = static_cast<uint32_t>(p->entry - table_entry(p->device, 0)) / kEntrySize;
    if (index >= table_count(p->device) || entry_id(p->entry) != p->partition_id) return nullptr;
    return p;
}

int stor_listener_open_partition(uint32_t device_value, uint32_t partition_id,
                                 vesk_stor_partition_handle *handle) {
    stor_listener_device *dev = listener_device(device_value);
    if (dev == nullptr) return VESK_STOR_ERR_BAD;
    const uint32_t count = table_count(dev);
    uint8_t *entry = nullptr;
    for (uint32_t i = 0; i < count && i < kTableMaxEntries && entry == nullptr; ++i)
        if (entry_id(table_entry(dev, i)) == partition_id) entry = table_entry(dev, i);
    if (entry == nullptr) return VESK_STOR_ERR_NO_PARTITION;
    for (uint32_t i = 0; i < kListenerPartitions; ++i) {
        stor_listener_partition *p = &g_partitions[i];
        if (p->in_use && (p->device != dev || p->entry != entry)) continue;
        // A slot bound to this entry is handed out again; the entry's id
        // may have changed if the table was rebuilt since.
        p->in_use = 1;
        p->device = dev;
        p->entry = entry;
        p->partition_id = partition_id;
        handle->value = i + 1;
        handle->reserved = 0;
        return VESK_STOR_OK;
    }
    return VESK_STOR_ERR_NO_SLOT;
}

// First sector and count inside the partition's N sectors.
bool in_partition(const uint8_t *entry, uint32_t first, uint32_t count) {
    const uint32_t n = entry_size(entry);
    return first < n && count <= n && n - count >= first;
}

}  // namespace

VESK_BEGIN_C

// ------------------------------------------------------------ public calls

int vesk_stor_device_init(uint32_t device_id, const uint8_t *guid, vesk_stor_device_handle *device) {
    if (device == nullptr) return VESK_STOR_ERR_BAD;
    if (device_id == VESK_STOR_DEVICE_RPMB)
        return vesk_syscall(VESK_SYS_STOR_DEVICE_INIT, device_id, w(guid), w(device), 0, 0, 0);
    if (guid == nullptr) return VESK_STOR_ERR_BAD;
    return stor_listener_device_init(device_id, guid, device);
}

int vesk_stor_open_partition(const vesk_stor_device_handle *device, uint32_t partition_id,
                             vesk_stor_partition_handle *partition) {
    if (device == nullptr || partition == nullptr) return VESK_STOR_ERR_BAD;
    if (device->value == kKernelDevice)
        return vesk_syscall(VESK_SYS_STOR_OPEN_PARTITION, w(device), partition_id, w(partition), 0, 0, 0);
    if (!is_listener_device(device->value)) return VESK_STOR_ERR_BAD;
    return stor_listener_open_partition(device->value, partition_id, partition);
}

int vesk_stor_add_partition(const vesk_stor_device_handle *device, uint32_t partition_id, uint32_t sectors) {
    if (device == nullptr) return VESK_STOR_ERR_BAD;
    if (device->value == kKernelDevice)
        return vesk_syscall(VESK_SYS_STOR_ADD_PARTITION, w(device), partition_id, sectors, 0, 0, 0);
    if (!is_listener_device(device->value)) return VESK_STOR_ERR_BAD;
    return stor_ptbl_add_entries(listener_device(device->value), &partition_id, &sectors, 1);
}

int vesk_stor_read_sectors(const vesk_stor_partition_handle *partition, uint32_t first, uint32_t count,
                           void *buffer) {
    if (partition == nullptr || buffer == nullptr) return VESK_STOR_ERR_BAD;
    if (is_kernel_partition(partition->value))
        return vesk_syscall(VESK_SYS_STOR_READ_SECTORS, w(partition), first, count, w(buffer), 0, 0);
    stor_listener_partition *p = listener_partition(partition->value);
    if (p == nullptr || !in_partition(p->entry, first, count)) return VESK_STOR_ERR_BAD;
    return stor_listener_read(p->device, entry_start(p->entry) + first, count, static_cast<uint8_t *>(buffer));
}

int vesk_stor_write_sectors(const vesk_stor_partition_handle *partition, uint32_t first, uint32_t count,
                            const void *buffer) {
    if (partition == nullptr || buffer == nullptr) return VESK_STOR_ERR_BAD;
    if (is_kernel_partition(partition->value))
        return vesk_syscall(VESK_SYS_STOR_WRITE_SECTORS, w(partition), first, count, w(buffer), 0, 0);
    stor_listener_partition *p = listener_partition(partition->value);
    if (p == nullptr || !in_partition(p->entry, first, count)) return VESK_STOR_ERR_BAD;
    const size_t len = static_cast<size_t>(count) * p->device->sector_size;
    return stor_listener_write(p->device, entry_start(p->entry) + first, count,
                               static_cast<const uint8_t *>(buffer), len);
}

int vesk_stor_get_device_info(const vesk_stor_device_handle *device, vesk_stor_device_info *info) {
    if (device == nullptr || info == nullptr) return VESK_STOR_ERR_BAD;
    if (device->value == kKernelDevice)
        return vesk_syscall(VESK_SYS_STOR_DEVICE_INFO, w(device), w(info), 0, 0, 0, 0);
    const stor_listener_device *dev = listener_device(device->value);
    if (dev == nullptr) return VESK_STOR_ERR_BAD;
    info->device_id = dev->device_id;
    memcpy(info->guid, dev->guid, 16);
    info->sector_size = dev->sector_size;
    info->total_sectors = dev->total_sectors;
    info->free_sectors = dev->free_sectors;
    return VESK_STOR_OK;
}

int vesk_stor_get_partition_info(const vesk_stor_partition_handle *partition, vesk_stor_partition_info *info) {
    if (partition == nullptr || info == nullptr) return VESK_STOR_ERR_BAD;
    if (is_kernel_partition(partition->value))
        return vesk_syscall(VESK_SYS_STOR_PARTITION_INFO, w(partition), w(info), 0, 0, 0, 0);
    const stor_listener_partition *p = listener_partition(partition->value);
    if (p == nullptr) return VESK_STOR_ERR_BAD;
    info->device_id = p->device->device_id;
    memcpy(info->guid, p->device->guid, 16);
    info->sector_size = p->device->sector_size;
    info->partition_sectors = entry_size(p->entry);
    return VESK_STOR_OK;
}

int vesk_stor_close_partition(const vesk_stor_partition_handle *partition) {
    if (partition == nullptr) return VESK_STOR_ERR_BAD;
    if (is_kernel_partition(partition->value))
        return vesk_syscall(VESK_SYS_STOR_CLOSE_PARTITION, w(partition), 0, 0, 0, 0, 0);
    // Listener partition slots live as long as the application.
    return is_listener_partition(partition->value) ? VESK_STOR_OK : VESK_STOR_ERR_BAD;
}

int vesk_stor_check_handle(uint32_t kind, const void *handle) {
    if (handle == nullptr) return VESK_STOR_ERR_BAD;
    const uint32_t value = static_cast<const vesk_stor_device_handle *>(handle)->value;
    if (kind == 2 && value == kKernelDevice) return VESK_STOR_OK;
    if (kind == 3 && is_kernel_partition(value)) return VESK_STOR_OK;
    return VESK_STOR_ERR_BAD;
}

int vesk_stor_sync_device(const vesk_stor_device_handle *device) {
    if (device == nullptr) return VESK_STOR_ERR_BAD;
    return vesk_syscall(VESK_SYS_STOR_SYNC_DEVICE, w(device), 0, 0, 0, 0, 0);
}

int vesk_stor_sync_partition(const vesk_stor_partition_handle *partition) {
    if (partition == nullptr) return VESK_STOR_ERR_BAD;
    return vesk_syscall(VESK_SYS_STOR_SYNC_PARTITION, w(partition), 0, 0, 0, 0, 0);
}

VESK_END_C
