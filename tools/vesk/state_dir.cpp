#include "state_dir.h"

#include <string>
#include <system_error>
#include <vector>

#include "input.h"
#include "output.h"

namespace vesk::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char *kManifest = "client/manifest";
constexpr const char *kFirstLine = "vesk state directory 1";
// What a blob made under the directory depends on.
const char *const kTracked[] = {"client/root-of-trust", "device/secret", "rpmb"};

std::vector<std::string> lines_of(const Bytes &text) {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool present(const fs::path &dir, const std::string &item) {
    std::error_code ec;
    return fs::exists(dir / item, ec);
}

[[noreturn]] void damaged(const fs::path &dir, const std::string &why) {
    throw Failure("state directory " + dir.string() + " is damaged: " + why +
                  " (to start over, delete the directory: every key made under it is lost)");
}

}  // namespace

void check_state_dir(const fs::path &dir) {
    if (!present(dir, kManifest)) return;
    const std::vector<std::string> lines = lines_of(read_input((dir / kManifest).string()));
    if (lines.empty() || lines.front() != kFirstLine) damaged(dir, std::string(kManifest) + " is not vesk's manifest");
    for (size_t i = 1; i < lines.size(); ++i) {
        for (const char *item : kTracked)
            if (lines[i] == item && !present(dir, item)) damaged(dir, lines[i] + " is missing");
    }
}

void record_state_dir(const fs::path &dir) {
    std::vector<std::string> listed;
    if (present(dir, kManifest)) {
        try {
            listed = lines_of(read_input((dir / kManifest).string()));
        } catch (const Failure &) {
            return;  // unreadable now: the next run's check says so
        }
        if (listed.empty() || listed.front() != kFirstLine) return;
    }
    std::string text = std::string(kFirstLine) + "\n";
    bool grew = listed.empty();
    for (const char *item : kTracked) {
        bool known = false;
        for (const auto &l : listed) known = known || l == item;
        if (known || present(dir, item)) text += std::string(item) + "\n";
        grew = grew || (!known && present(dir, item));
    }
    if (!grew) return;
    try {
        Output out((dir / kManifest).string(), false, OutputKind::Private);
        out.write(text_bytes(text));
        out.commit();
    } catch (const Failure &) {
        // Without a manifest the next run cannot tell damage apart; it still works.
    }
}

}  // namespace vesk::cli
