// What the Keymaster and Gatekeeper clients share on the wire: the command
// transport, little-endian (and the token's big-endian) integers, the
// request builder and the response readers. tessera's requests are a fixed
// header whose (offset, length) pairs point at variable fields appended
// after it, each after the one before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vesk::km {

using Bytes = std::vector<uint8_t>;

// Carries one command: the request bytes and the response size asked for;
// returns the whole response buffer, or std::nullopt when the command could
// not be delivered.
using Transport = std::function<std::optional<Bytes>(const Bytes &request, size_t response_len)>;

// The status reported when a command could not be delivered or its
// response cannot be read.
constexpr int32_t kTransportFailed = -0x7FFF;

namespace wire {

inline void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(Bytes &b, size_t at, uint64_t v) {
    put32(b, at, static_cast<uint32_t>(v));
    put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t get64(const uint8_t *p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
inline uint32_t get32be(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
inline uint64_t get64be(const uint8_t *p) {
    return static_cast<uint64_t>(get32be(p)) << 32 | get32be(p + 4);
}

// A request under construction: a fixed header of `header` bytes that
// starts with the command id, then variable fields appended in order.
class Request {
public:
    Request(uint32_t command, size_t header) : b_(header, 0) { put32(b_, 0, command); }
    void u32(size_t at, uint32_t v) { put32(b_, at, v); }
    void u64(size_t at, uint64_t v) { put64(b_, at, v); }
    // Appends data and writes its (offset, length) pair at `pair_at`.
    void field(size_t pair_at, const Bytes &data) { counted(pair_at, data, data.size()); }
    void field(size_t pair_at, const uint8_t *data, size_t len) {
        put32(b_, pair_at, static_cast<uint32_t>(b_.size()));
        put32(b_, pair_at + 4, static_cast<uint32_t>(len));
        b_.insert(b_.end(), data, data + len);
    }
    // An absent optional field leaves the pair (0, 0).
    void optional(size_t pair_at, const Bytes *data) {
        if (data != nullptr) field(pair_at, *data);
    }
    // Appends data and writes the pair (offset, count): parameter lists
    // give their entry count rather than their byte length.
    void counted(size_t pair_at, const Bytes &data, size_t count) {
        put32(b_, pair_at, static_cast<uint32_t>(b_.size()));
        put32(b_, pair_at + 4, static_cast<uint32_t>(count));
        b_.insert(b_.end(), data.begin(), data.end());
    }
    const Bytes &bytes() const { return b_; }

private:
    Bytes b_;
};

// The field whose (offset, length) words sit at offset_at and length_at of
// a response, when both words and the field lie inside it.
inline bool slice_of(const Bytes &rsp, size_t offset_at, size_t length_at, Bytes *out) {
    if (rsp.size() < 4 || offset_at > rsp.size() - 4 || length_at > rsp.size() - 4) return false;
    const uint32_t offset = get32(rsp.data() + offset_at), length = get32(rsp.data() + length_at);
    if (offset > rsp.size() || length > rsp.size() - offset) return false;
    out->assign(rsp.begin() + static_cast<std::ptrdiff_t>(offset),
                rsp.begin() + static_cast<std::ptrdiff_t>(offset) + static_cast<std::ptrdiff_t>(length));
    return true;
}

// Sends one command; the status word at offset 0 of the response, the whole
// response in *rsp (when not null).
inline int32_t exchange(const Transport &transport, const Bytes &request, size_t response_len, Bytes *rsp) {
    std::optional<Bytes> answer = transport(request, response_len);
    if (!answer || answer->size() < 4) return kTransportFailed;
    const int32_t status = static_cast<int32_t>(get32(answer->data()));
    if (rsp != nullptr) *rsp = std::move(*answer);
    return status;
}

}  // namespace wire
}  // namespace vesk::km
