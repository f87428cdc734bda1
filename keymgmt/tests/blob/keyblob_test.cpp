// Key blobs and key derivation of tessera: blobs made by GENERATE_KEY and
// IMPORT_KEY are opened by the commands that take them; their MAC and
// their encrypted material are rebuilt outside tessera from the stand-in's
// device secret with OpenSSL; forged but correctly MACed blobs (rebuilt the
// same way) exercise the reader's checks. The derivations are reached through
// the 0x7E04xxxx hooks and compared with the stand-in's derivation rule.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "hooks/km_hooks_keyblob.h"
#include "km_fixture.h"
#include "services/device/device_secret.h"

namespace vesk::test {
namespace {

constexpr int32_t kRequiresUpgrade = -62;
constexpr int32_t kIncompatibleAlgorithm = -5;
constexpr uint32_t kAnswer = 12;

// Blob layout (the header size is kBlobHeaderSize).
constexpr size_t kKeyIdAt = 16;
constexpr size_t kTagAt = 327;
constexpr size_t kIvAt = 339;
constexpr size_t kMacAt = 363;
constexpr size_t kOsVersionAt = 258;
constexpr size_t kOsPatchLevelAt = 263;
constexpr size_t kRollbackResistantAt = 257;

// The derivation texts of this build (types 0, 1, 3 and 6).
const std::string kLabel1 = "tessera key blob mac label v3";
const std::string kContext1 = "tessera key blob hmac-sha256 key ctx.3";
const std::string kContext0 = "tessera per-blob key context, v3 blobs";
const std::string kContext3 = "tessera gatekeeper password key ctx v1";
const std::string kLabel6 = "tessera device-identifier hmac lb";
const std::string kContext6 = "tessera device-identifier hmac-sha512 ctx.";

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 13 * i + (i >> 2));
    return b;
}

void field(Bytes &ctx, const Bytes &value) {
    Bytes len(4);
    put32(len, 0, static_cast<uint32_t>(value.size()));
    ctx.insert(ctx.end(), len.begin(), len.end());
    ctx.insert(ctx.end(), value.begin(), value.end());
}
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes sha256(const Bytes &b) {
    Bytes d(32);
    SHA256(b.data(), b.size(), d.data());
    return d;
}
Bytes hmac(const EVP_MD *md, const Bytes &key, const Bytes &data) {
    Bytes out(EVP_MD_size(md));
    unsigned len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    out.resize(len);
    return out;
}
// The 38-byte tail of a device-bound input: 37 characters and a zero byte.
Bytes context_tail(const std::string &context) {
    Bytes t(context.begin(), context.begin() + 37);
    t.push_back(0);
    return t;
}

// AES-GCM with the IV also as associated data, as key material is sealed.
bool gcm(bool encrypt, const Bytes &key, const Bytes &iv, Bytes &tag, Bytes &data) {
    const EVP_CIPHER *cipher = key.size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), encrypt) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &len, iv.data(), static_cast<int>(iv.size())) == 1;
    Bytes out(data.size());
    ok = ok && EVP_CipherUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1;
    if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out.data() + len, &len) == 1;
    if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok) data = out;
    return ok;
}

km::Params aes_params(uint32_t bits = 256) {
    return {P(km::kTagAlgorithm, km::kAlgAes), P(km::kTagKeySize, bits),
            P(km::kTagPurpose, km::kPurposeEncrypt), P(km::kTagPurpose, km::kPurposeDecrypt),
            P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone), Pbool(km::kTagNoAuthRequired)};
}

class KeyblobTest : public KeymasterTest {
protected:
    // The stand-in's derivations, from its device secret on disk.
    Bytes library_kdf(const std::string &label, const std::string &context, size_t out_len) {
        Bytes ctx;
        field(ctx, {});  // no input key: the device key
        field(ctx, text(label));
        field(ctx, text(context));
        return services::DeviceSecret(state_dir).derive("vesk ICrypto library kdf", ctx, out_len);
    }
    Bytes device_kdf(const Bytes &input) {
        Bytes ctx;
        field(ctx, input);
        return services::DeviceSecret(state_dir).derive("vesk ICrypto device-bound kdf", ctx, 32);
    }
    Bytes mac_key() { return library_kdf(kLabel1, kContext1, 32); }

    // The root-of-trust record after SET_ROT alone: locked, colour 0.
    static Bytes root_of_trust_record() {
        Bytes r = sha256(kRootOfTrust);
        r.resize(76, 0);
        r[64] = 32;
        r[68] = 1;
        return r;
    }
    // The per-blob key, optionally bound to application values.
    Bytes blob_key(const Bytes &blob, const Bytes *app_id = nullptr, const Bytes *app_data = nullptr) {
        Bytes input(blob.begin() + kKeyIdAt, blob.begin() + kKeyIdAt + 8);
        input = cat(cat(input, root_of_trust_record()), context_tail(kContext0));
        if ((app_id && !app_id->empty()) || (app_data && !app_data->empty())) {
            Bytes pair;
            for (const Bytes *v : {app_id, app_data}) {
                const bool given = v != nullptr && !v->empty();
                pair.push_back(given ? 1 : 0);
                field(pair, given ? *v : Bytes());
            }
            input = cat(input, sha256(pair));
        }
        return device_kdf(input);
    }
    // Opens the material as an outsider would; empty when the tag fails.
    Bytes open_material(const Bytes &blob, size_t key_len, const Bytes *app_id = nullptr,
                        const Bytes *app_data = nullptr) {
        Bytes key = blob_key(blob, app_id, app_data);
        key.resize(key_len);
        const Bytes iv(blob.begin() + kIvAt, blob.begin() + kIvAt + 16);
        Bytes tag(blob.begin() + kTagAt, blob.begin() + kTagAt + 12);
        Bytes data(blob.begin() + get32(blob, 319), blob.begin() + get32(blob, 319) + get32(blob, 323));
        return gcm(false, key, iv, tag, data) ? data : Bytes();
    }
    Bytes blob_mac(Bytes blob) {
        std::fill(blob.begin() + kMacAt, blob.begin() + kMacAt + 32, 0);
        return hmac(EVP_sha256(), mac_key(), blob);
    }
    void remac(Bytes &blob) {
        const Bytes mac = blob_mac(blob);
        std::copy(mac.begin(), mac.end(), blob.begin() + kMacAt);
    }

    int32_t characteristics(const Bytes &blob, const Bytes *app_id = nullptr, const Bytes *app_data = nullptr) {
        km::KeyCharacteristics c;
        return km().get_characteristics(blob, app_id, app_data, &c);
    }
    int32_t begin_and_abort(const Bytes &blob, const km::Params &extra = {}) {
        km::Params p = {P(km::kTagBlockMode, km::kModeEcb), P(km::kTagPadding, km::kPadNone)};
        p.insert(p.end(), extra.begin(), extra.end());
        km::BeginResult b;
        const int32_t st = km().begin(km::kPurposeEncrypt, blob, p, &b);
        if (st == 0) {
            EXPECT_EQ(km().abort(b.handle), 0);
        }
        return st;
    }

    // Hooks: the answer word at 12 and the bytes after it.
    Rsp hook(const Req &r, size_t answer_len) { return send(r, kAnswer + answer_len); }
    static Req &blob_arg(Req &r, const Bytes &b) { return r.u32(static_cast<uint32_t>(b.size())).bytes(b); }
    Bytes derived_key(uint32_t type, uint32_t len, int32_t *status) {
        Rsp r = hook(Req(KM_HOOK_DERIVED_KEY).u32(type).u32(len), 4 + len);
        *status = static_cast<int32_t>(r.u32(kAnswer));
        return Bytes(r.bytes.begin() + kAnswer + 4, r.bytes.begin() + kAnswer + 4 + len);
    }
};

TEST_F(KeyblobTest, MacAndMaterialMatchTheDerivationRule) {
    const Bytes raw = pattern(32, 0x31);
    const Bytes blob = import(aes_params(), raw);
    ASSERT_EQ(blob.size(), kBlobHeaderSize + 32);
    EXPECT_EQ(get32(blob, 0), 0x4B4D4B44u);
    EXPECT_EQ(get32(blob, 8), 2u);
    EXPECT_EQ(get32(blob, 12), 3u);
    EXPECT_EQ(get32(blob, 319), kBlobHeaderSize);
    EXPECT_EQ(get32(blob, 323), 32u);
    EXPECT_EQ(get32(blob, 355), 0u);
    EXPECT_EQ(get32(blob, 359), 0u);
    EXPECT_EQ(Bytes(blob.begin() + kMacAt, blob.end() - 32), blob_mac(blob));
    EXPECT_NE(Bytes(blob.begin() + kBlobHeaderSize, blob.end()), raw) << "material is not stored in plain";
    EXPECT_EQ(open_material(blob, 32), raw);

    // The reader traces the header field by field, the two counts last.
    ASSERT_EQ(characteristics(blob), 0);
    EXPECT_TRUE(logged("\"keyblob->teeParams.algorithm: 32\""));
    EXPECT_TRUE(logged("\"keyblob->teeParams.purpose[1]: 1\""));
    EXPECT_TRUE(logged("\"keyblob->teeParams.keySize: 256\""));
    const std::vector<std::string> logs = tessera_logs();
    size_t last = logs.size();
    for (size_t i = 0; i < logs.size(); ++i)
        if (logs[i].find("\"keyblob->teeParamsCount: ") != std::string::npos) last = i;
    ASSERT_LT(last, logs.size());
    ASSERT_GT(last, 0u);
    EXPECT_EQ(logs[last - 1].find(line("\"keyblob->swParamsCount: ")), 0u) << logs[last - 1];

    // An HMAC key follows the same rule.
    const Bytes hmac_raw = pattern(24, 0x77);
    const Bytes hblob = import({P(km::kTagAlgorithm, km::kAlgHmac), P(km::kTagKeySize, 192),
                                P(km::kTagPurpose, km::kPurposeSign), P(km::kTagDigest, km::kDigestSha256),
                                P(km::kTagMinMacLength, 128), Pbool(km::kTagNoAuthRequired)},
                               hmac_raw);
    ASSERT_EQ(hblob.size(), kBlobHeaderSize + 24);
    EXPECT_EQ(Bytes(hblob.begin() + kMacAt, hblob.begin() + kBlobHeaderSize), blob_mac(hblob));
    EXPECT_EQ(open_material(hblob, 32), hmac_raw);
}

TEST_F(KeyblobTest, AnySingleChangedByteMakesTheBlobInvalid) {
    const Bytes blob = generate(aes_params(128));
    ASSERT_EQ(blob.size(), kBlobHeaderSize + 16);
    ASSERT_EQ(characteristics(blob), 0);
    const uint32_t heap = heap_in_use();
    for (size_t i = 0; i < blob.size(); ++i) {
        for (uint8_t flip : {0x01, 0x80}) {
            Bytes bad = blob;
            bad[i] ^= flip;
            ASSERT_EQ(characteristics(bad), kInvalidKeyBlob) << "byte " << i << " ^ " << int(flip);
        }
    }
    // A BEGIN opens the blob the same way.
    for (size_t i : {size_t(0), size_t(268), kTagAt, kIvAt, kMacAt + 31, kBlobHeaderSize, blob.size() - 1}) {
        Bytes bad = blob;
        bad[i] ^= 0x10;
        EXPECT_EQ(begin_and_abort(bad), kInvalidKeyBlob) << "byte " << i;
    }
    EXPECT_EQ(heap_in_use(), heap) << "refused blobs leave nothing behind";
    EXPECT_EQ(characteristics(blob), 0);
}

TEST_F(KeyblobTest, ShortExtendedAndMisplacedBlobsAreInvalid) {
    const Bytes blob = generate(aes_params());
    for (size_t len :
         {size_t(0), size_t(1), kBlobHeaderSize - 1, kBlobHeaderSize, kBlobHeaderSize + 1, blob.size() - 1}) {
        EXPECT_EQ(characteristics(Bytes(blob.begin(), blob.begin() + len)), kInvalidKeyBlob) << len;
    }
    EXPECT_EQ(characteristics(cat(blob, {0})), kInvalidKeyBlob) << "a trailing byte is covered by the MAC";

    // Correctly MACed, but the material lies outside the blob.
    Bytes outside = blob;
    put32(outside, 323, 33);
    remac(outside);
    EXPECT_EQ(characteristics(outside), -21);
    put32(outside, 323, 0xFFFFFFFF);
    remac(outside);
    EXPECT_EQ(characteristics(outside), -21);
    put32(outside, 319, 0xFFFFFFF0);
    put32(outside, 323, 0x20);
    remac(outside);
    EXPECT_EQ(characteristics(outside), -21);
}

TEST_F(KeyblobTest, MaterialThatFailsItsTagIsAnInvalidBlob) {
    const Bytes blob = import(aes_params(), pattern(32, 0x05));
    for (size_t at : {kBlobHeaderSize, kBlobHeaderSize + 31, kTagAt, kTagAt + 11, kIvAt, kIvAt + 15}) {
        Bytes bad = blob;
        bad[at] ^= 0x01;
        remac(bad);  // the MAC holds; only the material's own tag fails
        EXPECT_EQ(characteristics(bad), kInvalidKeyBlob) << at;
        EXPECT_EQ(begin_and_abort(bad), kInvalidKeyBlob) << at;
    }
    // Key id and root of trust enter the per-blob key.
    Bytes other_id = blob;
    other_id[kKeyIdAt] ^= 1;
    remac(other_id);
    EXPECT_EQ(characteristics(other_id), kInvalidKeyBlob);
    EXPECT_TRUE(logged_failure("deserializeKeyBlobCommon", kInvalidKeyBlob));
}

TEST_F(KeyblobTest, PluginRecordMustBeInsideTheBlobAndCarryTheSoterMagic) {
    const Bytes blob = generate(aes_params());
    // "SOTR" little-endian, a zero word, five flags, uid, key offset and length.
    Bytes soter = {'R', 'T', 'O', 'S'};
    soter.resize(40, 0);
    Bytes not_soter = soter;
    not_soter[4] = 1;
    Bytes with_key = cat(soter, {1, 2, 3, 4});  // a common key of 4 bytes at 40
    put32(with_key, 32, 40);
    put32(with_key, 36, 4);
    Bytes key_past_end = with_key;
    put32(key_past_end, 36, 5);
    Bytes key_offset_wraps = with_key;
    put32(key_offset_wraps, 32, 0xFFFFFFFCu);
    put32(key_offset_wraps, 36, 8);
    const uint32_t end = static_cast<uint32_t>(blob.size());
    struct Case {
        const char *name;
        Bytes record;
        uint32_t offset, length;
        int32_t want;
    } cases[] = {
        {"valid record", soter, end, 40, 0},
        {"valid record with a common key", with_key, end, 44, 0},
        {"offset 0 means none", not_soter, 0, 40, 0},
        {"length 0 means none", not_soter, end, 0, 0},
        {"second word not zero", not_soter, end, 40, kInvalidKeyBlob},
        {"8 bytes only", soter, end, 8, kInvalidKeyBlob},
        {"39 bytes: the record's header cut", soter, end, 39, kInvalidKeyBlob},
        {"common key past the record", key_past_end, end, 44, kInvalidKeyBlob},
        {"common key offset wraps", key_offset_wraps, end, 44, kInvalidKeyBlob},
        {"longer than the blob", soter, end, 41, -21},
        {"inside the header", soter, 394, 40, -21},
        {"offset past the end", soter, 0xFFFFFFF8u, 40, -21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = cat(blob, c.record);
        put32(b, 355, c.offset);
        put32(b, 359, c.length);
        remac(b);
        EXPECT_EQ(characteristics(b), c.want);
    }
}

TEST_F(KeyblobTest, RepeatedFieldCountsAboveCapacityAreRefused) {
    const Bytes blob = generate(aes_params());
    struct Count {
        size_t at;
        uint32_t capacity;
    } counts[] = {{48, 5}, {82, 5}, {118, 8}, {154, 8}, {235, 5}};
    for (const Count &c : counts) {
        SCOPED_TRACE(c.at);
        Bytes full = blob;
        put32(full, c.at, c.capacity);
        remac(full);
        EXPECT_EQ(characteristics(full), 0) << "a count at capacity is read";
        for (uint32_t n : {c.capacity + 1, 0x80000000u, 0xFFFFFFFFu}) {
            Bytes over = blob;
            put32(over, c.at, n);
            remac(over);
            EXPECT_EQ(characteristics(over), kInvalidKeyBlob) << n;
        }
    }
}

TEST_F(KeyblobTest, BootStateAndFormatChecksApplyOnlyWithChecks) {
    // A boot with patch level 2021-07 and OS version 9.2.3 (hal version 2
    // gives new keys the boot values).
    ASSERT_EQ(km().set_boot_state([] {
        Bytes r(48, 0);
        put32(r, 40, (9u << 14) | (2u << 7) | 3u);
        put32(r, 44, (21u << 4) | 7u);
        return r;
    }()), 0);
    ASSERT_EQ(km().set_version(2, 0), 0);
    // CONFIGURE with the same values (hal version 2 requires it).
    ASSERT_EQ(send(Req(0x116).u32(12).u32(2).u32(km::kUint | 706).u32(202107).u32(0).u32(km::kUint | 705).u32(90203).u32(0),
                   8).status(),
              0);
    const Bytes blob = generate(aes_params());
    ASSERT_EQ(get32(blob, kOsPatchLevelAt + 1), 202107u);
    ASSERT_EQ(get32(blob, kOsVersionAt + 1), 90203u);
    ASSERT_EQ(characteristics(blob), 0);

    struct Case {
        const char *name;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"older patch level", kOsPatchLevelAt + 1, 202106},
        {"older OS version", kOsVersionAt + 1, 90202},
        {"magic", 0, 0x4B4D4B45},
        {"magic high word", 4, 1},
        {"minor version", 8, 1},
        {"major version", 12, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes old = blob;
        put32(old, c.at, c.value);
        remac(old);
        EXPECT_EQ(characteristics(old), kRequiresUpgrade);
        EXPECT_EQ(begin_and_abort(old), kRequiresUpgrade);
        Rsp read = hook(blob_arg(Req(KM_HOOK_BLOB_READ).u32(1).u32(0), old).u32(0).u32(0).u32(0), 400);
        EXPECT_EQ(static_cast<int32_t>(read.u32(kAnswer)), 0) << "accepted without the checks";
    }

    // UPGRADE takes an older key and brings it to the boot's values.
    Bytes old = blob;
    put32(old, kOsPatchLevelAt + 1, 202001);
    remac(old);
    Bytes upgraded;
    ASSERT_EQ(km().upgrade_key(old, {}, &upgraded), 0);
    EXPECT_EQ(get32(upgraded, kOsPatchLevelAt + 1), 202107u);
    EXPECT_EQ(characteristics(upgraded), 0);
    // UPGRADE retired the old blob's id: DELETE_KEY finds nothing to take out.
    EXPECT_EQ(km().delete_key(old), blob[kRollbackResistantAt] == 1 ? kNotPresent : 0);
}

TEST_F(KeyblobTest, DeleteKeyNeedsOnlyTheMac) {
    const Bytes blob = generate(aes_params());
    if (blob[kRollbackResistantAt] != 1) GTEST_SKIP() << "no rollback table on this boot";
    uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = (id << 8) | blob[kKeyIdAt + i];
    Bytes old = blob;
    put32(old, kOsPatchLevelAt + 1, 199901);
    remac(old);
    ASSERT_EQ(send(Req(kHookRollbackCheck).u64(id), 8).status(), 0);
    EXPECT_EQ(km().delete_key(old), 0);
    EXPECT_NE(send(Req(kHookRollbackCheck).u64(id), 8).status(), 0) << "the key id left the rollback table";
}

TEST_F(KeyblobTest, EveryBlobHasItsOwnIvAndKeyId) {
    const Bytes raw = pattern(32, 0x42);
    const Bytes a = import(aes_params(), raw);
    const Bytes b = import(aes_params(), raw);
    const Bytes c = generate(aes_params());
    const Bytes d = generate(aes_params());
    auto iv = [](const Bytes &x) { return Bytes(x.begin() + kIvAt, x.begin() + kIvAt + 16); };
    auto id = [](const Bytes &x) { return Bytes(x.begin() + kKeyIdAt, x.begin() + kKeyIdAt + 8); };
    const Bytes all[] = {a, b, c, d};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = i + 1; j < 4; ++j) {
            EXPECT_NE(iv(all[i]), iv(all[j])) << i << " " << j;
            EXPECT_NE(id(all[i]), id(all[j])) << i << " " << j;
            EXPECT_NE(Bytes(all[i].begin() + kBlobHeaderSize, all[i].end()),
                      Bytes(all[j].begin() + kBlobHeaderSize, all[j].end()));
        }
    }
    EXPECT_EQ(open_material(a, 32), raw);
    EXPECT_EQ(open_material(b, 32), raw);
}

TEST_F(KeyblobTest, Aes128BlobProtectionUsesTheFirstHalfOfTheDerivedKey) {
    const Bytes raw = pattern(32, 0x19);
    const Bytes blob256 = import(aes_params(), raw);
    ASSERT_EQ(characteristics(blob256), 0);

    k->set_property("use_128_256", 128u);
    reload();
    set_root_of_trust();
    const Bytes blob128 = import(aes_params(), raw);
    EXPECT_EQ(open_material(blob128, 16), raw);
    EXPECT_TRUE(open_material(blob128, 32).empty());
    EXPECT_EQ(characteristics(blob128), 0);
    EXPECT_EQ(characteristics(blob256), kInvalidKeyBlob) << "the 256-bit seal no longer opens";

    k->set_property("use_128_256", 192u);
    reload();
    set_root_of_trust();
    Bytes refused;
    EXPECT_EQ(km().import_key(aes_params(), km::kFormatRaw, raw, &refused), -6);
    EXPECT_EQ(characteristics(blob128), -6);
}

TEST_F(KeyblobTest, ApplicationIdAndDataAreBoundIntoTheBlob) {
    const Bytes id = text("com.example.app"), data = text("app data");
    const Bytes other = text("com.example.other"), empty;
    km::Params params = aes_params();
    params.push_back(P(km::kTagApplicationId, id));
    params.push_back(P(km::kTagApplicationData, data));
    const Bytes raw = pattern(32, 0x63);
    const Bytes blob = import(params, raw);

    EXPECT_EQ(characteristics(blob, &id, &data), 0);
    EXPECT_EQ(begin_and_abort(blob, {P(km::kTagApplicationId, id), P(km::kTagApplicationData, data)}), 0);
    struct Case {
        const char *name;
        const Bytes *id, *data;
    } wrong[] = {
        {"none", nullptr, nullptr},   {"id only", &id, nullptr},       {"data only", nullptr, &data},
        {"other id", &other, &data},  {"other data", &id, &other},     {"swapped", &data, &id},
        {"empty id", &empty, &data},
    };
    for (const Case &c : wrong) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(characteristics(blob, c.id, c.data), kInvalidKeyBlob);
        km::Params extra;
        if (c.id) extra.push_back(P(km::kTagApplicationId, *c.id));
        if (c.data) extra.push_back(P(km::kTagApplicationData, *c.data));
        EXPECT_EQ(begin_and_abort(blob, extra), kInvalidKeyBlob);
    }
    // The binding is the documented digest, nothing else.
    EXPECT_EQ(open_material(blob, 32, &id, &data), raw);
    EXPECT_TRUE(open_material(blob, 32).empty());

    // A key made without application values opens only without them.
    const Bytes plain = import(aes_params(), raw);
    EXPECT_EQ(characteristics(plain), 0);
    EXPECT_EQ(characteristics(plain, &empty, &empty), 0) << "empty values count as none";
    EXPECT_EQ(characteristics(plain, &id, nullptr), kInvalidKeyBlob);

    // DELETE_KEY carries no application values and still removes the key.
    km::Params gen = aes_params();
    gen.push_back(P(km::kTagApplicationId, id));
    const Bytes made = generate(gen);
    EXPECT_EQ(km().delete_key(made), 0);
    if (made[kRollbackResistantAt] == 1) {
        uint64_t key_id = 0;
        for (int i = 7; i >= 0; --i) key_id = (key_id << 8) | made[kKeyIdAt + i];
        EXPECT_NE(send(Req(kHookRollbackCheck).u64(key_id), 8).status(), 0);
    }
}

TEST_F(KeyblobTest, BlobResponseMustHoldTheWholeBlob) {
    const size_t needed = 32 + kBlobHeaderSize + 32;
    km().blob_response_len = needed - 1;
    Bytes blob;
    EXPECT_EQ(km().generate_key(aes_params(), &blob), -29);
    km().blob_response_len = needed;
    ASSERT_EQ(km().generate_key(aes_params(), &blob), 0);
    EXPECT_EQ(blob.size(), kBlobHeaderSize + 32);

    // The writer on its own: response offsets and lengths.
    Rsp r = hook(blob_arg(blob_arg(Req(KM_HOOK_BLOB_WRITE).u32(16).u32(16 + kBlobHeaderSize + 32),
                                   Bytes(blob.begin(), blob.begin() + 319)),
                          pattern(32, 1))
                     .u32(0).u32(0).u32(0),
                 12 + 16 + kBlobHeaderSize + 32);
    ASSERT_EQ(static_cast<int32_t>(r.u32(kAnswer)), 0);
    EXPECT_EQ(r.u32(kAnswer + 4), 16 + kBlobHeaderSize + 32);
    EXPECT_EQ(r.u32(kAnswer + 8), kBlobHeaderSize + 32);
    const Bytes written(r.bytes.begin() + kAnswer + 12 + 16,
                        r.bytes.begin() + kAnswer + 12 + 16 + kBlobHeaderSize + 32);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 319), Bytes(blob.begin(), blob.begin() + 319));
    EXPECT_EQ(open_material(written, 32), pattern(32, 1));
    EXPECT_EQ(characteristics(written), 0);
    for (uint32_t len : {15u, 16u + uint32_t(kBlobHeaderSize) + 31}) {
        Rsp small = hook(blob_arg(blob_arg(Req(KM_HOOK_BLOB_WRITE).u32(16).u32(len),
                                           Bytes(blob.begin(), blob.begin() + 319)),
                                  pattern(32, 1))
                             .u32(0).u32(0).u32(0),
                         12 + len);
        EXPECT_EQ(static_cast<int32_t>(small.u32(kAnswer)), -29) << len;
        EXPECT_EQ(small.u32(4), small.u32(8)) << "heap balanced";
    }
}

TEST_F(KeyblobTest, AuthTokenKeyIsStableWithinOneLoadOnly) {
    int32_t st = 1;
    const Bytes first = derived_key(4, 32, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(derived_key(4, 32, &st), first);
    EXPECT_NE(first, Bytes(32, 0));
    derived_key(4, 16, &st);
    EXPECT_EQ(st, -29);
    reload();
    const Bytes second = derived_key(4, 32, &st);
    ASSERT_EQ(st, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(derived_key(4, 32, &st), second);
}

TEST_F(KeyblobTest, DerivedKeysFollowTheLibraryDerivation) {
    struct Case {
        uint32_t type;
        std::string label, context;
        uint32_t len;
    } cases[] = {
        {1, kLabel1, kContext1, 32},
        {5, "tessera attestation unique-id lbl", "tessera attestation unique-id key context.", 32},
        {6, kLabel6, kContext6, 64},
        {7, "tessera soter keys", "tessera soter keys context.", 32},
        {7, "tessera soter keys", "tessera soter keys context.", 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        int32_t st = 1;
        EXPECT_EQ(derived_key(c.type, c.len, &st), library_kdf(c.label, c.context, c.len));
        EXPECT_EQ(st, 0);
    }
    for (uint32_t type : {2u, 9u, 0xFFFFFFFFu}) {
        int32_t st = 0;
        derived_key(type, 32, &st);
        EXPECT_EQ(st, -40) << type;
    }
    EXPECT_TRUE(logged("getDerivedKey: Not supported key type"));
}

TEST_F(KeyblobTest, DeviceBoundAndGatekeeperKeysFollowTheDeviceDerivation) {
    k->set_property("enable_throttle_iterations", 2u);
    reload();
    const Bytes input = pattern(50, 0x21);
    auto device_bound = [&](uint32_t iterate, uint32_t len) {
        Rsp r = hook(blob_arg(Req(KM_HOOK_DEVICE_BOUND_KEY).u32(iterate).u32(len), input), 4 + len);
        EXPECT_EQ(r.u32(4), r.u32(8)) << "heap balanced";
        return std::make_pair(static_cast<int32_t>(r.u32(kAnswer)),
                              Bytes(r.bytes.begin() + kAnswer + 4, r.bytes.begin() + kAnswer + 4 + len));
    };
    const Bytes once = device_kdf(input);
    EXPECT_EQ(device_bound(0, 32), std::make_pair(0, once));
    EXPECT_EQ(device_bound(0, 16), std::make_pair(0, Bytes(once.begin(), once.begin() + 16)));
    const Bytes thrice = device_kdf(device_kdf(once));
    EXPECT_EQ(device_bound(1, 32), std::make_pair(0, thrice));
    EXPECT_EQ(device_bound(0, 33).first, kIncompatibleAlgorithm);

    const uint64_t prefix = 0x1122334455667788ull;
    const Bytes data = pattern(32, 0x99);
    Bytes gk_input;
    for (int i = 0; i < 8; ++i) gk_input.push_back(static_cast<uint8_t>(prefix >> (8 * i)));
    gk_input = cat(cat(gk_input, data), context_tail(kContext3));
    Rsp gk = hook(blob_arg(Req(KM_HOOK_GK_KEY).u64(prefix).u32(32), data), 4 + 32);
    ASSERT_EQ(static_cast<int32_t>(gk.u32(kAnswer)), 0);
    EXPECT_EQ(Bytes(gk.bytes.begin() + kAnswer + 4, gk.bytes.begin() + kAnswer + 36),
              device_kdf(device_kdf(device_kdf(gk_input))));
    EXPECT_EQ(gk.u32(4), gk.u32(8)) << "heap balanced";
}

TEST_F(KeyblobTest, DeviceIdentifierDigestIsHmacSha512UnderTypeSix) {
    const Bytes serial = text("SERIAL-0042");
    const Bytes want = hmac(EVP_sha512(), library_kdf(kLabel6, kContext6, 64), serial);
    auto run = [&](uint32_t mode, const Bytes &digest) {
        Rsp r = hook(blob_arg(blob_arg(Req(KM_HOOK_DEVICE_ID_HMAC).u32(mode), serial), digest), 4 + digest.size());
        return std::make_pair(static_cast<int32_t>(r.u32(kAnswer)),
                              Bytes(r.bytes.begin() + kAnswer + 4, r.bytes.begin() + kAnswer + 4 + digest.size()));
    };
    EXPECT_EQ(run(0, Bytes(64, 0)), std::make_pair(0, want));
    EXPECT_EQ(run(1, want).first, 0);
    Bytes wrong = want;
    wrong[63] ^= 1;
    EXPECT_EQ(run(1, wrong).first, kInvalidKeyBlob);
    EXPECT_EQ(run(0, Bytes(63, 0)).first, -29);
}

TEST_F(KeyblobTest, BlobMacNeedsA32ByteMac) {
    const Bytes data = pattern(100, 3);
    auto run = [&](uint32_t mode, const Bytes &mac) {
        Rsp r = hook(blob_arg(blob_arg(Req(KM_HOOK_BLOB_MAC).u32(mode), data), mac), 4 + mac.size());
        return std::make_pair(static_cast<int32_t>(r.u32(kAnswer)),
                              Bytes(r.bytes.begin() + kAnswer + 4, r.bytes.begin() + kAnswer + 4 + mac.size()));
    };
    const Bytes want = hmac(EVP_sha256(), mac_key(), data);
    EXPECT_EQ(run(0, Bytes(32, 0)), std::make_pair(0, want));
    EXPECT_EQ(run(1, want).first, 0);
    for (size_t n : {0u, 31u, 33u}) EXPECT_EQ(run(0, Bytes(n, 0)).first, -29) << n;
}

}  // namespace
}  // namespace vesk::test
