// The seed writer: boots the fuzz devices, speaks to tessera and kest
// through the project's own clients, records every request they send, and
// writes the recorded requests as seed inputs of each target:
//
//   fuzz_make_seeds <fuzz source folder> [group ...]   writes corpus/<target>/seed-*
//
// Groups: tessera (tessera_commands and tessera_keyblob), kest, parsers
// (tessera_parsers), library (library_parsers), storage (listener_storage),
// objstore (objstore_formats), attest (tessera_attest and one tessera_commands
// seed);
// all of them when none is named.
//
// The seeds are committed; run this again only when a request layout
// changes. Every fuzz boot is the same device (fuzz_device.cpp), so the key
// blobs recorded here authenticate where the targets replay them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "client/gk_client.h"
#include "client/kest_client.h"
#include "client/km_client.h"
#include "command_input.h"
#include "fuzz_device.h"
#include "app_setup.h"
#include "attest_setup.h"
#include "kest_commands.h"
#include "library_binding.h"
#include "objstore_setup.h"
#include "services/storage/storage_listener.h"
#include "testing/openssl_oracle.h"

namespace vesk::fuzz {
namespace {

namespace fs = std::filesystem;
using km::P;
using km::Params;
using km::Pbool;

struct Sent {
    Bytes request;
    size_t response_len;
    Bytes response;
};

// A transport that keeps every request it carries.
class Recorder {
public:
    explicit Recorder(FuzzDevice &dev) : dev_(dev) {}
    km::Transport transport() {
        return [this](const Bytes &request, size_t response_len) -> std::optional<Bytes> {
            Reply r = dev_.send(request, response_len);
            log.push_back({request, response_len, r.bytes});
            if (r.invoke_result != 0) return std::nullopt;
            return r.bytes;
        };
    }
    // The requests sent since `mark`.
    std::vector<Sent> since(size_t mark) const { return {log.begin() + mark, log.end()}; }
    std::vector<Sent> log;

private:
    FuzzDevice &dev_;
};

class SeedFolder {
public:
    SeedFolder(const fs::path &fuzz_dir, const std::string &target) : dir_(fuzz_dir / "corpus" / target) {
        fs::create_directories(dir_);
    }
    void write(const std::string &name, const Bytes &input) {
        std::ofstream out(dir_ / ("seed-" + name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size()));
        ++count_;
    }
    ~SeedFolder() { std::printf("%s: %d seeds\n", dir_.c_str(), count_); }

private:
    fs::path dir_;
    int count_ = 0;
};

// One command input: the setup byte and the records of `sent` (at most
// kMaxRecords), each with its flags.
Bytes command_input(uint8_t setup, const std::vector<uint32_t> &table, const std::vector<Sent> &sent,
                    const std::vector<uint8_t> &flags = {}) {
    Bytes in = {setup};
    for (size_t i = 0; i < sent.size() && i < kMaxRecords; ++i) {
        const Bytes r = encode_record(table, sent[i].request, sent[i].response_len, i < flags.size() ? flags[i] : 0);
        in.insert(in.end(), r.begin(), r.end());
    }
    return in;
}

// The key blobs of the tessera seeds (imported on the seed device).
struct Keys {
    Bytes aes_cbc, aes_gcm, hmac, ec, rsa;
};

// BEGIN, UPDATE and FINISH of one operation as one input (UPDATE and
// FINISH take the BEGIN's handle).
void operation_seed(SeedFolder &out, const std::string &name, Recorder &rec, km::Keymaster &km, uint32_t purpose,
                    const Bytes &blob, const Params &params, const Bytes &input, const Bytes &signature = {}) {
    const size_t mark = rec.log.size();
    km::BeginResult b;
    if (km.begin(purpose, blob, params, &b) != 0) return;
    km::UpdateResult u;
    km.update(b.handle, {}, input, &u);
    Bytes fin;
    km.finish(b.handle, {}, {}, signature, &fin);
    out.write(name, command_input(0, tessera_command_ids(), rec.since(mark), {0, 1, 1}));
}

void tessera_command_seeds(const fs::path &dir) {
    FuzzDevice dev(TESSERA_IMAGE);
    tessera_boot_setup(dev, 0);
    Recorder rec(dev);
    km::Keymaster km(rec.transport());
    km.output_slack = 512;
    km::Gatekeeper gk(rec.transport());
    SeedFolder out(dir, "tessera_commands");
    const std::vector<uint32_t> table = tessera_command_ids();
    auto single = [&](const std::string &name, size_t mark, uint8_t setup = 0) {
        out.write(name, command_input(setup, table, rec.since(mark)));
    };

    // GENERATE_KEY of each kind. Generated keys are rollback resistant: their
    // ids live in this device's table only, so the keys the other seeds use
    // are imported (their blobs authenticate on every fuzz device).
    Bytes generated;
    size_t mark = rec.log.size();
    km.generate_key(aes_params(128, km::kModeCbc, km::kPadPkcs7), &generated);
    km.generate_key(aes_params(256, km::kModeGcm, km::kPadNone), &generated);
    single("generate-aes", mark);
    mark = rec.log.size();
    km.generate_key(hmac_params(), &generated);
    km.generate_key(ec_params(), &generated);
    single("generate-hmac-ec", mark);
    mark = rec.log.size();
    km.generate_key(rsa_params(), &generated);
    single("generate-rsa", mark);

    Keys k;
    test::Pkey rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)), EVP_PKEY_free);
    test::Pkey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    mark = rec.log.size();
    km.import_key(aes_params(128, km::kModeCbc, km::kPadPkcs7), km::kFormatRaw, Bytes(16, 0x5A), &k.aes_cbc);
    km.import_key(aes_params(256, km::kModeGcm, km::kPadNone), km::kFormatRaw, Bytes(32, 0x6B), &k.aes_gcm);
    km.import_key(hmac_params(), km::kFormatRaw, Bytes(32, 0xA5), &k.hmac);
    single("import-aes-hmac", mark);
    mark = rec.log.size();
    km.import_key(ec_params(), km::kFormatPkcs8, ec_material(ec.get()), &k.ec);
    km.import_key(rsa_params(), km::kFormatPkcs8, test::pkcs8_der(rsa.get()), &k.rsa);
    Bytes exported;
    km.export_key(k.rsa, km::kFormatX509, nullptr, nullptr, &exported);
    single("import-ec-rsa-export", mark);

    mark = rec.log.size();
    km::KeyCharacteristics ch;
    km.get_characteristics(k.aes_cbc, nullptr, nullptr, &ch);
    Bytes upgraded;
    km.upgrade_key(k.aes_cbc, {}, &upgraded);
    km.export_key(k.ec, km::kFormatX509, nullptr, nullptr, &exported);
    single("characteristics-upgrade-export", mark);

    operation_seed(out, "aes-cbc-encrypt", rec, km, km::kPurposeEncrypt, k.aes_cbc,
                   {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadPkcs7)}, Bytes(40, 0x11));
    operation_seed(out, "aes-gcm-encrypt", rec, km, km::kPurposeEncrypt, k.aes_gcm,
                   {P(km::kTagBlockMode, km::kModeGcm), P(km::kTagPadding, km::kPadNone), P(km::kTagMacLength, 128),
                    P(km::kTagAssociatedData, Bytes(5, 0x22))},
                   Bytes(33, 0x11));
    operation_seed(out, "hmac-sign", rec, km, km::kPurposeSign, k.hmac,
                   {P(km::kTagDigest, km::kDigestSha256), P(km::kTagMacLength, 256)}, Bytes(70, 0x33));
    operation_seed(out, "ec-sign", rec, km, km::kPurposeSign, k.ec, {P(km::kTagDigest, km::kDigestSha256)},
                   Bytes(50, 0x44));
    operation_seed(out, "rsa-pss-sign", rec, km, km::kPurposeSign, k.rsa,
                   {P(km::kTagDigest, km::kDigestSha256), P(km::kTagPadding, km::kPadRsaPss)}, Bytes(50, 0x55));
    operation_seed(out, "rsa-oaep-encrypt", rec, km, km::kPurposeEncrypt, k.rsa,
                   {P(km::kTagDigest, km::kDigestSha256), P(km::kTagPadding, km::kPadRsaOaep)}, Bytes(20, 0x66));

    mark = rec.log.size();
    km::BeginResult b;
    km.begin(km::kPurposeDecrypt, k.aes_cbc, {P(km::kTagBlockMode, km::kModeCbc), P(km::kTagPadding, km::kPadPkcs7)},
             &b);
    km.abort(b.handle);
    out.write("begin-abort", command_input(0, table, rec.since(mark), {0, 1}));

    mark = rec.log.size();
    Bytes handle, token;
    gk.enroll(7, nullptr, nullptr, {'p', 'w'}, &handle);
    gk.verify(7, 99, handle, {'p', 'w'}, &token);
    gk.delete_user(7);
    gk.delete_all_users();
    single("gatekeeper", mark);

    mark = rec.log.size();
    km.raw([] {
        Bytes r(4);
        km::wire::put32(r, 0, 0x200);  // GET_VERSION
        return r;
    }(), 16);
    Bytes wrapped;
    km.get_auth_token_key(1, &wrapped);
    km.set_boot_state(Bytes(48, 0));
    single("version-token-key-boot-state", mark);
    single("storage-failing", mark, 4);

    // The blobs themselves, with the BEGIN each was made for.
    SeedFolder blobs(dir, "tessera_keyblob");
    auto blob_seed = [&](const std::string &name, uint8_t choice, const Bytes &blob) {
        Bytes in = {choice};
        in.insert(in.end(), blob.begin(), blob.end());
        blobs.write(name, in);
    };
    blob_seed("aes-cbc", km::kPurposeEncrypt | 1 << 2, k.aes_cbc);
    blob_seed("aes-gcm", km::kPurposeDecrypt, k.aes_gcm);
    blob_seed("hmac", km::kPurposeSign | 2 << 2, k.hmac);
    blob_seed("ec", km::kPurposeSign | 2 << 2, k.ec);
    blob_seed("rsa", km::kPurposeSign | 3 << 2, k.rsa);
    Bytes bound;
    Params with_app = aes_params(128, km::kModeCbc, km::kPadPkcs7);
    with_app.push_back(P(km::kTagApplicationId, Bytes{'i', 'd'}));
    with_app.push_back(P(km::kTagApplicationData, Bytes{'d', 'a', 't', 'a'}));
    km.import_key(with_app, km::kFormatRaw, Bytes(16, 0x7C), &bound);
    // A SOTER key's blob carries the SOTER plugin record after its material.
    // (RSA, signing only, neither digest nor padding NONE.)
    Params soter = {P(km::kTagAlgorithm, km::kAlgRsa), P(km::kTagKeySize, 1024),
                    P(km::kTagRsaPublicExponent, 65537), P(km::kTagPurpose, km::kPurposeSign),
                    P(km::kTagPurpose, km::kPurposeVerify), P(km::kTagDigest, km::kDigestSha256),
                    P(km::kTagPadding, km::kPadRsaPss), Pbool(km::kTagNoAuthRequired)};
    soter.push_back(Pbool(km::kBool | 11000));  // SOTER_IS_FROM_SOTER
    soter.push_back(Pbool(km::kBool | 11004));  // SOTER_AUTO_ADD_COUNTER_WHEN_GET_PUBLIC_KEY
    Bytes soter_blob;
    const int32_t soter_status = km.import_key(soter, km::kFormatPkcs8, test::pkcs8_der(rsa.get()), &soter_blob);
    if (soter_status == 0) blob_seed("soter-rsa", km::kPurposeSign | 3 << 2, soter_blob);
    else std::fprintf(stderr, "the SOTER key was refused: %d\n", soter_status);
    blob_seed("aes-application", km::kPurposeEncrypt | 1 << 2 | 16, bound);

    mark = rec.log.size();
    km.delete_key(k.aes_cbc);
    km.delete_all_keys();
    single("delete", mark, 2);
}

// A u32 length and the bytes: how the hooks take a blob.
Bytes blob_arg(const Bytes &b) {
    Bytes out;
    put32(out, 0, static_cast<uint32_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes out;
    for (uint32_t w : ws) put32(out, out.size(), w);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The parser hooks' arguments: a certificate OpenSSL made, a DER reader
// walk over it, tessera's own RSA material (read back from a blob) and EC
// material, SubjectPublicKeyInfo fields, a DER writer program.
void tessera_parser_seeds(const fs::path &dir) {
    FuzzDevice dev(TESSERA_PROBE_IMAGE);
    tessera_boot_setup(dev, 0);
    km::Keymaster km(transport_of(dev));
    SeedFolder out(dir, "tessera_parsers");
    auto seed = [&](const std::string &name, uint8_t choice, const Bytes &args) {
        Bytes in = {choice};
        in.insert(in.end(), args.begin(), args.end());
        out.write(name, in);
    };

    test::Pkey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    const Bytes cert_der = test::self_signed_certificate(ec.get(), "fuzz");
    seed("x509-parse", 0, blob_arg(cert_der));
    // Enter the certificate, its TBS, read the version, serial, algorithm.
    seed("der-read", 1, cat({blob_arg(cert_der), words({12, 7, 0x30, 16, 7, 0x30, 16, 20, 7, 0xA0, 0, 10, 21, 5,
                                                        0x02, 5, 0x30, 14, 19, 12, 13, 2})}));

    Bytes rsa_blob;
    km.generate_key(rsa_params(), &rsa_blob);
    Bytes read = words({0x7E040006, 1, 0});  // KM_HOOK_BLOB_READ: decrypt, no check
    read = cat({read, blob_arg(rsa_blob), words({0, 0, 0})});
    const Reply r = dev.send(read, 12 + 4 + 319 + 4 + 4096);
    const size_t len_at = 12 + 4 + 319;
    const Bytes material(r.bytes.begin() + len_at + 4, r.bytes.begin() + len_at + 4 + r.u32(len_at));
    seed("rsa-material", 2, cat({words({3, 2, 1024}), blob_arg(material)}));

    const auto [x, y] = test::ec_point(ec.get(), 32);
    seed("ec-material", 3, blob_arg(ec_material(ec.get())));

    const Bytes ec_oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
    const Bytes p256_oid = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    seed("spki", 4, cat({words({3}), blob_arg(ec_oid), words({1}), blob_arg(p256_oid), blob_arg(x), blob_arg(y)}));
    // A SEQUENCE of an INTEGER, a BIT STRING and a UTC time.
    seed("der-write", 5, cat({words({5, 9, 0x30, 16, 6}), blob_arg({0x01, 0x00}), words({7, 0}), blob_arg({0xAB}),
                              words({8, 1, 2030, 1, 2, 3, 4, 5, 10})}));
    seed("below-modulus", 6, cat({blob_arg({0x01, 0x02}), blob_arg({0xC0, 0x01})}));
    seed("bigint-bytes", 7, cat({blob_arg({0x00, 0x00, 0x7F, 0x01}), words({8})}));
    // SOTER's base64 (both alphabets) and the JSON pretty-printer.
    const Bytes b64 = {'a', 'G', 'V', 's', 'b', 'G', '8', '-', '_', 'w', '='};
    seed("base64-decode", 8, cat({words({0, 64}), blob_arg(b64)}));
    seed("base64-decode-url", 8, cat({words({1, 64}), blob_arg(b64)}));
    const std::string json = R"({"pub_key":"-----BEGIN PUBLIC KEY-----\nMIIB\n","counter":7,"uid":[1,2,{"ok":true}]})";
    seed("json-pretty", 9, cat({words({1}), blob_arg(Bytes(json.begin(), json.end()))}));
    seed("base64-encode", 10, cat({words({0, 64, 0}), blob_arg({0xFB, 0xFF, 0x00, 0x10})}));
}

// The library's readers: PKCS#8 keys OpenSSL wrote, and padded blocks and
// ECIES frames basalt itself made (its encryption and signing with the
// target's e = d = 1 key give the padded block as it stands).
void library_seeds(const fs::path &dir) {
    Library &l = library();
    SeedFolder out(dir, "library_parsers");
    auto seed = [&](const std::string &name, std::initializer_list<uint8_t> head, const Bytes &body) {
        Bytes in(head);
        in.insert(in.end(), body.begin(), body.end());
        out.write(name, in);
    };
    test::Pkey rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)), EVP_PKEY_free);
    test::Pkey ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    seed("pkcs8-rsa", {0}, test::pkcs8_der(rsa.get()));
    seed("pkcs8-ec", {0}, test::pkcs8_der(ec.get()));

    const Bytes msg(20, 0x42);
    for (uint32_t k : {0u, 1u, 5u}) {
        const vesk_rsa_oaep_params oaep{2u + k, nullptr, 0};
        Bytes block(kModulusBytes);
        uint32_t len = kModulusBytes;
        if (l.rsa()->vesk_SW_RSA_encrypt(&l.pub, SW_RSA_PAD_OAEP, &oaep, msg.data(), 20, block.data(), &len) == 0)
            seed("oaep-" + std::to_string(k), {static_cast<uint8_t>(1 | k << 3)}, block);
    }
    Bytes block(kModulusBytes);
    uint32_t len = kModulusBytes;
    if (l.rsa()->vesk_SW_RSA_encrypt(&l.pub, SW_RSA_PAD_PKCS1_ENC, nullptr, msg.data(), 20, block.data(), &len) == 0)
        seed("pkcs1-encrypt", {1 | 0x40}, block);
    const uint8_t digest[32] = {0x5A};
    const vesk_rsa_pss_params pss{SW_HASH_ALG_SHA256, 32};
    const uint32_t paddings[] = {SW_RSA_PAD_PKCS1_SIGN, SW_RSA_PAD_PSS};
    for (uint32_t i = 0; i < 2; ++i) {
        len = kModulusBytes;
        if (l.rsa()->vesk_SW_RSA_sign(&l.priv, paddings[i], &pss, SW_HASH_ALG_SHA256, digest, sizeof digest,
                                      block.data(), &len) == 0)
            seed("signature-" + std::to_string(i), {static_cast<uint8_t>(2 | i << 3)}, block);
    }

    // curve, HKDF or a counter KDF, MAC, AES
    for (uint8_t d : {uint8_t(1 | 0 << 2 | 3 << 4 | 0 << 6), uint8_t(0 | 1 << 2 | 1 << 4 | 1 << 6),
                      uint8_t(3 | 3 << 2 | 5 << 4 | 2 << 6)}) {
        vesk_ecies_desc desc{d & 3u, 1u + ((d >> 2) & 3u), 1u + (d >> 4) % 6u, (d >> 6) % 3u};
        vesk_ecc_ctx &ctx = l.curves[desc.curve];
        vesk_ecc_point pub{};
        if (l.ecc()->vesk_SW_ECIES_init(&ctx, &desc) != 0 ||
            l.ecc()->vesk_SW_GENERIC_ECC_pubkey_from_privkey(&l.ecies_key, &pub, &ctx) != 0)
            continue;
        void *key = &pub;
        const Bytes label = {'l', 'b'};
        const uint8_t *lab = label.data();
        uint32_t lb = 2, cap = kMaxOut;
        Bytes frame(kMaxOut);
        if (l.ecc()->vesk_SW_ECIES_encrypt_decrypt(&ctx, &key, VESK_ECIES_OP_ENCRYPT, msg.data(), 20, &lab, &lb,
                                                   frame.data(), &cap) != 0)
            continue;
        frame.resize(cap);
        seed("ecies-" + std::to_string(desc.curve), {3, d}, frame);
    }
    const auto [x, y] = test::ec_point(ec.get(), 32);
    seed("p256-point", {4}, cat({x, y}));
}

// listener_storage: devices without a table (the client writes one, with
// the partitions the listener lists), and the table the client wrote, read
// back from the device.
void storage_seeds(const fs::path &dir) {
    SeedFolder out(dir, "listener_storage");
    constexpr uint32_t kKm = 0x4B4D5442, kGk = 0x474B3232;
    struct Op {
        uint8_t op;
        uint32_t a;
        uint16_t b, c;
    };
    auto input = [](uint16_t sectors, uint8_t size_choice, uint8_t versions, const Bytes &table,
                    const std::vector<Op> &ops, uint8_t mutate_reply = 0, uint8_t at = 0, uint32_t value = 0) {
        Bytes in;
        auto u16 = [&](uint16_t v) { in.push_back(static_cast<uint8_t>(v)), in.push_back(static_cast<uint8_t>(v >> 8)); };
        u16(sectors);
        in.push_back(size_choice);
        u16(4116);
        in.push_back(versions);
        in.push_back(2);
        put32(in, in.size(), kKm);
        u16(8);
        put32(in, in.size(), kGk);
        u16(4);
        in.push_back(mutate_reply);
        in.push_back(at);
        put32(in, in.size(), value);
        u16(0);
        u16(static_cast<uint16_t>(table.size()));
        in.insert(in.end(), table.begin(), table.end());
        for (const Op &o : ops) {
            in.push_back(o.op);
            put32(in, in.size(), o.a);
            u16(o.b);
            u16(o.c);
        }
        return in;
    };
    const std::vector<Op> ops = {{0, kKm, 0, 0}, {2, 0, 0, 2}, {3, 0, 1, 1}, {4, 0, 0, 0}, {1, 0x53, 3, 0},
                                 {0, kGk, 0, 0}};
    out.write("blank-v2", input(64, 0, 3, {}, ops));
    out.write("blank-v1-4096", input(300, 2, 1, {}, ops));
    out.write("reply-status", input(64, 0, 3, {}, ops, 3, 8, 5));

    // The table the client writes for that blank device.
    FuzzDevice dev(PROBE_STORAGE_IMAGE);
    storage::StorageDeviceSpec spec;
    for (size_t i = 0; i < spec.guid.size(); ++i) spec.guid[i] = static_cast<uint8_t>(0x10 + i);
    spec.sectors = 64;
    spec.partitions = {{kKm, 8}, {kGk, 4}};
    storage::create_storage_device(dev.kernel(), spec);
    Bytes req = words({1, 7, 0});  // the probe's init
    req.insert(req.end(), spec.guid.begin(), spec.guid.end());
    if (dev.send(req, 64).u32(0) != 0) dev.die("the probe's init failed");
    const Bytes table = storage::read_storage_sector(dev.kernel(), spec.guid, 0);
    out.write("table", input(64, 0, 3, Bytes(table.begin(), table.begin() + 512), ops));
}

// objstore_formats: the files the store wrote for the target's two
// objects, each as the input that puts it back.
void objstore_seeds(const fs::path &dir) {
    Store &s = store();
    SeedFolder out(dir, "objstore_formats");
    auto seed = [&](const std::string &name, uint8_t choice, const fs::path &file) {
        Bytes in = {choice};
        const Bytes &b = s.pristine.at(file);
        in.insert(in.end(), b.begin(), b.end());
        out.write(name, in);
    };
    seed("index", 0, s.index);
    seed("data-file", 1, s.first_data);
    seed("version-table", 2, s.sector0);
}

// tessera_attest: the attestation keys as tessera stored them; and for
// tessera_commands, PROVISION_ATTEST_KEY and ATTEST as the client sends
// them, on the HAL 3.1 boot.
void attest_seeds(const fs::path &dir) {
    Attestation &a = attestation();
    SeedFolder out(dir, "tessera_attest");
    auto seed = [&](const std::string &name, uint8_t choice) {
        Bytes in = {choice};
        const Bytes &o = a.objects[choice & 1];
        in.insert(in.end(), o.begin(), o.end());
        out.write(name, in);
    };
    seed("rsa-object", 0);
    seed("ec-object", 1 | 2);
    seed("ec-object-short-response", 1 | 2 | 4);

    SeedFolder commands(dir, "tessera_commands");
    const std::vector<uint32_t> table = tessera_command_ids();
    Bytes in = {2};
    for (const Bytes &r : {encode_record(table, a.provision_request, 8),
                           encode_record(table, km::attest_request(a.blobs[1], attest_params(), kAttestNotBefore,
                                                                   kAttestNotAfter),
                                         16384)})
        in.insert(in.end(), r.begin(), r.end());
    commands.write("provision-attest", in);
}

void kest_command_seeds(const fs::path &dir) {
    FuzzDevice dev(KEST_IMAGE);
    Recorder rec(dev);
    kest::Kest k(rec.transport());
    SeedFolder out(dir, "kest_commands");
    const std::vector<uint32_t> table = kest_command_ids();
    size_t mark = 0;
    auto seed = [&](const std::string &name, uint8_t setup = 0, std::vector<uint8_t> flags = {}) {
        out.write(name, command_input(setup, table, rec.since(mark), flags));
        mark = rec.log.size();
    };
    uint32_t v = 0;
    Bytes b;
    k.version(&v);
    k.device_id(&v);
    k.info(kest::kInfoCipherSlots);
    k.random(32, &b);
    seed("version-id-info-random");

    k.import_key(3, kest::kExportable, Bytes(32, 0x5C));
    k.hmac_init(0x77);
    k.hmac_update(3, 0x77, Bytes(100, 0x11));
    k.hmac_end(0x77, &b);
    seed("import-hmac");

    k.create_key(1, 0, 16);
    k.sym_init(1, 0x51, 0, Bytes(16, 4), 1, 1);  // AES-128, CBC, PKCS#7
    k.sym_update(0x51, Bytes(100, 5), kest::kEncrypt, &b);
    k.sym_end(0x51);
    seed("create-cipher");

    k.aes(Bytes(32, 6), kest::kEncrypt, &b);
    k.export_key(3, &b);
    k.delete_key(3);
    seed("aes-export-delete");

    k.hash_init(kest::kHashSha256);
    k.hash_update(0, 64);
    k.hash_final(32, &b);
    seed("hash", 0, {0, 1, 0});

    k.fuse_read(2, &v);
    k.fuse_write(2, 0x10);
    k.fuse_lock();
    seed("fuses");

    test::Pkey rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)), EVP_PKEY_free);
    auto n = [&](const char *name) { return test::key_number(rsa.get(), name); };
    k.import_key(4, 0, kest::rsa_material({n(OSSL_PKEY_PARAM_RSA_E), n(OSSL_PKEY_PARAM_RSA_N),
                                           n(OSSL_PKEY_PARAM_RSA_D), n(OSSL_PKEY_PARAM_RSA_FACTOR1),
                                           n(OSSL_PKEY_PARAM_RSA_FACTOR2), n(OSSL_PKEY_PARAM_RSA_EXPONENT1),
                                           n(OSSL_PKEY_PARAM_RSA_EXPONENT2), n(OSSL_PKEY_PARAM_RSA_COEFFICIENT1)}));
    Bytes cipher;
    k.rsa_encrypt(4, Bytes(20, 7), kest::kPadPkcs1, kest::kPublicKey, 256, &cipher);
    k.rsa_decrypt(4, cipher, kest::kPadPkcs1, kest::kPrivateKey, 245, &b);
    k.rsa_encrypt(4, Bytes(20, 7), kest::kPadOaep, kest::kPublicKey, 256, &b, true);
    seed("rsa");

    k.lock();
    k.pin(true);
    k.pin(false);
    k.set_rpmb();
    seed("lock-pin-rpmb");
    k.unlock();
    k.create_key(5, kest::kLockedOnly, 32);
    seed("unlock-create", 2);
    k.blow_fuses();
    seed("blow-fuses", 4);
}

}  // namespace
}  // namespace vesk::fuzz

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <fuzz source folder> [tessera|kest|parsers|library|storage|objstore|attest ...]\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> groups(argv + 2, argv + argc);
    auto wanted = [&](const char *g) { return groups.empty() || std::find(groups.begin(), groups.end(), g) != groups.end(); };
    if (wanted("tessera")) vesk::fuzz::tessera_command_seeds(argv[1]);
    if (wanted("kest")) vesk::fuzz::kest_command_seeds(argv[1]);
    if (wanted("parsers")) vesk::fuzz::tessera_parser_seeds(argv[1]);
    if (wanted("library")) vesk::fuzz::library_seeds(argv[1]);
    if (wanted("storage")) vesk::fuzz::storage_seeds(argv[1]);
    if (wanted("objstore")) vesk::fuzz::objstore_seeds(argv[1]);
    if (wanted("attest")) vesk::fuzz::attest_seeds(argv[1]);
    return 0;
}
