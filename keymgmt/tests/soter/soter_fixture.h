// SOTER end to end: tessera (probe build) with enable_soter on, HAL 3.1
// (EXPORT_KEY answers statements), OpenSSL and nlohmann-json as the
// independent readers of what tessera signs and says, the stand-in's
// fingerprint poster, and soter_peer, the application that takes the ATTK
// through the SOTER service.
//
// Most tests store a known ATTK (data/keys/rsa2048.pem) through the probe's
// storing hook, so that OpenSSL holds the private key too; the tests of
// generation itself run the real command.
#pragma once

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "asym_fixture.h"
#include "hooks/km_hooks_soter.h"
#include "services/device/device_secret.h"
#include "services/device/fingerprint_poster.h"
#include "services/platform_services.h"
#include "testing/json_keys.h"

namespace vesk::test::soter {

using namespace asym;

enum : uint32_t {
    kCmdGenerateAttk = 0x10001,
    kCmdVerifyAttk = 0x10002,
    kCmdExportAttk = 0x10003,
    kCmdDeviceId = 0x10004,
    kSoterPartition = 0x534F5452,
    kSoterMagic = 0x534F5452,
    kImageSize = 2560,
};

constexpr int32_t kNoStorage = -10009, kNotSet = -10010, kAttkInvalid = -10011, kSoterDisabled = -10012;
constexpr int32_t kAuthTimeout = -16;

// The SOTER tags.
enum : uint32_t {
    kTagFromSoter = km::kBool | 11000,
    kTagSignedWithAttk = km::kBool | 11001,
    kTagSignedWithCommonKey = km::kBool | 11002,
    kTagAddCounter = km::kBool | 11004,
    kTagFidWhenSign = km::kBool | 11005,
    kTagUid = km::kUint | 11007,
    kTagCommonKey = km::kBytes | 11008,
};

// An unsigned number as big-endian bytes, no leading zeros.
inline Bytes be_bytes(EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// OpenSSL's RSA key as tessera's key material: eight {offset, length}
// entries (n, e, d, p, q, qInv, dP, dQ), then the values.
inline Bytes rsa_material(EVP_PKEY *key) {
    const char *names[] = {OSSL_PKEY_PARAM_RSA_N,        OSSL_PKEY_PARAM_RSA_E,        OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1,  OSSL_PKEY_PARAM_RSA_FACTOR2,  OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2};
    Bytes header(64, 0), values;
    for (int i = 0; i < 8; ++i) {
        const Bytes v = be_bytes(key, names[i]);
        put32(header, 8 * i, static_cast<uint32_t>(64 + values.size()));
        put32(header, 8 * i + 4, static_cast<uint32_t>(v.size()));
        values.insert(values.end(), v.begin(), v.end());
    }
    header.insert(header.end(), values.begin(), values.end());
    return header;
}

// The RSA key of material values (n and e, or all eight) as OpenSSL sees it.
inline Pkey rsa_key_of(const Bytes &material, bool with_private) {
    const char *names[] = {OSSL_PKEY_PARAM_RSA_N,        OSSL_PKEY_PARAM_RSA_E,        OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1,  OSSL_PKEY_PARAM_RSA_FACTOR2,  OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2};
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM *> numbers;
    for (int i = 0; i < (with_private ? 8 : 2); ++i) {
        const uint32_t at = get32(material, 8 * i), len = get32(material, 8 * i + 4);
        if (!fits(material, at, len)) break;
        numbers.push_back(BN_bin2bn(material.data() + at, static_cast<int>(len), nullptr));
        OSSL_PARAM_BLD_push_BN(bld, names[i], numbers.back());
    }
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM *bn : numbers) BN_free(bn);
    return Pkey(key, EVP_PKEY_free);
}

// EVP_DigestVerify of a statement: SHA-256, PKCS#1 v1.5 or PSS (salt 20).
inline bool verifies(EVP_PKEY *key, uint32_t padding, const std::string &text, const Bytes &sig) {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key) == 1;
    if (ok && padding == km::kPadRsaPss) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 20);
    }
    ok = ok && EVP_DigestVerify(md, sig.data(), sig.size(), reinterpret_cast<const uint8_t *>(text.data()),
                                text.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// {u32 JSON length, JSON, signature} as FINISH and EXPORT_KEY answer it.
struct Statement {
    bool well_formed = false;  // the length word fits and the text parses
    std::string text;
    Bytes signature;
    std::vector<std::string> keys;
    nlohmann::json value;
};

inline Statement read_statement(const Bytes &out) {
    Statement s;
    const uint32_t len = get32(out, 0);
    if (!fits(out, 4, len)) return s;
    s.text.assign(out.begin() + 4, out.begin() + 4 + len);
    s.signature.assign(out.begin() + 4 + len, out.end());
    bool sax = false;
    s.keys = json_top_level_keys(s.text, &sax);
    s.value = nlohmann::json::parse(s.text, nullptr, false);
    s.well_formed = sax && !s.value.is_discarded();
    return s;
}

inline std::string hex_of(const Bytes &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
    return s;
}

// AES-256-GCM as the ATTK copies use it: the IV is also the associated
// data, 16-byte tag. Decryption answers nothing when the tag fails.
inline std::optional<Bytes> gcm(bool encrypt, const Bytes &key, const Bytes &iv, Bytes data, Bytes *tag) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n = 0;
    bool ok = EVP_CipherInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
              EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
              EVP_CipherInit_ex(c, nullptr, nullptr, key.data(), iv.data(), encrypt) == 1 &&
              EVP_CipherUpdate(c, nullptr, &n, iv.data(), static_cast<int>(iv.size())) == 1 &&
              EVP_CipherUpdate(c, data.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
    if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag->data()) == 1;
    ok = ok && EVP_CipherFinal_ex(c, nullptr, &n) == 1;
    if (ok && encrypt) {
        tag->resize(16);
        ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag->data()) == 1;
    }
    EVP_CIPHER_CTX_free(c);
    if (!ok) return std::nullopt;
    return data;
}

class SoterTest : public AsymTest {
protected:
    void SetUp() override {
        AsymTest::SetUp();
        restart(false);
    }

    // A reload (or a new boot) with SOTER on, the boot chain and HAL 3.1.
    void restart(bool new_boot) {
        if (new_boot) {
            reboot();
            peer_ = nullptr;
        }
        k->set_property("enable_soter", 1u);
        for (const auto &[name, value] : properties) k->set_property(name, value);
        reload();
        set_root_of_trust();
        use_hal_3_1();
    }

    // The storage gate runs on the first command that needs it.
    void open_storage() { ASSERT_EQ(get_version().status(), 0); }

    // The known ATTK stored as generation would store it.
    void store_attk(uint32_t copies = 2) {
        open_storage();
        Answer a = probe(blob_arg(Req(KM_HOOK_SOTER_STORE_ATTK).u32(copies), attk_material()), 8);
        EXPECT_EQ(a.i32(), kNotSet) << "no ATTK before";
        ASSERT_EQ(a.i32(), 0);
    }
    Bytes attk_material() { return rsa_material(attk_.get()); }

    int32_t generate_attk(uint32_t copies) { return send(Req(kCmdGenerateAttk).u32(copies), 8).status(); }
    int32_t verify_attk() { return send(Req(kCmdVerifyAttk), 8).status(); }

    // SOTER_EXPORT_ATTK_PUBLIC: the material it holds (n and e).
    Bytes export_attk(int32_t *status, size_t response_len = 1024) {
        Rsp r = send(Req(kCmdExportAttk), response_len);
        *status = r.status();
        if (*status != 0) return {};
        EXPECT_EQ(r.u32(4), 12u);
        return Bytes(r.bytes.begin() + 12, r.bytes.begin() + 12 + r.u32(8));
    }

    Bytes device_id(int32_t *status) {
        Rsp r = send(Req(kCmdDeviceId), 28);
        *status = r.status();
        return Bytes(r.bytes.begin() + 12, r.bytes.begin() + 28);
    }

    // The 20 SOTER sectors on the medium.
    std::vector<Bytes> soter_sectors() {
        std::vector<Bytes> out;
        for (uint32_t s = 0; s < 20; ++s) out.push_back(medium_sector(kSoterPartition, s));
        return out;
    }

    // A SOTER signing key (data/keys/rsa1024.pem) with these SOTER tags.
    Params soter_params(const Params &soter, uint32_t padding = km::kPadRsaPss) {
        Params p = {P(km::kTagAlgorithm, km::kAlgRsa), Pbool(km::kTagNoAuthRequired),
                    P(km::kTagPurpose, km::kPurposeSign), P(km::kTagPurpose, km::kPurposeVerify),
                    P(km::kTagDigest, km::kDigestSha256), P(km::kTagPadding, padding)};
        p.insert(p.end(), soter.begin(), soter.end());
        return p;
    }
    Bytes soter_key(const Params &soter, uint32_t padding = km::kPadRsaPss, int32_t *status = nullptr) {
        return import_pkcs8(soter_params(soter, padding), pkcs8_der(key_.get()), status);
    }
    EVP_PKEY *key() { return key_.get(); }
    EVP_PKEY *attk() { return attk_.get(); }

    // BEGIN, UPDATE with data, FINISH of a SOTER key; before FINISH the
    // hook sees the operation handle (to post a fingerprint result).
    Bytes sign(const Bytes &blob, const Bytes &data, int32_t *status,
               const std::function<void(uint64_t)> &before_finish = nullptr) {
        km::BeginResult b;
        *status = km().begin(km::kPurposeSign, blob, op_params(km::kPadRsaPss, km::kDigestSha256), &b);
        if (*status != 0) return {};
        km::UpdateResult u;
        *status = km().update(b.handle, {}, data, &u);
        if (*status != 0) return {};
        if (before_finish) before_finish(b.handle);
        Bytes out;
        *status = km().finish(b.handle, {}, {}, {}, &out);
        return out;
    }

    Bytes export_statement(const Bytes &blob, int32_t *status) {
        Bytes out;
        *status = km().export_key(blob, km::kFormatX509, nullptr, nullptr, &out);
        return out;
    }

    // A finger result for operation `handle`, posted as the fingerprint
    // application would.
    void post_finger(uint64_t handle, uint64_t finger_id = 7, uint8_t result = 1) {
        services::FingerResult r;
        r.operation_id = handle;
        r.finger_id = finger_id;
        r.result = result;
        services::post_finger_result(*k, r);
    }

    // soter_peer: loaded on the boot, then asked to fetch the image.
    struct Fetch {
        int32_t opened = 0, invoked = 0;
        uint32_t size = 0;
        Bytes data;
    };
    Fetch peer_fetch(uint32_t size, uint32_t where = 0, uint32_t service_id = 0xff00) {
        if (peer_ == nullptr) peer_ = &k->load(SOTER_PEER_IMAGE);
        auto obj = legacy(*peer_);
        auto req = arena->alloc(16);
        req.fill(Req(1).u32(service_id).u32(size).u32(where).data());
        auto rsp = arena->alloc(16 + std::max<size_t>(size, kImageSize));
        Fetch f;
        if (nw->command(obj, req, rsp) != 0 || rsp.i32(0) != 0) {
            ADD_FAILURE() << "soter_peer did not run";
            return f;
        }
        f.opened = rsp.i32(4);
        f.invoked = rsp.i32(8);
        f.size = rsp.u32(12);
        f.data = Bytes(rsp.data() + 16, rsp.data() + 16 + std::min<size_t>(size, rsp.size() - 16));
        return f;
    }
    void forget_peer() { peer_ = nullptr; }

    // Derivation type 7 as the stand-in's library derivation gives it: the
    // copies' key (32 bytes) and the device id's serial (8).
    Bytes soter_kdf(size_t len) {
        auto field = [](Bytes &ctx, const std::string &v) {
            const Bytes n = u32le(static_cast<uint32_t>(v.size()));
            ctx.insert(ctx.end(), n.begin(), n.end());
            ctx.insert(ctx.end(), v.begin(), v.end());
        };
        Bytes ctx;
        field(ctx, "");  // no input key: the device key
        field(ctx, "tessera soter keys");
        field(ctx, "tessera soter keys context.");
        return services::DeviceSecret(state_dir).derive("vesk ICrypto library kdf", ctx, len);
    }

    // Copy i of the medium decrypted with its descriptor (nothing when its
    // tag fails), cut to its encrypted length.
    std::optional<Bytes> open_copy(const std::vector<Bytes> &sectors, uint32_t i) {
        const Bytes &h = sectors[0];
        const size_t d = 48 + 40 * i;
        const uint32_t len = get32(h, d + 4);
        Bytes data;
        for (uint32_t s = 1 + 4 * i; s < 5 + 4 * i; ++s) data.insert(data.end(), sectors[s].begin(), sectors[s].end());
        if (len > data.size()) return std::nullopt;
        data.resize(len);
        Bytes tag(h.begin() + d + 24, h.begin() + d + 40);
        return gcm(false, soter_kdf(32), Bytes(h.begin() + d + 8, h.begin() + d + 24), data, &tag);
    }

    // Writes a record as copy i, encrypted under the copies' key with a
    // fresh descriptor of the given encrypted length (the record is
    // zero-padded to it), and the header's copy count.
    void plant_copy(uint32_t i, Bytes record, uint32_t copies) {
        const uint32_t len = static_cast<uint32_t>(record.size());
        const Bytes iv = pattern(16, 0x5A + i);
        Bytes tag;
        const Bytes sealed = *gcm(true, soter_kdf(32), iv, record, &tag);
        Bytes h = medium_sector(kSoterPartition, 0);
        put32(h, 16, copies);
        put32(h, 48 + 40 * i, 4 * i);
        put32(h, 52 + 40 * i, len);
        std::copy(iv.begin(), iv.end(), h.begin() + 56 + 40 * i);
        std::copy(tag.begin(), tag.end(), h.begin() + 72 + 40 * i);
        poke_medium_sector(kSoterPartition, 0, h);
        Bytes body(2048, 0);
        std::copy(sealed.begin(), sealed.end(), body.begin());
        for (uint32_t s = 0; s < 4; ++s)
            poke_medium_sector(kSoterPartition, 1 + 4 * i + s, Bytes(body.begin() + 512 * s, body.begin() + 512 * (s + 1)));
    }

    // Text properties set at every restart.
    std::vector<std::pair<std::string, std::string>> properties;

private:
    Pkey attk_ = load_key("rsa2048.pem");
    Pkey key_ = load_key("rsa1024.pem");
    kernel::App *peer_ = nullptr;
};

}  // namespace vesk::test::soter
