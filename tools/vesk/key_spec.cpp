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

void KeySpec::add(CLI::App *c) {
    c->add_option("-a,--algorithm", algorithm, "aes or hmac")
        ->type_name("ALGORITHM")
        ->required()
        ->check(CLI::IsMember({"aes", "hmac"}, CLI::ignore_case));
    size_opt =
        c->add_option("--size", size, "Key size in bits (generate: 256 by default; import: the key's length)")
            ->type_name("BITS");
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
    c->add_option("--digest", digests, "HMAC digest (default sha256)")
        ->type_name("DIGEST")
        ->delimiter(',')
        ->check(CLI::IsMember(hmac_digest_words(), CLI::ignore_case));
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

km::Params KeySpec::params(size_t key_bytes) const {
    const uint32_t alg = value_of(algorithm_names(), algorithm, "--algorithm");
    const bool aes = alg == km::kAlgAes;
    km::Params p;
    std::vector<uint32_t> purpose_values;
    for (const auto &w : purposes) purpose_values.push_back(value_of(purpose_names(), w, "--purpose"));
    if (purpose_values.empty())
        purpose_values = aes ? std::vector<uint32_t>{km::kPurposeEncrypt, km::kPurposeDecrypt}
                             : std::vector<uint32_t>{km::kPurposeSign, km::kPurposeVerify};
    for (uint32_t v : purpose_values) p.push_back(km::P(km::kTagPurpose, v));
    p.push_back(km::P(km::kTagAlgorithm, alg));
    uint32_t bits = 256;
    if (size_opt->count() > 0)
        bits = size;
    else if (key_bytes != 0)
        bits = static_cast<uint32_t>(key_bytes * 8);
    p.push_back(km::P(km::kTagKeySize, bits));

    if (aes && !digests.empty()) throw Failure("--digest: AES keys take no digest", 2);
    if (!aes && (!modes.empty() || !paddings.empty())) throw Failure("--mode and --padding are for AES keys", 2);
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
        for (const auto &w : paddings) pads.push_back(value_of(padding_names(), w, "--padding"));
        if (pads.empty()) {
            pads.push_back(km::kPadNone);
            if (block) pads.push_back(km::kPadPkcs7);
        }
        for (uint32_t v : pads) p.push_back(km::P(km::kTagPadding, v));
    }
    uint32_t mac_default = 0;
    if (!aes) {
        std::vector<uint32_t> d;
        for (const auto &w : digests) d.push_back(value_of(digest_names(), w, "--digest"));
        if (d.empty()) d.push_back(km::kDigestSha256);
        for (uint32_t v : d) p.push_back(km::P(km::kTagDigest, v));
        mac_default = digest_bits(d.front());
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
