// listener_storage: what the runtime's storage client reads from the
// normal world on the listener road, the "PTBL" partition table in a
// device's sector 0 and the storage listener's replies, through the storage
// probe image and the stand-in's storage listener.
//
//   input := sectors:u16 size:u8 max_message:u16 versions:u8
//            listed:u8 (id:u32 sectors:u16){listed % 4}
//            reply:u8 at:u8 value:u32 cut:u16
//            table_len:u16 table
//            (op:u8 a:u32 b:u16 c:u16)*
//
// Before each input the device is described again (sectors, sector size
// from a short list, largest message, listener versions, the partitions its
// listener lists) and sector 0 holds `table`. The reply-th listener reply of
// the input has its u32 at byte `at` replaced by `value` and, when cut is
// not 0, is cut to cut - 1 bytes. Then the device is initialised (which
// reads and checks the table) and each op runs: open, add, read or write a
// partition, or read its information. Partitions an input opened are closed
// after it. Findings: the probe dying or hanging, a sanitizer report.
#include <memory>
#include <vector>

#include "fuzz_device.h"
#include "kernel/kernel.h"
#include "services/storage/storage_listener.h"
#include "basalt/types.h"

namespace vesk::fuzz {
namespace {

// The storage probe's commands (runtime/tests/integration/probe/probe_storage.cpp).
enum : uint32_t { kInit = 1, kOpen, kAdd, kRead, kWrite, kDeviceInfo, kPartitionInfo, kClose };
constexpr uint32_t kDeviceId = 7;
constexpr uint32_t kMaxSectors = 64;  // per read or write, as the probe's buffer allows
// A blank device is zeroed sector by sector when its table is written: small
// devices keep the inputs fast.
constexpr uint32_t kMaxDeviceSectors = 160;
const uint32_t kSectorSizes[] = {512, 1024, 4096, 256, 520, 0};

struct Target {
    std::unique_ptr<FuzzDevice> dev;
    std::unique_ptr<storage::StorageListener> listener;
    storage::Guid guid{};
    // The current input's reply mutation.
    unsigned replies = 0, mutate_at = 0;
    uint8_t word_at = 0;
    uint32_t value = 0;
    uint16_t cut = 0;
};

Target &target() {
    static Target *t = [] {
        auto *x = new Target;
        x->dev = std::make_unique<FuzzDevice>(PROBE_STORAGE_IMAGE);
        kernel::Kernel &k = x->dev->kernel();
        for (size_t i = 0; i < x->guid.size(); ++i) x->guid[i] = static_cast<uint8_t>(0xF0 + i);
        x->listener = std::make_unique<storage::StorageListener>(k, k.config().state_dir / "storage");
        k.register_listener(VESK_LISTENER_STORAGE, [x](kernel::App &caller, const std::vector<uint8_t> &req,
                                                       uint8_t *rsp, size_t &len) {
            const int32_t r = x->listener->serve(caller, req, rsp, len);
            if (r == 0 && ++x->replies == x->mutate_at) {
                if (x->word_at + 4u <= len)
                    for (int i = 0; i < 4; ++i) rsp[x->word_at + i] = static_cast<uint8_t>(x->value >> (8 * i));
                if (x->cut != 0 && x->cut - 1u < len) len = x->cut - 1u;
            }
            return r;
        });
        return x;
    }();
    return *t;
}

Reply probe(FuzzDevice &dev, std::initializer_list<uint32_t> words, const Bytes &tail = {}, size_t rsp = 64) {
    Bytes req;
    for (uint32_t w : words) put32(req, req.size(), w);
    req.insert(req.end(), tail.begin(), tail.end());
    const Reply r = dev.send(req, rsp);
    if (r.invoke_result != 0) dev.die("invoke result " + std::to_string(r.invoke_result));
    return r;
}

}  // namespace
}  // namespace vesk::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vesk::fuzz;
    namespace storage = vesk::storage;
    Target &t = target();
    FuzzDevice &dev = *t.dev;
    InputReader in(data, size);

    storage::StorageDeviceSpec spec;
    spec.guid = t.guid;
    spec.sectors = 1 + in.u16() % kMaxDeviceSectors;
    spec.sector_size = kSectorSizes[in.u8() % (sizeof kSectorSizes / sizeof kSectorSizes[0])];
    spec.max_message = in.u16();
    spec.versions = in.u8() % 4;
    const unsigned listed = in.u8() % 4;
    for (unsigned i = 0; i < listed; ++i) {
        const uint32_t id = in.u32();
        spec.partitions.push_back({id, in.u16()});
    }
    t.replies = 0;
    t.mutate_at = in.u8();
    t.word_at = in.u8();
    t.value = in.u32();
    t.cut = in.u16();
    Bytes table = in.take(in.u16());
    if (spec.sector_size == 0) spec.sector_size = 512;
    table.resize(spec.sector_size, 0);
    storage::create_storage_device(dev.kernel(), spec);
    storage::write_storage_sector(dev.kernel(), t.guid, 0, table);

    Bytes guid(t.guid.begin(), t.guid.end());
    const Reply init = probe(dev, {kInit, kDeviceId, 0}, guid);
    const uint32_t device = init.u32(4);
    std::vector<uint32_t> opened;
    while (init.u32(0) == 0 && in.left() > 0) {
        const uint8_t op = in.u8();
        const uint32_t a = in.u32();
        const uint32_t b = in.u16() % (kMaxSectors * 2), c = in.u16() % (kMaxSectors + 1);
        const uint32_t part = opened.empty() ? a : opened[a % opened.size()];
        switch (op % 5) {
            case 0: {
                const Reply r = probe(dev, {kOpen, device, a, 0});
                if (r.u32(0) == 0) opened.push_back(r.u32(4));
                break;
            }
            case 1: probe(dev, {kAdd, device, a, b, 0}); break;
            case 2: probe(dev, {kRead, part, b, c, 0}, {}, 4 + c * 4096); break;
            case 3: probe(dev, {kWrite, part, b, c, 0}, Bytes(c * 512, static_cast<uint8_t>(a))); break;
            default: probe(dev, {kPartitionInfo, part, 0}); break;
        }
    }
    for (uint32_t part : opened) probe(dev, {kClose, part, 0});
    return 0;
}
