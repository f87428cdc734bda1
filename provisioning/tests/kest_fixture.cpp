/*
 * Holds one loaded app and one client per load: the client's transport is a lambda over send,
 * which copies a request into arena memory, issues the command and returns the response buffer.
 * reload and reboot both end in load, which builds a new client for the new app. plant and
 * heap_in_use use send too, so they need a loaded app.
 */
#include "kest_fixture.h"

#include <algorithm>

#include "testing/bytes.h"

#include "kest_hook_ids.h"

namespace vesk::test {

kernel::App &KestTest::load() {
    app = &k->load(KEST_PROBE_IMAGE);
    client_ = std::make_unique<kest::Kest>([this](const Bytes &request, size_t response_len) -> std::optional<Bytes> {
        Raw r = send(request, response_len);
        if (r.invoke_result != 0) return std::nullopt;
        return r.bytes;
    });
    return *app;
}

void KestTest::reload() {
    if (app != nullptr) k->unload(*app);
    load();
}

void KestTest::reboot() {
    // The old boot's app must not be reached through this pointer once boot starts.
    app = nullptr;
    boot();
    load();
}

KestTest::Raw KestTest::send(const Bytes &request, size_t response_len) {
    auto obj = legacy(*app);
    auto req = arena->alloc(request.size());
    req.fill(request);
    auto rsp = arena->alloc(response_len);
    rsp.fill(Bytes(response_len, kest::kResponseFill));
    Raw r;
    r.invoke_result = obj ? nw->command(obj, req, rsp) : kernel::kInvokeTargetDead;
    r.bytes = rsp.bytes();
    return r;
}

uint32_t KestTest::plant(uint32_t key_id, const Bytes &content) {
    Bytes req(12 + content.size());
    put32(req, 0, KEST_HOOK_PLANT_KEY_FILE);
    put32(req, 4, key_id);
    put32(req, 8, static_cast<uint32_t>(content.size()));
    std::copy(content.begin(), content.end(), req.begin() + 12);
    Raw r = send(req, 8);
    return r.bytes.size() >= 8 ? get32(r.bytes, 4) : 0xffffffffu;
}

uint32_t KestTest::heap_in_use() {
    Raw r = send(u32le(KEST_HOOK_HEAP_IN_USE), 8);
    return get32(r.bytes, 4);
}

bool KestTest::logged(const std::string &text) const {
    const auto all = logs();
    return std::any_of(all.begin(), all.end(), [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

Bytes key_object(uint32_t flags, const Bytes &key) {
    Bytes b(4 + key.size());
    // Most significant byte first: flags 1 become 00 00 00 01, unlike the little-endian words of a
    // request.
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(flags >> (24 - 8 * i));
    std::copy(key.begin(), key.end(), b.begin() + 4);
    return b;
}

}  // namespace vesk::test
