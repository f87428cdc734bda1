// A probe application for the storage tests: the real runtime and its
// storage client, driven through command buffers.
//
// Request: u32 command, its u32 arguments, then a u32 flags word and any
// data. Response: i32 result, then data. Handle records are built from the
// values the test sends, so any value (valid or not) can reach the client.
// Flags: bit 0 passes a null handle record, bit 1 a null output, GUID or
// data buffer.
//
// Sector data moves through the probe's own 64 KB buffer (set to 0xa5
// before every read, so a test can see what a read did not fill); a read
// answers as much of it as the response holds.
#include <string.h>

#include "probe_common.h"
#include "vesk/app_info.h"
#include "vesk/mem.h"
#include "vesk/runtime.h"
#include "vesk/runtime_state.h"
#include "vesk/storage.h"

VESK_BEGIN_C
extern const char vesk_app_name[] = "probe_storage";
extern const char vesk_app_metadata[] = "n=probe_storage;p=b:0;s=77";
VESK_END_C

namespace {

using probe::get_u32;
using probe::get_u64;
using probe::put_u32;
using probe::put_u64;

enum : uint32_t {
    kInit = 1,           // device id, flags, GUID[16]          -> record[8]
    kOpen = 2,           // device value, partition id, flags   -> record[8]
    kAdd = 3,            // device value, partition id, sectors, flags
    kRead = 4,           // partition value, first, count, flags -> data
    kWrite = 5,          // partition value, first, count, flags, data
    kDeviceInfo = 6,     // device value, flags                 -> 32 bytes
    kPartitionInfo = 7,  // partition value, flags              -> 28 bytes
    kClose = 8,          // partition value, flags
    kCheckHandle = 9,    // kind, value, flags
    kSyncDevice = 10,    // device value, flags
    kSyncPartition = 11, // partition value, flags
    kQueryRpmb = 12,     // flags                               -> u8
    kFuseQuery = 13,     // fuse id                             -> u8
    kFuseBlow = 14,      // fuse id
    kHeapInUse = 15,     //                                     -> u32
    kRawCall = 16,       // id, six words, scratch bytes        -> scratch
};

constexpr uint32_t kNullRecord = 1;
constexpr uint32_t kNullBuffer = 2;

// Raw kernel-call words of this form stand for an address in the scratch.
constexpr uint32_t kScratchTag = 0x5c5c0000u;

uint8_t g_io[0x10000];
uint8_t g_scratch[1024];


struct Request {
    const uint8_t *bytes;
    uint32_t len;
    uint32_t arg(uint32_t i) const { return 8 + 4 * i <= len ? get_u32(bytes + 4 + 4 * i) : 0; }
    const uint8_t *after(uint32_t words) const { return 4 + 4 * words <= len ? bytes + 4 + 4 * words : nullptr; }
    uint32_t left(uint32_t words) const { return 4 + 4 * words <= len ? len - 4 - 4 * words : 0; }
};

template <typename Record>
Record record_of(uint32_t value) {
    Record r;
    r.value = value;
    r.reserved = 0xeeeeeeeeu;  // shows whether the callee wrote the second word
    return r;
}

uintptr_t raw_word(uint32_t w) {
    if ((w & 0xffff0000u) == kScratchTag && (w & 0xffffu) < sizeof g_scratch)
        return reinterpret_cast<uintptr_t>(g_scratch + (w & 0xffffu));
    return w;
}

}  // namespace

VESK_BEGIN_C

void tz_app_startup(void) {}

void tz_app_teardown(void) {}

int32_t tz_app_get_service(uint32_t, vesk_invoke_fn, void *, vesk_invoke_arg *out) { return probe::no_service(out); }

void tz_app_cmd_handler(void *request, uint32_t request_len, void *response, uint32_t response_len) {
    auto *rsp = static_cast<uint8_t *>(response);
    if (request_len < 4 || response_len < 4) return;
    const Request req{static_cast<const uint8_t *>(request), request_len};
    uint8_t *out = rsp + 4;
    const uint32_t room = response_len - 4;
    const uint32_t cmd = get_u32(req.bytes);
    int32_t status = 0;

    switch (cmd) {
    case kInit: {
        const uint32_t flags = req.arg(1);
        const uint8_t *guid = req.left(2) >= 16 ? req.after(2) : nullptr;
        uint8_t guid_copy[16] = {0};
        if (guid != nullptr) memcpy(guid_copy, guid, 16);
        auto rec = record_of<vesk_stor_device_handle>(0);
        status = vesk_stor_device_init(req.arg(0), (flags & kNullBuffer) ? nullptr : guid_copy,
                                       (flags & kNullRecord) ? nullptr : &rec);
        memcpy_bounded(out, room, &rec, sizeof rec);
        break;
    }
    case kOpen: {
        const uint32_t flags = req.arg(2);
        auto dev = record_of<vesk_stor_device_handle>(req.arg(0));
        auto part = record_of<vesk_stor_partition_handle>(0);
        status = vesk_stor_open_partition((flags & kNullRecord) ? nullptr : &dev, req.arg(1),
                                          (flags & kNullBuffer) ? nullptr : &part);
        memcpy_bounded(out, room, &part, sizeof part);
        break;
    }
    case kAdd: {
        auto dev = record_of<vesk_stor_device_handle>(req.arg(0));
        status = vesk_stor_add_partition((req.arg(3) & kNullRecord) ? nullptr : &dev, req.arg(1), req.arg(2));
        break;
    }
    case kRead: {
        const uint32_t flags = req.arg(3);
        auto part = record_of<vesk_stor_partition_handle>(req.arg(0));
        mem_fill(g_io, 0xa5, sizeof g_io);
        status = vesk_stor_read_sectors((flags & kNullRecord) ? nullptr : &part, req.arg(1), req.arg(2),
                                        (flags & kNullBuffer) ? nullptr : g_io);
        memcpy_bounded(out, room, g_io, sizeof g_io);
        break;
    }
    case kWrite: {
        const uint32_t flags = req.arg(3);
        auto part = record_of<vesk_stor_partition_handle>(req.arg(0));
        mem_fill(g_io, 0, sizeof g_io);
        memcpy_bounded(g_io, sizeof g_io, req.after(4), req.left(4));
        status = vesk_stor_write_sectors((flags & kNullRecord) ? nullptr : &part, req.arg(1), req.arg(2),
                                         (flags & kNullBuffer) ? nullptr : g_io);
        break;
    }
    case kDeviceInfo: {
        const uint32_t flags = req.arg(1);
        auto dev = record_of<vesk_stor_device_handle>(req.arg(0));
        vesk_stor_device_info info;
        mem_fill(&info, 0, sizeof info);
        status = vesk_stor_get_device_info((flags & kNullRecord) ? nullptr : &dev,
                                           (flags & kNullBuffer) ? nullptr : &info);
        memcpy_bounded(out, room, &info, sizeof info);
        break;
    }
    case kPartitionInfo: {
        const uint32_t flags = req.arg(1);
        auto part = record_of<vesk_stor_partition_handle>(req.arg(0));
        vesk_stor_partition_info info;
        mem_fill(&info, 0, sizeof info);
        status = vesk_stor_get_partition_info((flags & kNullRecord) ? nullptr : &part,
                                              (flags & kNullBuffer) ? nullptr : &info);
        memcpy_bounded(out, room, &info, sizeof info);
        break;
    }
    case kClose: {
        auto part = record_of<vesk_stor_partition_handle>(req.arg(0));
        status = vesk_stor_close_partition((req.arg(1) & kNullRecord) ? nullptr : &part);
        break;
    }
    case kCheckHandle: {
        auto rec = record_of<vesk_stor_device_handle>(req.arg(1));
        status = vesk_stor_check_handle(req.arg(0), (req.arg(2) & kNullRecord) ? nullptr : &rec);
        break;
    }
    case kSyncDevice: {
        auto dev = record_of<vesk_stor_device_handle>(req.arg(0));
        status = vesk_stor_sync_device((req.arg(1) & kNullRecord) ? nullptr : &dev);
        break;
    }
    case kSyncPartition: {
        auto part = record_of<vesk_stor_partition_handle>(req.arg(0));
        status = vesk_stor_sync_partition((req.arg(1) & kNullRecord) ? nullptr : &part);
        break;
    }
    case kQueryRpmb: {
        uint8_t usable = 0xee;
        status = vesk_query_rpmb((req.arg(0) & kNullBuffer) ? nullptr : &usable);
        if (room >= 1) out[0] = usable;
        break;
    }
    case kFuseQuery: {
        uint8_t blown = 0;
        status = vesk_query_sw_fuse(req.arg(0), &blown);
        if (room >= 1) out[0] = blown;
        break;
    }
    case kFuseBlow:
        status = vesk_blow_sw_fuse(req.arg(0));
        break;
    case kHeapInUse:
        if (room >= 4) put_u32(out, vesk_heap_ctx.bytes_in_use);
        break;
    case kRawCall: {
        mem_fill(g_scratch, 0, sizeof g_scratch);
        memcpy_bounded(g_scratch, sizeof g_scratch, req.after(7), req.left(7));
        status = vesk_syscall(static_cast<int32_t>(req.arg(0)), raw_word(req.arg(1)), raw_word(req.arg(2)),
                              raw_word(req.arg(3)), raw_word(req.arg(4)), raw_word(req.arg(5)),
                              raw_word(req.arg(6)));
        memcpy_bounded(out, room, g_scratch, sizeof g_scratch);
        break;
    }
    default:
        status = -40;
    }
    put_u32(rsp, static_cast<uint32_t>(status));
}

VESK_END_C
