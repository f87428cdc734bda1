#include "tessera_fixture.h"

#include <cstring>

namespace vesk::test {

Req &Req::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Req &Req::u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Req &Req::bytes(const std::vector<uint8_t> &b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
}

Req &Req::pad(size_t n, uint8_t v) {
    b_.insert(b_.end(), n, v);
    return *this;
}

uint32_t Rsp::u32(size_t off) const {
    uint32_t v = 0;
    // Bytes past the end count as zero: a response of only 01 02 reads as 0x0201.
    for (int i = 0; i < 4 && off + i < bytes.size(); ++i) v |= static_cast<uint32_t>(bytes[off + i]) << (8 * i);
    return v;
}

uint64_t Rsp::u64(size_t off) const { return u32(off) | (static_cast<uint64_t>(u32(off + 4)) << 32); }

bool Rsp::all_zero_from(size_t off) const {
    for (size_t i = off; i < bytes.size(); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

kernel::App &TesseraTest::load_tessera() {
    if (!k) boot();
    tessera_ = &k->load(TESSERA_PROBE_IMAGE);
    return *tessera_;
}

kernel::App &TesseraTest::load_tessera_without_hooks() {
    if (!k) boot();
    tessera_ = &k->load(TESSERA_IMAGE);
    return *tessera_;
}

kernel::App &TesseraTest::reload() {
    if (tessera_ != nullptr) k->unload(*tessera_);
    return load_tessera();
}

kernel::App &TesseraTest::reboot() {
    // Forgotten without an unload, since the app belongs to the boot being replaced.
    tessera_ = nullptr;
    boot();
    return load_tessera();
}

Rsp TesseraTest::send(const std::vector<uint8_t> &request, size_t response_len) {
    auto obj = legacy(*tessera_);
    auto req = arena->alloc(request.size());
    if (!request.empty()) req.fill(request);
    auto rsp = arena->alloc(response_len);
    Rsp r;
    // Without an app object nothing is sent, and the result reads as a dead target.
    r.invoke_result = obj ? nw->command(obj, req, rsp) : kernel::kInvokeTargetDead;
    r.bytes = rsp.bytes();
    return r;
}

}  // namespace vesk::test
