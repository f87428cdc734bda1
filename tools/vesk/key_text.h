// Keymaster values as words and back: what the command line accepts and
// how a key's characteristics are shown to a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/km_client.h"

namespace vesk::cli {

// One enumeration's command-line words ("gcm") and values.
using NameTable = std::vector<std::pair<std::string, uint32_t>>;
const NameTable &algorithm_names();
const NameTable &block_mode_names();
const NameTable &padding_names();
const NameTable &digest_names();
const NameTable &purpose_names();

std::vector<std::string> words_of(const NameTable &table);
// Throws Failure(…, 2) naming `option` for a word not in the table.
uint32_t value_of(const NameTable &table, const std::string &word, const std::string &option);
// The word, or "unknown (N)".
std::string name_of(const NameTable &table, uint32_t value);

// HMAC output size of a digest in bits (0 for none or unknown).
uint32_t digest_bits(uint32_t digest);

// The digests an HMAC key can be made with and used with (md5 to sha512).
std::vector<std::string> hmac_digest_words();

// What the key allows of what an operation chooses, in words: "block modes
// gcm; paddings none; MAC lengths of 128 bits or more" for an AES key,
// "digests sha256; MAC lengths of 64 to 256 bits" for an HMAC key.
std::string allowed_text(const km::KeyCharacteristics &k);

// The key's parameters in plain words, one "name: value" line each.
std::string describe_key(const km::KeyCharacteristics &k);

// The 395-byte header of a blob read without tessera (nothing verified).
std::optional<km::KeyCharacteristics> peek_header(const km::Bytes &blob);

// "KM_ERROR_INVALID_KEY_BLOB (-33)", or the transport failure in words.
std::string status_text(int32_t status);

}  // namespace vesk::cli
