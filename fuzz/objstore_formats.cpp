// objstore_formats: the object store's files as it finds them again, through
// the store's probe image. Two objects are stored once; each input then
// replaces one stored file with its own bytes, the store forgets its
// caches, and the objects are opened, read, enumerated and written. The
// stored files come back as they were after every input.
//
//   input := choice:u8 bytes
//
//   choice % 4  0  the application's index (its HMAC over bytes 32 on is
//                  made again with the device's key, as the store makes it)
//               1  the first object's data file, its meta block
//                  authenticated again the same way
//               2  sector 0 of the version table's replay-protected
//                  partition (the table itself; the medium authenticates)
//               3  the first object's data file as it stands (no new HMAC)
//
// Findings: the probe dying or hanging, a sanitizer report.
#include "objstore_probe_ids.h"
#include "objstore_setup.h"
#include "vesk/objstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vesk::fuzz;
    using namespace objstore_probe;
    if (size == 0) return 0;
    Store &s = store();
    FuzzDevice &dev = *s.dev;
    Bytes bytes(data + 1, data + size);
    switch (data[0] % 4) {
        case 0:
            authenticate(*s.files, bytes, kIndexSize);
            spill(s.index, bytes);
            break;
        case 1:
            authenticate(*s.files, bytes, kMetaSize);
            spill(s.first_data, bytes);
            break;
        case 2: spill(s.sector0, bytes); break;
        default: spill(s.first_data, bytes); break;
    }
    store_call(dev, kDropCaches, {});

    if (const uint32_t h = store_open(dev, true)) {
        store_call(dev, kRead, {h, 400}, {}, 4 + 4 + 400);
        store_call(dev, kInfo, {h});
        store_call(dev, kClose, {h});
    }
    const Reply e = store_call(dev, kEnumAlloc, {0});
    if (e.u32(0) == 0) {
        const uint32_t en = e.u32(4);
        if (store_call(dev, kEnumStart, {en, TEE_STORAGE_PRIVATE}).u32(0) == 0) {
            int listed = 0;
            while (listed < 4 && store_call(dev, kEnumNext, {en, 0}).u32(0) == 0) ++listed;
        }
        store_call(dev, kEnumFree, {en});
    }
    if (const uint32_t h = store_open(dev, false)) {
        store_call(dev, kWrite, {h, 5}, Bytes(5, 0x77));
        store_call(dev, kClose, {h});
    }

    restore(s);
    store_call(dev, kDropCaches, {});
    return 0;
}
