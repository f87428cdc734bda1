#include "key_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "io.h"

namespace vesk::cli {

const NameTable &algorithm_names() {
    static const NameTable t = {{"rsa", km::kAlgRsa}, {"ec", km::kAlgEc}, {"aes", km::kAlgAes}, {"hmac", km::kAlgHmac}};
    return t;
}
const NameTable &block_mode_names() {
    static const NameTable t = {
        {"ecb", km::kModeEcb}, {"cbc", km::kModeCbc}, {"ctr", km::kModeCtr}, {"gcm", km::kModeGcm}};
    return t;
}
const NameTable &padding_names() {
    static const NameTable t = {{"none", km::kPadNone},          {"pkcs7", km::kPadPkcs7},
                                {"oaep", km::kPadRsaOaep},        {"pss", km::kPadRsaPss},
                                {"pkcs1-encrypt", km::kPadPkcs1Encrypt}, {"pkcs1-sign", km::kPadPkcs1Sign},
                                {"rsa-oaep", km::kPadRsaOaep},    {"rsa-pss", km::kPadRsaPss}};
    return t;
}
const NameTable &rsa_sign_padding_names() {
    static const NameTable t = {{"pss", km::kPadRsaPss},       {"pkcs1", km::kPadPkcs1Sign}, {"none", km::kPadNone},
                                {"pkcs1-sign", km::kPadPkcs1Sign}, {"rsa-pss", km::kPadRsaPss}};
    return t;
}
const NameTable &rsa_crypt_padding_names() {
    static const NameTable t = {{"oaep", km::kPadRsaOaep},
                                {"pkcs1", km::kPadPkcs1Encrypt},
                                {"none", km::kPadNone},
                                {"pkcs1-encrypt", km::kPadPkcs1Encrypt},
                                {"rsa-oaep", km::kPadRsaOaep}};
    return t;
}
const NameTable &curve_names() {
    static const NameTable t = {{"p224", 0}, {"p256", 1}, {"p384", 2}, {"p521", 3}};
    return t;
}

uint32_t curve_bits(uint32_t curve) {
    static const uint32_t bits[] = {224, 256, 384, 521};
    return curve < 4 ? bits[curve] : 0;
}
const NameTable &digest_names() {
    static const NameTable t = {{"none", km::kDigestNone},     {"md5", km::kDigestMd5},
                                {"sha1", km::kDigestSha1},     {"sha224", km::kDigestSha224},
                                {"sha256", km::kDigestSha256}, {"sha384", km::kDigestSha384},
                                {"sha512", km::kDigestSha512}};
    return t;
}
const NameTable &purpose_names() {
    static const NameTable t = {{"encrypt", km::kPurposeEncrypt},
                                {"decrypt", km::kPurposeDecrypt},
                                {"sign", km::kPurposeSign},
                                {"verify", km::kPurposeVerify}};
    return t;
}

std::vector<std::string> words_of(const NameTable &table) {
    std::vector<std::string> w;
    for (const auto &e : table) w.push_back(e.first);
    return w;
}

bool has_word(const NameTable &table, const std::string &word) {
    std::string lower;
    for (char c : word) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (const auto &e : table)
        if (e.first == lower) return true;
    return false;
}

std::vector<uint32_t> only_in(const NameTable &table, const std::vector<uint32_t> &values) {
    std::vector<uint32_t> out;
    for (uint32_t v : values)
        for (const auto &e : table)
            if (e.second == v) {
                out.push_back(v);
                break;
            }
    return out;
}

// Only the typed word is lowered, so table entries must be lowercase to be found: "SHA256" matches
// "sha256". The folding covers ASCII letters only and does not depend on the locale.
uint32_t value_of(const NameTable &table, const std::string &word, const std::string &option) {
    std::string lower;
    for (char c : word) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    for (const auto &e : table)
        if (e.first == lower) return e.second;
    // The message lists the table's own words, so it stays right when an entry is added.
    std::string all;
    for (const auto &e : table) all += (all.empty() ? "" : ", ") + e.first;
    throw Failure(option + ": \"" + word + "\" is not one of " + all, 2);
}

// An unlisted number is shown instead of raising an error, so that one unfamiliar value does not
// stop a whole key description.
std::string name_of(const NameTable &table, uint32_t value) {
    for (const auto &e : table)
        if (e.second == value) return e.first;
    return "unknown (" + std::to_string(value) + ")";
}

std::string algorithm_label(uint32_t algorithm) {
    std::string s = name_of(algorithm_names(), algorithm);
    for (char &c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

// Returns 0 for the "none" digest as well as for unlisted values, so 0 means that no length is
// known and is not a usable size.
uint32_t digest_bits(uint32_t digest) {
    switch (digest) {
        case km::kDigestMd5:
            return 128;
        case km::kDigestSha1:
            return 160;
        case km::kDigestSha224:
            return 224;
        case km::kDigestSha256:
            return 256;
        case km::kDigestSha384:
            return 384;
        case km::kDigestSha512:
            return 512;
        default:
            return 0;
    }
}

std::vector<std::string> hmac_digest_words() {
    std::vector<std::string> w;
    for (const auto &e : digest_names())
        if (digest_bits(e.second) != 0) w.push_back(e.first);
    return w;
}

namespace {

std::string list_of(const NameTable &table, const std::vector<uint32_t> &values) {
    // Worded differently from the table entry "none", which is a real padding or digest value that
    // a key can list.
    if (values.empty()) return "none listed";
    std::string s;
    for (uint32_t v : values) s += (s.empty() ? "" : ", ") + name_of(table, v);
    return s;
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// Milliseconds since 1970 as a UTC date.
std::string date_of(uint64_t ms) {
    // Division drops the fraction of a second: 1500 ms is shown as 1970-01-01 00:00:01 UTC.
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    char buf[64];
    // A value whose year does not fit struct tm makes gmtime_r return null; the raw millisecond
    // count is printed then.
    if (gmtime_r(&secs, &tm) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return std::to_string(ms) + " ms";
    return buf;
}

std::string origin_of(uint32_t o) {
    switch (o) {
        case 0:
            return "generated in tessera";
        case 1:
            return "derived";
        case 2:
            return "imported";
        default:
            return "unknown (" + std::to_string(o) + ")";
    }
}

// The value is a bit mask, so several names can appear. The hex figure is the whole mask, not just
// the unnamed bits: 5 gives "password, other (0x00000005)", and 0 gives "none".
std::string auth_types_of(uint32_t t) {
    std::string s;
    if (t & 1) s += "password";
    if (t & 2) s += std::string(s.empty() ? "" : ", ") + "fingerprint";
    if (t & ~3u)
        s += std::string(s.empty() ? "" : ", ") + "other (0x" +
             to_hex({uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)}) + ")";
    return s.empty() ? "none" : s;
}

// "6.0.1" from 60001; patch levels "2026-12" from 202612.
std::string os_version_of(uint32_t v) {
    // The last two parts take two decimal digits each: for 110203, dividing by 10000 gives 11,
    // 1102 % 100 gives 2 and 110203 % 100 gives 3, hence "11.2.3".
    return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
}
std::string patch_level_of(uint32_t v) {
    char buf[32];
    // The month is padded to two digits, so 202601 reads "2026-01" and not "2026-1".
    std::snprintf(buf, sizeof buf, "%u-%02u", v / 100, v % 100);
    return buf;
}

}  // namespace

std::string allowed_text(const km::KeyCharacteristics &k) {
    std::string s;
    if (k.algorithm && *k.algorithm == km::kAlgHmac) {
        s = "digests " + list_of(digest_names(), k.digests);
        const uint32_t top = k.digests.empty() ? 0 : digest_bits(k.digests.front());
        if (k.min_mac_length && top != 0)
            s += "; MAC lengths of " + std::to_string(*k.min_mac_length) + " to " + std::to_string(top) + " bits";
        return s;
    }
    if (k.algorithm && (*k.algorithm == km::kAlgRsa || *k.algorithm == km::kAlgEc)) {
        if (*k.algorithm == km::kAlgRsa) s = "paddings " + list_of(padding_names(), k.paddings) + "; ";
        return s + "digests " + list_of(digest_names(), k.digests);
    }
    s = "block modes " + list_of(block_mode_names(), k.block_modes) + "; paddings " +
        list_of(padding_names(), k.paddings);
    if (k.min_mac_length) s += "; MAC lengths of " + std::to_string(*k.min_mac_length) + " bits or more";
    return s;
}

std::string describe_key(const km::KeyCharacteristics &k) {
    // Every value starts in one column, however long the longest name.
    std::vector<std::pair<std::string, std::string>> lines;
    auto line = [&lines](const char *name, const std::string &value) { lines.emplace_back(name, value); };
    char id[32];
    std::snprintf(id, sizeof id, "0x%016" PRIx64, k.key_id);
    line("key id", id);
    line("algorithm", k.algorithm ? name_of(algorithm_names(), *k.algorithm) : "not set");
    if (k.key_size) line("key size", std::to_string(*k.key_size) + " bits");
    line("purposes", list_of(purpose_names(), k.purposes));
    if (!k.block_modes.empty() || (k.algorithm && *k.algorithm == km::kAlgAes))
        line("block modes", list_of(block_mode_names(), k.block_modes));
    const bool asymmetric = k.algorithm && (*k.algorithm == km::kAlgRsa || *k.algorithm == km::kAlgEc);
    if (!k.paddings.empty() || (k.algorithm && (*k.algorithm == km::kAlgAes || *k.algorithm == km::kAlgRsa)))
        line("paddings", list_of(padding_names(), k.paddings));
    if (!k.digests.empty() || (k.algorithm && *k.algorithm == km::kAlgHmac) || asymmetric)
        line("digests", list_of(digest_names(), k.digests));
    if (k.min_mac_length) line("minimum MAC length", std::to_string(*k.min_mac_length) + " bits");
    if (k.algorithm && *k.algorithm == km::kAlgAes)
        line("caller-chosen nonce", k.caller_nonce ? "allowed" : "not allowed");
    else if (k.caller_nonce)
        line("caller-chosen nonce", "allowed");
    if (k.ec_curve) line("EC curve", name_of(curve_names(), *k.ec_curve));
    if (k.rsa_public_exponent) line("RSA public exponent", std::to_string(*k.rsa_public_exponent));
    if (k.no_auth_required)
        line("user authentication", "not required");
    else if (!k.user_secure_ids.empty() || k.user_auth_type)
        line("user authentication", "required");
    else
        line("user authentication", "required, but no authenticator named (unusable here)");
    if (!k.user_secure_ids.empty()) {
        std::string s;
        for (uint64_t v : k.user_secure_ids) {
            char b[32];
            std::snprintf(b, sizeof b, "0x%016" PRIx64, v);
            s += (s.empty() ? "" : ", ") + std::string(b);
        }
        line("user secure ids", s);
    }
    if (k.user_auth_type) line("authenticator types", auth_types_of(*k.user_auth_type));
    if (k.auth_timeout) line("authentication timeout", std::to_string(*k.auth_timeout) + " ms");
    if (k.allow_while_on_body) line("allowed while on body", "yes");
    if (k.min_seconds_between_ops)
        line("seconds between operations", "at least " + std::to_string(*k.min_seconds_between_ops));
    if (k.max_uses_per_boot) line("uses per boot", "at most " + std::to_string(*k.max_uses_per_boot));
    if (k.active) line("active from", date_of(*k.active));
    if (k.origination_expire) line("no new data after", date_of(*k.origination_expire));
    if (k.usage_expire) line("no use after", date_of(*k.usage_expire));
    if (k.user_id) line("user id", std::to_string(*k.user_id));
    if (k.all_users) line("all users", "yes");
    if (k.all_applications) line("all applications", "yes");
    if (k.include_unique_id) line("includes unique id", "yes");
    line("exportable", yes_no(k.exportable));
    if (k.origin) line("origin", origin_of(*k.origin));
    line("rollback resistant", yes_no(k.rollback_resistant));
    if (k.blob_usage) line("blob usage", *k.blob_usage == 0 ? "standalone" : "needs the file system");
    if (k.creation) line("created", date_of(*k.creation));
    if (k.os_version) line("OS version", os_version_of(*k.os_version));
    if (k.os_patch_level) line("OS patch level", patch_level_of(*k.os_patch_level));
    line("parameters", std::to_string(k.tee_params_count) + " enforced by tessera, " +
                           std::to_string(k.sw_params_count) + " by the normal world");
    size_t width = 26;  // at least: the column scripts have always found
    for (const auto &l : lines) width = std::max(width, l.first.size() + 2);
    std::ostringstream o;
    for (const auto &l : lines) o << l.first << ':' << std::string(width - l.first.size() - 1, ' ') << l.second << "\n";
    return o.str();
}

// Works on the bytes alone and takes no Session, so a key can be described without starting the
// device. The result is optional, so test it before use.
std::optional<km::KeyCharacteristics> peek_header(const km::Bytes &blob) {
    return km::decode_key_header(blob.data(), blob.size());
}

// A transport failure is caught first because it is no answer from tessera; every other status is
// left to error_text.
std::string status_text(int32_t status) {
    if (status == km::kTransportFailed) return "tessera could not be reached (the command was not delivered)";
    return km::error_text(status);
}

}  // namespace vesk::cli
