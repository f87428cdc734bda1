#include "attest_commands.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "asym_keys.h"
#include "input.h"
#include "key_text.h"
#include "km_options.h"
#include "output.h"

namespace vesk::cli {

namespace {

constexpr int32_t kInvalidInputLength = -21, kCannotAttestIds = -66, kObjectUnreadable = -10003,
                  kReprovisioningRefused = -10004;

// The eight device identifiers, in tag order (brand 710 .. model 717).
const char *const kIdNames[8] = {"brand", "device", "product", "serial", "imei", "meid", "manufacturer", "model"};

struct IdValues {
    std::string values[8];
    CLI::Option *options[8] = {};
    // --<name> (prov ids) or --id-<name> (km attest).
    void add(CLI::App *c, const std::string &prefix, const std::string &what) {
        for (size_t k = 0; k < 8; ++k)
            options[k] = c->add_option("--" + prefix + kIdNames[k], values[k], what + " " + kIdNames[k])->type_name("TEXT");
    }
    km::Params params() const {
        km::Params p;
        for (size_t k = 0; k < 8; ++k)
            if (options[k]->count() > 0)
                p.push_back(km::P(km::kTagAttestationIdBrand + static_cast<uint32_t>(k), text_bytes(values[k])));
        return p;
    }
};

std::string prov_refusal(const Session &s, const std::string &what, int32_t st) {
    if (st == kReprovisioningRefused && s.storage_problem().empty())
        return what + " answered " + status_text(st) +
               ": provisioning was closed (vesk prov done) and this device does not allow re-provisioning";
    return refusal(s, what, st, std::nullopt);
}

// One attestation key from its private-key file and its chain.
km::AttestationKey attestation_key(const std::string &key_path, const std::string &chain_path, uint32_t algorithm) {
    const char *name = algorithm == km::kAlgRsa ? "RSA" : "EC";
    Bytes key_file = read_input(key_path);
    AttestationKeyValues v = attestation_key_values(key_file);
    if (v.algorithm != algorithm)
        throw Failure(key_path + " holds an " + (v.algorithm == km::kAlgRsa ? "RSA" : "EC") + " key, not an " + name +
                          " key",
                      2);
    km::AttestationKey k;
    k.algorithm = algorithm;
    for (size_t i = 0; i < 3; ++i) k.values[i] = std::move(v.values[i]);
    k.chain = pem_certificates(read_input(chain_path), chain_path);
    const bool holds = certificate_holds_key(k.chain[0], key_file);
    wipe(key_file);
    if (!holds)
        throw Failure(chain_path + ": its first certificate does not hold the key of " + key_path +
                          " (chains go leaf first, the attestation key's own certificate on top)",
                      2);
    return k;
}

void wipe_key(km::AttestationKey &k) {
    for (Bytes &v : k.values) wipe(v);
}

void add_attest_key(CLI::App &prov, const GlobalOptions &g) {
    struct Files {
        std::string rsa_key, rsa_chain, ec_key, ec_chain;
    };
    auto o = std::make_shared<Files>();
    CLI::App *c = prov.add_subcommand(
        "attest-key", "Provision tessera's RSA and EC attestation keys with their certificate chains (PEM, leaf "
                      "first, as OpenSSL writes them). An algorithm left out loses its attestation key");
    auto *rk = c->add_option("--rsa-key", o->rsa_key, "The RSA attestation key (PEM or DER private key)")->type_name("FILE");
    auto *rc = c->add_option("--rsa-chain", o->rsa_chain, "Its certificate chain (PEM)")->type_name("FILE");
    auto *ek = c->add_option("--ec-key", o->ec_key, "The EC attestation key, P-224, P-256 or P-384")->type_name("FILE");
    auto *ec = c->add_option("--ec-chain", o->ec_chain, "Its certificate chain (PEM)")->type_name("FILE");
    rk->needs(rc);
    rc->needs(rk);
    ek->needs(ec);
    ec->needs(ek);
    c->callback([o, rk, ek, &g] {
        if (rk->count() == 0 && ek->count() == 0) throw Failure("give --rsa-key and --rsa-chain, --ec-key and --ec-chain, or both", 2);
        one_stdin({&o->rsa_key, &o->rsa_chain, &o->ec_key, &o->ec_chain});
        km::AttestationKey rsa, ec;
        if (rk->count() > 0) rsa = attestation_key(o->rsa_key, o->rsa_chain, km::kAlgRsa);
        if (ek->count() > 0) ec = attestation_key(o->ec_key, o->ec_chain, km::kAlgEc);
        Session s(g.session());
        const int32_t st = s.km().provision_attest_key(rsa, ec);
        wipe_key(rsa);
        wipe_key(ec);
        if (st == kInvalidInputLength)
            throw Failure("PROVISION_ATTEST_KEY answered " + status_text(st) +
                          ": tessera refused a key or a chain; nothing was changed");
        if (st != 0) throw Failure(prov_refusal(s, "PROVISION_ATTEST_KEY", st));
        for (const km::AttestationKey *k : {&rsa, &ec}) {
            const char *name = k == &rsa ? "RSA" : "EC";
            if (k->algorithm != 0)
                std::fprintf(stderr, "provisioned the %s attestation key with a chain of %zu certificates\n", name,
                             k->chain.size());
            else
                std::fprintf(stderr, "no %s attestation key given: any earlier one was removed\n", name);
        }
    });
}

void add_ids(CLI::App &prov, const GlobalOptions &g) {
    auto ids = std::make_shared<IdValues>();
    CLI::App *c = prov.add_subcommand(
        "ids", "Provision the device identifiers attestation may vouch for; tessera keeps only their HMAC-SHA512 "
               "digests, and an identifier left out is removed");
    ids->add(c, "", "The device's");
    c->callback([ids, &g] {
        const km::Params p = ids->params();
        if (p.empty()) throw Failure("give at least one identifier (--brand, --device, ..., --model)", 2);
        Session s(g.session());
        const int32_t st = s.km().provision_device_ids(p);
        if (st != 0) throw Failure(prov_refusal(s, "PROVISION_DEVICE_IDS", st));
        std::fprintf(stderr, "provisioned %zu device identifier%s\n", p.size(), p.size() == 1 ? "" : "s");
    });
}

void add_done(CLI::App &prov, const GlobalOptions &g) {
    CLI::App *c = prov.add_subcommand(
        "done", "Close provisioning for good (SET_PROVISIONING_SUCCESS): attestation keys and identifiers can then "
                "be replaced only where the device allows re-provisioning");
    c->callback([&g] {
        Session s(g.session());
        check(s, s.km().set_provisioning_success(), "SET_PROVISIONING_SUCCESS");
        std::fputs("provisioning closed\n", stderr);
    });
}

void add_clean(CLI::App &prov, const GlobalOptions &g) {
    struct Clean {
        bool yes = false, keys = false;
    };
    auto o = std::make_shared<Clean>();
    CLI::App *c = prov.add_subcommand(
        "clean", "Remove the provisioned device identifiers, with --keys the attestation keys too (needs --yes)");
    c->add_flag("--keys", o->keys, "Also remove both attestation keys (refused once provisioning is closed, "
                                   "unless the device allows re-provisioning)");
    c->add_flag("--yes", o->yes, "Really remove them");
    c->callback([o, &g] {
        if (!o->yes) throw Failure("clean removes provisioned state for good; add --yes to go ahead", 2);
        Session s(g.session());
        const int32_t st = s.km().destroy_device_ids(o->keys ? 1 : 0);
        if (st != 0) throw Failure(prov_refusal(s, "DESTROY_DEVICE_IDS", st));
        std::fputs(o->keys ? "removed the device identifiers and both attestation keys\n"
                           : "removed the device identifiers\n",
                   stderr);
    });
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", UTC; throws Failure(…, 2).
km::DateTime parse_date(const std::string &text, const std::string &what) {
    km::DateTime t;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &t.year, &t.month, &t.day, &t.hour,
                              &t.minute, &t.second, &tail);
    const bool shape = (n == 3 && text.size() == 10) || (n == 6 && text.size() == 19);
    static const uint32_t days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
    const bool exists = t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                        t.day <= (t.month == 2 && !leap ? 28 : days[t.month - 1]) && t.hour <= 23 && t.minute <= 59 &&
                        t.second <= 59;
    if (!shape || !exists)
        throw Failure(what + " " + excerpt(text) + ": give a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (UTC)", 2);
    return t;
}

km::DateTime now_utc() {
    const std::time_t now = std::time(nullptr);
    std::tm tm = {};
    gmtime_r(&now, &tm);
    return {static_cast<uint32_t>(tm.tm_year + 1900), static_cast<uint32_t>(tm.tm_mon + 1),
            static_cast<uint32_t>(tm.tm_mday), static_cast<uint32_t>(tm.tm_hour), static_cast<uint32_t>(tm.tm_min),
            static_cast<uint32_t>(tm.tm_sec)};
}

}  // namespace

std::vector<Bytes> pem_certificates(const Bytes &pem, const std::string &what) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::vector<Bytes> out;
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        unsigned char *der = nullptr;
        const int n = i2d_X509(cert, &der);
        X509_free(cert);
        if (n <= 0) throw Failure(what + ": a certificate OpenSSL cannot write back");
        out.emplace_back(der, der + n);
        OPENSSL_free(der);
    }
    if (out.empty()) throw Failure(what + ": no PEM certificate in it", 2);
    return out;
}

std::string certificates_pem(const std::vector<Bytes> &certificates) {
    std::string out;
    for (const Bytes &der : certificates) {
        const unsigned char *p = der.data();
        std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                         X509_free);
        if (!cert) throw Failure("tessera answered a certificate OpenSSL cannot read");
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_X509(bio.get(), cert.get());
        char *text = nullptr;
        const long n = BIO_get_mem_data(bio.get(), &text);
        out.append(text, static_cast<size_t>(n));
    }
    return out;
}

void add_prov_commands(CLI::App &prov, const GlobalOptions &g) {
    add_attest_key(prov, g);
    add_ids(prov, g);
    add_done(prov, g);
    add_clean(prov, g);
}

void add_attest_command(CLI::App &km, const GlobalOptions &g) {
    struct Attest {
        BlobInput blob;
        std::string challenge, app_id, key_app_id, key_app_data, not_before, not_after = "9999-12-31T23:59:59";
        IdValues ids;
        std::string out = "-";
    };
    auto o = std::make_shared<Attest>();
    CLI::App *c = km.add_subcommand(
        "attest", "Attest an RSA or EC key: its certificate, signed by the provisioned attestation key, with the "
                  "chain up to the provisioned root, as PEM (leaf first)");
    o->blob.add(c);
    c->add_option("--challenge", o->challenge, "The attestation challenge, hex (at most 128 bytes; '' for none)")
        ->required()
        ->type_name("HEX");
    c->add_option("--app-id", o->app_id, "The attestation application id (text)")->required()->type_name("TEXT");
    auto *kid = c->add_option("--key-app-id", o->key_app_id, "Application id the key is bound to (text)")->type_name("TEXT");
    auto *kdata = c->add_option("--key-app-data", o->key_app_data, "Application data the key is bound to (text)")
                      ->type_name("TEXT");
    auto *nb = c->add_option("--not-before", o->not_before, "Start of the certificate's validity, UTC (default: now)")
                   ->type_name("DATE");
    c->add_option("--not-after", o->not_after, "End of its validity, UTC")->capture_default_str()->type_name("DATE");
    o->ids.add(c, "id-", "Attest the device's");
    c->add_option("-o,--out", o->out, "Where the chain goes ('-': standard output)")->capture_default_str()->type_name("FILE");
    c->callback([o, kid, kdata, nb, &g] {
        const Bytes challenge = parse_hex(o->challenge, "--challenge");
        if (challenge.size() > 128) throw Failure("--challenge: at most 128 bytes", 2);
        const km::DateTime not_before = nb->count() > 0 ? parse_date(o->not_before, "--not-before") : now_utc();
        const km::DateTime not_after = parse_date(o->not_after, "--not-after");
        const Bytes blob = o->blob.read();
        const auto h = peek_header(blob);
        if (h && h->algorithm && *h->algorithm != km::kAlgRsa && *h->algorithm != km::kAlgEc)
            throw Failure("key " + key_id_text(h->key_id) + " is an " + algorithm_label(*h->algorithm) +
                              " key: only RSA and EC keys can be attested",
                          2);
        km::Params p = {km::P(km::kTagAttestationChallenge, challenge),
                        km::P(km::kTagAttestationApplicationId, text_bytes(o->app_id))};
        if (kid->count() > 0) p.push_back(km::P(km::kTagApplicationId, text_bytes(o->key_app_id)));
        if (kdata->count() > 0) p.push_back(km::P(km::kTagApplicationData, text_bytes(o->key_app_data)));
        const km::Params ids = o->ids.params();
        p.insert(p.end(), ids.begin(), ids.end());
        Output out(o->out, false, OutputKind::Text);
        Session s(g.session());
        std::vector<Bytes> chain;
        const int32_t st = s.km().attest_key(blob, p, not_before, not_after, &chain);
        if (st == kObjectUnreadable && s.storage_problem().empty())
            throw Failure("ATTEST answered " + status_text(st) + ": no attestation key of the key's algorithm is "
                          "provisioned (vesk prov attest-key)");
        if (st == kCannotAttestIds)
            throw Failure("ATTEST answered " + status_text(st) +
                          ": an identifier asked for is not provisioned or differs from the device's");
        if (st == -33)
            throw Failure("ATTEST answered " + status_text(st) +
                          " (the blob is damaged, was made under another state directory or root of trust, or needs "
                          "--key-app-id/--key-app-data)");
        check(s, st, "ATTEST", h);
        const std::string pem = certificates_pem(chain);
        out.write(reinterpret_cast<const uint8_t *>(pem.data()), pem.size());
        out.commit();
        std::fprintf(stderr, "attested key %s: its certificate and a provisioned chain of %zu\n",
                     h ? key_id_text(h->key_id).c_str() : "?", chain.size() - 1);
    });
}

}  // namespace vesk::cli
