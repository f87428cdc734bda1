// RSA and EC keys end to end: tessera (probe build) with its root of trust
// set, OpenSSL as the oracle for everything tessera signs, encrypts or
// exports, and the test keys under data/keys (made by openssl genpkey).
//
// Names: ossl_* run OpenSSL (testing/openssl_oracle.h); the fixture's own
// helpers run tessera.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "km_fixture.h"
#include "testing/openssl_oracle.h"

namespace vesk::test::asym {

// A PEM private key of data/keys.
inline Pkey load_key(const std::string &name) { return load_pem_key(std::string(TESSERA_TEST_DATA) + "/keys/" + name); }

// tessera's VERIFY form of an ECDSA signature: {r offset, r length, s
// offset, s length} then r and s.
inline Bytes ecdsa_verify_form(const Bytes &rs) {
    const uint32_t half = static_cast<uint32_t>(rs.size() / 2);
    Bytes out(16, 0);
    km::wire::put32(out, 0, 16);
    km::wire::put32(out, 4, half);
    km::wire::put32(out, 8, 16 + half);
    km::wire::put32(out, 12, half);
    out.insert(out.end(), rs.begin(), rs.end());
    return out;
}

// A 16-byte run from the middle of a value, and the same run of its byte
// reversal (the limbs of a library number or curve value, least
// significant first): what a scan of the heap looks for.
inline std::vector<Bytes> runs_of(const Bytes &value) {
    constexpr size_t kWindow = 16;
    const size_t at = value.size() / 2 - kWindow / 2;
    Bytes reversed(value.rbegin(), value.rend());
    return {Bytes(value.begin() + at, value.begin() + at + kWindow),
            Bytes(reversed.begin() + at, reversed.begin() + at + kWindow)};
}

inline Bytes ascending(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// DER written by hand, apart from tessera's writer and OpenSSL's.
inline Bytes tlv(uint8_t tag, const Bytes &content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes der_integer(Bytes magnitude) {
    if (magnitude.empty() || (magnitude[0] & 0x80)) magnitude.insert(magnitude.begin(), 0);
    return tlv(0x02, magnitude);
}

// tessera's EC key material (km_alg_ec.h): the 28-byte header, then d, X
// and Y.
inline Bytes ec_raw_material(uint32_t bits, const Bytes &d, const Bytes &x, const Bytes &y) {
    Bytes m(28, 0);
    km::wire::put32(m, 0, bits);
    km::wire::put32(m, 4, 28);
    km::wire::put32(m, 8, static_cast<uint32_t>(d.size()));
    km::wire::put32(m, 12, static_cast<uint32_t>(28 + d.size()));
    km::wire::put32(m, 16, static_cast<uint32_t>(x.size()));
    km::wire::put32(m, 20, static_cast<uint32_t>(28 + d.size() + x.size()));
    km::wire::put32(m, 24, static_cast<uint32_t>(y.size()));
    for (const Bytes *v : {&d, &x, &y}) m.insert(m.end(), v->begin(), v->end());
    return m;
}

// Every purpose, digest and padding of RSA, no authentication; extra last.
inline Params rsa_params(const Params &extra = {}) {
    Params p = {P(km::kTagAlgorithm, km::kAlgRsa), Pbool(km::kTagNoAuthRequired)};
    for (uint32_t purpose = km::kPurposeEncrypt; purpose <= km::kPurposeVerify; ++purpose)
        p.push_back(P(km::kTagPurpose, purpose));
    for (uint32_t digest = km::kDigestNone; digest <= km::kDigestSha512; ++digest) p.push_back(P(km::kTagDigest, digest));
    for (uint32_t pad = km::kPadNone; pad <= km::kPadPkcs1Sign; ++pad) p.push_back(P(km::kTagPadding, pad));
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

// SIGN and VERIFY with every digest, no authentication; extra last.
inline Params ec_params(const Params &extra = {}) {
    Params p = {P(km::kTagAlgorithm, km::kAlgEc), Pbool(km::kTagNoAuthRequired), P(km::kTagPurpose, km::kPurposeSign),
                P(km::kTagPurpose, km::kPurposeVerify)};
    for (uint32_t digest = km::kDigestNone; digest <= km::kDigestSha512; ++digest) p.push_back(P(km::kTagDigest, digest));
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

inline Params op_params(uint32_t padding, uint32_t digest) {
    return {P(km::kTagPadding, padding), P(km::kTagDigest, digest)};
}

// A probe answer read in order from offset 12 (after the two heap words).
struct Answer {
    Rsp rsp;
    size_t at = 12;
    uint32_t u32() {
        at += 4;
        return rsp.u32(at - 4);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64() {
        at += 8;
        return rsp.u64(at - 8);
    }
    Bytes bytes(size_t n) {
        const size_t from = std::min(at, rsp.bytes.size()), to = std::min(at + n, rsp.bytes.size());
        at += n;
        return Bytes(rsp.bytes.begin() + from, rsp.bytes.begin() + to);
    }
    uint32_t heap_before() const { return rsp.u32(4); }
    uint32_t heap_after() const { return rsp.u32(8); }
};

inline Req &blob_arg(Req &r, const Bytes &b) { return r.u32(static_cast<uint32_t>(b.size())).bytes(b); }

class AsymTest : public KeymasterTest {
protected:
    void SetUp() override {
        KeymasterTest::SetUp();
        km().output_slack = 1200;  // room for a 4096-bit signature
    }

    // HAL 3.1 and a CONFIGURE with the boot's values (zero before any
    // SET_BOOT_STATE): EXPORT_KEY answers a SubjectPublicKeyInfo and EC_CURVE
    // counts.
    void use_hal_3_1() {
        ASSERT_EQ(km().set_version(3, 1), 0);
        const Params values = {P(km::kUint | 705, 0), P(km::kUint | 706, 0)};
        Req r = Req(kCmdConfigure).u32(12).u32(2).bytes(km::encode_list(values));
        ASSERT_EQ(send(r, 8).status(), 0);
    }

    Bytes import_pkcs8(const Params &params, const Bytes &der, int32_t *status = nullptr) {
        Bytes blob;
        const int32_t st = km().import_key(params, km::kFormatPkcs8, der, &blob);
        if (status) *status = st;
        else EXPECT_EQ(st, 0);
        return blob;
    }

    Bytes export_key(const Bytes &blob, int32_t *status = nullptr) {
        Bytes out;
        const int32_t st = km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out);
        if (status) *status = st;
        else EXPECT_EQ(st, 0);
        return out;
    }

    // BEGIN, one UPDATE with msg, FINISH (signature for VERIFY).
    Bytes op(uint32_t purpose, const Bytes &blob, const Params &params, const Bytes &msg, int32_t *status,
             const Bytes &signature = {}) {
        return run(purpose, blob, params, msg.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{msg}, signature,
                   status);
    }

    Answer probe(const Req &r, size_t answer_len = 4096) {
        Answer a{send(r, 12 + answer_len)};
        EXPECT_EQ(a.rsp.status(), 0) << "probe refused";
        return a;
    }

    // A blob's plain key material (read with decryption, no checks).
    Bytes read_material(const Bytes &blob) {
        Req r(0x7E040006);
        r.u32(1).u32(0);
        blob_arg(r, blob).u32(0).u32(0).u32(0);
        Answer a = probe(r, 4 + 319 + 4 + 4096);
        EXPECT_EQ(a.i32(), 0);
        a.bytes(319);
        return a.bytes(a.u32());
    }

    // A blob with the given parameter header (the first 319 bytes of a blob,
    // versions included) around plain material, protected as that version.
    Bytes write_blob(const Bytes &header, const Bytes &material) {
        const uint32_t len = static_cast<uint32_t>(kBlobHeaderSize + material.size());
        Req r(0x7E040007);
        r.u32(0).u32(len);
        blob_arg(r, Bytes(header.begin(), header.begin() + kBlobParamsEnd));
        blob_arg(r, material).u32(0).u32(0).u32(0);
        Answer a = probe(r, 12 + len);
        EXPECT_EQ(a.i32(), 0);
        a.u32();
        const uint32_t blob_len = a.u32();
        return a.bytes(blob_len);
    }

    // Arms the failing allocator (n-th allocation from now fails); answers
    // the allocations and whether the failure happened since the last arming.
    std::pair<uint32_t, bool> fail_allocation(uint32_t n) {
        Answer a = probe(Req(0x7E05000B).u32(n), 8);
        const uint32_t seen = a.u32();
        return {seen, a.u32() != 0};
    }

    // Times the pattern stands in tessera's heap arena, freed blocks included.
    uint32_t heap_hits(const Bytes &pattern) {
        Rsp r = send(Req(0x7E05000A).u32(static_cast<uint32_t>(pattern.size())).bytes(pattern), 32);
        EXPECT_EQ(r.status(), 0);
        return r.u32(12);
    }

    // Every run of every secret value is absent from the heap.
    void expect_clean(const std::vector<Bytes> &secrets, const std::string &after) {
        for (const Bytes &secret : secrets)
            for (const Bytes &run : runs_of(secret)) EXPECT_EQ(heap_hits(run), 0u) << "after " << after;
    }
};

}  // namespace vesk::test::asym
