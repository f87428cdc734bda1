// The seed writer's other groups: kest's commands, basalt's parsers, the
// listener road's devices and the object store's files.
#include <openssl/evp.h>

#include "app_setup.h"
#include "client/kest_client.h"
#include "kest_commands.h"
#include "library_binding.h"
#include "objstore_setup.h"
#include "seed_writer.h"
#include "services/storage/storage_listener.h"
#include "testing/openssl_oracle.h"

namespace vesk::fuzz {

using km::P;
using km::Params;
using km::Pbool;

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

}  // namespace vesk::fuzz
