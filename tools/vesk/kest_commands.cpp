#include "kest_commands.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "input.h"
#include "io.h"
#include "output.h"

namespace vesk::cli {

namespace {

constexpr size_t kDataField = 2048;
constexpr size_t kHashPiece = 1u << 20;

void check(uint32_t status, const std::string &what) {
    if (status != 0) throw Failure(what + " answered " + kest_status_text(status));
}

// One load of kest for one subcommand, with the lock state decided first
// when asked.
struct Load {
    bool lock = false, unlock = false;

    void add(CLI::App *c) {
        auto *l = c->add_flag("--lock", lock, "Decide this load as locked first (protected keys become usable)");
        c->add_flag("--unlock", unlock, "Decide this load as unlocked first")->excludes(l);
    }
    template <typename F>
    void run(const GlobalOptions &g, F &&body) const {
        SessionOptions so = g.session();
        so.kest = true;
        Session s(so);
        if (lock) check(s.kest().lock(), "SST_LOCK");
        if (unlock) check(s.kest().unlock(), "SST_UNLOCK");
        body(s);
        std::string problem;
        if (!s.shutdown(&problem)) throw Failure("kest did not leave cleanly: " + problem);
    }
};

// Inputs are small (kest's fields hold at most 2048 bytes), except what
// `hash` streams.
struct InArg {
    std::string path = "-";
    bool hex = false;
    void add(CLI::App *c, const char *what) {
        c->add_option("-i,--in", path, std::string(what) + " ('-': standard input)")->capture_default_str()->type_name("FILE");
        c->add_flag("--hex-input", hex, "The input is hex text");
    }
    Bytes read() const {
        Bytes b = read_input(path);
        return hex ? parse_hex(std::string(b.begin(), b.end()), path) : b;
    }
};

// The target is opened (and checked) before kest is loaded; it takes the
// result only once the whole subcommand succeeded.
struct OutArg {
    std::string path = "-";
    bool hex = false;
    void add(CLI::App *c, const char *what) {
        c->add_option("-o,--out", path, std::string(what) + " ('-': standard output)")
            ->capture_default_str()
            ->type_name("FILE");
        c->add_flag("--hex", hex, "Write hex text instead of binary");
    }
    std::unique_ptr<Output> open(OutputKind kind = OutputKind::Data) const {
        return std::make_unique<Output>(path, hex, kind);
    }
};

void deliver(Output &out, const Bytes &b) {
    out.write(b);
    out.commit();
}

void limit(const Bytes &data, size_t max, const std::string &what) {
    if (data.size() > max)
        throw Failure(what + " is " + std::to_string(data.size()) + " bytes; kest takes at most " +
                          std::to_string(max),
                      2);
}

// ---- fuses, lock state, identity -------------------------------------------

void add_fuse(CLI::App &kest, const GlobalOptions &g) {
    CLI::App *fuse = kest.add_subcommand("fuse", "Fuse values, their write lock and the provisioning blow");
    fuse->callback([fuse] {
        if (fuse->get_subcommands().empty()) throw Failure("kest fuse: name a subcommand (read, write, lock, blow)", 2);
    });
    auto index = std::make_shared<int>(-1);
    auto value = std::make_shared<uint32_t>(0);
    CLI::App *read = fuse->add_subcommand("read", "Print fuse value INDEX (0 to 13), or all fourteen");
    read->add_option("index", *index, "The value's index (all when left out)")->check(CLI::Range(0, 13));
    read->callback([&g, index] {
        Load().run(g, [&](Session &s) {
            const int first = *index < 0 ? 0 : *index, last = *index < 0 ? 13 : *index;
            for (int i = first; i <= last; ++i) {
                uint32_t v = 0;
                check(s.kest().fuse_read(static_cast<uint32_t>(i), &v), "FUSE_READ " + std::to_string(i));
                std::printf("fuse %2d: 0x%04x\n", i, v);
            }
        });
    });
    CLI::App *write = fuse->add_subcommand("write", "Burn VALUE (16 bits) into fuse value INDEX");
    write->add_option("index", *index, "The value's index")->required()->check(CLI::Range(0, 13));
    write->add_option("value", *value, "The 16-bit value (fuse bits only gain ones)")->required();
    write->callback([&g, index, value] {
        Load().run(g, [&](Session &s) { check(s.kest().fuse_write(static_cast<uint32_t>(*index), *value), "FUSE_WRITE"); });
    });
    fuse->add_subcommand("lock", "Close fuse value writes for the rest of this load")->callback([&g] {
        Load().run(g, [&](Session &s) {
            check(s.kest().fuse_lock(), "FUSE_LOCK");
            uint32_t v = 0;
            std::printf("fuse value writes closed for this load; a write now answers %s\n",
                        kest_status_text(s.kest().fuse_write(0, v)).c_str());
        });
    });
    fuse->add_subcommand("blow", "Blow the provisioning fuses: a checked random seed and the maker's rows (once)")
        ->callback([&g] { Load().run(g, [&](Session &s) { check(s.kest().blow_fuses(), "BLOW_FUSES"); }); });
}

void add_lock(CLI::App &kest, const GlobalOptions &g) {
    for (bool lock : {true, false}) {
        CLI::App *c = kest.add_subcommand(lock ? "lock" : "unlock",
                                          lock ? "Decide the load as locked and drive the status line high"
                                               : "Decide the load as unlocked and drive the status line low");
        c->callback([&g, lock] {
            Load().run(g, [&](Session &s) {
                check(lock ? s.kest().lock() : s.kest().unlock(), lock ? "SST_LOCK" : "SST_UNLOCK");
                std::printf("%s for this load (the state lasts until kest is unloaded)\n", lock ? "locked" : "unlocked");
            });
        });
    }
}

void add_info(CLI::App &kest, const GlobalOptions &g) {
    kest.add_subcommand("info", "kest's version and information values")->callback([&g] {
        Load().run(g, [&](Session &s) {
            uint32_t version = 0;
            check(s.kest().version(&version), "GET_VERSION");
            std::printf("version:            %u\n", version);
            std::printf("cipher slots full:  %u\n", s.kest().info(kest::kInfoCipherSlots));
            std::printf("HMAC slots full:    %u\n", s.kest().info(kest::kInfoHmacSlots));
            std::printf("locked:             %u\n", s.kest().info(kest::kInfoLocked));
            std::printf("security state:     %d\n", static_cast<int32_t>(s.kest().info(kest::kInfoSecurityState)));
        });
    });
    kest.add_subcommand("device-id", "The device identity (the low word of the device's 64-bit value)")->callback([&g] {
        Load().run(g, [&](Session &s) {
            uint32_t id = 0;
            check(s.kest().device_id(&id), "GET_DEVICE_ID");
            std::printf("0x%08x\n", id);
        });
    });
}

// ---- keys ---------------------------------------------------------------------

Bytes bn_of(EVP_PKEY *k, const char *name) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(k, name, &bn) != 1) throw Failure(std::string("the RSA key has no ") + name);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

// kest's RSA material from a PEM private key.
Bytes rsa_material_from_pem(const Bytes &pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) throw Failure("not a PEM RSA private key", 2);
    EVP_PKEY *k = key.get();
    return kest::rsa_material({bn_of(k, OSSL_PKEY_PARAM_RSA_E), bn_of(k, OSSL_PKEY_PARAM_RSA_N),
                               bn_of(k, OSSL_PKEY_PARAM_RSA_D), bn_of(k, OSSL_PKEY_PARAM_RSA_FACTOR1),
                               bn_of(k, OSSL_PKEY_PARAM_RSA_FACTOR2), bn_of(k, OSSL_PKEY_PARAM_RSA_EXPONENT1),
                               bn_of(k, OSSL_PKEY_PARAM_RSA_EXPONENT2), bn_of(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)});
}

struct KeyArgs {
    uint32_t id = 0;
    bool exportable = false, locked_only = false;
    void add(CLI::App *c, bool flags) {
        c->add_option("--id", id, "Key id (0 to 9999)")->required()->check(CLI::Range(0, 9999));
        if (!flags) return;
        c->add_flag("--exportable", exportable, "The key may be exported");
        c->add_flag("--protected", locked_only, "The key is usable only in a load decided as locked");
    }
    uint32_t flags() const {
        return (exportable ? uint32_t{kest::kExportable} : 0u) | (locked_only ? uint32_t{kest::kLockedOnly} : 0u);
    }
};

void add_keys(CLI::App &kest, const GlobalOptions &g) {
    CLI::App *key = kest.add_subcommand("key", "kest's key store: import, create, export, delete");
    key->callback([key] {
        if (key->get_subcommands().empty()) throw Failure("kest key: name a subcommand (import, create, export, delete)", 2);
    });
    struct State {
        KeyArgs k;
        Load load;
        InArg in;
        OutArg out;
        uint32_t size = 16;
        bool rsa_pem = false;
    };
    auto st = std::make_shared<State>();

    CLI::App *imp = key->add_subcommand("import", "Import key bytes (at most 2000), or an RSA key from PEM");
    st->k.add(imp, true);
    st->load.add(imp);
    st->in.add(imp, "The key bytes");
    imp->add_flag("--rsa-pem", st->rsa_pem, "The input is a PEM RSA private key, stored as kest's RSA material");
    imp->callback([&g, st] {
        Bytes bytes = st->in.read();
        if (st->rsa_pem) bytes = rsa_material_from_pem(bytes);
        limit(bytes, 2000, "the key");
        st->load.run(g, [&](Session &s) { check(s.kest().import_key(st->k.id, st->k.flags(), bytes), "IMPORT_KEY"); });
    });

    CLI::App *create = key->add_subcommand("create", "Create a key of random bytes (at most 256)");
    st->k.add(create, true);
    st->load.add(create);
    create->add_option("--size", st->size, "Bytes of key")->capture_default_str()->check(CLI::Range(0, 256));
    create->callback([&g, st] {
        st->load.run(g, [&](Session &s) { check(s.kest().create_key(st->k.id, st->k.flags(), st->size), "CREATE_KEY"); });
    });

    CLI::App *exp = key->add_subcommand("export", "Write an exportable key's bytes");
    st->k.add(exp, false);
    st->load.add(exp);
    st->out.add(exp, "The key bytes");
    exp->callback([&g, st] {
        auto out = st->out.open(OutputKind::Private);
        Bytes bytes;
        st->load.run(g, [&](Session &s) { check(s.kest().export_key(st->k.id, &bytes), "EXPORT_KEY"); });
        deliver(*out, bytes);
    });

    CLI::App *del = key->add_subcommand("delete", "Remove a key");
    st->k.add(del, false);
    st->load.add(del);
    del->callback([&g, st] { st->load.run(g, [&](Session &s) { check(s.kest().delete_key(st->k.id), "DELETE_KEY"); }); });
}

// ---- hash, AES, cipher, HMAC, RSA -------------------------------------------

void add_crypto(CLI::App &kest, const GlobalOptions &g) {
    struct State {
        InArg in;
        OutArg out;
        KeyArgs k;
        Load load;
        std::string alg = "sha256", iv_hex;
        bool decrypt = false, pkcs7 = false, long_form = true;
        int aes_bits = 128;
    };
    auto st = std::make_shared<State>();

    CLI::App *hash = kest.add_subcommand("hash", "Hash a file in normal-world memory (kest reads it in place)");
    st->in.add(hash, "The data");
    st->out.add(hash, "The digest");
    hash->add_option("-a,--alg", st->alg, "sha1 or sha256")->capture_default_str()->check(CLI::IsMember({"sha1", "sha256"}));
    hash->callback([&g, st] {
        InputStream in(st->in.path, st->in.hex, "--in");
        auto out = st->out.open();
        Bytes digest;
        Load().run(g, [&](Session &s) {
            const bool sha1 = st->alg == "sha1";
            check(s.kest().hash_init(sha1 ? kest::kHashSha1 : kest::kHashSha256), "HASH_INIT");
            // One piece at a time in normal-world memory, hashed there in place.
            auto buffer = s.arena().alloc(kHashPiece);
            for (size_t n; (n = in.read(buffer.data(), kHashPiece)) != 0;)
                check(s.kest().hash_update(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data())),
                                           static_cast<uint32_t>(n)),
                      "HASH_UPDATE");
            check(s.kest().hash_final(sha1 ? 20 : 32, &digest), "HASH_FINAL");
        });
        deliver(*out, digest);
    });

    CLI::App *aes = kest.add_subcommand("aes", "AES under the device-derived key (whole 16-byte blocks, at most 2048)");
    st->in.add(aes, "The data");
    st->out.add(aes, "The result");
    aes->add_flag("-d,--decrypt", st->decrypt, "Decrypt (default: encrypt)");
    aes->callback([&g, st] {
        const Bytes data = st->in.read();
        limit(data, kDataField, "the data");
        auto target = st->out.open();
        Bytes out;
        Load().run(g, [&](Session &s) {
            check(s.kest().aes(data, st->decrypt ? kest::kDecrypt : kest::kEncrypt, &out), "AES");
        });
        deliver(*target, out);
    });

    CLI::App *cipher = kest.add_subcommand("cipher", "AES-CBC under a stored key, through a cipher context");
    st->k.add(cipher, false);
    st->load.add(cipher);
    st->in.add(cipher, "The data");
    st->out.add(cipher, "The result");
    cipher->add_option("--iv", st->iv_hex, "The 16-byte IV (hex)")->required();
    cipher->add_flag("-d,--decrypt", st->decrypt, "Decrypt (default: encrypt)");
    cipher->add_flag("--pkcs7", st->pkcs7, "PKCS#7 padding (the data is one message of at most 2032 bytes)");
    cipher->add_option("--bits", st->aes_bits, "The key's size: 128, 192 or 256")
        ->capture_default_str()
        ->check(CLI::IsMember({128, 192, 256}));
    cipher->callback([&g, st] {
        const Bytes data = st->in.read(), iv = parse_hex(st->iv_hex, "--iv");
        if (iv.size() != 16) throw Failure("--iv: 16 bytes of hex", 2);
        if (st->pkcs7) limit(data, kDataField - 16, "a padded message");
        const uint32_t alg = st->aes_bits == 128 ? 0 : st->aes_bits == 256 ? 1 : 2;
        auto target = st->out.open();
        Bytes out;
        st->load.run(g, [&](Session &s) {
            constexpr uint32_t kHandle = 1, kCbc = 1;
            check(s.kest().sym_init(st->k.id, kHandle, alg, iv, kCbc, st->pkcs7 ? 1 : 0), "SYM_INIT");
            for (size_t at = 0; at < data.size() || (at == 0 && st->pkcs7); at += kDataField) {
                const size_t n = std::min(kDataField, data.size() - at);
                Bytes piece;
                check(s.kest().sym_update(kHandle,
                                          Bytes(data.begin() + static_cast<long>(at),
                                                data.begin() + static_cast<long>(at + n)),
                                          st->decrypt ? kest::kDecrypt : kest::kEncrypt, &piece),
                      "SYM_UPDATE");
                out.insert(out.end(), piece.begin(), piece.end());
                if (n == 0) break;
            }
            check(s.kest().sym_end(kHandle), "SYM_END");
        });
        deliver(*target, out);
    });

    CLI::App *hmac = kest.add_subcommand("hmac", "HMAC-SHA256 of at most 2048 bytes under a stored key");
    st->k.add(hmac, false);
    st->load.add(hmac);
    st->in.add(hmac, "The data");
    st->out.add(hmac, "The MAC");
    hmac->callback([&g, st] {
        const Bytes data = st->in.read();
        limit(data, kDataField, "the data");
        auto target = st->out.open();
        Bytes mac;
        st->load.run(g, [&](Session &s) {
            constexpr uint32_t kHandle = 1;
            check(s.kest().hmac_init(kHandle), "HMAC_INIT");
            check(s.kest().hmac_update(st->k.id, kHandle, data), "HMAC_UPDATE");
            check(s.kest().hmac_end(kHandle, &mac), "HMAC_END");
        });
        deliver(*target, mac);
    });

    CLI::App *rsa = kest.add_subcommand("rsa", "RSA with a stored key, PKCS#1 v1.5 (keys of at most 2048 bits)");
    rsa->callback([rsa] {
        if (rsa->get_subcommands().empty()) throw Failure("kest rsa: name a subcommand (encrypt, decrypt)", 2);
    });
    for (bool encrypt : {true, false}) {
        CLI::App *c = rsa->add_subcommand(encrypt ? "encrypt" : "decrypt",
                                          encrypt ? "Encrypt at most 245 bytes with the public key"
                                                  : "Decrypt one block with the private key");
        st->k.add(c, false);
        st->load.add(c);
        st->in.add(c, encrypt ? "The plaintext" : "The ciphertext");
        st->out.add(c, encrypt ? "The ciphertext" : "The plaintext");
        c->callback([&g, st, encrypt] {
            const Bytes data = st->in.read();
            limit(data, encrypt ? 245 : 256, encrypt ? "the plaintext" : "the ciphertext");
            auto target = st->out.open(encrypt ? OutputKind::Data : OutputKind::Private);
            Bytes out;
            st->load.run(g, [&](Session &s) {
                if (encrypt)
                    check(s.kest().rsa_encrypt(st->k.id, data, kest::kPadPkcs1, kest::kPublicKey, 256, &out),
                          "RSA_ENCRYPT_LONG");
                else
                    check(s.kest().rsa_decrypt(st->k.id, data, kest::kPadPkcs1, kest::kPrivateKey, 245, &out),
                          "RSA_DECRYPT");
            });
            deliver(*target, out);
        });
    }
}

}  // namespace

std::string kest_status_text(uint32_t status) {
    static const char *const kMeaning[] = {
        "success",        "invalid input",         "null pointer",        "allocation failed",
        "secure-file failure", "length outside the limits or too few random bytes",
        "crypto-engine, key-derivation or RSA failure", "no free context, or none with that handle",
        "not allowed: the lock state, or the key is not exportable", "not normal-world memory",
        "shared-buffer failure"};
    if (status == kest::kNoAnswer) return "nothing (the command was not delivered or not answered)";
    const std::string meaning = status < sizeof kMeaning / sizeof kMeaning[0] ? kMeaning[status] : "unknown";
    return "status " + std::to_string(status) + " (" + meaning + ")";
}

void add_kest_commands(CLI::App &kest, const GlobalOptions &global) {
    add_fuse(kest, global);
    add_lock(kest, global);
    add_info(kest, global);
    add_keys(kest, global);
    add_crypto(kest, global);
}

}  // namespace vesk::cli
