// A boot of the stand-in with the object store's probe image, calls for
// each probe command, reboots on the same state directory, and what the
// file listener saw.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "testing/bytes.h"
#include "objstore_probe_ids.h"
#include "services/listeners/gpfile_listener.h"
#include "vesk/objstore.h"

namespace vesk::test {

using Bytes = std::vector<uint8_t>;

inline Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

class ObjstoreTest : public KernelTest {
public:
    struct Call {
        uint32_t rc = 0;
        Bytes data;  // after the result word
        uint32_t word(size_t i) const;
    };
    struct Opened {
        uint32_t rc;
        uint32_t handle;
    };

    // Boots (a fresh kernel on the state directory) and loads the probe.
    enum Heap { kKestHeap, kBigHeap, kChunkHeap };
    void start(bool big_heap = false) { start_with(big_heap ? kBigHeap : kKestHeap); }
    void start_with(Heap heap);
    // A new kernel on the same state directory: everything in memory is gone.
    void reboot();

    Call call(uint32_t cmd, const std::vector<uint32_t> &words, const Bytes &bytes = {}, size_t response = 4096);

    Opened open(const std::string &id, uint32_t flags, uint32_t storage = TEE_STORAGE_PRIVATE);
    Opened create(const std::string &id, uint32_t flags, const Bytes &data = {}, const Bytes &attrs = {},
                  uint32_t storage = TEE_STORAGE_PRIVATE);
    uint32_t write(uint32_t h, const Bytes &data);
    uint32_t replace(uint32_t h, const Bytes &data);
    Call read(uint32_t h, uint32_t size);
    Bytes read_all(uint32_t h);  // from position 0; the handle must allow reading
    uint32_t seek(uint32_t h, int32_t offset, uint32_t whence);
    uint32_t truncate(uint32_t h, int32_t size);
    uint32_t rename(uint32_t h, const std::string &id);
    uint32_t close(uint32_t h);
    uint32_t close_delete(uint32_t h);
    TEE_ObjectInfo info(uint32_t h, uint32_t *rc = nullptr);
    void drop_caches();
    // Heap bytes in use and the peak since the last reset.
    std::pair<uint32_t, uint32_t> heap(bool reset_peak = false);

    // Object IDs the enumerator lists, in index order.
    std::vector<std::string> list_ids();

    std::vector<files::GpfileTraffic> traffic();
    void clear_traffic();

    std::filesystem::path app_dir() const;

    kernel::Faults &faults() { return k->faults; }

    kernel::App *app = nullptr;
    Heap heap_ = kKestHeap;

    // Listener 0x7000 through a filter: a hook that may answer in place of
    // the listener (return true) after seeing the request.
    using ListenerHook = std::function<bool(const std::vector<uint8_t> &request, uint8_t *response, size_t &len,
                                            int32_t &result)>;
    void hook_listener(ListenerHook hook);
};

constexpr uint32_t kAll = TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_ACCESS_WRITE_META;
constexpr uint32_t kShareAll = TEE_DATA_FLAG_SHARE_READ | TEE_DATA_FLAG_SHARE_WRITE;
constexpr const char *kProbeName = "objstore_probe";


}  // namespace vesk::test
