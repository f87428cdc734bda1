// The object store's cost against the raw listener and engine calls for the
// same bytes (32-bit build: the store runs in its probe image under the
// stand-in). For object sizes 1 KiB to 1 MiB:
//
//   objstore_write/F   one change rewriting the whole object: the
//                      listener's ".bak" copy, every segment encrypted,
//                      digested and written, the meta block, the index and
//                      one replay-protected sector
//   objstore_read/F    a warm read of the whole object
//
// The time shown is the store's (manual time per iteration); counters:
// raw_us the raw calls for the same bytes (segment writes or reads with
// the engine's cipher and digest, plus for a change the meta and index
// HMACs and writes and one sector write), x_raw = store / raw,
// backup_copies, index_writes and rpmb_writes per change, meta_reads per
// read. objstore_heap_peak reports the store's heap peak in the 32 KB heap.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "objstore_probe_ids.h"
#include "services/listeners/gpfile_listener.h"
#include "stand_in.h"

namespace {

using namespace objstore_probe;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kAllAccess = 0x7;
constexpr uint32_t kSegmentCap = 16384;  // 1 MiB in 64 segments

// The object store's probe image under the stand-in, with what its file
// listener saw.
class Probe : public vesk::bench::StandIn {
public:
    explicit Probe(const char *image) : StandIn(image) {}
    std::vector<vesk::files::GpfileTraffic> traffic() { return vesk::files::gpfile_listener(kernel())->traffic(); }
    void clear_traffic() { vesk::files::gpfile_listener(kernel())->clear_traffic(); }
};

Probe &big() {
    static Probe p(OBJSTORE_PROBE_BIG_IMAGE);
    return p;
}

// An object of `size` bytes in segments of min(size, 16 KiB), at least 4 KiB,
// kept open for every case of that size.
uint32_t object_of(Probe &p, uint32_t size) {
    static std::map<uint32_t, uint32_t> open_objects;
    auto it = open_objects.find(size);
    if (it != open_objects.end()) return it->second;
    const std::string id = "bench." + std::to_string(size);
    auto o = p.call(kCreate, {1, kAllAccess, static_cast<uint32_t>(id.size()), 0, 0}, id);
    const uint32_t chunk = size < kSegmentCap ? size : kSegmentCap;
    p.call(kBenchFill, {o[1], size, chunk, 1});
    open_objects[size] = o[1];
    return o[1];
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void objstore_write(benchmark::State &state) {
    Probe &p = big();
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const uint32_t segment = size < kSegmentCap ? (size < 4096 ? 4096 : size) : kSegmentCap;
    const uint32_t h = object_of(p, size);
    double store = 0, raw = 0;
    unsigned changes = 0, backups = 0, index_writes = 0;
    const unsigned rpmb_before = p.kernel().faults.calls("rpmb:write");
    for (auto _ : state) {
        p.call(kSeek, {h, 0, 0});
        p.clear_traffic();
        const auto t0 = Clock::now();
        const auto rc = p.call(kBenchFill, {h, size, size, ++changes});
        const auto t1 = Clock::now();
        p.call(kRawChange, {size, segment, 1});
        const auto t2 = Clock::now();
        if (rc[0] != 0) state.SkipWithError(("the store's write failed: " + std::to_string(rc[0])).c_str());
        for (const auto &t : p.traffic()) {
            if (t.command != 1 || t.path.find("raw-") != std::string::npos) continue;
            const bool index = t.path.size() >= 15 && t.path.compare(t.path.size() - 15, 15, "/objstore_probe") == 0;
            index_writes += index;
            backups += !index && t.backup == 1;
        }
        state.SetIterationTime(seconds(t1 - t0));
        store += seconds(t1 - t0);
        raw += seconds(t2 - t1);
    }
    // The raw path writes one sector per change too; half the sector writes are the store's.
    const unsigned rpmb = p.kernel().faults.calls("rpmb:write") - rpmb_before;
    state.counters["raw_us"] = 1e6 * raw / changes;
    state.counters["x_raw"] = store / raw;
    state.counters["backup_copies"] = static_cast<double>(backups) / changes;
    state.counters["index_writes"] = static_cast<double>(index_writes) / changes;
    state.counters["rpmb_writes"] = static_cast<double>(rpmb) / changes - 1;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void objstore_read(benchmark::State &state) {
    Probe &p = big();
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const uint32_t segment = size < kSegmentCap ? (size < 4096 ? 4096 : size) : kSegmentCap;
    const uint32_t h = object_of(p, size);
    p.call(kSeek, {h, 0, 0});
    p.call(kBenchRead, {h, size});  // warm
    double store = 0, raw = 0;
    unsigned reads = 0, meta_reads = 0;
    for (auto _ : state) {
        p.call(kSeek, {h, 0, 0});
        p.clear_traffic();
        const auto t0 = Clock::now();
        const auto rc = p.call(kBenchRead, {h, size});
        const auto t1 = Clock::now();
        p.call(kRawChange, {size, segment, 0});
        const auto t2 = Clock::now();
        if (rc[0] != 0 || rc[1] != size) state.SkipWithError("the store's read failed");
        for (const auto &t : p.traffic())
            meta_reads += t.command == 0 && t.offset == 0 && t.length == 4096 && t.path.find("raw-") == std::string::npos;
        ++reads;
        state.SetIterationTime(seconds(t1 - t0));
        store += seconds(t1 - t0);
        raw += seconds(t2 - t1);
    }
    state.counters["raw_us"] = 1e6 * raw / reads;
    state.counters["x_raw"] = store / raw;
    state.counters["meta_reads"] = static_cast<double>(meta_reads) / reads;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The provisioning application's use in its 32 KB heap: a key object
// written, read back cold and removed.
void objstore_heap_peak(benchmark::State &state) {
    for (auto _ : state) {
        Probe p(OBJSTORE_PROBE_IMAGE);
        const uint32_t baseline = p.call(kHeap, {1})[1];
        const uint32_t fd = p.call(kSfsOpen, {0x42}, std::string("kest.key") + '\0')[0];
        p.call(kSfsWrite, {fd, 2048}, std::string(2048, 'k'));
        p.call(kSfsClose, {fd});
        p.call(kDropCaches, {});
        const uint32_t again = p.call(kSfsOpen, {2}, std::string("kest.key") + '\0')[0];
        p.call(kSfsRead, {again, 2048});
        p.call(kSfsClose, {again});
        p.call(kSfsRm, {}, std::string("kest.key") + '\0');
        const auto h = p.call(kHeap, {0});
        state.counters["peak_bytes"] = h[2] - baseline;
        state.counters["left_bytes"] = h[1] - baseline;
    }
}

}  // namespace

BENCHMARK(objstore_write)->RangeMultiplier(4)->Range(1024, 1 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(objstore_read)->RangeMultiplier(4)->Range(1024, 1 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(objstore_heap_peak)->Iterations(1)->Unit(benchmark::kMillisecond);
