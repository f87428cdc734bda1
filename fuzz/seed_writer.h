// What the seed writer's parts share (make_seeds.cpp): a transport that
// records the requests the project's clients send, a corpus folder, the
// encodings the targets' inputs use, and one writer per group of targets.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "client/km_client.h"
#include "command_input.h"
#include "fuzz_device.h"

namespace vesk::fuzz {

namespace fs = std::filesystem;

// One request a client sent, with the response it asked for and got.
struct Sent {
    Bytes request;
    size_t response_len;
    Bytes response;
};

// A transport that keeps every request it carries.
class Recorder {
public:
    explicit Recorder(FuzzDevice &dev) : dev_(dev) {}
    km::Transport transport() {
        return [this](const Bytes &request, size_t response_len) -> std::optional<Bytes> {
            Reply r = dev_.send(request, response_len);
            log.push_back({request, response_len, r.bytes});
            if (r.invoke_result != 0) return std::nullopt;
            return r.bytes;
        };
    }
    // The requests sent since `mark`.
    std::vector<Sent> since(size_t mark) const { return {log.begin() + mark, log.end()}; }
    std::vector<Sent> log;

private:
    FuzzDevice &dev_;
};

// corpus/<target>/ of the fuzz source folder; each seed is seed-<name>.
class SeedFolder {
public:
    SeedFolder(const fs::path &fuzz_dir, const std::string &target) : dir_(fuzz_dir / "corpus" / target) {
        fs::create_directories(dir_);
    }
    void write(const std::string &name, const Bytes &input) {
        std::ofstream out(dir_ / ("seed-" + name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size()));
        ++count_;
    }
    ~SeedFolder() { std::printf("%s: %d seeds\n", dir_.c_str(), count_); }

private:
    fs::path dir_;
    int count_ = 0;
};

// One command input: the setup byte and the records of `sent` (at most
// kMaxRecords), each with its flags.
Bytes command_input(uint8_t setup, const std::vector<uint32_t> &table, const std::vector<Sent> &sent,
                    const std::vector<uint8_t> &flags = {});

// A u32 length and the bytes: how the hooks take a blob.
Bytes blob_arg(const Bytes &b);
// Little-endian u32 words.
Bytes words(std::initializer_list<uint32_t> ws);
Bytes cat(std::initializer_list<Bytes> parts);

// The writers of each group (seeds_tessera.cpp, seeds_devices.cpp).
void tessera_command_seeds(const fs::path &dir);
void tessera_parser_seeds(const fs::path &dir);
void attest_seeds(const fs::path &dir);
void kest_command_seeds(const fs::path &dir);
void library_seeds(const fs::path &dir);
void storage_seeds(const fs::path &dir);
void objstore_seeds(const fs::path &dir);

}  // namespace vesk::fuzz
