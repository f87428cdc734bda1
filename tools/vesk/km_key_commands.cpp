// `vesk km generate|import|characteristics|upgrade|delete|delete-all`: the
// subcommands that make, show, rewrite and retire keys. A blob tessera
// hands out is never lost to an output that cannot take it: the output is
// checked before the command, and when writing still fails a new key is
// deleted again, an upgraded one saved under the state directory.
#include <cstdio>
#include <memory>
#include <optional>

#include "asym_keys.h"
#include "gk_commands.h"
#include "key_spec.h"
#include "key_text.h"
#include "km_commands.h"
#include "km_options.h"
#include "soter_commands.h"

namespace vesk::cli {

namespace {

constexpr int32_t kInvalidKeyBlob = -33;

void report_new_key(const km::Bytes &blob, const char *what) {
    auto h = peek_header(blob);
    std::fprintf(stderr, "%s key %s: blob of %zu bytes%s\n", what, h ? key_id_text(h->key_id).c_str() : "?",
                 blob.size(), h && h->rollback_resistant ? " (rollback resistant)" : "");
}

// A new key's blob goes to its output. When it cannot, the key must not
// stay behind in the rollback table (which has room for 1536 ids): it is
// deleted again.
void deliver_new_key(Session &s, Output &out, const km::Bytes &blob, const char *what) {
    try {
        out.write(blob);
        out.commit();
    } catch (const Failure &f) {
        const auto h = peek_header(blob);
        std::string text = f.what();
        if (h && h->rollback_resistant) {
            const int32_t st = s.km().delete_key(blob);
            text += st == 0 ? "; the new key was deleted again (its id left the rollback table)"
                            : "; deleting the new key again failed, its id stays in the rollback table: " +
                                  refusal(s, "DELETE_KEY", st, h);
        } else {
            text += "; the new key was not kept";
        }
        throw Failure(text);
    }
    report_new_key(blob, what);
}

void add_generate(CLI::App &km, const GlobalOptions &g) {
    auto spec = std::make_shared<KeySpec>();
    auto soter = std::make_shared<SoterSpec>();
    CLI::App *c = km.add_subcommand("generate", "Generate an AES, HMAC, RSA or EC key in tessera and write its blob");
    spec->add(c);
    soter->add(c);
    c->callback([spec, soter, &g] {
        km::Params params = spec->params(0);
        soter->append(params, spec->algorithm);
        const auto out = spec->out.open(OutputKind::Private);
        Session s(g.session());
        km::Bytes blob;
        check(s, s.km().generate_key(params, &blob), "GENERATE_KEY");
        deliver_new_key(s, *out, blob, "generated");
    });
}

void add_import(CLI::App &km, const GlobalOptions &g) {
    struct Import {
        KeySpec spec;
        std::string key_file, key_hex;
    };
    auto o = std::make_shared<Import>();
    CLI::App *c = km.add_subcommand("import",
                                    "Import a key into a blob: raw AES or HMAC key bytes, or an RSA or EC private "
                                    "key (PKCS#8 PEM or DER, or another private-key PEM OpenSSL reads)");
    o->spec.add(c, false);
    auto *file = c->add_option("--key-file", o->key_file,
                               "File holding the key: the raw bytes of an AES or HMAC key, an RSA or EC private key "
                               "as PEM or DER ('-': standard input)")
                     ->type_name("FILE");
    auto *hex =
        c->add_option("--key-hex", o->key_hex, "The key as hex: raw AES or HMAC bytes, or an RSA or EC key's DER")
            ->type_name("HEX");
    file->excludes(hex);
    hex->excludes(file);
    c->callback([o, file, hex, &g] {
        if (file->count() == 0 && hex->count() == 0) throw Failure("give the key with --key-file or --key-hex", 2);
        km::Bytes key = hex->count() > 0 ? parse_hex(o->key_hex, "--key-hex") : read_input(o->key_file);
        if (key.empty()) throw Failure("the key is empty", 2);
        const uint32_t given =
            o->spec.algorithm.empty() ? 0 : value_of(algorithm_names(), o->spec.algorithm, "--algorithm");
        uint32_t format = km::kFormatRaw;
        km::Params params;
        if (given == km::kAlgAes || given == km::kAlgHmac) {
            params = o->spec.params(static_cast<uint32_t>(key.size() * 8));
        } else {
            // An RSA or EC key file: tessera takes RSA keys as PKCS#8 and EC
            // keys in its raw layout, converted here.
            ImportableKey k = importable_key(key);
            wipe(key);
            key = std::move(k.payload);
            if (given != 0 && given != k.algorithm)
                throw Failure("-a " + o->spec.algorithm + ": the key file holds an " +
                                  (k.algorithm == km::kAlgRsa ? "RSA" : "EC") + " key",
                              2);
            o->spec.algorithm = name_of(algorithm_names(), k.algorithm);
            params = o->spec.params(k.key_size, k.algorithm == km::kAlgEc ? std::optional<uint32_t>(k.ec_curve)
                                                                          : std::nullopt);
            format = km::kFormatPkcs8;
        }
        const auto out = o->spec.out.open(OutputKind::Private);
        Session s(g.session());
        km::Bytes blob;
        const int32_t st = s.km().import_key(params, format, key, &blob);
        wipe(key);
        check(s, st, "IMPORT_KEY");
        deliver_new_key(s, *out, blob, "imported");
    });
}

void add_export(CLI::App &km, const GlobalOptions &g) {
    struct Export {
        BlobInput blob;
        AppBinding binding;
        OutputOption out;
        bool der = false, soter = false;
        std::string signature_out;
    };
    auto o = std::make_shared<Export>();
    CLI::App *c = km.add_subcommand(
        "export", "Write the public key of an RSA or EC key as a SubjectPublicKeyInfo: PEM (which OpenSSL reads) by "
                  "default, or DER");
    o->blob.add(c);
    o->binding.add(c);
    c->add_flag("--der", o->der, "DER instead of PEM (binary: to a file, or as text with --hex)");
    c->add_flag("--soter", o->soter,
                "A SOTER key's public key as its JSON statement (the PEM, the device id, its counter and uid), "
                "signed by the ATTK or the key's common key");
    c->add_option("--signature-out", o->signature_out, "--soter: where the statement's signature goes")
        ->type_name("FILE");
    o->out.add(c, "Where the public key (or the --soter statement) goes");
    c->callback([o, &g] {
        if (o->out.hex && !o->der) throw Failure("--hex is for --der: PEM is text already", 2);
        const km::Bytes blob = o->blob.read();
        const auto h = peek_header(blob);
        if (!o->soter && !o->signature_out.empty()) throw Failure("--signature-out is for --soter", 2);
        std::unique_ptr<Output> out, sig;
        if (o->soter) {
            if (o->der) throw Failure("--soter: the statement is JSON text, not DER", 2);
            if (o->signature_out.empty()) throw Failure("--soter: give --signature-out FILE for the signature", 2);
            if (!is_soter_blob(blob)) throw Failure("--soter: the blob is not a SOTER key's", 2);
            out = std::make_unique<Output>(o->out.path, false, OutputKind::Text);
            sig = std::make_unique<Output>(o->signature_out, false);
        } else {
            if (h && h->algorithm && *h->algorithm != km::kAlgRsa && *h->algorithm != km::kAlgEc)
                throw Failure("key " + key_id_text(h->key_id) + " is an " + algorithm_label(*h->algorithm) +
                                  " key: only RSA and EC keys have a public key to export",
                              2);
            out = o->der ? o->out.open() : std::make_unique<Output>(o->out.path, false, OutputKind::Text);
        }
        Session s(g.session());
        if (o->soter) use_statement_exports(s);
        const km::Bytes id = text_bytes(o->binding.app_id), data = text_bytes(o->binding.app_data);
        km::Bytes exported;
        check(s,
              s.km().export_key(blob, km::kFormatX509, o->binding.has_id() ? &id : nullptr,
                                o->binding.has_data() ? &data : nullptr, &exported),
              "EXPORT_KEY", h);
        if (o->soter) {
            const SoterStatement st = split_statement(exported);
            out->write(reinterpret_cast<const uint8_t *>(st.json.data()), st.json.size());
            out->commit();
            if (st.signature.empty()) {
                std::fprintf(stderr, "the statement is unsigned: the key names no signer\n");
                return;
            }
            sig->write(st.signature);
            sig->commit();
            return;
        }
        if (!h || !h->algorithm || !h->key_size)
            throw Failure("the blob's header does not name the key's algorithm and size");
        const km::Bytes spki = public_key_der(*h->algorithm, *h->key_size, exported);
        if (o->der) {
            out->write(spki);
        } else {
            const std::string pem = public_key_pem(spki);
            out->write(reinterpret_cast<const uint8_t *>(pem.data()), pem.size());
        }
        out->commit();
    });
}

void add_characteristics(CLI::App &km, const GlobalOptions &g) {
    struct Chars {
        BlobInput blob;
        AppBinding binding;
        bool unverified = false;
    };
    auto o = std::make_shared<Chars>();
    CLI::App *c = km.add_subcommand("characteristics", "Show a key's parameters in plain words");
    o->blob.add(c);
    o->binding.add(c);
    c->add_flag("--unverified", o->unverified,
                "Read the blob's header here without asking tessera (nothing is verified)");
    c->callback([o, &g] {
        const km::Bytes blob = o->blob.read();
        km::KeyCharacteristics k;
        if (o->unverified) {
            auto h = peek_header(blob);
            if (!h)
                throw Failure("the blob is too short to hold a key header (" + std::to_string(blob.size()) + " bytes)");
            k = *h;
        } else {
            Session s(g.session());
            const km::Bytes id = text_bytes(o->binding.app_id), data = text_bytes(o->binding.app_data);
            check(s,
                  s.km().get_characteristics(blob, o->binding.has_id() ? &id : nullptr,
                                             o->binding.has_data() ? &data : nullptr, &k),
                  "GET_KEY_CHARACTERISTICS", peek_header(blob));
        }
        std::fputs(describe_key(k).c_str(), stdout);
        if (o->unverified) std::fputs("(read from the blob without verification)\n", stdout);
    });
}

void add_upgrade(CLI::App &km, const GlobalOptions &g) {
    struct Upgrade {
        BlobInput blob;
        AppBinding binding;
        OutputOption out;
    };
    auto o = std::make_shared<Upgrade>();
    CLI::App *c = km.add_subcommand(
        "upgrade", "Rewrite a blob for the current boot state. The key gets a new id, and UPGRADE retires the old "
                   "blob of a rollback-resistant key: it stops working, only the new blob does");
    o->blob.add(c);
    o->binding.add(c);
    o->out.add(c, "Where the new blob goes");
    c->callback([o, &g] {
        const km::Bytes blob = o->blob.read();
        const auto old_header = peek_header(blob);
        km::Params p;
        o->binding.append(p);
        const auto out = o->out.open(OutputKind::Private);
        Session s(g.session());
        km::Bytes fresh;
        check(s, s.km().upgrade_key(blob, p, &fresh), "UPGRADE", old_header);
        try {
            out->write(fresh);
            out->commit();
        } catch (const Failure &f) {
            // tessera may already have retired the old blob: the new one must survive somewhere.
            const auto h = peek_header(fresh);
            const std::string id = h ? key_id_text(h->key_id).substr(2) : "upgraded";
            std::string text = f.what();
            text += old_header && old_header->rollback_resistant ? "; UPGRADE has retired the old blob, so"
                                                                 : "; the old blob still works, and";
            std::string problem;
            const auto saved = save_recovered(s.state_dir(), id + ".blob", fresh, &problem);
            if (!saved.empty())
                text += " the new blob was saved as " + saved.string();
            else
                text += " saving the new blob failed too (" + problem + "); here it is as hex: " + to_hex(fresh);
            throw Failure(text);
        }
        report_new_key(fresh, "upgraded to");
    });
}

void add_delete(CLI::App &km, const GlobalOptions &g) {
    auto o = std::make_shared<BlobInput>();
    CLI::App *c = km.add_subcommand(
        "delete", "Delete a rollback-resistant key: its id leaves the rollback table, so its blob stops working. "
                  "Other keys' blobs stay usable until the file is destroyed");
    o->add(c);
    c->callback([o, &g] {
        const km::Bytes blob = o->read();
        const auto h = peek_header(blob);
        if (!h) throw Failure(o->path + " is not a key blob (its header cannot be read): nothing was deleted");
        if (!h->rollback_resistant)
            throw Failure("key " + key_id_text(h->key_id) +
                          ": this key is not rollback resistant: its blob stays usable; destroy the file");
        Session s(g.session());
        const std::string id = key_id_text(h->key_id);
        int32_t st = s.km().delete_key(blob);
        if (st == kInvalidKeyBlob && s.storage_problem().empty())
            throw Failure("key " + id + " is not in the rollback table: it was deleted before, and its blob no "
                          "longer works");
        check(s, st, "DELETE_KEY", h);
        // tessera answers 0 also for a blob it could not read; only a second
        // deletion that finds no id proves that the id left the table.
        st = s.km().delete_key(blob);
        if (st == 0)
            throw Failure("key " + id + " was not deleted: tessera did not take the blob (it is damaged or was made "
                          "under another state directory or root of trust, or replay-protected storage is "
                          "unavailable)");
        if (st != kInvalidKeyBlob) check(s, st, "DELETE_KEY", h);
        std::fprintf(stderr, "deleted key %s: its id left the rollback table, its blob no longer works\n",
                     id.c_str());
    });
}

void add_delete_all(CLI::App &km, const GlobalOptions &g) {
    auto yes = std::make_shared<bool>(false);
    CLI::App *c = km.add_subcommand(
        "delete-all", "Delete every rollback-resistant key of this state directory: the rollback table is emptied "
                      "and their blobs stop working; blobs of other keys stay usable (needs --yes)");
    c->add_flag("--yes", *yes, "Really delete them all");
    c->callback([yes, &g] {
        if (!*yes) throw Failure("delete-all removes every rollback-resistant key for good; add --yes to go ahead", 2);
        Session s(g.session());
        check(s, s.km().delete_all_keys(), "DELETE_ALL_KEYS");
        std::fputs("deleted every rollback-resistant key: the rollback table is empty; blobs of keys that are not "
                   "rollback resistant still work\n",
                   stderr);
    });
}

}  // namespace

void add_key_commands(CLI::App &km, const GlobalOptions &g) {
    add_generate(km, g);
    add_import(km, g);
    add_export(km, g);
    add_characteristics(km, g);
    add_upgrade(km, g);
    add_delete(km, g);
    add_delete_all(km, g);
}

}  // namespace vesk::cli
