// basalt bound for one path: the real library as it comes (native), or its
// probe twin with each cipher context pinned through the same hook the AES
// tests use (vector: off the AES and carry-less multiply instructions;
// scalar: the bitsliced code). probe() reaches the twin's other hooks.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench_rows.h"
#include "harness.h"
#include "probe.h"

namespace vesk::bench {

class BasaltBinding {
public:
    explicit BasaltBinding(Path path) : path_(path) {
        if (path == Path::Native) {
            h_ = std::make_unique<vesk::test::BasaltHarness>();
            h_->bind();
            return;
        }
        auto p = std::make_unique<vesk::test::ProbeHarness>();
        p->bind();
        h_ = std::move(p);
        pin_ = reinterpret_cast<void (*)(vesk_SW_cipher_ctx *)>(
            probe(path == Path::Vector ? "probe_cipher_pin_vector" : "probe_cipher_pin_portable"));
    }
    basalt_root *root() const { return h_->root(); }
    vesk::test::BasaltHarness &harness() { return *h_; }
    Path path() const { return path_; }

    // Pins a new cipher context to this binding's path (nothing for native).
    void pin(vesk_SW_cipher_ctx *ctx) const {
        if (pin_ != nullptr && ctx != nullptr) pin_(ctx);
    }

    void *probe(const char *name) const {
        void *handle = dlopen(BASALT_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) throw std::runtime_error("basalt_probe is not loaded");
        void *fn = dlsym(handle, name);
        dlclose(handle);
        if (fn == nullptr) throw std::runtime_error(std::string("probe missing: ") + name);
        return fn;
    }

private:
    Path path_;
    std::unique_ptr<vesk::test::BasaltHarness> h_;
    void (*pin_)(vesk_SW_cipher_ctx *) = nullptr;
};

}  // namespace vesk::bench
