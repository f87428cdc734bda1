// The member names of a JSON text's top-level object in order, as
// nlohmann-json's SAX reader sees them, so that an injected or repeated
// member shows (json::parse keeps only one of two equal names).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vesk::test {

struct JsonKeyRecorder : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::string> keys;
    int depth = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return ++depth, true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return ++depth, true; }
    bool end_array() override { return --depth, true; }
    bool key(string_t &k) override {
        if (depth == 1) keys.push_back(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }
};

// The names, and whether the whole text is well-formed JSON.
inline std::vector<std::string> json_top_level_keys(const std::string &text, bool *well_formed) {
    JsonKeyRecorder r;
    *well_formed = nlohmann::json::sax_parse(text, &r);
    return r.keys;
}

}  // namespace vesk::test
