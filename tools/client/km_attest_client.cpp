// The attestation side of the Keymaster client (km_client.h): the
// PROVISION_ATTEST_KEY request with its key records and chain tables, the
// device-identifier commands, and ATTEST's request and certificate list.
#include <algorithm>

#include "client/km_client.h"

namespace vesk::km {

namespace {

enum Command : uint32_t {
    kCmdAttestKey = 0x115,
    kCmdProvisionAttestKey = 0x209,
    kCmdProvisionDeviceIds = 0x20A,
    kCmdDestroyDeviceIds = 0x20B,
    kCmdSetProvisioningSuccess = 0x20C,
};

constexpr size_t kProvisionHeader = 52;
constexpr size_t kKeyboxAt = 4, kKeyboxSize = 24;
constexpr size_t kAttestHeader = 92;
constexpr size_t kNotBeforeAt = 20, kNotAfterAt = 56;
constexpr size_t kListAt = 20;

using wire::get32;
using wire::put32;

// RSA: {n, e, d} offsets and sizes from 0, the values from 24; EC: a word
// not read, then {d, X, Y} from 4, the values from 28.
Bytes key_record(const AttestationKey &key) {
    const bool ec = key.algorithm == kAlgEc;
    const size_t fixed = ec ? 28 : 24, pairs_at = ec ? 4 : 0;
    Bytes record(fixed, 0);
    size_t at = fixed;
    for (size_t k = 0; k < 3; ++k) {
        put32(record, pairs_at + 8 * k, static_cast<uint32_t>(at));
        put32(record, pairs_at + 8 * k + 4, static_cast<uint32_t>(key.values[k].size()));
        record.insert(record.end(), key.values[k].begin(), key.values[k].end());
        at += key.values[k].size();
    }
    return record;
}

void put_date(Bytes &b, size_t at, const DateTime &t) {
    const uint32_t words[] = {t.second, t.minute, t.hour, t.day, t.month, t.year};
    for (size_t i = 0; i < 6; ++i) put32(b, at + 4 * i, words[i]);
}

}  // namespace

Bytes encode_chain(const std::vector<Bytes> &certificates) {
    const size_t table = 8 * certificates.size();
    Bytes out(table, 0);
    for (size_t i = 0; i < certificates.size(); ++i) {
        put32(out, 8 * i, static_cast<uint32_t>(out.size() - 8 * i));
        put32(out, 8 * i + 4, static_cast<uint32_t>(certificates[i].size()));
        out.insert(out.end(), certificates[i].begin(), certificates[i].end());
    }
    return out;
}

Bytes provision_attest_key_request(const AttestationKey &first, const AttestationKey &second) {
    Bytes req(kProvisionHeader, 0);
    put32(req, 0, kCmdProvisionAttestKey);
    const AttestationKey *boxes[] = {&first, &second};
    for (size_t i = 0; i < 2; ++i) {
        const AttestationKey &key = *boxes[i];
        const size_t box = kKeyboxAt + kKeyboxSize * i;
        put32(req, box, key.algorithm);
        if (key.algorithm == 0) continue;
        const Bytes record = key_record(key), chain = encode_chain(key.chain);
        put32(req, box + 4, static_cast<uint32_t>(req.size()));
        req.insert(req.end(), record.begin(), record.end());
        put32(req, box + 12, static_cast<uint32_t>(req.size()));
        put32(req, box + 16, static_cast<uint32_t>(chain.size()));
        put32(req, box + 20, static_cast<uint32_t>(key.chain.size()));
        req.insert(req.end(), chain.begin(), chain.end());
    }
    return req;
}

Bytes attest_request(const Bytes &blob, const Params &params, const DateTime &not_before, const DateTime &not_after) {
    wire::Request r(kCmdAttestKey, kAttestHeader);
    r.field(4, blob);
    if (!params.empty()) r.counted(12, encode_list(params), params.size());
    Bytes req = r.bytes();
    put_date(req, kNotBeforeAt, not_before);
    put_date(req, kNotAfterAt, not_after);
    return req;
}

std::optional<std::vector<Bytes>> decode_attest_response(const Bytes &rsp) {
    if (rsp.size() < kListAt || get32(rsp.data() + 8) != kListAt) return std::nullopt;
    const uint64_t n = get32(rsp.data() + 16);
    if (kListAt + 8 * n > rsp.size()) return std::nullopt;
    std::vector<Bytes> certs;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t *entry = rsp.data() + kListAt + 8 * i;
        const uint64_t start = kListAt + static_cast<uint64_t>(get32(entry)), len = get32(entry + 4);
        if (start + len > rsp.size()) return std::nullopt;
        certs.emplace_back(rsp.begin() + start, rsp.begin() + start + len);
    }
    return certs;
}

int32_t Keymaster::provision_attest_key(const AttestationKey &first, const AttestationKey &second) {
    return raw(provision_attest_key_request(first, second), 4);
}

int32_t Keymaster::provision_device_ids(const Params &ids) {
    wire::Request r(kCmdProvisionDeviceIds, 12);
    if (!ids.empty()) r.counted(4, encode_list(ids), ids.size());
    return raw(r.bytes(), 4);
}

int32_t Keymaster::destroy_device_ids(uint32_t scope) {
    wire::Request r(kCmdDestroyDeviceIds, 8);
    r.u32(4, scope);
    return raw(r.bytes(), 4);
}

int32_t Keymaster::set_provisioning_success() { return raw(wire::Request(kCmdSetProvisioningSuccess, 4).bytes(), 4); }

int32_t Keymaster::attest_key(const Bytes &blob, const Params &params, const DateTime &not_before,
                              const DateTime &not_after, std::vector<Bytes> *chain) {
    Bytes rsp;
    int32_t st = raw(attest_request(blob, params, not_before, not_after), attest_response_len, &rsp);
    if (st != 0) return st;
    auto certs = decode_attest_response(rsp);
    if (!certs) return kTransportFailed;
    if (chain != nullptr) *chain = std::move(*certs);
    return 0;
}

}  // namespace vesk::km
