// `vesk km encrypt|decrypt|sign|verify`: one operation over data of any
// size, streamed in pieces from the input to the output. Outputs are whole
// or absent (output.h); a decryption's plaintext reaches its target only
// once FINISH has verified it.
#include <cstdio>
#include <memory>

#include "gk_commands.h"
#include "key_text.h"
#include "km_commands.h"
#include "km_options.h"
#include "operation.h"

namespace vesk::cli {

namespace {

// The password counts as a standard-input input when it comes from there.
const std::string *password_input(const UserAuth &a, bool wanted) {
    static const std::string stdin_path = "-", none;
    return wanted && a.password.from_stdin() ? &stdin_path : &none;
}

// A key with an auth timeout takes the token at BEGIN; any other key bound
// to a user wants a token per operation, whose challenge is the operation
// handle, with the first UPDATE (or FINISH).
void authenticate(const UserAuth &a, Session &s, const std::optional<km::KeyCharacteristics> &header,
                  const std::string &what, OperationRequest &req) {
    if (header && !header->no_auth_required && !header->auth_timeout && !header->user_secure_ids.empty()) {
        req.per_use_token = [&a, &s, what](uint64_t handle) { return a.token(s, handle, what); };
        return;
    }
    req.begin_params.push_back(km::P(km::kTagAuthToken, a.token(s, 0, what)));
}

// Why the operation failed, with what to do about a refusal for want of
// authentication.
std::string operation_refusal(const Session &s, const std::string &what, const OperationResult &r,
                              const std::optional<km::KeyCharacteristics> &header, bool authed) {
    constexpr int32_t kNotAuthenticated = -26;
    std::string text = what + ": " + refusal(s, r.step, r.status, header);
    if (r.status == kNotAuthenticated && !authed && header && !header->user_secure_ids.empty())
        text += "; the key is bound to a user: give --handle FILE and the password";
    return text;
}

// The value of `option`: the one the user named, which the key must allow,
// else the key's only one, else `fallback` when the key allows it.
uint32_t pick(const std::string &given, const NameTable &table, const std::vector<uint32_t> &allowed,
              const char *option, uint32_t fallback) {
    std::string all;
    for (uint32_t v : allowed) all += (all.empty() ? "" : ", ") + name_of(table, v);
    if (!given.empty()) {
        const uint32_t v = value_of(table, given, option);
        for (uint32_t a : allowed)
            if (a == v) return v;
        if (allowed.empty()) return v;
        throw Failure(std::string(option) + " " + given + ": the key allows: " + all, 2);
    }
    if (allowed.size() == 1) return allowed.front();
    for (uint32_t v : allowed)
        if (v == fallback) return v;
    if (allowed.empty()) return fallback;
    throw Failure(std::string("the key allows several (") + all + "); choose one with " + option, 2);
}

DataStream stream_of(InputStream &in, InputStream *aad, const std::function<void(const uint8_t *, size_t)> &out) {
    DataStream d;
    d.input = [&in](uint8_t *p, size_t n) { return in.read(p, n); };
    if (aad != nullptr) d.aad = [aad](uint8_t *p, size_t n) { return aad->read(p, n); };
    d.output = out;
    return d;
}

// ---- encrypt / decrypt --------------------------------------------------------

struct Crypt {
    BlobInput blob;
    AppBinding binding;
    UserAuth auth;
    DataInput in;
    OutputOption out;
    std::string mode, padding;
    std::string nonce_hex, nonce_file, aad, aad_file;
    uint32_t mac_length = 128;
    CLI::Option *nonce_opt = nullptr, *nonce_file_opt = nullptr, *aad_opt = nullptr, *aad_file_opt = nullptr;
};

void add_crypt(CLI::App &km, const GlobalOptions &g, bool encrypt) {
    auto o = std::make_shared<Crypt>();
    CLI::App *c = km.add_subcommand(encrypt ? "encrypt" : "decrypt",
                                    encrypt ? "Encrypt data with an AES key (GCM output ends with the tag)"
                                            : "Decrypt data with an AES key (GCM input ends with the tag; the "
                                              "plaintext is written only once the tag is verified)");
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
        const char *what = encrypt ? "encrypt" : "decrypt";
        const bool auth = o->auth.wanted();
        one_stdin({&o->blob.path, &o->in.path, &o->aad_file, encrypt ? &not_an_input : &o->nonce_file,
                   password_input(o->auth, auth)});
        OperationRequest req;
        req.purpose = encrypt ? km::kPurposeEncrypt : km::kPurposeDecrypt;
        req.blob = o->blob.read();
        const auto header = peek_header(req.blob);
        const uint32_t mode = pick(o->mode, block_mode_names(), header ? header->block_modes : std::vector<uint32_t>{},
                                   "--mode", km::kModeGcm);
        const bool block = mode == km::kModeEcb || mode == km::kModeCbc;
        const uint32_t padding = pick(o->padding, padding_names(), header ? header->paddings : std::vector<uint32_t>{},
                                      "--padding", block ? km::kPadPkcs7 : km::kPadNone);
        req.begin_params.push_back(km::P(km::kTagBlockMode, mode));
        req.begin_params.push_back(km::P(km::kTagPadding, padding));
        if (mode == km::kModeGcm) req.begin_params.push_back(km::P(km::kTagMacLength, o->mac_length));

        km::Bytes nonce;
        if (o->nonce_opt->count() > 0)
            nonce = parse_hex(o->nonce_hex, "--nonce");
        else if (!encrypt && o->nonce_file_opt->count() > 0) {
            const km::Bytes text = read_input(o->nonce_file);
            nonce = parse_hex(std::string(text.begin(), text.end()), "--nonce-file");
        }
        if (!encrypt && nonce.empty() && mode != km::kModeEcb)
            throw Failure("decrypt needs the nonce: give --nonce HEX or --nonce-file FILE", 2);
        if (!nonce.empty()) req.begin_params.push_back(km::P(km::kTagNonce, nonce));
        o->binding.append(req.begin_params);

        const bool with_aad = o->aad_opt->count() > 0 || o->aad_file_opt->count() > 0;
        if (with_aad && mode != km::kModeGcm) throw Failure("--aad is for GCM only", 2);
        const km::Bytes aad_text = text_bytes(o->aad);
        std::unique_ptr<InputStream> aad_file;
        if (o->aad_file_opt->count() > 0) aad_file = std::make_unique<InputStream>(o->aad_file, false, "--aad-file");
        const auto in = o->in.open();

        // Every target is checked before a password is asked for and before
        // tessera sees the key.
        const auto out = o->out.open();
        std::unique_ptr<Output> nonce_out;
        if (encrypt && o->nonce_file_opt->count() > 0) nonce_out = std::make_unique<Output>(o->nonce_file, true);
        // A target that cannot be replaced afterwards gets the plaintext
        // only after the tag was verified.
        std::unique_ptr<Spool> spool;
        if (!encrypt && mode == km::kModeGcm && out->in_place()) spool = std::make_unique<Spool>();
        if (auth) o->auth.prepare();

        Session s(g.session());
        if (auth) authenticate(o->auth, s, header, what, req);
        std::function<void(const uint8_t *, size_t)> sink;
        if (spool)
            sink = [&spool](const uint8_t *p, size_t n) { spool->write(p, n); };
        else
            sink = [&out](const uint8_t *p, size_t n) { out->write(p, n); };
        DataStream data = stream_of(*in, aad_file.get(), sink);
        if (o->aad_opt->count() > 0) data.aad = reader_of(aad_text);
        const OperationResult r = run_operation(s.km(), req, data);
        if (r.status != 0) throw Failure(operation_refusal(s, what, r, header, auth));
        if (spool) spool->copy_to(*out);
        out->commit();
        if (encrypt) {
            // The nonce the ciphertext needs: tessera's when it drew one, else the caller's.
            const km::Bytes &used = r.nonce.empty() ? nonce : r.nonce;
            if (nonce_out) {
                try {
                    nonce_out->write(used);
                    nonce_out->commit();
                } catch (const Failure &f) {
                    throw Failure(std::string(f.what()) + "; the ciphertext needs the nonce " + to_hex(used));
                }
            } else if (!used.empty() && o->nonce_opt->count() == 0) {
                std::fprintf(stderr, "nonce: %s\n", to_hex(used).c_str());
            }
        }
    });
}

// ---- sign / verify ------------------------------------------------------------

struct Mac {
    BlobInput blob;
    AppBinding binding;
    UserAuth auth;
    DataInput in;
    OutputOption out;
    std::string digest;
    uint32_t mac_length = 0;
    std::string signature_file, signature_hex;
    CLI::Option *mac_opt = nullptr, *sig_file_opt = nullptr, *sig_hex_opt = nullptr;
};

void add_mac(CLI::App &km, const GlobalOptions &g, bool sign) {
    auto o = std::make_shared<Mac>();
    CLI::App *c = km.add_subcommand(sign ? "sign" : "verify",
                                    sign ? "Compute an HMAC over data with an HMAC key"
                                         : "Check an HMAC over data with an HMAC key (exit 0 when it matches)");
    o->blob.add(c);
    o->in.add(c, sign ? "Data to sign" : "Data the MAC covers");
    if (sign) o->out.add(c, "The MAC");
    c->add_option("--digest", o->digest, "Digest (default: the key's; the key fixes it)")
        ->check(CLI::IsMember(hmac_digest_words(), CLI::ignore_case))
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
        const char *what = sign ? "sign" : "verify";
        const bool auth = o->auth.wanted();
        one_stdin({&o->blob.path, &o->in.path, &o->signature_file, password_input(o->auth, auth)});
        OperationRequest req;
        req.purpose = sign ? km::kPurposeSign : km::kPurposeVerify;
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
        const uint32_t digest = pick(o->digest, digest_names(), header ? header->digests : std::vector<uint32_t>{},
                                     "--digest", km::kDigestSha256);
        req.begin_params.push_back(km::P(km::kTagDigest, digest));
        if (sign) {
            const uint32_t bits = o->mac_opt->count() > 0 ? o->mac_length : digest_bits(digest);
            req.begin_params.push_back(km::P(km::kTagMacLength, bits));
        }
        o->binding.append(req.begin_params);
        const auto in = o->in.open();
        std::unique_ptr<Output> out;
        if (sign) out = o->out.open();
        if (auth) o->auth.prepare();

        Session s(g.session());
        if (auth) authenticate(o->auth, s, header, what, req);
        km::Bytes mac;
        const OperationResult r =
            run_operation(s.km(), req, stream_of(*in, nullptr, [&mac](const uint8_t *p, size_t n) {
                              mac.insert(mac.end(), p, p + n);
                          }));
        if (r.status != 0) throw Failure(operation_refusal(s, what, r, header, auth));
        if (sign) {
            out->write(mac);
            out->commit();
        } else {
            std::fputs("the MAC matches\n", stdout);
        }
    });
}

}  // namespace

void add_data_commands(CLI::App &km, const GlobalOptions &g) {
    add_crypt(km, g, true);
    add_crypt(km, g, false);
    add_mac(km, g, true);
    add_mac(km, g, false);
}

}  // namespace vesk::cli
