#include "km_options.h"

#include <cinttypes>
#include <cstdio>

#include "key_text.h"

namespace vesk::cli {

namespace {

constexpr int32_t kInvalidKeyBlob = -33;

// The refusals of a value the key's characteristics decide.
bool about_what_the_key_allows(int32_t status) {
    switch (status) {
    case -7:   // unsupported block mode
    case -8:   // incompatible block mode
    case -9:   // unsupported MAC length
    case -10:  // unsupported padding
    case -11:  // incompatible padding
    case -12:  // unsupported digest
    case -13:  // incompatible digest
    case -57:  // invalid MAC length
        return true;
    default:
        return false;
    }
}

}  // namespace

void AppBinding::add(CLI::App *c) {
    id_opt = c->add_option("--app-id", app_id, "Application id the key is bound to (text)")->type_name("TEXT");
    data_opt = c->add_option("--app-data", app_data, "Application data the key is bound to (text)")->type_name("TEXT");
}

void AppBinding::append(km::Params &p) const {
    if (has_id()) p.push_back(km::P(km::kTagApplicationId, text_bytes(app_id)));
    if (has_data()) p.push_back(km::P(km::kTagApplicationData, text_bytes(app_data)));
}

void BlobInput::add(CLI::App *c) {
    c->add_option("-k,--key", path, "Key blob file ('-': standard input; binary or hex)")
        ->required()
        ->type_name("FILE");
}

void OutputOption::add(CLI::App *c, const std::string &what) {
    c->add_option("-o,--out", path, what + " ('-': standard output)")->capture_default_str()->type_name("FILE");
    c->add_flag("--hex", hex, "Write hex text instead of binary");
}

void DataInput::add(CLI::App *c, const std::string &what) {
    c->add_option("-i,--in", path, what + " ('-': standard input)")->capture_default_str()->type_name("FILE");
    c->add_flag("--hex-input", hex, "The input is hex text");
}

void one_stdin(std::initializer_list<const std::string *> paths) {
    int n = 0;
    for (const std::string *p : paths) n += *p == "-" ? 1 : 0;
    if (n > 1) throw Failure("only one input can come from standard input ('-')", 2);
}

std::string key_id_text(uint64_t id) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%016" PRIx64, id);
    return b;
}

std::string refusal(const Session &s, const std::string &what, int32_t status,
                    const std::optional<km::KeyCharacteristics> &key) {
    const std::string answered = what + " answered " + status_text(status);
    const std::string storage = s.storage_problem();
    if (!storage.empty()) return storage + " (" + answered + ")";
    if (status == kInvalidKeyBlob) {
        std::string text = answered +
                           " (the blob is damaged, was made under another state directory or root of trust, or needs "
                           "--app-id/--app-data)";
        if (key && key->rollback_resistant) text += "; a rollback-resistant key answers the same once deleted";
        return text;
    }
    if (about_what_the_key_allows(status) && key) return answered + "; the key allows: " + allowed_text(*key);
    return answered;
}

void check(const Session &s, int32_t status, const std::string &what,
           const std::optional<km::KeyCharacteristics> &key) {
    if (status != 0) throw Failure(refusal(s, what, status, key));
}

}  // namespace vesk::cli
