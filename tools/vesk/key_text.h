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
// The paddings an RSA operation names: signing (pss, pkcs1, none) and
// encryption (oaep, pkcs1, none), each with the longer names as well.
const NameTable &rsa_sign_padding_names();
const NameTable &rsa_crypt_padding_names();
// EC curves: p224, p256, p384, p521; their sizes in bits (0 for others).
const NameTable &curve_names();
uint32_t curve_bits(uint32_t curve);

std::vector<std::string> words_of(const NameTable &table);
// Whether `word` (any case) is one of the table's.
bool has_word(const NameTable &table, const std::string &word);
// The values that have a word in `table`, in their order.
std::vector<uint32_t> only_in(const NameTable &table, const std::vector<uint32_t> &values);
// Throws Failure(…, 2) naming `option` for a word not in the table.
uint32_t value_of(const NameTable &table, const std::string &word, const std::string &option);
// "AES", "HMAC", "RSA", "EC" (or the number) as a sentence names them.
std::string algorithm_label(uint32_t algorithm);
// The word, or "unknown (N)".
std::string name_of(const NameTable &table, uint32_t value);

// HMAC output size of a digest in bits (0 for none or unknown).
uint32_t digest_bits(uint32_t digest);

// The digests an HMAC key can be made with and used with (md5 to sha512).
std::vector<std::string> hmac_digest_words();

// What the key allows of what an operation chooses, in words: "block modes
// gcm; paddings none; MAC lengths of 128 bits or more" for an AES key,
// "digests sha256; MAC lengths of 64 to 256 bits" for an HMAC key,
// "paddings pss, oaep; digests sha256" for an RSA key.
std::string allowed_text(const km::KeyCharacteristics &k);

// The key's parameters in plain words, one "name: value" line each.
std::string describe_key(const km::KeyCharacteristics &k);

// The 395-byte header of a blob read without tessera (nothing verified).
std::optional<km::KeyCharacteristics> peek_header(const km::Bytes &blob);

// "KM_ERROR_INVALID_KEY_BLOB (-33)", or the transport failure in words.
std::string status_text(int32_t status);

}  // namespace vesk::cli
