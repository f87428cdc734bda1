/*
 * Turns test calls into command buffers for the probe application and unpacks its replies. Nearly
 * all helpers go through call(), which sends the argument words followed by raw bytes; the first
 * reply word becomes rc and the rest becomes data, so word(0) is the first value after the result.
 * A start must come before any command, since it loads the application that call() talks to. A
 * reboot loads it again with the same heap choice, and handles obtained earlier must then be
 * opened anew.
 */
#include "objstore_fixture.h"

#include <cstring>

namespace vesk::test {

using namespace objstore_probe;

uint32_t ObjstoreTest::Call::word(size_t i) const {
    uint32_t v = 0;
    // A word that does not lie wholly inside the data reads as 0: with 8 bytes, word(1) is valid
    // and word(2) gives 0. Check rc before trusting a zero.
    if (4 * i + 4 <= data.size()) std::memcpy(&v, data.data() + 4 * i, 4);
    return v;
}

void ObjstoreTest::start_with(Heap heap) {
    // Remembered so that reboot() loads the same image again.
    heap_ = heap;
    boot();
    app = &k->load(heap == kBigHeap ? OBJSTORE_PROBE_BIG_IMAGE
                   : heap == kChunkHeap ? OBJSTORE_PROBE_CHUNKS_IMAGE
                                        : OBJSTORE_PROBE_IMAGE);
    ASSERT_EQ(app->state(), kernel::AppState::Ready) << "the probe did not start";
}

void ObjstoreTest::reboot() {
    // Planted faults are cleared on the old kernel, before the boot replaces it.
    k->faults.clear();
    start_with(heap_);
}

void ObjstoreTest::hook_listener(ListenerHook hook) {
    std::shared_ptr<files::GpfileListener> real = files::gpfile_listener(*k);
    // The lambda owns copies of the hook and the shared pointer, so both outlive this call.
    k->register_listener(VESK_LISTENER_GPFILE, [real, hook](kernel::App &, const std::vector<uint8_t> &req,
                                                            uint8_t *rsp, size_t &len) {
        int32_t result = 0;
        // True ends the request here with the hook's result, and the real listener never sees it.
        // On false the same buffers go on to the listener.
        if (hook(req, rsp, len, result)) return result;
        return real->handle(req, rsp, len);
    });
}

ObjstoreTest::Call ObjstoreTest::call(uint32_t cmd, const std::vector<uint32_t> &words, const Bytes &bytes,
                                      size_t response) {
    Bytes payload;
    for (uint32_t w : words) payload = payload + u32le(w);
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    Reply r = probe(*app, cmd, payload, response);
    Call c;
    // A fatal assertion cannot be used in a function that returns a value, so the test goes on
    // after this failure.
    EXPECT_EQ(r.invoke_result, 0) << "command " << cmd << " did not reach the probe";
    c.rc = static_cast<uint32_t>(r.status);
    c.data = r.data;
    return c;
}

ObjstoreTest::Opened ObjstoreTest::open(const std::string &id, uint32_t flags, uint32_t storage) {
    Call c = call(kOpen, {storage, flags, static_cast<uint32_t>(id.size())}, text_bytes(id));
    return {c.rc, c.word(0)};
}

ObjstoreTest::Opened ObjstoreTest::create(const std::string &id, uint32_t flags, const Bytes &data, const Bytes &attrs,
                                          uint32_t storage) {
    // The bytes go id, attributes, data, while the length words go id, data, attributes. The probe
    // relies on both orders: with an id of 5 and attributes of 24 bytes, the data starts at byte
    // 29.
    Bytes bytes = text_bytes(id) + attrs + data;
    Call c = call(kCreate,
                  {storage, flags, static_cast<uint32_t>(id.size()), static_cast<uint32_t>(data.size()),
                   static_cast<uint32_t>(attrs.size())},
                  bytes);
    return {c.rc, c.word(0)};
}

uint32_t ObjstoreTest::write(uint32_t h, const Bytes &data) {
    return call(kWrite, {h, static_cast<uint32_t>(data.size())}, data).rc;
}

uint32_t ObjstoreTest::replace(uint32_t h, const Bytes &data) {
    return call(kReplace, {h, static_cast<uint32_t>(data.size())}, data).rc;
}

// The reply needs 8 bytes for the result and the count besides the data, so the room grows with
// the size instead of staying at the default.
ObjstoreTest::Call ObjstoreTest::read(uint32_t h, uint32_t size) { return call(kRead, {h, size}, {}, size + 64); }

Bytes ObjstoreTest::read_all(uint32_t h) {
    TEE_ObjectInfo i = info(h);
    EXPECT_EQ(seek(h, 0, TEE_DATA_SEEK_SET), TEE_SUCCESS);
    if (i.dataSize == 0) return {};
    Call c = read(h, i.dataSize);
    EXPECT_EQ(c.rc, TEE_SUCCESS);
    const uint32_t n = c.word(0);
    // Skips the count word and takes the smaller of the reported count and the bytes that arrived.
    return Bytes(c.data.begin() + 4, c.data.begin() + 4 + std::min<size_t>(n, c.data.size() - 4));
}

uint32_t ObjstoreTest::seek(uint32_t h, int32_t offset, uint32_t whence) {
    return call(kSeek, {h, static_cast<uint32_t>(offset), whence}).rc;
}

uint32_t ObjstoreTest::truncate(uint32_t h, int32_t size) { return call(kTruncate, {h, static_cast<uint32_t>(size)}).rc; }

uint32_t ObjstoreTest::rename(uint32_t h, const std::string &id) {
    return call(kRename, {h, static_cast<uint32_t>(id.size())}, text_bytes(id)).rc;
}

uint32_t ObjstoreTest::close(uint32_t h) { return call(kClose, {h}).rc; }
uint32_t ObjstoreTest::close_delete(uint32_t h) { return call(kCloseDelete, {h}).rc; }

TEE_ObjectInfo ObjstoreTest::info(uint32_t h, uint32_t *rc) {
    Call c = call(kInfo, {h});
    TEE_ObjectInfo i{};
    // A reply too short for the structure leaves it all zero.
    if (c.data.size() >= sizeof i) std::memcpy(&i, c.data.data(), sizeof i);
    if (rc != nullptr) *rc = c.rc;
    return i;
}

void ObjstoreTest::drop_caches() { call(kDropCaches, {}); }

std::pair<uint32_t, uint32_t> ObjstoreTest::heap(bool reset_peak) {
    Call c = call(kHeap, {reset_peak ? 1u : 0u});
    return {c.word(0), c.word(1)};
}

std::vector<std::string> ObjstoreTest::list_ids() {
    std::vector<std::string> ids;
    Call a = call(kEnumAlloc, {0});
    EXPECT_EQ(a.rc, TEE_SUCCESS);
    const uint32_t e = a.word(0);
    // If the start fails the list stays empty, but the enumerator is still freed below.
    if (call(kEnumStart, {e, TEE_STORAGE_PRIVATE}).rc == TEE_SUCCESS) {
        for (;;) {
            Call n = call(kEnumNext, {e, 0});
            if (n.rc != TEE_SUCCESS) break;
            // The object info fills words 0 to 6, so the ID length is word 7 and the ID bytes
            // begin at 32. The probe sends a fixed 64 bytes of ID, hence the limit.
            const uint32_t len = n.word(7);
            ids.emplace_back(n.data.begin() + 32, n.data.begin() + 32 + std::min<uint32_t>(len, 64));
        }
    }
    call(kEnumFree, {e});
    return ids;
}

std::vector<files::GpfileTraffic> ObjstoreTest::traffic() { return files::gpfile_listener(*k)->traffic(); }
void ObjstoreTest::clear_traffic() { files::gpfile_listener(*k)->clear_traffic(); }

std::filesystem::path ObjstoreTest::app_dir() const {
    return state_dir / "gpfile" / "persist" / "data" / kProbeName;
}

}  // namespace vesk::test
