// Builders and readers for the framing hooks of tessera_probe
// (hooks/km_hooks_framing.h): parameter lists as a client lays them out,
// requests of each key command, and the items a parser hook answers.
//
// Names: P* build one parameter entry; list() lays entries and their data
// out; FramingTest::run sends one hook and parses its answer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hooks/km_hooks_framing.h"
#include "km_test_support.h"

namespace vesk::test {

namespace km {
// Tag types and tags used by the tests (published Keymaster values).
constexpr uint32_t ENUM = 1u << 28, ENUM_REP = 2u << 28, UINT = 3u << 28, ULONG = 5u << 28, DATE = 6u << 28,
                   BOOL = 7u << 28, BYTES = 9u << 28, ULONG_REP = 10u << 28;
constexpr uint32_t PURPOSE = ENUM_REP | 1, ALGORITHM = ENUM | 2, KEY_SIZE = UINT | 3, BLOCK_MODE = ENUM_REP | 4,
                   DIGEST = ENUM_REP | 5, PADDING = ENUM_REP | 6, CALLER_NONCE = BOOL | 7,
                   MIN_MAC_LENGTH = UINT | 8, EC_CURVE = ENUM | 10, RSA_PUBLIC_EXPONENT = ULONG | 200,
                   INCLUDE_UNIQUE_ID = BOOL | 202, ACTIVE_DATETIME = DATE | 400, MIN_SECONDS = UINT | 403,
                   USER_ID = UINT | 501, USER_SECURE_ID = ULONG_REP | 502, NO_AUTH_REQUIRED = BOOL | 503,
                   AUTH_TIMEOUT = UINT | 505, ALLOW_WHILE_ON_BODY = BOOL | 506, ALL_APPLICATIONS = BOOL | 600,
                   APPLICATION_ID = BYTES | 601, EXPORTABLE = BOOL | 602, APPLICATION_DATA = BYTES | 700,
                   ORIGIN = ENUM | 702, OS_VERSION = UINT | 705, CHALLENGE = BYTES | 708,
                   ATTEST_APP_ID = BYTES | 709, ID_BRAND = BYTES | 710, ID_MODEL = BYTES | 717,
                   ASSOCIATED_DATA = BYTES | 1000, NONCE = BYTES | 1001, AUTH_TOKEN = BYTES | 1002,
                   MAC_LENGTH = UINT | 1003, RESET_SINCE_ID_ROTATION = BOOL | 1004, SOTER_IS_FROM_SOTER = BOOL | 11000,
                   SOTER_UID = UINT | 11007;
}  // namespace km

// One parameter entry. BYTES entries carry data placed after the entries,
// unless offset/length are forced.
struct P {
    uint32_t tag;
    uint64_t value = 0;
    std::vector<uint8_t> data = {};
    bool forced = false;
    uint32_t offset = 0, length = 0;
};
inline P Pv(uint32_t tag, uint64_t v) { return P{tag, v}; }
inline P Pb(uint32_t tag, std::vector<uint8_t> d) { return P{tag, 0, std::move(d)}; }
inline P Pb(uint32_t tag, const std::string &s) { return Pb(tag, std::vector<uint8_t>(s.begin(), s.end())); }
inline P Praw(uint32_t tag, uint32_t offset, uint32_t length) { return P{tag, 0, {}, true, offset, length}; }

// Entries, then the data of each BYTES entry in entry order, offsets from
// the list's first byte.
inline std::vector<uint8_t> list(const std::vector<P> &ps) {
    std::vector<uint8_t> entries, data;
    auto put32 = [](std::vector<uint8_t> &b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t data_start = static_cast<uint32_t>(12 * ps.size());
    for (const P &p : ps) {
        put32(entries, p.tag);
        const bool bytes = (p.tag >> 28) == 9 || (p.tag >> 28) == 8;
        if (p.forced) {
            put32(entries, p.offset);
            put32(entries, p.length);
        } else if (bytes) {
            put32(entries, data_start + static_cast<uint32_t>(data.size()));
            put32(entries, static_cast<uint32_t>(p.data.size()));
            data.insert(data.end(), p.data.begin(), p.data.end());
        } else {
            put32(entries, static_cast<uint32_t>(p.value));
            put32(entries, static_cast<uint32_t>(p.value >> 32));
        }
    }
    entries.insert(entries.end(), data.begin(), data.end());
    return entries;
}

// What a parser hook answered.
struct Parsed {
    int32_t status = 0;  // the dispatcher's status word (0 for a hook that ran)
    int32_t result = 0;  // the parser's result
    std::multimap<uint32_t, std::vector<uint32_t>> words;  // a, b per item
    std::multimap<uint32_t, std::vector<uint8_t>> data;     // bytes items
    std::vector<uint32_t> raw;                              // words from offset 8

    size_t count(uint32_t tag) const { return words.count(tag) + data.count(tag); }
    std::vector<uint32_t> values(uint32_t tag) const {
        std::vector<uint32_t> v;
        for (auto [it, end] = words.equal_range(tag); it != end; ++it) v.push_back(it->second[0]);
        return v;
    }
    uint64_t value64(uint32_t tag) const {
        auto it = words.find(tag);
        return it == words.end() ? 0 : (it->second[0] | (static_cast<uint64_t>(it->second[1]) << 32));
    }
    std::vector<uint8_t> bytes(uint32_t tag) const {
        auto it = data.find(tag);
        return it == data.end() ? std::vector<uint8_t>{} : it->second;
    }
    std::pair<uint32_t, uint32_t> slice(uint32_t tag) const {
        auto it = words.find(tag);
        return it == words.end() ? std::pair<uint32_t, uint32_t>{0xFFFFFFFF, 0}
                                 : std::pair<uint32_t, uint32_t>{it->second[0], it->second[1]};
    }
};

class FramingTest : public KmTest {
protected:
    void SetUp() override {
        KmTest::SetUp();
        load_tessera();
    }

    Parsed run(const Req &r, size_t response_len = 4096) {
        Rsp rsp = send(r, response_len);
        EXPECT_EQ(rsp.invoke_result, 0);
        Parsed p;
        p.status = rsp.status(0);
        p.result = static_cast<int32_t>(rsp.u32(4));
        for (size_t off = 8; off + 4 <= rsp.bytes.size(); off += 4) p.raw.push_back(rsp.u32(off));
        const uint32_t n = rsp.u32(8);
        size_t off = 12;
        for (uint32_t i = 0; i < n && off + 12 <= rsp.bytes.size(); ++i) {
            const uint32_t tag = rsp.u32(off), a = rsp.u32(off + 4), b = rsp.u32(off + 8);
            off += 12;
            const uint32_t type = tag >> 28;
            if (type == 9 || type == 0xE) {
                std::vector<uint8_t> d(rsp.bytes.begin() + off, rsp.bytes.begin() + off + a);
                p.data.emplace(tag, d);
                off += (a + 3) / 4 * 4;
            } else {
                p.words.emplace(tag, std::vector<uint32_t>{a, b});
            }
        }
        return p;
    }

    uint32_t heap_in_use() { return run(Req(KM_HOOK_HEAP_IN_USE)).raw.at(0); }

};

// GENERATE_KEY-shaped request: list pair at 4, list right after the header.
inline Req genkey_req(uint32_t hook, const std::vector<P> &ps) {
    Req r(hook);
    r.u32(ps.empty() ? 0 : 12).u32(static_cast<uint32_t>(ps.size())).bytes(list(ps));
    return r;
}

}  // namespace vesk::test
