// A boot of the stand-in for the benchmarks that run images: a throwaway
// state directory, the images it loads and one legacy command object each,
// and the command round trip.
#pragma once

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "kernel/app.h"
#include "kernel/kernel.h"

namespace vesk::bench {

class StandIn {
public:
    // Boots and loads `image`, the first of the images it serves; `tag`
    // tells apart the state directories of boots alive at the same time.
    explicit StandIn(const char *image, const std::string &tag = "") {
        dir_ = std::filesystem::temp_directory_path() /
               ("vesk-bench-" + std::to_string(::getpid()) + "-" + std::filesystem::path(image).filename().string() +
                tag);
        std::filesystem::remove_all(dir_);
        kernel::KernelConfig c;
        c.state_dir = dir_;
        c.library_path = BASALT_LIBRARY_PATH;
        k_ = std::make_unique<kernel::Kernel>(c);
        nw_ = std::make_unique<client::Client>(*k_, arena_);
        load(image);
    }
    ~StandIn() {
        objs_.clear();
        nw_.reset();
        k_.reset();
        std::filesystem::remove_all(dir_);
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;

    // Loads another image; its index for command().
    size_t load(const char *image) {
        objs_.push_back(nw_->open(k_->load(image), 0));
        return objs_.size() - 1;
    }

    // One command to image `app`: the whole response buffer.
    std::vector<uint8_t> command(const std::vector<uint8_t> &request, size_t response_len, size_t app = 0) {
        auto req = arena_.alloc(request.size());
        req.fill(request);
        auto rsp = arena_.alloc(response_len);
        nw_->command(objs_[app], req, rsp);
        return rsp.bytes();
    }

    // A command of u32 words then bytes; the first eight response words.
    std::vector<uint32_t> call(uint32_t cmd, const std::vector<uint32_t> &words, const std::string &bytes = {},
                               size_t app = 0) {
        std::vector<uint8_t> req(4 + 4 * words.size() + bytes.size());
        put(req, 0, cmd);
        for (size_t i = 0; i < words.size(); ++i) put(req, 4 + 4 * i, words[i]);
        std::memcpy(req.data() + 4 + 4 * words.size(), bytes.data(), bytes.size());
        const std::vector<uint8_t> rsp = command(req, 64, app);
        std::vector<uint32_t> out(8);
        std::memcpy(out.data(), rsp.data(), 32);
        return out;
    }

    kernel::Kernel &kernel() { return *k_; }

private:
    static void put(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

    std::filesystem::path dir_;
    client::Arena arena_{8u << 20};
    std::unique_ptr<kernel::Kernel> k_;
    std::unique_ptr<client::Client> nw_;
    std::vector<kernel::KObjectPtr> objs_;
};

}  // namespace vesk::bench
