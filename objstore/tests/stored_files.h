// An independent reader of what the object store left in a state
// directory, written against the stored layouts with OpenSSL: the file
// keys are derived from the stand-in's device secret as its key derivation
// does, every HMAC and digest is checked, and the objects are decrypted.
// It shares no code with the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct StoredObject {
    std::string file_name;
    uint32_t version = 0;
    uint32_t data_size = 0;
    uint32_t attribute_count = 0;
    std::vector<uint8_t> data;  // decrypted, data_size bytes
    std::vector<uint8_t> attributes;  // the decrypted attribute area
};

struct StoredState {
    bool table_found = false;         // the version table has the application's entry
    uint32_t table_version = 0;       // its version
    uint32_t table_max = 0;           // the highest version ever stored
    bool index_found = false;         // an index file exists
    bool index_ok = false;            // it passed every check, its version the table's
    uint32_t index_version = 0;
    std::map<std::string, StoredObject> objects;  // by object ID
    std::vector<std::string> problems;            // listed objects whose files fail a check
    std::vector<std::string> unreadable;          // other files that do not parse (backups, orphans)
    std::vector<std::string> files;               // every file of the application's folder
};

class StoredFiles {
public:
    // The application's folder under the default root, and its RPMB
    // partition (or, with files_mode, its "vTable").
    StoredFiles(std::filesystem::path state_dir, std::string app_name, bool files_mode = false);

    StoredState read() const;

    // The store's file keys as the device derives them.
    const std::vector<uint8_t> &cipher_key() const { return cipher_key_; }
    const std::vector<uint8_t> &hmac_key() const { return hmac_key_; }
    uint32_t partition_id() const;
    std::vector<uint8_t> app_id() const;
    std::filesystem::path dir() const;
    std::filesystem::path rpmb_sector0() const;

    // Checks one data file (main or backup) against a version (none: any)
    // and decrypts it; nullopt with a reason when it fails.
    std::optional<StoredObject> read_data_file(const std::filesystem::path &file, std::optional<uint32_t> version,
                                               uint32_t attribute_count, uint32_t data_size,
                                               std::string *why = nullptr) const;
    bool index_file_ok(const std::filesystem::path &file, std::optional<uint32_t> version) const;

    std::vector<uint8_t> hmac(const uint8_t *data, size_t n) const;

private:
    std::optional<std::vector<uint8_t>> table() const;

    std::filesystem::path state_dir_;
    std::string app_;
    bool files_mode_;
    std::vector<uint8_t> cipher_key_, hmac_key_;
};

}  // namespace vesk::test
