#include "key_spec.h"

#include "gk_commands.h"
#include "key_text.h"

namespace vesk::cli {

namespace {

// Authenticator kinds (a bit set): the token Gatekeeper issues is a password's.
constexpr uint32_t kAuthPassword = 1, kAuthFingerprint = 2, kAuthAny = 0xFFFFFFFFu;

uint32_t auth_type_of(const std::string &w) {
    if (w == "password") return kAuthPassword;
    if (w == "fingerprint") return kAuthFingerprint;
    if (w == "any") return kAuthAny;
    const uint64_t v = parse_u64(w, "--user-auth-type");
    if (v == 0 || v > 0xFFFFFFFFu)
        throw Failure("--user-auth-type: password, fingerprint, any or a non-zero 32-bit number, not " + excerpt(w), 2);
    return static_cast<uint32_t>(v);
}

}  // namespace

std::vector<std::string> key_padding_words() {
    return {"none", "pkcs7", "pss", "pkcs1-sign", "oaep", "pkcs1-encrypt", "pkcs1", "rsa-pss", "rsa-oaep"};
}

void KeySpec::add(CLI::App *c, bool algorithm_required) {
    auto *alg = c->add_option("-a,--algorithm", algorithm,
                              algorithm_required ? "aes, hmac, rsa or ec"
                                                 : "aes, hmac, rsa or ec (an RSA or EC key file says which)")
                    ->type_name("ALGORITHM")
                    ->check(CLI::IsMember({"aes", "hmac", "rsa", "ec"}, CLI::ignore_case));
    if (algorithm_required) alg->required();
    size_opt = c->add_option("--size", size,
                             "Key size in bits (generate: 256 for AES and HMAC, 2048 for RSA (256 to 4096 in "
                             "steps of 64), the curve's for EC; import: the key's length)")
                   ->type_name("BITS");
    exponent_opt =
        c->add_option("--exponent", exponent, "RSA public exponent: 65537 or 3 (generate)")->type_name("E");
    curve_opt = c->add_option("--curve", curve, "EC curve: p224, p256, p384, p521 (default p256, or the --size's)")
                    ->type_name("CURVE")
                    ->check(CLI::IsMember(words_of(curve_names()), CLI::ignore_case));
    c->add_option("--mode", modes, "AES block modes the key allows: ecb, cbc, ctr, gcm (repeatable; default gcm)")
        ->type_name("MODE")
        ->delimiter(',')
        ->check(CLI::IsMember(words_of(block_mode_names()), CLI::ignore_case));
    c->add_option("--padding", paddings,
                  "Paddings the key allows (repeatable). AES: none, pkcs7 (default none, and pkcs7 too with ecb or "
                  "cbc). RSA: pss, pkcs1-sign, oaep, pkcs1-encrypt, none (raw RSA), pkcs1 for the signing or "
                  "encryption form its purposes need; default pss and pkcs1-sign for signing, oaep and "
                  "pkcs1-encrypt for encryption")
        ->type_name("PADDING")
        ->delimiter(',')
        ->check(CLI::IsMember(key_padding_words(), CLI::ignore_case));
    c->add_option("--digest", digests,
                  "Digests the key allows: none, md5, sha1, sha224, sha256, sha384, sha512 (repeatable; default "
                  "sha256; HMAC keys take one and no none)")
        ->type_name("DIGEST")
        ->delimiter(',')
        ->check(CLI::IsMember(words_of(digest_names()), CLI::ignore_case));
    c->add_option("--purpose", purposes,
                  "Purposes: encrypt, decrypt, sign, verify (repeatable; default encrypt,decrypt for AES, "
                  "sign,verify for HMAC and EC; for RSA sign,verify, or encrypt,decrypt when --padding names "
                  "only encryption paddings)")
        ->type_name("PURPOSE")
        ->delimiter(',')
        ->check(CLI::IsMember(words_of(purpose_names()), CLI::ignore_case));
    min_mac_opt = c->add_option("--min-mac-length", min_mac,
                                "Shortest MAC or GCM tag in bits (default: the digest size for HMAC, 128 for GCM)")
                      ->type_name("BITS");
    c->add_flag("--caller-nonce", caller_nonce, "Allow the caller to choose the nonce (encrypt --nonce)");
    c->add_flag("--no-auth-required", no_auth,
                "Usable without user authentication (the default unless the key is bound to a user)");
    c->add_flag("--auth-required", auth_required, "Leave the no-authentication tag out of a key bound to no user");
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

km::Params KeySpec::params(uint32_t key_bits, std::optional<uint32_t> key_curve) const {
    if (algorithm.empty()) throw Failure("give the key's algorithm with -a aes, hmac, rsa or ec", 2);
    const uint32_t alg = value_of(algorithm_names(), algorithm, "--algorithm");
    const bool aes = alg == km::kAlgAes, hmac = alg == km::kAlgHmac, rsa = alg == km::kAlgRsa, ec = alg == km::kAlgEc;
    const bool generating = key_bits == 0;
    if (!aes && !modes.empty()) throw Failure("--mode is for AES keys", 2);
    if (!aes && !rsa && !paddings.empty()) throw Failure("--padding is for AES and RSA keys", 2);
    if (aes && !digests.empty()) throw Failure("--digest: AES keys take no digest", 2);
    if ((rsa || ec) && min_mac_opt->count() > 0) throw Failure("--min-mac-length is for AES and HMAC keys", 2);
    if ((rsa || ec) && caller_nonce) throw Failure("--caller-nonce is for AES and HMAC keys", 2);
    if (!rsa && exponent_opt->count() > 0) throw Failure("--exponent is for RSA keys", 2);
    if (!ec && curve_opt->count() > 0) throw Failure("--curve is for EC keys", 2);
    if (!generating && exponent_opt->count() > 0)
        throw Failure("--exponent is for generate: an imported key has its own", 2);

    // RSA paddings as values; "pkcs1" is the signing or encryption form.
    std::vector<std::string> pad_words;
    for (const auto &w : paddings) {
        std::string lower;
        for (char ch : w) lower.push_back(static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch));
        pad_words.push_back(lower);
    }
    bool sign_pads = false, crypt_pads = false;
    if (rsa)
        for (const auto &w : pad_words) {
            if (w == "pkcs7") throw Failure("--padding pkcs7 is for AES keys", 2);
            sign_pads = sign_pads || w == "pss" || w == "rsa-pss" || w == "pkcs1-sign";
            crypt_pads = crypt_pads || w == "oaep" || w == "rsa-oaep" || w == "pkcs1-encrypt";
        }

    km::Params p;
    std::vector<uint32_t> purpose_values;
    for (const auto &w : purposes) purpose_values.push_back(value_of(purpose_names(), w, "--purpose"));
    if (purpose_values.empty()) {
        if (aes || (rsa && crypt_pads && !sign_pads))
            purpose_values = {km::kPurposeEncrypt, km::kPurposeDecrypt};
        else
            purpose_values = {km::kPurposeSign, km::kPurposeVerify};
    }
    bool signs = false, crypts = false;
    for (uint32_t v : purpose_values) {
        signs = signs || v == km::kPurposeSign || v == km::kPurposeVerify;
        crypts = crypts || v == km::kPurposeEncrypt || v == km::kPurposeDecrypt;
    }
    if (ec && crypts) throw Failure("--purpose: EC keys sign and verify only", 2);
    for (uint32_t v : purpose_values) p.push_back(km::P(km::kTagPurpose, v));
    p.push_back(km::P(km::kTagAlgorithm, alg));

    uint32_t bits = rsa ? 2048 : 256;
    if (size_opt->count() > 0) {
        bits = size;
        if (!generating && key_bits != size && (rsa || ec))
            throw Failure("--size " + std::to_string(size) + ": the key in the file has " + std::to_string(key_bits) +
                              " bits",
                          2);
    } else if (!generating) {
        bits = key_bits;
    }
    if (ec) {
        uint32_t c = key_curve ? *key_curve : 1;
        if (curve_opt->count() > 0) {
            const uint32_t named = value_of(curve_names(), curve, "--curve");
            if (key_curve && named != *key_curve)
                throw Failure("--curve " + curve + ": the key in the file is on " + name_of(curve_names(), *key_curve),
                              2);
            c = named;
            if (size_opt->count() > 0 && size != curve_bits(c))
                throw Failure("--size " + std::to_string(size) + " and --curve " + curve + " disagree", 2);
        } else if (!key_curve && size_opt->count() > 0) {
            bool found = false;
            for (const auto &e : curve_names())
                if (curve_bits(e.second) == size) {
                    c = e.second;
                    found = true;
                }
            if (!found) throw Failure("--size for EC keys: 224, 256, 384 or 521 (the curve's size)", 2);
        }
        bits = curve_bits(c);
        p.push_back(km::P(km::kTagKeySize, bits));
        p.push_back(km::P(km::kTagEcCurve, c));
    } else {
        p.push_back(km::P(km::kTagKeySize, bits));
    }
    if (rsa && generating) p.push_back(km::P(km::kTagRsaPublicExponent, exponent));

    bool gcm = false;
    if (aes) {
        std::vector<uint32_t> m;
        for (const auto &w : modes) m.push_back(value_of(block_mode_names(), w, "--mode"));
        if (m.empty()) m.push_back(km::kModeGcm);
        bool block = false;
        for (uint32_t v : m) {
            p.push_back(km::P(km::kTagBlockMode, v));
            gcm = gcm || v == km::kModeGcm;
            block = block || v == km::kModeEcb || v == km::kModeCbc;
        }
        std::vector<uint32_t> pads;
        for (const auto &w : pad_words) {
            if (w != "none" && w != "pkcs7") throw Failure("--padding " + w + " is for RSA keys", 2);
            pads.push_back(value_of(padding_names(), w, "--padding"));
        }
        if (pads.empty()) {
            pads.push_back(km::kPadNone);
            if (block) pads.push_back(km::kPadPkcs7);
        }
        for (uint32_t v : pads) p.push_back(km::P(km::kTagPadding, v));
    }
    bool raw_rsa_signing = false;
    if (rsa) {
        std::vector<uint32_t> pads;
        auto add_pad = [&pads](uint32_t v) {
            for (uint32_t have : pads)
                if (have == v) return;
            pads.push_back(v);
        };
        for (const auto &w : pad_words) {
            if (w == "pkcs1") {
                if (signs) add_pad(km::kPadPkcs1Sign);
                if (crypts) add_pad(km::kPadPkcs1Encrypt);
            } else {
                add_pad(value_of(padding_names(), w, "--padding"));
            }
        }
        if (pads.empty()) {
            if (signs) pads.insert(pads.end(), {km::kPadRsaPss, km::kPadPkcs1Sign});
            if (crypts) pads.insert(pads.end(), {km::kPadRsaOaep, km::kPadPkcs1Encrypt});
        }
        for (uint32_t v : pads) {
            p.push_back(km::P(km::kTagPadding, v));
            raw_rsa_signing = raw_rsa_signing || (v == km::kPadNone && signs);
        }
    }
    uint32_t mac_default = 0;
    if (!aes) {
        std::vector<uint32_t> d;
        for (const auto &w : digests) d.push_back(value_of(digest_names(), w, "--digest"));
        if (hmac) {
            for (uint32_t v : d)
                if (v == km::kDigestNone) throw Failure("--digest none: HMAC keys need a digest", 2);
            if (d.empty()) d.push_back(km::kDigestSha256);
            mac_default = digest_bits(d.front());
        } else if (d.empty()) {
            d.push_back(km::kDigestSha256);
            // Raw RSA signing signs the input itself: it needs digest none.
            if (raw_rsa_signing) d.push_back(km::kDigestNone);
        }
        for (uint32_t v : d) p.push_back(km::P(km::kTagDigest, v));
    } else if (gcm) {
        mac_default = 128;
    }
    if (min_mac_opt->count() > 0)
        p.push_back(km::P(km::kTagMinMacLength, min_mac));
    else if (mac_default != 0)
        p.push_back(km::P(km::kTagMinMacLength, mac_default));
    if (caller_nonce) p.push_back(km::Pbool(km::kTagCallerNonce));
    std::vector<uint64_t> sids;
    for (const auto &w : secure_ids) sids.push_back(parse_u64(w, "--user-secure-id"));
    if (sid_handle_opt->count() > 0) {
        const auto h = km::decode_password_handle(read_password_handle(sid_handle, "--handle"));
        sids.push_back(h->secure_user_id);
    }
    if (no_auth && auth_required) throw Failure("--no-auth-required and --auth-required say opposite things", 2);
    if (sids.empty()) {
        if (timeout_opt->count() > 0 || !auth_types.empty())
            throw Failure("--auth-timeout and --user-auth-type are for keys bound to a user: give "
                          "--user-secure-id or --handle",
                          2);
        if (!auth_required) p.push_back(km::Pbool(km::kTagNoAuthRequired));
    } else {
        if (no_auth)
            throw Failure("--no-auth-required: a key bound to a user needs the user's authentication", 2);
        for (uint64_t v : sids) p.push_back(km::P(km::kTagUserSecureId, v));
        uint32_t types = 0;
        for (const auto &w : auth_types) types |= auth_type_of(w);
        p.push_back(km::P(km::kTagUserAuthType, types != 0 ? types : kAuthPassword));
        if (timeout_opt->count() > 0) p.push_back(km::P(km::kTagAuthTimeout, auth_timeout));
    }
    if (max_uses_opt->count() > 0) p.push_back(km::P(km::kTagMaxUsesPerBoot, max_uses));
    if (min_seconds_opt->count() > 0) p.push_back(km::P(km::kTagMinSecondsBetweenOps, min_seconds));
    binding.append(p);
    return p;
}

}  // namespace vesk::cli
