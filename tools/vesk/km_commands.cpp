/*
 * Registers the command-line subcommands that create, inspect, use, upgrade and delete tessera
 * keys, and runs the chosen one. An add function binds options to a shared state object and
 * installs a callback, which runs once parsing has filled that object. The callbacks that talk to
 * tessera check options and read inputs first, then open a Session, make the call, turn a non-zero
 * status into a Failure and write the result. Encrypt, decrypt, sign and verify also read the
 * blob's unverified header, to fill in choices the user left out and to decide when an
 * authentication token is sent.
 */
#include "km_commands.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "gk_commands.h"
#include "io.h"
#include "key_text.h"
#include "operation.h"

namespace vesk::cli {

// An empty state_dir means the user named none, so the default directory applies. Callbacks call
// this when they run and not at registration, because the global options are filled in only by
// parsing.
SessionOptions GlobalOptions::session() const {
    SessionOptions s;
    s.state_dir = state_dir.empty() ? default_state_dir() : std::filesystem::path(state_dir);
    s.echo_logs = verbose;
    return s;
}

namespace {

// Status 0 is the only success. Any other value, a transport failure included, ends the command
// with a text such as "GENERATE_KEY answered KM_ERROR_INVALID_KEY_BLOB (-33)", so code after a
// check may rely on its output having been filled in by a successful call.
void check(int32_t status, const std::string &what) {
    if (status != 0) throw Failure(what + " answered " + status_text(status));
}

// Pads to 16 hex digits, so ids line up and leading zeros stay visible: id 0x2a prints as
// 0x000000000000002a. That takes 18 characters and the terminator, well within the 32 bytes.
std::string key_id_text(uint64_t id) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%016" PRIx64, id);
    return b;
}

// ---- options shared by several subcommands ---------------------------------

// The application id and data a key may be bound to.
struct AppBinding {
    std::string app_id, app_data;
    // Set by add, which must run before has_id, has_data or append, as those dereference the
    // pointers.
    CLI::Option *id_opt = nullptr, *data_opt = nullptr;

    void add(CLI::App *c) {
        id_opt = c->add_option("--app-id", app_id, "Application id the key is bound to (text)")->type_name("TEXT");
        data_opt =
            c->add_option("--app-data", app_data, "Application data the key is bound to (text)")->type_name("TEXT");
    }
    // Whether the binding applies is decided by the option having been given, not by its text, so
    // an absent option and an empty value stay distinct.
    bool has_id() const { return id_opt->count() > 0; }
    bool has_data() const { return data_opt->count() > 0; }
    // Adds a tag only for an option that was given. The same helper serves key creation, upgrade
    // and the begin parameters of an operation, so the id and data are encoded alike when a key is
    // made and when it is used.
    void append(km::Params &p) const {
        if (has_id()) p.push_back(km::P(km::kTagApplicationId, text_bytes(app_id)));
        if (has_data()) p.push_back(km::P(km::kTagApplicationData, text_bytes(app_data)));
    }
};

// A key blob to read (-k), binary or hex, from a file or standard input.
struct BlobInput {
    std::string path;
    void add(CLI::App *c) {
        c->add_option("-k,--key", path, "Key blob file ('-': standard input; binary or hex)")
            ->required()
            ->type_name("FILE");
    }
    km::Bytes read() const { return decode_maybe_hex(read_input(path)); }
};

// Where a result goes, with binary to standard output as the default. Messages about the result
// therefore belong on standard error, or they would end up inside the data.
struct DataOutput {
    std::string path = "-";
    bool hex = false;
    void add(CLI::App *c, const char *what) {
        c->add_option("-o,--out", path, std::string(what) + " ('-': standard output)")
            ->capture_default_str()
            ->type_name("FILE");
        c->add_flag("--hex", hex, "Write hex text instead of binary");
    }
    void write(const km::Bytes &data) const { write_output(path, data, hex); }
};

struct DataInput {
    std::string path = "-";
    bool hex = false;
    void add(CLI::App *c, const char *what) {
        c->add_option("-i,--in", path, std::string(what) + " ('-': standard input)")
            ->capture_default_str()
            ->type_name("FILE");
        c->add_flag("--hex-input", hex, "The input is hex text");
    }
    // Hex is decoded only when --hex-input asks for it, unlike a key blob, whose form is detected.
    // Data that happens to consist of hex digits is thus taken as it is unless the user says
    // otherwise.
    km::Bytes read() const {
        km::Bytes raw = read_input(path);
        return hex ? parse_hex(std::string(raw.begin(), raw.end()), "--in") : raw;
    }
};

// Standard input can feed only one of a command's inputs.
void one_stdin(std::initializer_list<const std::string *> paths) {
    // Counts paths equal to "-"; an empty path stands for an input that was not given and adds
    // nothing. Since --in defaults to "-", "encrypt -k -" without -i counts 2 and is refused,
    // where otherwise the second reader would find the stream already used up. The pointers must
    // not be null.
    int n = 0;
    for (const std::string *p : paths) n += *p == "-" ? 1 : 0;
    if (n > 1) throw Failure("only one input can come from standard input ('-')", 2);
}

// ---- generate / import ------------------------------------------------------

// Authenticator kinds (a bit set): the token Gatekeeper issues is a password's.
constexpr uint32_t kAuthPassword = 1, kAuthFingerprint = 2, kAuthAny = 0xFFFFFFFFu;

// Maps one --user-auth-type word to its bits; whatever is not one of the three words is parsed as
// a number. The value is parsed as 64 bits so that one too large is refused and not cut:
// 0x100000001 would otherwise become 1, the password bit. Zero is refused because it names no
// authenticator, and params takes a combined zero to mean that no type was given.
uint32_t auth_type_of(const std::string &w) {
    if (w == "password") return kAuthPassword;
    if (w == "fingerprint") return kAuthFingerprint;
    if (w == "any") return kAuthAny;
    const uint64_t v = parse_u64(w, "--user-auth-type");
    if (v == 0 || v > 0xFFFFFFFFu)
        throw Failure("--user-auth-type: password, fingerprint, any or a non-zero 32-bit number, not \"" + w + "\"", 2);
    return static_cast<uint32_t>(v);
}

// The options that describe a new key, shared by generate and import. The add method binds them,
// and after parsing params turns them into the tag list, filling in defaults and refusing
// combinations that contradict each other.
struct KeySpec {
    std::string algorithm;
    uint32_t size = 0;
    std::vector<std::string> modes, paddings, digests, purposes;
    uint32_t min_mac = 0, max_uses = 0, min_seconds = 0;
    // no_auth starts as true, so its value alone can't tell a default from an explicit
    // --no-auth-required; params looks at no_auth_opt as well for that.
    bool caller_nonce = false, no_auth = true;
    // Binding to a Gatekeeper user.
    std::vector<std::string> secure_ids, auth_types;
    std::string sid_handle;
    uint32_t auth_timeout = 0;
    AppBinding binding;
    DataOutput out;
    // Kept to ask whether an option was given. The number alone can't say: --auth-timeout 0 and no
    // --auth-timeout both leave auth_timeout at 0, but only the first puts a tag in the list.
    CLI::Option *size_opt = nullptr, *min_mac_opt = nullptr, *max_uses_opt = nullptr, *min_seconds_opt = nullptr;
    CLI::Option *no_auth_opt = nullptr, *sid_handle_opt = nullptr, *timeout_opt = nullptr;

    void add(CLI::App *c) {
        c->add_option("-a,--algorithm", algorithm, "aes or hmac")
            ->type_name("ALGORITHM")
            ->required()
            ->check(CLI::IsMember({"aes", "hmac"}, CLI::ignore_case));
        size_opt =
            c->add_option("--size", size, "Key size in bits (generate: 256 by default; import: the key's length)")
                ->type_name("BITS");
        // The delimiter lets one option carry a list, so "--mode cbc,gcm" fills modes just as two
        // --mode options would. The same holds for the other list options below.
        c->add_option("--mode", modes, "AES block modes the key allows: ecb, cbc, ctr, gcm (repeatable; default gcm)")
            ->type_name("MODE")
            ->delimiter(',')
            ->check(CLI::IsMember(words_of(block_mode_names()), CLI::ignore_case));
        c->add_option(
             "--padding", paddings,
             "AES paddings the key allows: none, pkcs7 (repeatable; default none, and pkcs7 too with ecb or cbc)")
            ->type_name("PADDING")
            ->delimiter(',')
            ->check(CLI::IsMember({"none", "pkcs7"}, CLI::ignore_case));
        c->add_option("--digest", digests, "HMAC digest: sha1, sha224, sha256, sha384, sha512 (default sha256)")
            ->type_name("DIGEST")
            ->delimiter(',')
            ->check(CLI::IsMember(words_of(digest_names()), CLI::ignore_case));
        c->add_option("--purpose", purposes,
                      "Purposes: encrypt, decrypt, sign, verify (repeatable; default encrypt,decrypt for AES, "
                      "sign,verify for HMAC)")
            ->type_name("PURPOSE")
            ->delimiter(',')
            ->check(CLI::IsMember(words_of(purpose_names()), CLI::ignore_case));
        min_mac_opt = c->add_option("--min-mac-length", min_mac,
                                    "Shortest MAC or GCM tag in bits (default: the digest size for HMAC, 128 for GCM)")
                          ->type_name("BITS");
        c->add_flag("--caller-nonce", caller_nonce, "Allow the caller to choose the nonce (encrypt --nonce)");
        // The "!" makes --auth-required the negative form of the same flag: it sets no_auth to
        // false. Both spellings raise the option's count, so a count above zero does not by itself
        // mean that --no-auth-required was given.
        no_auth_opt = c->add_flag("--no-auth-required,!--auth-required", no_auth,
                                  "Usable without user authentication (the default unless the key is bound to a "
                                  "user; --auth-required leaves the tag out)");
        c->add_option("--user-secure-id", secure_ids,
                      "Bind the key to a Gatekeeper user: the secure user id (decimal or 0x hex; repeatable)")
            ->type_name("U64")
            ->delimiter(',');
        sid_handle_opt = c->add_option("--handle", sid_handle,
                                       "Bind the key to the Gatekeeper user of this password handle (its secure "
                                       "user id)")
                             ->type_name("FILE");
        timeout_opt = c->add_option("--auth-timeout", auth_timeout,
                                    "A user-bound key opens for this many seconds after the password was verified; "
                                    "without it every operation needs a token of its own")
                          ->type_name("SECONDS");
        c->add_option("--user-auth-type", auth_types,
                      "Authenticators whose tokens the key takes: password, fingerprint, any or a number "
                      "(repeatable; default password)")
            ->type_name("TYPE")
            ->delimiter(',');
        max_uses_opt = c->add_option("--max-uses-per-boot", max_uses, "Operations allowed per boot")->type_name("N");
        min_seconds_opt =
            c->add_option("--min-seconds-between-ops", min_seconds, "Seconds between two operations")->type_name("N");
        binding.add(c);
        out.add(c, "Where the key blob goes");
    }

    // `key_bytes`: the imported key's length, 0 for generation.
    km::Params params(size_t key_bytes) const {
        // The algorithm decides the default purposes, which options are allowed and where the
        // default MAC length comes from, so it is resolved first.
        const uint32_t alg = value_of(algorithm_names(), algorithm, "--algorithm");
        const bool aes = alg == km::kAlgAes;
        km::Params p;
        std::vector<uint32_t> purpose_values;
        for (const auto &w : purposes) purpose_values.push_back(value_of(purpose_names(), w, "--purpose"));
        // Defaults apply only when no purpose was named. "--purpose encrypt" on an AES key yields
        // an encrypt-only key and does not add decrypt.
        if (purpose_values.empty())
            purpose_values = aes ? std::vector<uint32_t>{km::kPurposeEncrypt, km::kPurposeDecrypt}
                                 : std::vector<uint32_t>{km::kPurposeSign, km::kPurposeVerify};
        for (uint32_t v : purpose_values) p.push_back(km::P(km::kTagPurpose, v));
        p.push_back(km::P(km::kTagAlgorithm, alg));
        // An explicit --size wins, then the length of the imported key, then 256. Importing 16
        // bytes without --size gives 16 * 8 = 128 bits. A key_bytes of 0 can stand for generation
        // because import refuses an empty key before it calls here.
        uint32_t bits = 256;
        if (size_opt->count() > 0)
            bits = size;
        else if (key_bytes != 0)
            bits = static_cast<uint32_t>(key_bytes * 8);
        p.push_back(km::P(km::kTagKeySize, bits));

        // Options of the other algorithm are refused and not dropped, so a user doesn't get a key
        // that silently lacks a restriction they asked for.
        if (aes && !digests.empty()) throw Failure("--digest: AES keys take no digest", 2);
        if (!aes && (!modes.empty() || !paddings.empty())) throw Failure("--mode and --padding are for AES keys", 2);
        bool gcm = false;
        if (aes) {
            std::vector<uint32_t> m;
            for (const auto &w : modes) m.push_back(value_of(block_mode_names(), w, "--mode"));
            if (m.empty()) m.push_back(km::kModeGcm);
            // Set when ECB or CBC is among the modes, which work on whole blocks and so may need
            // padding; it only affects the default paddings below.
            bool block = false;
            for (uint32_t v : m) {
                p.push_back(km::P(km::kTagBlockMode, v));
                gcm = gcm || v == km::kModeGcm;
                block = block || v == km::kModeEcb || v == km::kModeCbc;
            }
            std::vector<uint32_t> pads;
            for (const auto &w : paddings) pads.push_back(value_of(padding_names(), w, "--padding"));
            // Without --padding, "--mode cbc" allows none and pkcs7, while "--mode ctr" or the
            // default GCM allows none only. A mixed "--mode cbc,gcm" also gets both, since the
            // list belongs to the key and not to one mode. Any explicit --padding replaces the
            // whole default.
            if (pads.empty()) {
                pads.push_back(km::kPadNone);
                if (block) pads.push_back(km::kPadPkcs7);
            }
            for (uint32_t v : pads) p.push_back(km::P(km::kTagPadding, v));
        }
        // 0 means no default, in which case the minimum MAC length tag is left out unless the user
        // gives one. That is the outcome for an AES key without GCM.
        uint32_t mac_default = 0;
        if (!aes) {
            std::vector<uint32_t> d;
            for (const auto &w : digests) d.push_back(value_of(digest_names(), w, "--digest"));
            if (d.empty()) d.push_back(km::kDigestSha256);
            for (uint32_t v : d) p.push_back(km::P(km::kTagDigest, v));
            // Only the first digest counts here: "--digest sha256,sha512" gives a default minimum
            // of 256 bits. The list can't be empty at this point, as SHA-256 was added if none was
            // named.
            mac_default = digest_bits(d.front());
        } else if (gcm) {
            mac_default = 128;
        }
        if (min_mac_opt->count() > 0)
            p.push_back(km::P(km::kTagMinMacLength, min_mac));
        else if (mac_default != 0)
            p.push_back(km::P(km::kTagMinMacLength, mac_default));
        if (caller_nonce) p.push_back(km::Pbool(km::kTagCallerNonce));
        // Ids from --user-secure-id and the one taken from --handle end up in one list, so both
        // options can be used together. Whether this list is empty decides if the key is bound to
        // a user.
        std::vector<uint64_t> sids;
        for (const auto &w : secure_ids) sids.push_back(parse_u64(w, "--user-secure-id"));
        if (sid_handle_opt->count() > 0) {
            const auto h = km::decode_password_handle(read_password_handle(sid_handle, "--handle"));
            sids.push_back(h->secure_user_id);
        }
        // Without a user there is nobody to authenticate, so options that only refine the
        // authentication are refused. The no-authentication tag is then added unless
        // --auth-required cleared no_auth.
        if (sids.empty()) {
            if (timeout_opt->count() > 0 || !auth_types.empty())
                throw Failure("--auth-timeout and --user-auth-type are for keys bound to a user: give "
                              "--user-secure-id or --handle",
                              2);
            if (no_auth) p.push_back(km::Pbool(km::kTagNoAuthRequired));
        } else {
            // Both conditions are needed. The default no_auth of true must not stop a user-bound
            // key, and --auth-required, which also raises the count, agrees with the binding. Only
            // an explicit --no-auth-required contradicts it.
            if (no_auth_opt->count() > 0 && no_auth)
                throw Failure("--no-auth-required: a key bound to a user needs the user's authentication", 2);
            for (uint64_t v : sids) p.push_back(km::P(km::kTagUserSecureId, v));
            // The types are bits and combine by OR: "password,fingerprint" gives 1 | 2 = 3. As
            // auth_type_of returns no zero, a result of 0 means the option was absent, and the
            // password bit is used.
            uint32_t types = 0;
            for (const auto &w : auth_types) types |= auth_type_of(w);
            p.push_back(km::P(km::kTagUserAuthType, types != 0 ? types : kAuthPassword));
            // Leaving this tag out is itself a choice: it makes the key want a token for each
            // operation. The function authenticate later picks between the two ways by whether the
            // header holds a timeout.
            if (timeout_opt->count() > 0) p.push_back(km::P(km::kTagAuthTimeout, auth_timeout));
        }
        if (max_uses_opt->count() > 0) p.push_back(km::P(km::kTagMaxUsesPerBoot, max_uses));
        if (min_seconds_opt->count() > 0) p.push_back(km::P(km::kTagMinSecondsBetweenOps, min_seconds));
        binding.append(p);
        return p;
    }
};

// Prints to standard error, since the blob itself may have gone to standard output. The id comes
// from the blob's own header and is shown as "?" when that can't be read. The temporary string
// behind c_str lives until the fprintf call is done.
void report_new_key(const km::Bytes &blob, const char *what) {
    auto h = peek_header(blob);
    std::fprintf(stderr, "%s key %s: blob of %zu bytes%s\n", what, h ? key_id_text(h->key_id).c_str() : "?",
                 blob.size(), h && h->rollback_resistant ? " (rollback resistant)" : "");
}

void add_generate(CLI::App &km, const GlobalOptions &g) {
    // The options write into this object during parsing, after this function has returned. The
    // callback's copy of the pointer keeps it alive until then. The captured g is only a
    // reference, so the caller must keep it alive through parsing.
    auto spec = std::make_shared<KeySpec>();
    CLI::App *c = km.add_subcommand("generate", "Generate an AES or HMAC key in tessera and write its blob");
    spec->add(c);
    c->callback([spec, &g] {
        // Built before the session, so a wrong option ends the command before tessera is involved.
        const km::Params params = spec->params(0);
        Session s(g.session());
        km::Bytes blob;
        check(s.km().generate_key(params, &blob), "GENERATE_KEY");
        spec->out.write(blob);
        report_new_key(blob, "generated");
    });
}

void add_import(CLI::App &km, const GlobalOptions &g) {
    // KeySpec plus the two ways to hand over the raw key bytes.
    struct Import {
        KeySpec spec;
        std::string key_file, key_hex;
    };
    auto o = std::make_shared<Import>();
    CLI::App *c = km.add_subcommand("import", "Import raw AES or HMAC key bytes into a blob");
    o->spec.add(c);
    auto *file = c->add_option("--key-file", o->key_file, "File holding the raw key bytes ('-': standard input)")
                     ->type_name("FILE");
    auto *hex = c->add_option("--key-hex", o->key_hex, "The raw key bytes as hex")->type_name("HEX");
    // The parser refuses both sources together; the callback handles the case of neither.
    file->excludes(hex);
    hex->excludes(file);
    c->callback([o, file, hex, &g] {
        if (file->count() == 0 && hex->count() == 0) throw Failure("give the key with --key-file or --key-hex", 2);
        const km::Bytes key = hex->count() > 0 ? parse_hex(o->key_hex, "--key-hex") : read_input(o->key_file);
        // Must come before params, where a length of 0 stands for generation and would declare a
        // 256-bit key for no bytes at all.
        if (key.empty()) throw Failure("the key is empty", 2);
        const km::Params params = o->spec.params(key.size());
        Session s(g.session());
        km::Bytes blob;
        check(s.km().import_key(params, km::kFormatRaw, key, &blob), "IMPORT_KEY");
        o->spec.out.write(blob);
        report_new_key(blob, "imported");
    });
}

// ---- characteristics / upgrade / delete ------------------------------------

void add_characteristics(CLI::App &km, const GlobalOptions &g) {
    // State of the characteristics command. With unverified set, the binding options are accepted
    // but play no part, because the header is read without tessera.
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
        // This way opens no session, so it works on the blob alone. The result is only what the
        // blob claims, which is why a line saying so follows the output.
        if (o->unverified) {
            auto h = peek_header(blob);
            if (!h)
                throw Failure("the blob is too short to hold a key header (" + std::to_string(blob.size()) + " bytes)");
            k = *h;
        } else {
            Session s(g.session());
            const km::Bytes id = text_bytes(o->binding.app_id), data = text_bytes(o->binding.app_data);
            // A null pointer says that the option was not given, while a pointer to empty bytes
            // says that it was given without content. Both byte strings are named locals so that
            // the pointers stay valid during the call.
            check(s.km().get_characteristics(blob, o->binding.has_id() ? &id : nullptr,
                                             o->binding.has_data() ? &data : nullptr, &k),
                  "GET_KEY_CHARACTERISTICS");
        }
        std::fputs(describe_key(k).c_str(), stdout);
        if (o->unverified) std::fputs("(read from the blob without verification)\n", stdout);
    });
}

void add_upgrade(CLI::App &km, const GlobalOptions &g) {
    // State of the upgrade command; the binding is passed along because the call takes the
    // application id and data as parameters.
    struct Upgrade {
        BlobInput blob;
        AppBinding binding;
        DataOutput out;
    };
    auto o = std::make_shared<Upgrade>();
    CLI::App *c = km.add_subcommand("upgrade", "Rewrite a blob for the current boot state (the key gets a new id)");
    o->blob.add(c);
    o->binding.add(c);
    o->out.add(c, "Where the new blob goes");
    c->callback([o, &g] {
        // The old blob is read completely before the new one is written, so -k and -o may name the
        // same file.
        const km::Bytes blob = o->blob.read();
        km::Params p;
        o->binding.append(p);
        Session s(g.session());
        km::Bytes fresh;
        check(s.km().upgrade_key(blob, p, &fresh), "UPGRADE");
        // The blob is written before the report, which reads the key id from the new blob and not
        // from the old one.
        o->out.write(fresh);
        report_new_key(fresh, "upgraded to");
    });
}

void add_delete(CLI::App &km, const GlobalOptions &g) {
    auto o = std::make_shared<BlobInput>();
    CLI::App *c = km.add_subcommand(
        "delete", "Delete a key: a rollback-resistant key's id leaves the rollback table, so its blob stops working");
    o->add(c);
    c->callback([o, &g] {
        const km::Bytes blob = o->read();
        Session s(g.session());
        check(s.km().delete_key(blob), "DELETE_KEY");
        // The header comes from the bytes still held in memory, so it can be read after the
        // deletion. The note about a working blob appears only if the header is readable and says
        // that the key is not rollback resistant; for such a key there is no table entry whose
        // removal would disable the blob.
        auto h = peek_header(blob);
        std::fprintf(stderr, "deleted key %s%s\n", h ? key_id_text(h->key_id).c_str() : "(unreadable header)",
                     h && !h->rollback_resistant ? " (not rollback resistant: its blob still works)" : "");
    });
}

void add_delete_all(CLI::App &km, const GlobalOptions &g) {
    // The flag is bound to this bool by reference, so it needs shared ownership to outlive this
    // function, like the larger option structs of the other commands.
    auto yes = std::make_shared<bool>(false);
    CLI::App *c = km.add_subcommand("delete-all", "Delete every key of this state directory (needs --yes)");
    c->add_flag("--yes", *yes, "Really delete them all");
    c->callback([yes, &g] {
        // Tested before the session is opened, so without --yes nothing is sent to tessera.
        if (!*yes) throw Failure("delete-all removes every rollback-resistant key for good; add --yes to go ahead", 2);
        Session s(g.session());
        check(s.km().delete_all_keys(), "DELETE_ALL_KEYS");
        std::fputs("deleted all keys\n", stderr);
    });
}

// ---- user authentication of the data subcommands ------------------------------

// The password counts as a standard-input input when it comes from there.
const std::string *password_input(const UserAuth &a, bool wanted) {
    // Static, because the caller gets a pointer to one of them and passes it on to one_stdin. When
    // the password doesn't come from standard input the result points to an empty string and not
    // to null, since one_stdin dereferences every entry.
    static const std::string stdin_path = "-", none;
    return wanted && a.password.from_stdin() ? &stdin_path : &none;
}

// A key with an auth timeout takes the token at BEGIN; any other key bound
// to a user wants a token per operation, whose challenge is the operation
// handle, with the first UPDATE (or FINISH).
void authenticate(const UserAuth &a, Session &s, const std::optional<km::KeyCharacteristics> &header,
                  const std::string &what, OperationRequest &req) {
    // The token per operation is chosen only if the header is readable, authentication is needed,
    // there is no timeout and a user id is present. Every other case, an unreadable header
    // included, falls through to a token at BEGIN.
    if (header && !header->no_auth_required && !header->auth_timeout && !header->user_secure_ids.empty()) {
        // The challenge is the operation handle, which exists only after BEGIN, so the token can't
        // be fetched here and a function is stored instead. It holds references to the UserAuth
        // and the Session, so both must live until run_operation returns; the text is copied.
        req.per_use_token = [&a, &s, what](uint64_t handle) { return a.token(s, handle, what); };
        return;
    }
    // No operation handle exists yet, so the token is requested with challenge 0.
    req.begin_params.push_back(km::P(km::kTagAuthToken, a.token(s, 0, what)));
}

// What to do about a refusal for want of authentication.
std::string auth_hint(const OperationResult &r, const std::optional<km::KeyCharacteristics> &header, bool authed) {
    // The hint is given only where it can help: the status is this one, the user supplied no
    // authentication, and the header shows a bound user. In other cases the empty string leaves
    // the failure text as it is.
    constexpr int32_t kNotAuthenticated = -26;
    if (r.status != kNotAuthenticated || authed || !header || header->user_secure_ids.empty()) return "";
    return "; the key is bound to a user: give --handle FILE and the password";
}

// ---- encrypt / decrypt --------------------------------------------------------

// Chooses the one value the key allows when the user named none.
uint32_t pick(const std::string &given, const NameTable &table, const std::vector<uint32_t> &allowed,
              const char *option, uint32_t fallback) {
    // A named value is used without comparing it with the key's list. Otherwise a single allowed
    // value wins, then the fallback if the key allows it. With fallback gcm, a key for cbc and gcm
    // gives gcm, while one for cbc and ctr ends in "the key allows several (cbc, ctr); choose one
    // with --mode".
    if (!given.empty()) return value_of(table, given, option);
    if (allowed.size() == 1) return allowed.front();
    for (uint32_t v : allowed)
        if (v == fallback) return v;
    // An empty list means that the header was unreadable or names no values, so there is nothing
    // to choose from and the fallback is used.
    if (allowed.empty()) return fallback;
    std::string all;
    for (uint32_t v : allowed) all += (all.empty() ? "" : ", ") + name_of(table, v);
    throw Failure(std::string("the key allows several (") + all + "); choose one with " + option, 2);
}

// State shared by encrypt and decrypt.
struct Crypt {
    BlobInput blob;
    AppBinding binding;
    UserAuth auth;
    DataInput in;
    DataOutput out;
    std::string mode, padding;
    // nonce_file has two roles: encrypt writes the nonce to it, decrypt reads the nonce from it.
    // Code that handles inputs must therefore check the direction first.
    std::string nonce_hex, nonce_file, aad, aad_file;
    uint32_t mac_length = 128;
    CLI::Option *nonce_opt = nullptr, *nonce_file_opt = nullptr, *aad_opt = nullptr, *aad_file_opt = nullptr;
};

// Registers encrypt or decrypt, which differ mainly in how the nonce is handled. The callback
// captures the direction by value and uses it again at run time.
void add_crypt(CLI::App &km, const GlobalOptions &g, bool encrypt) {
    auto o = std::make_shared<Crypt>();
    CLI::App *c = km.add_subcommand(encrypt ? "encrypt" : "decrypt",
                                    encrypt ? "Encrypt data with an AES key (GCM output ends with the tag)"
                                            : "Decrypt data with an AES key (GCM input ends with the tag)");
    o->blob.add(c);
    o->in.add(c, encrypt ? "Plaintext" : "Ciphertext");
    o->out.add(c, encrypt ? "Ciphertext" : "Plaintext");
    c->add_option("--mode", o->mode, "Block mode: ecb, cbc, ctr, gcm (default: the key's only mode, else gcm)")
        ->check(CLI::IsMember(words_of(block_mode_names()), CLI::ignore_case))
        ->type_name("MODE");
    c->add_option("--padding", o->padding,
                  "Padding: none, pkcs7 (default: the key's only padding, else pkcs7 for ecb and cbc, none otherwise)")
        ->check(CLI::IsMember({"none", "pkcs7"}, CLI::ignore_case))
        ->type_name("PADDING");
    if (encrypt) {
        o->nonce_opt = c->add_option("--nonce", o->nonce_hex,
                                     "Nonce or IV as hex (the key needs --caller-nonce); "
                                     "without it tessera draws one")
                           ->type_name("HEX");
        o->nonce_file_opt = c->add_option("--nonce-out", o->nonce_file,
                                          "Write the nonce (hex text) to this file instead of standard error")
                                ->type_name("FILE");
    } else {
        o->nonce_opt =
            c->add_option("--nonce", o->nonce_hex, "Nonce or IV as hex, as encrypt gave it")->type_name("HEX");
        o->nonce_file_opt =
            c->add_option("--nonce-file", o->nonce_file, "File holding the nonce as hex (from --nonce-out)")
                ->type_name("FILE");
        o->nonce_opt->excludes(o->nonce_file_opt);
    }
    o->aad_opt = c->add_option("--aad", o->aad, "GCM associated data (text)");
    o->aad_file_opt = c->add_option("--aad-file", o->aad_file, "GCM associated data from a file")->type_name("FILE");
    o->aad_opt->excludes(o->aad_file_opt);
    c->add_option("--mac-length", o->mac_length, "GCM tag length in bits")->capture_default_str()->type_name("BITS");
    o->binding.add(c);
    o->auth.add(c);

    c->callback([o, &g, encrypt] {
        static const std::string not_an_input;  // encrypt's --nonce-out is an output
        const bool auth = o->auth.wanted();
        // All inputs that could claim standard input are checked together before the first one is
        // read. The password takes part only if authentication is wanted and it comes from there.
        one_stdin({&o->blob.path, &o->in.path, &o->aad_file, encrypt ? &not_an_input : &o->nonce_file,
                   password_input(o->auth, auth)});
        OperationRequest req;
        req.purpose = encrypt ? km::kPurposeEncrypt : km::kPurposeDecrypt;
        req.blob = o->blob.read();
        // Nothing here is verified. The header only supplies defaults, the way the token is sent
        // and the hint on failure; a blob too short for one still goes to tessera, with the
        // fallback values.
        const auto header = peek_header(req.blob);
        const uint32_t mode = pick(o->mode, block_mode_names(), header ? header->block_modes : std::vector<uint32_t>{},
                                   "--mode", km::kModeGcm);
        // Padding depends on the mode just picked. For a key that allows cbc and gcm with none and
        // pkcs7, the default mode is gcm, so the fallback none is taken; with --mode cbc it is
        // pkcs7.
        const bool block = mode == km::kModeEcb || mode == km::kModeCbc;
        const uint32_t padding = pick(o->padding, padding_names(), header ? header->paddings : std::vector<uint32_t>{},
                                      "--padding", block ? km::kPadPkcs7 : km::kPadNone);
        req.begin_params.push_back(km::P(km::kTagBlockMode, mode));
        req.begin_params.push_back(km::P(km::kTagPadding, padding));
        // The tag length has a default of 128 and so is present in every case; it is sent only for
        // GCM, the one mode here that produces a tag.
        if (mode == km::kModeGcm) req.begin_params.push_back(km::P(km::kTagMacLength, o->mac_length));

        km::Bytes nonce;
        if (o->nonce_opt->count() > 0)
            nonce = parse_hex(o->nonce_hex, "--nonce");
        else if (!encrypt && o->nonce_file_opt->count() > 0) {
            const km::Bytes text = read_input(o->nonce_file);
            nonce = parse_hex(std::string(text.begin(), text.end()), "--nonce-file");
        }
        // ECB uses no nonce, while the other modes can't be undone without the one used to
        // encrypt. Encryption may go on with an empty nonce, as tessera then draws one.
        if (!encrypt && nonce.empty() && mode != km::kModeEcb)
            throw Failure("decrypt needs the nonce: give --nonce HEX or --nonce-file FILE", 2);
        if (!nonce.empty()) req.begin_params.push_back(km::P(km::kTagNonce, nonce));
        o->binding.append(req.begin_params);

        km::Bytes aad;
        if (o->aad_opt->count() > 0) aad = text_bytes(o->aad);
        if (o->aad_file_opt->count() > 0) aad = read_input(o->aad_file);
        // Looks at whether the option was given and not at the bytes, so an empty --aad-file is
        // also refused outside GCM.
        if ((o->aad_opt->count() > 0 || o->aad_file_opt->count() > 0) && mode != km::kModeGcm)
            throw Failure("--aad is for GCM only", 2);
        // The request holds only a pointer, so aad must stay in scope until run_operation has
        // returned. Empty data leaves the pointer unset.
        if (!aad.empty()) req.aad = &aad;
        req.input = o->in.read();
        // The preparation comes before the session is opened; the token itself is fetched by
        // authenticate, which needs the session.
        if (auth) o->auth.prepare();

        Session s(g.session());
        // Must come before run_operation, because it completes the request: either with a token
        // among the begin parameters or with the function that fetches one later.
        if (auth) authenticate(o->auth, s, header, encrypt ? "encrypt" : "decrypt", req);
        const OperationResult r = run_operation(s.km(), req);
        if (r.status != 0)
            throw Failure(std::string(encrypt ? "encrypt" : "decrypt") + ": " + failure_text(r) +
                          auth_hint(r, header, auth));
        o->out.write(r.output);
        if (encrypt) {
            // The nonce the ciphertext needs: tessera's when it drew one, else the caller's.
            const km::Bytes &used = r.nonce.empty() ? nonce : r.nonce;
            // With --nonce-out the nonce goes to the file as hex, the form that --nonce-file reads
            // back. Otherwise it is printed only if tessera drew it, as a user who gave --nonce
            // already has it. Standard error keeps it apart from ciphertext on standard output.
            if (o->nonce_file_opt->count() > 0)
                write_output(o->nonce_file, used, true);
            else if (!used.empty() && o->nonce_opt->count() == 0)
                std::fprintf(stderr, "nonce: %s\n", to_hex(used).c_str());
        }
    });
}

// ---- sign / verify ------------------------------------------------------------

struct Mac {
    BlobInput blob;
    AppBinding binding;
    UserAuth auth;
    DataInput in;
    DataOutput out;
    std::string digest;
    // This 0 is no usable length: it is read only if --mac-length was given, and otherwise the
    // digest size takes its place.
    uint32_t mac_length = 0;
    std::string signature_file, signature_hex;
    // Sign sets only mac_opt and verify only the two signature options. The others stay null, so
    // the callback must check the direction before it uses one.
    CLI::Option *mac_opt = nullptr, *sig_file_opt = nullptr, *sig_hex_opt = nullptr;
};

// Registers sign or verify. Both run the same steps, but sign writes the MAC that comes back,
// while verify sends the expected MAC along and reports the outcome through the status.
void add_mac(CLI::App &km, const GlobalOptions &g, bool sign) {
    auto o = std::make_shared<Mac>();
    CLI::App *c = km.add_subcommand(sign ? "sign" : "verify",
                                    sign ? "Compute an HMAC over data with an HMAC key"
                                         : "Check an HMAC over data with an HMAC key (exit 0 when it matches)");
    o->blob.add(c);
    o->in.add(c, sign ? "Data to sign" : "Data the MAC covers");
    if (sign) o->out.add(c, "The MAC");
    c->add_option("--digest", o->digest, "Digest (default: the key's; the key fixes it)")
        ->check(CLI::IsMember(words_of(digest_names()), CLI::ignore_case))
        ->type_name("DIGEST");
    if (sign)
        o->mac_opt = c->add_option("--mac-length", o->mac_length, "MAC length in bits (default: the digest size)")
                         ->type_name("BITS");
    else {
        o->sig_file_opt = c->add_option("-s,--signature", o->signature_file, "File holding the MAC (binary or hex)")
                              ->type_name("FILE");
        o->sig_hex_opt = c->add_option("--signature-hex", o->signature_hex, "The MAC as hex")->type_name("HEX");
        o->sig_file_opt->excludes(o->sig_hex_opt);
    }
    o->binding.add(c);
    o->auth.add(c);

    c->callback([o, &g, sign] {
        const bool auth = o->auth.wanted();
        // For sign, signature_file has no option bound to it and stays empty, so it doesn't count
        // as an input.
        one_stdin({&o->blob.path, &o->in.path, &o->signature_file, password_input(o->auth, auth)});
        OperationRequest req;
        req.purpose = sign ? km::kPurposeSign : km::kPurposeVerify;
        // The parser already refuses both signature options together, so only the case of neither
        // is left to reject here.
        if (!sign) {
            if (o->sig_file_opt->count() > 0) {
                req.signature = decode_maybe_hex(read_input(o->signature_file));
            } else if (o->sig_hex_opt->count() > 0) {
                req.signature = parse_hex(o->signature_hex, "--signature-hex");
            } else {
                throw Failure("verify needs the MAC: give --signature FILE or --signature-hex HEX", 2);
            }
        }
        req.blob = o->blob.read();
        const auto header = peek_header(req.blob);
        // A key with one digest settles the choice by itself. With several, SHA-256 is taken if
        // the key allows it, and otherwise the user has to name one.
        const uint32_t digest = pick(o->digest, digest_names(), header ? header->digests : std::vector<uint32_t>{},
                                     "--digest", km::kDigestSha256);
        req.begin_params.push_back(km::P(km::kTagDigest, digest));
        // Only sign states a length; without --mac-length it is the full digest, 256 bits for
        // SHA-256. Verify passes the MAC itself in the request.
        if (sign) {
            const uint32_t bits = o->mac_opt->count() > 0 ? o->mac_length : digest_bits(digest);
            req.begin_params.push_back(km::P(km::kTagMacLength, bits));
        }
        o->binding.append(req.begin_params);
        req.input = o->in.read();
        if (auth) o->auth.prepare();

        Session s(g.session());
        if (auth) authenticate(o->auth, s, header, sign ? "sign" : "verify", req);
        const OperationResult r = run_operation(s.km(), req);
        // For verify this is also where a MAC that doesn't match ends: the status is not 0 and the
        // Failure is thrown. The line that reports a match is therefore reached only on success.
        if (r.status != 0)
            throw Failure(std::string(sign ? "sign" : "verify") + ": " + failure_text(r) + auth_hint(r, header, auth));
        if (sign)
            o->out.write(r.output);
        else
            std::fputs("the MAC matches\n", stdout);
    });
}

}  // namespace

// Only registers the subcommands; their callbacks run during parsing. They keep a reference to g,
// so it must outlive the parse, and the global options it holds are read only when a callback
// runs.
void add_km_commands(CLI::App &km, const GlobalOptions &g) {
    add_generate(km, g);
    add_import(km, g);
    add_characteristics(km, g);
    add_crypt(km, g, true);
    add_crypt(km, g, false);
    add_mac(km, g, true);
    add_mac(km, g, false);
    add_upgrade(km, g);
    add_delete(km, g);
    add_delete_all(km, g);
}

}  // namespace vesk::cli
