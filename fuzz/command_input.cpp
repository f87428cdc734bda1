#include "command_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vesk::fuzz {

std::optional<Command> next_command(InputReader &in, const std::vector<uint32_t> &table) {
    if (in.left() == 0 || table.empty()) return std::nullopt;
    Command c;
    c.id = table[in.u8() % table.size()];
    c.flags = in.u8();
    c.response_len = in.u16() % (kMaxResponse + 1);
    const size_t body_len = in.u16();
    put32(c.request, 0, c.id);
    const Bytes body = in.take(body_len);
    c.request.insert(c.request.end(), body.begin(), body.end());
    return c;
}

Bytes encode_record(const std::vector<uint32_t> &table, const Bytes &request, size_t response_len, uint8_t flags) {
    const uint32_t id = get32(request, 0);
    const auto it = std::find(table.begin(), table.end(), id);
    if (it == table.end() || request.size() < 4 || request.size() - 4 > 0xFFFF || response_len > kMaxResponse) {
        std::fprintf(stderr, "command 0x%x (%zu bytes, response %zu) cannot be a record\n", id, request.size(),
                     response_len);
        std::abort();
    }
    const size_t body = request.size() - 4;
    Bytes r = {static_cast<uint8_t>(it - table.begin()), flags, static_cast<uint8_t>(response_len),
               static_cast<uint8_t>(response_len >> 8), static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8)};
    r.insert(r.end(), request.begin() + 4, request.end());
    return r;
}

}  // namespace vesk::fuzz
