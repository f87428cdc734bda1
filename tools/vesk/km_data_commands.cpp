// `vesk km encrypt|decrypt|sign|verify`: one operation over data of any
// size, streamed in pieces from the input to the output. Outputs are whole
// or absent (output.h); a decryption's plaintext reaches its target only
// once FINISH has verified it.
#include <cstdio>
#include <memory>

#include "asym_keys.h"
#include "gk_commands.h"
#include "key_text.h"
#include "km_commands.h"
#include "km_options.h"
#include "soter_commands.h"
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
    std::string mode, padding, digest;
    std::string nonce_hex, nonce_file, aad, aad_file;
    uint32_t mac_length = 128;
    CLI::Option *nonce_opt = nullptr, *nonce_file_opt = nullptr, *aad_opt = nullptr, *aad_file_opt = nullptr;
    CLI::Option *mode_opt = nullptr, *mac_opt = nullptr;
};

// The key's algorithm as its header says (`fallback` when it cannot be read:
// tessera then refuses the blob).
uint32_t algorithm_of(const std::optional<km::KeyCharacteristics> &h, uint32_t fallback) {
    return h && h->algorithm ? *h->algorithm : fallback;
}

void add_crypt(CLI::App &km, const GlobalOptions &g, bool encrypt) {
    auto o = std::make_shared<Crypt>();
    CLI::App *c = km.add_subcommand(
        encrypt ? "encrypt" : "decrypt",
        encrypt ? "Encrypt data with an AES key (GCM output ends with the tag) or an RSA key (one block of at most "
                  "the modulus' length less the padding's)"
                : "Decrypt data with an AES key (GCM input ends with the tag; the plaintext is written only once "
                  "the tag is verified) or an RSA key");
    o->blob.add(c);
    o->in.add(c, encrypt ? "Plaintext" : "Ciphertext");
    o->out.add(c, encrypt ? "Ciphertext" : "Plaintext");
    o->mode_opt = c->add_option("--mode", o->mode,
                                "AES block mode: ecb, cbc, ctr, gcm (default: the key's only mode, else gcm)")
                      ->check(CLI::IsMember(words_of(block_mode_names()), CLI::ignore_case))
                      ->type_name("MODE");
    c->add_option("--padding", o->padding,
                  "Padding. AES: none, pkcs7 (default: the key's only padding, else pkcs7 for ecb and cbc, none "
                  "otherwise). RSA: oaep, pkcs1 (v1.5), none (raw RSA; default: the key's only one, else oaep)")
        ->check(CLI::IsMember({"none", "pkcs7", "oaep", "pkcs1", "pkcs1-encrypt", "rsa-oaep"}, CLI::ignore_case))
        ->type_name("PADDING");
    c->add_option("--digest", o->digest,
                  "RSA OAEP digest: sha1 to sha512 (default: the key's only digest, else sha256); the mask "
                  "generation function MGF1 uses SHA-1 whatever the digest")
        ->check(CLI::IsMember(hmac_digest_words(), CLI::ignore_case))
        ->type_name("DIGEST");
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
    o->mac_opt = c->add_option("--mac-length", o->mac_length, "GCM tag length in bits")
                     ->capture_default_str()
                     ->type_name("BITS");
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
        const uint32_t alg = algorithm_of(header, km::kAlgAes);
        if (alg == km::kAlgEc) throw Failure("EC keys sign and verify only; encrypt with an AES or RSA key", 2);
        if (alg != km::kAlgAes && alg != km::kAlgRsa)
            throw Failure(std::string(what) + " takes an AES or RSA key, not an " + algorithm_label(alg) +
                              " key",
                          2);
        const bool rsa = alg == km::kAlgRsa;
        uint32_t mode = 0;
        km::Bytes nonce;
        if (rsa) {
            for (const CLI::Option *aes_only : {o->mode_opt, o->nonce_opt, o->nonce_file_opt, o->aad_opt,
                                                o->aad_file_opt, o->mac_opt})
                if (aes_only->count() > 0) throw Failure(aes_only->get_name() + " is for AES keys", 2);
            const auto &table = rsa_crypt_padding_names();
            if (!o->padding.empty() && !has_word(table, o->padding))
                throw Failure("--padding " + o->padding + " is for AES keys", 2);
            const uint32_t padding = pick(o->padding, table, only_in(table, header->paddings), "--padding",
                                          km::kPadRsaOaep);
            req.begin_params.push_back(km::P(km::kTagPadding, padding));
            if (padding == km::kPadRsaOaep) {
                const uint32_t digest =
                    pick(o->digest, digest_names(), header->digests, "--digest", km::kDigestSha256);
                req.begin_params.push_back(km::P(km::kTagDigest, digest));
            } else if (!o->digest.empty()) {
                throw Failure("--digest is for OAEP", 2);
            }
        } else {
            if (!o->digest.empty()) throw Failure("--digest is for RSA OAEP", 2);
            mode = pick(o->mode, block_mode_names(), header ? header->block_modes : std::vector<uint32_t>{},
                        "--mode", km::kModeGcm);
            const bool block = mode == km::kModeEcb || mode == km::kModeCbc;
            const auto &table = padding_names();
            if (!o->padding.empty() && !has_word({{"none", km::kPadNone}, {"pkcs7", km::kPadPkcs7}}, o->padding))
                throw Failure("--padding " + o->padding + " is for RSA keys", 2);
            const uint32_t padding = pick(o->padding, table, header ? header->paddings : std::vector<uint32_t>{},
                                          "--padding", block ? km::kPadPkcs7 : km::kPadNone);
            req.begin_params.push_back(km::P(km::kTagBlockMode, mode));
            req.begin_params.push_back(km::P(km::kTagPadding, padding));
            if (mode == km::kModeGcm) req.begin_params.push_back(km::P(km::kTagMacLength, o->mac_length));

            if (o->nonce_opt->count() > 0)
                nonce = parse_hex(o->nonce_hex, "--nonce");
            else if (!encrypt && o->nonce_file_opt->count() > 0) {
                const km::Bytes text = read_input(o->nonce_file);
                nonce = parse_hex(std::string(text.begin(), text.end()), "--nonce-file");
            }
            if (!encrypt && nonce.empty() && mode != km::kModeEcb)
                throw Failure("decrypt needs the nonce: give --nonce HEX or --nonce-file FILE", 2);
            if (!nonce.empty()) req.begin_params.push_back(km::P(km::kTagNonce, nonce));
        }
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

// FINISH's answer for a SOTER key: the statement (its data, at most a
// modulus long, escaped up to six times over, and the device's members),
// the length word and a signature of up to 4096 bits.
constexpr size_t kSoterStatementRoom = 6 * 512 + 1024 + 512;

struct Mac {
    BlobInput blob;
    AppBinding binding;
    UserAuth auth;
    DataInput in;
    OutputOption out;
    std::string digest, padding;
    bool raw = false, fingerprint = false;
    uint32_t mac_length = 0;
    std::string signature_file, signature_hex, signature_out;
    CLI::Option *mac_opt = nullptr, *sig_file_opt = nullptr, *sig_hex_opt = nullptr;
};

// BEGIN's padding and digest for an RSA or EC signature.
void asymmetric_signing(const Mac &o, const km::KeyCharacteristics &h, uint32_t alg, km::Params *begin) {
    if (o.mac_opt != nullptr && o.mac_opt->count() > 0) throw Failure("--mac-length is for HMAC keys", 2);
    if (alg == km::kAlgEc) {
        if (!o.padding.empty()) throw Failure("--padding is for RSA keys", 2);
        begin->push_back(
            km::P(km::kTagDigest, pick(o.digest, digest_names(), h.digests, "--digest", km::kDigestSha256)));
        return;
    }
    if (o.raw) throw Failure("--raw is for ECDSA signatures", 2);
    const auto &table = rsa_sign_padding_names();
    // Raw RSA signs the input itself.
    if (!o.padding.empty() && value_of(table, o.padding, "--padding") == km::kPadNone && !o.digest.empty() &&
        value_of(digest_names(), o.digest, "--digest") != km::kDigestNone)
        throw Failure("--padding none signs the input as it is: it takes --digest none", 2);
    const uint32_t padding = pick(o.padding, table, only_in(table, h.paddings), "--padding", km::kPadRsaPss);
    begin->push_back(km::P(km::kTagPadding, padding));
    uint32_t digest = km::kDigestNone;
    if (padding != km::kPadNone) {
        digest = pick(o.digest, digest_names(), h.digests, "--digest", km::kDigestSha256);
    }
    begin->push_back(km::P(km::kTagDigest, digest));
}

void add_mac(CLI::App &km, const GlobalOptions &g, bool sign) {
    auto o = std::make_shared<Mac>();
    CLI::App *c = km.add_subcommand(
        sign ? "sign" : "verify",
        sign ? "Sign data: an HMAC with an HMAC key, a signature with an RSA key (PSS, PKCS#1 v1.5 or raw) or an EC "
               "key (ECDSA, DER like OpenSSL's)"
             : "Check an HMAC or an RSA or ECDSA signature over data (exit 0 when it matches)");
    o->blob.add(c);
    o->in.add(c, sign ? "Data to sign" : "Data the MAC or signature covers");
    if (sign) o->out.add(c, "The MAC or signature");
    c->add_option("--digest", o->digest,
                  "Digest (HMAC: the key's, which it fixes; RSA and EC: default the key's only digest, else sha256; "
                  "none signs the input as it is)")
        ->check(CLI::IsMember(words_of(digest_names()), CLI::ignore_case))
        ->type_name("DIGEST");
    c->add_option("--padding", o->padding,
                  "RSA padding: pss (salt as long as the digest), pkcs1 (v1.5), none (raw RSA: the input, at "
                  "most as long as the modulus, is a number below it; default: the key's only one, else pss)")
        ->check(CLI::IsMember({"pss", "pkcs1", "none", "pkcs1-sign", "rsa-pss"}, CLI::ignore_case))
        ->type_name("PADDING");
    c->add_flag("--raw", o->raw,
                sign ? "ECDSA: write r || s (each as long as the curve) instead of DER"
                     : "ECDSA: the signature is r || s (each as long as the curve), not DER");
    if (sign) {
        c->add_flag("--fingerprint", o->fingerprint,
                    "SOTER keys: the fingerprint application posts a recognised finger for this operation before "
                    "it finishes");
        c->add_option("--signature-out", o->signature_out,
                      "SOTER keys: the signature goes here, the signed JSON statement to --out")
            ->type_name("FILE");
    }
    if (sign)
        o->mac_opt =
            c->add_option("--mac-length", o->mac_length, "HMAC length in bits (default: the digest size)")
                ->type_name("BITS");
    else {
        o->sig_file_opt =
            c->add_option("-s,--signature", o->signature_file, "File holding the MAC or signature (binary or hex)")
                ->type_name("FILE");
        o->sig_hex_opt =
            c->add_option("--signature-hex", o->signature_hex, "The MAC or signature as hex")->type_name("HEX");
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
        km::Bytes signature;
        if (!sign) {
            if (o->sig_file_opt->count() > 0) {
                signature = decode_maybe_hex(read_input(o->signature_file));
            } else if (o->sig_hex_opt->count() > 0) {
                signature = parse_hex(o->signature_hex, "--signature-hex");
            } else {
                throw Failure("verify needs the MAC or signature: give --signature FILE or --signature-hex HEX", 2);
            }
        }
        req.blob = o->blob.read();
        const auto header = peek_header(req.blob);
        const uint32_t alg = algorithm_of(header, km::kAlgHmac);
        if (alg == km::kAlgAes) throw Failure(std::string(what) + " takes an HMAC, RSA or EC key, not an AES key", 2);
        const bool ec = alg == km::kAlgEc;
        size_t ec_width = 0;
        if (alg == km::kAlgHmac) {
            if (!o->padding.empty()) throw Failure("--padding is for RSA keys", 2);
            if (o->raw) throw Failure("--raw is for ECDSA signatures", 2);
            if (!o->digest.empty() && value_of(digest_names(), o->digest, "--digest") == km::kDigestNone)
                throw Failure("--digest none: an HMAC needs a digest", 2);
            const uint32_t digest = pick(o->digest, digest_names(), header ? header->digests : std::vector<uint32_t>{},
                                         "--digest", km::kDigestSha256);
            req.begin_params.push_back(km::P(km::kTagDigest, digest));
            if (sign) {
                const uint32_t bits = o->mac_opt->count() > 0 ? o->mac_length : digest_bits(digest);
                req.begin_params.push_back(km::P(km::kTagMacLength, bits));
            }
        } else {
            asymmetric_signing(*o, *header, alg, &req.begin_params);
            if (ec) {
                if (!header->key_size) throw Failure("the blob's header does not name the key's curve size");
                ec_width = ec_value_bytes(*header->key_size);
            }
        }
        if (!sign) {
            if (!ec) {
                req.signature = signature;
            } else if (o->raw) {
                if (signature.size() != 2 * ec_width)
                    throw Failure("--raw: an r || s signature on this curve is " + std::to_string(2 * ec_width) +
                                  " bytes, not " + std::to_string(signature.size()));
                req.signature = ecdsa_verify_form(signature);
            } else {
                req.signature = ecdsa_verify_form(ecdsa_raw(signature, ec_width));
            }
        }
        const bool soter = sign && is_soter_blob(req.blob);
        if (sign && !soter && (o->fingerprint || !o->signature_out.empty()))
            throw Failure(std::string(o->fingerprint ? "--fingerprint" : "--signature-out") +
                              " is for SOTER keys (generate --soter)",
                          2);
        if (soter && o->signature_out.empty())
            throw Failure("a SOTER key signs a JSON statement: give --signature-out FILE for the signature", 2);
        o->binding.append(req.begin_params);
        const auto in = o->in.open();
        std::unique_ptr<Output> out, sig_out;
        if (sign) out = soter ? std::make_unique<Output>(o->out.path, false, OutputKind::Text) : o->out.open();
        if (soter) sig_out = std::make_unique<Output>(o->signature_out, o->out.hex);
        if (auth) o->auth.prepare();

        Session s(g.session());
        if (auth) authenticate(o->auth, s, header, what, req);
        if (soter) s.km().output_slack = kSoterStatementRoom;
        BeforeFinish finger;
        if (o->fingerprint) finger = [&s](uint64_t handle) { post_fingerprint(s, handle); };
        km::Bytes mac;
        const OperationResult r =
            run_operation(s.km(), req, stream_of(*in, nullptr, [&mac](const uint8_t *p, size_t n) {
                              mac.insert(mac.end(), p, p + n);
                          }), finger);
        if (r.status != 0) throw Failure(operation_refusal(s, what, r, header, auth));
        if (soter) {
            const SoterStatement st = split_statement(mac);
            out->write(reinterpret_cast<const uint8_t *>(st.json.data()), st.json.size());
            out->commit();
            sig_out->write(st.signature);
            sig_out->commit();
        } else if (sign) {
            if (ec && !o->raw) mac = ecdsa_der(mac);
            out->write(mac);
            out->commit();
        } else {
            std::fputs(alg == km::kAlgHmac ? "the MAC matches\n" : "the signature matches\n", stdout);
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
